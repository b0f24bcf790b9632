/*
 * gllco.cpp - the locale object file: its header, the character-type section, the
 * loaders of a whole file or one category, and the state derived after a load.
 *
 * Every count read from the file is checked against the format and against what the
 * stream still holds before anything is allocated for it.
 */
#define QVD_SRC "dbclient/gls/gllco"
#include "gls/gllocale.h"

#include "gls/glcollate.h"
#include "gls/glcs.h"
#include "gls/glctype.h"
#include "gls/glext.h"
#include "gls/glutil.h"

#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
// Declared here rather than through a header; gllco_choose_collation installs these three when the
// collation kind is 3.
int _glu_mbscoll(GlLocale *, const unsigned char *, const unsigned char *);
int _glu_mbfscoll(GlLocale *, const unsigned char *, int32_t, const unsigned char *, int32_t);
int32_t _glu_mbsxfrm(GlLocale *, unsigned char *, const unsigned char *, int32_t);
}

namespace {

constexpr const char *GLLCO_LINE1 = "FILE_TYPE=locale_object";
constexpr const char *GLLCO_LINE2 = "COMPILER_VERSION=11";
constexpr int32_t GLLCO_MAX_EXTRA = 20; // 0x800 << 20 still fits in 32 bits
constexpr int GLLCO_PAIR_BYTES = 17;    // newline and sixteen hexadecimal digits

// Indexed by category index, so the order has to follow GL_CTYPE to GL_MESSAGES. _gl_lc_load_whole
// looks for the markers in this order on a stream that only moves forward, so the sections of a
// whole file must come in the same order.
const char *const gllco_markers[GL_NCATS] = {"### LC_CTYPE", "### LC_COLLATE", "### LC_NUMERIC",
                                              "### LC_MONETARY", "### LC_TIME", "### LC_MESSAGES"};
const char *const gllco_names[GL_NCATS] = {"ctype", "collate", "numeric", "monetary", "time", "messages"};

// Reads the header; 0 with the code-set name, or the GLS error number.
int32_t gllco_header(FILE *fp, char *cs)
{
    // The third line carries the number of header lines after its equals sign, counting the three
    // read so far. With 5, two more lines are skipped and the sixth line is the code-set name;
    // with 3, nothing is skipped and the fourth line is the name.
    char line[GL_LINE_MAX];
    if (_gl_read_line(fp, line, sizeof line) != 0 || strcmp(line, GLLCO_LINE1) != 0)
        return GL_ERR_BADFILE;
    if (_gl_read_line(fp, line, sizeof line) != 0)
        return GL_ERR_BADFILE;
    if (strcmp(line, GLLCO_LINE2) != 0)
        return GL_ERR_VERSION;
    if (_gl_read_line(fp, line, sizeof line) != 0)
        return GL_ERR_BADFILE;
    const char *eq = strchr(line, '=');
    if (eq == nullptr)
        return GL_ERR_BADFILE;
    char *end = nullptr;
    long n = strtol(eq + 1, &end, 10);
    if (end == eq + 1 || n < 3 || n > 1000)
        return GL_ERR_BADFILE;
    for (long i = 3; i < n; i++)
        if (_gl_read_line(fp, line, sizeof line) != 0)
            return GL_ERR_BADFILE;
    // _gl_read_line stores at most size - 2 characters, so this size admits a name of exactly
    // GL_CS_NAME_MAX characters and makes a longer one fail. The callers copy the result into
    // cs_name with strcpy and rely on this limit.
    if (_gl_read_line(fp, line, GL_CS_NAME_MAX + 2) != 0)
        return GL_ERR_BADFILE;
    strcpy(cs, line);
    return 0;
}

// Skips whole lines up to the marker line; false when the file ends first.
bool gllco_skip_to(FILE *fp, const char *marker)
{
    // On success the stream stands on the first byte after the marker's newline, which is where
    // the section readers start.
    for (;;) {
        char line[GL_LINE_MAX];
        int n = 0;
        bool overlong = false;
        int c;
        while ((c = _gl_ext_getc(fp)) != EOF && c != '\n') {
            // An overlong line is still read to its end, but it is flagged so that its cut-off
            // beginning cannot be taken for the marker.
            if (n < GL_LINE_MAX - 1)
                line[n++] = static_cast<char>(c);
            else
                overlong = true;
        }
        line[n] = '\0';
        if (c == EOF && n == 0)
            return false;
        // A marker that ends the file without a newline counts as not found, since no section can
        // follow it.
        if (!overlong && strcmp(line, marker) == 0)
            return c == '\n';
        if (c == EOF)
            return false;
    }
}

void gllco_free_extra(GlLocale *loc)
{
    // nextra counts only the entries already filled, so this also works on an array that
    // _gl_read_ctype left half built.
    for (int32_t i = 0; i < loc->nextra; i++)
        _gl_free_ptr(loc->extra[i].name);
    _gl_free_ptr(loc->extra);
    loc->extra = nullptr;
    loc->nextra = 0;
}

int gllco_fail(GlLocale *loc, int32_t err)
{
    _gl_set_errno(loc, err);
    return -1;
}

// Reads one section of category index i; 0 or -1 with the error in the locale.
int gllco_section(FILE *fp, GlLocale *loc, int i)
{
    // The character-type and collation readers take the whole locale and return directly. The
    // other four fill their part of the locale and report an error number through cell; zero there
    // becomes GL_ERR_BADFILE. Those four then need a setup step, which must return 1 to count as
    // success.
    int32_t cell = 0;
    int rc = 0;
    switch (i + GL_CTYPE) {
    case GL_CTYPE:
        return _gl_read_ctype(fp, loc);
    case GL_COLLATE:
        return _gl_read_collate(fp, loc);
    case GL_NUMERIC:
        rc = _gl_read_numeric(fp, &loc->cat, &cell);
        break;
    case GL_MONETARY:
        rc = _gl_read_monetary(fp, &loc->cat, &cell);
        break;
    case GL_TIME:
        rc = _gl_read_time(fp, &loc->time, &cell);
        break;
    case GL_MESSAGES:
        rc = _gl_read_messages(fp, &loc->cat, &cell);
        break;
    }
    std::string msg;
    if (rc != 0) {
        _gl_set_errno(loc, cell != 0 ? cell : GL_ERR_BADFILE);
        msg = std::string("Failed to read ") + gllco_names[i] + " information\n";
        gl_message(msg.c_str());
        return -1;
    }
    int ok = 0;
    switch (i + GL_CTYPE) {
    case GL_NUMERIC:
        ok = _gl_setup_numeric(loc);
        break;
    case GL_MONETARY:
        ok = _gl_setup_monetary(loc);
        break;
    case GL_TIME:
        ok = _gl_setup_time(loc);
        break;
    case GL_MESSAGES:
        ok = _gl_setup_messages(loc);
        break;
    }
    if (ok != 1) {
        msg = std::string("Failed to initialize ") + gllco_names[i] + " information\n";
        gl_message(msg.c_str());
        return -1;
    }
    return 0;
}

bool gllco_has_backward(const GlCollCat &c)
{
    // The second bound keeps the scan within GL_MAX_LEVELS flags even if the level count is
    // larger.
    for (int32_t l = 0; l < c.levels && l < GL_MAX_LEVELS; l++)
        if (c.level_flags[l] == 2)
            return true;
    return false;
}

void gllco_choose_collation(GlLocale *loc)
{
    // Needs single_byte and coll_cat to be final, so _gl_lc_refresh_tables calls it last. Kinds 2
    // and 3 have fixed function sets; any other kind is decided by the code set's width and by
    // which collation features the table uses.
    const GlCollCat &c = loc->coll_cat;
    if (c.kind == 2) {
        loc->coll = _gl_thaismocoll;
        loc->coll_len = _tqz_gl_thaismoncoll;
        loc->xfrm = _gl_thaismoxfrm;
        return;
    }
    if (c.kind == 3) {
        loc->coll = _glu_mbscoll;
        loc->coll_len = _glu_mbfscoll;
        loc->xfrm = _glu_mbsxfrm;
        return;
    }
    loc->xfrm = gl_full_mbsxfrm;
    bool exp = c.nexp > 0, elem = c.nelem > 0, back = gllco_has_backward(c);
    // The general multibyte routines also serve a single-byte locale that combines a level flag of
    // 2 with expansions or elements. For example, single-byte with nexp 3 and nelem 0 takes the
    // _exp pair, but one level flag of 2 sends it here instead.
    if (!loc->single_byte || (back && (exp || elem))) {
        loc->coll = _gl_im_mbscoll;
        loc->coll_len = _tqz_gl_im_mbfscoll;
    } else if (!exp && !elem) {
        // With neither expansions nor elements this pair is used whether or not a level flag is 2.
        loc->coll = _gl_is_mbscoll_back;
        loc->coll_len = _tqz_gl_is_mbfscoll_back;
    } else if (!exp) {
        loc->coll = _gl_is_mbscoll_elem;
        loc->coll_len = _tqz_gl_is_mbfscoll_elem;
    } else if (!elem) {
        loc->coll = _gl_is_mbscoll_exp;
        loc->coll_len = _tqz_gl_is_mbfscoll_exp;
    } else {
        loc->coll = _gl_is_mbscoll_exp_elem;
        loc->coll_len = _tqz_gl_is_mbfscoll_exp_elem;
    }
}

} // namespace

