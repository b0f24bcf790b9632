// Inserts, single-row selects by key and a 1,000-row fetch through the embedded-SQL
// calls, beside the same work on SQLite directly with prepared statements (the floor),
// on two databases made alike by the stand-in's own database creation. Prints each rate
// and the ratio of ours to SQLite's.
//
// Built twice: tessaron_bench with the in-process calls, and (once the run time has its
// statement half) tessaron_wire_bench with the engine's own client over loopback TCP to
// a tessaron_server it starts (QVD_BENCH_WIRE). tessaron_bench runs the wire program as
// a child in the same run and prints its rates beside its own, with the ratio of the
// wire to the in-process rate; without the wire program the wire column says why. The
// wire program also times a bare loopback round trip (the wire's floor per exchange),
// and tessaron_bench splits a select's time over the wire into the statement, that
// floor and the rest.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dbcreate.h"
#include "esql/esql.h"
#ifdef QVD_BENCH_WIRE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/netcom.h"
#include "peers/tessaron_proc.h"
#endif

namespace {

// Keys are the work, a space and "esql" or "sqlite", for example "select esql"; main finds the
// pairs and strips the suffix by that spelling, so a new benchmark must keep to it.
std::map<std::string, double> rates;  // operations per second, by benchmark

// Starts counting when it is constructed, so each benchmark declares it after its setup. The
// steady clock keeps changes of the system time out of the rates.
struct Timer {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

// Both insert benchmarks commit at this interval, so the cost of a commit is spread over the same
// number of rows on each side; 200,000 inserts make 200 full transactions.
constexpr int batch = 1000;  // inserts per transaction
// The connection of the sqlite benchmarks: main opens it before any benchmark runs and closes it
// after the last.
sqlite3 *direct = nullptr;

// The descriptors point at the local variables, so the loop changes name and mtime in place and
// passes the same array to every call. The statement record is static and goes along with each
// call as well.
void BM_esql_insert(benchmark::State &state) {
  static sqli_stmt_rec rec;
  char name[33] = "bench_attr";
  long mtime = 1, owner = 40, type = 130;
  char value[65] = "some string value";
  sqlvar in[5] = {};
  // For the character types sqllen is the whole buffer, terminator included.
  in[0].sqltype = CVCHARTYPE, in[0].sqllen = sizeof name, in[0].sqldata = name;
  in[1].sqltype = CLONGTYPE, in[1].sqldata = (char *)&mtime;
  in[2].sqltype = CVCHARTYPE, in[2].sqllen = sizeof value, in[2].sqldata = value;
  in[3].sqltype = CLONGTYPE, in[3].sqldata = (char *)&owner;
  in[4].sqltype = CLONGTYPE, in[4].sqldata = (char *)&type;
  Timer t;
  long n = 0;
  sqli_trans_begin2(1);
  for (auto _ : state) {
    // mtime is raised before it is printed, so the names run a2, a3 and so on, and the bound
    // modify_time changes with them.
    std::snprintf(name, sizeof name, "a%ld", ++mtime);
    if (sqli_stmt(1, &rec, "insert into attrib (name, modify_time, strval, is_attr_of, has_attype) values (?, ?, ?, ?, ?)",
                  5, in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0) != 0) {
      state.SkipWithError("insert failed");
      break;
    }
    benchmark::DoNotOptimize(sqlca.sqlerrd[1]);
    // A new transaction is begun right after each commit, so one is open whenever the loop ends
    // and the commit below has something to close.
    if (++n % batch == 0) {
      sqli_trans_commit();
      sqli_trans_begin2(1);
    }
  }
  // Comes before the clock is read, so the last commit counts in the rate.
  sqli_trans_commit();
  rates["insert esql"] = (double)n / t.seconds();
}

// Writes the same names and values as BM_esql_insert, with the same batches, through one statement
// prepared outside the timed part.
void BM_sqlite_insert(benchmark::State &state) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(direct,
                     "INSERT INTO attrib (name, modify_time, strval, is_attr_of, has_attype) VALUES (?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  Timer t;
  long n = 0, mtime = 1;
  // IMMEDIATE takes the write lock at once instead of at the first insert.
  sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    char name[33];
    std::snprintf(name, sizeof name, "a%ld", ++mtime);
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the buffer may be
    // overwritten afterwards.
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, mtime);
    sqlite3_bind_text(st, 3, "some string value", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, 40);
    sqlite3_bind_int64(st, 5, 130);
    if (sqlite3_step(st) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next iteration.
    sqlite3_reset(st);
    // Stands beside the read of sqlerrd[1] in the esql loop.
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(direct));
    if (++n % batch == 0) {
      sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(st);
  rates["insert sqlite"] = (double)n / t.seconds();
}

// Selects one row per iteration into four bound variables, each with its own indicator. Input and
// output descriptors are set up once, outside the timed part; the loop changes just the id they
// point to.
void BM_esql_select_by_key(benchmark::State &state) {
  static sqli_curs_rec rec;
  long id = 600, mtime = 0, owner = 0;
  char name[33], value[65];
  int16_t ind[4];
  sqlvar in{}, out[4] = {};
  in.sqltype = CLONGTYPE, in.sqldata = (char *)&id;
  out[0].sqltype = CVCHARTYPE, out[0].sqllen = sizeof name, out[0].sqldata = name, out[0].sqlind = &ind[0];
  out[1].sqltype = CLONGTYPE, out[1].sqldata = (char *)&mtime, out[1].sqlind = &ind[1];
  out[2].sqltype = CVCHARTYPE, out[2].sqllen = sizeof value, out[2].sqldata = value, out[2].sqlind = &ind[2];
  out[3].sqltype = CLONGTYPE, out[3].sqldata = (char *)&owner, out[3].sqlind = &ind[3];
  Timer t;
  long n = 0;
  for (auto _ : state) {
    // Keys run from 600 to 10599 and then start over: n = 9999 gives 10599, n = 10000 gives 600
    // again.
    id = 600 + n % 10000;
    if (sqli_slct(1, &rec, "select name, modify_time, strval, is_attr_of from attrib where id = ?", 1, &in, 4, out, 1,
                  0, nullptr, 0) != 0) {
      state.SkipWithError("select failed");
      break;
    }
    benchmark::DoNotOptimize(mtime);
    ++n;
  }
  rates["select esql"] = (double)n / t.seconds();
}

// Walks the same keys as BM_esql_select_by_key and needs a row for each of them, because a step
// that yields no row ends the benchmark as an error.
void BM_sqlite_select_by_key(benchmark::State &state) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(direct, "SELECT name, modify_time, strval, is_attr_of FROM attrib WHERE id = ?", -1, &st, nullptr);
  char name[33], value[65];
  Timer t;
  long n = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, 600 + n % 10000);
    if (sqlite3_step(st) != SQLITE_ROW) {
      state.SkipWithError("select failed");
      break;
    }
    // The text is copied into local buffers because the esql select also delivers into the
    // caller's variables; SQLite's own pointer is good just until the statement is stepped or
    // reset.
    std::snprintf(name, sizeof name, "%s", (const char *)sqlite3_column_text(st, 0));
    long mtime = sqlite3_column_int64(st, 1);
    std::snprintf(value, sizeof value, "%s", (const char *)sqlite3_column_text(st, 2));
    long owner = sqlite3_column_int64(st, 3);
    benchmark::DoNotOptimize(mtime + owner);
    // Ends the read and makes the statement ready for the next key.
    sqlite3_reset(st);
    ++n;
  }
  sqlite3_finalize(st);
  rates["select sqlite"] = (double)n / t.seconds();
}

