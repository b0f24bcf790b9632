/*
 * sqnd.cpp - named SQL descriptors (sqnd.h).
 */
#include "esql/sqnd.h"

#include "esql/sqstate.h"

extern "C" {

int sqli_desc_alloc(const char *, int) { return -1; }
int sqli_desc_dealloc(const char *) { return -1; }
int sqli_desc_get(int, const char *, int, SqliDescItem *, int) { return -1; }
int sqli_desc_set(int, const char *, int, SqliDescItem *, int) { return -1; }
SqliDescriptor *sqli_desc_find(const char *) { return nullptr; }
void tqz_free_sqldata(sqlvar *) {}

} // extern "C"
