#define QVD_SRC "src/acc/dtxt"
#include "acc/dtxt.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <string>

#include "acc/bnry.h"
#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "util/qvd.h"
#include "util/sdl.h"

/*
 * Writers build the whole text in one std::string and append it to the Dstr once: a Dstr
 * grows exactly, so appending piece by piece would copy the text once per piece.
 *
 * Readers work on one bounded cursor: every function takes the position of a value's
 * letter and the end of the text, never looks at end or beyond, and answers the position
 * behind the value or null after pushing its error. A reader that fails frees whatever it
 * allocated itself; the cell it was filling is then undefined and owns nothing.
 */

namespace {

constexpr int DTXT_MSG_BAD = 5300;    /* not a value text */
constexpr int DTXT_MSG_STRING = 5400; /* string or binary */
constexpr int DTXT_MSG_ARRAY = 4404;
constexpr int DTXT_MSG_TABLE = 4504;
constexpr int DTXT_MSG_CPST = 4902;

/* Nesting a text may have. Texts come from peers; without a bound, a text of a few
 * thousand "o" letters would exhaust the stack. */
constexpr int DTXT_MAX_DEPTH = 100;
/* Cells the copies of prototypes may make while one text is read: this many per
 * character of the text, and the floor besides. A text the writers make asks for about
 * one copy of each prototype it holds; a text that asks for more is refused as malformed. */
constexpr int64_t DTXT_COPY_PER_CHAR = 16;
constexpr int64_t DTXT_COPY_FLOOR = 4096;

/* ---------------------------------------------------------------- writing */

/* The escaped form of each byte of a string: one or two characters from 0x20 to 0x7f. */
struct DtxtEscape {
    char text[2];
    int8_t len;
};

constexpr std::array<DtxtEscape, 256> dtxt_escapes = [] {
    std::array<DtxtEscape, 256> t{};
    for (int c = 0; c < 256; c++) {
        DtxtEscape &e = t[static_cast<size_t>(c)];
        if (c == '\'') {
            e = {{'\'', 'G'}, 2};
        } else if (c == '"') {
            e = {{'\'', 'B'}, 2};
        } else if (c == '`') {
            e = {{'"', '@'}, 2};
        } else if (c < 0x20) {
            e = {{'\'', static_cast<char>(c + 0x20)}, 2};
        } else if (c >= 0x80 && c <= 0x9f) {
            e = {{'"', static_cast<char>(c - 0x20)}, 2};
        } else if (c >= 0xa0) {
            e = {{'`', static_cast<char>(c - 0x80)}, 2};
        } else {
            e = {{static_cast<char>(c), 0}, 1};
        }
    }
    return t;
}();

/* Eight bytes at a time (tails, and processors without SSE2): the tests on a word of
 * eight text bytes that tell whether any of them is special. Only "any" is exact (a
 * borrow may mark a byte above a true one), so a word that tests positive is looked at
 * byte by byte. */
constexpr uint64_t DTXT_ONES = 0x0101010101010101ull;
constexpr uint64_t DTXT_HIGHS = 0x8080808080808080ull;

inline uint64_t dtxt_load8(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

/* Some byte of w is below n (n at most 0x80). */
inline bool dtxt_any_below(uint64_t w, unsigned n) { return ((w - DTXT_ONES * n) & ~w & DTXT_HIGHS) != 0; }

/* Some byte of w equals c. */
inline bool dtxt_any_equal(uint64_t w, unsigned c) { return dtxt_any_below(w ^ (DTXT_ONES * c), 1); }

#if defined(__SSE2__)
/* Sixteen bytes at a time where the processor has SSE2 (every x86-64 does). */
inline __m128i dtxt_escape_bytes16(const unsigned char *p)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    /* Signed, bytes from 0x80 up are negative: one comparison finds them and those
     * below 0x20. */
    __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
    return m;
}

inline __m128i dtxt_special_bytes16(const unsigned char *p)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i m = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
    return m;
}

inline int dtxt_escape_mask16(const unsigned char *p) { return _mm_movemask_epi8(dtxt_escape_bytes16(p)); }
inline int dtxt_special_mask16(const unsigned char *p) { return _mm_movemask_epi8(dtxt_special_bytes16(p)); }

/* The first byte of the 64 from p on that a writer (escape) or a reader (special)
 * must look at, or p + 64: four vectors are tested with one branch, as plain runs are
 * long as a rule. */
template <bool escape>
inline const unsigned char *dtxt_scan64(const unsigned char *p)
{
    auto bytes16 = [](const unsigned char *at) { return escape ? dtxt_escape_bytes16(at) : dtxt_special_bytes16(at); };
    __m128i a = bytes16(p), b = bytes16(p + 16), c = bytes16(p + 32), d = bytes16(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0)
        return p + 64;
    uint64_t m = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                 static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                 static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                 static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    return p + __builtin_ctzll(m);
}
#endif

/* The first byte from p on (p <= end) that a string's text must escape, or end. */
const unsigned char *dtxt_next_escape(const unsigned char *p, const unsigned char *end)
{
#if defined(__SSE2__)
    while (end - p >= 64) {
        const unsigned char *q = dtxt_scan64<true>(p);
        if (q != p + 64)
            return q;
        p = q;
    }
    while (end - p >= 16) {
        if (int m = dtxt_escape_mask16(p); m != 0)
            return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        uint64_t w = dtxt_load8(p);
        if ((w & DTXT_HIGHS) != 0 || dtxt_any_below(w, 0x20) || dtxt_any_equal(w, '\'') ||
            dtxt_any_equal(w, '"') || dtxt_any_equal(w, '`'))
            break;
        p += 8;
    }
    while (p < end && dtxt_escapes[*p].len == 1)
        p++;
    return p;
}

/* The first byte from p on (p <= end) that a string's text reader must look at: an
 * escape letter or a NUL; else end. */
inline bool dtxt_read_special(unsigned char c) { return c == '\'' || c == '"' || c == '`' || c == 0; }

const char *dtxt_next_special(const char *text, const char *end)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *e = reinterpret_cast<const unsigned char *>(end);
#if defined(__SSE2__)
    while (e - p >= 64) {
        const unsigned char *q = dtxt_scan64<false>(p);
        if (q != p + 64)
            return reinterpret_cast<const char *>(q);
        p = q;
    }
    while (e - p >= 16) {
        if (int m = dtxt_special_mask16(p); m != 0)
            return reinterpret_cast<const char *>(p + __builtin_ctz(static_cast<unsigned>(m)));
        p += 16;
    }
#endif
    while (e - p >= 8) {
        uint64_t w = dtxt_load8(p);
        if (dtxt_any_below(w, 1) || dtxt_any_equal(w, '\'') || dtxt_any_equal(w, '"') || dtxt_any_equal(w, '`'))
            break;
        p += 8;
    }
    while (p < e && !dtxt_read_special(*p))
        p++;
    return reinterpret_cast<const char *>(p);
}

