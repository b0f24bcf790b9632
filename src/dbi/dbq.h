/*
 * dbq.h - finding component versions: the generic query that loads whole compver rows
 * into the component-version cache while it lists their ids, the name-pattern query,
 * queries written by DIzidu code, preloading, sub-projects; the structure of assemblies
 * (children, members, parents, binding sites) from the bind and bsite rows; and the
 * numbered traversals over a pattern query.
 *
 * Lists are Entids (dbi/dbad.h): ids ended by 0, NULL read as -1, in the context the
 * caller names; Dbcv_query_cvs, Dbcv_cache_cvs and Dbcv_query_subprojs keep their result
 * in a context of their own that the next call of the same operation closes.
 *
 * Query text from DIzidu code (Dbcv_query_cvs) is outside input: the part after its first
 * "from " is read by the grammar of dbqg.h and rebuilt with every literal bound; a text
 * the grammar refuses pushes DBQ_MSG_REFUSED (severity 2) and answers the empty list, and
 * no statement runs.
 *
 * Attribute values in a condition (a value column of attrib, or an acceleration column
 * acc_key_<n> of compver) pass the attribute read check that the attribute manager
 * installs (Dbcv_set_attr_read_check, dbcv_browse.h): a component version matches only
 * through rows whose attribute values the caller may read, as if the rows it may not
 * read were not there. The ids are confirmed by a second statement that lists, for each
 * matching row, the owner and name of every attribute value the condition reads. Without
 * a check, for a caller who may read every attribute (Dbcv_attr_reads_all), or for a
 * condition that reads no attribute value, the answer is the plain query's and no second
 * statement runs. The refusals of the check leave no message.
 *
 * Deadlock at the generic query's cursor open (ISAM -143): the query reads once more at
 * dirty-read isolation and then confirms every id with a committed read of its row. Rows
 * read dirty are never cached (the committed reads cache the rows), a row that vanished
 * in between is left out of the list, and the isolation level in force before the query
 * is restored.
 *
 * Traversals: DBQ_TRAVS slots, each the id list of one pattern query in the caller's
 * context, stepped one id at a time (14600 bad id, 14609 no free slot).
 *
 * The assembly-bindings cache (Dbcv_get_binding and friends) is never filled by any
 * operation of the engine: it stays invalid and Dbcv_get_binding reads the database.
 *
 * Two builds: the statements run in dbq_tessaron.cpp or dbq_oracle.cpp (no deadlock
 * fallback: a deadlock answers the empty list with 14505; a tail's "matches" becomes the
 * server's LIKE or REGEXP_LIKE, dbpat.h); the pattern tails, query reading, preloading,
 * traversals, the dormant cache and the chain order of binding sites are shared (dbq.cpp).
 */
#ifndef QVD_DBI_DBQ_H
#define QVD_DBI_DBQ_H

#include "dbi/dbad.h"
#include "dbi/dbcv.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BSID;

#define DBQ_MSG_BAD_TRAV 14600
#define DBQ_MSG_TOO_MANY_TRAVS 14609
#define DBQ_MSG_REFUSED 14614

#define DBQ_TRAVS 20
#define DBQ_TEXT_KEPT 1024 /* statement texts shorter than this are remembered */

/* One bound value of a query tail, for its "?" in order: an integer (is_int) or a text
 * sent as a variable-length character value of width bytes (the NUL included). */
typedef struct Dbq_value {
    int is_int;
    int number;
    const char *text;
    int width;
} Dbq_value;

/* The input of the generic query: count values (none when count is 0). */
typedef struct Dbq_input {
    int count;
    const Dbq_value *values;
} Dbq_input;

/* A list under construction for dbcv_query_subprojs_i: ids in ctx, count used, room. */
typedef struct Dbq_list {
    MTXID ctx;
    Entid *ids;
    int count;
    int room;
} Dbq_list;

/* ---- queries ---------------------------------------------------------------------- */
/* Selects the sixteen columns of compver rows " from " tail with input bound, lists the
 * ids in ctx and caches the rows of the first free-room rows not cached yet. The empty
 * list (in ctx) on any failure. input may be null for none. */
Entid *dbcv_fetch_cvinfo_query(MTXID ctx, const Dbq_input *input, const char *tail);
int free_cvinfoq_qid(void);
/* The four patterns ("*" or empty: any; with "*" or "?": MATCHES; else equality); name and
 * version are folded to the case mode in the caller's buffers. */
