#define QVD_SRC "fuzz/sqfile_fuzz"
/*
 * sqfile_fuzz.cpp - libFuzzer target for the run time's file service: the requests a
 * server sends inside a reply (open, write, close and the rest) with the service on and
 * confined to a fresh directory.
 *
 * Byte 0 chooses the size of the receive areas (1 to 256 bytes), the rest follows the
 * file request code in the reply stream. The reader must stop in every case, leave the
 * connection in place or dropped, and never leave a file open once the connection is
 * gone; whatever it makes stays below the served directory, which is emptied after
 * each run.
 *
 *     ./fuzz/sqfile_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sqfile
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "esql/sqfile.h"
#include "esql/sqrep.h"
#include "fuzz_esql.h"

namespace {
std::string top;
void remove_top() { std::filesystem::remove_all(top); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static bool once = [] {
        fuzz_esql::use_build_tree();
        char t[] = "/tmp/sqfile_fuzz_XXXXXX";
        if (mkdtemp(t) == nullptr)
            abort();
        top = t;
        std::atexit(remove_top);
        return true;
    }();
    (void)once;
    const std::string served = top + "/served";
    std::filesystem::remove_all(served);
    std::filesystem::create_directories(served);
    if (tqz_file_service_dir(served.c_str()) != 0)
        abort();
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return 0;
    size_t area = size_t(data[0]) + 1;
    sqfake::Bytes stream{0, 98};
    stream.insert(stream.end(), data + 1, data + size);

    sqfake::FakeAssoc fake;
    fuzz_esql::feed(fake, stream.data(), stream.size(), area);
    SqliConnection *c = fuzz_esql::connect(tcb, fake, SQ_CAP0_MODERN | SQ_CAP0_V9);
    if (c == nullptr)
        return 0;

    SqliCursor entry{};
    _sqr_messages(&entry, 0, tcb);
    free(entry.rowsizes);
    if (tcb->fs_fd > 0) {
        close(tcb->fs_fd);
        tcb->fs_fd = -1;
    }
    fuzz_esql::disconnect(tcb, c);
    tqz_file_service_dir(nullptr);
    return 0;
}