constexpr char dtxt_hexdigits[] = "0123456789ABCDEF";

/* A text written straight into a block of a context, for texts that leave as blocks:
 * the block grows as the text does (its size given once where the writer knows it) and
 * is handed over whole. Memory running out throws NoRoom, with nothing pushed: the
 * caller reports it. */
class DtxtBlock {
  public:
    struct NoRoom {};
    explicit DtxtBlock(MTXID ctx) : ctx_(ctx) {}
    DtxtBlock(const DtxtBlock &) = delete;
    DtxtBlock &operator=(const DtxtBlock &) = delete;
    ~DtxtBlock()
    {
        if (text_ != nullptr)
            Mtx_free(ctx_, text_);
    }
    size_t size() const { return size_; }
    char *data() { return text_; }
    /* As std::string's: at least doubling, so that many small reservations cost as
     * little as one large one. */
    void reserve(size_t want)
    {
        if (want > room_)
            grow(std::max(want, 2 * room_));
    }
    void resize(size_t want)
    {
        reserve(want);
        size_ = want;
    }
    void append(const char *bytes, size_t n)
    {
        reserve(size_ + n);
        memcpy(text_ + size_, bytes, n);
        size_ += n;
    }
    void append(const char *first, const char *last) { append(first, static_cast<size_t>(last - first)); }
    DtxtBlock &operator+=(char c)
    {
        append(&c, 1);
        return *this;
    }
    DtxtBlock &operator+=(const char *text)
    {
        append(text, strlen(text));
        return *this;
    }
    /* The block, NUL-terminated, now the caller's; its length in *length. */
    char *release(int32_t *length)
    {
        if (text_ == nullptr)
            grow(0);
        text_[size_] = '\0';
        *length = static_cast<int32_t>(size_);
        char *text = text_;
        text_ = nullptr;
        size_ = room_ = 0;
        return text;
    }

  private:
    /* Room for want bytes and a NUL: a new block and the text moved, the old freed, so a
     * failure pushes nothing. */
    void grow(size_t want)
    {
        want = std::max<size_t>(want, 256);
        auto *bigger = static_cast<char *>(Mtx_alloc(ctx_, want + 1));
        if (bigger == nullptr)
            throw NoRoom{};
        if (text_ != nullptr) {
            memcpy(bigger, text_, size_);
            Mtx_free(ctx_, text_);
        }
        text_ = bigger;
        room_ = want;
    }

    MTXID ctx_;
    char *text_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0; /* bytes the block holds before its NUL */
};

/* Writes the text forms into out: a std::string, or a DtxtBlock. */
template <class Out>
struct DtxtWriter {
    Out out;
    bool raw; /* nonasc form: binaries carry their bytes raw */

    void num(int64_t v)
    {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    /* A family letter, a count and the "," behind it. */
    void counted(char letter, int64_t count)
    {
        out += letter;
        num(count);
        out += ',';
    }
    /* The body of a string or binary cell; without one, the bare letter is written and
     * the answer is null. */
    template <class Body>
    const Body *body_or_bare(const Dval *cell, char bare)
    {
        if (!Dval_is_init(cell) || Dval_get_ptr(cell) == nullptr) {
            out += bare;
            return nullptr;
        }
        return static_cast<const Body *>(Dval_get_ptr(cell));
    }
    void value(const Dval *cell);
    void string(const Dval *cell);
    void binary(const Dval *cell);
    void array(const Dval *cell);
    void table(const Dval *cell);
    void composite(const Dval *cell);
};

char dtxt_letter(const Dval *cell)
{
    return static_cast<char>((Dval_is_init(cell) ? 0x60 : 0x40) + Dval_get_basetype(cell));
}

template <class Out>
void DtxtWriter<Out>::string(const Dval *cell)
{
    const Dstr *body = body_or_bare<Dstr>(cell, 'L');
    if (body == nullptr)
        return;
    int32_t len = Dstr_length(body);
    counted('l', len);
    const auto *text = reinterpret_cast<const unsigned char *>(Dstr_getstr(body));
    const unsigned char *end = text + len;
    /* Runs that stand for themselves are copied whole; the output is sized once, from
     * the first run on: for the text alone when nothing needs an escape, else with room
     * for an escape in every eighth character, so that it grows (and moves what it
     * holds) only for texts that are mostly escapes. */
    const unsigned char *run = text;
    const unsigned char *stop = dtxt_next_escape(run, end);
    out.reserve(out.size() + static_cast<size_t>(len) + (stop == end ? 0 : static_cast<size_t>(len) / 8 + 16));
    for (;;) {
        out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(stop - run));
        if (stop == end)
            return;
        const DtxtEscape &e = dtxt_escapes[*stop];
        out.append(e.text, 2);
        run = stop + 1;
        stop = dtxt_next_escape(run, end);
    }
}

template <class Out>
void DtxtWriter<Out>::binary(const Dval *cell)
{
    const Bnry *body = body_or_bare<Bnry>(cell, 'S');
    if (body == nullptr)
        return;
    int32_t len = Bnry_length(body);
    const uint8_t *bytes = Bnry_getptr(body);
    counted('s', len);
    if (raw) {
        out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(len));
        return;
    }
    size_t at = out.size();
    out.resize(at + 2 * static_cast<size_t>(len));
    char *d = out.data() + at;
    for (int32_t i = 0; i < len; i++) {
        *d++ = dtxt_hexdigits[bytes[i] >> 4];
        *d++ = dtxt_hexdigits[bytes[i] & 0xf];
    }
}

template <class Out>
void DtxtWriter<Out>::array(const Dval *cell)
{
    if (!Dval_is_init(cell)) {
        out += 'M';
        value(Dary_getidval(cell));
        return;
    }
    auto *body = static_cast<const Dary *>(Dval_get_ptr(cell));
    QVD_NIL(body);
    QVD_ASSERT(body->signature == DARY_SIGNATURE);
    counted('m', body->asize);
    num(body->esize);
    const Dval *slots = reinterpret_cast<const Dval *>(body + 1);
    for (int64_t s = 0; s < body->asize; s++)
        value(slots + s * body->esize);
}

template <class Out>
void DtxtWriter<Out>::table(const Dval *cell)
{
    if (!Dval_is_init(cell)) {
        Dval *key = nullptr, *val = nullptr;
        Tabl_getidvals(cell, &key, &val);
        out += 'N';
        value(key);
        value(val);
        return;
    }
    auto *body = static_cast<const Tabl *>(Dval_get_ptr(cell));
    QVD_NIL(body);
    QVD_ASSERT(body->signature == TABL_SIGNATURE);
    counted('n', body->max);
    num(body->lastdel);
    value(&body->deflt);
    value(&body->keys);
    value(&body->values);
}

