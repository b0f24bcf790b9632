// Code-set converters: conversion objects, the five kernels and the openers.
#define QVD_SRC "dbclient/gls/glcv"
#include "gls/glcv.h"

#include "gls/glcs.h"
#include "gls/glext.h"
#include "gls/glmulti.h"
#include "gls/glutil.h"

#include <string.h>

#include <string>

// Loads code-set conversion tables from text files and runs text through them. The openers turn a
// pair of names or specs into a file name, allocate a zeroed converter and pass the open stream to
// _gl_cv_read, which reads header, properties and tables in file order and then picks a kernel.
// gl_cv_mconv is the entry for conversion: it sends pairs with shift states to glcv_conv_shift and
// the rest through the kernel pointer. A table value is a header byte, with the byte count in its
// low three bits and flags above, followed by the target bytes. Failing openers still hand back a
// converter that carries the error.
GlConv gl_cv_error_nomem = {3, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, {}, nullptr, nullptr, 0};
GlConv gl_cv_error_init = {8, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, {}, nullptr, nullptr, 0};
GlConv gl_cv_error_spec = {7, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, {}, nullptr, nullptr, 0};

namespace {

constexpr int GLCV_LINE = 128;      // a header line: 126 characters, newline, NUL
constexpr int GLCV_MAXKEY = 4;
// The flags sit above the three count bits of a value's header byte. A header of 4a, for example,
// is GLCV_SHIFTED (40) plus GLCV_ENDS (08) with a count of 2. GLCV_ENDS marks the character that
// finishes input given without a count.
constexpr unsigned char GLCV_ENDS = 0x08;
constexpr unsigned char GLCV_SUBST = 0x20;
constexpr unsigned char GLCV_SHIFTED = 0x40;
constexpr unsigned char GLCV_TOGGLE = 0x80;
constexpr int GLCV_ERR_TABLE = 21;

bool glcv_is_shared(const GlConv *cv)
{
    return cv == &gl_cv_error_nomem || cv == &gl_cv_error_init || cv == &gl_cv_error_spec;
}

// Returns -1 in every case, so kernels can return its result directly; glcv_put compares it with 0
// to get false.
int glcv_fail(GlConv *cv, int32_t err, const char *log)
{
    if (log != nullptr)
        gl_message(log);
    cv->error = err;
    return -1;
}

int glcv_hexdigit(FILE *fp)
{
    int c = _gl_ext_getc(fp);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits, high one first: "4f" gives 4 * 16 + 15 = 79. The second digit is not read when
// the first is bad, and -1 covers both end of file and a character that is not hex.
int glcv_hexbyte(FILE *fp)
{
    int hi = glcv_hexdigit(fp);
    int lo = hi < 0 ? -1 : glcv_hexdigit(fp);
    return lo < 0 ? -1 : hi * 16 + lo;
}

// One header line into buf; false when it does not end in a newline.
bool glcv_line(FILE *fp, char *buf)
{
    if (_gl_ext_fgets(buf, GLCV_LINE, fp) == nullptr)
        return false;
    size_t n = strlen(buf);
    // A line too long for the buffer arrives without its newline and is refused here, so its
    // remainder is not taken for the next header line.
    if (n == 0 || buf[n - 1] != '\n')
        return false;
    buf[n - 1] = '\0';
    return true;
}

bool glcv_check_header(FILE *fp)
{
    char line[GLCV_LINE];
    if (!glcv_line(fp, line))
        return false;
    if (strcmp(line, "FILE_TYPE=codeset_conversion_object") != 0) {
        gl_message("Invalid CVO file. Wrong FILE_TYPE.");
        return false;
    }
    if (!glcv_line(fp, line))
        return false;
    if (strcmp(line, "COMPILER_VERSION=9") != 0) {
        gl_message("Invalid CVO file. Wrong Version.");
        return false;
    }
    if (!glcv_line(fp, line))
        return false;
    const char *eq = strchr(line, '=');
    if (eq == nullptr)
        return false;
    char *end = nullptr;
    long n = strtol(eq + 1, &end, 10);
    // The number after '=' on the third line is the total count of header lines, these three
    // included. With 5, two more lines are read and dropped below; with 3, none are.
    if (end == eq + 1 || n < 3 || n > 100000)
        return false;
    for (long i = 3; i < n; ++i)
        if (!glcv_line(fp, line))
            return false;
    return true;
}

// The value reader of translation tables: the header byte and as many target bytes as
// its low three bits say; the rest of the value is zero. A count above the value's room
// refuses the file.
int glcv_read_entry(FILE *fp, unsigned char *dst, uint32_t vlen)
{
    memset(dst, 0, vlen);
    int header = glcv_hexbyte(fp);
    // The header byte needs room as well as the target bytes. With a vlen of 3, a count of 2 just
    // fits and a count of 3 is refused before anything is stored.
    if (header < 0 || static_cast<uint32_t>(header & 7) + 1 > vlen)
        return -1;
    dst[0] = static_cast<unsigned char>(header);
    for (int i = 0; i < (header & 7); ++i) {
        int b = glcv_hexbyte(fp);
        if (b < 0)
            return -1;
        dst[1 + i] = static_cast<unsigned char>(b);
    }
    return 0;
}

// Each of the four sequences is one hex digit for its length followed by that many hex bytes. The
// limit of 4 is the width of a row in cv->seq.
bool glcv_read_sequences(FILE *fp, GlConv *cv)
{
    for (int s = 0; s < 4; ++s) {
        int len = glcv_hexdigit(fp);
        if (len < 0 || len > 4)
            return false;
        cv->seq_len[s] = len;
        for (int i = 0; i < len; ++i) {
            int b = glcv_hexbyte(fp);
            if (b < 0)
                return false;
            cv->seq[s][i] = static_cast<unsigned char>(b);
        }
    }
    return true;
}

bool glcv_read_table(FILE *fp, GlConv *cv, int which)
{
    // Five bytes cover the largest value size, tgt_max_len + 1 with tgt_max_len at 4. _gl_cv_read
    // checks that range before it calls here.
    unsigned char zero[5] = {};
    GlMulti *t = _gl_create_multi(static_cast<uint32_t>(cv->tgt_max_len + 1), 0, zero);
    if (t == nullptr) {
        cv->error = GL_ERR_NOMEM;
        return false;
    }
    // The table is attached before it is filled, so that gl_cv_unload frees it even when reading
    // stops halfway.
    cv->table[which] = t;
    if (_gl_fscanf_multi(fp, t, GLCV_MAXKEY, glcv_read_entry) != 0) {
        // An error recorded by the table itself says more than the general file error and is
        // preferred.
        cv->error = _gl_multi_err(t) != 0 ? _gl_multi_err(t) : GL_ERR_NOFILE;
        return false;
    }
    return true;
}

// One character of the input: with a count, within it; without, up to the longest key.
const unsigned char *glcv_lookup(const GlMulti *t, const unsigned char *s, const int32_t *inlen, int32_t n,
                                 int32_t *used, GlConv *cv)
{
    if (inlen == nullptr)
        return _gl_retrieve_text_multi(s, t, used, cv);
    return _gl_retrieve_text_multi_limit(s, t, n, used, cv);
}

// The stored target bytes of a value, written (or only counted) at the output.
bool glcv_put(GlConv *cv, const unsigned char *bytes, int n, unsigned char **out, int32_t *room)
{
    // Room is checked before the copy, so a failing character leaves both output and room as they
    // were. Room shrinks in count-only mode too, which is how gl_mconvlen reports a length.
    if (*room < n)
        return glcv_fail(cv, GL_E2BIG, "Error in Translation (GL_E2BIG)") == 0;
    if (out != nullptr) {
        memcpy(*out, bytes, static_cast<size_t>(n));
        *out += n;
    }
    *room -= n;
    return true;
}

// The shared loop of the kernels: lookup, checks, output.
template <typename Lookup, typename Emit>
int glcv_loop(GlConv *cv, const unsigned char **in, int32_t *inlen, int32_t *subst, Lookup lookup, Emit emit)
{
    for (;;) {
        // Counted input ends here, and a count of zero succeeds without a lookup. Input without a
        // count ends at the bottom of the loop, after the value flagged GLCV_ENDS has been
        // written, so the terminator is converted as well.
        if (inlen != nullptr && *inlen <= 0)
            return 0;
        int32_t used = 0;
        const unsigned char *v = lookup(*in, inlen == nullptr ? 0 : *inlen, &used);
        if (v == nullptr) {
            gl_message("Error in Translation.");
            return -1;
        }
        // A header below 8 has no flag bit set. That includes an all-zero value, so a character
        // without a mapping is reported as illegal instead of producing empty output.
        if (v[0] < 8)
            return glcv_fail(cv, GL_EILSEQ, "Error in Translation (GL_EILSEQ)");
        if (!emit(v))
            return -1;
        if (v[0] & GLCV_SUBST)
            *subst = 1;
        *in += used;
        if (inlen != nullptr)
            *inlen -= used;
        else if (v[0] & GLCV_ENDS)
            return 0;
    }
}

int glcv_conv_multi(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
                    int32_t *room, int32_t *subst)
{
    return glcv_loop(
        cv, in, inlen, subst,
        [&](const unsigned char *s, int32_t n, int32_t *used) { return glcv_lookup(cv->table[0], s, inlen, n, used, cv); },
        [&](const unsigned char *v) { return glcv_put(cv, v + 1, v[0] & 7, out, room); });
}

int glcv_conv_sbcs(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
                   int32_t *room, int32_t *subst)
{
    const GlMulti *t = cv->table[0];
    return glcv_loop(
        cv, in, inlen, subst,
        [&](const unsigned char *s, int32_t, int32_t *used) {
            *used = 1;
            // The key is exactly one byte long. A byte without an entry gets the table's default
            // value, which then passes through the same header check in glcv_loop.
            GlMultiKey key{1, {s[0], 0, 0, 0}};
            const unsigned char *v = _gl_retrieve_desc_multi(&key, t);
            return v != nullptr ? v : t->dflt;
        },
        [&](const unsigned char *v) { return glcv_put(cv, v + 1, 1, out, room); });
}

// Little-endian Unicode sources: one 2- or 4-byte unit per character.
int glcv_conv_from_le(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
                      int32_t *room, int32_t *subst)
{
    int32_t unit = cv->src_min_len == 4 ? 4 : 2;
    // The table stores target bytes with the high byte first. When the target is itself a fixed 2-
    // or 4-byte code set without shifts, its bytes have to be turned round as well; other targets
    // are written in stored order.
    bool reverse = cv->tgt_shift == 0 && cv->tgt_min_len == cv->tgt_max_len &&
                   (cv->tgt_max_len == 2 || cv->tgt_max_len == 4);
    return glcv_loop(
        cv, in, inlen, subst,
        [&](const unsigned char *s, int32_t n, int32_t *used) {
            *used = unit;
            // Without a count the lookup is told that one whole unit is present, because n is 0 in
            // that case.
            return _gl_retrieve_le_unicode_multi(s, cv->table[0], inlen == nullptr ? unit : n, unit, cv);
        },
        [&](const unsigned char *v) {
            int n = v[0] & 7;
            if (!reverse)
                return glcv_put(cv, v + 1, n, out, room);
            unsigned char r[4];
            for (int i = 0; i < n; ++i)
                r[i] = v[n - i];
            return glcv_put(cv, r, n, out, room);
        });
}

// Mirror of glcv_conv_from_le: the source is looked up as an ordinary multibyte character and the
// stored target unit is written low byte first. The kernel is chosen when tgt_min_len equals
// tgt_max_len, so w is also the full width of the value.
int glcv_conv_to_le(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
                    int32_t *room, int32_t *subst)
{
    int w = cv->tgt_min_len == 4 ? 4 : 2;
    return glcv_loop(
        cv, in, inlen, subst,
        [&](const unsigned char *s, int32_t n, int32_t *used) { return glcv_lookup(cv->table[0], s, inlen, n, used, cv); },
        [&](const unsigned char *v) {
            unsigned char r[4];
            for (int i = 0; i < w; ++i)
                r[i] = v[w - i];
            return glcv_put(cv, r, w, out, room);
        });
}

// Converts with two independent states. in_state selects the table for the next source character
// and flips on GLCV_TOGGLE; out_state records which shift state the output is in and is compared
// with GLCV_SHIFTED of each value. The states live in st, so a caller that leaves reset at 0 can
// continue a text over several calls.
int glcv_conv_shift(GlConv *cv, GlCvState *st, const unsigned char **in, int32_t *inlen,
                    unsigned char **out, int32_t *room, int32_t *subst)
{
    if (st->reset)
        st->in_state = st->out_state = 0;
    for (;;) {
        if (inlen != nullptr && *inlen <= 0)
            return 0;
        // The second table is loaded just for sources with shift states. A pair where only the
        // target shifts stays on the first.
        const GlMulti *t = cv->table[st->in_state != 0 && cv->table[1] != nullptr ? 1 : 0];
        int32_t used = 0;
        const unsigned char *v = glcv_lookup(t, *in, inlen, inlen == nullptr ? 0 : *inlen, &used, cv);
        if (v == nullptr) {
            gl_message("Error in Translation.");
            return -1;
        }
        if (v[0] < 8)
            return glcv_fail(cv, GL_EILSEQ, "Error in Translation (GL_EILSEQ)");
        int b = (v[0] & GLCV_SHIFTED) ? 1 : 0;
        // Shift sequence, character and closing sequence are gathered and written by one glcv_put.
        // Either the whole group fits or nothing is written, so the output cannot stop between a
        // shift and its character.
        std::string bytes;
        int new_out = st->out_state;
        if (b != st->out_state) {
            // Going from state 0 to 1 emits seq[0], going back emits seq[1]. With out_state 0, a
            // value headed 4a gives seq[0] and then its two target bytes; a second such value
            // gives just its bytes.
            int s = b == 0 ? 1 : 0; // shift-in back to 0, shift-out to 1
            bytes.append(reinterpret_cast<const char *>(cv->seq[s]), static_cast<size_t>(cv->seq_len[s]));
            new_out = b;
        }
        bytes.append(reinterpret_cast<const char *>(v + 1), static_cast<size_t>(v[0] & 7));
        bool last = inlen != nullptr ? *inlen - used <= 0 : (v[0] & GLCV_ENDS) != 0;
        if (st->end_initial && new_out == 1 && last)
            bytes.append(reinterpret_cast<const char *>(cv->seq[1]), static_cast<size_t>(cv->seq_len[1]));
        if (!glcv_put(cv, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), out, room))
            return -1;
        // The new state is stored after the write has succeeded. If room ran out, a retry from the
        // same character emits the shift sequence again.
        st->out_state = new_out;
        if (v[0] & GLCV_SUBST)
            *subst = 1;
        if (v[0] & GLCV_TOGGLE)
            st->in_state = !st->in_state;
        *in += used;
        if (inlen != nullptr)
            *inlen -= used;
        else if (v[0] & GLCV_ENDS)
            return 0;
    }
}

// Looks at the first byte in memory of the 16-bit number 1, which is 1 when the low byte is stored
// first.
bool glcv_little_endian()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char *>(&one) == 1;
}

