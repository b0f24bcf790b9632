// Client operations on a project database: a module created with one attribute and
// bound into a project (the example library's project.add_module and project.set_text,
// two remote calls), made by client processes (tests/peers/rfc_client sessions) over
// loopback through one serving engine, and through eight engines on one database with a
// client each, beside the same rows written to SQLite directly by one process (the
// floor): per operation the module's component-version row, the binding site its parent
// gets for it (taking over the end of the parent's chain), the binding, the modify times of
// the project and the parent, and the attribute, each call's rows in a transaction of
// their own as the engine commits them, with the stand-in server's journal settings and its
// checkpoints off the committing connection. Prints operations per second and the ratios.
//
// The growth runs measure the cost of one operation in a project that already holds 1k,
// 10k or 100k modules, all under one parent or spread over parents of 200 children each
// (the new modules then go to ten of those parents in turn), through one engine and on
// SQLite directly on the same database. The modules already there are written by this
// program straight into the database file (rows as the engine makes them: module,
// binding site in its parent's chain, binding, attribute), in one transaction while no
// engine runs, since making 100k of them through the engine would take minutes; then
// the statistics are refreshed (ANALYZE), as the utility layer's refresh does.
//
// The store runs take the same operations through 1, 8 and 32 engines on each store of
// the stand-in: SQLite, and PostgreSQL in a private cluster of the run's own (initdb in a
// temporary directory, loopback only, fsync off as in the tests; the engines reach it
// through its unix socket, or its loopback port with PROJECT_PG_TCP=1), the engines' clients
// at once; printed as operations per second and the ratios of the goals (PostgreSQL with
// 8 engines against one, one engine on PostgreSQL against one on SQLite).
//
// The database server runs without the test hooks (as a production server does).
//
// The engines switch to the user qvd_root: run as root. PROJECT_OPS (default 2000) is
// the number of operations of each run, spread over its clients; GROWTH_OPS (default
// 300) that of each growth run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_dbpair.h"
#include "peers/engine_proc.h"
#include "peers/pg_cluster.h"
#include "peers/project_env.h"
#include "peers/session_proc.h"

namespace {

int ops = 2000;
std::map<std::string, double> rates; // operations per second, by run
sqlite3 *direct = nullptr;
bench::DbPair *the_pair = nullptr; // whose direct connection DIRECT is

using bench::Timer;
using project_env::ProjectEngine;
using project_env::ProjectSite;
using session_proc::Session;

std::string quote(const std::string &s) { return "\"" + s + "\""; }

// The clients' scripts: each finds its project and its root member (made beforehand),
// then makes its share of the operations.
std::string ops_script(int client, int count)
{
    std::string tag = std::to_string(client), s;
    s += "compver project.find \"project\" " + quote("bench" + tag) + " \"1\"\n";
    s += "compver project.find \"module\" " + quote("top" + tag) + " \"1\"\n";
    for (int i = 0; i < count; i++) {
        std::string id = tag + "_" + std::to_string(i);
        s += "compver project.add_module $1 $2 " + quote("m" + id) + " \"1\"\n";
        s += "boolean project.set_text $" + std::to_string(3 + 2 * i) + " \"note\" " + quote("note " + id) + "\n";
    }
    return s;
}

// The PostgreSQL cluster of the store runs, made when the first one starts.
std::unique_ptr<pg_cluster::Cluster> cluster;
const char *const STORE_NAMES[] = {"sqlite", "postgresql"};

// TESSARON_STORE for the engines of one run while the object lives: the cluster's
// database for PostgreSQL, unset for SQLite. Empty why() when it is set.
class StoreChoice {
  public:
    explicit StoreChoice(int store)
    {
        if (store == 0)
            return;
        if (!cluster) {
            cluster = std::make_unique<pg_cluster::Cluster>();
            if (!cluster->ok() || !cluster->create_database("bench")) {
                why_ = "no PostgreSQL cluster: " + cluster->why();
                return;
            }
        }
        // A fresh database each run: every run starts from the first rows.
        std::string name = "bench" + std::to_string(++runs_);
        if (!cluster->create_database(name)) {
            why_ = "no database: " + cluster->log();
            return;
        }
        // The cluster's unix socket, as a server on the database's machine would use it
        // (a round trip over it costs less than one over loopback TCP); PROJECT_PG_TCP=1
        // takes the loopback port instead.
        const char *tcp = getenv("PROJECT_PG_TCP");
        std::string url = tcp != nullptr && atoi(tcp) != 0
                              ? cluster->url(name)
                              : "postgresql:///" + name + "?host=" + cluster->socket_dir() +
                                    "&port=" + std::to_string(cluster->port()) + "&user=" + cluster->user();
        setenv("TESSARON_STORE", url.c_str(), 1);
        database_ = name;
    }
    ~StoreChoice() { unsetenv("TESSARON_STORE"); }
    const std::string &why() const { return why_; }
    // Whether the run's modules are in PostgreSQL (true for SQLite): a server that took
    // no notice of the store would have measured SQLite twice.
    bool stored() const
    {
        std::string out;
        return database_.empty() ||
               (cluster->sql(database_, std::string("select count(*) from ") + project_env::DBNAME +
                                            ".compver where cvtype = 'module'",
                             &out) &&
                atoi(out.c_str()) > 0);
    }

