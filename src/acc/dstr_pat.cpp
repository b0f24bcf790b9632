#define QVD_SRC "src/acc/dstr_pat"
/*
 * dstr_pat.cpp - searches and pattern operations on strings: match, extract, replace
 * with the replacement escapes, parse and split into string arrays, and the first or
 * last position of a text or a pattern.
 *
 * Every operation that compiles a pattern holds it in a guard that frees it in the
 * caller's context on every return. Results are built aside (a new body, an array
 * cell on the C stack) and written into the result cell only once complete, so a
 * failure leaves the result cell as it was and nothing allocated.
 *
 * Scans always make progress: an empty match ends a parse, and one where the scan
 * stands ends a replace or a split, so patterns that can match the empty text
 * terminate. A replace measures its result before it writes it, so one body of the
 * final size is made however many matches there are.
 */
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/regexp.h"

namespace {

/* A compiled pattern, freed in its context when the guard goes. */
class dstr_pattern {
  public:
    dstr_pattern(MTXID ctx, const char *pattern) : ctx_(ctx), prog_(Regexp_compile(ctx, pattern)) {}
    ~dstr_pattern()
    {
        if (prog_ != nullptr)
            Mtx_free(ctx_, prog_);
    }
    dstr_pattern(const dstr_pattern &) = delete;
    dstr_pattern &operator=(const dstr_pattern &) = delete;
    Regexp *get() const { return prog_; }

