/*
 * sqscan.h - small scanners over SQL statement text.
 *
 * Skipping white space, quotes and comments, a case-insensitive keyword compare, the
 * recognition of collection literals (for counting '?' markers), the masking of
 * passwords and encryption keys before a text is traced, and three helpers for texts of
 * routines (chkstmt, extpos, rightshift).
 *
 * Every scanner stops at the text's NUL and never reads past it. Characters are stepped
 * whole in a multibyte client locale; character classes and case are those of the
 * client's byte class table (_zqctype) for single-byte characters, and a multibyte
 * character is neither blank nor a letter.
 */
#ifndef QVD_DBCLIENT_ESQL_SQSCAN_H
#define QVD_DBCLIENT_ESQL_SQSCAN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The cursor of skipcomments. */
typedef struct SqliScan {
    const char *pos;
} SqliScan;

/* The first character that is not white space (the end of the text when none). */
const char *skipwhite(const char *text);
/* At a quote character: the matching closing quote (a doubled quote is part of the
 * string), or the terminating NUL when the string is not closed. */
const char *skipquote(const char *text);
/* Advances cur->pos past white space and "--" and "{ }" comments: 0, or 1 (cursor
 * unchanged) when a comment is not closed. */
int skipcomments(SqliScan *cur);
/* Case-insensitive compare of at most n characters: -1, 0 or 1 (a prefix test: "endx"
 * against "end" over 3 is 0). */
int bycbcmpr(const char *a, const char *b, int n);
/* 1 when start .. end (both inclusive) opens a collection literal ("set", "list" or
 * "multiset", then white space and "{"). */
int collection_literal(const char *start, const char *end);
/* Masks, in place, the characters inside the string literals given to the encryption
 * functions and after SET ENCRYPTION PASSWORD with 'X'; the length stays. */
void erasepassword(char *text);
/* Whether the text of length bytes (a CREATE PROCEDURE or FUNCTION) still lacks its
 * end: 1, or 0 when it is complete or no routine at all. */
int chkstmt(const char *text, int length);
/* The position after the type name in a routine's text (see sqscan.cpp). */
const char *extpos(const char *text, const char *name);
/* Moves the bytes first .. last by distance bytes towards the end, last byte first. */
void rightshift(char *first, char *last, int distance);

#ifdef __cplusplus
}
#endif

#endif
