// The sqlhosts file: its location, lines, server lookups, server groups and options.
#include "net/sqlhosts.h"

#include "base/genv.h"
#include "base/gstr.h"
#include "base/tcb.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// Finds servers in a text file with one server per line, gathers the members of a server group and
// decodes a line's option field. The path comes from the environment, with extra checks on the
// file when tqz_trusted_roots() holds. Each line read is split into an SqlhostsEntry, which a
// check function then accepts or refuses; lookups reach the open, close and check functions
// through a small table. Searches run from the top of the file, so a file passed in is rewound
// first. Group lists and option strings are allocated and have their own free functions.
enum : int {
    E_NOMEM = -406,
    E_OPEN = -25553,
    E_NAME_LONG = -25554,
    E_NO_LINE = -25555,
    E_BAD_LINE = -25556,
    E_NO_SERVER = -25560,
    E_NO_ENV_LINE = -25596,
    E_OPTIONS = -27004,
};

// These numbers go to idx_ggetenv beside the variable's name, so each must stay paired with its
// own name.
constexpr int ROW_TESSARONDIR = 208;
constexpr int ROW_TESSARONSERVER = 215;
constexpr int ROW_TESSARONSQLHOSTS = 217;
// Line buffers are declared one byte larger, for the terminator.
constexpr int line_max = 1024;
// Size of the name and value arrays; the list parser stops after this many items and leaves the
// rest of the text unread.
constexpr int option_items = 32;

/* The openers, closer and check of one reader family; the lookups below are written
 * once over it, so that both families behave alike. */
struct SqlhFamily {
    asf_fbuf *(*open)(int pool);
    int (*close)(asf_fbuf *file);
    int (*check)(SqlhostsEntry *entry);
};

// The table is indexed one place past the character, as in the classic ctype layout with a slot
// for -1. The mask keeps a negative char inside the 256 entries.
bool sqlh_blank(int c)
{
    return (_zqctype[(c & 0xff) + 1] & ZQ_SPACE) != 0;
}

// Cuts what doesn't fit and always terminates; width is the full size of the array, terminator
// included.
void sqlh_copy(char *dst, const char *src, size_t width)
{
    snprintf(dst, width, "%s", src);
}

/* Fields and nettype split of one line. */
void sqlh_parse_line(const char *line, SqlhostsEntry *e)
{
    // Cleared first, so a line with fewer fields leaves empty strings and not those of the line
    // read before.
    initSvrInfo(e);
    const char *cur = line;
    asf_stoken(&cur, e->dbservername, 128);
    asf_stoken(&cur, e->nettype, 16);
    asf_stoken(&cur, e->hostname, 256);
    if (asf_stoken(&cur, e->servicename, 128) >= 0) {
        while (*cur != '\0' && sqlh_blank(static_cast<unsigned char>(*cur)))
            ++cur;
        size_t n = strlen(cur);
        // Over-long options are cut and marked, not refused. The server can still be found by
        // name; the parsing of its options then fails on the mark.
        e->options_cut = n > 256 ? 1 : 0;
        sqlh_copy(e->options, cur, sizeof e->options);
    }
    size_t len = strlen(e->nettype);
    // The last six characters are the protocol and up to eight before them the prefix: "onsoctcp"
    // gives "on" and "soctcp". A type of 15 or 16 characters is first reduced to its last 14. With
    // six or fewer both parts stay empty, which sqlh_check refuses unless a field is "-".
    if (len > 6) {
        const char *tail = len < 15 ? e->nettype : e->nettype + (len - 14);
        size_t tl = strlen(tail);
        size_t plen = tl - 6;
        if (plen > 8)
            plen = 8;
        memcpy(e->prefix, tail, plen);
        e->prefix[plen] = '\0';
        sqlh_copy(e->protocol, tail + tl - 6, sizeof e->protocol);
    }
}

