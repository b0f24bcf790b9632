#define QVD_SRC "src/util/regexp"
/*
 * regexp.cpp - compiler and matcher of the engine's regular expressions, and the
 * byte-string search.
 *
 * The compiler parses the pattern twice: the first pass only counts the program's size
 * (so the record can be allocated in one block), the second emits the nodes. Nodes are
 * addressed by their offset in the program while compiling, so that inserting a node
 * before an operand just moves bytes.
 *
 * The matcher is a backtracking walk over the node program. It keeps its choice points
 * on a heap stack instead of the C stack, so that a loop over a long client text (each
 * repetition of "(a|b)*" leaves a choice behind) cannot overflow the process stack.
 * Group slots are only ever filled on the path that reached the end node, and the rule
 * is "the group node visited last on that path wins": the walk records every group node
 * it passes on a trail (cut back on backtracking) and fills the slots from the trail
 * once it succeeds, newest entry first, never overwriting a slot.
 */
#include "util/regexp.h"

#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

constexpr int REGEXP_MSG = 4100; /* "regular expression compilation error: %1" */

/* What a parsed piece can do, passed up the parser. */
constexpr int WORST = 0;    /* none of the below */
constexpr int HASWIDTH = 1; /* never matches the empty text */
constexpr int SIMPLE = 2;   /* one character: may be counted by STAR or PLUS */
constexpr int SPSTART = 4;  /* starts with * or ?: worth looking for a required literal */

constexpr int FAILED = -1; /* parser result after an error was reported */

/* Characters that end a literal run. */
constexpr const char META[] = "^$.[()|?+*\\";

constexpr int PATTERN_KEPT = 100; /* characters of the pattern named in error texts */
constexpr int MESSAGE_KEPT = 95;  /* characters of the error itself */

/* One way the walk may still go when the current one fails. */
struct Choice {
    const char *pos;     /* subject position to resume at (STAR/PLUS: where counting began) */
    intptr_t count;      /* STAR/PLUS: repetitions taken on the current try */
    uint64_t node : 16;  /* BRANCH: the alternative to try next; STAR/PLUS: the repetition node */
    uint64_t trail : 48; /* trail length when the choice was made */
};

/* A group node passed on the current path: the subject offset it was reached at (from
 * the start of the subject) above the node kind (REGEXP_OPEN + n or REGEXP_CLOSE + n). */
using Mark = uint64_t;
constexpr int MARK_KIND_BITS = 6;

/*
 * A stack in chunks of CHUNK entries: growing never moves entries, and no single block
 * is larger than a chunk. Chunks stay allocated between executions up to a budget, so
 * that repeated matches over long texts do not fetch fresh memory each time.
 * Pushing throws std::bad_alloc when a chunk cannot be had.
 */
template <typename T> class ChunkStack {
  public:
    static constexpr size_t CHUNK = 4096;

    ChunkStack() = default;
    ChunkStack(const ChunkStack &) = delete;
    ChunkStack &operator=(const ChunkStack &) = delete;
    ~ChunkStack() { trim(0); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return chunks_[i / CHUNK][i % CHUNK]; }
    T &back() { return (*this)[size_ - 1]; }
    void pop() { size_--; }
    void cut(size_t n) { size_ = n < size_ ? n : size_; }
    void clear() { size_ = 0; }

    void push(const T &v)
    {
        if (size_ == chunks_.size() * CHUNK)
            grow();
        (*this)[size_++] = v;
    }

    /* Frees the chunks beyond the first keep ones; the stack must be empty. */
    void trim(size_t keep)
    {
        while (chunks_.size() > keep) {
            ::operator delete(chunks_.back());
            chunks_.pop_back();
        }
    }

  private:
    std::vector<T *> chunks_;
    size_t size_ = 0;

    void grow()
    {
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(2 * chunks_.size() + 8); /* so that push_back below cannot throw */
        chunks_.push_back(static_cast<T *>(::operator new(CHUNK * sizeof(T))));
    }
};