// Serves as the width of the key range, as the row count each fetch must reach and as the divisor
// that turns rows back into whole fetches.
constexpr int fetch_rows = 1000;

// One iteration: a cursor over 1,000 rows opened, fetched to the end and closed.
void BM_esql_fetch_1000(benchmark::State &state) {
  // The range is half open, 600 up to but not including 1600, so it yields 1,000 rows if no id is
  // missing.
  long first = 600, last = 600 + fetch_rows, id = 0, mtime = 0;
  int16_t ind[2];
  sqlvar in[2] = {}, out[2] = {};
  in[0].sqltype = CLONGTYPE, in[0].sqldata = (char *)&first;
  in[1].sqltype = CLONGTYPE, in[1].sqldata = (char *)&last;
  out[0].sqltype = CLONGTYPE, out[0].sqldata = (char *)&id, out[0].sqlind = &ind[0];
  out[1].sqltype = CLONGTYPE, out[1].sqldata = (char *)&mtime, out[1].sqlind = &ind[1];
  sqlda input{2, in, {}, 1, 0, 0}, output{2, out, {}, 1, 0, 0};
  // Preparing and declaring happen once, before the timer starts; the loop measures open, fetch
  // and close.
  sqli_curs *stmt = sqli_prep(1, "bench_s", "select id, modify_time from attrib where id >= ? and id < ?", nullptr,
                              nullptr, 0, 0, 0);
  // A failed prepare leaves curs null too, so the one check below covers both steps.
  sqli_curs *curs = stmt != nullptr ? sqli_curs_locate(1, "bench_c", SQLI_LOC_DECL_CURSOR) : nullptr;
  if (curs == nullptr || sqli_curs_decl_dynm(1, curs, "bench_c", stmt, 0, 0) < 0) {
    state.SkipWithError("prepare failed");
    return;
  }
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  Timer t;
  long rows = 0;
  for (auto _ : state) {
    // The bounds go in through the input descriptor at each open.
    if (sqli_curs_open(1, curs, &input, nullptr, nullptr, 1, 0) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    long got = 0;
    while (sqli_curs_fetch(1, curs, nullptr, &output, nullptr, &next) == 0 && sqlca.sqlcode == 0) ++got;
    // The fetch loop stops on an error as well as at the end. Not found after exactly fetch_rows
    // rows is the one accepted outcome, so a broken or short fetch cannot pass as a fast one.
    if (sqlca.sqlcode != SQLNOTFOUND || got != fetch_rows) {
      state.SkipWithError("fetch failed");
      return;
    }
    sqli_curs_close(1, curs);
    rows += got;
  }
  // The cursor was declared on the statement, so it is released first.
  sqli_curs_free(1, curs);
  sqli_curs_free(1, stmt);
  // Rows are divided back into fetches: 500 iterations give 500,000 rows, which count as 500
  // fetches over the elapsed time.
  rates["fetch1000 esql"] = (double)rows / fetch_rows / t.seconds();
}

// Binds the same range as BM_esql_fetch_1000 and counts the rows the same way.
void BM_sqlite_fetch_1000(benchmark::State &state) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(direct, "SELECT id, modify_time FROM attrib WHERE id >= ? AND id < ?", -1, &st, nullptr);
  Timer t;
  long rows = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, 600);
    sqlite3_bind_int64(st, 2, 600 + fetch_rows);
    long got = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Reads both columns of each row, as the esql cursor delivers both, and keeps the compiler
      // from dropping the reads.
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 0) + sqlite3_column_int64(st, 1));
      ++got;
    }
    sqlite3_reset(st);
    if (got != fetch_rows) {
      state.SkipWithError("fetch failed");
      break;
    }
    rows += got;
  }
  sqlite3_finalize(st);
  rates["fetch1000 sqlite"] = (double)rows / fetch_rows / t.seconds();
}

}  // namespace