// The order of the tests matters. Shift pairs come first, since the other kernels ignore shift
// states, and a fixed-width source is tested before a fixed-width target because glcv_conv_from_le
// can reverse both sides. On a host that stores the high byte first, such pairs use the general
// kernel.
void glcv_choose_kernel(GlConv *cv)
{
    auto both = [](int32_t a, int32_t b) { return a == b && (a == 2 || a == 4); };
    if (cv->src_shift || cv->tgt_shift) {
        // gl_cv_mconv routes shift pairs by their flags and does not call this pointer for them,
        // but it refuses a converter whose kernel is null, so one has to be set.
        cv->kernel = glcv_conv_multi;
    } else if (glcv_little_endian() && both(cv->src_min_len, cv->src_max_len)) {
        cv->kernel = glcv_conv_from_le;
    } else if (glcv_little_endian() && both(cv->tgt_min_len, cv->tgt_max_len)) {
        cv->kernel = glcv_conv_to_le;
    } else if (cv->src_max_len == 1 && cv->tgt_max_len == 1) {
        cv->kernel = glcv_conv_sbcs;
        if (cv->byte_table_flag == 0) {
            // The byte table is filled by running single bytes through the kernel, so its entries
            // agree with what conversion gives. If the allocation fails it stays null and the
            // kernel still works from the translation table.
            cv->byte_table = static_cast<unsigned char *>(_gl_alloc_ptr(256));
            if (cv->byte_table != nullptr) {
                memset(cv->byte_table, 0, 256);
                for (int c = 0; c < 256; ++c) {
                    unsigned char b = static_cast<unsigned char>(c);
                    const unsigned char *ip = &b;
                    int32_t n = 1, room = 1, subst = 0;
                    unsigned char *op = cv->byte_table + c;
                    if (glcv_conv_sbcs(cv, &ip, &n, &op, &room, &subst) != 0)
                        break;
                }
            }
        }
    } else {
        cv->kernel = glcv_conv_multi;
    }
}