  private:
    MTXID ctx_;
    Regexp *prog_;
};

/* The number of groups the pattern contains (0..9), read from its node program: the
 * nodes lie one after the other up to the final END node, and the operands of the set
 * and text nodes are zero-terminated. */
int dstr_pattern_groups(const Regexp *prog)
{
    int groups = 0;
    const unsigned char *p = prog->program + 1;
    while (*p != REGEXP_END) {
        int kind = *p;
        if (kind > REGEXP_OPEN && kind < REGEXP_CLOSE && kind - REGEXP_OPEN > groups)
            groups = kind - REGEXP_OPEN;
        p += 3;
        if (kind == REGEXP_ANYOF || kind == REGEXP_ANYBUT || kind == REGEXP_EXACTLY)
            p += strlen(reinterpret_cast<const char *>(p)) + 1;
    }
    return groups;
}

/* Group n (1..9) of the current match: its bounds, false when it took part in no text. */
bool dstr_group(const Regexp *prog, int n, const char **start, const char **end)
{
    return Regexp_getsubstr(prog, n - 1, start, end) >= 0 && *start != nullptr && *end != nullptr;
}

/* Appends exactly n bytes; n 0 appends nothing (the body's own length rule would take
 * the text up to its NUL). */
Dstr *dstr_cat(MTXID ctx, Dstr *body, const char *text, intptr_t n)
{
    if (n <= 0)
        return body;
    if (n > INT32_MAX) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    return Dstr_catstr(ctx, body, text, static_cast<int32_t>(n));
}

/* A new body holding exactly n bytes of text. */
Dstr *dstr_make(MTXID ctx, const char *text, intptr_t n)
{
    if (n <= 0)
        return Dstr_create(ctx, nullptr, 0);
    if (n > INT32_MAX) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    return Dstr_create(ctx, text, static_cast<int32_t>(n));
}

/* The end of the body's characters (its terminating NUL). */
const char *dstr_end(const Dstr *body) { return Dstr_getstr(body) + Dstr_length(body); }

void dstr_set_string(Dval *result, MTXID ctx, Dstr *body)
{
    Dval_fill(result, BT_STRING, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(result, body);
}

void dstr_set_position(Dval *result, int32_t pos) { Dval_fill(result, BT_INTEGER, DVF_INIT, MTXID_BAD, pos); }

/*
 * A string array under construction, owned by ctx: the cell lives here until it is
 * handed over, and the array is freed (body and element context) unless it was.
 * The element prototype is an uninitialised string; the array copies it into its slot 0
 * when it is made, so the prototype need not outlive the constructor.
 */
class dstr_strarray {
  public:
    explicit dstr_strarray(MTXID ctx)
    {
        Dval proto;
        Dval_fill(&proto, BT_STRING, 0, MTXID_BAD, 0);
        Dval_fill(&cell_, BT_ARRAY, DVF_ABSP, ctx, 0);
        Dval_set_ptr(&cell_, &proto);
        ok_ = Dary_initialize(&cell_, 0) != 0;
        if (!ok_)
            Dval_set_ptr(&cell_, nullptr);
    }
    ~dstr_strarray()
    {
        if (ok_)
            Dary_free(&cell_);
    }
    dstr_strarray(const dstr_strarray &) = delete;
    dstr_strarray &operator=(const dstr_strarray &) = delete;

    bool ok() const { return ok_; }

    /* Appends an element holding n bytes of text. */
    bool push(const char *text, intptr_t n)
    {
        MTXID emtx = Dary_elmtmtxid(&cell_);
        Dstr *body = dstr_make(emtx, text, n);
        if (body == nullptr)
            return false;
        Dval *slot = Dary_index(&cell_, count_, 1);
        if (slot == nullptr) {
            Dstr_free(emtx, body);
            return false;
        }
        count_++;
        Dval_fill(slot, BT_STRING, DVF_INIT | DVF_ABSP, emtx, 0);
        Dval_set_ptr(slot, body);
        return true;
    }

    /* Hands the array over to the result cell. */
    void deliver(Dval *result)
    {
        *result = cell_;
        ok_ = false;
    }

  private:
    Dval cell_;
    bool ok_ = false;
    int32_t count_ = 0;
};

inline char dstr_case(char c, bool upper, bool lower)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (!isalpha(u))
        return c;
    if (lower)
        return static_cast<char>(tolower(u));
    if (upper)
        return static_cast<char>(toupper(u));
    return c;
}

/* Where the replacement's pieces go: dstr_count_sink adds up their lengths,
 * dstr_body_sink appends them to a body. A sink answers false once it has failed. */
struct dstr_count_sink {
    int64_t total = 0;
    bool copy(const char *, intptr_t n)
    {
        total += n > 0 ? n : 0;
        return true;
    }
    bool piece(const char *text, intptr_t n, int, int, int, int) { return copy(text, n); }
    bool raw(char)
    {
        total += 1;
        return true;
    }
};

/* A failed growth frees the body: earlier growths may have moved it, so the caller's
 * address is no longer one to fall back on. */
struct dstr_body_sink {
    MTXID ctx;
    Dstr *out;
    bool took(Dstr *grown)
    {
        if (grown == nullptr)
            Dstr_free(ctx, out);
        out = grown;
        return out != nullptr;
    }
    bool copy(const char *text, intptr_t n) { return took(dstr_cat(ctx, out, text, n)); }
    bool piece(const char *text, intptr_t n, int uf, int lf, int ua, int la)
    {
        if (n <= 0)
            return true;
        if (n > INT32_MAX) {
            ESTK_PUSH(EMI_SERIOUS, 101);
            return took(nullptr);
        }
        return took(dstr_append(ctx, out, text, static_cast<int32_t>(n), uf, lf, ua, la));
    }
    bool raw(char c) { return took(Dstr_catchr(ctx, out, c)); }
};

/* Expands a replacement for the current match into the sink: false when it failed. */
template <typename Sink> bool dstr_expand(Sink &sink, const Regexp *prog, const char *replacement)
{
    /* Case state: the pending first-letter changes and the running ones. */
    int uf = 0, lf = 0, ua = 0, la = 0;
    /* Text through the case filter; a non-empty piece uses up \u and \l. */
    auto filtered = [&](const char *text, intptr_t n) {
        if (n <= 0)
            return true;
        bool ok = sink.piece(text, n, uf, lf, ua, la);
        uf = lf = 0;
        return ok;
    };

    const char *s = replacement;
    const char *lit = s; /* start of the literal text not yet written */
    while (*s != '\0') {
        if (*s != '\\') {
            s++;
            continue;
        }
        if (!filtered(lit, s - lit))
            return false;
        char c = s[1];
        if (c == '\0') /* a backslash at the end stands for itself */
            return sink.raw('\\');
        const char *start = nullptr;
        const char *end = nullptr;
        bool ok = true;
        switch (c) {
        case '0':
        case '&':
            if (Regexp_getmatch(prog, &start, &end) >= 0)
                ok = filtered(start, end - start);
            break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            if (dstr_group(prog, c - '0', &start, &end))
                ok = filtered(start, end - start);
            break;
        case 'u':
            uf = 1;
            break;
        case 'l':
            lf = 1;
            break;
        case 'U':
            ua = 1;
            break;
        case 'L':
            la = 1;
            break;
        case 'E':
        case 'e':
            uf = lf = ua = la = 0;
            break;
        case '\\':
            ok = sink.raw('\\');
            break;
        default:
            ok = filtered(s, 2);
            break;
        }
        if (!ok)
            return false;
        s += 2;
        lit = s;
    }
    return filtered(lit, s - lit);
}

/* The replace scan over the source into the sink: false when the sink failed. */
template <typename Sink>
bool dstr_replace_scan(Sink &sink, Regexp *prog, const Dstr *source, const char *replacement, int all)
{
    bool expand = strchr(replacement, '\\') != nullptr;
    intptr_t repl_len = static_cast<intptr_t>(strlen(replacement));
    const char *p = Dstr_getstr(source);
    const char *start = nullptr;
    const char *end = nullptr;
    while (*p != '\0' && Regexp_execute(prog, p) && Regexp_getmatch(prog, &start, &end) >= 0) {
        if (!sink.copy(p, start - p))
            return false;
        if (!(expand ? dstr_expand(sink, prog, replacement) : sink.copy(replacement, repl_len)))
            return false;
        bool empty_here = start == end && start == p;
        p = end;
        if (!all || empty_here)
            break;
    }
    return sink.copy(p, dstr_end(source) - p);
}

} // namespace

