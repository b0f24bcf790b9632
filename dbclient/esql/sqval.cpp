/*
 * sqval.cpp - input values in requests (sqval.h).
 */
#include "esql/sqval.h"

#include <stdint.h>
#include <string.h>

#include "esql/sqbuf.h"
#include "esql/sqconn.h"
#include "esql/sqreq.h"

namespace {

/* SQL type codes of the values this writer sends. */
enum { SQL_CHAR = 0, SQL_SMALLINT = 1, SQL_INTEGER = 2, SQL_FLOAT = 3, SQL_SMFLOAT = 4 };

int16_t indicator_of(const sqlvar &v, bool *given)
{
    *given = true;
    if (v.sqlind != nullptr)
        return *v.sqlind;
    if (v.sqlitype == CSHORTTYPE && v.sqlidata != nullptr) {
        int16_t x;
        memcpy(&x, v.sqlidata, sizeof x);
        return x;
    }
    *given = false;
    return 0;
}

bool all_ones(const void *p, size_t n)
{
    const uint8_t *q = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (q[i] != 0xff)
            return false;
    return true;
}

} // namespace

extern "C" {

int _sqs_vs(int kind, const struct sqlda *src, rval_t *, Sqlitcb *tcb)
{
    tcb->blob_count = 0;
    if (src == nullptr || src->sqld <= 0 || src->sqlvar == nullptr)
        return 0;
    int count = src->sqld;
    const sqlvar *vars = src->sqlvar;
    SqliMsgBuffer *b = _sqcurbuf(tcb);
    if (b == nullptr)
        return tcb->sqlca_p->sqlcode;
    for (int i = 0; i < count; ++i)
        switch (vars[i].sqltype & 0xff) {
        case CCHARTYPE: case CVCHARTYPE: case CSHORTTYPE: case CINTTYPE: case CLONGTYPE:
        case CFLOATTYPE: case CDOUBLETYPE:
            break;
        default:
            _iqseterr(-1820);
            return -1820;
        }
    if (kind == MSG_VALUES)
        _iputint(MSG_VALUES, b);
    _iputint(count, b);
    const bool blank_not_null = (tcb->flags & SQ_F_BLANKNOTNULL) != 0;
    for (int i = 0; i < count; ++i) {
        const sqlvar &v = vars[i];
        bool given;
        bool null = indicator_of(v, &given) < 0;
        const char *d = v.sqldata;
        int type = v.sqltype & 0xff;
        int sqltype = SQL_CHAR;
        switch (type) {
        case CSHORTTYPE: {
            int16_t x = 0;
            if (d != nullptr)
                memcpy(&x, d, sizeof x);
            null = null || d == nullptr || x == INT16_MIN;
            sqltype = SQL_SMALLINT;
            break;
        }
        case CINTTYPE:
        case CLONGTYPE: {
            int64_t x = 0;
            if (d != nullptr && type == CINTTYPE) {
                int32_t y;
                memcpy(&y, d, sizeof y);
                x = y;
            } else if (d != nullptr) {
                long y;
                memcpy(&y, d, sizeof y);
                x = y;
            }
            null = null || d == nullptr || x == INT32_MIN || x == int64_t(0x80000000L);
            sqltype = SQL_INTEGER;
            break;
        }
        case CFLOATTYPE:
            null = null || d == nullptr || all_ones(d, sizeof(float));
            sqltype = SQL_SMFLOAT;
            break;
        case CDOUBLETYPE:
            null = null || d == nullptr || all_ones(d, sizeof(double));
            sqltype = SQL_FLOAT;
            break;
        default:
            null = null || d == nullptr || (!given && !blank_not_null && d[0] == '\0');
            break;
        }
        _iputint(sqltype, b);
        _iputint(null ? -1 : 0, b);
        if (null) {
            _iputint(0, b);
            continue;
        }
        switch (sqltype) {
        case SQL_SMALLINT: {
            int16_t x;
            memcpy(&x, d, sizeof x);
            _iputint(0x0500, b);
            _iputint(x, b);
            break;
        }
        case SQL_INTEGER: {
            int32_t x;
            if (type == CINTTYPE) {
                memcpy(&x, d, sizeof x);
            } else {
                long y;
                memcpy(&y, d, sizeof y);
                if (y < INT32_MIN || y > INT32_MAX) {
                    _iqseterr(-1215);
                    x = INT32_MIN;
                } else {
                    x = int32_t(y);
                }
            }
            _iputint(0x0a00, b);
            _iputlong(x, b);
            break;
        }
        case SQL_SMFLOAT: {
            float x;
            memcpy(&x, d, sizeof x);
            _iputint(0, b);
            _iputfloat(x, b);
            break;
        }
        case SQL_FLOAT: {
            double x;
            memcpy(&x, d, sizeof x);
            _iputint(0, b);
            _iputdbl(x, b);
            break;
        }
        default: {
            size_t n = v.sqllen > 0 ? strnlen(d, size_t(v.sqllen)) : strlen(d);
            if (n > 32767)
                n = 32767;
            _iputint(0, b);
            _iputlbuf(d, int(n), b);
            break;
        }
        }
    }
    return tcb->sqlca_p->sqlcode < 0 ? tcb->sqlca_p->sqlcode : 0;
}

void _sqs_v(sqlvar *, int, const int16_t *, Sqlitcb *) { _iqseterr(-1); }
void _sqs_val(rval_t *, int, Sqlitcb *) { _iqseterr(-1); }
int _sqstype(int, const char *, int16_t *, int, int32_t, Sqlitcb *) { return -1; }
int putchstr(const char *, int, int, int, int, Sqlitcb *) { return -1; }
int validate_floats(int, sqlvar *) { return 0; }
void strip_lvarchar_size(char *) {}
int conv_to_system(int) { return 0; }
int _sqisextended(int) { return 0; }
int _sqchkqmarks(const char *const *, int) { return 0; }

} // extern "C"