// Only a '#' in the first column makes a comment; after a blank it would be read as part of the
// server name.
bool sqlh_is_comment(const char *line)
{
    return line[0] == '#';
}

/* The uid of the administrative user, or -1. */
long sqlh_admin_uid()
{
    // When the account doesn't exist, -1 leaves root as the one owner accepted by the ownership
    // test.
    struct passwd *pw = getpwnam("qvd_root");
    return pw == nullptr ? -1 : static_cast<long>(pw->pw_uid);
}

/* A file a privileged process may parse: regular, owned by root or the administrative
 * user, not writable by group or others. */
bool sqlh_trusted_file(int fd)
{
    // Looks at the open descriptor and not the path, so the file judged is the file that will be
    // read.
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return st.st_uid == 0 || static_cast<long>(st.st_uid) == sqlh_admin_uid();
}

std::string sqlh_root_path()
{
    // A slash is added only when missing: "/opt/t" and "/opt/t/" both give "/opt/t/etc/sqlhosts".
    const char *dir = idx_ggetenv("TESSARONDIR", ROW_TESSARONDIR);
    std::string p = dir == nullptr ? "/usr/tessaron" : dir;
    if (!p.empty() && p.back() != '/')
        p += '/';
    return p + "etc/sqlhosts";
}

asf_fbuf *sqlh_open(int pool)
{
    // An unset or empty variable leads to the file under TESSARONDIR. Without the extra checks the
    // named file is opened as given, and a failure to open it is the result, with no second
    // choice. When tqz_trusted_roots() holds, a named file that fails a check is passed over for
    // the one under TESSARONDIR.
    const char *env = idx_ggetenv("TESSARONSQLHOSTS", ROW_TESSARONSQLHOSTS);
    if (env != nullptr && *env != '\0') {
        if (!tqz_trusted_roots())
            return asf_opfbuf(env, "r", pool);
        /* Checked before the open too, so that a FIFO or device is never opened. */
        struct stat st;
        if (stat(env, &st) == 0 && S_ISREG(st.st_mode)) {
            // The name may point to another file by the time it is opened, so the descriptor is
            // judged again after the open.
            asf_fbuf *f = asf_opfbuf(env, "r", pool);
            if (f != nullptr && sqlh_trusted_file(f->fd))
                return f;
            asf_clfbuf(f);
        }
    }
    return asf_opfbuf(sqlh_root_path().c_str(), "r", pool);
}

/* The server name of a lookup: the given one, else TESSARONSERVER. */
int sqlh_server_name(const char *name, const char **out, bool *from_env)
{
    *from_env = false;
    if (name != nullptr) {
        *out = name;
        return 0;
    }
    // Cleared so that a -4 seen below was set by this call; it turns "no server" into "name too
    // long".
    gerrno = 0;
    const char *env = idx_ggetenv("TESSARONSERVER", ROW_TESSARONSERVER);
    if (env == nullptr)
        return gerrno == -4 ? E_NAME_LONG : E_NO_SERVER;
    // 128 is the longest name a line can hold, so a longer one could not match. A name given by
    // the caller isn't measured.
    if (strlen(env) > 128)
        return E_NAME_LONG;
    *out = env;
    *from_env = true;
    return 0;
}

/* An open file for a lookup: the caller's, rewound, or one opened here (owned). */
struct SqlhFile {
    // Closes on every return path of a lookup, but only what it opened itself. Don't copy one that
    // owns its file: both copies would close it.
    const SqlhFamily *fam;
    asf_fbuf *file = nullptr;
    bool owned = false;

    explicit SqlhFile(const SqlhFamily *f) : fam(f) {}
    ~SqlhFile()
    {
        if (owned)
            fam->close(file);
    }
    bool open(asf_fbuf *given)
    {
        if (given != nullptr) {
            file = given;
            // The search covers the whole file wherever the caller had stopped reading, and the
            // caller's position is changed by it.
            asf_rwfbuf(file);
            return true;
        }
        file = fam->open(0);
        owned = file != nullptr;
        return owned;
    }
};

