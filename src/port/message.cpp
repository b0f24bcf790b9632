#define QVD_SRC "src/port/message"
#include "port/message.h"
#include "util/qvd.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The module's process-wide state. */
struct message_state_t {
    Message_hook_t hook = message_out_dflt;
    int debug = -1; /* -1 until the default hook's first call, then 0 or 1 */
    void *(*alloc)(size_t size) = malloc;
    void (*release)(void *block) = free;
};
message_state_t message_state;

void message_send(const char *text, int type)
{
    message_state.hook(text, type);
}

/* Formats into buffer; the result is vsnprintf's. The argument list is copied so that
 * it can be formatted again. */
int message_format(char *buffer, size_t size, const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int rc = vsnprintf(buffer, size, format, copy);
    va_end(copy);
    return rc;
}

/* The debug switch comes from the process environment, which the environment module
 * keeps in step with every change it makes. */
bool message_debug_on()
{
    if (message_state.debug < 0)
        message_state.debug = getenv("QVD_DEBUG") != nullptr ? 1 : 0;
    return message_state.debug != 0;
}

} // namespace

extern "C" void Message_set_sysalloc(void *(*alloc)(size_t), void (*release)(void *))
{
    message_state.alloc = alloc != nullptr ? alloc : malloc;
    message_state.release = release != nullptr ? release : free;
}

extern "C" void Message_register_out(Message_hook_t hook)
{
    message_state.hook = hook != nullptr ? hook : message_out_dflt;
}

extern "C" void Message_out(int type, const char *format, ...)
{
    QVD_NIL(format);
    va_list args;
    va_start(args, format);

    char local[MESSAGE_BUFSIZE];
    memset(local, 0, sizeof local); // a failed format leaves nothing unset behind
    char *buffer = local;
    char *heap = nullptr;
    size_t size = sizeof local;
    int rc = message_format(buffer, size, format, args);

    // Grow while the text does not fit. A negative result is a formatting error that
    // no buffer size mends, so it is sent as it stands instead of growing forever.
    while (rc >= 0 && static_cast<size_t>(rc) >= size) {
        if (heap != nullptr)
            message_state.release(heap);
        size *= 2;
        heap = static_cast<char *>(message_state.alloc(size));
        if (heap == nullptr) {
            // Out of memory: send as much of the message as a smaller buffer holds.
            while (size >= MESSAGE_BUFSIZE) {
                size = static_cast<size_t>(static_cast<double>(size) * 0.9);
                heap = static_cast<char *>(message_state.alloc(size));
                if (heap != nullptr)
                    break;
            }
            if (heap == nullptr) {
                va_end(args);
                message_send("Not enough memory to create entire error message.\n", MESSAGE_ERROR);
                message_send("Format of error message:  ", MESSAGE_ERROR);
                message_send(format, MESSAGE_ERROR);
                message_send("\n\n", MESSAGE_ERROR);
                return;
            }
            buffer = heap;
            memset(buffer, 0, size);
            rc = message_format(buffer, size, format, args);
            break;
        }
        buffer = heap;
        memset(buffer, 0, size);
        rc = message_format(buffer, size, format, args);
    }
    va_end(args);

    if (rc < -1)
        message_send("Error forming error message\n", MESSAGE_ERROR);
    else if (rc == -1)
        buffer[size - 1] = '\0';
    message_send(buffer, type);
    if (heap != nullptr)
        message_state.release(heap);
}

extern "C" void Message_out_from_file(int type, const char *path)
{
    QVD_NIL(path);
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        Message_out(MESSAGE_ERROR, "Could not open file %s\n", path);
        return;
    }
    int piece_type = type == MESSAGE_OUT ? MESSAGE_OUT : MESSAGE_ERR;
    char piece[MESSAGE_BUFSIZE + 1];
    size_t count = 0;
    int c;
    while ((c = getc(file)) != EOF) {
        piece[count++] = static_cast<char>(c);
        if (count == MESSAGE_BUFSIZE) {
            piece[count] = '\0';
            message_send(piece, piece_type);
            count = 0;
        }
    }
    piece[count] = '\0';
    message_send(piece, type);
    fclose(file);
}

extern "C" void message_out_dflt(const char *text, int type)
{
    QVD_NIL(text);
    // The switch is fixed at the first call, whatever that call's type.
    bool debug = message_debug_on();
    switch (type) {
    case MESSAGE_DEBUG:
        if (debug)
            fputs(text, stderr);
        break;
    case MESSAGE_OUT:
        fputs(text, stdout);
        break;
    case MESSAGE_WARNING:
        fputs("WARNING:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_ERROR:
        fputs("ERROR:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_FATAL:
        fputs("FATAL ERROR:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_ERR:
        fputs(text, stderr);
        break;
    default:
        fprintf(stderr, "Unknown message type = %d.\n", type);
        fputs(text, stderr);
        break;
    }
    fflush(stdout);
    fflush(stderr);
}