template <class Out>
void DtxtWriter<Out>::composite(const Dval *cell)
{
    const Dval *body = Cpst_getbody(cell);
    const Dval *end = body + Dval_get_ival(body);
    out += 'p';
    num(Dval_get_ival(body) - 1);
    for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m))
        value(m);
}

template <class Out>
void DtxtWriter<Out>::value(const Dval *cell)
{
    QVD_NIL(cell);
    int bt = Dval_get_basetype(cell);
    switch (bt) {
    case BT_STRING:
        string(cell);
        return;
    case BT_BINARY:
        binary(cell);
        return;
    case BT_ARRAY:
        array(cell);
        return;
    case BT_TABLE:
        table(cell);
        return;
    case BT_GENERIC: {
        if (!Dval_is_init(cell)) {
            out += 'O';
            return;
        }
        Dval held = *cell; /* a generic never holds an inline composite */
        Dval_set_generic(&held, 0);
        out += 'o';
        value(&held);
        return;
    }
    case BT_COMP:
        composite(cell);
        return;
    case BT_FLOAT:
        out += dtxt_letter(cell);
        if (Dval_is_init(cell))
            out += Sdl_ftoa(static_cast<double>(Dval_get_fval(cell)));
        return;
    case BT_VOID:
        out += dtxt_letter(cell);
        return;
    case BT_BAD:
    case BT_PTR:
        QVD_ASSERT(false);
        return;
    default:
        QVD_ASSERT(bt >= BT_INTEGER && bt <= BT_TIME);
        out += dtxt_letter(cell);
        if (Dval_is_init(cell))
            num(Dval_get_ival(cell));
        return;
    }
}

enum class DtxtFamily { value, string, binary, array, composite };

/* The text under construction. One buffer serves every call so its capacity is reused;
 * a call made while it is in use (none today) gets a buffer of its own. Capacity above
 * DTXT_KEEP_BYTES is given back after the call. */
std::string dtxt_buffer;
bool dtxt_buffer_busy = false;
constexpr size_t DTXT_KEEP_BYTES = 4u << 20;

/* Builds one cell's text and hands it to finish (const std::string & -> R), whose answer
 * it answers; fail when the text cannot be built (101 pushed). */
template <class R, class F>
R dtxt_build(const Dval *cell, bool raw, DtxtFamily family, R fail, F &&finish)
{
    QVD_NIL(cell);
    bool shared = !dtxt_buffer_busy;
    DtxtWriter<std::string> w{{}, raw};
    if (shared) {
        w.out.swap(dtxt_buffer);
        w.out.clear();
        dtxt_buffer_busy = true;
    }
    struct Release {
        DtxtWriter<std::string> &w;
        bool shared;
        ~Release()
        {
            if (!shared)
                return;
            if (w.out.capacity() <= DTXT_KEEP_BYTES)
                w.out.swap(dtxt_buffer);
            dtxt_buffer_busy = false;
        }
    } release{w, shared};
    try {
        switch (family) {
        case DtxtFamily::value:
            w.value(cell);
            break;
        case DtxtFamily::string:
            w.string(cell);
            break;
        case DtxtFamily::binary:
            w.binary(cell);
            break;
        case DtxtFamily::array:
            w.array(cell);
            break;
        case DtxtFamily::composite:
            w.composite(cell);
            break;
        }
    } catch (const std::bad_alloc &) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return fail;
    }
    if (w.out.size() > static_cast<size_t>(INT32_MAX) - 64) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return fail;
    }
    return finish(static_cast<const std::string &>(w.out));
}

/* Writes one cell's text and appends it to dstr (a new Dstr in ctx when null). */
Dstr *dtxt_write(MTXID ctx, Dstr *dstr, const Dval *cell, bool raw, DtxtFamily family)
{
    return dtxt_build<Dstr *>(cell, raw, family, nullptr, [ctx, dstr](const std::string &out) -> Dstr * {
        if (dstr == nullptr)
            return Dstr_create(ctx, out.data(), static_cast<int32_t>(out.size()));
        if (out.empty())
            return dstr;
        return Dstr_catstr(ctx, dstr, out.data(), static_cast<int32_t>(out.size()));
    });
}

/* ---------------------------------------------------------------- reading */

bool dtxt_isdigit(char c) { return c >= '0' && c <= '9'; }

/* An unsigned decimal run at p; saturates instead of overflowing (every count is checked
 * against the text that remains afterwards, so a saturated count is refused there). */
const char *dtxt_count(const char *p, const char *end, int64_t *value)
{
    int64_t v = 0;
    for (; p < end && dtxt_isdigit(*p); p++)
        v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (*p - '0');
    *value = v;
    return p;
}

/* The value atol gives for the text at p, without reading past end: blanks, a sign, the
 * digits; saturated rather than overflowing. */
int64_t dtxt_atoll(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+'))
        neg = *p++ == '-';
    int64_t v = 0;
    dtxt_count(p, end, &v);
    return neg ? -v : v;
}

