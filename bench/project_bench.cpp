// Client operations on a project database: a module created with one attribute and
// bound into a project (the example library's project.add_module and project.set_text,
// two remote calls), made by client processes (tests/peers/rfc_client sessions) over
// loopback through one serving engine, and through eight engines on one database with a
// client each, beside the same rows written to SQLite directly by one process (the
// floor): per operation the module's component-version row, the binding site its parent
// gets for it (taking over the end of the parent's chain), the binding, the modify times of
// the project and the parent, and the attribute, each call's rows in a transaction of
// their own as the engine commits them. Prints operations per second and the ratios.
//
// The engines switch to the user qvd_root: run as root. PROJECT_OPS (default 2000) is
// the number of operations of each run, spread over its clients.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_dbpair.h"
#include "peers/engine_proc.h"
#include "peers/project_env.h"
#include "peers/session_proc.h"

namespace {

int ops = 2000;
std::map<std::string, double> rates; // operations per second, by run
sqlite3 *direct = nullptr;

using bench::Timer;
using project_env::ProjectEngine;
using project_env::ProjectSite;
using session_proc::Session;

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// The clients' scripts: each finds its project and its root member (made beforehand),
// then makes its share of the operations.
std::string ops_script(int client, int count)
{
    std::string tag = std::to_string(client), s;
    s += "compver project.find \"project\" " + quoted("bench" + tag) + " \"1\"\n";
    s += "compver project.find \"module\" " + quoted("top" + tag) + " \"1\"\n";
    for (int i = 0; i < count; i++) {
        std::string id = tag + "_" + std::to_string(i);
        s += "compver project.add_module $1 $2 " + quoted("m" + id) + " \"1\"\n";
        s += "boolean project.set_text $" + std::to_string(3 + 2 * i) + " \"note\" " + quoted("note " + id) + "\n";
    }
    return s;
}

void BM_engines(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    double seconds = 0;
    long done = 0;
    for (auto _ : state) {
        ProjectSite site;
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
            auto made = engines[k]->session("compver project.create_project " + quoted("bench" + tag) +
                                            "\ncompver project.add_module $1 $1 " + quoted("top" + tag) + " \"1\"\n");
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
            state.SkipWithError("an operation failed");
            return;
        }
        done += static_cast<long>(share) * n;
    }
    rates[std::to_string(n) + " layer"] = static_cast<double>(done) / seconds;
}

// The floor: the same rows through SQLite's own prepared statements.
void BM_sqlite(benchmark::State &state)
{
    const char *texts[] = {
        "INSERT INTO compver (subsystem, cvtype, name, version, owner, status, create_time, modify_time, is_asm, "
        "is_model, is_product, has_cvtype, has_model, release) VALUES ('demo', 'module', ?, '1', 'qvd_root', '79', "
        "?, ?, 0, 0, NULL, 111, 100, NULL)",
        "INSERT INTO bsite (is_bsite_of, has_bstype, tag, info, has_next_bs) VALUES (?, 120, ?, ?, ?)",
        "UPDATE bsite SET has_next_bs = ? WHERE id = ?",
        "INSERT INTO bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time) VALUES (?, ?, "
        "?, ?, ?, 0, 0)",
        "UPDATE compver SET modify_time = ? WHERE id = ?",
        "INSERT INTO attrib (name, modify_time, textval, strval, intval, floatval, is_attr_of, has_attype) VALUES "
        "('note', ?, ?, ?, NULL, NULL, ?, 23)",
    };
    constexpr int N = sizeof texts / sizeof texts[0];
    sqlite3_stmt *st[N] = {};
    for (int i = 0; i < N; i++)
        if (sqlite3_prepare_v2(direct, texts[i], -1, &st[i], nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(direct));
            return;
        }
    auto step = [&](sqlite3_stmt *s) {
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return ok;
    };
    auto ints = [&](sqlite3_stmt *s, std::initializer_list<int> values) {
        int k = 0;
        for (int v : values)
            sqlite3_bind_int(s, ++k, v);
    };
    const int project = 1000, root = 1001, now = 1700000000;
    int last_site = 0; // the root's last binding site, whose end marker each new one takes over
    double seconds = 0;
    long done = 0, round = 0;
    for (auto _ : state) {
        round++;
        Timer t;
        for (int i = 0; i < ops; i++) {
            std::string name = "m" + std::to_string(round) + "_" + std::to_string(i);
            std::string note = "note " + name, desc = "demo/module/" + name;
            std::string text = "ol" + std::to_string(note.size()) + "," + note;
            // add_module: the module, its binding site at the end of the root's chain, the
            // binding, the modify times of the project and the parent
            sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_text(st[0], 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st[0], 2, now);
            sqlite3_bind_int(st[0], 3, now);
            bool ok = step(st[0]);
            int cv = static_cast<int>(sqlite3_last_insert_rowid(direct));
            ints(st[1], {root});
            sqlite3_bind_text(st[1], 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st[1], 3, desc.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st[1], 4, -1 - i);
            ok = step(st[1]) && ok;
            int site = static_cast<int>(sqlite3_last_insert_rowid(direct));
            if (last_site != 0) {
                ints(st[2], {site, last_site});
                ok = step(st[2]) && ok;
            }
            last_site = site;
            ints(st[3], {project, site, root, cv, now});
            ok = step(st[3]) && ok;
            for (int owner : {project, root}) {
                ints(st[4], {now, owner});
                ok = step(st[4]) && ok;
            }
            sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
            // set_text: the attribute
            sqlite3_exec(direct, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_int(st[5], 1, now);
            sqlite3_bind_text(st[5], 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st[5], 3, note.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st[5], 4, cv);
            ok = step(st[5]) && ok;
            sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
            if (!ok) {
                state.SkipWithError(sqlite3_errmsg(direct));
                return;
            }
        }
        seconds += t.seconds();
        done += ops;
    }
    for (sqlite3_stmt *s : st)
        sqlite3_finalize(s);
    rates["sqlite"] = static_cast<double>(done) / seconds;
}

} // namespace

BENCHMARK(BM_engines)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (const char *n = getenv("PROJECT_OPS"); n != nullptr && atoi(n) >= 8)
        ops = atoi(n);
    std::string reason = engine_proc::engine_skip_reason();
    if (!reason.empty()) {
        std::fprintf(stderr, "project_bench: %s\n", reason.c_str());
        return 2;
    }
    bench::DbPair pair;
    if (!pair.make("project_bench") || (direct = pair.open_direct()) == nullptr)
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench::print_ratios(rates, "engines", "client ops/s", "sqlite ops/s", {"1", "8"}, true);
    return 0;
}
