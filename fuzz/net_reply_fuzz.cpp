#define QVD_SRC "fuzz/net_reply_fuzz"
/*
 * net_reply_fuzz.cpp - libFuzzer target for the readers of what a remote-execution
 * server and an engine-start service answer: the one-byte answer with its error line,
 * the wait for the delimiter line, the exit-status block, an output read into a bounded
 * buffer, and the service's status word.
 *
 * The first byte chooses the reader (its value modulo 5), the rest is what the peer
 * sends, through a socket pair whose far end is then shut. A reader must answer
 * without reading past what it was given and without writing past its buffer (which
 * ends in a guard byte that must stay as it was); whatever it accepts must be in range.
 *
 *     ./fuzz/net_reply_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_net
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "port/net.h"
#include "port/res.h"

#include "fuzz_feed.h"

using fuzz_feed::GUARD;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > fuzz_feed::MAX_INPUT)
        return 0;
    static bool once = [] {
        Net_SetWaitMs(50);
        return true;
    }();
    (void)once;
    int which = data[0] % 5;
    data++;
    size--;
    int sv[2];
    if (!fuzz_feed::socket_with(data, size, sv))
        return 0;
    char buf[129];
    buf[128] = GUARD;
    switch (which) {
    case 0:
        if (net_ReadAnswer(sv[0]) && (size == 0 || data[0] != 0))
            abort();
        break;
    case 1:
        if (net_WaitDelim(sv[0]) && memmem(data, size, NET_DELIM, strlen(NET_DELIM)) == nullptr)
            abort();
        break;
    case 2: {
        int status = net_ReadStatus(sv[0]);
        if (status < -1 || status > 65535)
            abort();
        break;
    }
    case 3: {
        int n = net_ReadAll(sv[0], buf, 128);
        if (n > 127 || (n >= 0 && (buf[n] != '\0' || static_cast<size_t>(n) != size)))
            abort();
        break;
    }
    default: {
        int status = 0;
        if (res_ReadStatus(sv[0], &status) != (size >= 4 ? 1 : 0))
            abort();
        break;
    }
    }
    if (buf[128] != GUARD)
        abort();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