/* The same as a 32-bit value: outside 32 bits it saturates, as with a 32-bit long. */
int32_t dtxt_atol(const char *p, const char *end)
{
    int64_t v = dtxt_atoll(p, end);
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

/* What the copies of prototypes made while reading one text may still make, in cells
 * (see dtxt_cells). A table whose values array is shorter than its keys fills the rest
 * with copies of the values' prototype, and a prototype can hold such a table itself, so
 * without a bound a short text could ask for a value exponentially larger than itself. */
struct DtxtBudget {
    int64_t left;
};

/* One reader: the context bodies are made in, the end of the text, the form, and the
 * budget of the whole text's prototype copies. */
struct DtxtReader {
    MTXID ctx;
    const char *end;
    bool raw;
    int depth;
    DtxtBudget *budget;

    const char *value(const char *p, Dval *cell);
    const char *scalar(const char *p, Dval *cell, int bt, bool init);
    const char *real(const char *p, Dval *cell, bool init);
    const char *string(const char *p, Dval *cell);
    const char *binary(const char *p, Dval *cell);
    const char *array(const char *p, Dval *cell);
    const char *table(const char *p, Dval *cell);
    const char *generic(const char *p, Dval *cell);
    const char *composite(const char *p, Dval *cell, bool ownbody, int64_t room);
    const char *protos(const char *p, Dval *cell, int bt, int msgno);
    const char *counted(const char *q, int64_t *count, int msgno);
    bool bare(const char *p, Dval *cell, int bt);
    bool spend(const Dval *proto, int64_t copies, int msgno, bool keyed = false);
    bool spend_rebuild(const Tabl *body);
    const char *holding(Dval *cell, int bt, void *body, const char *after);
};

/* Guards one level of nesting for the readers that read parts. */
struct DtxtNest {
    DtxtReader &r;
    bool ok;
    explicit DtxtNest(DtxtReader &rd) : r(rd), ok(++rd.depth <= DTXT_MAX_DEPTH) {}
    ~DtxtNest() { r.depth--; }
    DtxtNest(const DtxtNest &) = delete;
    DtxtNest &operator=(const DtxtNest &) = delete;
};

const char *dtxt_fail(int msgno)
{
    ESTK_PUSH(EMI_WARNING, msgno);
    return nullptr;
}

int dtxt_letter_bt(const char *p) { return static_cast<unsigned char>(*p) & 0x1f; }
bool dtxt_letter_init(const char *p) { return static_cast<unsigned char>(*p) >= 0x60; }

/* A count and the "," behind it, at q: the position after the ",", or null (msgno). */
const char *DtxtReader::counted(const char *q, int64_t *count, int msgno)
{
    if (q >= end || !dtxt_isdigit(*q))
        return dtxt_fail(msgno);
    q = dtxt_count(q, end, count);
    if (q >= end || *q != ',')
        return dtxt_fail(msgno);
    return q + 1;
}

/* Whether the letter at p is that of an uninitialised value; if so the cell becomes one
 * of base type bt, without a body. */
bool DtxtReader::bare(const char *p, Dval *cell, int bt)
{
    if (dtxt_letter_init(p))
        return false;
    Dval_fill(cell, bt, 0, ctx, 0);
    return true;
}

/* The cell becomes an initialised value of base type bt holding body, read up to after;
 * null when the body could not be made. */
const char *DtxtReader::holding(Dval *cell, int bt, void *body, const char *after)
{
    if (body == nullptr)
        return nullptr;
    Dval_fill(cell, bt, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, body);
    return after;
}

const char *DtxtReader::value(const char *p, Dval *cell)
{
    if (p == nullptr || p >= end)
        return dtxt_fail(DTXT_MSG_BAD);
    int bt = dtxt_letter_bt(p);
    bool init = dtxt_letter_init(p);
    switch (bt) {
    case BT_FLOAT:
        return real(p, cell, init);
    case BT_STRING:
        return string(p, cell);
    case BT_ARRAY:
        return array(p, cell);
    case BT_TABLE:
        return table(p, cell);
    case BT_GENERIC:
        return generic(p, cell);
    case BT_COMP:
        return composite(p, cell, true, 0);
    case BT_VOID:
        Dval_fill(cell, BT_VOID, init ? DVF_INIT : 0, MTXID_BAD, 0);
        return p + 1;
    case BT_BINARY:
        return binary(p, cell);
    default:
        if (bt >= BT_INTEGER && bt <= BT_TIME)
            return scalar(p, cell, bt, init);
        return dtxt_fail(DTXT_MSG_BAD);
    }
}

const char *DtxtReader::scalar(const char *p, Dval *cell, int bt, bool init)
{
    if (!init) {
        Dval_fill(cell, bt, 0, MTXID_BAD, 0);
        return p + 1;
    }
    const char *q = p + 1;
    Dval_fill(cell, bt, DVF_INIT, MTXID_BAD, dtxt_atol(q, end));
    if (q < end && (*q == '-' || dtxt_isdigit(*q)))
        while (q < end && (*q == '-' || dtxt_isdigit(*q)))
            q++;
    return q;
}

/* The end of the number text at p: sign, digits, decimal point, fraction digits, and an
 * exponent only as "%.16g" writes one: "e", a sign and two digits or more; *minus tells
 * whether that exponent is negative. "inf" and "nan", which the writer gives for those
 * values, are left to the conversion. */
const char *dtxt_number_end(const char *p, const char *end, const char **mantissa_end, bool *minus)
{
    const char *q = p;
    *minus = false;
    if (q < end && (*q == '-' || *q == '+'))
        q++;
    if (q < end && (*q == 'i' || *q == 'I' || *q == 'n' || *q == 'N')) {
        *mantissa_end = end;
        return end;
    }
    while (q < end && dtxt_isdigit(*q))
        q++;
    if (q < end && *q == '.')
        for (q++; q < end && dtxt_isdigit(*q);)
            q++;
    *mantissa_end = q;
    if (end - q >= 4 && (*q == 'e' || *q == 'E') && (q[1] == '+' || q[1] == '-') && dtxt_isdigit(q[2]) &&
        dtxt_isdigit(q[3])) {
        *minus = q[1] == '-';
        for (q += 4; q < end && dtxt_isdigit(*q);)
            q++;
    }
    return q;
}

/* Floats: the number text converted as by the C conversion of decimal text to double,
 * rounded to single precision. No number gives 0 and consumes nothing.
 *
 * "e-" and digits after a float is either its exponent or a collector value of its own
 * ("e" and a negative number). It is the exponent only when the whole number is exactly
 * what the writer gives for the float it denotes; every float the writer wrote reads
 * back whole, and a collector written after a float stays a value of its own. */
const char *DtxtReader::real(const char *p, Dval *cell, bool init)
{
    Dval_fill(cell, BT_FLOAT, init ? DVF_INIT : 0, MTXID_BAD, 0);
    const char *q = p + 1;
    if (!init)
        return q;
    const char *s = q;
    while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r')))
        s++;
    const char *num = s;
    if (s < end && *s == '+' && s + 1 < end && *(s + 1) != '-')
        num = s + 1;
    const char *mantissa_end = nullptr;
    bool minus = false;
    const char *stop = dtxt_number_end(num, end, &mantissa_end, &minus);
    double d = 0;
    auto convert = [&](const char *last) {
        auto r = std::from_chars(num, last, d, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            /* The conversion's answer for a number beyond double: infinity or zero. */
            std::string span(num, r.ptr);
            d = strtod(span.c_str(), nullptr);
            return r.ptr;
        }
        return r.ec == std::errc() ? r.ptr : static_cast<const char *>(nullptr);
    };
    const char *after = convert(stop);
    if (after != nullptr && minus && after == stop) {
        const char *text = Sdl_ftoa(static_cast<double>(static_cast<float>(d)));
        if (strlen(text) != static_cast<size_t>(stop - num) || memcmp(text, num, static_cast<size_t>(stop - num)) != 0)
            after = convert(mantissa_end);
    }
    if (after == nullptr)
        return q;
    Dval_set_fval(cell, static_cast<float>(d));
    return after;
}

/* "l" count "," characters, or "L". The count is of characters, each escaped one taking
 * two letters, so a count above what remains is refused before anything is made. */
const char *DtxtReader::string(const char *p, Dval *cell)
{
    if (bare(p, cell, BT_STRING))
        return p + 1;
    int64_t count = 0;
    const char *q = counted(p + 1, &count, DTXT_MSG_STRING);
    if (q == nullptr)
        return nullptr;
    if (count > end - q || count > INT32_MAX - 64)
        return dtxt_fail(DTXT_MSG_STRING);
    /* One pass: runs of plain characters are copied whole into the body, sized for
     * the count (each character takes at least one letter, and the count is within
     * what remains); escapes are decoded between them. */
    Dstr *body = Dstr_create(ctx, nullptr, static_cast<int32_t>(count));
    if (body == nullptr)
        return nullptr;
    char *text = Dstr_getstr(body);
    char *d = text;
    char *d_end = d + count;
    const char *s = q;
    /* Runs hold no NUL (the scan stops at one): a NUL can only come at an escape. */
    char *nul = d_end;
    while (d < d_end) {
        const char *limit = end - s > d_end - d ? s + (d_end - d) : end;
        const char *stop = dtxt_next_special(s, limit);
        memcpy(d, s, static_cast<size_t>(stop - s));
        d += stop - s;
        s = stop;
        if (d == d_end)
            break;
        if (s >= end || (*s != '\0' && s + 1 >= end)) {
            Dstr_free(ctx, body);
            return dtxt_fail(DTXT_MSG_STRING);
        }
        unsigned char c = static_cast<unsigned char>(*s++);
        if (c == '\'')
            c = static_cast<unsigned char>(static_cast<unsigned char>(*s++) - 0x20);
        else if (c == '"')
            c = static_cast<unsigned char>(static_cast<unsigned char>(*s++) + 0x20);
        else if (c == '`')
            c = static_cast<unsigned char>(static_cast<unsigned char>(*s++) + 0x80);
        if (c == 0 && nul == d_end)
            nul = d;
        *d++ = static_cast<char>(c);
    }
    /* A decoded NUL ends the string, as it would a C text; such a string gets a body
     * of its own length, as every string read does. */
    size_t len = static_cast<size_t>(nul - text);
    if (len == static_cast<size_t>(count)) {
        text[len] = '\0';
        body->used = static_cast<int32_t>(len) + 1;
    } else {
        Dstr *cut = len == 0 ? Dstr_create(ctx, nullptr, 0) : Dstr_create(ctx, text, static_cast<int32_t>(len));
        Dstr_free(ctx, body);
        if (cut == nullptr)
            return nullptr;
        body = cut;
    }
    return holding(cell, BT_STRING, body, s);
}

/* "s" count "," bytes (two hexadecimal digits each, or raw in the nonasc form), or "S". */
const char *DtxtReader::binary(const char *p, Dval *cell)
{
    if (bare(p, cell, BT_BINARY))
        return p + 1;
    int64_t count = 0;
    const char *q = counted(p + 1, &count, DTXT_MSG_STRING);
    if (q == nullptr)
        return nullptr;
    int64_t width = raw ? 1 : 2;
    if (count > INT32_MAX - 64 || count * width > end - q)
        return dtxt_fail(DTXT_MSG_STRING);
    Bnry *body = nullptr;
    if (raw) {
        body = Bnry_create(ctx, q, static_cast<int32_t>(count));
    } else if ((body = Bnry_create(ctx, nullptr, static_cast<int32_t>(count))) != nullptr) {
        bnry_hex_to_bin(q, Bnry_getptr(body), static_cast<int32_t>(count));
        Bnry_set_used_size(body, static_cast<int32_t>(count));
    }
    return holding(cell, BT_BINARY, body, q + count * width);
}

const char *DtxtReader::generic(const char *p, Dval *cell)
{
    if (bare(p, cell, BT_GENERIC))
        return p + 1;
    DtxtNest nest(*this);
    if (!nest.ok)
        return dtxt_fail(DTXT_MSG_BAD);
    const char *q = value(p + 1, cell);
    if (q != nullptr)
        Dval_set_generic(cell, 1);
    return q;
}

/* Frees what the cells from..to-1 of a body own; an inline composite's members are among
 * those cells, so a flat walk reaches everything. */
void dtxt_free_cells(Dval *from, Dval *to)
{
    for (Dval *c = from; c < to; c++)
        if (Dval_is_init(c) && Dval_is_absp(c))
            Dutl_free(c);
}

/* "p" n, then members filling n cells. Without ownbody the body goes into the cells after
 * the cell, of which room are free. Bodies of 999 cells or more are refused: copying and
 * freeing a composite cannot handle them. */
const char *DtxtReader::composite(const char *p, Dval *cell, bool ownbody, int64_t room)
{
    DtxtNest nest(*this);
    if (!nest.ok)
        return dtxt_fail(DTXT_MSG_CPST);
    const char *q = p + 1;
    if (q >= end || !dtxt_isdigit(*q))
        return dtxt_fail(DTXT_MSG_CPST);
    int64_t n = 0;
    q = dtxt_count(q, end, &n);
    /* Every member cell takes at least one character of text. */
    if (n >= CPST_MAX_BODY || n > end - q || (!ownbody && n + 1 > room))
        return dtxt_fail(DTXT_MSG_CPST);
    Dval *body = cell + 1;
    if (ownbody) {
        body = static_cast<Dval *>(Mtx_alloc(ctx, static_cast<size_t>(n + 1) * sizeof(Dval)));
        if (body == nullptr)
            return nullptr;
    }
    Dval_fill(body, BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(n + 1));
    int64_t i = 1;
    while (i <= n && q != nullptr) {
        Dval *m = body + i;
        if (q >= end) {
            q = dtxt_fail(DTXT_MSG_CPST);
        } else if (dtxt_letter_bt(q) == BT_COMP) {
            if ((q = composite(q, m, false, n - i)) != nullptr)
                i += 1 + Cpst_bodysize(m);
        } else if ((q = value(q, m)) != nullptr) {
            i++;
        }
    }
    if (q == nullptr) {
        dtxt_free_cells(body + 1, body + i);
        if (ownbody)
            Mtx_free(ctx, body);
        return nullptr;
    }
    if (ownbody)
        return holding(cell, BT_COMP, body, q);
    Dval_fill(cell, BT_COMP, DVF_INIT | DVF_RELP, ctx, 1);
    return q;
}

/* Two slots hold the same type when their cells agree in base type cell by cell and
 * nested composites in size: the element context, and every operation that takes an
 * element as its array's element type, rely on it. */
bool dtxt_same_slot(const Dval *a, const Dval *b, int32_t esize)
{
    for (int32_t k = 0; k < esize; k++) {
        if (Dval_get_basetype(a + k) != Dval_get_basetype(b + k))
            return false;
        if (Dval_get_basetype(a + k) == BT_COMP && k + 1 < esize &&
            Dval_get_ival(a + k + 1) != Dval_get_ival(b + k + 1))
            return false;
    }
    return true;
}

/* What the copies of prototypes cost, in cells, each walk counted up to more than limit
 * (it stops there, so it costs no more than the limit); a string's or binary's bytes
 * count by sixteen. Spare slots beyond an array's size repeat its slot 0 and are not
 * walked.
 *  - TEXT: the cells of the value's text.
 *  - COPY: one copy. Copying an initialised array opens its element context, writes
 *    the text of its slot 0 as a registry key and copies the registry's slot-0 value in
 *    before the other slots: DTXT_ARRAY_COPY for the array besides the key and the
 *    copies.
 *  - REGISTER: what the registry may copy the first time it sees the keys of the value's
 *    arrays: the slot 0 of every initialised array anywhere in it, once. A key seen
 *    before costs nothing more; charging every key as new keeps the count an upper bound
 *    whatever the registry holds. Without it a prototype of arrays nested d deep, d
 *    cells of text, would make the registry copy about d * d * d / 6 arrays. */
enum class DtxtCost { TEXT, COPY, REGISTER };

constexpr int64_t DTXT_ARRAY_COPY = 64;

int64_t dtxt_cells(const Dval *cell, int64_t limit, DtxtCost cost)
{
    int64_t n = cost == DtxtCost::REGISTER ? 0 : 1;
    if (!Dval_is_init(cell) || !Dval_is_absp(cell))
        return n;
    switch (Dval_get_gnrcbt(cell)) {
    case BT_STRING:
        return cost == DtxtCost::REGISTER ? 0 : n + dstr_size(cell) / 16;
    case BT_BINARY:
        return cost == DtxtCost::REGISTER ? 0 : n + bnry_size(cell) / 16;
    case BT_COMP: {
        const Dval *body = Cpst_getbody(cell);
        for (int32_t k = 1, size = Cpst_bodysize(cell); k < size && n <= limit; k++)
            n += dtxt_cells(body + k, limit - n, cost);
        return n;
    }
    case BT_ARRAY: {
        const auto *d = static_cast<const Dary *>(Dval_get_ptr(cell));
        const Dval *slot0 = reinterpret_cast<const Dval *>(d + 1);
        int64_t cells = static_cast<int64_t>(d->asize) * d->esize;
        int64_t from = 0; /* the first cell walked as it is */
        if (cost != DtxtCost::TEXT) {
            if (cost == DtxtCost::COPY)
                n += DTXT_ARRAY_COPY;
            for (int64_t k = 0; k < d->esize && n <= limit; k++) {
                n += dtxt_cells(slot0 + k, limit - n, DtxtCost::TEXT);
                if (n <= limit && (cost == DtxtCost::REGISTER ||
                                   (Dval_is_init(slot0 + k) && Dval_owns_storage_bt(Dval_get_basetype(slot0 + k)))))
                    n += dtxt_cells(slot0 + k, limit - n, DtxtCost::COPY);
            }
            /* A copy takes slot 0 from the registry; the registry's keys are those of
             * every array, slot 0 among them. */
            if (cost == DtxtCost::COPY)
                from = d->esize;
        }
        for (int64_t k = from; k < cells && n <= limit; k++)
            n += dtxt_cells(slot0 + k, limit - n, cost);
        return n;
    }
    case BT_TABLE: {
        const auto *t = static_cast<const Tabl *>(Dval_get_ptr(cell));
        for (const Dval *part : {&t->deflt, &t->keys, &t->values})
            if (n <= limit)
                n += dtxt_cells(part, limit - n, cost);
        return n;
    }
    default:
        return n;
    }
}

/* Takes copies copies of proto from the budget, and what the registry may copy the first
 * time it sees the keys they write; false (msgno) when that would exceed it. A prototype
 * the registry keeps (keyed) has its own text written as a key and may be copied into
 * the registry itself. */
bool DtxtReader::spend(const Dval *proto, int64_t copies, int msgno, bool keyed)
{
    if (copies <= 0)
        return true;
    int64_t left = budget->left;
    int64_t each = dtxt_cells(proto, left / copies, DtxtCost::COPY);
    if (keyed && each <= left)
        each += dtxt_cells(proto, left - each, DtxtCost::TEXT);
    int64_t total = each <= left / copies ? each * copies : left + 1;
    if (total <= left)
        total += dtxt_cells(proto, left - total, DtxtCost::REGISTER);
    if (keyed && total <= left)
        total += dtxt_cells(proto, left - total, DtxtCost::COPY);
    if (total > left) {
        dtxt_fail(msgno);
        return false;
    }
    budget->left -= total;
    return true;
}

/* Rebuilding a table read gives an uninitialised keys or values array its prototype and
 * fills the values up to the keys with copies of the values' prototype. */
bool DtxtReader::spend_rebuild(const Tabl *body)
{
    auto proto = [](const Dval *array) {
        return Dval_is_init(array) ? reinterpret_cast<const Dval *>(static_cast<const Dary *>(Dval_get_ptr(array)) + 1)
                                   : static_cast<const Dval *>(Dval_get_ptr(array));
    };
    const Dval *keys = &body->keys, *values = &body->values;
    if (!Dval_is_absp(keys) || !Dval_is_absp(values) || Dval_get_ptr(keys) == nullptr || Dval_get_ptr(values) == nullptr)
        return true; /* the rebuild refuses these */
    int64_t missing = std::max<int64_t>(0, Dary_size(keys) - Dary_size(values));
    return spend(proto(keys), Dval_is_init(keys) ? 0 : 1, DTXT_MSG_TABLE) &&
           spend(proto(values), (Dval_is_init(values) ? 0 : 1) + missing, DTXT_MSG_TABLE);
}

/* An uninitialised array (one prototype text) or table (key and value prototypes) at p:
 * the prototypes are read into scratch cells and the cell points at their registry copy. */
const char *DtxtReader::protos(const char *p, Dval *cell, int bt, int msgno)
{
    Dval first, second;
    Dval *other = bt == BT_TABLE ? &second : nullptr;
    if (p >= end)
        return dtxt_fail(msgno);
    const char *q = value(p, &first);
    if (q != nullptr && other != nullptr) {
        if (q >= end)
            q = dtxt_fail(msgno);
        else
            q = value(q, other);
        if (q == nullptr)
            Dutl_free(&first);
    }
    if (q == nullptr)
        return nullptr;
    /* The registry keeps a copy of each prototype it has not seen. */
    Dval *kept = spend(&first, 1, msgno, true) && (other == nullptr || spend(other, 1, msgno, true))
                     ? Dutl_get_staticdvals(&first, other)
                     : nullptr;
    Dutl_free(&first);
    if (other != nullptr)
        Dutl_free(other);
    if (kept == nullptr)
        return nullptr;
    Dval_fill(cell, bt, DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, kept);
    return q;
}

const char *DtxtReader::array(const char *p, Dval *cell)
{
    DtxtNest nest(*this);
    if (!nest.ok)
        return dtxt_fail(DTXT_MSG_ARRAY);
    if (!dtxt_letter_init(p))
        return protos(p + 1, cell, BT_ARRAY, DTXT_MSG_ARRAY);
    int64_t slots = 0, esize = 0;
    const char *q = counted(p + 1, &slots, DTXT_MSG_ARRAY);
    if (q == nullptr)
        return nullptr;
    if (slots < 1)
        return dtxt_fail(DTXT_MSG_ARRAY);
    q = dtxt_count(q, end, &esize);
    if (esize < 1 || esize > CPST_MAX_BODY + 1)
        return dtxt_fail(DTXT_MSG_ARRAY);
    /* A slot's text takes a character per cell at least (one for the composite cell
     * and its count together), so these bounds hold before anything is allocated. */
    int64_t pertext = esize > 1 ? esize - 1 : 1;
    if (slots > (end - q) / pertext)
        return dtxt_fail(DTXT_MSG_ARRAY);
    int64_t capacity = slots + 1 < 4 ? 4 : slots + 1;
    if (capacity > INT32_MAX / esize)
        return dtxt_fail(DTXT_MSG_ARRAY);
    size_t bytes = sizeof(Dary) + static_cast<size_t>(capacity * esize) * sizeof(Dval);
    auto *body = static_cast<Dary *>(Mtx_alloc(ctx, bytes));
    if (body == nullptr)
        return nullptr;
    MTXID emtx = MTX_OPEN();
    if (emtx == MTXID_BAD) {
        Mtx_free(ctx, body);
        return nullptr;
    }
    body->parmtxid = ctx;
    body->emtxid = MTXID_BAD;
    body->capacity = static_cast<int32_t>(capacity);
    body->asize = static_cast<int32_t>(slots);
    body->esize = static_cast<int32_t>(esize);
    body->hasptrs = 0;
    body->signature = DARY_SIGNATURE;
    body->protobodies = 0;
    Dval *slot0 = reinterpret_cast<Dval *>(body + 1);
    DtxtReader elems{emtx, end, raw, depth, budget};
    for (int64_t s = 0; s < slots && q != nullptr; s++) {
        Dval *slot = slot0 + s * esize;
        if (q >= end) {
            q = dtxt_fail(DTXT_MSG_ARRAY);
        } else if ((dtxt_letter_bt(q) == BT_COMP) != (esize > 1)) {
            /* Composites live inline in slots of their size; nothing else fills a
             * larger slot, and a composite never fills a slot of one cell. */
            q = dtxt_fail(DTXT_MSG_ARRAY);
        } else if (esize > 1) {
            q = elems.composite(q, slot, false, esize - 1);
            if (q != nullptr && Cpst_bodysize(slot) != esize - 1) {
                /* Only the cells the smaller composite filled hold anything. */
                dtxt_free_cells(slot + 1, slot + 1 + Cpst_bodysize(slot));
                q = dtxt_fail(DTXT_MSG_ARRAY);
            }
        } else {
            q = elems.value(q, slot);
        }
        if (q != nullptr && s > 0 && !dtxt_same_slot(slot0, slot, body->esize)) {
            dtxt_free_cells(slot, slot + esize);
            q = dtxt_fail(DTXT_MSG_ARRAY);
        }
    }
    if (q == nullptr) {
        Mtx_close(emtx);
        Mtx_free(ctx, body);
        return nullptr;
    }
    for (int32_t k = 0; k < body->esize; k++) {
        if (Dval_owns_storage_bt(Dval_get_basetype(slot0 + k)))
            body->hasptrs = 1;
        if (Dval_is_init(slot0 + k) && Dval_owns_storage_bt(Dval_get_basetype(slot0 + k)))
            body->protobodies = 1;
    }
    int64_t cells = slots * esize;
    if (body->hasptrs) {
        if (!Mtx_attach(ctx, emtx)) {
            Mtx_close(emtx);
            Mtx_free(ctx, body);
            return nullptr;
        }
        body->emtxid = emtx;
        for (int64_t k = 0; k < cells; k++) {
            int bt = Dval_get_basetype(slot0 + k);
            if (Dval_owns_storage_bt(bt) || bt == BT_COMP)
                Dval_set_utlval(slot0 + k, emtx);
        }
    } else {
        /* Nothing was allocated for elements that own nothing. */
        Mtx_close(emtx);
        for (int64_t k = 0; k < cells; k++)
            if (Dval_get_basetype(slot0 + k) == BT_COMP)
                Dval_set_utlval(slot0 + k, MTXID_BAD);
    }
    for (int64_t s = slots; s < capacity; s++)
        memcpy(slot0 + s * esize, slot0, static_cast<size_t>(esize) * sizeof(Dval));
    return holding(cell, BT_ARRAY, body, q);
}

/* "n" max "," lastdel, the default value, the keys array, the values array; or "N" and
 * the key and value prototypes. */
const char *DtxtReader::table(const char *p, Dval *cell)
{
    DtxtNest nest(*this);
    if (!nest.ok)
        return dtxt_fail(DTXT_MSG_TABLE);
    if (!dtxt_letter_init(p))
        return protos(p + 1, cell, BT_TABLE, DTXT_MSG_TABLE);
    int64_t max = 0;
    const char *q = counted(p + 1, &max, DTXT_MSG_TABLE);
    if (q == nullptr)
        return nullptr;
    if (max > INT32_MAX)
        return dtxt_fail(DTXT_MSG_TABLE);
    if (q >= end || !(dtxt_isdigit(*q) || *q == '-'))
        return dtxt_fail(DTXT_MSG_TABLE);
    int64_t lastdel = dtxt_atoll(q, end);
    while (q < end && (*q == '-' || dtxt_isdigit(*q)))
        q++;
    /* The parts are read straight into a new body, in its own context. */
    Tabl *body = tabl_create(ctx);
    if (body == nullptr)
        return nullptr;
    DtxtReader parts{body->mtxid, end, raw, depth, budget};
    if (q >= end)
        q = dtxt_fail(DTXT_MSG_TABLE);
    else
        q = parts.value(q, &body->deflt);
    for (Dval *arr : {&body->keys, &body->values}) {
        if (q == nullptr)
            break;
        if (q >= end || dtxt_letter_bt(q) != BT_ARRAY)
            q = dtxt_fail(DTXT_MSG_TABLE);
        else
            q = parts.array(q, arr);
    }
    if (q == nullptr || !spend_rebuild(body)) {
        tabl_discard(body);
        return nullptr;
    }
    return tabl_rebuild(ctx, body, max, lastdel, cell) ? q : nullptr;
}

const char *dtxt_bound(const char *text, const char *end)
{
    return end != nullptr ? end : text + strlen(text);
}

/* Reads one value with the reader given, behind a null check of the text. */
template <typename F>
const char *dtxt_read(MTXID ctx, const char *text, const char *end, bool raw, F &&part)
{
    if (text == nullptr)
        return dtxt_fail(DTXT_MSG_BAD);
    const char *bound = dtxt_bound(text, end);
    if (text >= bound)
        return dtxt_fail(DTXT_MSG_BAD);
    DtxtBudget budget{DTXT_COPY_FLOOR + DTXT_COPY_PER_CHAR * static_cast<int64_t>(bound - text)};
    DtxtReader r{ctx, bound, raw, 0, &budget};
    try {
        return part(r, text);
    } catch (const std::bad_alloc &) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
}

/* A per-family reader: the text at the family's own letter; any other letter is not a
 * value text it can read (5300). */
template <int BT, const char *(DtxtReader::*READ)(const char *, Dval *)>
const char *dtxt_read_family(MTXID ctx, const char *text, const char *end, bool nonasc, Dval *cell)
{
    QVD_NIL(cell);
    return dtxt_read(ctx, text, end, nonasc, [cell](DtxtReader &r, const char *p) {
        return dtxt_letter_bt(p) == BT ? (r.*READ)(p, cell) : dtxt_fail(DTXT_MSG_BAD);
    });
}

} // namespace

