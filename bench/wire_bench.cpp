// Statements per second through the embedded-SQL run time against tessaron_server on
// loopback, over the secure transport ("onsocssl") beside plain sockets ("onsoctcp") in
// one run: each iteration is one statement and its reply (BEGIN WORK, then COMMIT WORK),
// so the figure is the round trip of a short statement. Prints each rate and the ratio of
// the secure transport's to the plain one's. The test CA's keystores come from the tests'
// build (tests/dbclient/net/sslca).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "net/sslsoc.h"
#include "peers/tessaron_proc.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, double> rates;  // statements per second, by transport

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

void BM_statement(benchmark::State &state, const char *server) {
  if (!world || !world->ok) {
    state.SkipWithError("the servers did not start");
    return;
  }
  const std::string conn = std::string("c_") + server;
  sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + std::string(server)).c_str(), conn.c_str(),
                    nullptr, 0);
  if (sqlca.sqlcode != 0) {
    state.SkipWithError(("connect failed: " + std::to_string(sqlca.sqlcode)).c_str());
    return;
  }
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

}  // namespace

BENCHMARK_CAPTURE(BM_statement, onsoctcp, "wbtcp")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_statement, onsocssl, "wbssl")->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto w = std::make_unique<World>();
  world = w.get();
  struct Rates : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
        const std::string name = r.benchmark_name();
        const double per_iter = r.GetAdjustedRealTime();  // in the run's time unit
        if (per_iter <= 0) continue;
        const double per_s = benchmark::GetTimeUnitMultiplier(r.time_unit) / per_iter;
        rates[name.find("onsocssl") != std::string::npos ? "ssl" : "tcp"] = per_s;
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (rates.count("ssl") && rates.count("tcp") && rates["tcp"] > 0)
    std::printf("statements per second: onsoctcp %.0f, onsocssl %.0f, ratio ssl/tcp %.2f\n",
                rates["tcp"], rates["ssl"], rates["ssl"] / rates["tcp"]);
  world = nullptr;
  return 0;
}