// The first line with the name decides; a later duplicate is never reached. If that line fails the
// check, entry still holds its fields. If no line matches, entry is blank.
int sqlh_lookup(const SqlhFamily *fam, asf_fbuf *given, const char *name, SqlhostsEntry *entry)
{
    if (entry == nullptr)
        return -1;
    initSvrInfo(entry);
    bool from_env;
    if (int rc = sqlh_server_name(name, &name, &from_env); rc != 0)
        return rc;
    SqlhFile f(fam);
    if (!f.open(given))
        return E_OPEN;
    while (ASF_ReadHosts(f.file, entry) == 0) {
        // Just the matching line is checked, so a broken line elsewhere in the file doesn't spoil
        // the lookup.
        if (stcmpr(entry->dbservername, name) == 0)
            return fam->check(entry) != 0 ? E_BAD_LINE : 0;
    }
    initSvrInfo(entry);
    // The code tells whether the name that wasn't found came from the environment or from the
    // caller.
    return from_env ? E_NO_ENV_LINE : E_NO_LINE;
}

// Must be released with meFree. The link is set when the entry joins a list, since initSvrInfo
// doesn't touch it.
SqlhostsEntry *sqlh_new_entry()
{
    return static_cast<SqlhostsEntry *>(meAlloc(nullptr, sizeof(SqlhostsEntry)));
}

/* Moves member n (from 0) to the front, keeping the circular order. */
void sqlh_rotate(SqlhostsGroup *list, int n)
{
    // With A B C D and n = 2, prev stops at B and the new first is C; D is then linked to A and B
    // becomes the end, giving C D A B. An n of 0 or outside the list changes nothing.
    if (n <= 0 || n >= list->count)
        return;
    SqlhostsEntry *prev = list->first;
    for (int i = 1; i < n; ++i)
        prev = prev->next;
    SqlhostsEntry *new_first = prev->next;
    SqlhostsEntry *last = new_first;
    while (last->next != nullptr)
        last = last->next;
    last->next = list->first;
    prev->next = nullptr;
    list->first = new_first;
}