extern "C" {

Dstr *Dutl_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::value);
}

char *Dutl_dval2nonasc_block(MTXID ctx, const Dval *cell, int32_t *length)
{
    QVD_NIL(cell);
    QVD_NIL(length);
    DtxtWriter<DtxtBlock> w{DtxtBlock(ctx), true};
    try {
        w.value(cell);
    } catch (const DtxtBlock::NoRoom &) {
        return nullptr;
    }
    if (w.out.size() > static_cast<size_t>(INT32_MAX) - 64) {
        ESTK_PUSH(EMI_SERIOUS, 101);
        return nullptr;
    }
    try {
        return w.out.release(length);
    } catch (const DtxtBlock::NoRoom &) {
        return nullptr;
    }
}

Dstr *Dutl_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::value);
}

Dstr *Dstr_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::string);
}

Dstr *Bnry_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::binary);
}

Dstr *Bnry_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::binary);
}

Dstr *Dary_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::array);
}

Dstr *Dary_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::array);
}

Dstr *Tabl_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::value);
}

Dstr *Tabl_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::value);
}

Dstr *Cpst_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::composite);
}

Dstr *Cpst_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::composite);
}

Dstr *Gnrc_dval2asc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, false, DtxtFamily::value);
}

Dstr *Gnrc_dval2nonasc(MTXID ctx, Dstr *dstr, const Dval *cell)
{
    return dtxt_write(ctx, dstr, cell, true, DtxtFamily::value);
}