extern "C" {

Dstr *dstr_append(MTXID ctx, Dstr *body, const char *text, int32_t n, int upper_first, int lower_first,
                  int upper_all, int lower_all)
{
    QVD_NIL(body);
    QVD_NIL(text);
    if (n == 0)
        n = static_cast<int32_t>(strnlen(text, INT32_MAX));
    if (n <= 0)
        return body;
    int32_t from = Dstr_length(body);
    /* One exact growth for the whole piece, then the case change in place. */
    Dstr *grown = Dstr_catstr(ctx, body, text, n);
    if (grown == nullptr)
        return nullptr;
    if (!(upper_first || lower_first || upper_all || lower_all))
        return grown;
    char *chars = Dstr_getstr(grown) + from;
    int32_t k = 0;
    if (upper_first || lower_first) {
        chars[0] = dstr_case(chars[0], upper_first != 0, lower_first != 0);
        k = 1;
    }
    if (upper_all || lower_all)
        for (; k < n; k++)
            chars[k] = dstr_case(chars[k], upper_all != 0, lower_all != 0);
    return grown;
}

Dstr *dstr_substitute(MTXID ctx, Dstr *out, const Regexp *prog, const char *replacement)
{
    QVD_NIL(out);
    QVD_NIL(prog);
    QVD_NIL(replacement);
    dstr_body_sink sink{ctx, out};
    dstr_expand(sink, prog, replacement);
    return sink.out;
}

int32_t dstr_regexp_search(const char *text, int32_t len, Regexp *prog)
{
    (void)len;
    QVD_NIL(text);
    QVD_NIL(prog);
    const char *start = nullptr;
    if (!Regexp_execute(prog, text) || Regexp_getmatch(prog, &start, nullptr) < 0)
        return -1;
    return static_cast<int32_t>(start - text);
}

int Dstr_match(MTXID ctx, const char *text, const char *pattern)
{
    return Regexp_compexec(ctx, pattern, text);
}

int Dstr_extract(MTXID ctx, Dstr *source, const char *pattern, int cut, Dval *result)
{
    QVD_NIL(source);
    QVD_NIL(result);
    dstr_pattern pat(ctx, pattern);
    if (pat.get() == nullptr)
        return 0;
    char *text = Dstr_getstr(source);
    const char *start = nullptr;
    const char *end = nullptr;
    if (Regexp_execute(pat.get(), text)) {
        int groups = dstr_pattern_groups(pat.get());
        bool found = groups > 0 ? dstr_group(pat.get(), groups, &start, &end)
                                : Regexp_getmatch(pat.get(), &start, &end) >= 0;
        if (!found)
            start = end = nullptr;
    }
    intptr_t n = start != nullptr ? end - start : 0;
    Dstr *part = dstr_make(ctx, start, n);
    if (part == nullptr)
        return 0;
    if (cut && n > 0) {
        /* The rest, its NUL included, shifts over the part. */
        intptr_t from = end - text;
        memmove(text + (start - text), text + from, static_cast<size_t>(source->used - from));
        source->used -= static_cast<int32_t>(n);
    }
    dstr_set_string(result, ctx, part);
    return 1;
}

int Dstr_replace(MTXID ctx, const Dstr *source, const char *pattern, const char *replacement, int all,
                 Dval *result)
{
    QVD_NIL(source);
    QVD_NIL(replacement);
    QVD_NIL(result);
    dstr_pattern pat(ctx, pattern);
    if (pat.get() == nullptr)
        return 0;
    /* Measure first, then write into a body of exactly that size: with exact growth,
     * appending match by match would copy the text once per match. */
    dstr_count_sink count;
    dstr_replace_scan(count, pat.get(), source, replacement, all);
    if (count.total + 1 > INT32_MAX - static_cast<int64_t>(sizeof(Dstr))) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return 0;
    }
    Dstr *out = Dstr_create(ctx, nullptr, static_cast<int32_t>(count.total));
    if (out == nullptr)
        return 0;
    dstr_body_sink sink{ctx, out};
    if (!dstr_replace_scan(sink, pat.get(), source, replacement, all))
        return 0; /* the sink has freed its body */
    dstr_set_string(result, ctx, sink.out);
    return 1;
}

