#define QVD_SRC "dbclient/types/collseams"
/*
 * collseams.cpp - what the collection code takes from other parts of the value library
 * and of the client, each through the one function its owner will provide:
 *   expression evaluator:   coll_excmp  (becomes a call of excmp)
 *
 * Until the evaluator is linked, coll_excmp gives the comparison the collection code
 * needs: = and != (and the orderings) of two scalar cells, NULL giving an UNKNOWN truth
 * value. Numbers of every kind compare as DECIMAL values; character kinds as
 * blank-padded texts; DATETIME and INTERVAL values of one qualifier by their digits.
 */
#include "types/coll.h"
#include "types/collpriv.h"

#include "base/gstr.h"
#include "types/decimal.h"

namespace {

bool is_chr(int t) { return t == SQLCHAR || t == SQLVCHAR || t == SQLNCHAR || t == SQLNVCHAR || t == SQLLVARCHAR; }

bool is_num(int t)
{
    switch (t) {
    case SQLSMINT: case SQLINT: case SQLFLOAT: case SQLSMFLOAT: case SQLDECIMAL: case SQLSERIAL:
    case SQLDATE: case SQLMONEY: case SQLINT8: case SQLSERIAL8: case SQLBIGINT: case SQLBIGSERIAL:
        return true;
    default:
        return false;
    }
}

bool truth(int op, int sign)
{
    switch (op) {
    case 46: return sign == 0;
    case 47: return sign != 0;
    case 48: return sign <= 0;
    case 49: return sign < 0;
    case 50: return sign >= 0;
    case 51: return sign > 0;
    default: return false;
    }
}

} // namespace

namespace collp {

int coll_excmp(int op, rval_t *left, rval_t *right, rval_t *res)
{
    res->type = SQLSMINT;
    res->prec = 0x500;
    res->indicator = 0;
    res->value.ival = 0;
    if (left->indicator < 0 || right->indicator < 0) {
        res->indicator = -1;
        return 0;
    }
    int lt = left->type & 0xff, rt = right->type & 0xff;
    int sign;
    if (is_chr(lt) && is_chr(rt)) {
        sign = charcmp(left->value.str.text, left->value.str.length, right->value.str.text, right->value.str.length);
    } else if (is_num(lt) && is_num(rt)) {
        dec_t a, b;
        int r = todecimal(left, &a);
        if (r == 0)
            r = todecimal(right, &b);
        if (r != 0)
            return r;
        sign = deccmp(&a, &b);
    } else if ((lt == SQLDTIME || lt == SQLINTERVAL) && lt == rt && left->prec == right->prec) {
        sign = deccmp(&left->value.dec, &right->value.dec);
    } else {
        return -1260;
    }
    res->value.ival = truth(op, sign) ? 1 : 0;
    return 0;
}

} // namespace collp
