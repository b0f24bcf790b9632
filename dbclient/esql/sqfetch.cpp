/*
 * sqfetch.cpp - FETCH (sqfetch.h): rows handed out from the entry's row buffer, which
 * fetch requests fill in blocks of the buffer's size; the scroll orientations; array
 * fetches.
 */
#include "esql/sqfetch.h"

#include "esql/sqstate.h"

extern "C" {

int sqli_curs_fetch(int, sqli_curs *curs, void *, sqlda *, void *, const sqli_fetch_dir *)
{
    Sqlitcb *tcb = CheckGlobInit();
    if (tcb == nullptr)
        return -1;
    if (curs == nullptr)
        return *tcb->sqlcode_p;
    if (_sqclrca(tcb) != 0)
        return *tcb->sqlcode_p;
    _iqseterr(-1);
    return tcb->sqlca_p->sqlcode;
}

int _iqftch(SqliCursor *, sqlda *, int, int, const char *)
{
    _iqseterr(-1);
    return -1;
}

int _iqsftch(SqliCursor *, sqlda *, sqlda *, int, const SqliFetchSpec *, const char *)
{
    _iqseterr(-1);
    return -1;
}

int _iqnftch(SqliCursor *, int16_t, sqlvar *, sqlda *, int, int32_t, int16_t, sqlvar *, sqlda *,
             int)
{
    _iqseterr(-1);
    return -1;
}

int sqli_tuple_check(int, SqliCursor *, int32_t *, int32_t *)
{
    _iqseterr(-1);
    return -1;
}

} // extern "C"