/* Bytes of stack chunks kept for the next execution. */
constexpr size_t KEEP_BYTES = 8u << 20;

/* Process-wide compilation and matching state. */
struct RegState {
    /* compiling */
    const char *parse;   /* position in the pattern */
    int npar;            /* number the next group gets */
    long size;           /* program size counted by the first pass */
    unsigned char *code; /* program being emitted; null while counting */
    long emit;           /* offset of the next byte to emit */
    char pattern[PATTERN_KEPT + 1]; /* head of the pattern compiled last, for error texts */

    /* matching */
    const char *bol; /* start of the subject */
    ChunkStack<Choice> choices;
    ChunkStack<Mark> trail;
};

RegState rg;

inline bool ismult(char c) { return c == '*' || c == '+' || c == '?'; }

/* Reports a compilation or matching error: message 4100, printed at once. */
void regerror(const char *msg)
{
    char text[PATTERN_KEPT + 2 + MESSAGE_KEPT + 1];
    size_t n = strlen(rg.pattern);
    memcpy(text, rg.pattern, n);
    text[n++] = ':';
    text[n++] = ' ';
    size_t m = strnlen(msg, MESSAGE_KEPT);
    memcpy(text + n, msg, m);
    text[n + m] = '\0';

    /* Print only this entry: errors the caller has pending stay on the stack. */
    Estk *before = estk_curtop();
    ESTK_PUSH(EMI_MESSAGE, REGEXP_MSG, text);
    if (estk_curtop() != before)
        estk_pnp(0);
}

int fail(const char *msg)
{
    regerror(msg);
    return FAILED;
}

/* ---- emitters: node offsets into rg.code; no-ops (counting only) in the first pass ---- */

int regnode(int op)
{
    if (rg.code == nullptr) {
        rg.size += 3;
        return 0;
    }
    QVD_ASSERT(rg.emit + 3 <= rg.size);
    long ret = rg.emit;
    rg.code[rg.emit++] = static_cast<unsigned char>(op);
    rg.code[rg.emit++] = 0;
    rg.code[rg.emit++] = 0;
    return static_cast<int>(ret);
}

void regc(int b)
{
    if (rg.code == nullptr) {
        rg.size++;
        return;
    }
    QVD_ASSERT(rg.emit + 1 <= rg.size);
    rg.code[rg.emit++] = static_cast<unsigned char>(b);
}

/* Puts a node of kind op in front of the operand at offset opnd, moving the operand. */
void reginsert(int op, int opnd)
{
    if (rg.code == nullptr) {
        rg.size += 3;
        return;
    }
    QVD_ASSERT(rg.emit + 3 <= rg.size);
    memmove(rg.code + opnd + 3, rg.code + opnd, static_cast<size_t>(rg.emit - opnd));
    rg.emit += 3;
    rg.code[opnd] = static_cast<unsigned char>(op);
    rg.code[opnd + 1] = 0;
    rg.code[opnd + 2] = 0;
}

int next_offset(const unsigned char *code, int p)
{
    int dist = (code[p + 1] << 8) | code[p + 2];
    if (dist == 0)
        return FAILED;
    return code[p] == REGEXP_BACK ? p - dist : p + dist;
}

/* Sets the next distance of the last node of the chain that starts at p. */
void regtail(int p, int val)
{
    if (rg.code == nullptr)
        return;
    int scan = p;
    for (int t; (t = next_offset(rg.code, scan)) != FAILED;)
        scan = t;
    int dist = rg.code[scan] == REGEXP_BACK ? scan - val : val - scan;
    rg.code[scan + 1] = static_cast<unsigned char>((dist >> 8) & 0377);
    rg.code[scan + 2] = static_cast<unsigned char>(dist & 0377);
}

/* regtail on the operand of an alternative; nothing for other nodes. */
void regoptail(int p, int val)
{
    if (rg.code == nullptr || p == FAILED || rg.code[p] != REGEXP_BRANCH)
        return;
    regtail(p + 3, val);
}

