#define QVD_SRC "dbclient/esql/sqstate"
/* The process state of the wire-level run time and the setters of a statement's outcome
 * (sqstate.h). */
#include "esql/sqstate.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

struct sqlca_s sqlca;
int32_t SQLCODE;
char SQLSTATE[6] = "00000";
Sqlitcb *sqlitcb;
SqliDeferredFlush sqli_deferred_flush;

const char ctxtblname[] = "cvremmsg.pam";
const char stxtblname[] = "vremmsg.pam";
const char *txtblname = ctxtblname;

Sqlitcb *getsqlitcb(void) { return sqlitcb; }
Sqlitcb *CheckGlobInit(void) { return nullptr; }
int _sqclrca(Sqlitcb *) { return 0; }
void _iqseterr(int err) { sqlca.sqlcode = SQLCODE = err; }
int _iqset2err(int err, int, const char *) { sqlca.sqlcode = SQLCODE = err; return err; }
void _sqseterr(int n) { _iqseterr(n - 400); }
void _sqdiagerr(int err, Sqlitcb *) { sqlca.sqlcode = SQLCODE = err; }
int _sqsetCODE(Sqlitcb *) { return 0; }
int _sqsetsqlstate(Sqlitcb *) { return 0; }
void _iqdbflag(Sqlitcb *) {}
void _iqrevokeflag(Sqlitcb *) {}
void setconnstmt(Sqlitcb *) {}
void _sqsetconnsrvrnm(const char *, const char *, Sqlitcb *) {}
void *_sqrealloc(void *block, size_t size) { free(block); return malloc(size); }
void *_sqchkrealloc(void *block, uint32_t have, uint32_t need)
{
    if (block == nullptr)
        return _sqrealloc(nullptr, have);
    return have < need ? _sqrealloc(block, need) : block;
}

int16_t _sqdbg;
int32_t _sqdbgfile = 2;
void _sqdbgsetup(void) {}
int dump_read_buffer(int length, const char *, Ostcb *, const void *) { return length; }
void dump_write_buffer(const char *, int, Ostcb *, const void *) {}
void dump_write_secret(const char *, int, Ostcb *, const void *, int, int) {}
void trace_connect(int, const char *, const char *, int) {}
void trace_set_version(int) {}
void close_sqdbgfile(Ostcb *) {}

} // extern "C"