const char *Dutl_asc2dval(MTXID ctx, const char *text, Dval *cell)
{
    QVD_NIL(cell);
    return dtxt_read(ctx, text, nullptr, false, [cell](DtxtReader &r, const char *p) { return r.value(p, cell); });
}

const char *Dutl_asc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    QVD_NIL(cell);
    QVD_NIL(end);
    return dtxt_read(ctx, text, end, false, [cell](DtxtReader &r, const char *p) { return r.value(p, cell); });
}

const char *Dutl_nonasc2dval(MTXID ctx, const char *text, Dval *cell)
{
    QVD_NIL(cell);
    return dtxt_read(ctx, text, nullptr, true, [cell](DtxtReader &r, const char *p) { return r.value(p, cell); });
}

const char *Dutl_nonasc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    QVD_NIL(cell);
    QVD_NIL(end);
    return dtxt_read(ctx, text, end, true, [cell](DtxtReader &r, const char *p) { return r.value(p, cell); });
}

const char *Dstr_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_STRING, &DtxtReader::string>(ctx, text, end, false, cell);
}

const char *Bnry_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_BINARY, &DtxtReader::binary>(ctx, text, end, false, cell);
}

const char *Bnry_nonasc2dval(MTXID ctx, const char *text, Dval *cell)
{
    return Bnry_nonasc2dval_n(ctx, text, nullptr, cell);
}

