// Splits SQL names into characters of the client locale, checks, quotes, shortens or normalises
// them, looks words up in two keyword tables, and keeps a chained string hash table. The name
// functions work on the Ch lists of gident_chars, so limits and quote tests apply to characters
// and not to stray bytes of a multibyte one. parsetab runs a name through gident_split and then
// gident_norm, and truncate_ident shortens those parts and joins them again. conv_delim consults
// gkwlook to decide about quotes. The keyword counts are the state kept between calls; the hash
// functions work only on the table they are given.
#define QVD_SRC "dbclient/base/gident"
#include "base/gident.h"

#include "base/bmem.h"
#include "base/genv.h"
#include "base/gloc.h"
#include "base/gstr.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// gkwlook halves this table, so the rows of sqlkw.def must stand in the ascending order its
// comparison uses. The null row ends the count in gcntsqlkw.
const SqlKeyword sqlkwtab[] = {
#define QVD_SQLKW(word, ansi, kind) {word, ansi, kind},
#include "base/sqlkw.def"
#undef QVD_SQLKW
    {nullptr, 0, 0},
};

// a_kwcheck searches by halves with stcmpr after rdownshift on the name, so the words must be
// sorted and spelled the way rdownshift leaves them. The null entry ends the count.
const char *const ansikwtab[] = {
#define QVD_ANSIKW(word) word,
#include "base/ansikw.def"
#undef QVD_ANSIKW
    nullptr,
};

namespace {

// Zero means not counted yet. The 16-bit counters limit each table to 32767 words.
int16_t gident_nsqlkw = 0;
int16_t gident_nansikw = 0;

/* One character of a name: its bytes. */
struct Ch {
    std::string bytes;
    bool is(int mask) const
    {
        return gloc_is(gloc_client(), bytes.data(), static_cast<int>(bytes.size()), mask);
    }
    // Comparing the whole character keeps a trailing byte of a multibyte character from passing
    // for a quote, a dot or a slash.
    bool eq(char c) const { return bytes.size() == 1 && bytes[0] == c; }
};

/* The name split into characters of the client locale; false for an invalid one. */
bool gident_chars(const char *s, int n, std::vector<Ch> &out)
{
    GlLocale *loc = gloc_client();
    out.clear();
    for (int pos = 0; pos < n;) {
        // A multibyte locale reports 0 for a NUL and -1 for an invalid character, and both end the
        // split with false.
        int len = gloc_single_byte(loc) ? 1 : gloc_mblen(loc, s + pos, n - pos);
        if (len <= 0)
            return false;
        out.push_back(Ch{std::string(s + pos, static_cast<size_t>(len))});
        pos += len;
        // The test follows the push, so 256 characters pass and the 257th fails. Callers can't
        // tell a name that is too long from an invalid one.
        if (out.size() > GIDENT_WIDE)
            return false;
    }
    return true;
}

bool gident_delimident()
{
    // Only the presence of the variable counts; its value isn't looked at.
    return idx_ggetenv("DELIMIDENT", 122) != nullptr;
}

// Tells whether a name can stand without quotes: a lower-case letter or underscore first, then
// digits and dollar signs as well. "abc_1" passes; "Abc" and "1abc" do not.
bool gident_plain(const std::vector<Ch> &chars)
{
    if (chars.empty())
        return false;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Ch &c = chars[i];
        bool ok = c.is(GLOC_LOWER) || c.eq('_') || (i > 0 && (c.is(GLOC_DIGIT) || c.eq('$')));
        if (!ok)
            return false;
    }
    return true;
}

