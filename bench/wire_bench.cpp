// Statements per second through the embedded-SQL run time against tessaron_server on
// loopback, over the secure transport ("onsocssl") beside plain sockets ("onsoctcp") in
// one run, each benchmark repeated three times (the median counts): a short statement
// and its reply (BEGIN WORK, then COMMIT WORK: the round trip); a single-row select by
// key; a cursor opened on 1,000 rows, fetched whole and closed. Prints each rate and the
// ratio of the secure transport's to the plain one's. The test CA's keystores come from
// the tests' build (tests/dbclient/net/sslca).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench_sqli.h"
#include "dbcreate.h"
#include "net/sslsoc.h"
#include "peers/tessaron_proc.h"

namespace fs = std::filesystem;

namespace {

struct World {
  std::string dir;
  tessaron_proc::Server tcp, ssl;
  bool ok = false;

  World() {
    char t[] = "/tmp/wire_bench_XXXXXX";
    if (!mkdtemp(t)) return;
    dir = t;
    // The client's product tree: the build's message files and locale data, its own
    // conssl.cfg trusting the test CA.
    fs::create_directories(dir + "/client/etc");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", dir + "/client/msg");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "gls", dir + "/client/gls");
    std::ofstream(dir + "/client/etc/conssl.cfg") << "SSL_KEYSTORE_FILE " SSLCA_DIR "/client.kdb\n";
    setenv("TESSARONDIR", (dir + "/client").c_str(), 1);
    ssl_set_kit_path(SSLKIT_PATH);
    for (auto *s : {&tcp, &ssl}) {
      if (!s->prepare()) return;
      char err[256];
      setenv("TESSARON_DATA", s->data.c_str(), 1);
      if (Tsr_dbcreate((s->dir + "/proj").c_str(), "proj", 0, err, sizeof err) != 0) {
        std::fprintf(stderr, "wire_bench: no database: %s\n", err);
        return;
      }
    }
    tcp.name = "wbtcp";
    ssl.name = "wbssl";
    ssl.nettype = "onsocssl";
    // The server's product tree: its keystore and stash.
    fs::create_directories(ssl.dir + "/prod/etc");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", ssl.dir + "/prod/msg");
    std::ofstream(ssl.dir + "/prod/etc/conssl.cfg")
        << "SSL_KEYSTORE_FILE " SSLCA_DIR "/server.kdb\nSSL_KEYSTORE_STH " SSLCA_DIR "/server.sth\n";
    const std::string kitdir = fs::path(SSLKIT_PATH).parent_path();
    if (!tcp.start({"TESSARONDIR=" + dir + "/client"}) ||
        !ssl.start({"TESSARONDIR=" + ssl.dir + "/prod", "LD_LIBRARY_PATH=" + kitdir})) {
      std::fprintf(stderr, "wire_bench: a server did not start:\n%s%s\n", tcp.log().c_str(),
                   ssl.log().c_str());
      return;
    }
    // One sqlhosts file naming both.
    std::ofstream(dir + "/sqlhosts") << "wbtcp onsoctcp 127.0.0.1 " << tcp.port << " r=0\n"
                                     << "wbssl onsocssl 127.0.0.1 " << ssl.port << " r=0\n";
    setenv("TESSARONSQLHOSTS", (dir + "/sqlhosts").c_str(), 1);
    setenv("TESSARONCONTIME", "5", 1);
    setenv("TESSARONSERVER", "wbtcp", 1);  // the default server; each connect names its own
    for (const char *server : {"wbtcp", "wbssl"})
      if (!bench_sqli::load_rows(server, "wire_bench")) return;
    ok = true;
  }
  ~World() {
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    tcp.cleanup();
    ssl.cleanup();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

World *world = nullptr;

bool ready() { return world != nullptr && world->ok; }

void BM_statement(benchmark::State &state, const char *server) {
  if (!bench_sqli::connect(state, ready(), server)) return;
  bool open = false;
  for (auto _ : state) {
    int r = open ? sqli_trans_commit() : sqli_trans_begin2(1);
    if (r != 0) {
      state.SkipWithError(("statement failed: " + std::to_string(r)).c_str());
      break;
    }
    open = !open;
  }
  if (open) sqli_trans_commit();
  sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
  state.SetItemsProcessed(state.iterations());
}

void BM_select(benchmark::State &state, const char *server) { bench_sqli::select_by_key(state, ready(), server); }

void BM_fetch1000(benchmark::State &state, const char *server) { bench_sqli::fetch_1000(state, ready(), server); }

}  // namespace

BENCHMARK_CAPTURE(BM_statement, onsoctcp, "wbtcp")->MinTime(2.0)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_statement, onsocssl, "wbssl")->MinTime(2.0)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_select, onsoctcp, "wbtcp")->MinTime(2.0)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_select, onsocssl, "wbssl")->MinTime(2.0)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_fetch1000, onsoctcp, "wbtcp")->MinTime(2.0)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_fetch1000, onsocssl, "wbssl")->MinTime(2.0)->Repetitions(3)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto w = std::make_unique<World>();
  world = w.get();
  bench_sqli::Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *b : {"BM_statement", "BM_select", "BM_fetch1000"}) {
    const double tcp = reporter.get(b, "onsoctcp"), ssl = reporter.get(b, "onsocssl");
    if (tcp > 0 && ssl > 0)
      std::printf("%s per second (median of 3): onsoctcp %.0f, onsocssl %.0f, ratio ssl/tcp %.2f\n", b, tcp,
                  ssl, ssl / tcp);
  }
  world = nullptr;
  return 0;
}
