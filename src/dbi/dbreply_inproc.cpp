#define QVD_SRC "src/dbi/dbreply_inproc"
/*
 * dbreply_inproc.cpp - dbreply_tessaron.h over the in-process calls: every statement runs
 * when it is called, nothing waits.
 */
#include "dbi/dbreply_tessaron.h"

#include "esql/esql.h"
#include "inproc.h"

namespace dbreply {

namespace {

/* What the store said of its writers when the session connected (one_writer). */
bool single_writer = false;

} // namespace

int connect()
{
    single_writer = Tsr_one_writer() != 0;
    return 0;
}

bool one_writer() { return single_writer; }

Later::Later() : before_(0) {}

Later::~Later() {}

int exec_later(const char *text) { return sqli_exec_immed(text); }

int begin_later() { return sqli_trans_begin2(1); }

int stmt_later(sqli_stmt_rec *rec, const char *, const char *text, int nin, sqlvar *in)
{
    return sqli_stmt(1, rec, text, nin, in, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
}

Failure *failed() { return nullptr; }

void restore(const Failure &) {}

void settle() {}

void forget() {}

} // namespace dbreply