const char *Bnry_nonasc2dval_n(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_BINARY, &DtxtReader::binary>(ctx, text, end, true, cell);
}

const char *Dary_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_ARRAY, &DtxtReader::array>(ctx, text, end, false, cell);
}

const char *Dary_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_ARRAY, &DtxtReader::array>(ctx, text, end, true, cell);
}

const char *Tabl_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_TABLE, &DtxtReader::table>(ctx, text, end, false, cell);
}

const char *Tabl_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_TABLE, &DtxtReader::table>(ctx, text, end, true, cell);
}

const char *Cpst_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell, int ownbody, int32_t room)
{
    QVD_NIL(cell);
    return dtxt_read(ctx, text, end, false, [cell, ownbody, room](DtxtReader &r, const char *p) {
        return dtxt_letter_bt(p) == BT_COMP ? r.composite(p, cell, ownbody != 0, room) : dtxt_fail(DTXT_MSG_BAD);
    });
}

const char *Cpst_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell, int ownbody, int32_t room)
{
    QVD_NIL(cell);
    return dtxt_read(ctx, text, end, true, [cell, ownbody, room](DtxtReader &r, const char *p) {
        return dtxt_letter_bt(p) == BT_COMP ? r.composite(p, cell, ownbody != 0, room) : dtxt_fail(DTXT_MSG_BAD);
    });
}