#ifdef QVD_BENCH_WIRE
// The wire's floor for one exchange: a select's request (66 bytes) and reply (310 bytes)
// over a bare loopback TCP connection to a child that only echoes, each end waiting as
// the client and the server do (net_spin_recv, then poll). No protocol, no statement.
bool read_full(int fd, char *buf, size_t len) {
  // TCP may deliver a message in pieces, say 200 bytes and then 110 of a 310-byte reply, so
  // reading goes on until len bytes are in.
  for (size_t got = 0; got < len;) {
    long n = net_spin_recv(fd, buf + got, len - got, 0);
    // Nothing has arrived yet: sleep in poll without a time limit, then try again. A poll broken
    // off by a signal just goes round once more.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    // Zero means the other end has closed; for the echoing child this is the normal way to stop.
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The listener is bound and listening before the fork, so the parent's connect can queue up even
// if the child has not reached accept yet.
void BM_esql_round_trip(benchmark::State &state) {
  constexpr size_t request = 66, reply = 310;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is zero, so the system picks a free one; getsockname reads it back for
  // the connect below.
  if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, (sockaddr *)&a, &len) != 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    int c = accept(listener, nullptr, nullptr);
    int one = 1;
    // Without this, small sends could be held back while earlier data is unacknowledged, and the
    // delay would be measured as part of the exchange. The parent sets it on its end too.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[reply] = {};
    while (read_full(c, buf, request))
      if (send(c, buf, reply, 0) != (ssize_t)reply) break;
    // _exit leaves out the parent's exit handlers and its buffered output, both of which the child
    // inherited.
    _exit(0);
  }
  // The child has its own copy of the listener from the fork, so it can still accept.
  close(listener);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (child < 0 || fd < 0 || connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    state.SkipWithError("no loopback connection");
    if (child > 0) kill(child, SIGKILL);  // still waiting for the connection
  } else {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[reply] = {};
    Timer t;
    long n = 0;
    for (auto _ : state) {
      if (send(fd, buf, request, 0) != (ssize_t)request || !read_full(fd, buf, reply)) {
        state.SkipWithError("the echo broke off");
        break;
      }
      ++n;
    }
    rates["round_trip esql"] = (double)n / t.seconds();
  }
  // Must come before waitpid. The child leaves its loop when this end closes, and since fd was
  // made after the fork it holds no copy of it; the other order would wait forever.
  if (fd >= 0) close(fd);
  if (child > 0) waitpid(child, nullptr, 0);
}
// The "esql" in the function's name lets it through the filter that --rates-only sets.
BENCHMARK(BM_esql_round_trip)->Iterations(200000);
#endif

