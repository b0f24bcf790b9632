/*
 * sqrett.cpp - rows, return types and procedure files in requests (sqrett.h).
 */
#include "esql/sqrett.h"

#include <stdlib.h>

extern "C" {

void _sqs_put(SqliCursor *, Sqlitcb *) { _iqseterr(-1); }
int _sqs_rettype(SqliCursor *, int, sqlvar *, int, int *out, Sqlitcb *)
{
    *out = 1;
    return 0;
}
int _sqs_procfile(const char *, Sqlitcb *) { return -1; }
sqlvar *rtrealloc(sqlvar *old, int, int n)
{
    free(old);
    return n > 0 ? static_cast<sqlvar *>(calloc(size_t(n), sizeof(sqlvar))) : nullptr;
}

} // extern "C"