const char *Gnrc_asc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_GENERIC, &DtxtReader::generic>(ctx, text, end, false, cell);
}

const char *Gnrc_nonasc2dval(MTXID ctx, const char *text, const char *end, Dval *cell)
{
    return dtxt_read_family<BT_GENERIC, &DtxtReader::generic>(ctx, text, end, true, cell);
}

int Dutl_asc2dvalarr(MTXID ctx, const char *const *texts, int32_t count, Dval *cell)
{
    QVD_NIL(cell);
    if (count > 0)
        QVD_NIL(texts);
    Dval proto;
    Dval_fill(&proto, BT_GENERIC, 0, MTXID_BAD, 0);
    Dval *kept = Dutl_get_staticdvals(&proto, nullptr);
    if (kept == nullptr)
        return 0;
    Dval_fill(cell, BT_ARRAY, DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, kept);
    if (!Dary_initialize(cell, count > 0 ? count : 0))
        return 0;
    for (int32_t i = 0; i < count; i++) {
        Dval *e = Dary_index(cell, i, 1);
        bool ok = e != nullptr;
        if (ok && texts[i] == nullptr)
            Dval_fill(e, BT_VOID, DVF_INIT, MTXID_BAD, 0);
        else if (ok)
            ok = Dutl_asc2dval(Dary_elmtmtxid(cell), texts[i], e) != nullptr;
        if (!ok) {
            Dary_free(cell);
            Dval_fill(cell, BT_ARRAY, DVF_ABSP, ctx, 0);
            Dval_set_ptr(cell, kept);
            return 0;
        }
        Dval_set_generic(e, 1);
    }
    return 1;
}

int dutl_lblc2bt(int letter) { return letter & 0x1f; }

} // extern "C"