// A null out means the caller doesn't want this part and counts as success. The size includes the
// NUL, so 129 takes 128 bytes; a longer text returns -1 and leaves out as it was.
int gident_put(char *out, size_t size, const std::string &s)
{
    if (out == nullptr)
        return 0;
    if (s.size() >= size)
        return -1;
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

/* One part of a qualified name: its text and the separator that follows it. */
struct Part {
    std::string text;
    // Tells a part written as an empty pair of quotes from one that is missing, since text is
    // empty in both cases.
    bool quoted = false;
    // Stays NUL for the last part of the name.
    char sep = '\0';
};

// Cuts a name at "@", ":" and "." outside quotes. "db@srv:own.tab" gives four parts with the
// separators "@", ":", "." and NUL. Returns 0, 201 for a syntax error or -9601 when the name
// doesn't split into characters. Which separators may follow each other is left to parsetab.
int gident_split(const char *name, std::vector<Part> &parts, bool delimident)
{
    std::vector<Ch> chars;
    if (!gident_chars(name, static_cast<int>(strlen(name)), chars))
        return -9601;
    // There is always an open last part that collects text; a separator closes it and opens the
    // next.
    parts.assign(1, Part{});
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < chars.size() && chars[i].eq(' '))
            ++i;
    };
    skip_blanks();
    while (i < chars.size()) {
        Part &p = parts.back();
        const Ch &c = chars[i];
        // Single quotes delimit in either mode. Without DELIMIDENT a double quote is taken as
        // ordinary text, and gident_norm later refuses it with 841.
        if ((c.eq('"') && delimident) || c.eq('\'')) {
            // A quote may only open a part, so ab'c' and 'a''b' 'c' are errors.
            if (!p.text.empty() || p.quoted)
                return 201;
            char q = c.bytes[0];
            p.quoted = true;
            ++i;
            bool closed = false;
            while (i < chars.size()) {
                if (chars[i].eq(q)) {
                    // A doubled quote inside the quotes stands for one: 'a''b' yields a'b.
                    if (i + 1 < chars.size() && chars[i + 1].eq(q)) {
                        p.text += q;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                p.text += chars[i++].bytes;
            }
            if (!closed)
                return 201;
            skip_blanks();
            continue;
        }
        if (c.eq('@') || c.eq(':') || c.eq('.')) {
            if (p.text.empty() && !p.quoted)
                return 201;
            // p points into the vector, so the separator must be stored before push_back, which
            // may move the parts.
            p.sep = c.bytes[0];
            parts.push_back(Part{});
            ++i;
            skip_blanks();
            continue;
        }
        // Blanks may surround a separator or end the name but not split a part: "a .b" is
        // accepted, "a b" gives 201.
        if (c.eq(' ')) {
            skip_blanks();
            if (i < chars.size() && !chars[i].eq('@') && !chars[i].eq(':') && !chars[i].eq('.'))
                return 201;
            continue;
        }
        // After a closing quote only blanks, a separator or the end may follow.
        if (p.quoted)
            return 201;
        p.text += c.bytes;
        ++i;
    }
    // Catches an empty or blank name and one that ends in a separator, such as "own.".
    if (parts.back().text.empty() && !parts.back().quoted)
        return 201;
    return 0;
}

/* Checks and normalises an undelimited part: 0 or 841; 200 when too long. */
int gident_norm(Part &p, int limit, int owner_mode)
{
    std::vector<Ch> chars;
    if (!gident_chars(p.text.c_str(), static_cast<int>(p.text.size()), chars))
        return 841;
    // The limit counts characters, not bytes, and holds for quoted parts too. Those then keep
    // their text and case unchanged.
    if (static_cast<int>(chars.size()) > limit)
        return 200;
    if (p.quoted)
        return 0;
    std::string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Ch &c = chars[i];
        bool alpha = c.is(GLOC_ALPHA), digit = c.is(GLOC_DIGIT);
        if (i == 0 && !alpha && !c.eq('_'))
            return 841;
        if (!alpha && !digit && !c.eq('_') && !c.eq('$'))
            return 841;
        std::string b = c.bytes;
        // owner_mode 0 lowers the case, 2 raises it and 1 leaves it. Multibyte characters keep
        // their case in each mode.
        if (b.size() == 1 && owner_mode == 0)
            b[0] = static_cast<char>(gtolower(static_cast<unsigned char>(b[0])));
        else if (b.size() == 1 && owner_mode == 2)
            b[0] = static_cast<char>(gtoupper(static_cast<unsigned char>(b[0])));
        out += b;
    }
    // This one owner name is stored in lower case even in mode 2, where the loop has just raised
    // it.
    if (owner_mode != 0 && stcmpri(out.c_str(), "tessaron") == 0)
        out = "tessaron";
    p.text = out;
    return 0;
}

} // namespace

