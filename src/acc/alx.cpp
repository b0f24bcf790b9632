#define QVD_SRC "src/acc/alx"
/*
 * alx.cpp - the rule-driven token scanner and the automount prefix.
 *
 * A rule set owns one memory context holding the set, its compiled patterns, copies
 * of the actions and every scan made with it, so deleting the set frees all of them.
 *
 * Each pattern is compiled with "^" in front so that it only matches at the scanning
 * position. "^" binds to the first alternative only ("^a|b" still finds "b" further
 * on), so a match that does not begin at the position counts as no match; otherwise
 * such a rule would move the scan by a length measured somewhere else in the text.
 */
#include "acc/alx.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "util/mtx.h"
#include "util/qvd.h"
#include "util/regexp.h"

struct AlxRules {
    MTXID mtx;         /* the set's own context: the set, patterns, actions, scans */
    int32_t count;     /* number of rules */
    Regexp **progs;    /* count compiled patterns, in list order */
    char **actions;    /* count action copies */
};

/* Invariant: token_start + token_len <= pos <= strlen(text). */
struct AlxScan {
    AlxRules *rules;
    char *text;          /* copy of the scanned text, in the set's context */
    size_t pos;          /* scanning position */
    size_t token_start;  /* start of the last token returned */
    size_t token_len;    /* its length; 0 when there is none */
};

namespace {

constexpr char ALX_IGNORE[] = "ignore";
constexpr char ALX_SKIPTO[] = "skipto:";
constexpr size_t ALX_SKIPTO_LEN = sizeof ALX_SKIPTO - 1;
constexpr size_t ALX_TOKBUF_MIN = 1024;

/* The last requested token text; process-wide, grown to fit. */
char *alx_tokbuf = nullptr;
size_t alx_tokcap = 0;

/* Automount prefix state: read once per process. */
bool automnt_known = false;
char automnt_prefix[AUTOMNT_MAXPREFIX + 2];
char fix_buf[AUTOMNT_MAXPREFIX + 2];
char *automnt_buf = nullptr;
size_t automnt_cap = 0;

/* Length of the match of the rule at the text's start; 0 for none or an empty one. */
size_t alx_match(Regexp *prog, const char *at)
{
    if (Regexp_execute(prog, at) == 0)
        return 0;
    const char *start = nullptr;
    intptr_t len = Regexp_getmatch(prog, &start, nullptr);
    if (len <= 0 || start != at)
        return 0;
    return static_cast<size_t>(len);
}

/* Grows a process-wide buffer to hold need bytes; false when out of memory. */
bool alx_reserve(char **buf, size_t *cap, size_t need)
{
    if (need <= *cap)
        return true;
    size_t ncap = need < ALX_TOKBUF_MIN ? ALX_TOKBUF_MIN : need;
    char *nbuf = static_cast<char *>(realloc(*buf, ncap));
    if (nbuf == nullptr)
        return false;
    *buf = nbuf;
    *cap = ncap;
    return true;
}

} // namespace

extern "C" AlxRules *Alx_comp_rules(const char *const *rules)
{
    QVD_NIL(rules);
    size_t n = 0;
    while (rules[n] != nullptr)
        n++;
    if (n % 2 != 0)
        return nullptr;
    for (size_t i = 0; i < n; i += 2)
        if (strlen(rules[i]) >= ALX_MAXPATTERN)
            return nullptr;

    MTXID mtx = Mtx_open(QVD_SRC, __LINE__);
    if (mtx == MTXID_BAD)
        return nullptr;
    size_t count = n / 2;
    auto *set = static_cast<AlxRules *>(Mtx_alloc(mtx, sizeof(AlxRules)));
    Regexp **progs = static_cast<Regexp **>(Mtx_alloc(mtx, (count + 1) * sizeof(Regexp *)));
    char **actions = static_cast<char **>(Mtx_alloc(mtx, (count + 1) * sizeof(char *)));
    if (set == nullptr || progs == nullptr || actions == nullptr) {
        Mtx_close(mtx);
        return nullptr;
    }
    set->mtx = mtx;
    set->count = static_cast<int32_t>(count);
    set->progs = progs;
    set->actions = actions;

    char anchored[ALX_MAXPATTERN + 1];
    for (size_t r = 0; r < count; r++) {
        const char *pattern = rules[2 * r];
        const char *action = rules[2 * r + 1];
        anchored[0] = '^';
        memcpy(anchored + 1, pattern, strlen(pattern) + 1);
        progs[r] = Regexp_compile(mtx, anchored);
        actions[r] = static_cast<char *>(Mtx_copy(mtx, action, strlen(action) + 1));
        if (progs[r] == nullptr || actions[r] == nullptr) {
            Mtx_close(mtx);
            return nullptr;
        }
    }
    return set;
}

