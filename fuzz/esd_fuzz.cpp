#define QVD_SRC "fuzz/esd_fuzz"
/*
 * esd_fuzz.cpp - libFuzzer target for the readers of what the daemon, the helpers and
 * the key files hand the engine: an ESD_MSG from a socket, a frame from a helper pipe
 * and a key file.
 *
 * The first byte chooses the reader (its value modulo 3), the rest is the input, fed
 * through a socket pair, a pipe or a private file of its own. A reader must answer
 * without reading past what it was given, and whatever it accepts must fit the buffer
 * it was given (the buffer ends in a guard byte that must stay as it was).
 *
 *     ./fuzz/esd_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_esd
 */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "acc/crypt.h"
#include "acc/rfcesd.h"
#include "emi/estk.h"
#include "fuzz_feed.h"

using fuzz_feed::GUARD;
using fuzz_feed::put;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > fuzz_feed::MAX_INPUT)
        return 0;
    static bool once = [] {
        crypt_set_wait_ms(1);
        return true;
    }();
    (void)once;
    int which = data[0] % 3;
    data++;
    size--;
    char buf[ESD_MSG_BUFSIZE + 1];
    memset(buf, 0, sizeof buf);
    buf[ESD_MSG_BUFSIZE] = GUARD;
    if (which == 0) {
        int sv[2];
        if (!fuzz_feed::socket_with(data, size, sv))
            return 0;
        char header[17];
        int len = -1;
        if (read_esd_message_with_header(sv[0], header, buf, ESD_MSG_BUFSIZE, &len, "fuzz") &&
            (len < 0 || len >= ESD_MSG_BUFSIZE || buf[len] != '\0' || strlen(header) > 8))
            abort();
        close(sv[0]);
        close(sv[1]);
    } else if (which == 1) {
        int p[2];
        if (pipe(p) != 0)
            return 0;
        put(p[1], data, size);
        close(p[1]);
        int len = ESD_MSG_BUFSIZE;
        if (read_from_pipe(p[0], buf, &len) && (len < 0 || len > ESD_MSG_BUFSIZE))
            abort();
        close(p[0]);
    } else {
        char path[] = "/tmp/esd_fuzz_keyXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return 0;
        put(fd, data, size);
        close(fd);
        fflush(stderr);
        int saved = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        crypt_read_public_key(path);
        dup2(saved, 2);
        close(saved);
        close(null);
        unlink(path);
        int n = 0;
        if (crypt_public_key(&n) != nullptr && (n <= 0 || n > CRYPT_KEY_MAX))
            abort();
    }
    if (buf[ESD_MSG_BUFSIZE] != GUARD)
        abort();
    estk_clear(0);
    return 0;
}