extern "C" {

// Copies a valid name to out and returns 0; on -1 out is left untouched. out needs room for up to
// 129 bytes. A delimited name may hold letters, digits, punctuation and spaces in any position;
// another one follows the identifier rules and can't start with a digit or a dollar sign.
int _gchkname(const char *name, int delimited, char *out)
{
    if (name == nullptr || *name == '\0' || strlen(name) > GIDENT_MAXNAME)
        return -1;
    int n = tqz_byleng(name, static_cast<int>(strlen(name)));
    std::vector<Ch> chars;
    if (!gident_chars(name, n, chars) || chars.empty())
        return -1;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Ch &c = chars[i];
        bool ok;
        // Each class needs its own call, because gloc_is wants all bits of a mask at once.
        if (delimited)
            ok = c.is(GLOC_ALPHA) || c.is(GLOC_DIGIT) || c.is(GLOC_PUNCT) || c.is(GLOC_SPACE);
        else if (i == 0)
            ok = c.is(GLOC_ALPHA) || c.eq('_');
        else
            ok = c.is(GLOC_ALPHA) || c.is(GLOC_DIGIT) || c.eq('_') || c.eq('$');
        if (!ok)
            return -1;
    }
    memcpy(out, name, static_cast<size_t>(n));
    out[n] = '\0';
    return 0;
}

// The result goes to out; the return value is name itself on each path, not the converted text.
const char *conv_delim(const char *name, char *out)
{
    bool delim = gident_delimident();
    int n = tqz_byleng(name, static_cast<int>(strlen(name)));
    std::string copy(name, static_cast<size_t>(n));
    std::vector<Ch> chars;
    // A name that doesn't split into characters is passed on without quotes.
    if (!gident_chars(copy.c_str(), n, chars)) {
        strcpy(out, copy.c_str());
        return name;
    }
    int16_t ansi = 0;
    // Quotes are added only when DELIMIDENT is set and the name is either not plain or a keyword.
    // Then Abc becomes "Abc", while a plain word that is no keyword stays bare.
    if ((gident_plain(chars) && gkwlook(copy.c_str(), &ansi) < 0) || !delim) {
        strcpy(out, copy.c_str());
        return name;
    }
    std::string q("\"");
    // A quote inside the name is doubled, the form gident_split turns back into one: a"b becomes
    // "a""b".
    for (const Ch &c : chars)
        q += c.eq('"') ? std::string("\"\"") : c.bytes;
    q += '"';
    /* A quoted form that does not fit the 256-byte buffer is left unquoted and unsent
     * as such: the server then rejects the name instead of reading a cut one. */
    if (q.size() > GIDENT_WIDE)
        strcpy(out, copy.c_str());
    else
        strcpy(out, q.c_str());
    return name;
}

// Reads "database@server", "//server/database" or a bare database. "//srv/db" gives server "srv",
// database "/db" and slash_flag 1. On -1 both texts are empty, but slash_flag may already be 1.
int _gpdbenv(const char *ref, char *server, int server_size, char *database, int database_size,
             int *path_flag, int *slash_flag)
{
    if (server_size > 0)
        server[0] = '\0';
    if (database_size > 0)
        database[0] = '\0';
    *path_flag = 0;
    *slash_flag = 0;
    if (ref == nullptr || *ref == '\0')
        return -1;
    std::vector<Ch> chars;
    if (!gident_chars(ref, static_cast<int>(strlen(ref)), chars))
        return -1;
    std::string db, srv;
    size_t at = chars.size();
    // The first "@" decides and is looked for before the slashes, so "//a/b@srv" is database
    // "//a/b" on server "srv". A later "@" becomes part of the server name.
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i].eq('@')) {
            at = i;
            break;
        }
    auto join = [&](size_t from, size_t to) {
        std::string s;
        for (size_t i = from; i < to; ++i)
            s += chars[i].bytes;
        return s;
    };
    size_t dbstart = 0;
    if (at < chars.size()) {
        db = join(0, at);
        srv = join(at + 1, chars.size());
        // The server may not be empty after "@", while the database may: "@srv" is accepted.
        if (srv.empty())
            return -1;
    } else if (chars.size() >= 2 && chars[0].eq('/') && chars[1].eq('/')) {
        *slash_flag = 1;
        size_t next = chars.size();
        for (size_t i = 2; i < chars.size(); ++i)
            if (chars[i].eq('/')) {
                next = i;
                break;
            }
        srv = join(2, next);
        // The database keeps its leading slash. dbstart then skips it, so that "//srv/db" leaves
        // path_flag 0 and "//srv/dir/db" sets it.
        db = join(next, chars.size());
        if (srv.empty())
            return -1;
        dbstart = 1;
    } else {
        db = join(0, chars.size());
    }
    // Both lengths are tested before either copy, and a size of 0 always fails, so nothing is
    // written to a buffer without room.
    if (static_cast<int>(db.size()) >= database_size || static_cast<int>(srv.size()) >= server_size)
        return -1;
    std::vector<Ch> dbchars;
    if (gident_chars(db.c_str(), static_cast<int>(db.size()), dbchars))
        for (size_t i = dbstart; i < dbchars.size(); ++i)
            if (dbchars[i].eq('/'))
                *path_flag = 1;
    strcpy(database, db.c_str());
    strcpy(server, srv.c_str());
    return 0;
}

