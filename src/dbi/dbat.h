/*
 * dbat.h - attributes in the project database: the rows of table attrib (one row per
 * attribute of a component version, its value in several columns) and the in-memory
 * cache of those rows.
 *
 * An attribute row is named by its ATID: the row id, then the table code (0, the table
 * attrib, for every name in this system). ATID_NULL ({0, 0}) means no attribute,
 * ATID_BAD ({-1, -1}) an error; compare with Dbat_same_atid.
 *
 * Values: textval holds the value's text form as the object model hands it over (stored
 * with one trailing NUL); strval the first 64 characters of a string; intval and
 * floatval the integer and float kinds; binval a binary image, a 4-byte big-endian count
 * n followed by n bytes (the attribute manager keeps compiled methods there). The kinds
 * of Dbat_create are DBAT_KIND_FLOAT, _GENERIC, _INT and _STRING.
 *
 * The cache (atinfos) is one array of Atinfo records: a permanent part at the front,
 * filled while permanent-cache mode is on (Dbs_set_perm_cache), and a ring behind it
 * whose slots are overwritten oldest first. It starts with 1024 slots; only the
 * permanent part makes it grow (by half), and switching the mode off leaves at least 512
 * ring slots. Texts under 64 characters are kept in the record, one text of 64 to 1024
 * characters in a side buffer (the record added or written last keeps it), longer ones
 * nowhere. A lookup answers the in-use match in the lowest slot, found through an index of
 * the in-use slots by ATID and by owner and name, not by a scan. Records and texts handed
 * out stay valid until the next call that adds or changes records: copy what you keep.
 *
 * Writes need an open transaction level (asserted); each updates the row first and the
 * record after success, and marks the stored permanent-cache state 2 when it touches a
 * permanent record or creates or deletes an attribute of a permanently cached component
 * version. Every record the open transaction fetched, added or changed is dropped when
 * the outermost level rolls back, so no cancelled value is answered afterwards. Outside
 * permanent-cache mode a permanently cached component version answers "no such
 * attribute" from the cache alone only when all its attributes were listed into the
 * permanent part (Dbat_get_attrs in permanent-cache mode) or reloaded from a dump, and
 * none of its permanent records was dropped since; otherwise the database is asked.
 *
 * Dump of the permanent part (Dbat_get_perm_cache): three texts a record - the numbers
 * row id, table code, modify_time, owner and attype joined by ";" (none after the last),
 * the name, the text when it fits into the record (else "") - then a null pointer. The
 * reload reads the dump a record at a time, so a name or text that equals any marker row
 * is taken as data; numbers outside the 32-bit range, a first text with fewer than four
 * ";" or a record cut short refuse the reload (0).
 *
 * Two builds: the functions that run SQL are in dbat_tessaron.cpp (dbat_oracle.cpp
 * refuses them until the Oracle rows are written); the cache, the table map, the checks
 * and the cache-side halves of the row operations in dbat_cache.cpp and dbat.cpp.
 * Process-wide state lives in dbat_state.h's record; main thread only.
 */
#ifndef QVD_DBI_DBAT_H
#define QVD_DBI_DBAT_H

#include <stdint.h>

#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QVD_ATID_DEFINED
#define QVD_ATID_DEFINED
/* The identifier of an attribute row, passed by value: the row id, then the table code
 * (0 for the attribute table). */
typedef struct ATID {
    int32_t id;
    int32_t tabcode;
} ATID;
#endif

extern const ATID ATID_NULL; /* {0, 0} */
extern const ATID ATID_BAD;  /* {-1, -1} */

/* 1 when a and b are the same identifier, word by word. */
int Dbat_same_atid(ATID a, ATID b);

#define DBAT_NAME_MAX 32       /* characters of an attribute name */
#define DBAT_SHORT_TEXT 64     /* a record holds texts shorter than this */
#define DBAT_LONG_TEXT 1024    /* the side buffer holds texts up to this length */
#define DBAT_STRVAL_MAX 64     /* characters of a string kept in strval */
#define DBAT_ACC_VALUE_MAX 255 /* characters of a string handed to the acceleration keys */
#define DBAT_NAME_CHARS "!&=^~@#_.+-:"
#define DBAT_CACHE_START 1024  /* capacity at start */
#define DBAT_RING_MIN 512      /* ring slots left when permanent-cache mode goes off */
#define DBAT_BIN_COUNT 4       /* bytes of a binary image's count word */

/* Kinds of Dbat_create: which typed column the value goes to. */
#define DBAT_KIND_FLOAT 0
#define DBAT_KIND_GENERIC 1
#define DBAT_KIND_INT 2
#define DBAT_KIND_STRING 3

/* Messages. */
#define DBAT_MSG_BAD_BINVAL 14700
#define DBAT_MSG_BAD_ATID 14701
#define DBAT_MSG_BAD_TEXTVAL 14702
#define DBAT_MSG_CACHE_GROWN 14703

/* One record of the attribute cache, in the cache array of the module's context. */
typedef struct Atinfo {
    int in_use;
    int permanent;                     /* added while permanent-cache mode was on */
    ATID atid;
    char name[DBAT_NAME_MAX + 1];
    char textval[DBAT_SHORT_TEXT];     /* the text when shorter than 64, else "" */
    int modify_time;
    CVID owner;                        /* is_attr_of */
    CVID attype;                       /* has_attype */
} Atinfo;

/* ---- rows ---------------------------------------------------------------------- */
/* ATID_NULL when the owner has no attribute of that name, or on failure. */
ATID Dbat_get_atid(CVID owner, const char *name);
/* Inside a transaction: the new row's ATID, ATID_NULL on failure. strval is read only
 * for DBAT_KIND_STRING, intval only for DBAT_KIND_INT, floatval only for
 * DBAT_KIND_FLOAT. */