// Finds the group's own line by name and reads on from there, so members have to follow it in the
// file. group is an entry already filled with that line; only its options are used. On success the
// caller owns the list and frees it with sqlh_free_group.
int sqlh_group(const SqlhFamily *fam, asf_fbuf *given, const char *name, SqlhostsEntry *group,
               SqlhostsGroup *list)
{
    if (list == nullptr)
        return -1;
    list->count = 0;
    list->first = nullptr;
    bool from_env;
    if (int rc = sqlh_server_name(name, &name, &from_env); rc != 0)
        return rc;
    SqlhFile f(fam);
    if (!f.open(given))
        return E_OPEN;
    SqlhostsOptions gopt;
    if (int rc = ASF_ParseSqlhOptions(group, &gopt); rc != 0)
        return rc;
    // Only the strings are released. The end name and the random-start value used below are stored
    // in the structure itself and stay valid.
    sqlh_free_options(&gopt);
    // One entry is kept as the read buffer. When a line proves to be a member, this entry itself
    // joins the list and a new one takes its place, so no line is copied.
    SqlhostsEntry *spare = sqlh_new_entry();
    if (spare == nullptr)
        return E_NOMEM;
    // Points at the link to fill next, first the head and then the last member's, so an empty list
    // needs no special case.
    SqlhostsEntry **tail = &list->first;
    int rc = 0;
    bool found = false;
    while (ASF_ReadHosts(f.file, spare) == 0) {
        if (stcmpr(spare->dbservername, name) == 0) {
            found = true;
            break;
        }
    }
    // The group's own line has to pass the check too before any member is read.
    if (found && fam->check(spare) != 0)
        rc = E_BAD_LINE;
    while (found && rc == 0 && ASF_ReadHosts(f.file, spare) == 0) {
        if (fam->check(spare) != 0) {
            rc = E_BAD_LINE;
            break;
        }
        SqlhostsOptions mopt;
        // Bad options on any line within the range fail the whole group, even when that line
        // belongs to another group.
        if (int prc = ASF_ParseSqlhOptions(spare, &mopt); prc != 0) {
            rc = prc;
            break;
        }
        sqlh_free_options(&mopt);
        // With end name s3, the lines s1 (group G), x (no group), s3 (group G) give s1 and s3: x
        // is passed over and s3 is added before the loop stops. Without an end name, x ends the
        // group and the result is s1 alone.
        const bool has_end = gopt.endgroup[0] != '\0';
        const bool is_end = has_end && stcmpr(gopt.endgroup, spare->dbservername) == 0;
        if (mopt.group[0] != '\0') {
            // A line that names another group is skipped without ending this one.
            if (stcmpr(mopt.group, name) == 0) {
                spare->next = nullptr;
                *tail = spare;
                tail = &spare->next;
                ++list->count;
                spare = sqlh_new_entry();
                if (spare == nullptr) {
                    rc = E_NOMEM;
                    break;
                }
            }
            if (is_end)
                break;
        } else if (!has_end || is_end) {
            break;
        }
    }
    meFree(nullptr, spare);
    // A group without members counts as an error. Any members gathered before a failure are freed,
    // so the caller gets either a whole list or an empty one.
    if (rc != 0 || list->count == 0) {
        sqlh_free_group(list);
        return rc != 0 ? rc : (from_env ? E_NO_ENV_LINE : E_NO_LINE);
    }
    // The count is at least 1 here, so the division is defined, and asf_rand is never negative.
    // With three members the remainder is 0, 1 or 2, and 0 keeps the file's order.
    if (gopt.randstart & 1)
        sqlh_rotate(list, asf_rand() % list->count);
    return 0;
}

// Skips comment lines and parses the first other one. At the end of the file the entry is blanked,
// so no earlier line's values remain in it.
int sqlh_read(asf_fbuf *file, SqlhostsEntry *entry)
{
    if (file == nullptr || entry == nullptr)
        return -1;
    char line[line_max + 1];
    for (;;) {
        if (asf_fgetline(file, line, line_max) < 0) {
            initSvrInfo(entry);
            return -1;
        }
        if (!sqlh_is_comment(line)) {
            sqlh_parse_line(line, entry);
            return 0;
        }
    }
}

// The order of the tests matters: a "-" in one of the three fields accepts the line before the
// empty fields are looked at, which lets group lines through.
int sqlh_check(SqlhostsEntry *e)
{
    if (e == nullptr || e->dbservername[0] == '\0')
        return -1;
    if (strcmp(e->nettype, "-") == 0 || strcmp(e->hostname, "-") == 0 ||
        strcmp(e->servicename, "-") == 0)
        return 0;
    if (e->nettype[0] == '\0' || e->prefix[0] == '\0' || e->protocol[0] == '\0' ||
        e->hostname[0] == '\0' || e->servicename[0] == '\0')
        return -1;
    // These prefixes are accepted whatever the protocol. "d2applu6" passes here, while "onapplu6"
    // is refused by the last test.
    static const char *const unchecked[] = {"raw", "rd", "rt", "dr", "d2", "sr"};
    for (const char *p : unchecked)
        if (strcmp(e->prefix, p) == 0)
            return 0;
    if (strcmp(e->prefix, "ol") != 0 && strcmp(e->prefix, "on") != 0 &&
        strcmp(e->prefix, "se") != 0)
        return -1;
    return strcmp(e->protocol, "applu6") == 0 ? -1 : 0;
}