// Shortens name in place to 18 characters, or 8 without long_flag, and returns a pointer to its
// new end. A negative length means the whole name.
char *truncate_to_oldsize(char *name, int length, int long_flag)
{
    int limit = long_flag ? 18 : 8;
    size_t work = long_flag ? 132 : 36;
    /* The work copy decides whether the name is too long; it is bounded, not cut
     * silently: a longer name is too long by definition. */
    int n = static_cast<int>(strnlen(name, work - 1));
    n = tqz_byleng(name, n);
    if (length >= 0 && length < n)
        n = length;
    std::vector<Ch> chars;
    if (!gident_chars(name, n, chars))
        return name + n;
    // A name that fits is still cut at n, which ends it at the given length.
    if (static_cast<int>(chars.size()) <= limit) {
        int bytes = 0;
        for (const Ch &c : chars)
            bytes += static_cast<int>(c.bytes.size());
        name[bytes] = '\0';
        return name + bytes;
    }
    // Keeps limit - 1 characters and marks the cut with "+": 20 letters with long_flag become 17
    // letters and "+". At least two characters are dropped, so the mark and the NUL fit in place.
    int bytes = 0;
    for (int i = 0; i < limit - 1; ++i)
        bytes += static_cast<int>(chars[static_cast<size_t>(i)].bytes.size());
    name[bytes] = '+';
    name[bytes + 1] = '\0';
    return name + bytes + 1;
}

// Takes [database[@server]:][owner.]table[.trailing]. An output pointer may be null; otherwise
// owner needs 33 bytes and the others 129. Returns 0, 200 for a part that is too long, 201 for bad
// syntax, 841 for a bad character or -9601.
int parsetab(const char *name, char *database, char *server, char *owner, char *table,
             char *trailing, int upper_owner)
{
    for (char *b : {database, server, owner, table, trailing})
        if (b != nullptr)
            b[0] = '\0';
    if (name == nullptr)
        return 201;
    std::vector<Part> parts;
    if (int r = gident_split(name, parts, gident_delimident()); r != 0)
        return r;
    Part db, srv, own, tab, trail;
    bool have_db = false, have_srv = false, have_own = false, have_trail = false;
    size_t i = 0;
    /* database [@ server] : */
    if (parts.size() > 1 && (parts[0].sep == '@' || parts[0].sep == ':')) {
        db = parts[i];
        have_db = true;
        if (parts[i].sep == '@') {
            // A server must be followed by a colon, so "db@srv" without a table ends here with
            // 201.
            if (++i >= parts.size() || parts[i].sep != ':')
                return 201;
            srv = parts[i];
            have_srv = true;
        }
        ++i;
    }
    std::vector<Part> rest(parts.begin() + static_cast<long>(i), parts.end());
    for (const Part &p : rest)
        if (p.sep == '@' || p.sep == ':')
            return 201;
    size_t end = rest.size();
    // Passing a trailing buffer changes how the same name is read: "a.b" is then table a with
    // trailing b, and otherwise owner a with table b.
    if (trailing != nullptr && end >= 2) {
        trail = rest[--end];
        have_trail = true;
    }
    if (end == 2) {
        own = rest[0];
        tab = rest[1];
        have_own = true;
    } else if (end == 1) {
        tab = rest[0];
    } else {
        return 201;
    }
    // Parts are checked before any output is written, so an error leaves the outputs empty. The
    // owner has a limit of 32 and keeps its case unless upper_owner is set.
    if (int r = have_db ? gident_norm(db, 128, 0) : 0; r != 0)
        return r;
    if (int r = have_srv ? gident_norm(srv, 128, 0) : 0; r != 0)
        return r;
    if (int r = have_own ? gident_norm(own, 32, upper_owner ? 2 : 1) : 0; r != 0)
        return r;
    if (int r = gident_norm(tab, 128, 0); r != 0)
        return r;
    // The trailing part skips gident_norm: its case stays, and its limit counts bytes.
    if (have_trail && trail.text.size() > 128)
        return 200;
    gident_put(database, 129, db.text);
    gident_put(server, 129, srv.text);
    gident_put(owner, 33, own.text);
    gident_put(table, 129, tab.text);
    gident_put(trailing, 129, trail.text);
    return 0;
}

