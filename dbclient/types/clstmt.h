/*
 * clstmt.h - statements that run on a collection or ROW host variable as if it were a
 * table (SELECT, INSERT, UPDATE, DELETE, through a cursor or directly). They never
 * reach the server: they edit the coll_t through its cursors (coll.h) and report
 * through the communication area like server statements (esqlseams.h).
 *
 * A collection statement's first USING host variable is the collection (an sqlvar of
 * C type 118 or 123 whose data pointer is the coll_t); the others feed the placeholders
 * of its value list. Kinds: 2 SELECT, 6 INSERT, 7 UPDATE of the current element,
 * 8 DELETE of the current element, 32 DELETE of all, 33 UPDATE of all.
 *
 * Every operation returns the statement's SQLCODE.
 */
#ifndef QVD_DBCLIENT_TYPES_CLSTMT_H
#define QVD_DBCLIENT_TYPES_CLSTMT_H

#include "types/esqlseams.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQZ_CL_SELECT 2
#define TQZ_CL_INSERT 6
#define TQZ_CL_UPDATE 7
#define TQZ_CL_DELETE 8
#define TQZ_CL_DELETE_ALL 32
#define TQZ_CL_UPDATE_ALL 33

/* One type entry in the short public form a program declares (names of 18 bytes,
 * NUL-terminated). */
typedef struct tqz_cl_shortentry_t {
    int16_t seqno;
    int16_t level_no;
    int16_t parent_no;
    int16_t fieldnmlen;
    char fieldname[COLL_SHORTNAME];
    int16_t field_no;
    int16_t type;
    int16_t length;
    int32_t xid;
    int16_t flags;
    int16_t xtype_nm_len;
    char xtype_name[COLL_SHORTNAME];
    int16_t xtype_owner_len;
    char xtype_owner_name[COLL_SHORTNAME];
    int16_t align;
    int32_t srctype;
} tqz_cl_shortentry_t;

/* ALLOCATE and DEALLOCATE of a collection host variable; entries end with the first
 * entry after the first whose seqno is 0. */
int sqli_cl_alloc(void *ignored, coll_t **out, const coll_tientry_t *entries);
int tqz_cl_alloc(coll_t **out, const tqz_cl_shortentry_t *entries);
int tqz_cl_dealloc(coll_t **coll);

/* Statement bodies. */
int tqz_cl_slct(sqlvar *var, int nout, sqlvar *out, const char *names, void *state);
int tqz_cl_stmnt(int count, sqlvar *vars, tqz_cl_value_t *values, const char *names, SqliCursor *cursor,
                 int kind, int at, void *state);

/* Cursors, statements and descriptors. */
SqliCursor *tqz_cl_prep(const char *name, const char *text, const tqz_cl_value_t *values, const char *names,
                        int kind, int at, void *state);
int tqz_cl_cdcl(SqliCursor *entry, const char *name, const char *text, int nin, sqlvar *using_vars, int nout,
                sqlvar *into, const tqz_cl_value_t *values, const char *names, int kind, int at, void *state);
int tqz_cl_ddcl(SqliCursor *cursor, const char *name, SqliCursor *stmt, void *state);
int tqz_cl_open(SqliCursor *entry, sqlda *using_da, const char *da_name, void *state);
int tqz_cl_fetch(SqliCursor *entry, sqlda *into, const char *da_name, void *state);
int tqz_cl_put(SqliCursor *entry, sqlda *using_da, const char *da_name, void *state);
int tqz_cl_flush(SqliCursor *entry, void *state);
int tqz_cl_close(SqliCursor *entry, void *state);
int tqz_cl_free(SqliCursor *entry, void *state);
void free_cl_cursor(SqliCursor *entry);
int tqz_cl_describe(SqliCursor *entry, sqlda **out, const char *da_name, void *state);
int tqz_cl_execute(SqliCursor *entry, sqlda *using_da, const char *using_name, sqlda *into,
                   const char *into_name, void *state);
int validate_cl_types(int count, sqlvar *vars, void *state);
int validate_cl_idents(int count, sqlvar *vars, void *state);

#ifdef __cplusplus
}
#endif

#endif
