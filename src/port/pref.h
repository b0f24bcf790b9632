/*
 * pref.h - preference lists: named sections of named text members, read from and
 * written to sectioned "name = value" files.
 *
 * A list keeps its sections in the order in which they were first made, and each
 * section its members in the order in which they were last set (setting a member again
 * moves it to the end of its section). Section and member names are compared without
 * regard to case; a section or member keeps the name under which it was first made.
 *
 * Comment members: a member named "#Comment" (in any case) is never merged with
 * another; each comment line of a file becomes a member of its own whose value is the
 * whole line.
 *
 * Marks: every member carries a mark, and Pref_List_Write writes only marked members,
 * so that one list can merge a system-wide file (read unmarked) with a personal file
 * (read marked) and write back the personal part only. Every set and read takes a mark
 * mode:
 *     PREF_MARK_CLEAR    0  the mark is cleared
 *     PREF_MARK_SET      1  the mark is set
 *     PREF_MARK_CHANGED  2  set when an existing member gets a value that differs from
 *                           its old one; a new member stays unmarked
 *     PREF_MARK_KEEP     3  (or any other value) unchanged; a new member starts unmarked
 *
 * Writing replaces the file through a temporary file in the same directory that is
 * flushed to disk and then renamed over the old one, so a crash leaves either the old
 * or the new file whole; the old file's permission bits are kept (a symbolic link is
 * followed and stays a link).
 *
 * Memory: lists, sections, members and values live on the C heap, like the linked
 * lists they are built on; Pref_Destroy frees a list with everything in it.
 *
 * Results: 1 or a pointer on success, 0 or null on failure with the cause in errno:
 *     12 ENOMEM  memory ran out (the list is as it was before the failed call)
 *     17 EEXIST  Pref_Create finds a list in the variable already, or a handle whose
 *                section list does not exist
 *     others     as the system left them when a file cannot be opened or written
 * Lookups of missing sections or members answer null, 0 or the default and set no
 * error.
 *
 * Single-threaded: a list is used by one thread at a time; the buffer of
 * Pref_Member_GetOffset is process-wide.
 */
#ifndef QVD_PORT_PREF_H
#define QVD_PORT_PREF_H

#include <stddef.h>
#include <stdint.h>

#include "port/linklist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PREF_NAMELEN 1024       /* section and member names are cut to this length */
#define PREF_LINELEN 4096       /* longest physical and logical line of a file */
#define PREF_OFFSETLEN 4096     /* characters Pref_Member_GetOffset holds */
#define PREF_COMMENT "#Comment" /* the name of comment members */

/* Mark modes. */
#define PREF_MARK_CLEAR 0
#define PREF_MARK_SET 1
#define PREF_MARK_CHANGED 2
#define PREF_MARK_KEEP 3

/* One member. Heap record owned by its section's member list (the list does not own
 * it as a copy: pref_Member_Destroy and Pref_Destroy free it). No signature word.
 * Invariants: value is a heap text, never null; mark is 0 or 1. */
typedef struct Pref_Member_t {
    char name[PREF_NAMELEN + 1]; /* as first set, cut to 1024 characters */
    char *value;                 /* heap copy of the value text */
    int32_t mark;                /* 1: written back by Pref_List_Write */
} Pref_Member_t;

/* One section. Heap record owned by its list's section list; no signature word of its
 * own (its member list carries the list magic).
 * Invariant: members exists while the section does. */
typedef struct Pref_Section_t {
    char name[PREF_NAMELEN + 1]; /* as first made, cut to 1024 characters */
    Linklist_t *members;         /* Pref_Member_t pointers, named after the section */
} Pref_Section_t;

/* A preference list. Heap cell owned by the variable that Pref_Create filled; its
 * signature is the magic of its section list ("Pref").
 * Invariant: sections exists while the list does. */
typedef struct Pref_t {
    Linklist_t *sections; /* Pref_Section_t pointers, in order of creation */
} Pref_t;

/* Life. Pref_Create takes the address of a null handle variable, then triples of
 * section, member and value texts ended by a null section, each set in mode 0.
 * Pref_Destroy frees the list and sets the variable to null. */
int Pref_Create(Pref_t **pref, ...);
int Pref_Destroy(Pref_t **pref);