// Zeroed memory gives null tables and a null kernel. gl_cv_unload can therefore free a converter
// at any stage of loading, and gl_cv_mconv recognises one that was not fully loaded.
GlConv *glcv_new()
{
    GlConv *cv = static_cast<GlConv *>(_gl_alloc_ptr(sizeof(GlConv)));
    if (cv != nullptr)
        memset(cv, 0, sizeof *cv);
    return cv;
}

} // namespace

extern "C" {

int _gl_cv_read(GlConv *cv, FILE *fp)
{
    cv->table[0] = cv->table[1] = nullptr;
    if (fp == nullptr)
        return glcv_fail(cv, GL_ERR_NOFILE, nullptr);
    // Shared exit for failures once the stream is open: it closes the stream, as the caller
    // expects. An err of 0 keeps the error that glcv_read_table has already put on cv.
    auto fail = [&](int32_t err, const char *log) {
        _gl_ext_fclose(fp);
        if (err != 0)
            cv->error = err;
        if (log != nullptr)
            gl_message(log);
        return -1;
    };
    if (!glcv_check_header(fp))
        return fail(GL_ERR_NOFILE, nullptr);
    cv->src_shift = _gl_get_int(fp);
    cv->tgt_shift = _gl_get_int(fp);
    if (!_gl_skip_nl(fp) || !glcv_read_sequences(fp, cv) || !_gl_skip_nl(fp))
        return fail(GL_ERR_NOFILE, nullptr);
    // The numbers are read in file order: target lengths, two spare numbers, then source lengths.
    // Reordering these calls would assign the values to the wrong fields.
    cv->tgt_min_len = _gl_get_int(fp);
    cv->tgt_max_len = _gl_get_int(fp);
    cv->spare[0] = _gl_get_int(fp);
    cv->spare[1] = _gl_get_int(fp);
    cv->src_min_len = _gl_get_int(fp);
    cv->src_max_len = _gl_get_int(fp);
    if (!_gl_skip_nl(fp))
        return fail(GL_ERR_NOFILE, nullptr);
    cv->byte_table_flag = _gl_get_int(fp);
    if (!_gl_skip_nl(fp))
        return fail(GL_ERR_NOFILE, nullptr);
    cv->expansion = static_cast<float>(_gl_get_dbl(fp));
    if (!_gl_skip_nl(fp))
        return fail(GL_ERR_NOFILE, nullptr);
    // This must precede the tables: tgt_max_len sets their value size and bounds the fixed arrays
    // in glcv_read_table and the little-endian kernels.
    if (cv->tgt_max_len < 1 || cv->tgt_max_len > 4)
        return fail(GL_ERR_NOFILE, "cv->target_max_len should be in range 1..4");
    auto in_range = [](int32_t v) { return v >= 1 && v <= 4; };
    // The expansion test is written as a negated range so that a NaN, for which both comparisons
    // are false, is refused too.
    if (!in_range(cv->tgt_min_len) || !in_range(cv->src_min_len) || !in_range(cv->src_max_len) ||
        !(cv->expansion >= 0.0f && cv->expansion <= 64.0f))
        return fail(GL_ERR_NOFILE, nullptr);
    if (!glcv_read_table(fp, cv, 0))
        return fail(0, nullptr);
    if (cv->src_shift && !glcv_read_table(fp, cv, 1))
        return fail(0, nullptr);
    _gl_ext_fclose(fp);
    // The kernel is chosen after the tables are in place because building the byte table converts
    // through table[0].
    glcv_choose_kernel(cv);
    gl_message("CVO file loaded successfully.");
    return 0;
}

// Returns 1 with a loaded converter, 0 with *out null when both specs name the same code set and
// no conversion is needed, and -1 on failure with the error on *out. After a failure the caller
// still passes *out to gl_cv_unload, which tells shared converters from allocated ones.
int gl_cv_load(GlConv **out, const char *src_spec, const char *tgt_spec, const char *registry,
               const char *prefix)
{
    *out = nullptr;
    int32_t scratch = 0;
    uint16_t src = gl_lc_spec2cs_num(&scratch, src_spec, registry);
    uint16_t tgt = gl_lc_spec2cs_num(&scratch, tgt_spec, registry);
    if (src == GL_CS_BAD || tgt == GL_CS_BAD) {
        *out = &gl_cv_error_spec;
        return -1;
    }
    if (src == tgt)
        return 0;
    size_t plen = prefix == nullptr ? 0 : strlen(prefix);
    std::string name(plen + 15, '\0');
    gl_cs_nums2cv_fname(&scratch, tgt, src, name.data(), prefix);
    name.resize(strlen(name.c_str()));
    GlConv *cv = glcv_new();
    if (cv == nullptr) {
        *out = &gl_cv_error_nomem;
        return -1;
    }
    *out = cv;
    FILE *fp;
    if (prefix != nullptr) {
        // With a prefix, ff bytes in the generated name stand where a path separator belongs and
        // are replaced before the file is opened directly. Without one, the name goes through the
        // search path.
        for (char &c : name)
            if (c == '\xff')
                c = '/';
        fp = gl_open_file(cv, name.c_str());
    } else {
        fp = gl_path_search(cv, name.c_str(), GL_KIND_CVO, GL_VERS_CVO);
    }
    // Clears whatever the search may have left on cv, so that a file found in the end does not
    // start with an old error.
    cv->error = 0;
    if (fp == nullptr) {
        cv->error = GL_ERR_NOFILE;
        return -1;
    }
    return _gl_cv_read(cv, fp) == 0 ? 1 : -1;
}

// Accepts a converter in any state of loading. The shared error converters are static objects, so
// they are reported as unloaded but not freed.
int gl_cv_unload(GlConv *cv)
{
    if (cv == nullptr)
        return -1;
    if (glcv_is_shared(cv))
        return 0;
    for (GlMulti *t : cv->table)
        if (t != nullptr)
            _gl_free_multi(t);
    _gl_free_ptr(cv->byte_table);
    _gl_free_ptr(cv);
    return 0;
}

// Converts on local copies of the pointers and counts and stores them back on failure as well. A
// caller that gets GL_E2BIG can supply more room and go on from where *in stands. A null inlen
// means terminated input; a null out, or a null *out, counts without writing.
int gl_cv_mconv(GlConv *cv, GlCvState *state, const unsigned char **in, int32_t *inlen,
                unsigned char **out, int32_t *room, int32_t *subst)
{
    *subst = 0;
    if (glcv_is_shared(cv) || cv->kernel == nullptr) {
        // Keeps an error already present, such as the code of a shared converter, and fills in the
        // file error otherwise.
        cv->error = cv->error != 0 ? cv->error : GL_ERR_NOFILE;
        return -1;
    }
    // On failure the pointers stand before the character that failed.
    const unsigned char *ip = *in;
    unsigned char *op = out == nullptr ? nullptr : *out;
    int32_t n = inlen == nullptr ? 0 : *inlen;
    int32_t r = *room;
    int rc;
    if (cv->src_shift || cv->tgt_shift) {
        // Without a caller's state, conversion starts in state 0 and ends the output there (reset
        // and end_initial both 1).
        GlCvState fresh{1, 1, 0, 0};
        rc = glcv_conv_shift(cv, state != nullptr ? state : &fresh, &ip, inlen == nullptr ? nullptr : &n,
                             op == nullptr ? nullptr : &op, &r, subst);
    } else {
        rc = cv->kernel(cv, &ip, inlen == nullptr ? nullptr : &n, op == nullptr ? nullptr : &op, &r, subst);
    }
    *in = ip;
    if (inlen != nullptr)
        *inlen = n;
    if (out != nullptr)
        *out = op;
    *room = r;
    return rc;
}

// Passes no state, so with a shift pair each call is a complete text. Text delivered in pieces
// needs gl_cv_mconv with a state held by the caller.
int gl_miconv(GlConv *cv, const unsigned char **in, int32_t *inlen, unsigned char **out,
              int32_t *room, int32_t *subst)
{
    return gl_cv_mconv(cv, nullptr, in, inlen, out, room, subst);
}

// The length is the amount by which *room falls. The caller must start with a large enough value,
// since running out fails here just as it does when writing.
int gl_mconvlen(GlConv *cv, GlCvState *state, const unsigned char **in, int32_t *inlen,
                int32_t *room, int32_t *subst)
{
    return gl_cv_mconv(cv, state, in, inlen, nullptr, room, subst);
}

double gl_iconv_expansion(GlConv *cv)
{
    return cv->expansion;
}

// Rounds the expansion up to a whole number before multiplying: 1.5 becomes 2, so 10 input bytes
// need 20, while 2.0 stays 2.
int32_t gl_cv_outbuflen(GlConv *cv, int32_t n)
{
    float e = cv->expansion;
    int32_t whole = static_cast<int32_t>(e);
    if (static_cast<float>(whole) < e)
        ++whole;
    return whole * n;
}

// Opens by file name along the search path and returns 0 on success, unlike gl_cv_load, which
// returns 1. On failure *out still holds an allocated converter for gl_cv_unload.
int gl_iconv_open1(GlConv **out, const char *file)
{
    GlConv *cv = glcv_new();
    if (cv == nullptr) {
        *out = &gl_cv_error_nomem;
        return -1;
    }
    *out = cv;
    if (file == nullptr) {
        cv->error = GL_ERR_NOFILE;
        return -1;
    }
    FILE *fp = gl_path_search(cv, file, GL_KIND_CVO, GL_VERS_CVO);
    cv->error = 0;
    if (fp == nullptr) {
        cv->error = GL_ERR_NOFILE;
        return -1;
    }
    return _gl_cv_read(cv, fp) == 0 ? 0 : -1;
}

int gl_iconv_open(GlConv **out, const char *src_codeset, const char *tgt_codeset)
{
    *out = nullptr;
    // Equal names are an error here; gl_cv_open handles that case itself before calling.
    if (src_codeset == nullptr || tgt_codeset == nullptr || strcmp(src_codeset, tgt_codeset) == 0) {
        *out = &gl_cv_error_init;
        return -1;
    }
    // The target comes first in the name: source "a" and target "b" look for "b_a.cvo". A slash is
    // refused below, so the name cannot lead into another directory.
    std::string name = std::string(tgt_codeset) + "_" + src_codeset + ".cvo";
    if (name.size() + 1 > 1024 || name.find('/') != std::string::npos) {
        *out = &gl_cv_error_init;
        return -1;
    }
    return gl_iconv_open1(out, name.c_str());
}

// Takes the code set from each locale name, the part after the first dot up to a blank or '@':
// "xx.abc@m" gives "abc". A missing or overlong part comes back empty and fails with the shared
// init error. Returns 1 with a converter, 0 with *out null when the code sets are equal, -1 on
// failure.
int gl_cv_open(GlConv **out, const char *src_locale, const char *tgt_locale)
{
    *out = nullptr;
    auto codeset = [](const char *name) {
        std::string s;
        if (name == nullptr)
            return s;
        const char *dot = strchr(name, '.');
        if (dot == nullptr)
            return s;
        size_t n = strcspn(dot + 1, " @");
        if (n >= 1023)
            return s;
        return std::string(dot + 1, n);
    };
    std::string a = codeset(src_locale), b = codeset(tgt_locale);
    if (a.empty() || b.empty()) {
        *out = &gl_cv_error_init;
        return -1;
    }
    if (a == b)
        return 0;
    return gl_iconv_open(out, a.c_str(), b.c_str()) == 0 ? 1 : -1;
}

} // extern "C"