/* ---- parser ---- */

int regbranch(int *flagp);
int regpiece(int *flagp);
int regatom(int *flagp);

/* An expression: branches separated by "|", inside a group when paren is set. */
int reg(int paren, int *flagp)
{
    int ret = FAILED;
    int parno = 0;
    int flags;

    *flagp = HASWIDTH;
    if (paren) {
        if (rg.npar >= NSUBEXP)
            return fail("too many ()");
        parno = rg.npar++;
        ret = regnode(REGEXP_OPEN + parno);
    }

    int br = regbranch(&flags);
    if (br == FAILED)
        return FAILED;
    if (paren)
        regtail(ret, br); /* OPEN -> first branch */
    else
        ret = br;
    if (!(flags & HASWIDTH))
        *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*rg.parse == '|') {
        rg.parse++;
        br = regbranch(&flags);
        if (br == FAILED)
            return FAILED;
        regtail(ret, br); /* branch -> branch */
        if (!(flags & HASWIDTH))
            *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }

    int ender = regnode(paren ? REGEXP_CLOSE + parno : REGEXP_END);
    regtail(ret, ender);
    if (rg.code != nullptr)
        for (int b = ret; b != FAILED; b = next_offset(rg.code, b))
            regoptail(b, ender); /* every branch's tail -> the closing node */

    if (paren) {
        if (*rg.parse != ')')
            return fail("unmatched ()");
        rg.parse++;
    } else if (*rg.parse != '\0') {
        return fail(*rg.parse == ')' ? "unmatched ()" : "junk on end");
    }
    return ret;
}

/* A branch: a run of pieces, NOTHING when it is empty. */
int regbranch(int *flagp)
{
    int flags;
    int chain = FAILED;

    *flagp = WORST;
    int ret = regnode(REGEXP_BRANCH);
    while (*rg.parse != '\0' && *rg.parse != '|' && *rg.parse != ')') {
        int latest = regpiece(&flags);
        if (latest == FAILED)
            return FAILED;
        *flagp |= flags & HASWIDTH;
        if (chain == FAILED)
            *flagp |= flags & SPSTART;
        else
            regtail(chain, latest);
        chain = latest;
    }
    if (chain == FAILED)
        regnode(REGEXP_NOTHING);
    return ret;
}

