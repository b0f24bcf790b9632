/*
 * coll.h - collection (SET, MULTISET, LIST) and ROW values of the client: the type
 * information that describes them, the change log of pending edits, the cursors that
 * walk them, their stored (wire) form, nested elements, comparison, hashing and
 * membership, their SQL type text and their debug dumps.
 *
 * Ownership: the caller owns every coll_t record and every coll_curs_t record (cursors
 * usually live on the stack). A coll_t owns its image when cl_flags has 0x02000000 and
 * its type information when it has 0x01000000; its change-log entries are always its
 * own. An element handed out by tqz_coll_next points into the image or into a log entry
 * and stays valid until the next edit or rebuild of the value.
 *
 * Byte order: every number inside an image, a nested element and the stored form is
 * big-endian (stlong/ldlong). Images begin on an 8-byte boundary (they come from
 * malloc), and the padding of nested elements is counted from the element's address.
 *
 * This build keeps the pointer of a by-reference nested element (kind 8) at its full
 * width: such an element is e + 8 + sizeof(void *) bytes (COLL_NESTREF_SIZE when it
 * starts on an 8-byte boundary). Kind-8 and kind-4 elements exist only in client memory;
 * the loader refuses them in anything read from the wire.
 *
 * Results: 0, 100 at the end of a walk, or a negative SQL error number (the tables of
 * the functions below). No function writes the error stack or prints, except the dumps
 * and the traces selected by Tqz_Debug.
 */
#ifndef QVD_DBCLIENT_TYPES_COLL_H
#define QVD_DBCLIENT_TYPES_COLL_H

#include "types/rval.h"
#include "types/sqltypes.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COLL_SIGNATURE ((int32_t)0xdbdbdbdb)
#define COLL_NAMELEN 128 /* width of the names of a type-information entry in memory */
#define COLL_SHORTNAME 18 /* name width of the stored form without long identifiers */

/* cl_flags bits (COLL_ISNULL is in sqltypes.h). */
#define COLL_KIND2 0x10         /* set by tqz_coll_put_coll for an element of kind 2 */
#define COLL_FROMNEST10 0x20    /* data came from a nested element carrying bit 0x10 */
#define COLL_FWDONLY 0x40       /* positioning may only step one row forward */
#define COLL_HASHOK 0x100       /* cl_hashvalue is current */
#define COLL_OWNTYPE 0x01000000 /* the type information is freed with the value */
#define COLL_OWNDATA 0x02000000 /* the image is freed with the value */
#define COLL_KEEP 0x04000000    /* kept by the rebuild, cleared when it finds the value empty */
#define COLL_WIRENULL ((int32_t)0x80000000) /* NULL marker of the stored form only */

/* Entry flags. */
#define COLL_TI_NESTED 0x8000 /* the field is stored in the nested-element form */
#define COLL_TI_DEEPCMP 2     /* on a UDT entry: compare values one by one */

/* One entry of a type description: a value, an element or a field. Zero-filled beyond
 * what the builder sets. The names are not NUL-terminated when full. */
typedef struct coll_tientry_t {
    int16_t seqno;
    int16_t level_no;
    int16_t parent_no;
    int16_t fieldnmlen;
    char fieldname[COLL_NAMELEN];
    int16_t field_no;
    int16_t type;     /* low byte SQL type; 0x100 NOT NULL; 0x400 floating; 0x800-0x4000 */
    int16_t length;   /* bytes; precision << 8 | scale; qualifier; VARCHAR maximum (low byte) */
    int32_t xid;      /* extended type id */
    int16_t flags;    /* COLL_TI_NESTED, COLL_TI_DEEPCMP */
    int16_t xtype_nm_len;
    char xtype_name[COLL_NAMELEN];
    int16_t xtype_owner_len;
    char xtype_owner_name[COLL_NAMELEN];
    int16_t align;
    int32_t srctype;
} coll_tientry_t;

