/*
 * sqrow.cpp - rows into host variables (sqrow.h).
 */
#include "esql/sqrow.h"

extern "C" {

int _iqupdtargs(SqliCursor *, int, sqlvar *, struct sqlda *, int, Sqlitcb *)
{
    _iqseterr(-1);
    return -1;
}
int gcv_tuple(GlConv *, const char *, int, char *, int, int *, int) { return -1; }
int gettupsize(int, int length) { return length; }
int afrtypmsize(int, int length) { return length; }
int _sqadjustbuf(char **, int, int, int) { return -486; }
int sendrettype(SqliCursor *, Sqlitcb *, int, sqlvar *, int) { return -1; }
int chkrettype(sqlvar *, sqlvar *, int) { return 0; }
int check_typeinfo(coll_typeinfo_t *, const coll_typeinfo_t *) { return 0; }

} // extern "C"