// Benchmarks run in the order they are registered, so the inserts fill the tables before the
// selects and fetches read them. The fixed iteration counts keep the library from calling a
// function again with growing counts, which would overwrite its entry in rates.
BENCHMARK(BM_esql_insert)->Iterations(200000);
BENCHMARK(BM_sqlite_insert)->Iterations(200000);
BENCHMARK(BM_esql_select_by_key)->Iterations(500000);
BENCHMARK(BM_sqlite_select_by_key)->Iterations(500000);
BENCHMARK(BM_esql_fetch_1000)->Iterations(500);
BENCHMARK(BM_sqlite_fetch_1000)->Iterations(500);

namespace {

#ifndef QVD_BENCH_WIRE
// The wire program's rates ("rate NAME VALUE" lines), or why there are none.
std::map<std::string, double> wire_rates(std::string *why) {
  std::map<std::string, double> r;
#ifndef QVD_WIRE_BENCH_PROGRAM
  *why = "not built: the run time has no statement half in this build";
#else
  // The process id keeps two benches running at once from sharing an output file.
  std::string out = std::string("/tmp/tsr_wire_bench_") + std::to_string(getpid());
  std::string cmd = std::string(QVD_WIRE_BENCH_PROGRAM) + " --rates-only >" + out + " 2>&1";
  // Waits for the child to finish, with its stdout and stderr both in the file.
  int status = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string line, text;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, name;
    double v = 0;
    // A line such as "rate select 51234.5" sets r["select"] to 51234.5. Any other line is kept as
    // text for the failure message.
    if (words >> tag >> name >> v && tag == "rate")
      r[name] = v;
    else
      text += line + " ";
  }
  std::remove(out.c_str());
  // An exit status of zero without a single rate line also counts as failure. Rates already read
  // are still returned beside the reason.
  if (status != 0 || r.empty()) *why = "failed: " + text.substr(0, 200);
#endif
  return r;
}
#endif

}  // namespace

// Creates both databases in a temporary directory, runs the benchmarks, then prints either rate
// lines for a parent program or a table, and removes the directory at the end.
int main(int argc, char **argv) {
  bool rates_only = argc > 1 && std::string(argv[1]) == "--rates-only";
  // Drops the flag, which is the bench's own and not one of the benchmark library's.
  if (rates_only) --argc, ++argv;
  char tmpl[] = "/tmp/tsr_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/data");
  // Has to be set before the databases are created, since the code below expects them under this
  // directory.
  setenv("TESSARON_DATA", (dir + "/data").c_str(), 1);
  char err[256];
  if (Tsr_dbcreate((dir + "/a").c_str(), "bench_esql", 0, err, sizeof err) ||
      Tsr_dbcreate((dir + "/b").c_str(), "bench_sqlite", 0, err, sizeof err)) {
    std::fprintf(stderr, "%s\n", err);
    return 1;
  }
#ifdef QVD_BENCH_WIRE
  // The databases are the server's; the client reaches it over loopback TCP.
  tessaron_proc::Server srv;
  if (!srv.prepare()) return 1;
  // Puts the directory made above in place of the server's own before the start, so it serves the
  // databases just created. remove takes away a directory only if it is empty.
  std::filesystem::remove(srv.data);
  srv.data = dir + "/data";
  if (!srv.start()) {
    std::fprintf(stderr, "the server did not start: %s\n", srv.log().c_str());
    srv.cleanup();
    return 1;
  }
  // These settings tell the client which server to reach and how, so they must stand before
  // sqli_db_open.
  setenv("TESSARONSERVER", srv.name.c_str(), 1);
  setenv("TESSARONSQLHOSTS", srv.sqlhosts().c_str(), 1);
  setenv("DBPATH", ("//" + srv.name).c_str(), 1);
  setenv("TESSARONDIR", QVD_TESSARON_TREE, 1);
