/*
 * dbcv.h - component versions in the project database: the rows of table compver with
 * their releases, the in-memory cache of those rows, and the acceleration keys kept in
 * the rows' acc_key_<n> columns.
 *
 * The cache (cvinfos) is one array of Cvinfo records: a permanent part at the front,
 * built while permanent-cache mode is on (Dbs_set_perm_cache), and a ring behind it whose
 * slots are overwritten oldest first. It starts with 512 slots; only the permanent part
 * makes it grow (by half). A lookup answers the first in-use record of the id in slot
 * order; a fetch by id always adds a record. Texts the readers answer point into a record
 * and stay valid until the record is reused: copy what you keep.
 *
 * Writes need an open transaction level (asserted); each updates the row first and the
 * record after success, and marks the stored permanent-cache state 2 when the record is
 * permanent. Every record a transaction fetched or changed is dropped when the outermost
 * level is rolled back, so that no cancelled value is answered afterwards.
 *
 * The dump of the permanent part is seven texts a record (the ten numbers id,
 * create_time, modify_time, is_asm, is_model, is_product, has_cvtype, has_model,
 * has_super_type and release joined by ";", then status, owner, subsystem, cvtype, name,
 * version) and a null pointer; freed slots are left out.
 *
 * Two builds: the functions that run SQL are in dbcv_tessaron.cpp, dbcv_cache_tessaron.cpp
 * and dbcv_acc_tessaron.cpp; the cache, the readers and the checks in dbcv_cache.cpp and
 * dbcv.cpp. Process-wide state (the cache, the release-name ring, the local keys) lives in
 * dbcv_state.h's record; main thread only.
 */
#ifndef QVD_DBI_DBCV_H
#define QVD_DBI_DBCV_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t CVID;

/* Widths of the name parts and texts (characters, the NUL not counted). */
#define DBCV_SUBSYSTEM_MAX 48
#define DBCV_CVTYPE_MAX 16
#define DBCV_NAME_MAX 155
#define DBCV_VERSION_MAX 32
#define DBCV_OWNER_MAX 32
#define DBCV_STATUS_MAX 32
#define DBCV_RELEASE_MAX 188

/* Messages. */
#define DBCV_MSG_ATTYPE_USED 14603
#define DBCV_MSG_BSTYPE_USED 14604
#define DBCV_MSG_CVTYPE_USED 14605
#define DBCV_MSG_MODEL_USED 14606
#define DBCV_MSG_SUCCESSORS 14607
#define DBCV_MSG_SUPER_USED 14608
#define DBCV_MSG_PROJECT_BINDINGS 14601
#define DBCV_MSG_MEMBER 14602
#define DBCV_MSG_CACHE_GROWN 14610
#define DBCV_MSG_NAME_LONG 14611
#define DBCV_MSG_TOO_WIDE 14616 /* a setter's text longer than its column: refused, nothing written */
#define DBCV_MSG_VERSION_LONG 14612
#define DBCV_MSG_NO_ACC_KEY 14613

typedef struct Cvinfo {
    int in_use;
    int permanent;
    CVID id;
    char status[DBCV_STATUS_MAX + 1];
    int create_time;
    int modify_time;
    char owner[DBCV_OWNER_MAX + 1];
    int is_asm;
    int is_model;
    char subsystem[DBCV_SUBSYSTEM_MAX + 1];
    char cvtype[DBCV_CVTYPE_MAX + 1];
    char name[DBCV_NAME_MAX + 1];
    char version[DBCV_VERSION_MAX + 1];
    int release;
    int is_product;
    CVID has_cvtype;
    CVID has_model;
    CVID has_super_type;
} Cvinfo;

/* Field kinds of dbcv_update_cache; the value is a text for the text fields. */
enum {
    DBCV_F_STATUS = 0,
    DBCV_F_CREATE_TIME,
    DBCV_F_MODIFY_TIME,
    DBCV_F_OWNER,
    DBCV_F_IS_ASM,
    DBCV_F_SUBSYSTEM,
    DBCV_F_CVTYPE,
    DBCV_F_NAME,
    DBCV_F_VERSION,
    DBCV_F_IS_PRODUCT,
    DBCV_F_HAS_CVTYPE,
    DBCV_F_HAS_SUPER_TYPE,
    DBCV_F_RELEASE
};

/* ---- the cache ---------------------------------------------------------------- */
int Dbcv_cache_init(void);
int Dbcv_cache_resize(void);
Cvinfo *dbcv_fill_cache(CVID id, const char *status, int create_time, int modify_time, const char *owner,
                        int is_asm, int is_model, const char *subsystem, const char *cvtype, const char *name,
                        const char *version, int release, int is_product, CVID has_cvtype, CVID has_model,
                        CVID has_super_type);