// Both tables lead to the same behaviour; they differ only in the names called. Reading isn't in
// the table, because the lookups use ASF_ReadHosts for both.
const SqlhFamily inner_family = {openSqlhosts, closeSqlhosts, chkSvrInfo};
const SqlhFamily exported_family = {ASF_OpenHosts, ASF_CloseHosts, ASF_ChkSvrInfo};

/* A text option's value without its outer parentheses, malloc'd. */
char *sqlh_paren_text(const char *v)
{
    // Each side is stripped on its own and only once: "(a=b)" gives "a=b", "((x))" gives "(x)",
    // and text without parentheses is copied as it is. The caller frees the result.
    size_t n = strlen(v);
    if (n > 0 && v[0] == '(') {
        ++v;
        --n;
    }
    if (n > 0 && v[n - 1] == ')')
        --n;
    char *s = static_cast<char *>(malloc(n + 1));
    if (s != nullptr) {
        memcpy(s, v, n);
        s[n] = '\0';
    }
    return s;
}

/* A numeric option: its value when a digit string within [lo, hi], else -1. */
int sqlh_number(const char *v, int lo, int hi)
{
    int n = asf_atoposi(v);
    // The test for an empty value is needed because asf_atoposi gives 0 for it. It comes last, so
    // a null value has already been refused when v is read.
    if (n < 0 || n < lo || n > hi || *v == '\0')
        return -1;
    return n;
}

// Applies a one-letter option to the defaults set by sqlh_parse_options. Letters without a case
// are accepted and ignored; a value out of range fails the whole option field.
int sqlh_letter(char letter, const char *v, const SqlhostsEntry &e, SqlhostsOptions *o)
{
    int n;
    switch (letter) {
    case 'b':
        // Compares the protocol from its fourth character, so "soctcp" qualifies. A protocol
        // shorter than six points at its terminator and fails the comparison. For other protocols
        // the value isn't even checked.
        if (strncmp(e.protocol + (strlen(e.protocol) >= 6 ? 3 : strlen(e.protocol)), "tcp", 3) != 0)
            return 0;
        if ((n = sqlh_number(v, 1, 32768)) < 0)
            return E_OPTIONS;
        // Small sizes are raised, not refused: 100 becomes 140.
        o->bufsize = n < 140 ? 140 : n;
        return 0;
    case 'c':
        if ((n = sqlh_number(v, 0, 1)) < 0)
            return E_OPTIONS;
        o->randstart = static_cast<unsigned char>(n);
        return 0;
    case 'e':
        sqlh_copy(o->endgroup, v, sizeof o->endgroup);
        return 0;
    case 'g':
        sqlh_copy(o->group, v, sizeof o->group);
        return 0;
    case 'i':
        if ((n = sqlh_number(v, 0, 0x7fffffff)) < 0)
            return E_OPTIONS;
        o->ivalue = n;
        return 0;
    case 'k':
        if ((n = sqlh_number(v, 0, 1)) < 0)
            return E_OPTIONS;
        // The bit is on by default, so 1 changes nothing and 0 clears it; the 'r' option works the
        // same way.
        if (n == 0)
            o->keepalive &= ~1;
        return 0;
    case 'm':
        if ((n = sqlh_number(v, 0, 0x7fffffff)) < 0)
            return E_OPTIONS;
        o->mvalue = static_cast<unsigned char>(n);
        return 0;
    case 'r':
        if ((n = sqlh_number(v, 0, 1)) < 0)
            return E_OPTIONS;
        if (n == 0)
            o->rflag &= ~1;
        return 0;
    case 's':
        if ((n = sqlh_number(v, 0, 7)) < 0 || n == 5)
            return E_OPTIONS;
        // From the default 0x03, the values 0 to 4 give 0x00, 0x01, 0x02, 0x03 and 0x07. 6 and 7
        // replace the whole mask with 0x08 or 0x10. A repeated option works on the result of the
        // earlier one.
        switch (n) {
        case 0: o->security &= ~0x03; break;
        case 1: o->security &= ~0x02; break;
        case 2: o->security &= ~0x01; break;
        case 3: break;
        case 4: o->security |= 0x04; break;
        case 6: o->security = 0x08; break;
        case 7: o->security = 0x10; break;
        }
        return 0;
    default:
        return 0;
    }
}