#endif
  if (sqli_db_open("bench_esql", 0) != 0) {
    std::fprintf(stderr, "DATABASE failed: %d\n", (int)sqlca.sqlcode);
    return 1;
  }
  // Opens the second database, not the one the esql calls use, so the two sides do not compete for
  // locks or share rows.
  sqlite3_open_v2((dir + "/data/bench_sqlite.db").c_str(), &direct, SQLITE_OPEN_READWRITE, nullptr);
  // In WAL mode with synchronous at NORMAL, SQLite does not sync the log to disk on each commit,
  // which bears directly on the insert rate.
  sqlite3_exec(direct, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);

  if (rates_only) {
    // Only our own rates, as lines a parent program reads.
    const char *filter[] = {argv[0], "--benchmark_filter=esql", "--benchmark_out_format=console"};
    int n = 2;
    benchmark::Initialize(&n, const_cast<char **>(filter));
    // Silences the benchmark library's report; the rate lines go to stderr, which the parent has
    // redirected to its file.
    std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Takes the keys that end in " esql" and cuts those five characters: "round_trip esql" is sent
    // as "round_trip".
    for (auto &[name, v] : rates)
      if (name.size() > 5 && name.compare(name.size() - 5, 5, " esql") == 0)
        std::fprintf(stderr, "rate %s %.1f\n", name.substr(0, name.size() - 5).c_str(), v);
  } else {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }

#ifndef QVD_BENCH_WIRE
  std::string why;
  // Started after this program's own benchmarks are done, so the two do not slow each other down.
  std::map<std::string, double> wire = wire_rates(&why);
  std::printf("\n%-10s %16s %16s %16s %8s %8s\n", "work", "in-process/s", "wire/s", "sqlite/s", "in/sql",
              "wire/in");
  for (const char *w : {"insert", "select", "fetch1000"}) {
    // A benchmark left out by a filter has no entry; the lookup then yields 0, and the ratios
    // below print 0 instead of dividing by it.
    double a = rates[std::string(w) + " esql"], b = rates[std::string(w) + " sqlite"];
    double c = wire.count(w) ? wire[w] : 0.0;
    std::printf("%-10s %16.0f %16.0f %16.0f %8.2f %8.2f\n", w, a, c, b, b > 0 ? a / b : 0.0, a > 0 ? c / a : 0.0);
  }
  if (!why.empty()) std::printf("wire: %s\n", why.c_str());
  // What one exchange costs over the wire beyond the statement itself, beside a bare
  // loopback round trip of the same sizes.
  if (wire.count("round_trip") && wire["round_trip"] > 0 && wire.count("select") && wire["select"] > 0 &&
      rates["select esql"] > 0) {
    // Turns rates into microseconds per operation: 50,000 per second is 20 us. With 40 us over the
    // wire, 5 in-process and 20 for the bare trip, 15 remain for client and server.
    double bare = 1e6 / wire["round_trip"], over = 1e6 / wire["select"], in = 1e6 / rates["select esql"];
    std::printf("bare loopback round trip %.1f us; a select over the wire %.1f us = in-process %.1f + bare "
                "round trip %.1f + the client's and server's own %.1f\n",
                bare, over, in, bare, over - in - bare);
  }
#else
  if (!rates_only) {
    std::printf("\n%-10s %16s %16s %8s\n", "work", "wire/s", "sqlite/s", "ratio");
    for (const char *w : {"insert", "select", "fetch1000"}) {
      double a = rates[std::string(w) + " esql"], b = rates[std::string(w) + " sqlite"];
      std::printf("%-10s %16.0f %16.0f %8.2f\n", w, a, b, b > 0 ? a / b : 0.0);
    }
  }
#endif
  // The client lets go of its database before the server is taken down, and the directory with the
  // data goes last.
  sqli_db_close();
  sqlite3_close(direct);
#ifdef QVD_BENCH_WIRE
  srv.cleanup();
#endif
  std::filesystem::remove_all(dir);
  return 0;
}