extern "C" void Alx_del_rules(AlxRules *rules)
{
    if (rules != nullptr)
        Mtx_close(rules->mtx);
}

extern "C" AlxScan *Alx_start_scan(AlxRules *rules, const char *text)
{
    QVD_NIL(rules);
    QVD_NIL(text);
    auto *scan = static_cast<AlxScan *>(Mtx_alloc(rules->mtx, sizeof(AlxScan)));
    if (scan == nullptr)
        return nullptr;
    scan->text = static_cast<char *>(Mtx_copy(rules->mtx, text, strlen(text) + 1));
    if (scan->text == nullptr) {
        Mtx_free(rules->mtx, scan);
        return nullptr;
    }
    scan->rules = rules;
    scan->pos = 0;
    scan->token_start = 0;
    scan->token_len = 0;
    return scan;
}

extern "C" const char *Alx_next_token(AlxScan *scan)
{
    QVD_NIL(scan);
    const AlxRules *set = scan->rules;
    const char *text = scan->text;
    scan->token_len = 0;
    while (text[scan->pos] != '\0') {
        const char *at = text + scan->pos;
        size_t best_len = 0;
        int32_t best = -1;
        for (int32_t r = 0; r < set->count; r++) {
            size_t len = alx_match(set->progs[r], at);
            if (len > best_len) {
                best_len = len;
                best = r;
            }
        }
        if (best < 0) {
            scan->pos++;
            continue;
        }
        const char *action = set->actions[best];
        scan->pos += best_len;
        if (strcmp(action, ALX_IGNORE) == 0)
            continue;
        if (strncmp(action, ALX_SKIPTO, ALX_SKIPTO_LEN) == 0) {
            const char *close = action + ALX_SKIPTO_LEN;
            const char *rest = text + scan->pos;
            intptr_t restlen = static_cast<intptr_t>(strlen(rest));
            intptr_t found = String_search(rest, restlen, close, static_cast<intptr_t>(strlen(close)));
            scan->pos += static_cast<size_t>(found < 0 ? restlen : found);
            continue;
        }
        scan->token_start = scan->pos - best_len;
        scan->token_len = best_len;
        return action;
    }
    return nullptr;
}

extern "C" const char *Alx_token_text(AlxScan *scan)
{
    QVD_NIL(scan);
    if (!alx_reserve(&alx_tokbuf, &alx_tokcap, scan->token_len + 1))
        return nullptr;
    memcpy(alx_tokbuf, scan->text + scan->token_start, scan->token_len);
    alx_tokbuf[scan->token_len] = '\0';
    return alx_tokbuf;
}

extern "C" void Alx_end_scan(AlxScan *scan)
{
    if (scan == nullptr)
        return;
    MTXID mtx = scan->rules->mtx;
    Mtx_free(mtx, scan->text);
    Mtx_free(mtx, scan);
}

extern "C" const char *fix_auto_prefix(const char *text)
{
    fix_buf[0] = '\0';
    if (text == nullptr)
        return fix_buf;
    size_t len = strlen(text);
    /* A cut-down prefix would strip paths it does not name: refuse it instead. */
    if (len == 0 || len > AUTOMNT_MAXPREFIX)
        return fix_buf;
    memcpy(fix_buf, text, len);
    if (fix_buf[len - 1] != '/')
        fix_buf[len++] = '/';
    fix_buf[len] = '\0';
    return fix_buf;
}

extern "C" const char *Automnt_strip_prefix(const char *path)
{
    if (!automnt_known) {
        strcpy(automnt_prefix, fix_auto_prefix(getenv("AUTOMOUNT_FIX")));
        automnt_known = true;
    }
    size_t plen = strlen(automnt_prefix);
    if (path == nullptr || plen == 0 || strncmp(path, automnt_prefix, plen) != 0)
        return path;
    const char *kept = path + plen - 1;
    size_t klen = strlen(kept);
    /* Out of memory: the tail of the path itself is the same text. */
    if (!alx_reserve(&automnt_buf, &automnt_cap, klen + 1))
        return kept;
    memcpy(automnt_buf, kept, klen + 1);
    return automnt_buf;
}
