#define QVD_SRC "fuzz/rfc_frame_fuzz"
/*
 * rfc_frame_fuzz.cpp - libFuzzer target for the frame parser as the event loop uses it.
 *
 * The input, behind "!RFC!" (which every reader checks first), is a frame as it may
 * come from a peer, NUL-terminated after its length as the readers leave it. A frame
 * that parses must have its data inside its bytes, and once its separators are put back
 * it must read as it came; the summary for the dump stays within its buffer. A frame
 * that does not parse must be left as it came.
 *
 *     ./fuzz/rfc_frame_fuzz -max_total_time=600 corpus_rfc/
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcmsg.h"
#include "emi/estk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        rfc_init_tables();
        rfc_set_self("fuzz:1:127.0.0.1");
        return true;
    }();
    (void)ready;
    std::string frame = RFC_MSG_PREFIX + std::string(reinterpret_cast<const char *>(data), size);
    const std::string original = frame;
    frame.push_back('\0');
    const int length = static_cast<int>(original.size());
    RFC_MSG m{};
    if (rfc_parse_frame(frame.data(), length, &m)) {
        if (m.data < frame.data() || m.data_length < 0 || m.data + m.data_length + 1 != frame.data() + length)
            abort();
        for (const char *field : {m.env.text, m.env.kind, m.env.protocol, m.env.sender})
            if (field < frame.data() || field >= m.data)
                abort();
        rfc_unsplit_frame(frame.data());
    }
    if (frame.compare(0, original.size(), original) != 0 || frame[original.size()] != '\0')
        abort();
    char sum[64];
    rfc_frame_summary(frame.data(), length, sum, sizeof sum);
    if (strnlen(sum, sizeof sum) == sizeof sum)
        abort();
    estk_clear(0);
    return 0;
}
