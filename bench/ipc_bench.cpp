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

#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "peers/tessaron_proc.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, double> rates;  // per second, by benchmark name

struct World {
  std::string dir;
  tessaron_proc::Server tcp, shm, str;
  bool ok = false;

  World() {
    char t[] = "/tmp/ipc_bench_XXXXXX";
    if (!mkdtemp(t)) return;
    dir = t;
    fs::create_directories(dir + "/client");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "msg", dir + "/client/msg");
    fs::create_directory_symlink(fs::path(TESSARON_TREE) / "gls", dir + "/client/gls");
    setenv("TESSARONDIR", (dir + "/client").c_str(), 1);
    mkdir("/TESSARONTMP", 0755);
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
    std::ofstream(dir + "/sqlhosts") << "ibtcp onsoctcp 127.0.0.1 " << tcp.port << " r=0\n"
                                     << "ibshm onipcshm localhost " << shm.service << " r=0\n"
                                     << "ibstr onipcstr localhost " << str.service << " r=0\n";
    setenv("TESSARONSQLHOSTS", (dir + "/sqlhosts").c_str(), 1);
    setenv("TESSARONCONTIME", "5", 1);
    setenv("TESSARONSERVER", "ibtcp", 1);
    // 1,000 rows in each server's database.
    for (const char *server : {"ibtcp", "ibshm", "ibstr"}) {
      sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + std::string(server)).c_str(), "load", nullptr, 0);
      if (sqlca.sqlcode != 0) {
        std::fprintf(stderr, "ipc_bench: no connection to %s: %d\n", server, (int)sqlca.sqlcode);
        return;
      }
      sqli_trans_begin2(1);
      for (int i = 1; i <= 1000; ++i) {
        std::string s = "insert into control ( id , nextid , info ) values ( " + std::to_string(100000 + i) +
                        " , 0 , 'row number " + std::to_string(i) + "' )";
        if (sqli_exec_immed(s.c_str()) != 0) {
          std::fprintf(stderr, "ipc_bench: %s: %d\n", server, (int)sqlca.sqlcode);
          return;
        }
      }
      sqli_trans_commit();
      sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
    }
    ok = true;
  }
  ~World() {
    sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
    tcp.cleanup();
    shm.cleanup();
    str.cleanup();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

World *world = nullptr;

bool connect(benchmark::State &state, const char *server) {
  if (!world || !world->ok) {
    state.SkipWithError("the servers did not start");
    return false;
  }
  sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + std::string(server)).c_str(), "b", nullptr, 0);
  if (sqlca.sqlcode != 0) {
    state.SkipWithError(("connect failed: " + std::to_string(sqlca.sqlcode)).c_str());
    return false;
  }
  return true;
}

void BM_select(benchmark::State &state, const char *server) {
  if (!connect(state, server)) return;
  int id = 100001;
  char info[64];
  int16_t ind = 0;
  sqlvar idv{}, outv{};
  idv.sqltype = CINTTYPE;
  idv.sqllen = sizeof(int);
  idv.sqldata = reinterpret_cast<char *>(&id);
  outv.sqltype = CCHARTYPE;
  outv.sqllen = sizeof info;
  outv.sqldata = info;
  outv.sqlind = &ind;
  static sqli_curs_rec sel[3];
  sqli_curs_rec &rec = sel[server[2] == 't' ? (server[3] == 'c' ? 0 : 2) : 1];
  for (auto _ : state) {
    id = 100001 + id % 1000;
    if (sqli_slct(1, &rec, "select info from control where id = ?", 1, &idv, 1, &outv, 1, 0, nullptr, 0) != 0) {
      state.SkipWithError(("select failed: " + std::to_string(sqlca.sqlcode)).c_str());
      break;
    }
  }
  sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
  state.SetItemsProcessed(state.iterations());
}

void BM_fetch1000(benchmark::State &state, const char *server) {
  if (!connect(state, server)) return;
  sqli_curs *st = sqli_prep(1, "fs", "select id , info from control where id > 100000 order by id", nullptr, nullptr, 0, 0, 0);
  sqli_curs *cur = st ? sqli_curs_locate(1, "fc", SQLI_LOC_DECL_CURSOR) : nullptr;
  if (cur == nullptr || sqli_curs_decl_dynm(1, cur, "fc", st, 0, 0) < 0) {
    state.SkipWithError("no cursor");
    return;
  }
  int id = 0;
  char info[64];
  int16_t inds[2] = {};
  sqlvar ov[2] = {};
  ov[0].sqltype = CINTTYPE;
  ov[0].sqllen = sizeof(int);
  ov[0].sqldata = reinterpret_cast<char *>(&id);
  ov[0].sqlind = &inds[0];
  ov[1].sqltype = CCHARTYPE;
  ov[1].sqllen = sizeof info;
  ov[1].sqldata = info;
  ov[1].sqlind = &inds[1];
  sqlda d{};
  d.sqld = 2;
  d.sqlvar = ov;
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  for (auto _ : state) {
    if (sqli_curs_open(1, cur, nullptr, nullptr, nullptr, 0, 0) < 0) {
      state.SkipWithError("open failed");
      break;
    }
    int n = 0;
    while (sqli_curs_fetch(1, cur, nullptr, &d, nullptr, &next) >= 0 && sqlca.sqlcode == 0) ++n;
    sqli_curs_close(1, cur);
    if (n != 1000) {
      state.SkipWithError(("rows: " + std::to_string(n)).c_str());
      break;
    }
  }
  sqli_curs_free(1, cur);
  sqli_curs_free(1, st);
  sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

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
  struct Rates : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &r : runs) {
        const double per_iter = r.GetAdjustedRealTime();
        if (per_iter > 0) rates[r.benchmark_name()] = benchmark::GetTimeUnitMultiplier(r.time_unit) / per_iter;
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char *b : {"BM_select", "BM_fetch1000"}) {
    auto get = [&](const char *t) {
      for (auto &[name, v] : rates)
        if (name.find(b) == 0 && name.find(t) != std::string::npos) return v;
      return 0.0;
    };
    double tcp = get("onsoctcp"), shm = get("onipcshm"), str = get("onipcstr");
    if (tcp > 0)
      std::printf("%s per second: onsoctcp %.0f, onipcshm %.0f, onipcstr %.0f; shm/tcp %.2f, str/tcp %.2f\n", b,
                  tcp, shm, str, shm / tcp, str / tcp);
  }
  world = nullptr;
  return 0;
}