/* A type description: a header carried unchanged and count entries in pre-order
 * (a parent before its children). Entry 0 is the value itself; a collection's entry 1
 * is its element; a ROW's fields are the entries one level below entry 0. One
 * allocation of coll_ti_size(count) bytes. */
typedef struct coll_typeinfo_t {
    int32_t header;
    int16_t namelen;
    char name[COLL_NAMELEN];
    int16_t count;
    coll_tientry_t entry[];
} coll_typeinfo_t;

size_t coll_ti_size(int count);
/* A zeroed block with room for count entries (at least one) and its count set; null
 * when out of memory. Freed with free(). */
coll_typeinfo_t *coll_ti_alloc(int count);

/* One pending edit; the element bytes follow the record in the same allocation, on an
 * 8-byte boundary. */
#define CHANGELOG_WITH_DATA 0x1 /* stands in place of an element of the image */
#define CHANGELOG_MARK 0x10     /* set in every entry */
typedef struct changelog_t {
    int32_t ch_rownum;  /* logical row the entry stands at, from 1 */
    int32_t ch_modtype; /* 0 insert, 1 update, 2 delete */
    char *ch_newrow;
    int32_t ch_newrowlen;
    int32_t ch_flag;
    struct changelog_t *ch_next;
    int32_t ch_capacity;
} changelog_t;
#define CH_INSERT 0
#define CH_UPDATE 1
#define CH_DELETE 2

/* A position in a value's logical sequence (the image merged with the log). */
#define CS_STAY 0x4
typedef struct coll_curs_t {
    int32_t cs_pos;        /* current row; 0 before the first */
    char *cs_data;         /* fixed image: the element; variable: its trailer word; or null */
    char *cs_elem;         /* element last handed out by a collection statement's FETCH */
    coll_t *cs_coll;       /* the record the cursor belongs to */
    changelog_t *cs_log;   /* log entry at or before the position */
    int16_t cs_flags;      /* CS_STAY */
    struct coll_curs_t *cs_next;
    int32_t cs_run;        /* image elements after cs_log up to the position */
} coll_curs_t;
#define CSEEK_SET 0
#define CSEEK_CUR 1
#define CSEEK_END 2

/* Nested elements: kinds of the descriptor word. */
#define COLL_NEST_INLINE 1
#define COLL_NEST_INLINE2 2
#define COLL_NEST_RECORD 4
#define COLL_NEST_REF 8
#define COLL_NEST_CARRY 0x10
#define COLL_NESTREF_SIZE (16 + (int)sizeof(void *)) /* a kind-8 element at an 8-byte boundary */
#define COLL_NULLELEM_SIZE 3

/* Comparator of two cells: writes a truth value into res; 0 or an error. A null
 * comparator stands for the default one, the expression evaluator's comparison. */
typedef int (*coll_cmp_fn)(int op, rval_t *left, rval_t *right, void *arg, rval_t *res);
#define COLL_OP_EQ 46

/* Values (coll.cpp). */
int tqz_coll_init(coll_t *coll, coll_typeinfo_t *typeinfo, int typed, char *data, int length);
int tqz_coll_free(coll_t *coll);
int tqz_coll_copy(coll_t *dst, coll_t *src);
int tqz_coll_set_cardinality(coll_t *coll);
int tqz_coll_tuple(coll_t *coll);
/* The stored form's size for a value (N + 4) under a name width. */
int stcollection_size(coll_t *coll, int longnames);
void stcollection(coll_t *coll, char *out, int longnames);
int ldcollection(const char *in, coll_t *coll, int haslength, int longnames, int mode,
                 coll_typeinfo_t *typeinfo);
/* ldcollection over a message of avail bytes: nothing is read outside them, and every
 * count, length and trailer offset is checked before use (-9986 when the form does not
 * fit or its image is inconsistent, -9875 for a nested element that is not inline). */