// Shortens the parts of a qualified name in place: the owner to 8 characters, the others to 18. A
// name that parsetab refuses comes back unchanged.
char *truncate_ident(char *name)
{
    char db[129], srv[129], own[33], tab[129];
    if (parsetab(name, db, srv, own, tab, nullptr, 0) != 0)
        return name;
    truncate_to_oldsize(db, -1, 1);
    truncate_to_oldsize(srv, -1, 1);
    truncate_to_oldsize(own, -1, 0);
    truncate_to_oldsize(tab, -1, 1);
    /* A name with a database or server but no owner is joined with the colon of the
     * qualified-name syntax. */
    std::string out;
    if (db[0] != '\0')
        out += db;
    if (srv[0] != '\0')
        out += std::string("@") + srv;
    if (!out.empty())
        out += ':';
    if (own[0] != '\0')
        out += std::string(own) + ".";
    out += tab;
    // The size of the caller's buffer isn't known, so the result is stored only when it is no
    // longer than the old text.
    if (!out.empty() && out.size() <= strlen(name))
        strcpy(name, out.c_str());
    return name;
}

int gcntsqlkw(void)
{
    if (gident_nsqlkw == 0)
        while (sqlkwtab[gident_nsqlkw].keyword != nullptr)
            ++gident_nsqlkw;
    return gident_nsqlkw;
}