/* An atom with its repetition operator. */
int regpiece(int *flagp)
{
    int flags;
    int ret = regatom(&flags);
    if (ret == FAILED)
        return FAILED;

    char op = *rg.parse;
    if (!ismult(op)) {
        *flagp = flags;
        return ret;
    }
    if (!(flags & HASWIDTH) && op != '?')
        return fail("*+ operand could be empty");
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (flags & SIMPLE)) {
        reginsert(REGEXP_STAR, ret);
    } else if (op == '*') {
        /* x* as (x&|), where & loops back to the alternative */
        reginsert(REGEXP_BRANCH, ret);
        regoptail(ret, regnode(REGEXP_BACK));
        regoptail(ret, ret);
        regtail(ret, regnode(REGEXP_BRANCH));
        regtail(ret, regnode(REGEXP_NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
        reginsert(REGEXP_PLUS, ret);
    } else if (op == '+') {
        /* x+ as x(&|), where & loops back to x */
        int next = regnode(REGEXP_BRANCH);
        regtail(ret, next);
        regtail(regnode(REGEXP_BACK), ret);
        regtail(next, regnode(REGEXP_BRANCH));
        regtail(ret, regnode(REGEXP_NOTHING));
    } else {
        /* x? as (x|) */
        reginsert(REGEXP_BRANCH, ret);
        regtail(ret, regnode(REGEXP_BRANCH));
        int next = regnode(REGEXP_NOTHING);
        regtail(ret, next);
        regoptail(ret, next);
    }
    rg.parse++;
    if (ismult(*rg.parse))
        return fail("nested *?+");
    return ret;
}

/* A set after "[" or "[^": its member bytes as the operand of an ANYOF or ANYBUT node. */
int regset(int *flagp)
{
    int ret;
    if (*rg.parse == '^') {
        ret = regnode(REGEXP_ANYBUT);
        rg.parse++;
    } else {
        ret = regnode(REGEXP_ANYOF);
    }
    if (*rg.parse == ']' || *rg.parse == '-')
        regc(*rg.parse++);
    while (*rg.parse != '\0' && *rg.parse != ']') {
        if (*rg.parse == '-') {
            rg.parse++;
            if (*rg.parse == ']' || *rg.parse == '\0') {
                regc('-');
            } else {
                /* The range's first byte is already a member. */
                int from = static_cast<unsigned char>(rg.parse[-2]) + 1;
                int to = static_cast<unsigned char>(rg.parse[0]);
                if (from > to + 1)
                    return fail("invalid [] range");
                for (; from <= to; from++)
                    regc(from);
                rg.parse++;
            }
        } else {
            regc(*rg.parse++);
        }
    }
    regc('\0');
    if (*rg.parse != ']')
        return fail("unmatched []");
    rg.parse++;
    *flagp |= HASWIDTH | SIMPLE;
    return ret;
}

int regatom(int *flagp)
{
    int ret;
    int flags;

    *flagp = WORST;
    char c = *rg.parse;
    if (c != '\0')
        rg.parse++;
    switch (c) {
    case '^':
        ret = regnode(REGEXP_BOL);
        break;
    case '$':
        ret = regnode(REGEXP_EOL);
        break;
    case '.':
        ret = regnode(REGEXP_ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
    case '[':
        ret = regset(flagp);
        break;
    case '(':
        ret = reg(1, &flags);
        if (ret == FAILED)
            return FAILED;
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
    case '\0':
    case '|':
    case ')':
        return fail("internal urp"); /* the branch loop stops before these */
    case '?':
    case '+':
    case '*':
        return fail("?+* follows nothing");
    case '\\':
        if (*rg.parse == '\0')
            return fail("trailing \\");
        ret = regnode(REGEXP_EXACTLY);
        regc(*rg.parse++);
        regc('\0');
        *flagp |= HASWIDTH | SIMPLE;
        break;
    default: {
        rg.parse--;
        size_t len = strcspn(rg.parse, META);
        if (len == 0)
            return fail("internal disaster");
        /* Leave the last character of a run to a following operator. */
        if (len > 1 && ismult(rg.parse[len]))
            len--;
        *flagp |= HASWIDTH;
        if (len == 1)
            *flagp |= SIMPLE;
        ret = regnode(REGEXP_EXACTLY);
        for (; len > 0; len--)
            regc(*rg.parse++);
        regc('\0');
        break;
    }
    }
    return ret;
}

/* ---- matcher ---- */

inline const unsigned char *regnext(const unsigned char *p)
{
    int dist = (p[1] << 8) | p[2];
    if (dist == 0)
        return nullptr;
    return *p == REGEXP_BACK ? p - dist : p + dist;
}

inline const char *operand(const unsigned char *p) { return reinterpret_cast<const char *>(p + 3); }

/* How often the single-character node p matches from s on, as many as possible. */
intptr_t regrepeat(const unsigned char *p, const char *s)
{
    const char *opnd = operand(p);
    intptr_t count = 0;
    switch (*p) {
    case REGEXP_ANY:
        count = static_cast<intptr_t>(strlen(s));
        break;
    case REGEXP_EXACTLY:
        while (s[count] != '\0' && s[count] == *opnd)
            count++;
        break;
    case REGEXP_ANYOF:
        while (s[count] != '\0' && strchr(opnd, s[count]) != nullptr)
            count++;
        break;
    case REGEXP_ANYBUT:
        while (s[count] != '\0' && strchr(opnd, s[count]) == nullptr)
            count++;
        break;
    default:
        regerror("internal foulup");
        count = 0;
        break;
    }
    return count;
}

/* For a STAR or PLUS node: the largest count from count down to its minimum after which
 * the following exact text can start, or -1 when there is none. */
inline intptr_t repeat_fit(const unsigned char *node, const char *base, intptr_t count)
{
    const unsigned char *next = regnext(node);
    char nextch = next != nullptr && *next == REGEXP_EXACTLY ? *operand(next) : '\0';
    intptr_t min = *node == REGEXP_STAR ? 0 : 1;
    if (nextch != '\0')
        while (count >= min && base[count] != nextch)
            count--;
    return count >= min ? count : -1;
}

/* Walks the program from its first node at subject position *inp. On success *inp is
 * the end of the match and the group slots of prog are filled. */
bool regmatch(Regexp *prog, const char **inp)
{
    const unsigned char *base = prog->program;
    ChunkStack<Choice> &cs = rg.choices;
    ChunkStack<Mark> &tr = rg.trail;
    cs.clear();
    tr.clear();

    const unsigned char *scan = base + 1;
    const char *in = *inp;
    for (;;) {
        if (scan == nullptr) {
            regerror("corrupted pointers");
            goto failed;
        }
        {
            const unsigned char *next = regnext(scan);
            int op = *scan;
            switch (op) {
            case REGEXP_BOL:
                if (in != rg.bol)
                    goto failed;
                break;
            case REGEXP_EOL:
                if (*in != '\0')
                    goto failed;
                break;
            case REGEXP_ANY:
                if (*in == '\0')
                    goto failed;
                in++;
                break;
            case REGEXP_EXACTLY: {
                const char *opnd = operand(scan);
                if (*opnd != *in)
                    goto failed;
                size_t len = strlen(opnd);
                if (len > 1 && strncmp(opnd, in, len) != 0)
                    goto failed;
                in += len;
                break;
            }
            case REGEXP_ANYOF:
                if (*in == '\0' || strchr(operand(scan), *in) == nullptr)
                    goto failed;
                in++;
                break;
            case REGEXP_ANYBUT:
                if (*in == '\0' || strchr(operand(scan), *in) != nullptr)
                    goto failed;
                in++;
                break;
            case REGEXP_NOTHING:
            case REGEXP_BACK:
                break;
            case REGEXP_BRANCH:
                /* A chain of alternatives leaves the later ones to come back to. */
                if (next != nullptr && *next == REGEXP_BRANCH)
                    cs.push(Choice{in, 0, static_cast<uint64_t>(next - base), tr.size()});
                next = scan + 3;
                break;
            case REGEXP_STAR:
            case REGEXP_PLUS: {
                intptr_t no = repeat_fit(scan, in, regrepeat(scan + 3, in));
                if (no < 0)
                    goto failed;
                cs.push(Choice{in, no, static_cast<uint64_t>(scan - base), tr.size()});
                in += no;
                break;
            }
            case REGEXP_END:
                /* The last node of a group passed on this path fills its slot. */
                for (size_t i = tr.size(); i-- > 0;) {
                    unsigned gop = static_cast<unsigned>(tr[i] & ((1u << MARK_KIND_BITS) - 1));
                    const char **slot = gop > REGEXP_CLOSE ? &prog->endp[gop - REGEXP_CLOSE] : &prog->startp[gop - REGEXP_OPEN];
                    if (*slot == nullptr)
                        *slot = rg.bol + (tr[i] >> MARK_KIND_BITS);
                }
                *inp = in;
                return true;
            default:
                if ((op > REGEXP_OPEN && op < REGEXP_OPEN + NSUBEXP) || (op > REGEXP_CLOSE && op < REGEXP_CLOSE + NSUBEXP)) {
                    tr.push(static_cast<Mark>(in - rg.bol) << MARK_KIND_BITS | static_cast<Mark>(op));
                    break;
                }
                regerror("memory corruption");
                goto failed;
            }
            scan = next;
            continue;
        }

    failed:
        /* Resume at the newest choice left, or give up. */
        for (;;) {
            if (cs.empty())
                return false;
            Choice &c = cs.back();
            tr.cut(c.trail);
            const unsigned char *node = base + c.node;
            if (*node == REGEXP_BRANCH) {
                const unsigned char *after = regnext(node);
                in = c.pos;
                if (after != nullptr && *after == REGEXP_BRANCH)
                    c.node = static_cast<uint64_t>(after - base);
                else
                    cs.pop();
                scan = node + 3;
                break;
            }
            intptr_t no = repeat_fit(node, c.pos, c.count - 1);
            if (no < 0) {
                cs.pop();
                continue;
            }
            c.count = no;
            in = c.pos + no;
            scan = regnext(node);
            break;
        }
    }
}

void clear_slots(Regexp *prog)
{
    for (int i = 0; i < NSUBEXP; i++) {
        prog->startp[i] = nullptr;
        prog->endp[i] = nullptr;
    }
}

/* One attempt at position s. */
bool regtry(Regexp *prog, const char *s)
{
    clear_slots(prog);
    const char *end = s;
    if (!regmatch(prog, &end))
        return false;
    prog->startp[0] = s;
    prog->endp[0] = end;
    return true;
}

bool execute(Regexp *prog, const char *text)
{
    if (prog->must != nullptr && strstr(text, prog->must) == nullptr)
        return false;
    rg.bol = text;
    if (prog->anchored)
        return regtry(prog, text);
    if (prog->first != '\0') {
        for (const char *s = strchr(text, prog->first); s != nullptr; s = strchr(s + 1, prog->first))
            if (regtry(prog, s))
                return true;
        return false;
    }
    const char *s = text;
    do {
        if (regtry(prog, s))
            return true;
    } while (*s++ != '\0');
    return false;
}

template <typename T> void release_stack(ChunkStack<T> &st)
{
    st.clear();
    st.trim(KEEP_BYTES / 2 / (ChunkStack<T>::CHUNK * sizeof(T)));
}

} // namespace

extern "C" {

Regexp *Regexp_compile(MTXID mtx, const char *pattern)
{
    int flags;

    if (pattern == nullptr) {
        rg.pattern[0] = '\0';
        regerror("NULL argument");
        return nullptr;
    }
    size_t kept = strnlen(pattern, PATTERN_KEPT);
    memcpy(rg.pattern, pattern, kept);
    rg.pattern[kept] = '\0';

    /* First pass: legality and size. */
    rg.parse = pattern;
    rg.npar = 1;
    rg.size = 0;
    rg.code = nullptr;
    regc(REGEXP_MAGIC);
    if (reg(0, &flags) == FAILED)
        return nullptr;
    if (rg.size >= REGEXP_MAXPROG) {
        regerror("regexp too big");
        return nullptr;
    }

    Regexp *r = static_cast<Regexp *>(Mtx_alloc(mtx, sizeof(Regexp) + static_cast<size_t>(rg.size)));
    if (r == nullptr) {
        regerror("out of space");
        return nullptr;
    }

    /* Second pass: emit. */
    rg.parse = pattern;
    rg.npar = 1;
    rg.code = r->program;
    rg.emit = 0;
    regc(REGEXP_MAGIC);
    int top = reg(0, &flags);
    rg.code = nullptr;
    if (top == FAILED) {
        Mtx_free(mtx, r);
        return nullptr;
    }
    QVD_ASSERT(rg.emit == rg.size); /* both passes saw the same program */

    clear_slots(r);
    r->first = '\0';
    r->anchored = 0;
    r->must = nullptr;
    r->mustlen = 0;
    const unsigned char *scan = r->program + 1; /* the first top-level branch */
    if (*regnext(scan) == REGEXP_END) {
        /* One top-level branch: its nodes all lie on every match. */
        scan += 3;
        if (*scan == REGEXP_EXACTLY)
            r->first = *operand(scan);
        else if (*scan == REGEXP_BOL)
            r->anchored = 1;
        if (flags & SPSTART) {
            /* Ties go to the later text: the first character check covers the start. */
            const char *longest = nullptr;
            size_t len = 0;
            for (; scan != nullptr; scan = regnext(scan))
                if (*scan == REGEXP_EXACTLY && strlen(operand(scan)) >= len) {
                    longest = operand(scan);
                    len = strlen(longest);
                }
            r->must = longest;
            r->mustlen = static_cast<int32_t>(len);
        }
    }
    return r;
}

int Regexp_execute(Regexp *prog, const char *text)
{
    if (prog == nullptr || text == nullptr) {
        regerror("NULL parameter");
        return 0;
    }
    if (prog->program[0] != REGEXP_MAGIC) {
        regerror("corrupted program");
        return 0;
    }
    /* A failed execution leaves no match behind, not the previous text's. */
    clear_slots(prog);
    bool found;
    try {
        found = execute(prog, text);
    } catch (const std::bad_alloc &) {
        clear_slots(prog);
        regerror("out of space");
        found = false;
    }
    release_stack(rg.choices);
    release_stack(rg.trail);
    return found ? 1 : 0;
}

int Regexp_compexec(MTXID mtx, const char *pattern, const char *text)
{
    Regexp *r = Regexp_compile(mtx, pattern);
    if (r == nullptr)
        return 0;
    int found = Regexp_execute(r, text);
    Mtx_free(mtx, r);
    return found;
}

intptr_t Regexp_getmatch(const Regexp *prog, const char **start, const char **end)
{
    QVD_NIL(prog);
    if (prog->startp[0] == nullptr || prog->endp[0] == nullptr)
        return -1;
    if (start != nullptr)
        *start = prog->startp[0];
    if (end != nullptr)
        *end = prog->endp[0];
    return prog->endp[0] - prog->startp[0];
}

int Regexp_getnsubs(const Regexp *prog)
{
    QVD_NIL(prog);
    int n = 0;
    while (n + 1 < NSUBEXP && prog->startp[n + 1] != nullptr && prog->endp[n + 1] != nullptr)
        n++;
    return n;
}

intptr_t Regexp_getsubstr(const Regexp *prog, int inx, const char **start, const char **end)
{
    QVD_NIL(prog);
    inx++; /* slot of the group */
    QVD_ASSERT(inx > 0 && inx < NSUBEXP);
    if (prog->startp[inx] == nullptr || prog->endp[inx] == nullptr)
        return -1;
    if (start != nullptr)
        *start = prog->startp[inx];
    if (end != nullptr)
        *end = prog->endp[inx];
    return prog->endp[inx] - prog->startp[inx];
}

intptr_t String_search(const char *buf, intptr_t blen, const char *pat, intptr_t slen)
{
    QVD_ASSERT(slen >= 0 && blen >= 0);
    QVD_NIL(buf);
    QVD_NIL(pat);
    if (slen == 0 || slen > blen)
        return -1;

    const unsigned char *b = reinterpret_cast<const unsigned char *>(buf);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pat);

    /* Each byte value maps to its last position (from 1) in the pattern, 0 if absent. */
    intptr_t last[256] = {};
    for (intptr_t k = 1; k <= slen; k++)
        last[p[k - 1]] = k;

    intptr_t e = slen - 1; /* buffer index under the pattern's last byte */
    intptr_t m = 0;        /* bytes matched, from the right */
    while (e < blen) {
        unsigned char x = b[e - m];
        intptr_t t = last[x];
        if (t == 0) {
            e = e - m + slen;
            m = 0;
        } else if (x == p[slen - 1 - m]) {
            if (++m == slen)
                return e - slen + 1;
        } else {
            intptr_t shift = slen - t - m;
            e += shift > 0 ? shift : 1;
            m = 0;
        }
    }
    return -1;
}

} // extern "C"