Entid *Dbcv_identify_patn(const char *subsystem, const char *cvtype, char *name, char *version, MTXID ctx);
Entid *Dbcv_query_cvs(const char *query);
int Dbcv_cache_cvs(const Entid *ids);
Entid *Dbcv_query_subprojs(CVID project);
int dbcv_query_subprojs_i(CVID project, Dbq_list *list);

/* ---- structure of assemblies -------------------------------------------------------- */
Entid *Dbcv_asm_children(CVID assembly, MTXID ctx);
Entid *Dbcv_asm_members(CVID assembly, MTXID ctx);
Entid *Dbcv_asm_parents(CVID cv, MTXID ctx);
Entid *Dbcv_children(CVID parent, CVID assembly, MTXID ctx);
Entid *Dbcv_parents(CVID child, CVID assembly, MTXID ctx);
Entid *Dbcv_bound_bsites(CVID child, CVID assembly, MTXID ctx);
Entid *Dbcv_subtypes(CVID type, MTXID ctx);
Entid *Dbcv_bsites(CVID cv, MTXID ctx);
Entid *Dbcv_ordered_bsites(CVID cv, MTXID ctx);
Entid *Dbcv_tagged_bsites(CVID cv, const char *tag, MTXID ctx);
CVID Dbcv_asm_root(CVID assembly);
CVID Dbcv_child_by_name(CVID parent, CVID assembly, const char *name);
CVID Dbcv_fetch_bindings(CVID assembly, BSID bsite);
CVID Dbcv_get_binding(CVID assembly, BSID bsite);
int Dbcv_is_member(CVID cv, CVID assembly);
int Dbcv_bsite_cnt(CVID cv);
/* Need an open transaction (asserted). */
int Dbcv_set_sync_time(CVID assembly, int time);
int Dbcv_set_wa_time(CVID assembly, int time);

/* The dormant assembly-bindings cache. */
CVID dbcv_update_bindings(CVID assembly, BSID bsite, CVID child);
Entid *Dbcv_cached_children(CVID assembly, CVID parent, MTXID ctx);
CVID Dbcv_uncache_bindings(CVID assembly);

/* Chain order of binding sites: ids and their next values (n each) into the order that
 * follows the chain from its head; never more than n ids (out has room for n). */
void Dbq_chain_order(const Entid *ids, const int *next, int n, Entid *out);

/* Rows of a statement the shared layer built (its values as "?" marks of input): nints
 * integer columns, then ntexts text columns of at most DBQ_ROW_TEXT characters (NULL
 * reads as -1 and as the empty text), each handed to visit (0 stops the loop). 1; 0 after
 * an SQL error reported under function; -1 when visit stopped it. */
#define DBQ_ROW_COLUMNS 64
#define DBQ_ROW_TEXT 128
typedef int (*Dbq_row_visit)(void *arg, const int *ints, const char *const *texts);
int dbq_fetch_rows(const char *function, const char *text, const Dbq_input *input, int nints, int ntexts,
                   Dbq_row_visit visit, void *arg);

/* ---- traversals --------------------------------------------------------------------- */
int Dbcv_trav_init(const char *subsystem, const char *cvtype, const char *name, const char *version, MTXID ctx);
CVID Dbcv_trav_next(int trav);
int Dbcv_trav_end(int trav);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace dbqg {
struct Tail;
}

namespace dbq {

/* The attribute read check on a condition read by dbqg: the values of first (an id column
 * of the tail's tables) that some row of "from" yields with every attribute value it
 * reads readable. -1 when nothing need be checked (no attribute value read, or the caller
 * may read them all): every answer stands; 1 with allowed (sorted); 0 after an error reported
 * under function (an SQL error, or DBQ_MSG_REFUSED for a condition reading more values
 * than one statement can list). */
int readable_ids(const dbqg::Tail &tail, const std::string &first, const std::string &from, const char *function,
                 std::vector<int> &allowed);
/* The confirming statement of readable_ids: first, the owner of each value read (the
 * attrib row's is_attr_of, the compver row's id), the names of the attrib rows, then
 * " from " and from, with the tail's "?" marks. */
std::string confirm_text(const dbqg::Tail &tail, const std::string &first, const std::string &from);

} // namespace dbq
#endif

#endif
