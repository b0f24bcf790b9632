// Single-row selects and 1,000-row fetches per second through the embedded-SQL run time
// against tessaron_server over shared memory ("onipcshm"), stream pipes ("onipcstr")
// and loopback TCP ("onsoctcp") in one run. Each select is one statement and its reply
// (a row by key); each fetch iteration opens a cursor on 1,000 rows, fetches them all
// and closes it. Prints the rates and the ratios of the local transports to TCP.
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
#include "peers/tessaron_proc.h"

namespace fs = std::filesystem;

namespace {

// Owns the three servers and their scratch directory for the whole run. The constructor reports
// failure only by leaving ok false, and since it still completes by returning early, the
// destructor runs and cleans up a half-built setup too.
struct World {
  std::string dir;
  tessaron_proc::Server tcp, shm, str;
  bool ok = false;

  World() {
    char t[] = "/tmp/ipc_bench_XXXXXX";
    // mkdtemp rewrites t in place. If it fails, dir stays empty, and that is what keeps the
    // destructor from calling remove_all.
    if (!mkdtemp(t)) return;
    dir = t;
    fs::create_directories(dir + "/client");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", dir + "/client/msg");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "gls", dir + "/client/gls");
    setenv("TESSARONDIR", (dir + "/client").c_str(), 1);
    mkdir("/TESSARONTMP", 0755);
    // The process id keeps the service names of two simultaneous runs apart: pid 4321 gives
    // "ipcb4321m" for shared memory and "ipcb4321s" for stream pipes.
    const std::string svc = "ipcb" + std::to_string(getpid());
    tcp.name = "ibtcp";
    shm.name = "ibshm";
    shm.nettype = "onipcshm";
    shm.service = svc + "m";
    shm.host = "localhost";
    str.name = "ibstr";
    str.nettype = "onipcstr";
    str.service = svc + "s";
    str.host = "localhost";
    for (auto *s : {&tcp, &shm, &str}) {
      if (!s->prepare()) return;
      char err[256];
      // Set anew for each server before its database is created, because the three have separate
      // data directories.
      setenv("TESSARON_DATA", s->data.c_str(), 1);
      if (Tsr_dbcreate((s->dir + "/proj").c_str(), "proj", 0, err, sizeof err) != 0) {
        std::fprintf(stderr, "ipc_bench: no database: %s\n", err);
        return;
      }
      if (!s->start({"TESSARONDIR=" + dir + "/client"})) {
        std::fprintf(stderr, "ipc_bench: a server did not start:\n%s\n", s->log().c_str());
        return;
      }
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load_rows connects by these server names.
    std::ofstream(dir + "/sqlhosts") << "ibtcp onsoctcp 127.0.0.1 " << tcp.port << " r=0\n"
                                     << "ibshm onipcshm localhost " << shm.service << " r=0\n"
                                     << "ibstr onipcstr localhost " << str.service << " r=0\n";
    setenv("TESSARONSQLHOSTS", (dir + "/sqlhosts").c_str(), 1);
    setenv("TESSARONCONTIME", "5", 1);
    setenv("TESSARONSERVER", "ibtcp", 1);
    // 1,000 rows in each server's database.
    for (const char *server : {"ibtcp", "ibshm", "ibstr"})
      if (!bench_sqli::load_rows(server, "ipc_bench")) return;
    ok = true;
  }
  // Client connections are closed while the servers still run; the directory goes last.
  ~World() {
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    tcp.cleanup();
    shm.cleanup();
    str.cleanup();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

World *world = nullptr;

bool ready() { return world != nullptr && world->ok; }

void BM_select(benchmark::State &state, const char *server) { bench_sqli::select_by_key(state, ready(), server); }

void BM_fetch1000(benchmark::State &state, const char *server) { bench_sqli::fetch_1000(state, ready(), server); }

}  // namespace

// The capture label (onsoctcp) is the key main looks rates up by; the string is the sqlhosts entry
// to connect to. Real time is used because the client's CPU time leaves out its waits for the
// server process.
BENCHMARK_CAPTURE(BM_select, onsoctcp, "ibtcp")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_select, onipcshm, "ibshm")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_select, onipcstr, "ibstr")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_fetch1000, onsoctcp, "ibtcp")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_fetch1000, onipcshm, "ibshm")->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_fetch1000, onipcstr, "ibstr")->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto w = std::make_unique<World>();
  world = w.get();
  bench_sqli::Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *b : {"BM_select", "BM_fetch1000"}) {
    double tcp = reporter.get(b, "onsoctcp"), shm = reporter.get(b, "onipcshm"), str = reporter.get(b, "onipcstr");
    // Guards the divisions below when TCP has no rate. With tcp 20000 and shm 50000, shm/tcp
    // prints 2.50.
    if (tcp > 0)
      std::printf("%s per second: onsoctcp %.0f, onipcshm %.0f, onipcstr %.0f; shm/tcp %.2f, str/tcp %.2f\n", b,
                  tcp, shm, str, shm / tcp, str / tcp);
  }
  // Cleared before w destroys the World on return, so the global never dangles.
  world = nullptr;
  return 0;
}
