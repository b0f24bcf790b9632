/*
 * alx.h - the rule-driven token scanner and the automount prefix.
 *
 * A rule list is a null-terminated array of texts taken in pairs: a regular expression
 * (regexp.h dialect), then its action. Scanning tries every rule at the scanning
 * position; the longest non-empty match wins, the earlier rule between equal lengths.
 * Actions:
 *     "ignore"       the matched text is dropped
 *     "skipto:TEXT"  the matched text and everything up to the next TEXT are dropped;
 *                    TEXT itself is scanned next (to the end when TEXT does not occur)
 *     anything else  the matched text is a token; Alx_next_token answers the action
 * Characters no rule matches are dropped one at a time.
 *
 * The automount prefix lives here too: it is the only other user of this text-scanning
 * corner of the library and is too small for a module of its own (prefix Automnt_ and
 * fix_auto_prefix).
 *
 * Buffers: Alx_token_text, fix_auto_prefix and Automnt_strip_prefix answer texts in
 * process-wide buffers, valid until the next call of the same function; one thread.
 */
#ifndef QVD_ACC_ALX_H
#define QVD_ACC_ALX_H

#ifdef __cplusplus
extern "C" {
#endif

/* A pattern of this many characters or more is refused. */
#define ALX_MAXPATTERN 1022

/* Longest AUTOMOUNT_FIX honoured; a longer one gives no prefix. */
#define AUTOMNT_MAXPREFIX 1024

typedef struct AlxRules AlxRules; /* compiled rule set, owns its memory context */
typedef struct AlxScan AlxScan;   /* one scan of a text, lives in its rule set's context */

/* A new rule set, or null for an odd number of texts, a pattern that is too long or
 * one that does not compile (its compilation error is reported by the expression
 * compiler, message 4100). */
AlxRules *Alx_comp_rules(const char *const *rules);

/* Closes the set's context: the set and every scan made with it are gone. */
void Alx_del_rules(AlxRules *rules);

/* A new scan over a copy of the text, positioned at its start; null when out of
 * memory. */
AlxScan *Alx_start_scan(AlxRules *rules, const char *text);

/* The action of the next token, or null at the end of the text. The answer points into
 * the rule set and lives as long as it. */
const char *Alx_next_token(AlxScan *scan);

/* The text of the last token Alx_next_token returned ("" before the first one and
 * after the end), in the process-wide token buffer; null when out of memory. */
const char *Alx_token_text(AlxScan *scan);

/* Frees the text copy and the scan. */
void Alx_end_scan(AlxScan *scan);

/* The prefix form of the text: the text with a final "/" added unless it has one,
 * in a static buffer; "" for null, the empty text, or a text longer than
 * AUTOMNT_MAXPREFIX characters. */
const char *fix_auto_prefix(const char *text);

/* The path without the automounter's prefix (AUTOMOUNT_FIX, read at first use): when
 * the path begins with the prefix, a copy of the path from the prefix's final "/" on,
 * in a process-wide buffer; otherwise the path itself. */
const char *Automnt_strip_prefix(const char *path);

#ifdef __cplusplus
}
#endif

#endif