int sqlh_parse_options(SqlhostsEntry *entry, SqlhostsOptions *o)
{
    if (entry == nullptr || o == nullptr)
        return -1;
    // The list parser writes terminators into the text it splits, so it gets a copy and the
    // caller's entry can be parsed again.
    SqlhostsEntry copy = *entry;
    // Overwrites the string pointers without freeing them, so a structure that still holds results
    // must go through sqlh_free_options first.
    memset(o, 0, sizeof *o);
    o->security = 0x03;
    o->rflag = 1;
    o->keepalive = 1;
    if (copy.options_cut)
        return E_OPTIONS;
    if (copy.options[0] == '\0')
        return 0;
    char *names[option_items];
    char *values[option_items];
    // The names and values point into the copy and die with it; strings that have to last are
    // duplicated below.
    int count = ASF_parmslist_parse(option_items, names, values, copy.options);
    if (count < 0)
        return E_OPTIONS;
    int rc = 0;
    bool have_pamauth = false;
    // Stops at the first error. For csm, pam_serv and pamauth the first occurrence counts, while a
    // repeated letter is applied again. Unknown longer names are ignored.
    for (int i = 0; i < count && rc == 0; ++i) {
        const char *name = names[i];
        const char *v = values[i];
        if (name[0] != '\0' && name[1] == '\0') {
            rc = sqlh_letter(name[0], v, copy, o);
        } else if (strcmp(name, "csm") == 0) {
            if (o->csm == nullptr && (o->csm = sqlh_paren_text(v)) == nullptr)
                rc = E_NOMEM;
        } else if (strcmp(name, "pam_serv") == 0) {
            if (o->pam_serv == nullptr && (o->pam_serv = sqlh_paren_text(v)) == nullptr)
                rc = E_NOMEM;
        } else if (strcmp(name, "pamauth") == 0 && !have_pamauth) {
            char *mode = sqlh_paren_text(v);
            if (mode == nullptr)
                rc = E_NOMEM;
            else if (strcmp(mode, "password") == 0)
                o->pamauth = 1;
            else if (strcmp(mode, "challenge") == 0)
                o->pamauth = 2;
            else
                rc = E_OPTIONS;
            free(mode);
            have_pamauth = true;
        }
    }
    // These rules join several options, which may come in any order, so they wait until all are
    // read. Value 4 of 's' needs both pam_serv and pamauth, and neither is allowed without it.
    // Value 7 needs csm, and csm can't go with the ipcshm protocol.
    if (rc == 0) {
        bool pam = (o->security & 0x04) != 0;
        if (o->csm != nullptr && strcasecmp(copy.protocol, "ipcshm") == 0)
            rc = E_OPTIONS;
        else if ((o->pam_serv != nullptr || have_pamauth) && !pam)
            rc = E_OPTIONS;
        else if (pam && (o->pam_serv == nullptr || !have_pamauth))
            rc = E_OPTIONS;
        else if (o->security == 0x10 && o->csm == nullptr)
            rc = E_OPTIONS;
    }
    // Strings taken before the error are released here, so a caller that gets an error has nothing
    // to free; sqlh_group relies on it.
    if (rc != 0)
        sqlh_free_options(o);
    return rc;
}

} // namespace

