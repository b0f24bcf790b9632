/*
 * regexp.h - regular expressions and byte-string search.
 *
 * The dialect is the classic Unix one without character classes or counted
 * repetitions:
 *     a|b      alternation            (x)    group, numbered 1..9 by its "("
 *     x* x+ x? repetition              .      any character, newline included
 *     [set]    one byte of the set    [^set] one byte not in it ("]" or "-" first is a
 *                                             member, "x-y" a byte range, a backslash
 *                                             an ordinary member)
 *     ^ $      start and end of the whole text, wherever they stand ("a^b" never matches)
 *     \c       the character c literally
 * A pattern is compiled into a node program (below) and matched leftmost-first by
 * backtracking; a group inside a loop reports its last repetition.
 *
 * Compilation and matching errors are message 4100, severity message, with the text
 * "<first 100 characters of the pattern>: <error>", printed at once; the operation then
 * answers null or 0.
 *
 * Compilation and matching keep their working state in process-wide statics: one
 * thread, and an expression is not used by two matches at once.
 */
#ifndef QVD_UTIL_REGEXP_H
#define QVD_UTIL_REGEXP_H

#include <stdint.h>

#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Match slots: slot 0 is the whole match, slots 1..9 groups 1..9. */
#define NSUBEXP 10

/* First byte of every program; Regexp_execute refuses a program without it. */
#define REGEXP_MAGIC 0234

/* A program of this many bytes or more does not compile: next distances are 16 bits. */
#define REGEXP_MAXPROG 32767

/*
 * Node kinds of the program. A node is one kind byte, a two-byte next distance (high
 * byte first; 0 for none; backwards for REGEXP_BACK, forwards for every other kind)
 * and, for ANYOF, ANYBUT and EXACTLY, a zero-terminated operand text. The operand of
 * BRANCH, STAR and PLUS is the node that follows them directly.
 */
enum {
    REGEXP_END = 0,     /* success */
    REGEXP_BOL = 1,     /* start of the text */
    REGEXP_EOL = 2,     /* end of the text */
    REGEXP_ANY = 3,     /* any one character */
    REGEXP_ANYOF = 4,   /* one character of the operand set */
    REGEXP_ANYBUT = 5,  /* one character not in the operand set */
    REGEXP_BRANCH = 6,  /* one choice; a chain of BRANCH nodes is a choice among them */
    REGEXP_BACK = 7,    /* link back to an earlier node (closes a loop) */
    REGEXP_EXACTLY = 8, /* the operand text */
    REGEXP_NOTHING = 9, /* junction */
    REGEXP_STAR = 10,   /* 0 or more of the single-character node that follows */
    REGEXP_PLUS = 11,   /* 1 or more of the single-character node that follows */
    REGEXP_OPEN = 20,   /* 21..29: start of group 1..9 */
    REGEXP_CLOSE = 30   /* 31..39: end of group 1..9 */
};

/*
 * A compiled expression: one block in the memory context given to Regexp_compile (the
 * caller frees it with Mtx_free or by closing the context). It carries no signature
 * word; the program's first byte REGEXP_MAGIC plays that part.
 * Invariants: the program is shorter than REGEXP_MAXPROG bytes; must, when set, points
 * at a zero-terminated EXACTLY operand inside program and mustlen is its length.
 * The slots point into the text of the last Regexp_execute and are null after a
 * failed one; they are only valid while that text lives.
 */
typedef struct Regexp {
    const char *startp[NSUBEXP]; /* start of the match (0) and of groups 1..9; null if unmatched */
    const char *endp[NSUBEXP];   /* the character after the last one matched */
    char first;                  /* every match begins with this character; 0 for none */
    char anchored;               /* 1: every match begins at the start of the text */
    const char *must;            /* text every match contains, or null */
    int32_t mustlen;             /* strlen(must), 0 when must is null */
    unsigned char program[];     /* REGEXP_MAGIC, then the nodes */
} Regexp;

/* Compiles the pattern into a record in the context; null on an error (reported). */
Regexp *Regexp_compile(MTXID mtx, const char *pattern);

/* 1 when the expression matches somewhere in the text, else 0; fills the slots. */
int Regexp_execute(Regexp *prog, const char *text);

/* Compiles in the context, executes and frees the expression: 1 or 0 (0 also when the
 * pattern does not compile). */
int Regexp_compexec(MTXID mtx, const char *pattern, const char *text);

/* Length of the whole match of the last execution, -1 when there is none; start and
 * end (either may be null) receive its bounds. */
intptr_t Regexp_getmatch(const Regexp *prog, const char **start, const char **end);

/* Number of groups, counted from group 1, that have a start and an end, stopping at
 * the first that has not (0..9). */
int Regexp_getnsubs(const Regexp *prog);

/* Group inx + 1 (inx 0..8; anything else ends the process): its length, -1 when it
 * was not matched; start and end (either may be null) receive its bounds. */
intptr_t Regexp_getsubstr(const Regexp *prog, int inx, const char **start, const char **end);

/* Offset of the first occurrence of the pattern's slen bytes in the buffer's blen
 * bytes, -1 when there is none or slen is 0. Zero bytes are ordinary bytes; negative
 * lengths end the process. */
intptr_t String_search(const char *buf, intptr_t blen, const char *pat, intptr_t slen);

#ifdef __cplusplus
}
#endif

#endif
