/*
 * dbbs.h - binding-site rows (table bsite) with the ring of recently used binding sites,
 * and binding rows (table bind).
 *
 * The binding sites of one owner form a chain: each row names its successor in
 * has_next_bs, the last one a negative end marker drawn fresh from the process's random
 * generator for every chain change. Readers take any negative value as the end. Every
 * chain query names the owner, so chains that happen to share a marker stay apart.
 *
 * Writes need an open transaction (asserted) and answer 1 or the new id, or 0 after
 * reporting through Dbad_sqlerr; reads answer 0, "" or an empty list on failure.
 *
 * Two builds: the statements run in dbbs_tessaron.cpp or dbbs_oracle.cpp (where the
 * pattern queries use the server's LIKE or REGEXP_LIKE, dbpat.h); the ring, the chain
 * algorithms, descriptor normalisation and list building are shared (dbbs.cpp).
 */
#ifndef QVD_DBI_DBBS_H
#define QVD_DBI_DBBS_H

#include "dbi/dbad.h"
#include "dbi/dbq.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBBS_MSG_BIND_INCONSISTENT 14800
#define DBBS_MSG_BAD_DATA 14801
#define DBBS_MSG_NO_BSITE 14802
#define DBBS_MSG_NO_BIND 14803
#define DBBS_MSG_WA_TIME 14804
#define DBBS_MSG_SYNC_TIME 14805

#define DBBS_RING 256      /* cached binding sites */
#define DBBS_TAG_MAX 32    /* characters of a tag */
#define DBBS_DESC_MAX 256  /* characters of a descriptor */

/* One cached binding site. */
typedef struct Bsinfo {
    int in_use;
    BSID id;
    char tag[DBBS_TAG_MAX + 1];
    char descriptor[259];
    char *ui_info; /* in the module's context, kept with the record */
    int ui_info_size;
    CVID owner;
    CVID type;
    int next; /* the raw has_next_bs: negative for the last one */
} Bsinfo;

/* One binding site as Dbbs_bsites lists it; lists end with id 0. */
typedef struct Bsiterec {
    BSID id;
    CVID type;
    char descriptor[260];
} Bsiterec;

/* One binding; lists end with parent 0 (the end record's other fields are not set). */
typedef struct Bindrec {
    CVID parent;
    CVID child;
    BSID bsite;
    int create_time;
} Bindrec;

/* ---- binding-site rows: writes (open transaction asserted) --------------------------- */
BSID Dbbs_create(CVID owner, CVID type, const char *tag, BSID next);
BSID Dbbs_qcreate(CVID owner, CVID type, const char *tag, BSID next, const char *descriptor, int flag);
int Dbbs_delete(BSID bsite);
int Dbbs_set_next(BSID bsite, BSID next);
int Dbbs_set_tag(BSID bsite, const char *tag);
/* Normalises the descriptor in place (first three "/" parts, the third case-folded);
 * fewer than three parts, or a part over DBBS_DESC_MAX characters, answers 0. */
int Dbbs_set_descriptor(BSID bsite, char *descriptor);
/* The normalisation alone: 1 with the text rewritten in place, 0 refused (unchanged). */
int Dbbs_normalise_descriptor(char *descriptor);
int Dbbs_set_ui_info(BSID bsite, const char *text);

/* ---- binding-site rows: reads --------------------------------------------------------- */
Bsinfo *Dbbs_get_bsinfo(BSID bsite, int fetch);
Bsinfo *Dbbs_fetch_bsinfo(BSID bsite);
CVID Dbbs_type(BSID bsite);
const char *Dbbs_descriptor(BSID bsite);
const char *Dbbs_tag(BSID bsite);
const char *Dbbs_ui_info(BSID bsite);
CVID Dbbs_owner(BSID bsite);
int Dbbs_next(BSID bsite);
/* The sibling before bsite in owner's chain. For 0 or an end marker the owner's last
 * binding site (the predecessor of the end); owner 0 takes bsite's own owner. */
BSID Dbbs_prev(BSID bsite, CVID owner);
BSID Dbbs_last(CVID owner);
Entid *Dbbs_fetch_cv_bsites(CVID owner, MTXID ctx, int ordered);
Bsiterec *Dbbs_bsites(MTXID ctx, CVID owner);
/* Valid until the next call. */
Entid *Dbbs_bsites_by_cvtype(const char *cvtype);
Entid *dbbs_identify_patn(const char *first, const char *second, const char *third, MTXID ctx);
Entid *dbbs_query_bsites(MTXID ctx, const char *pattern);
BSID Dbbs_uncache(BSID bsite);

/* ---- binding rows ---------------------------------------------------------------------- */
/* Open transaction asserted. */
int Dbbs_bind(BSID bsite, CVID assembly, CVID parent, CVID child);
int Dbbs_unbind(BSID bsite, CVID assembly);
int Dbbs_update_binding_child(CVID assembly, BSID bsite, CVID child);
int Dbbs_update_binding_parent(CVID assembly, BSID old_bsite, CVID parent, BSID new_bsite, int create_time);
int Dbbs_put_bindings(CVID assembly, const Bindrec *list);
/* The time writes start a transaction level of their own around the update. */
int Dbbs_set_bind_time(BSID bsite, CVID assembly, int time);
int Dbbs_set_sync_time(BSID bsite, CVID assembly, int time);
int Dbbs_set_wa_time(BSID bsite, CVID assembly, int time);

int Dbbs_is_bound(BSID bsite, CVID assembly);
CVID Dbbs_binding(BSID bsite, CVID assembly);
Entid *Dbbs_bound_asms(BSID bsite, MTXID ctx);
int Dbbs_get_bind_time(BSID bsite, CVID assembly);
int Dbbs_get_sync_time(BSID bsite, CVID assembly);
int Dbbs_get_wa_time(BSID bsite, CVID assembly);
/* Module-owned, valid until the next call. */
Bindrec *Dbbs_bindings(CVID assembly, int sorted);
Bindrec *Dbbs_cv_bindings(MTXID ctx, CVID assembly, CVID parent);
Bindrec *Dbbs_fetch_cv_bindings(MTXID ctx, CVID assembly, CVID cv);

#ifdef __cplusplus
}
#endif

#endif
