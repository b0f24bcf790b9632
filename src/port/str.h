/*
 * str.h - the portability layer's string helpers and the process-wide case modes.
 *
 * Small helpers over NUL-terminated texts: scanning from a position, cutting words and
 * parts out of a text, stripping characters from either end, bounded copy and append,
 * comparison in a selectable mode, and folding to the process-wide case mode.
 *
 * Sets: a character set is a plain NUL-terminated text; a character belongs to it when
 * it occurs in it. The terminating NUL of a scanned text never belongs to a set. The
 * White set is space, tab and newline; the Color functions use it as the set of
 * characters that end a word.
 *
 * Positions are character indexes into the scanned text, passed by pointer and moved
 * by the scanning functions. A position outside the text (below 0 or past its NUL) is
 * refused like a scan that reached the end: ENOENT.
 *
 * Results: 1 or a pointer on success, 0 or null with the cause in errno:
 *      2 ENOENT  a scan reached the end of the text or the 4096-character limit
 *      7 E2BIG   a text to strip or a rest to copy is longer than 4095 characters
 * Texts are returned in a static buffer of the function that returned them (4097
 * bytes), valid until that function is called again; the White and Color forms share
 * the buffer of the function they are built on. Bounded copies never fail: they cut.
 *
 * Single-threaded: the buffers and the two modes are process-wide and unlocked.
 */
#ifndef QVD_PORT_STR_H
#define QVD_PORT_STR_H

#ifdef __cplusplus
extern "C" {
#endif

#define STRING_WHITE " \t\n"  /* the White set */
#define STRING_BUFSIZE 4097   /* each static result buffer */
#define STRING_MAXCOPY 4096   /* most characters a scan copies */

/* Case modes (process-wide; CASE_PRESERVE at start). */
#define CASE_PRESERVE 1
#define CASE_LOWER 2
#define CASE_UPPER 3

/* Comparison modes (process-wide; COMPARISON_CASE at start). */
#define COMPARISON_NOCASE 1 /* equal without regard to letter case */
#define COMPARISON_CASE 2   /* exactly equal */

/* Scanning from a position. */
int String_SkipTo(const char *text, int *pos, const char *set);    /* 0/ENOENT: pos kept */
int String_SkipWhile(const char *text, int *pos, const char *set); /* 1 */
int String_SkipWhite(const char *text, int *pos);
int String_SkipColor(const char *text, int *pos); /* over a word to the next white */
char *String_GetTo(const char *text, int *pos, const char *set);
char *String_GetWhile(const char *text, int *pos, const char *set);
char *String_GetWhite(const char *text, int *pos);
char *String_GetColor(const char *text, int *pos); /* the word, when white follows it */
char *String_GetWord(const char *text, int *pos);  /* a word, also one ending the text */
char *String_GetRest(const char *text, int *pos);

/* Stripping: the argument is unchanged, the result a copy in the function's buffer. */
char *String_StripToBackwards(const char *text, const char *set);
char *String_StripWhileBackwards(const char *text, const char *set);
char *String_StripToForwards(const char *text, const char *set);
char *String_StripWhileForwards(const char *text, const char *set);
char *String_StripWhiteBackwards(const char *text);
char *String_StripWhiteForwards(const char *text);
char *String_StripColorBackwards(const char *text);
char *String_StripColorForwards(const char *text);

/* Copies: at most size-1 characters, a NUL always at index size-1, nothing ever written
 * at or past index size (a size below 1 writes nothing); a null source changes
 * nothing. Both return the destination. */
char String_GetCharacterLast(const char *text); /* 0 for an empty text */
char *String_Assign(char *destination, const char *source, int size);
char *String_Add(char *destination, const char *source, int size);

/* Comparison. String_IsEqualMode: mode 0 the current comparison mode, 1 without regard
 * to case, 2 exact, any other 0. */
int String_SetModeComparison(int mode); /* ignores modes other than 1 and 2; 0 */
int String_GetModeComparison(void);
int String_IsEqualMode(const char *a, const char *b, int mode);
int String_IsEqual(const char *a, const char *b);

/* Case folding in place (C-locale letters only): 1, or 0 for a null text. */
int String_ToUpperWI(char *text);
int String_ToLowerWI(char *text);
int String_ToNoWhitespaceWI(char *text); /* trims both ends in place; 1 */
int String_ToNormalWI(char *text);       /* folds to the current case mode */
int String_ToNormalModeWI(char *text, int mode); /* 0 current, 1 keep, 2 lower, 3 upper */
int String_SetCaseMode(int mode);        /* 1, or 0 (unchanged) for other than 1-3 */
int String_GetCaseMode(void);

/* Parts separated by single characters of the set, counted from 1; adjacent
 * separators give empty parts. 0 when the part (range) does not exist or does not fit
 * in size bytes with its NUL; the destination is then left alone. */
int String_GetPartId(const char *text, const char *set, int n, char *destination, int size);
int String_GetPartRange(const char *text, const char *set, int first, int last,
                        char *destination, int size);

/* The steps the functions above are built on. */
int string_NormalizeWI(char *text, int mode); /* lower for 2, upper for 3, else 1 */
int string_getPart(const char *text, const char *set); /* first set character or length */

#ifdef __cplusplus
}
#endif

#endif
