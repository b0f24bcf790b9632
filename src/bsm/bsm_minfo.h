/*
 * bsm_minfo.h - the binding-site manager's project member information: one flat list
 * describing every member of a project (identity, attribute name, directory path and
 * cache-file path computed from path templates), and the keyword store and template
 * replacement those paths are made with.
 *
 * Templates are texts with keywords: "%" and a keyword name, or the name enclosed in
 * "%{" and "}"; "%%" stands for one "%". A walk sets the keywords "asm_name",
 * "asm_version", "asm_cvtype", "asm_subsystem" (the project), "delimiter", "cv_name",
 * "cv_version", "cv_cvtype", "cv_subsystem" (the current member), "cv_id", "attr_name"
 * and "cv_modulo_100" (the last two digits of the decimal id). Values stay in the store
 * for the process, so a template may also use a value left by an earlier entry or call.
 *
 * Template tables: null-terminated string arrays of alternating keys and templates; a
 * key is a cvtype, ":" and an attribute name ("file:source").
 *
 * The answer: a null-terminated array of texts, 8 per entry (9 with the _bs variant):
 * id, attribute name, directory path, cache-file path, subsystem, cvtype, name,
 * version (and the binding site the member is bound at; "0" for the project's own
 * entry). It lives in a context of this unit that the next member-information call
 * closes. Bsm_get_project_cachefile_info answers the second list made beside it, which
 * nothing fills: always empty after a call, null before the first.
 *
 * Bounds: a replacement, a joined path or the project path longer than
 * BSM_PATH_MAX characters fails the call; a keyword name of BSM_KEYWORD_MAX
 * characters or more is not a keyword; a value longer than BSM_KEYWORD_VALUE_MAX is
 * refused. A component-version name part that is "." or ".." or holds "/" never
 * becomes a path part: the member is left out of the list with 7808 (its members
 * too, since their directory is unknown), and the rest of the project is listed.
 * Failures answer null; the database layer's messages stay on the error stack.
 *
 * Process-wide state, in bsm_minfo.cpp: the keyword store, the replacement buffer,
 * the context of the last answer. Main thread only.
 */
#ifndef QVD_BSM_BSM_MINFO_H
#define QVD_BSM_BSM_MINFO_H

#include <stdint.h>

#include "dbi/dbcv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_KEYWORD_LEN 128        /* a keyword name is shorter */
#define BSM_KEYWORD_MAX MAX_KEYWORD_LEN
#define BSM_KEYWORD_VALUE_MAX 155  /* the longest name part of a component version */
#define BSM_PATH_MAX 1023          /* characters of a path or a replacement */

#define BSM_MSG_BAD_PATH_PART 7808

/* One keyword of the store: a doubly linked list, first and last record in
 * Head_keyword_ptr and End_keyword_ptr. Records are never removed; a value is
 * overwritten when the keyword is set again. */
typedef struct KEYWORD_REC {
    uint32_t hash;                         /* bsm_hash_calc of the name */
    char keyword[MAX_KEYWORD_LEN];
    char value[BSM_KEYWORD_VALUE_MAX + 1];
    struct KEYWORD_REC *next;
    struct KEYWORD_REC *prev;
} KEYWORD_REC;

extern KEYWORD_REC *Head_keyword_ptr;
extern KEYWORD_REC *End_keyword_ptr;

char **Bsm_get_project_member_info(CVID project, const char *base, char **names, char **cache_templates,
                                   char **dir_templates);
char **Bsm_get_project_member_info_bs(CVID project, const char *base, char **names, char **cache_templates,
                                      char **dir_templates);
char **Bsm_get_project_cachefile_info(void);

/* The keyword hash: the name's 4-byte big-endian words XORed, even-numbered words
 * shifted left by one, the remaining bytes at the high end of a last word. */
uint32_t bsm_hash_calc(const char *name);
/* Sets a keyword's value, making its record when needed: 1, or 0 (too long a name or
 * value, no memory). */
int set_keyword_list(const char *keyword, const char *value);
/* The record of the name (same hash and same name), or null. */
KEYWORD_REC *find_keyword_rec(const char *keyword);
KEYWORD_REC *insert_keyword_rec(const char *keyword, const char *value);
/* The template with its keywords replaced, in a buffer the next call overwrites; null
 * when the result would exceed BSM_PATH_MAX, or a name-part value is refused as a
 * path part (7808 pushed). */
const char *keyword_replace(const char *templ);
/* The template of the first entry whose key equals key, or null. */
const char *get_template(char **table, const char *key);

#ifdef __cplusplus
}
#endif

#endif