Cvinfo *Dbcv_get_cvinfo(CVID id, int fetch);
Cvinfo *Dbcv_fetch_cvinfo(CVID id);
/* value: a const char * for the text kinds, an int otherwise (passed as intptr_t). */
int dbcv_update_cache(int kind, CVID id, intptr_t value);
CVID chk_perm_cache_update(CVID id);
CVID Dbcv_uncache(CVID id);
int Dbcv_has_perm_cache(void);
int Dbcv_is_perm_cache(CVID id);
char **Dbcv_get_perm_cache(MTXID ctx);
int Dbcv_set_perm_cache(char **dump);
int Dbcv_cache_print(int any);
MTXID dbcv_mtxid(void);
/* Capacity, permanent end and next slot, for tests and the cache print. */
int Dbcv_cache_size(void);
int Dbcv_cache_perm_end(void);
int Dbcv_cache_next(void);
/* The slot of a record, -1 for null. */
int Dbcv_cache_slot(const Cvinfo *record);
/* The end of the outermost transaction: committed (1) forgets the records it touched,
 * rolled back (0) drops them from the cache. Called by the transactions. */
void Dbcv_tx_end(int committed);

/* ---- rows ---------------------------------------------------------------------- */
CVID Dbcv_create(const char *subsystem, const char *cvtype, char *name, char *version, const char *owner,
                 const char *status, int create_time, int is_asm, int is_model, int is_product, CVID type,
                 CVID model, const char *release);
int Dbcv_delete(CVID id);
int Dbcv_delete_chk(CVID id);
CVID Dbcv_identify(const char *subsystem, const char *cvtype, const char *name, const char *version);
int Dbcv_exists(CVID id);

const char *Dbcv_subsystem(CVID id);
const char *Dbcv_cvtype(CVID id);
const char *Dbcv_name(CVID id);
const char *Dbcv_version(CVID id);
const char *Dbcv_owner(CVID id);
const char *Dbcv_status(CVID id);
int Dbcv_is_asm(CVID id);
int Dbcv_is_model(CVID id);
const char *Dbcv_release(CVID id);
int Dbcv_create_time(CVID id);
int Dbcv_modify_time(CVID id);
CVID Dbcv_type(CVID id);
CVID Dbcv_model(CVID id);
CVID Dbcv_supertype(CVID id);
int Dbcv_is_product(CVID id);
const char *Dbcv_ui_info(CVID id);
const char *Dbcv_fullname(CVID id);
const char *Dbcv_objectname(CVID id);

int Dbcv_set_status(CVID id, const char *value);
int Dbcv_set_create_time(CVID id, int value);
int Dbcv_set_modify_time(CVID id, int value);
int Dbcv_set_owner(CVID id, const char *value);
int Dbcv_set_is_asm(CVID id, int value);
int Dbcv_set_subsystem(CVID id, const char *value);
int Dbcv_set_cvtype(CVID id, const char *value);
int Dbcv_set_name(CVID id, char *value);
int Dbcv_set_version(CVID id, char *value);
int Dbcv_set_is_product(CVID id, int value);
int Dbcv_set_type(CVID id, CVID value);
int Dbcv_set_supertype(CVID id, CVID value);
int Dbcv_set_release(CVID id, const char *release);
int Dbcv_set_ui_info(CVID id, const char *value);

int Dbcv_valid_partname(const char *kind, const char *text);
int Dbcv_valid_partname_quiet(const char *kind, const char *text);
int Dbcv_valid_partname_ex(const char *kind, const char *text, int quiet);

/* ---- releases ------------------------------------------------------------------- */
typedef struct Relinfo {
    int id; /* -1: free entry */
    char name[192];
} Relinfo;
#define DBCV_RELINFOS 30

int Dbcv_get_release_id(const char *release);
int dbcv_get_release_id_local(const char *release, int create);
Relinfo *get_latest_release_entry(int id, Relinfo *hint);

/* ---- acceleration keys ---------------------------------------------------------- */
int Dbcv_get_acc_key(const char *name, const char *value);
int Dbcv_update_acc_keys(CVID id, const char *name, const char *value);
const char *Dbcv_set_local_dbid(const char *dbid);
/* The keys of ("created_in", local id) and ("modifiable_in", local id); -1 before the
 * first Dbcv_set_local_dbid. */
int Dbcv_local_created_in_key(void);
int Dbcv_local_modifiable_in_key(void);

#ifdef __cplusplus
}
#endif

#endif
