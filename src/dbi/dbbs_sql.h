/*
 * dbbs_sql.h - what each build's binding-site unit gives the shared one, private to
 * src/dbi. Single reads answer 1 with the value, 0 for no row or NULL, -1 after an
 * error reported under the function named.
 */
#ifndef QVD_DBI_DBBS_SQL_H
#define QVD_DBI_DBBS_SQL_H

#include <string>

#include "dbi/dbbs.h"

namespace dbbs {

/* A tag as the bsite column holds it: its first DBBS_TAG_MAX characters. Both builds
 * store, change and look up tags in this form only, so a longer tag means the same site
 * on both. */
inline std::string column_tag(const char *tag)
{
    std::string cut = tag != nullptr ? tag : "";
    if (cut.size() > DBBS_TAG_MAX)
        cut.resize(DBBS_TAG_MAX);
    return cut;
}

/* One bsite row as the row loops read it; the texts end within their arrays, ui_info is
 * a buffer of the SQL unit valid until its next read. null_* mark NULL columns. */
struct Row {
    BSID id = 0;
    char tag[DBBS_TAG_MAX + 1] = {};
    char descriptor[DBBS_DESC_MAX + 1] = {};
    const char *ui_info = "";
    CVID owner = 0, type = 0;
    int next = 0;
    bool null_descriptor = false, null_owner = false, null_type = false, null_next = false;
};

/* Answers false to stop the loop (the loop then answers 0 without a message). */
using RowFn = bool (*)(const Row &row, void *arg);

/* get_time answers 2 for a row whose time is NULL. */

/* Which single-integer read of a binding site. */
enum class Col { NEXT, OWNER };
int select_int(Col col, BSID bsite, int *value, const char *function);
int select_text(const char *column, BSID bsite, char *buffer, int size, const char *function);
/* ui_info of the row into a buffer of the SQL unit: 1, 0 (no row / NULL), -1. */
int select_ui_info(BSID bsite, const char **text);
/* The owner's sibling other than except whose has_next_bs is next (end: any negative). */
int select_pred(CVID owner, int next, bool end, BSID except, BSID *pred, const char *function);
/* The row whose has_next_bs is bsite, over all owners (ids are unique). */
int select_pointing(BSID bsite, BSID *pred, const char *function);
int set_next(BSID bsite, int next, const char *function);

/* Inserts a row (descriptor null: not written); the new id, or 0 after an error. */
BSID insert(CVID owner, CVID type, const char *tag, int next, const char *descriptor, const char *function);
int remove_row(BSID bsite);
int update_text(const char *column, BSID bsite, const char *text, const char *function);
int update_ui_info(BSID bsite, const char *text);

/* The row of one binding site: 1, 0 no row, -1 error. */
int fetch_row(BSID bsite, Row *row);
/* Row loops: 1 at the end, 0 stopped or after an error (reported). */
int owner_rows(CVID owner, RowFn each, void *arg);
int pattern_rows(const char *pattern, RowFn each, void *arg);

/* ---- bind ------------------------------------------------------------------------------ */
using BindFn = bool (*)(const Bindrec &rec, void *arg);
enum class Binds { ASSEMBLY, PARENT, CHILDREN, PARENTS };
/* The bindings of the assembly (ASSEMBLY), under a parent (PARENT, CHILDREN) or above a
 * child (PARENTS); the fields the statement does not read are 0. */
int bind_rows(Binds which, CVID assembly, CVID other, BindFn each, void *arg, const char *function);
int insert_bind(CVID assembly, BSID bsite, CVID parent, CVID child, int create_time);
int delete_bind(CVID assembly, BSID bsite);
int count_bind(CVID assembly, BSID bsite, int *count);
int update_child(CVID assembly, BSID bsite, CVID child, int now);
int update_parent(CVID assembly, BSID old_bsite, CVID parent, BSID new_bsite, int create_time);
int put_bindings(CVID assembly, const Bindrec *list);
enum class Time { CREATE, SYNC, WA };
int get_time(Time which, BSID bsite, CVID assembly, int *value, const char *function);
int set_time(Time which, BSID bsite, CVID assembly, int value, const char *function);
Entid *bound_asms(BSID bsite, MTXID ctx);

} // namespace dbbs

#endif