/* Files. Pref_List_Read merges a file into the list, members set in the given mode;
 * with an initial section name (made first, also when the file cannot be opened),
 * member lines before the first header go there, else they are skipped.
 * Pref_List_Write writes the marked members and replaces the file. Pref_List_Add sets
 * every marked member of source into pref in mode 1. */
int Pref_List_Read(Pref_t *pref, const char *path, const char *section, int mode);
int Pref_List_Write(Pref_t *pref, const char *path);
int Pref_List_Add(Pref_t *pref, Pref_t *source);

/* Setting. The section is made when missing; a null value makes only the section.
 * Integers are written "%d", floats "%f", flags "TRUE" or "FALSE". */
int Pref_Member_Set(Pref_t *pref, const char *section, const char *member, const char *value,
                    int mode);
int Pref_Member_SetInteger(Pref_t *pref, const char *section, const char *member, int value,
                           int mode);
int Pref_Member_SetFloat(Pref_t *pref, const char *section, const char *member, float value,
                         int mode);
int Pref_Member_SetBoolean(Pref_t *pref, const char *section, const char *member, int flag,
                           int mode);

/* Reading. Values stay the list's, valid until the member is set again. Integers are
 * the value's leading decimal part (0 for other text); booleans 1 for "TRUE" in any
 * case, else 0. */
char *Pref_Member_Get(Pref_t *pref, const char *section, const char *member);
char *Pref_Member_GetDefault(Pref_t *pref, const char *section, const char *member,
                             char *dflt);
int Pref_Member_GetInteger(Pref_t *pref, const char *section, const char *member);
int Pref_Member_GetIntegerDefault(Pref_t *pref, const char *section, const char *member,
                                  int dflt);
float Pref_Member_GetFloat(Pref_t *pref, const char *section, const char *member);
float Pref_Member_GetFloatDefault(Pref_t *pref, const char *section, const char *member,
                                  float dflt);
int Pref_Member_GetBoolean(Pref_t *pref, const char *section, const char *member);
int Pref_Member_GetBooleanDefault(Pref_t *pref, const char *section, const char *member,
                                  int dflt);

/* Presence and kind. GetType: 0 missing, 2 "TRUE" or "FALSE" in any case, 4 a value
 * that reads as a non-zero number or begins with "0" or ".", 1 any other value. */
#define PREF_TYPE_NONE 0
#define PREF_TYPE_TEXT 1
#define PREF_TYPE_BOOLEAN 2
#define PREF_TYPE_NUMBER 4
int Pref_Section_IsThere(Pref_t *pref, const char *section);
int Pref_Member_IsThere(Pref_t *pref, const char *section, const char *member);
int Pref_Member_GetType(Pref_t *pref, const char *section, const char *member);

/* By place in a section, counted from 0 (comments included). GetOffset joins name,
 * "=" and value in one process-wide buffer, valid until its next call. GetSection
 * answers a heap array of "name=value" texts ended by a null entry (just the null
 * entry for a missing section), freed with Pref_Member_FreeSection. */
int Pref_Member_Count(Pref_t *pref, const char *section);
char *Pref_Member_GetOffsetName(Pref_t *pref, const char *section, int index);
char *Pref_Member_GetOffsetValue(Pref_t *pref, const char *section, int index);
char *Pref_Member_GetOffset(Pref_t *pref, const char *section, int index);
char **Pref_Member_GetSection(Pref_t *pref, const char *section);
int Pref_Member_FreeSection(char **texts);

/* The lookups the operations above are built on. pref_Section_Create finds or appends
 * a section; pref_Member_Set sets as described under marks (null on no memory, the
 * section as it was); pref_Member_Destroy removes a member and answers 1 also when
 * there is none. */
Pref_Section_t *pref_Section_Get(Pref_t *pref, const char *section);
Pref_Section_t *pref_Section_Create(Pref_t *pref, const char *section);
Pref_Member_t *pref_Member_Get(Pref_Section_t *section, const char *member);
Pref_Member_t *pref_Member_Set(Pref_Section_t *section, const char *member, const char *value,
                               int mode);
int pref_Member_Destroy(Pref_Section_t *section, const char *member);

/* The heap under the lists. Tests replace it to make an allocation fail; null
 * arguments restore the C library's malloc and free. */
void Pref_set_sysalloc(void *(*alloc)(size_t size), void (*release)(void *block));

#ifdef __cplusplus
}
#endif

#endif
