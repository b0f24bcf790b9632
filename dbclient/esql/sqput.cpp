/*
 * sqput.cpp - PUT and insert cursors (sqput.h): rows converted into the row buffer and
 * sent in blocks.
 */
#include "esql/sqput.h"

#include "esql/sqstate.h"

extern "C" {

int sqli_curs_put(int, sqli_curs *curs, sqlda *, void *)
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

int _iqinsput(SqliCursor *, int16_t, sqlvar *, sqlda *, int)
{
    _iqseterr(-1);
    return -1;
}

int _sqbufftup(SqliCursor *, int, sqlvar *, int, int, Sqlitcb *)
{
    _iqseterr(-1);
    return -1;
}

int _sqcurflush(SqliCursor *, Sqlitcb *)
{
    _iqseterr(-1);
    return -1;
}

int _sqcvterror(SqliCursor *, int err, Sqlitcb *)
{
    _iqseterr(err);
    return err;
}

int allocate_var_tuple_buffer(SqliCursor *, int32_t, Sqlitcb *)
{
    _iqseterr(-406);
    return -1;
}

int32_t _sqcurheld(const SqliCursor *)
{
    return 0;
}

void _sqcurdiscard(SqliCursor *, Sqlitcb *) {}

} // extern "C"