  private:
    std::string why_, database_;
    static inline int runs_ = 0;
};

void BM_engines(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    int store = state.range(1) > 0 ? 1 : 0;
    double seconds = 0;
    long done = 0;
    for (auto _ : state) {
        StoreChoice chosen(store);
        if (!chosen.why().empty()) {
            state.SkipWithError(chosen.why().c_str());
            return;
        }
        ProjectSite site(project_env::Backend::tessaron, false);
        if (!site.ok()) {
            state.SkipWithError(site.why().c_str());
            return;
        }
        std::vector<std::unique_ptr<ProjectEngine>> engines;
        for (int k = 0; k < n; k++) {
            engines.push_back(std::make_unique<ProjectEngine>(site));
            if (!engines.back()->serving()) {
                state.SkipWithError("an engine does not serve");
                return;
            }
        }
        for (int k = 0; k < n; k++) {
            std::string tag = std::to_string(k);
            auto made = engines[k]->session("compver project.create_project " + quote("bench" + tag) +
                                            "\ncompver project.add_module $1 $1 " + quote("top" + tag) + " \"1\"\n");
            if (made.status != 0) {
                state.SkipWithError("a project cannot be made");
                return;
            }
        }
        int share = ops / n;
        Timer t;
        std::vector<std::unique_ptr<Session>> clients;
        for (int k = 0; k < n; k++)
            clients.push_back(std::make_unique<Session>(engines[k]->address(), ops_script(k, share), site.root(),
                                                        "ops" + std::to_string(k)));
        int bad = 0;
        for (auto &c : clients)
            bad += c->finish() != 0;
        seconds += t.seconds();
        for (auto &c : clients)
            for (const std::string &line : c->lines())
                bad += line == "0" || line == "false" || line == "none" || line == "failed";
        if (bad != 0) {
            std::string why = "an operation failed: " + clients[0]->err() + engines[0]->err();
            state.SkipWithError(why.substr(0, 400).c_str());
            return;
        }
        if (!chosen.stored()) {
            state.SkipWithError("the modules are not in PostgreSQL");
            return;
        }
        done += static_cast<long>(share) * n;
    }
    double rate = static_cast<double>(done) / seconds;
    rates[std::to_string(n) + " " + STORE_NAMES[store]] = rate;
    if (store == 0)
        rates[std::to_string(n) + " layer"] = rate;
    state.counters["ops_per_s"] = rate;
}

// The rows of one operation through SQLite's own prepared statements: the floor, and the
// bulk path of the growth runs' set-up.
class Floor {
  public:
    explicit Floor(sqlite3 *db) : db_(db)
    {
        static const char *const texts[] = {
            "INSERT INTO compver (subsystem, cvtype, name, version, owner, status, create_time, modify_time, is_asm, "
            "is_model, is_product, has_cvtype, has_model, release) VALUES ('demo', 'module', ?, '1', 'qvd_root', '79', "
            "?, ?, 0, 0, NULL, 111, 100, NULL)",
            "INSERT INTO bsite (is_bsite_of, has_bstype, tag, info, has_next_bs) VALUES (?, 120, ?, ?, ?)",
            "UPDATE bsite SET has_next_bs = ? WHERE id = ?",
            "INSERT INTO bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time) VALUES "
            "(?, ?, ?, ?, ?, 0, 0)",
            "UPDATE compver SET modify_time = ? WHERE id = ?",
            "INSERT INTO attrib (name, modify_time, textval, strval, intval, floatval, is_attr_of, has_attype) VALUES "
            "('note', ?, ?, ?, NULL, NULL, ?, 23)",
        };
        ok_ = true;
        for (int i = 0; i < N; i++)
            ok_ = ok_ && sqlite3_prepare_v2(db_, texts[i], -1, &st_[i], nullptr) == SQLITE_OK;
    }
    ~Floor()
    {
        for (sqlite3_stmt *s : st_)
            sqlite3_finalize(s);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;
    bool ok() const { return ok_; }
    /* The first failure's message; SQLite's last one when no step failed. */
    const char *error() const { return error_.empty() ? sqlite3_errmsg(db_) : error_.c_str(); }

    // Module NAME bound into PROJECT under PARENT, whose chain ends at *LAST_SITE (0: no
    // site yet), which becomes the new module's site; with TX the module's rows and the
    // attribute each in a transaction of their own, as the engine commits them. The
    // module's id, 0 after an error.
    int op(int project, int parent, int *last_site, const std::string &name, int marker, bool tx)
    {
        const int now = 1700000000;
        std::string note = "note " + name, desc = "demo/module/" + name;
        std::string text = "ol" + std::to_string(note.size()) + "," + note;
        // add_module: the module, its binding site at the end of the parent's chain, the
        // binding, the modify times of the project and the parent
        bool ok = !tx || exec("BEGIN IMMEDIATE");
        sqlite3_bind_text(st_[0], 1, name.c_str(), -1, SQLITE_TRANSIENT);
        ints(st_[0], {now, now}, 2);
        ok = step(st_[0]) && ok;
        int cv = static_cast<int>(sqlite3_last_insert_rowid(db_));
        ints(st_[1], {parent});
        sqlite3_bind_text(st_[1], 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st_[1], 3, desc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st_[1], 4, marker);
        ok = step(st_[1]) && ok;
        int site = static_cast<int>(sqlite3_last_insert_rowid(db_));
        if (*last_site != 0) {
            ints(st_[2], {site, *last_site});
            ok = step(st_[2]) && ok;
        }
        *last_site = site;
        ints(st_[3], {project, site, parent, cv, now});
        ok = step(st_[3]) && ok;
        for (int owner : {project, parent}) {
            ints(st_[4], {now, owner});
            ok = step(st_[4]) && ok;
        }
        // set_text: the attribute
        if (tx)
            ok = exec("COMMIT") && exec("BEGIN IMMEDIATE") && ok;
        ints(st_[5], {now});
        sqlite3_bind_text(st_[5], 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st_[5], 3, note.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st_[5], 4, cv);
        ok = step(st_[5]) && ok;
        if (tx)
            ok = exec("COMMIT") && ok;
        return ok ? cv : 0;
    }

  private:
    static constexpr int N = 6;
    // Binds the values to the "?" marks from FIRST on.
    static void ints(sqlite3_stmt *s, std::initializer_list<int> values, int first = 1)
    {
        for (int v : values)
            sqlite3_bind_int(s, first++, v);
    }
    bool step(sqlite3_stmt *s)
    {
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        if (!ok)
            failed();
        sqlite3_reset(s);
        return ok;
    }
    bool exec(const char *text)
    {
        if (sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        failed();
        return false;
    }
    void failed()
    {
        if (error_.empty())
            error_ = sqlite3_errmsg(db_);
    }
    sqlite3 *db_;
    sqlite3_stmt *st_[N] = {};
    bool ok_ = false;
    std::string error_;
};

// Arg 1: the checkpoints as the stand-in server makes them (the floor of the ratios); 0:
// SQLite's own, in the commit that fills the log; 2: the server's checkpoints and the
// store's file layer (its log writes gathered, walvfs.h).
void BM_sqlite(benchmark::State &state)
{
    const bool server_checkpoints = state.range(0) != 0, layered = state.range(0) == 2;
    the_pair->server_checkpoints(server_checkpoints);
    sqlite3 *db = layered ? the_pair->open_direct_layered() : direct;
    if (db == nullptr) {
        state.SkipWithError("cannot open the database through the store's file layer");
        return;
    }
    Floor floor(db);
    if (!floor.ok()) {
        state.SkipWithError(floor.error());
        return;
    }
    const int project = 1000, root = 1001;
    int last_site = 0; // the root's last binding site, whose end marker each new one takes over
    double seconds = 0;
    long done = 0;
    static long round = 0; // across the runs, whose modules' names must differ
    for (auto _ : state) {
        round++;
        Timer t;
        for (int i = 0; i < ops; i++) {
            std::string name = "m" + std::to_string(round) + "_" + std::to_string(i);
            if (floor.op(project, root, &last_site, name, -1 - i, true) == 0) {
                state.SkipWithError(floor.error());
                return;
            }
        }
        seconds += t.seconds();
        done += ops;
    }
    rates[layered ? "sqlite file layer" : server_checkpoints ? "sqlite" : "sqlite own checkpoints"] =
        static_cast<double>(done) / seconds;
    the_pair->server_checkpoints(true);
}

// ---- growth ------------------------------------------------------------------------

int growth_ops = 300;
constexpr int CHILDREN = 200; // per parent, when spread
constexpr int TARGETS = 10;   // parents the new modules go to, when spread
struct Cost {
    double engine_ms = 0, floor_ms = 0, setup_s = 0;
};
std::map<std::pair<long, bool>, Cost> growth; // by size and spread

int number(const std::string &line) { return atoi(line.c_str()); }

sqlite3 *open_file(const std::string &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

// The end of PARENT's binding-site chain (0: none).
int chain_end(sqlite3 *db, int parent)
{
    sqlite3_stmt *st = nullptr;
    int end = 0;
    if (sqlite3_prepare_v2(db, "SELECT id FROM bsite WHERE is_bsite_of = ? AND has_next_bs < 0", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_int(st, 1, parent);
        if (sqlite3_step(st) == SQLITE_ROW)
            end = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    return end;
}

// SIZE modules in the project under ROOT, written straight into the file: all under the
// root, or (SPREAD) under parents of CHILDREN each, themselves under the root. The
// parents' names are p0, p1, ...; false after an error (WHY says it).
bool fill(const std::string &file, int project, int root, long size, bool spread, std::string &why)
{
    sqlite3 *db = open_file(file);
    if (db == nullptr) {
        why = "cannot open " + file;
        return false;
    }
    bool ok = true;
    {
        Floor rows(db);
        ok = rows.ok();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::map<int, int> last; // chain ends by parent
        std::vector<int> parents{root};
        long parent_count = spread ? std::max(static_cast<long>(TARGETS), size / (CHILDREN + 1)) : 0;
        for (long k = 0; ok && k < parent_count; k++) {
            int id = rows.op(project, root, &last[root], "p" + std::to_string(k), -1, false);
            ok = id != 0;
            if (k == 0)
                parents.clear();
            parents.push_back(id);
        }
        for (long i = 0; ok && i < size - parent_count; i++) {
            int parent = parents[static_cast<size_t>(i) % parents.size()];
            ok = rows.op(project, parent, &last[parent], "b" + std::to_string(i), -1, false) != 0;
        }
        // Each chain's end keeps a marker of its own, as the engine writes them.
        for (auto &[parent, site] : last) {
            std::string q = "UPDATE bsite SET has_next_bs = " + std::to_string(-2 - parent) +
                            " WHERE id = " + std::to_string(site);
            ok = ok && sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        if (!ok)
            why = rows.error();
        ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    }
    // The statistics a project database of that size has (the utility layer's refresh):
    // without them the server cannot tell that one parent's children are many and a
    // name is rare, and the lookup of a child by name walks every child.
    ok = ok && sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void BM_growth(benchmark::State &state)
{
    long size = state.range(0);
    bool spread = state.range(1) != 0;
    Cost cost;
    for (auto _ : state) {
        ProjectSite site(project_env::Backend::tessaron, false);
        if (!site.ok()) {
            state.SkipWithError(site.why().c_str());
            return;
        }
        int project = 0, root = 0;
        {
            ProjectEngine maker(site);
            auto made = maker.session("compver project.create_project \"grow\"\n"
                                      "compver project.add_module $1 $1 \"top\" \"1\"\n");
            size_t nl = made.out.find('\n');
            if (made.status != 0 || nl == std::string::npos) {
                state.SkipWithError("the project cannot be made");
                return;
            }
            project = number(made.out);
            root = number(made.out.substr(nl + 1));
            maker.stop();
        }
        Timer setup;
        std::string why;
        if (!fill(site.database_file(), project, root, size, spread, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        cost.setup_s = setup.seconds();
        if (geteuid() == 0)
            if (struct passwd *admin = getpwnam("qvd_root"))
                project_env::give_to(site.data(), admin->pw_uid, admin->pw_gid);

        // The parents the new modules go to: the root, or ten of the parents.
        int targets = spread ? TARGETS : 1;
        std::string script = "compver project.find \"project\" \"grow\" \"1\"\n";
        for (int k = 0; k < targets; k++)
            script += "compver project.find \"module\" " + quote(spread ? "p" + std::to_string(k) : std::string("top")) + " \"1\"\n";
        int line = 1 + targets;
        for (int i = 0; i < growth_ops; i++) {
            std::string name = "g" + std::to_string(i);
            script += "compver project.add_module $1 $" + std::to_string(2 + i % targets) + " " + quote(name) + " \"1\"\n";
            script += "boolean project.set_text $" + std::to_string(++line) + " \"note\" " + quote("note " + name) + "\n";
            ++line;
        }
        {
            ProjectEngine engine(site);
            if (!engine.serving()) {
                state.SkipWithError("the engine does not serve");
                return;
            }
            Timer t;
            Session client(engine.address(), script, site.root(), "growth");
            int bad = client.finish() != 0;
            double seconds = t.seconds();
            for (const std::string &l : client.lines())
                bad += l == "0" || l == "false" || l == "none" || l == "failed";
            if (bad != 0) {
                std::string why = "an operation failed: " + client.err() + engine.err();
                state.SkipWithError(why.substr(0, 400).c_str());
                return;
            }
            cost.engine_ms = seconds * 1000 / growth_ops;
            engine.stop();
        }
        // The floor: the same operations on the same database, through SQLite directly.
        sqlite3 *db = open_file(site.database_file());
        if (db == nullptr) {
            state.SkipWithError("the database cannot be opened");
            return;
        }
        {
            tessaron::SqliteLog log(db, site.database_file());
            Floor floor(db);
            std::vector<int> parents, ends;
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id FROM compver WHERE cvtype = 'module' AND name = ?", -1, &st, nullptr);
            for (int k = 0; k < targets; k++) {
                std::string name = spread ? "p" + std::to_string(k) : "top";
                sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                parents.push_back(sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0);
                sqlite3_reset(st);
                ends.push_back(chain_end(db, parents.back()));
            }
            sqlite3_finalize(st);
            Timer t;
            bool ok = floor.ok();
            for (int i = 0; ok && i < growth_ops; i++) {
                size_t k = static_cast<size_t>(i % targets);
                ok = floor.op(project, parents[k], &ends[k], "f" + std::to_string(i), -1 - i, true) != 0;
            }
            cost.floor_ms = t.seconds() * 1000 / growth_ops;
            if (!ok)
                state.SkipWithError(floor.error());
        }
        sqlite3_close(db);
    }
    state.counters["engine_ms_per_op"] = cost.engine_ms;
    state.counters["sqlite_ms_per_op"] = cost.floor_ms;
    state.counters["setup_s"] = cost.setup_s;
    growth[{size, spread}] = cost;
}

} // namespace

BENCHMARK(BM_engines)
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->ArgNames({"engines", "pg"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite)
    ->Arg(1)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("server_checkpoints")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_growth)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"modules", "spread"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (const char *n = getenv("PROJECT_OPS"); n != nullptr && atoi(n) >= 8)
        ops = atoi(n);
    if (const char *n = getenv("GROWTH_OPS"); n != nullptr && atoi(n) >= TARGETS)
        growth_ops = atoi(n);
    std::string reason = engine_proc::engine_skip_reason();
    if (!reason.empty()) {
        std::fprintf(stderr, "project_bench: %s\n", reason.c_str());
        return 2;
    }
    bench::DbPair pair;
    if (!pair.make("project_bench") || (direct = pair.open_direct()) == nullptr)
        return 1;
    the_pair = &pair;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::print_ratios(rates, "engines", "client ops/s", "sqlite ops/s", {"1", "8"}, true);
    auto rate = [](const std::string &key) {
        auto it = rates.find(key);
        return it == rates.end() ? 0.0 : it->second;
    };
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    if (rate("sqlite own checkpoints") > 0)
        std::printf("rows written to SQLite directly with its own checkpoints: %.1f ops/s (1 engine / that: %.2f)\n",
                    rate("sqlite own checkpoints"), ratio(rate("1 layer"), rate("sqlite own checkpoints")));
    if (rate("sqlite file layer") > 0)
        std::printf("rows written to SQLite directly through the store's file layer: %.1f ops/s (1 engine / that: "
                    "%.2f)\n",
                    rate("sqlite file layer"), ratio(rate("1 layer"), rate("sqlite file layer")));
    std::printf("\n%-8s %16s %16s %10s\n", "engines", "sqlite ops/s", "postgresql ops/s", "pg/sqlite");
    for (const char *n : {"1", "8", "32"}) {
        double lite = rate(std::string(n) + " sqlite"), pg = rate(std::string(n) + " postgresql");
        std::printf("%-8s %16.1f %16.1f %10.2f\n", n, lite, pg, ratio(pg, lite));
    }
    std::printf("postgresql 8 engines / 1: %.2f (goal 4), 32 / 1: %.2f; sqlite 8 / 1: %.2f\n",
                ratio(rate("8 postgresql"), rate("1 postgresql")), ratio(rate("32 postgresql"), rate("1 postgresql")),
                ratio(rate("8 sqlite"), rate("1 sqlite")));
    std::printf("one engine, postgresql / sqlite: %.2f (goal 0.5)\n", ratio(rate("1 postgresql"), rate("1 sqlite")));
    cluster.reset();
    if (!growth.empty()) {
        std::printf("\n%-8s %-7s %14s %14s %8s %9s\n", "modules", "parents", "engine ms/op", "sqlite ms/op", "ratio",
                    "set-up s");
        for (const auto &[key, c] : growth)
            std::printf("%-8ld %-7s %14.3f %14.3f %8.2f %9.1f\n", key.first, key.second ? "many" : "one", c.engine_ms,
                        c.floor_ms, c.engine_ms > 0 ? c.floor_ms / c.engine_ms : 0.0, c.setup_s);
    }
    return 0;
}