extern "C" int _gl_read_line(FILE *fp, char *buf, int size)
{
    // Returns 0 only for a line that ended in a newline and fitted. End of file and an overlong
    // line both give -1, with the part read so far terminated in buf.
    int n = 0;
    int c;
    while ((c = _gl_ext_getc(fp)) != EOF) {
        if (c == '\n') {
            buf[n] = '\0';
            return 0;
        }
        // With size 10, eight characters are accepted; a ninth has already been taken from the
        // stream when the read is given up.
        if (n >= size - 2) // room for the newline within the limit
            break;
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return -1;
}

extern "C" int _gl_read_gl_wchar(FILE *fp, gl_wchar_t *dst)
{
    // The result is 64 bits wide so that a full 32-bit value stays distinct from the negative
    // failure result.
    int64_t v = _gl_get_hex_strict(fp, 8);
    if (v < 0)
        return -1;
    *dst = static_cast<gl_wchar_t>(v);
    return 0;
}

extern "C" void _gl_free_ctype(GlLocale *loc)
{
    // The single-byte tables are derived from these tables, so they go too. Clearing the pointers
    // leaves the category ready for gl_make_null_category.
    _gl_free_multi(loc->class_table);
    _gl_free_multi(loc->case_table);
    loc->class_table = loc->case_table = nullptr;
    gllco_free_extra(loc);
    _gl_free_ptr(loc->pairs);
    loc->pairs = nullptr;
    loc->npairs = 0;
    _gl_free_sb_tables(loc);
}

extern "C" void _gl_free_sb_tables(GlLocale *loc)
{
    _gl_free_ptr(loc->sb_upper);
    _gl_free_ptr(loc->sb_lower);
    _gl_free_ptr(loc->sb_class);
    // The null pointers matter beyond freeing: _gl_lc_refresh_tables keeps sb_upper and sb_lower
    // when they are set and fills them only when they are null.
    loc->sb_upper = loc->sb_lower = nullptr;
    loc->sb_class = nullptr;
}

extern "C" int _gl_read_ctype(FILE *fp, GlLocale *loc)
{
    // gl_make_null_category must have created both tables beforehand. A null here means that its
    // allocation failed, hence the out-of-memory error.
    if (loc->class_table == nullptr || loc->case_table == nullptr)
        return gllco_fail(loc, GL_ERR_NOMEM);
    if (_gl_fscanf_multi(fp, loc->class_table, 4, _gl_multi_read_u16) != 0)
        return gllco_fail(loc, _gl_multi_err(loc->class_table) != 0 ? _gl_multi_err(loc->class_table)
                                                                     : GL_ERR_BADFILE);
    int32_t k = _gl_get_int(fp);
    if (!_gl_skip_nl(fp) || k < 0 || k > GLLCO_MAX_EXTRA)
        return gllco_fail(loc, GL_ERR_BADFILE);
    if (k > 0) {
        loc->extra = static_cast<GlExtraClass *>(_gl_alloc_ptr(k * sizeof(GlExtraClass)));
        if (loc->extra == nullptr)
            return gllco_fail(loc, GL_ERR_NOMEM);
        for (int32_t i = 0; i < k; i++) {
            int32_t bit = _gl_get_int(fp);
            _gl_skip_space_if_needed(fp);
            char name[GL_LINE_MAX];
            if (_gl_get_str(name, sizeof name, fp) != 0 || !_gl_skip_nl(fp) || bit < 0 ||
                bit > GLLCO_MAX_EXTRA || name[0] == '\0')
                return gllco_fail(loc, GL_ERR_BADFILE);
            size_t len = strlen(name) + 1;
            char *copy = static_cast<char *>(_gl_alloc_ptr(len));
            // Only this failure releases the extra classes at once. After the others the partial
            // list stays in the locale, and nextra tells a later gl_free_category how much of it
            // is filled.
            if (copy == nullptr) {
                gllco_free_extra(loc);
                return gllco_fail(loc, GL_ERR_NOMEM);
            }
            memcpy(copy, name, len);
            loc->extra[i] = GlExtraClass{bit, copy};
            loc->nextra = i + 1;
        }
    }
    if (_gl_fscanf_multi(fp, loc->case_table, 4, _gl_multi_read_u16) != 0)
        return gllco_fail(loc, _gl_multi_err(loc->case_table) != 0 ? _gl_multi_err(loc->case_table)
                                                                    : GL_ERR_BADFILE);
    int32_t p = _gl_get_int(fp);
    // The pairs must still be in the stream before memory is taken for them: a count of 2 needs at
    // least 34 bytes.
    if (p < 0 || p > 0xffff || !_gl_stream_has(fp, static_cast<int64_t>(p) * GLLCO_PAIR_BYTES))
        return gllco_fail(loc, GL_ERR_BADFILE);
    // One entry more than the count is allocated. Entry 0 is a zero pair and the real pairs are 1
    // to npairs, so an index of 0 never names a real pair.
    loc->pairs = static_cast<GlCasePair *>(_gl_alloc_ptr((p + 1) * sizeof(GlCasePair)));
    if (loc->pairs == nullptr)
        return gllco_fail(loc, GL_ERR_NOMEM);
    loc->pairs[0] = GlCasePair{0, 0};
    for (int32_t i = 1; i <= p; i++) {
        // Each pair is preceded by its newline, so after the last one the stream is still on that
        // pair's line.
        if (!_gl_skip_nl(fp) || _gl_read_gl_wchar(fp, &loc->pairs[i].upper) != 0 ||
            _gl_read_gl_wchar(fp, &loc->pairs[i].lower) != 0)
            return gllco_fail(loc, GL_ERR_BADFILE);
        loc->npairs = i;
    }
    char rest[GL_LINE_MAX];
    // This reads what is left of the last pair's line, or of the count line when there are no
    // pairs. It may hold the case factor; an empty rest means 4.0.
    if (_gl_read_line(fp, rest, sizeof rest) != 0)
        return gllco_fail(loc, GL_ERR_BADFILE);
    if (rest[0] == '\0') {
        loc->case_factor = 4.0;
    } else {
        char *end = nullptr;
        double f = strtod(rest, &end);
        while (end != nullptr && *end == ' ')
            end++;
        // Trailing spaces are accepted but other text is not, so "2.5 " passes and "2.5x" fails.
        // Writing the range test as a negation also rejects a NaN.
        if (end == rest || *end != '\0' || !(f >= 1.0 && f <= 16.0))
            return gllco_fail(loc, GL_ERR_BADFILE);
        loc->case_factor = f;
    }
    return 0;
}

extern "C" int _gl_lc_load_whole(FILE *fp, GlLocale *loc)
{
    // Fills all six categories from one stream and reports failure as 1. The derived tables and
    // function pointers are not touched here; the caller has to run _gl_lc_refresh afterwards.
    char cs[GL_LINE_MAX];
    int32_t err = gllco_header(fp, cs);
    if (err != 0) {
        _gl_set_errno(loc, err);
        return 1;
    }
    for (int i = 0; i < GL_NCATS; i++)
        strcpy(loc->cs_name[i], cs);
    for (int i = 0; i < GL_NCATS; i++) {
        if (!gllco_skip_to(fp, gllco_markers[i])) {
            _gl_set_errno(loc, GL_ERR_BADFILE);
            return 1;
        }
        if (gllco_section(fp, loc, i) != 0)
            return 1;
    }
    return 0;
}

extern "C" int _gl_lc_load_category(GlLocale *loc, int cat, FILE *fp)
{
    if (cat < GL_CTYPE || cat > GL_MESSAGES) {
        _gl_set_errno(loc, GL_ERR_BADSLOT);
        return 1;
    }
    // The category must have been emptied with gl_make_null_category first, because the section
    // readers fill the tables it creates.
    int i = GL_CAT_INDEX(cat);
    char cs[GL_LINE_MAX];
    int32_t err = gllco_header(fp, cs);
    if (err != 0) {
        _gl_set_errno(loc, err);
        return 1;
    }
    strcpy(loc->cs_name[i], cs);
    if (cat != GL_CTYPE) {
        // A category other than GL_CTYPE must resolve to the same code-set number as the character
        // types already in the locale, so GL_CTYPE has to be set first. GL_CS_BAD is tested
        // separately because two unresolved names would otherwise compare equal.
        uint16_t mine = gl_cs_name2cs_num(loc, cs, nullptr);
        uint16_t ctype = gl_cs_name2cs_num(loc, loc->cs_name[0], nullptr);
        if (mine == GL_CS_BAD || mine != ctype) {
            _gl_set_errno(loc, GL_ERR_CATREFUSED);
            return 1;
        }
    }
    if (!gllco_skip_to(fp, gllco_markers[i])) {
        _gl_set_errno(loc, GL_ERR_BADFILE);
        return 1;
    }
    return gllco_section(fp, loc, i) != 0 ? 1 : 0;
}

extern "C" int _gl_lc_refresh_tables(GlLocale *loc)
{
    if (loc->class_table == nullptr)
        return gllco_fail(loc, GL_ERR_NOMEM);
    // Everything set from here on is derived from the loaded categories, so this has to run again
    // after any of them changes.
    loc->single_byte = _gl_multi_max_length(loc->class_table) == 1 ? 1 : 0;
    loc->code_value_coll = loc->coll_cat.code_value != 0 ? 1 : 0;
    loc->unicode_coll = loc->glu_flag[GL_CAT_INDEX(GL_COLLATE)];
    if (loc->single_byte) {
        // The case tables are filled only when they are made here. These flags keep the error
        // paths from freeing tables that existed before the call.
        bool made_upper = false, made_lower = false;
        if (loc->sb_upper == nullptr) {
            if ((loc->sb_upper = static_cast<unsigned char *>(_gl_alloc_ptr(256))) == nullptr)
                return gllco_fail(loc, GL_ERR_NOMEM);
            made_upper = true;
        }
        if (loc->sb_lower == nullptr) {
            if ((loc->sb_lower = static_cast<unsigned char *>(_gl_alloc_ptr(256))) == nullptr) {
                if (made_upper)
                    _gl_free_ptr(loc->sb_upper), loc->sb_upper = nullptr;
                return gllco_fail(loc, GL_ERR_NOMEM);
            }
            made_lower = true;
        }
        // Built aside and swapped in once complete, so an allocation failure leaves the previous
        // sb_class in place.
        uint16_t *cls = static_cast<uint16_t *>(_gl_alloc_ptr(256 * sizeof(uint16_t)));
        if (cls == nullptr) {
            if (made_upper)
                _gl_free_ptr(loc->sb_upper), loc->sb_upper = nullptr;
            if (made_lower)
                _gl_free_ptr(loc->sb_lower), loc->sb_lower = nullptr;
            return gllco_fail(loc, GL_ERR_NOMEM);
        }
        // The case lookups work through the locale's error number; saving it keeps their outcome
        // for individual bytes from replacing the caller's.
        int32_t saved = _gl_get_errno(loc);
        for (int b = 0; b < 256; b++) {
            if (made_upper)
                loc->sb_upper[b] = static_cast<unsigned char>(_gl_im_towupper(loc, b));
            if (made_lower)
                loc->sb_lower[b] = static_cast<unsigned char>(_gl_im_towlower(loc, b));
            const GlMultiNode *root = loc->class_table->root;
            // The root node holds one value per byte, each 1 << shift bytes wide: with shift 1,
            // byte 0x41 is at offset 130. Without a value array each byte takes the table's
            // default.
            const unsigned char *v = root->values != nullptr
                                         ? root->values + (size_t{static_cast<unsigned>(b)} << loc->class_table->shift)
                                         : loc->class_table->dflt;
            memcpy(&cls[b], v, sizeof(uint16_t));
        }
        _gl_set_errno(loc, saved);
        _gl_free_ptr(loc->sb_class);
        loc->sb_class = cls;
        loc->mbstowcs = _gl_is_mbstowcs;
        loc->mbfstowcfs = _tqz_gl_is_mbfstowcfs;
    } else {
        loc->mbstowcs = _gl_im_mbstowcs;
        loc->mbfstowcfs = _tqz_gl_im_mbfstowcfs;
    }
    gllco_choose_collation(loc);
    return 0;
}

extern "C" int _gl_lc_refresh(GlLocale *loc)
{
    if (_gl_lc_refresh_tables(loc) != 0)
        return -1;
    uint16_t cs[5];
    for (int i = 0; i < 5; i++) {
        // Cleared so that an out-of-memory error seen below belongs to this lookup and not to an
        // earlier call.
        _gl_set_errno(loc, 0);
        cs[i] = gl_cs_name2cs_num(loc, loc->cs_name[i], nullptr);
        if (_gl_get_errno(loc) == GL_ERR_NOMEM)
            return -1;
    }
    // The first five categories must share one code set; messages, the sixth, is not compared.
    // Success leaves the error number at zero.
    for (int i = 1; i < 5; i++)
        if (cs[i] != cs[0])
            return gllco_fail(loc, GL_ERR_CSDIFFER);
    _gl_set_errno(loc, 0);
    return 0;
}

extern "C" void _gl_lc_widen_names(GlLocale *loc)
{
    for (int i = 0; i < GL_NCATS; i++) {
        int n = 0;
        // The cast stops bytes above 0x7f from being sign-extended: 0xe9 becomes 233. Each byte
        // becomes one wide character, without any code-set conversion.
        for (; loc->cs_name[i][n] != '\0'; n++)
            loc->wcs_name[i][n] = static_cast<unsigned char>(loc->cs_name[i][n]);
        loc->wcs_name[i][n] = 0;
        for (n = 0; loc->lc_name[i][n] != '\0'; n++)
            loc->wlc_name[i][n] = static_cast<unsigned char>(loc->lc_name[i][n]);
        loc->wlc_name[i][n] = 0;
    }
}

extern "C" int32_t _gl_sl_wctomb(GlLocale *loc, unsigned char *buf, gl_wchar_t wc)
{
    const GlMulti *t = loc->coll_cat.table;
    // The bytes written to buf are the key under which the collation table files wc; a missing
    // table or key gives GL_ERR_NOTINCOLL.
    int32_t n = t != nullptr ? _gl_multi_wchar_key(t, wc, buf) : -1;
    if (n > 0)
        return n;
    _gl_set_errno(loc, GL_ERR_NOTINCOLL);
    return -1;
}