ATID Dbat_create(CVID owner, const char *name, CVID attype, int kind, const char *textval, const char *strval,
                 int intval, double floatval);
int Dbat_delete(ATID atid);
/* The owner's attribute names (of that type, 0 for any) in ctx; the module's empty list
 * on failure. In permanent-cache mode every listed row is added to the cache. */
char **Dbat_get_attrs(CVID owner, CVID attype, MTXID ctx);
/* Module-owned; null when unknown, without text, or on failure. */
const char *Dbat_textval(ATID atid);
int Dbat_mod_time(ATID atid);
CVID Dbat_owner(ATID atid);
CVID Dbat_type(ATID atid);
/* A binary image (big-endian count n, n bytes, a NUL), module-owned until the next call;
 * the module's empty image (count 0) when there is none or on failure. */
const unsigned char *Dbat_binval(ATID atid);
int Dbat_has_binval(ATID atid);
int Dbat_put_val_int(ATID atid, const char *textval, int modify_time, int value);
int Dbat_put_val_float(ATID atid, const char *textval, int modify_time, double value);
int Dbat_put_val_gen(ATID atid, const char *textval, int modify_time);
/* Also keeps the owner's acceleration key of the attribute in step. */
int Dbat_put_val_str(ATID atid, const char *textval, int modify_time, const char *value);
/* image: big-endian count n, then n bytes. The cache is not touched. */
int Dbat_set_binval(ATID atid, const unsigned char *image);
int Dbat_set_name(ATID atid, const char *name);
int Dbat_set_modtime(ATID atid, int modify_time);
/* Not empty, at most 32 characters, letters, digits and DBAT_NAME_CHARS (14512, 14511,
 * 14507). */
int Dbat_valid_name(const char *name);
/* Loads the named attributes of the owner into the cache (names without a leading '!';
 * built-in names skipped). 1, or 0 after an error. */
int Dbat_cache_attrvals(MTXID ctx, CVID owner, const char *const *names);
MTXID dbat_mtxid(void);

/* Reads one row into the cache: by ATID, or by owner and name. Null when absent or on
 * failure (14702 for a NULL textval). */
Atinfo *Dbat_fetch_atinfo(ATID atid);
Atinfo *Dbat_fetch_atinfo2(CVID owner, const char *name);
char **dbat_get_attrs_cache(CVID owner, CVID attype, MTXID ctx);
char **dbat_get_attrs_nocache(CVID owner, CVID attype, MTXID ctx);
/* Frees a statement prepared as "atids_qid": 1, or 0 after the error was reported. */
int dbat_free_atids_qid(void);
/* 1 for the names of the component-version columns ("create_time" ... "version"). */
int dbat_is_bltin(const char *name);
/* The table map: every name lives in "attrib" with table code 0. */
int dbat_identify_tbid_from_atname(const char *name);
const char *dbat_identify_tbl_from_tbid(int tbid);
const char *dbat_identify_tbl_from_atname(const char *name);

/* ---- the cache ----------------------------------------------------------------- */
/* Row id 0 empties the whole ring (the permanent part stays). */
void Dbat_uncache(ATID atid);
int Dbat_cache_init(void);
int Dbat_cache_resize(void);
/* The cache report on standard error; answers any. */
int Dbat_cache_print(int any);
char **Dbat_get_perm_cache(MTXID ctx);
int Dbat_set_perm_cache(char **dump);
/* The number of texts of the attribute part at the front of a joined dump, read a
 * record (three texts) at a time up to the row marker; -1 when no record starts with
 * the marker (the whole list is then attribute texts). */
int Dbat_perm_cache_span(char *const *dump, const char *marker);

/* Lookups: fetch 1 reads the row when it is not cached (by owner and name always
 * reads). */
Atinfo *Dbat_get_atinfo(ATID atid, int fetch);
Atinfo *Dbat_get_atinfo2(CVID owner, const char *name, int fetch);
/* Adds a record at the next slot (permanent in permanent-cache mode). */
Atinfo *dbat_fill_cache(ATID atid, const char *name, int modify_time, const char *text, CVID owner, CVID attype);
/* Marks the stored permanent-cache state 2 when atid's cached record is permanent. */
void dbat_chk_perm_cache_update(ATID atid);
/* After a value write: modify_time and text of the cached record. */
void dbat_update_cache(ATID atid, int modify_time, const char *text);
/* The text rule: a short text into the record, a long one into the side buffer. */
void dbat_upd_textval_cache(Atinfo *record, const char *text);
void dbat_upd_name_cache(ATID atid, const char *name);
void dbat_upd_modtime_cache(ATID atid, int modify_time);
/* The side buffer's text when it belongs to atid, else null. */
const char *dbat_longval(ATID atid);
/* The end of the outermost transaction: committed (1) forgets the records it touched,
 * rolled back (0) drops them. Called by the transactions. */
void Dbat_tx_end(int committed);
/* 1 when the permanent part answers for the owner's attributes without the database:
 * the owner's component-version record is permanent, permanent-cache mode is off, all
 * its attributes were listed or reloaded into the permanent part, and none of its
 * permanent records was dropped since. */
int dbat_perm_complete(CVID owner);

/* Capacity, permanent end and next slot, and a record's slot (-1 for null), for tests
 * and the cache report. */
int Dbat_cache_size(void);
int Dbat_cache_perm_end(void);
int Dbat_cache_next(void);
int Dbat_cache_slot(const Atinfo *record);

#ifdef __cplusplus
}
#endif

#endif