int Dstr_parse(MTXID ctx, const Dstr *source, const char *pattern, int all, Dval *result)
{
    QVD_NIL(source);
    QVD_NIL(result);
    dstr_pattern pat(ctx, pattern);
    if (pat.get() == nullptr)
        return 0;
    dstr_strarray arr(ctx);
    if (!arr.ok())
        return 0;
    int groups = dstr_pattern_groups(pat.get());

    const char *p = Dstr_getstr(source);
    const char *mstart = nullptr;
    const char *mend = nullptr;
    while (Regexp_execute(pat.get(), p) && Regexp_getmatch(pat.get(), &mstart, &mend) >= 0) {
        const char *next = mend;
        if (groups == 0) {
            if (!arr.push(mstart, mend - mstart))
                return 0;
        } else {
            for (int g = 1; g <= groups; g++) {
                const char *start = nullptr;
                const char *end = nullptr;
                bool took_part = dstr_group(pat.get(), g, &start, &end);
                if (!arr.push(start, took_part ? end - start : 0))
                    return 0;
                if (g == groups && took_part && end > p)
                    next = end;
            }
        }
        /* An empty match would be found again where it stands: it ends the scan. */
        if (!all || mstart == mend)
            break;
        p = next;
    }
    arr.deliver(result);
    return 1;
}

int Dstr_split(MTXID ctx, const Dstr *source, const char *pattern, Dval *result)
{
    QVD_NIL(source);
    QVD_NIL(result);
    dstr_pattern pat(ctx, pattern);
    if (pat.get() == nullptr)
        return 0;
    dstr_strarray arr(ctx);
    if (!arr.ok())
        return 0;

    const char *p = Dstr_getstr(source);
    const char *last = dstr_end(source);
    for (;;) {
        const char *start = nullptr;
        const char *end = nullptr;
        bool found = Regexp_execute(pat.get(), p) && Regexp_getmatch(pat.get(), &start, &end) >= 0;
        if (!found || (start == end && end == p)) {
            if (!arr.push(p, last - p))
                return 0;
            break;
        }
        if (!arr.push(p, start - p))
            return 0;
        p = end;
    }
    arr.deliver(result);
    return 1;
}

int Dstr_index(MTXID ctx, const Dstr *source, const char *text, Dval *result, int last)
{
    (void)ctx;
    QVD_NIL(source);
    QVD_NIL(text);
    QVD_NIL(result);
    const char *buf = Dstr_getstr(source);
    intptr_t blen = Dstr_length(source);
    intptr_t slen = static_cast<intptr_t>(strlen(text));
    intptr_t pos = String_search(buf, blen, text, slen);
    /* The last occurrence: search again just past each one found. */
    while (last && pos >= 0) {
        intptr_t from = pos + 1;
        intptr_t more = String_search(buf + from, blen - from, text, slen);
        if (more < 0)
            break;
        pos = from + more;
    }
    dstr_set_position(result, static_cast<int32_t>(pos));
    return 1;
}

int Dstr_regindex(MTXID ctx, const Dstr *source, const char *pattern, Dval *result, int last)
{
    QVD_NIL(source);
    QVD_NIL(result);
    dstr_pattern pat(ctx, pattern);
    if (pat.get() == nullptr)
        return 0;
    const char *text = Dstr_getstr(source);
    intptr_t tlen = static_cast<intptr_t>(strlen(text));
    intptr_t pos = dstr_regexp_search(text, 0, pat.get());
    /* Never past the terminating NUL: a pattern that matches the empty text matches there. */
    while (last && pos >= 0 && pos < tlen) {
        intptr_t from = pos + 1;
        intptr_t more = dstr_regexp_search(text + from, 0, pat.get());
        if (more < 0)
            break;
        pos = from + more;
    }
    dstr_set_position(result, static_cast<int32_t>(pos));
    return 1;
}

} // extern "C"
