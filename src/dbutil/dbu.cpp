// Holds one state record for the process, which the small getters read directly, and two helpers
// that do not depend on it. Message printing sends every type it prints to standard error,
// ordinary output included. Encryption works in a scratch buffer and copies to the caller only
// after the last check, so each failure answers 0 with the caller's buffer unwritten.
#define QVD_SRC "src/dbutil/dbu"
/*
 * dbu.cpp - the utility layer's shared part: its state, the getters, the message
 * output and the helpers that run no SQL.
 */
#include "dbutil/dbu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Crypt/crypt1.h"
#include "dbutil/dbu_state.h"
#include "port/message.h"
#include "util/qvd.h"

namespace dbu {

DbuState &dbu_state()
{
    // Built at the first call, so code running during static initialization can already use it.
    static DbuState state;
    return state;
}
} // namespace dbu

using dbu::dbu_state;

int Dbu_is_open(void) { return dbu_state().is_open; }
int Dbu_intransac(void) { return dbu_state().tx.level > 0; }
int Dbu_get_lock_mode(void) { return dbu_state().lock_mode; }
int Dbu_get_iso_level(void) { return dbu_state().iso_level; }
int Dbu_get_verbosity(void) { return dbu_state().verbosity; }

int Dbu_set_verbosity(int verbosity)
{
    dbu_state().verbosity = verbosity;
    return verbosity;
}

void Dbu_message_out(const char *text, int type)
{
    /* The debug setting is read once, at the first call. */
    static const bool debug = getenv("QVD_DEBUG") != nullptr;
    if (text == nullptr)
        return;
    switch (type) {
    case MESSAGE_DEBUG:
        if (!debug)
            return;
        break;
    case MESSAGE_OUT:
    case MESSAGE_ERR: break;
    case MESSAGE_WARNING: fputs("WARNING:  ", stderr); break;
    case MESSAGE_ERROR: fputs("ERROR:  ", stderr); break;
    case MESSAGE_FATAL: fputs("FATAL ERROR:  ", stderr); break;
    // An unknown type is reported, but the text itself is still printed below.
    default: fprintf(stderr, "Unknown message type = %d.\n", type); break;
    }
    fputs(text, stderr);
    fflush(stderr);
}

int Dbu_encrypt_info(char *out, int size, const char *text)
{
    QVD_NIL(out);
    QVD_NIL(text);
    // Must precede the cast to size_t, which would turn a negative size into a huge one.
    if (size <= 0) {
        Message_out(MESSAGE_ERROR, "Failed to allocate %d bytes memory.\n", size);
        return 0;
    }
    std::vector<char> work;
    try {
        // The zero fill also supplies the terminator that the copy below leaves out.
        work.assign(static_cast<size_t>(size), '\0');
    } catch (...) {
        Message_out(MESSAGE_ERROR, "Failed to allocate %d bytes memory.\n", size);
        return 0;
    }
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    if (conf == nullptr) {
        Message_out(MESSAGE_ERROR, "Failed on crypt_get_conf()\n");
        return 0;
    }
    /* The text and its terminator must fit the work buffer. */
    size_t textlen = strlen(text);
    // With size 16, a text of 15 characters passes and one of 16 is refused.
    if (textlen >= static_cast<size_t>(size)) {
        Crypt_free_conf(conf);
        Message_out(MESSAGE_ERROR, "Encrypt: Buffer to small %d -> %d!\n", size, static_cast<int>(textlen));
        return 0;
    }
    memcpy(work.data(), text, textlen);
    int length = static_cast<int>(textlen);
    int ok = Crypt_encrypt(conf, work.data(), &length, size);
    // Freed before the result is tested, so both outcomes release it.
    Crypt_free_conf(conf);
    if (!ok) {
        Message_out(MESSAGE_ERROR, "Failed on crypt_encrypt()\n");
        return 0;
    }
    // The length is now the encrypted one; one byte must remain for the terminator written to out.
    if (length >= size) {
        Message_out(MESSAGE_ERROR, "Encrypt: Buffer to small %d -> %d!\n", size, length);
        return 0;
    }
    memcpy(out, work.data(), static_cast<size_t>(length));
    out[length] = '\0';
    return 1;
}

int Dbu_auth(void) { return 0; }