// Returns the row of the keyword, or -1 with *ansi 0. Upper and lower case of the name match
// alike.
int gkwlook(const char *name, int16_t *ansi)
{
    *ansi = 0;
    int low = 0, high = gcntsqlkw() - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        const unsigned char *n = reinterpret_cast<const unsigned char *>(name);
        const unsigned char *k = reinterpret_cast<const unsigned char *>(sqlkwtab[mid].keyword);
        int diff = 0;
        for (;; ++n, ++k) {
            if (*n == '\0' && *k == '\0')
                break;
            if (*n == *k || (*n | 0x20) == *k)
                continue;
            // Setting bit 0x20 lowers a letter, but would turn "_" (0x5f) into 0x7f and sort it
            // after the letters, so it is left alone. The end of the name counts as 0x20: "sel"
            // against "select" gives 0x20 - 0x65, below zero, and the search moves to the lower
            // half.
            int x = *n == '_' ? *n : (*n | 0x20);
            diff = x - *k;
            if (diff == 0)
                diff = *n == '\0' ? -1 : 1;
            break;
        }
        if (diff == 0) {
            *ansi = sqlkwtab[mid].ansi;
            return mid;
        }
        if (diff < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

int cntansikw(void)
{
    if (gident_nansikw == 0)
        while (ansikwtab[gident_nansikw] != nullptr)
            ++gident_nansikw;
    return gident_nansikw;
}

// Returns 0 for a reserved word and -1 otherwise, not a row as gkwlook does. It works on a copy
// because rdownshift changes its argument.
int a_kwcheck(const char *name)
{
    char buf[260];
    /* Longer names are no reserved word. */
    if (name == nullptr || strlen(name) >= sizeof buf)
        return -1;
    strcpy(buf, name);
    rdownshift(buf);
    int low = 0, high = cntansikw() - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = stcmpr(buf, ansikwtab[mid]);
        if (c == 0)
            return 0;
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

// Drops strings equal to the one before and returns the new count. Only neighbours are compared,
// so the array must be sorted for all duplicates to go: a, a, b, a becomes a, b, a. Dropped
// pointers are not freed.
int compact(char **array, int count)
{
    // As a result of this start value, entries of a single blank at the front are dropped too.
    const char *previous = " ";
    int out = 0;
    for (int i = 0; i < count; ++i) {
        if (strcmp(array[i], previous) == 0)
            continue;
        previous = array[i];
        array[out++] = array[i];
    }
    return out;
}

// A qsort comparison for arrays of string pointers, hence the double indirection. It follows the
// client locale's collation, or code values when the locale has none.
int frmcmpr(const void *a, const void *b)
{
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    GlLocale *loc = gloc_client();
    if (gloc_code_value(loc))
        return gloc_mb_min(loc) == 1 ? strcmp(x, y) : gloc_mbscmp(loc, x, y);
    int cell = 0;
    return gloc_coll(loc, x, y, &cell);
}

// Adds each byte to a 16-bit value shifted by four bits, then folds the top four bits back in.
// "ab" gives 0x672; "c" makes it 0x6783, and folding 0x6000 leaves 0x7e3. The result stays below
// 0x1000, so more than 4096 buckets bring no gain.
unsigned ghash_key(const char *key)
{
    uint16_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != '\0'; ++p) {
        h = static_cast<uint16_t>((h << 4) + *p);
        uint16_t g = h & 0xf000;
        if (g != 0)
            h = static_cast<uint16_t>(h ^ g ^ (g >> 8));
    }
    return h;
}

static unsigned ghash_bucket(const GHash *t, const char *key)
{
    unsigned h = ghash_key(key);
    unsigned n = static_cast<unsigned>(t->count);
    // For a power of two the mask gives the same bucket as the remainder. ghashcreat refuses
    // counts below 1, so n is never 0 here.
    return (n & (n - 1)) == 0 ? h & (n - 1) : h % n;
}

static const char *ghash_entry_key(void *entry)
{
    // The key is read through the entry each time and not copied, so it must stay valid and
    // unchanged while the entry is in the table.
    return *static_cast<const char *const *>(entry);
}

// The bucket count is fixed for the life of the table; more entries only lengthen the chains.
// Returns null for a count below 1 or when memory runs out.
GHash *ghashcreat(int count)
{
    if (count <= 0)
        return nullptr;
    GHash *t = static_cast<GHash *>(dbb_malloc(sizeof(GHash)));
    if (t == nullptr)
        return nullptr;
    t->buckets = static_cast<GHashNode **>(dbb_calloc(static_cast<size_t>(count), sizeof(GHashNode *)));
    if (t->buckets == nullptr) {
        free(t);
        return nullptr;
    }
    t->count = count;
    return t;
}

// Returns 1, or 0 for a null argument or no memory. Equal keys aren't checked for: the new node
// goes to the front, hides an older one from ghashlook, and ghashdel brings the older one back.
int ghashins(GHash *table, void *entry)
{
    if (table == nullptr || entry == nullptr)
        return 0;
    GHashNode *node = static_cast<GHashNode *>(dbb_malloc(sizeof(GHashNode)));
    if (node == nullptr)
        return 0;
    unsigned b = ghash_bucket(table, ghash_entry_key(entry));
    node->entry = entry;
    node->next = table->buckets[b];
    table->buckets[b] = node;
    return 1;
}

void *ghashlook(GHash *table, const char *key)
{
    if (table == nullptr || key == nullptr)
        return nullptr;
    for (GHashNode *n = table->buckets[ghash_bucket(table, key)]; n != nullptr; n = n->next)
        if (stcmpr(ghash_entry_key(n->entry), key) == 0)
            return n->entry;
    return nullptr;
}

void *ghashdel(GHash *table, const char *key)
{
    if (table == nullptr || key == nullptr)
        return nullptr;
    // link is the address of the pointer that leads to the node, so the first node and a later one
    // are unlinked in the same way.
    for (GHashNode **link = &table->buckets[ghash_bucket(table, key)]; *link != nullptr; link = &(*link)->next) {
        GHashNode *n = *link;
        if (stcmpr(ghash_entry_key(n->entry), key) == 0) {
            void *entry = n->entry;
            *link = n->next;
            free(n);
            // The entry goes back to the caller, who still owns it.
            return entry;
        }
    }
    return nullptr;
}

void ghashremove(GHash *table)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < table->count; ++i) {
        GHashNode *n = table->buckets[i];
        while (n != nullptr) {
            // The successor is read before the node is freed. The entries themselves are not
            // touched.
            GHashNode *next = n->next;
            free(n);
            n = next;
        }
    }
    free(table->buckets);
    free(table);
}

} // extern "C"
