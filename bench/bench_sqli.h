/*
 * bench_sqli.h - what the benchmarks of the embedded-SQL run time against tessaron_server
 * share: 1,000 rows loaded into a server's database, the connection a benchmark runs on,
 * the two statement loads (a single-row select by key; a cursor opened on 1,000 rows,
 * fetched whole and closed), and the reporter that keeps each benchmark's rate per
 * second (the median when the run repeats) for the ratios printed at the end.
 */
#ifndef QVD_BENCH_BENCH_SQLI_H
#define QVD_BENCH_BENCH_SQLI_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "esql/esql.h"
#include "esql/sqconn.h"

namespace bench_sqli {

/* Rows 100001 to 101000 of the table control on the server; false (and why, on standard
 * error) when they cannot be made. */
inline bool load_rows(const char *server, const char *tag)
{
    sqli_connect_open(1, SQ_CONN_NAMED, ("proj@" + std::string(server)).c_str(), "load", nullptr, 0);
    if (sqlca.sqlcode != 0) {
        std::fprintf(stderr, "%s: no connection to %s: %d\n", tag, server, (int)sqlca.sqlcode);
        return false;
    }
    sqli_trans_begin2(1);
    for (int i = 1; i <= 1000; ++i) {
        std::string s = "insert into control ( id , nextid , info ) values ( " + std::to_string(100000 + i) +
                        " , 0 , 'row number " + std::to_string(i) + "' )";
        if (sqli_exec_immed(s.c_str()) != 0) {
            std::fprintf(stderr, "%s: %s: %d\n", tag, server, (int)sqlca.sqlcode);
            sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
            return false;
        }
    }
    sqli_trans_commit();
    sqli_connect_close(SQ_CONN_CURRENT, nullptr, 0, 0);
    return true;
}

/* The benchmark's connection to proj@server; false (the benchmark skipped) without it. */
inline bool connect(benchmark::State &state, bool ready, const char *server)
{
    if (!ready) {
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

/* One row by key per iteration, the key walking the 1,000 rows. */
inline void select_by_key(benchmark::State &state, bool ready, const char *server)
{
    if (!connect(state, ready, server))
        return;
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
    /* The statement record of each server's select lives as long as the run. */
    static std::map<std::string, sqli_curs_rec> recs;
    sqli_curs_rec &rec = recs[server];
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

/* A cursor on the 1,000 rows per iteration: opened, fetched to the end, closed. */
inline void fetch_1000(benchmark::State &state, bool ready, const char *server)
{
    if (!connect(state, ready, server))
        return;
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
        while (sqli_curs_fetch(1, cur, nullptr, &d, nullptr, &next) >= 0 && sqlca.sqlcode == 0)
            ++n;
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

/* The console's report, keeping each benchmark's iterations per second by its name
 * (without the repetition suffix): a single run's, or the median of repeated ones. */
struct Rates : benchmark::ConsoleReporter {
    std::map<std::string, double> per_second;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = r.run_name.str();
            if (!median && per_second.count(name) != 0)
                continue;  // a repetition: its median follows
            const double per_iter = r.GetAdjustedRealTime();
            if (per_iter > 0)
                per_second[name] = benchmark::GetTimeUnitMultiplier(r.time_unit) / per_iter;
        }
    }
    /* The rate of the benchmark whose name starts with bench and holds transport; 0 when
     * it did not run. */
    double get(const char *bench, const char *transport) const
    {
        for (const auto &[name, v] : per_second)
            if (name.rfind(bench, 0) == 0 && name.find(transport) != std::string::npos)
                return v;
        return 0.0;
    }
};

} // namespace bench_sqli

#endif
