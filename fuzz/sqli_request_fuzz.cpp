/*
 * sqli_request_fuzz.cpp - libFuzzer target for the network server's request reader.
 *
 * Every input is the byte stream of one client session after its connect response:
 * batches of requests as the reader meets them (capabilities, environment, DATABASE,
 * statements with value lists of every type, cursors and scroll fetches, PUT blocks,
 * BYTE and TEXT segment streams and blob requests, transactions, EXIT, anything else). The session runs
 * them on a real project database of a temporary data directory; whatever the bytes,
 * the reader must stay inside them and the session must end cleanly.
 *
 *     ./fuzz/sqli_request_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_sqli
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dbcreate.h"
#include "srvsess.h"

namespace {
std::string dir;
void remove_dir() { std::filesystem::remove_all(dir); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    char tmpl[] = "/tmp/sqli_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    std::atexit(remove_dir);
    std::filesystem::create_directories(dir + "/data");
    setenv("TESSARON_DATA", (dir + "/data").c_str(), 1);
    setenv("TESSARONSERVER", "tsrsrv", 1);
    char err[256];
    if (Tsr_dbcreate((dir + "/proj").c_str(), "proj", 0, err, sizeof err) != 0) abort();
    return true;
  }();
  (void)ready;
  tessaron::SqliServer session;
  tessaron::SrvIn in(data, size);
  tessaron::SrvOut out(-1);
  tessaron::SessionSettings set;
  session.serve(in, out, set);
  return 0;
}
