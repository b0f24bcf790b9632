/*
 * srcin.h - nested source input.
 *
 * A reader hands a scanner the characters of a text one at a time from a stack of at
 * most SRC_MAXSRC nested sources, each an open file or a NUL-terminated text in memory.
 * For the source on top it keeps the line and column of the next character and the text
 * of the current line (up to the column) and of the line before, so that the scanner
 * can say where it stands; the scanner may push characters back. A source that is used
 * up is dropped and reading goes on with the one below it; when none is left Src_getc
 * answers 0.
 *
 * Memory: a reader owns a context of its own, attached under the context its creator
 * names (none for MTXID_BAD). That context holds the SRC record, the line buffers, the
 * push-back buffer and, in a child context, the name table. Src_close frees all of it;
 * so do the failures that say "the reader is closed" below, after which the handle must
 * not be used again. Memory texts are read in place: the caller keeps them alive while
 * they are stacked.
 *
 * Errors: 400 (a 21st source is pushed; the reader is closed) and 401 (a file cannot be
 * opened; argument the path), both with severity 2.
 *
 * Every operation checks the reader's signature by assertion: a closed or foreign
 * handle ends the process.
 */
#ifndef QVD_ACC_SRCIN_H
#define QVD_ACC_SRCIN_H

#include <stdint.h>
#include <stdio.h>

#include "util/mtx.h"
#include "util/ntbl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of source (stype). The two memory kinds are read alike. */
#define SRC_FILE 0
#define SRC_BUF 1
#define SRC_NCBUF 2

#define SRC_MAXSRC 20           /* sources a reader stacks at most */
#define SRC_LINEBUF 256         /* smallest capacity of a line buffer */
#define SRC_UBUF_INITIAL 16     /* push-back capacity at the first push-back; grows by half */
#define SRC_TABWIDTH 8          /* a tab advances the column to the next multiple of this */
#define SRC_SIGNATURE 0x53524320 /* the bytes "SRC " */

/* One stacked source, an entry of SRC.srcs. The entry at SRC.stp is the current source.
 * The two line buffers are blocks of the reader's context of lbufsize bytes each;
 * they belong to the entry, not to the source, and are reused by the next source
 * pushed into it. Invariants while the entry is in use: ubase <= utop, and
 * strlen(curline) is the column clamped to 0 .. lbufsize - 1 (columns never written
 * read as blanks). */
typedef struct CSRC {
    int32_t nameid;   /* id of the source's name in SRC.ntbl; 0 for none */
    int32_t stype;    /* SRC_FILE, SRC_BUF or SRC_NCBUF */
    FILE *file;       /* the open file of a file source, else null */
    const char *buf;  /* the text of a memory source, else null */
    int32_t nextc;    /* index in buf of the next character */
    int32_t utop;     /* index in SRC.ubuf of the last character pushed back for it */
    int32_t ubase;    /* utop of the entry below when this one was pushed; -1 for the first */
    int32_t line;     /* line of the next character */
    int32_t col;      /* column of the next character, from 0 */
    int32_t lastlen;  /* the column at which the last newline was read */
    int32_t tabcol;   /* the column at which the last tab was read */
    char *prevline;   /* text of the last completed line */
    char *curline;    /* text of the current line up to the column */
    int32_t lbufsize; /* capacity of prevline and curline, at least SRC_LINEBUF */
} CSRC;

/* A reader, a block of its own context mtxid. ubuf holds the
 * pushed-back characters of every level as one stack: the characters of entry i lie at
 * srcs[i].ubase + 1 .. srcs[i].utop, below those of entry i + 1. signature is
 * SRC_SIGNATURE while the reader lives, 0 once it is closed. */
typedef struct SRC {
    MTXID mtxid;      /* the reader's own context */
    Ntbl *ntbl;       /* source names -> name ids */
    char *ubuf;       /* push-back buffer, null until the first push-back */
    int32_t usize;    /* capacity of ubuf; 0 until the first push-back */
    int32_t stp;      /* index of the top source, -1 when none is open */
    int32_t outerid;  /* name id of the first (outermost) source */
    CSRC srcs[SRC_MAXSRC];
    int32_t signature;
} SRC;

/* The handle of a reader: the address of its record. */
typedef SRC *SRCID;
#define SRCID_BAD ((SRCID)0)

/* A reader holding one source (see Src_push for the arguments), with a context attached
 * under parent unless that is MTXID_BAD; SRCID_BAD on failure (nothing is left open). */
SRCID Src_open(int stype, const char *text, const char *name, int line, int col, MTXID parent);
/* Pushes a source: a file (text is its path, opened for reading) or a memory text.
 * name is what Src_getname reports for it (empty: the outer source's name); line and
 * col are the position of its first character. 1, or 0 on failure: 401 leaves the
 * reader as it was; 400 and a full name table close the reader. */
int Src_push(SRCID src, int stype, const char *text, const char *name, int line, int col);
int Src_pop(SRCID src);   /* drops the top source and its pushed-back characters; 1 */
int Src_close(SRCID src); /* drops every source and frees the reader; 1 */

int Src_getc(SRCID src);           /* the next character, 0 once all sources are used up */
int Src_ungetc(SRCID src, int chr); /* 1; 0 when no source is open or memory ran out */
int Src_getl(SRCID src, char *buf, int n); /* a line of at most n characters; their count */

/* Position of the top source (of the first entry when none is open). */
int Src_getline(SRCID src);
int Src_getcol(SRCID src);
int Src_getnameid(SRCID src);
const char *Src_getcurline(SRCID src);
int Src_setline(SRCID src, int line); /* 1; a source must be open */
int Src_setcol(SRCID src, int col);   /* 1; a source must be open */

/* Names the top source (empty: the outer name). 1, or 0 when the name could not be
 * entered, and the reader is then closed. */
int Src_setname(SRCID src, const char *name);
const char *Src_getname(SRCID src);                  /* null for name id 0 */
const char *Src_getidname(SRCID src, int32_t nameid); /* null when there is none */

#ifdef __cplusplus
}
#endif

#endif