extern "C" {

int sqlh_file_trusted(int fd) { return sqlh_trusted_file(fd) ? 1 : 0; }

// Names the file without opening or checking it. When tqz_trusted_roots() holds, sqlh_open may
// still turn to the file under TESSARONDIR.
int sqlh_path(char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return -1;
    const char *env = idx_ggetenv("TESSARONSQLHOSTS", ROW_TESSARONSQLHOSTS);
    std::string p = env != nullptr && *env != '\0' ? env : sqlh_root_path();
    // The terminator needs room too: a path of 20 characters needs a size of at least 21. One that
    // doesn't fit is refused and buffer is left unchanged.
    if (static_cast<int>(p.size()) >= size)
        return -1;
    memcpy(buffer, p.c_str(), p.size() + 1);
    return 0;
}

asf_fbuf *openSqlhosts(int pool)
{
    return sqlh_open(pool);
}

asf_fbuf *ASF_OpenHosts(int pool)
{
    return sqlh_open(pool);
}

int closeSqlhosts(asf_fbuf *file)
{
    return asf_clfbuf(file);
}

int ASF_CloseHosts(asf_fbuf *file)
{
    return asf_clfbuf(file);
}

int readSqlhosts(asf_fbuf *file, SqlhostsEntry *entry)
{
    // Needs a real descriptor, unlike ASF_ReadHosts, which also accepts a file that has only a
    // buffer in memory.
    if (file == nullptr || file->fd < 0)
        return -1;
    return sqlh_read(file, entry);
}

int ASF_ReadHosts(asf_fbuf *file, SqlhostsEntry *entry)
{
    if (file == nullptr || (file->fd < 0 && file->buf == nullptr))
        return -1;
    return sqlh_read(file, entry);
}

int getSvrInfo(asf_fbuf *file, const char *name, SqlhostsEntry *entry)
{
    return sqlh_lookup(&inner_family, file, name, entry);
}

int ASF_GetSvrInfo(asf_fbuf *file, const char *name, SqlhostsEntry *entry)
{
    return sqlh_lookup(&exported_family, file, name, entry);
}

// Parses one line held in memory, up to the first '|'. That character is overwritten in the
// caller's text, so the text must be writable. The entry isn't checked here; callers that need
// that run the check function themselves.
int getSvrInfoFromStr(char *text, SqlhostsEntry *entry)
{
    if (text == nullptr || entry == nullptr)
        return -1;
    if (char *bar = strchr(text, '|'); bar != nullptr)
        *bar = '\0';
    const char *s = text;
    while (*s != '\0' && sqlh_blank(static_cast<unsigned char>(*s)))
        ++s;
    char line[line_max + 1];
    // Text beyond line_max characters is cut, as the local buffer holds no more.
    sqlh_copy(line, s, sizeof line);
    sqlh_parse_line(line, entry);
    return 0;
}

// Empties the strings by their first byte and leaves the link alone, so an entry in a list stays
// in it.
int initSvrInfo(SqlhostsEntry *e)
{
    if (e == nullptr)
        return 0;
    e->dbservername[0] = e->nettype[0] = e->prefix[0] = e->protocol[0] = '\0';
    e->hostname[0] = e->servicename[0] = e->options[0] = '\0';
    e->options_cut = 0;
    return 0;
}

int chkSvrInfo(SqlhostsEntry *entry)
{
    return sqlh_check(entry);
}

int ASF_ChkSvrInfo(SqlhostsEntry *entry)
{
    return sqlh_check(entry);
}

int GetSvrGroup(asf_fbuf *file, const char *name, SqlhostsEntry *group, SqlhostsGroup *list)
{
    return sqlh_group(&inner_family, file, name, group, list);
}

// Passes through GetSvrGroup and so uses the inner table as well.
int ASF_GetSvrGroup(asf_fbuf *file, const char *name, SqlhostsEntry *group, SqlhostsGroup *list)
{
    return GetSvrGroup(file, name, group, list);
}

void sqlh_free_group(SqlhostsGroup *list)
{
    if (list == nullptr)
        return;
    for (SqlhostsEntry *e = list->first; e != nullptr;) {
        // The link is read before the entry is freed. The list structure itself belongs to the
        // caller and is left empty, so a second call does nothing.
        SqlhostsEntry *next = e->next;
        meFree(nullptr, e);
        e = next;
    }
    list->first = nullptr;
    list->count = 0;
}

int ASF_ParseSqlhOptions(SqlhostsEntry *entry, SqlhostsOptions *options)
{
    return sqlh_parse_options(entry, options);
}

int ParseSqlhOptions(SqlhostsEntry *entry, SqlhostsOptions *options)
{
    return ASF_ParseSqlhOptions(entry, options);
}

// Frees the two allocated strings and nothing else. The other fields stay readable, and clearing
// the pointers makes a repeated call harmless.
void sqlh_free_options(SqlhostsOptions *o)
{
    if (o == nullptr)
        return;
    free(o->csm);
    free(o->pam_serv);
    o->csm = nullptr;
    o->pam_serv = nullptr;
}

// Splits the text in place: "b=4096,k=0 csm=(a=1,b=2)" gives the names b, k and csm with the
// values 4096, 0 and (a=1,b=2). An item without '=' or without a value makes the whole list fail.
int ASF_parmslist_parse(int maximum, char **names, char **values, char *text)
{
    if (names == nullptr || values == nullptr || maximum < 0)
        return -1;
    // Places beyond the returned count stay null.
    for (int i = 0; i < maximum; ++i)
        names[i] = values[i] = nullptr;
    if (text == nullptr)
        return 0;
    /* A '#' outside or inside parentheses ends the list. */
    if (char *hash = strchr(text, '#'); hash != nullptr)
        *hash = '\0';
    auto separator = [](char c) { return c == ',' || sqlh_blank(static_cast<unsigned char>(c)); };
    int count = 0;
    char *s = text;
    while (count < maximum) {
        while (*s != '\0' && separator(*s))
            ++s;
        if (*s == '\0')
            break;
        char *item = s;
        int depth = 0;
        // Inside parentheses commas and blanks belong to the item. A stray ')' doesn't take the
        // depth below 0, and an unclosed '(' runs to the end of the text.
        while (*s != '\0' && (depth > 0 || !separator(*s))) {
            if (*s == '(')
                ++depth;
            else if (*s == ')' && depth > 0)
                --depth;
            ++s;
        }
        if (*s != '\0')
            *s++ = '\0';
        // The first '=' divides the item, so a value may contain further ones.
        char *eq = strchr(item, '=');
        if (eq == nullptr || eq[1] == '\0')
            return -1;
        *eq = '\0';
        names[count] = item;
        values[count] = eq + 1;
        ++count;
    }
    return count;
}

int parmslist_parse(int maximum, char **names, char **values, char *text)
{
    return ASF_parmslist_parse(maximum, names, values, text);
}

// Accepts digits only, with no sign or blanks, and gives 0 for an empty string. Callers for whom
// that is wrong test for it themselves.
int asf_atoposi(const char *text)
{
    if (text == nullptr)
        return -1;
    long long v = 0;
    int digits = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        // Ten digits always fit a long long, so v can't overflow before the final test: 2147483647
        // is returned and 2147483648 gives -1. Leading zeros count as digits.
        if (*p < '0' || *p > '9' || ++digits > 10)
            return -1;
        v = v * 10 + (*p - '0');
    }
    return v > 2147483647LL ? -1 : static_cast<int>(v);
}

int asf_rand(void)
{
    // The time and the process number vary the result, since rand() alone repeats its sequence
    // when it isn't seeded. The product is formed in 64 bits because it is far beyond an int.
    long long v = static_cast<long long>(rand()) * static_cast<long long>(time(nullptr)) /
                  static_cast<long long>(getpid());
    if (v < 0)
        v = -v;
    // Keeps 31 bits, so the result is never negative and can be used directly in a remainder, as
    // sqlh_group does.
    return static_cast<int>(v & 0x7fffffff);
}
}