int ldcollection_n(const char *in, int avail, coll_t *coll, int haslength, int longnames,
                   int mode, coll_typeinfo_t *typeinfo);
void studt(char *out, const char *src, int length, int isnull);
int ldudt(const char *in, int ignored, rval_t *cell);
int tqz_get_row_xid(coll_t *coll, int *count);
char *tqz_get_row_extended_name(coll_t *coll);
coll_typeinfo_t *coll_ti_in_force(const coll_t *coll);

/* Nested elements (collnest.cpp). */
char *tqz_coll_null(char *buf);
int tqz_coll_set_nested_coll(coll_t *coll, char *out);
int tqz_coll_put_coll(coll_t *coll, const char *element);
int collcopy(const char *src, char *dst, coll_typeinfo_t *typeinfo, int typed, int kind);
/* Descriptor offset e of a nested element at an address. */
int coll_nest_off(const void *p);

/* Cursors and editing (collcurs.cpp). */
int tqz_coll_open(coll_t *coll, coll_curs_t *cursor);
int tqz_coll_open_with_options(coll_t *coll, coll_curs_t *cursor, int options);
int tqz_coll_close(coll_t *coll, coll_curs_t *cursor);
int tqz_coll_next(coll_t *coll, coll_curs_t *cursor, char **data, int *length);
int tqz_coll_pos(coll_t *coll, coll_curs_t *cursor, int row);
int tqz_coll_insert(coll_t *coll, char *data, int length, int row);
int tqz_coll_update(coll_t *coll, coll_curs_t *cursor, char *data, int length);
int tqz_coll_delete(coll_t *coll, coll_curs_t *cursor, int all);
int tqz_coll_update_pos(coll_t *coll, int row, char *data, int length);
int cursor_seek(coll_curs_t *cursor, int n, int whence);
int tqz_coll_get_row_typeinfo(coll_t *coll, int n, coll_tientry_t **out);
int tqz_coll_elem_type_nonull(coll_t *coll, int n, int *type, int *notnull, int *size,
                              int *length);
int tqz_coll_elem_type(coll_t *coll);
int tqz_coll_elem_len(coll_t *coll);
int tqz_coll_elem_align(coll_t *coll, int n, int *flags);
int tqz_coll_elem_typeinfo(coll_t *coll, coll_typeinfo_t **block, int n);

/* Comparison, hashing and membership (collcmp.cpp). */
int tqz_coll_hash(coll_t *coll);
int tqz_coll_type_equal(const coll_typeinfo_t *a, const coll_typeinfo_t *b);
int tqz_coll_equal(coll_t *a, coll_t *b);
int mi_tqz_coll_equal(coll_t *a, coll_t *b, coll_cmp_fn cmp, int *isnull);
int tqz_coll_inpred(coll_t *coll, char *data, int length, int skip, coll_cmp_fn cmp, void *arg);
int tqz_coll_valuet_inpred(coll_t *coll, rval_t *cell, int skip, coll_cmp_fn cmp, void *arg);

/* Type text (colltype.cpp). */
int tqz_cltype2str(coll_typeinfo_t *typeinfo, int lvarchar, char **out, int suppress);
int tqz_cltypetostr(coll_typeinfo_t *typeinfo, int lvarchar, char **out);
char *tqz_cl_get_row_xtype(coll_t *coll);
int tqz_cl_card(coll_t *coll, int *isnull);

/* Debug output (colldump.cpp). */
#define TQZ_DBG_VALUE 1
#define TQZ_DBG_TYPES 2
#define TQZ_DBG_SEEK 4
#define TQZ_DBG_LOG 8
extern int Tqz_Debug;
int tqz_set_debug(int flags);
void tqz_dump(coll_t *coll, const char *title);
void tqz_coll_dump(coll_t *coll);
void tqz_changelog_dump(const changelog_t *entry);
void tqz_hex_dump(int length, const char *bytes);

#ifdef __cplusplus
}
#endif

#endif
