#define QVD_SRC "src/ccall/acclib_time"
/*
 * acclib_time.cpp - the time, file-information and text built-ins ("acclib:Acclib_get_time" ...; rows in acclib_ccalls.def).
 *
 * Every result lives in a buffer or context of this file until the next call that uses
 * the same one (see acclib_time.h); the interpreter copies it before another built-in
 * runs, so nothing here is freed by a caller.
 */
#include "ccall/acclib_time.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "FileSys/f64.h"
#include "acc/crypt.h"
#include "acc/dstr.h"
#include "acc/tabl.h"
#include "emi/estk.h"
#include "port/path.h"
#include "prod/prod.h"
#include "util/datetime.h"
#include "util/mtx.h"
#include "util/qvd.h"
#include "util/regexp.h"
#include "util/sdl.h"

namespace {

/* The shared text result buffer: time texts, the host id, signed messages. */
char acclib_result[ACCLIB_RESULT_BUFSIZE];

/* The small result buffers of the file facts and paths. */
std::string acclib_size_text;
std::string acclib_owner_text;
std::string acclib_group_text;
std::string acclib_info_text;
std::string acclib_map_text;
std::string acclib_rpath_text;

/* Ends the engine after a listing or replacement could not get memory; the line says
 * which step failed. */
[[noreturn]] void acclib_nomem(const char *line)
{
    fputs(line, stderr);
    fflush(stderr);
    abort();
}

/* ---- time ---------------------------------------------------------------------- */

const char *acclib_empty_einval()
{
    errno = EINVAL;
    acclib_result[0] = '\0';
    return acclib_result;
}

/* ---- file facts ---------------------------------------------------------------- */

std::string acclib_user_name(int32_t uid)
{
    struct passwd *pw = getpwuid(static_cast<uid_t>(uid));
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

std::string acclib_group_name(int32_t gid)
{
    struct group *gr = getgrgid(static_cast<gid_t>(gid));
    return gr != nullptr && gr->gr_name != nullptr ? gr->gr_name : "";
}

/* ---- listings ------------------------------------------------------------------ */

/* One listing under construction: a null-terminated array in the listing's context,
 * with room for cap slots; the last used slot is always the terminating null. */
struct Listing {
    MTXID mtx;
    const char *who; /* "Acclib_scan_dir" or "Acclib_scan_dir_ext", for the abort line */
    char **slots;
    int32_t used; /* names in slots, without the null */
    int32_t cap;
};

MTXID acclib_scan_mtx = MTXID_BAD;     /* Acclib_scan_dir's result */
MTXID acclib_scan_ext_mtx = MTXID_BAD; /* the result of the two _ext forms */

constexpr int32_t ACCLIB_LIST_START = 100;

[[noreturn]] void acclib_list_nomem(const Listing &l, const char *what)
{
    std::string line = std::string(l.who) + ": " + what + " failed.\n";
    acclib_nomem(line.c_str());
}

/* Closes the previous listing's context and starts an empty listing in a new one. */
Listing acclib_list_start(MTXID *mtx, const char *who)
{
    Listing l{MTXID_BAD, who, nullptr, 0, ACCLIB_LIST_START};
    if (*mtx != MTXID_BAD)
        Mtx_close(*mtx);
    *mtx = MTX_OPEN();
    if (*mtx == MTXID_BAD)
        acclib_list_nomem(l, "mtx_open()");
    l.mtx = *mtx;
    l.slots = static_cast<char **>(Mtx_alloc(l.mtx, sizeof(char *) * static_cast<size_t>(l.cap)));
    if (l.slots == nullptr)
        acclib_list_nomem(l, "mtx_alloc()");
    l.slots[0] = nullptr;
    return l;
}

/* Appends a copy of the text; the array grows by a quarter when only the slot for the
 * terminating null is left. */
void acclib_list_add(Listing &l, const std::string &text)
{
    char *copy = static_cast<char *>(Mtx_copy(l.mtx, text.c_str(), text.size() + 1));
    if (copy == nullptr)
        acclib_list_nomem(l, "mtx_copy()");
    l.slots[l.used++] = copy;
    if (l.used + 1 >= l.cap) {
        int32_t cap = l.cap + l.cap / 4;
        auto **grown = static_cast<char **>(Mtx_realloc(l.mtx, l.slots, sizeof(char *) * static_cast<size_t>(cap)));
        if (grown == nullptr)
            acclib_list_nomem(l, "mtx_realloc()");
        l.slots = grown;
        l.cap = cap;
    }
    l.slots[l.used] = nullptr;
}

/* "mode nlink owner group size mtime name": one line of an _ext listing. */
std::string acclib_fact_line(const f64_stat_t &st, const char *name)
{
    char head[128];
    std::string owner = acclib_user_name(st.uid);
    std::string group = acclib_group_name(st.gid);
    snprintf(head, sizeof head, "%d %d ", static_cast<int>(st.mode), static_cast<int>(st.nlink));
    std::string line = head + owner + " " + group;
    snprintf(head, sizeof head, " %lld %d ", static_cast<long long>(st.size), static_cast<int>(st.mtime));
    return line + head + name;
}

/* Calls fn(name) for every entry of the open directory except "." and ".." that the
 * expression matches anywhere in the name. */
template <typename F> void acclib_each_match(DIR *dir, Regexp *prog, F fn)
{
    while (struct dirent *ent = readdir(dir)) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (Regexp_execute(prog, name))
            fn(name);
    }
}

char **acclib_scan_ext(const char *directory, const char *pattern, int follow)
{
    QVD_NIL(directory);
    QVD_NIL(pattern);
    Listing l = acclib_list_start(&acclib_scan_ext_mtx, "Acclib_scan_dir_ext");
    Regexp *prog = Regexp_compile(l.mtx, pattern);
    if (prog == nullptr)
        return l.slots;
    auto examine = [follow](const char *path, f64_stat_t *st) {
        return follow ? f64_stat(path, st) : f64_lstat(path, st);
    };
    DIR *dir = opendir(directory);
    if (dir == nullptr) {
        /* Not a directory: describe the path itself, whatever the pattern. */
        f64_stat_t st;
        if (examine(directory, &st) == 0) {
            const char *last = Path_GetNameLast(directory);
            acclib_list_add(l, acclib_fact_line(st, last != nullptr ? last : directory));
        }
        return l.slots;
    }
    acclib_each_match(dir, prog, [&](const char *name) {
        std::string path = std::string(directory) + "/" + name;
        f64_stat_t st;
        if (examine(path.c_str(), &st) == 0)
            acclib_list_add(l, acclib_fact_line(st, name));
    });
    closedir(dir);
    return l.slots;
}

/* ---- keyword replacement ------------------------------------------------------- */

constexpr size_t ACCLIB_REPLACE_STEP = 4096;

MTXID acclib_replace_mtx = MTXID_BAD; /* the output buffer */
MTXID acclib_key_mtx = MTXID_BAD;     /* the lookup key's body */
Dval acclib_key;                      /* string cell naming the keyword looked up */

/* The output of one replacement: a block of cap bytes in acclib_replace_mtx holding
 * len characters; a NUL is written when the output is finished. */
struct Output {
    char *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
};
Output acclib_out;

void acclib_out_start()
{
    if (acclib_replace_mtx == MTXID_BAD) {
        acclib_replace_mtx = MTX_OPEN();
        if (acclib_replace_mtx == MTXID_BAD)
            acclib_nomem("Acclib_keyword_replace: replacebuf_mtx mtx_open() failed.\n");
    }
    if (acclib_out.buf != nullptr)
        Mtx_free(acclib_replace_mtx, acclib_out.buf);
    acclib_out.cap = ACCLIB_REPLACE_STEP + 1;
    acclib_out.buf = static_cast<char *>(Mtx_alloc(acclib_replace_mtx, acclib_out.cap));
    if (acclib_out.buf == nullptr)
        acclib_nomem("Acclib_extend_buf: mtx memory alloc failed.\n");
    acclib_out.len = 0;
}

/* Appends n characters, growing the buffer by steps of 4096 while it is too small. */
void acclib_out_add(const char *text, size_t n)
{
    if (acclib_out.len + n + 1 > acclib_out.cap) {
        size_t cap = acclib_out.cap;
        while (acclib_out.len + n + 1 > cap)
            cap += ACCLIB_REPLACE_STEP;
        auto *grown = static_cast<char *>(Mtx_realloc(acclib_replace_mtx, acclib_out.buf, cap));
        if (grown == nullptr)
            acclib_nomem("Acclib_extend_buf: mtx memory alloc failed.\n");
        acclib_out.buf = grown;
        acclib_out.cap = cap;
    }
    memcpy(acclib_out.buf + acclib_out.len, text, n);
    acclib_out.len += n;
}

/* Sets the key cell's text, making its body (capacity 128) on first use. */
void acclib_set_key(const char *text, size_t n)
{
    if (acclib_key_mtx == MTXID_BAD) {
        acclib_key_mtx = MTX_OPEN();
        if (acclib_key_mtx == MTXID_BAD)
            acclib_nomem("Acclib_keyword_replace: mtx_open() failed.\n");
        Dstr *body = Dstr_create(acclib_key_mtx, "", 0);
        if (body == nullptr)
            acclib_nomem("Acclib_keyword_replace: mtx_open() failed.\n");
        Dstr *sized = Dstr_setstr(acclib_key_mtx, body, std::string(127, 'k').c_str(), 127);
        if (sized == nullptr)
            acclib_nomem("Acclib_keyword_replace: mtx_open() failed.\n");
        Dval_fill(&acclib_key, BT_STRING, DVF_INIT | DVF_ABSP, acclib_key_mtx, reinterpret_cast<intptr_t>(sized));
    }
    auto *body = static_cast<Dstr *>(Dval_get_ptr(&acclib_key));
    Dstr *set = Dstr_setstr(acclib_key_mtx, body, text, static_cast<int32_t>(n));
    if (set == nullptr)
        acclib_nomem("Acclib_extend_buf: mtx temp memory alloc failed.\n");
    Dval_set_ptr(&acclib_key, set);
}

/* The text a table value stands for: a string, also one held by a generic cell; null
 * for any other value, which adds nothing. */
const char *acclib_value_text(const Dval *value)
{
    if (value == nullptr || !Dval_is_init(value) || Dval_get_gnrcbt(value) != BT_STRING || !Dval_is_absp(value))
        return nullptr;
    auto *body = static_cast<const Dstr *>(Dval_get_ptr(value));
    return body != nullptr ? Dstr_getstr(body) : nullptr;
}

/* The table's text for the keyword, or null when it has none. A missing key is an
 * ordinary answer here, so the lookup's own report is taken back. */
const char *acclib_lookup(const Dval *table, const char *key, size_t n)
{
    if (table == nullptr || Dval_get_gnrcbt(table) != BT_TABLE || !Dval_is_init(table) || !Dval_is_absp(table))
        return nullptr;
    acclib_set_key(key, n);
    int tag = etag_tag();
    Dval *value = Tabl_index(const_cast<Dval *>(table), &acclib_key, 0);
    if (value == nullptr)
        estk_clear(tag);
    etag_untag(tag);
    return acclib_value_text(value);
}

bool acclib_is_keychar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

/* ---- relative paths ------------------------------------------------------------ */

std::string acclib_without_slash(const char *path)
{
    std::string p = path;
    if (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;
}

std::string acclib_relative(const char *target_arg, const char *base_arg)
{
    std::string target = acclib_without_slash(target_arg);
    std::string base = acclib_without_slash(base_arg);
    if (target == base)
        return ".";
    if (target.empty() || base.empty() || target[0] != '/' || base[0] != '/')
        return target_arg;
    size_t common = 0;
    while (common < target.size() && common < base.size() && target[common] == base[common])
        common++;
    if (common == base.size() && common < target.size() && target[common] == '/')
        return target.substr(common + 1);
    /* Back to the last place where both have a '/' (or the target ends there and the
     * base has one). */
    size_t at = common;
    for (;; at--) {
        char b = at < base.size() ? base[at] : '\0';
        char t = at < target.size() ? target[at] : '\0';
        if (b == '/' && (t == '/' || t == '\0'))
            break;
        if (at == 0)
            break;
    }
    if (at == 0)
        return target_arg;
    std::string rel;
    for (size_t i = at; i < base.size(); i++)
        if (base[i] == '/')
            rel += "../";
    if (at + 1 < target.size())
        rel += target.substr(at + 1);
    return rel;
}

/* ---- file systems -------------------------------------------------------------- */

/* Magic numbers of the network file systems a host can mount. */
constexpr long acclib_remote_fs[] = {
    0x6969,              /* nfs */
    0x517b,              /* smb */
    static_cast<long>(0xff534d42), /* cifs */
    static_cast<long>(0xfe534d42), /* smb2 */
    0x564c,              /* ncp */
    0x73757245,          /* coda */
    0x5346414f,          /* afs */
    0x01021997,          /* 9p */
    0x00c36400,          /* ceph */
    0x013111a8,          /* ibrix */
    0x47504653,          /* gpfs */
    0x0bd00bd0,          /* lustre */
};

/* ---- host id ------------------------------------------------------------------- */

const char *acclib_host_id(bool report)
{
    errno = 0;
    long id = gethostid();
    if (id == 0 || id == -1) {
        if (report)
            perror("Error in host_id: sysinfo failed\n");
        acclib_result[0] = '\0';
        return acclib_result;
    }
    snprintf(acclib_result, sizeof acclib_result, "%lx", static_cast<unsigned long>(static_cast<uint32_t>(id)));
    return acclib_result;
}

} // namespace

/* ---- built-ins ----------------------------------------------------------------- */

int32_t Acclib_get_time(void) { return static_cast<int32_t>(time(nullptr)); }

int32_t Acclib_get_time_ms(void) { return Sdl_get_time_ms(); }

const char *Acclib_time2string(int32_t t, const char *format)
{
    const char *fmt = format != nullptr ? format : "";
    time_t when = t;
    struct tm parts;
    bool gmt = strncmp(fmt, "GMT:", 4) == 0;
    if (gmt)
        fmt += 4;
    if ((gmt ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr)
        return acclib_empty_einval();
    if (*fmt == '\0') {
        const char *env = getenv("QVD_DATETIME_FMT");
        fmt = env != nullptr && *env != '\0' ? env : "%c";
    }
    if (strcmp(fmt, "i") == 0) {
        snprintf(acclib_result, sizeof acclib_result, "%ld", static_cast<long>(t));
        return acclib_result;
    }
    if (strcmp(fmt, "x") == 0) {
        snprintf(acclib_result, sizeof acclib_result, "%.8x", static_cast<unsigned>(static_cast<uint32_t>(t)));
        return acclib_result;
    }
    if (strftime(acclib_result, ACCLIB_RESULT_BUFSIZE - 1, fmt, &parts) == 0)
        return acclib_empty_einval();
    return acclib_result;
}

int32_t Acclib_string2time(const char *text) { return Parsedatetime(text != nullptr ? text : ""); }

const char *Acclib_dtptest(const char *const *args)
{
    static const char *const none[] = {nullptr};
    if (args == nullptr)
        args = none;
    int count = 0;
    while (args[count] != nullptr)
        count++;
    const char *answer = Testdatetime(count, args);
    return answer != nullptr ? answer : "";
}

int32_t Acclib_file_mtime(const char *path)
{
    f64_stat_t st;
    return path != nullptr && f64_stat(path, &st) == 0 ? st.mtime : -1;
}

int32_t Acclib_file_atime(const char *path)
{
    f64_stat_t st;
    return path != nullptr && f64_stat(path, &st) == 0 ? st.atime : -1;
}

int32_t Acclib_file_size(const char *path)
{
    /* The answer of a 32-bit status call: a size that does not fit is a failure. */
    f64_stat_t st;
    if (path == nullptr || f64_stat(path, &st) != 0)
        return -1;
    if (st.size > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(st.size);
}

const char *Acclib_file_size_str(const char *path)
{
    int64_t size = path != nullptr ? f64_size(path) : -1;
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(size));
    acclib_size_text = text;
    return acclib_size_text.c_str();
}

int32_t Acclib_file_mode(const char *path)
{
    f64_stat_t st;
    return path != nullptr && f64_stat(path, &st) == 0 ? static_cast<int32_t>(st.mode) : -1;
}

const char *Acclib_file_owner(const char *path)
{
    f64_stat_t st;
    acclib_owner_text = path != nullptr && f64_stat(path, &st) == 0 ? acclib_user_name(st.uid) : "";
    return acclib_owner_text.c_str();
}

const char *Acclib_file_group(const char *path)
{
    f64_stat_t st;
    acclib_group_text = path != nullptr && f64_stat(path, &st) == 0 ? acclib_group_name(st.gid) : "";
    return acclib_group_text.c_str();
}

const char *Acclib_file_info(const char *path)
{
    f64_stat_t st;
    acclib_info_text.clear();
    if (path == nullptr || f64_stat(path, &st) != 0)
        return acclib_info_text.c_str();
    char num[64];
    snprintf(num, sizeof num, "%d %d ", static_cast<int>(st.mode), static_cast<int>(st.nlink));
    acclib_info_text = num + acclib_user_name(st.uid) + " " + acclib_group_name(st.gid);
    snprintf(num, sizeof num, " %lld %ld", static_cast<long long>(st.size), static_cast<long>(st.mtime));
    acclib_info_text += num;
    return acclib_info_text.c_str();
}

char **Acclib_scan_dir(const char *directory, const char *pattern)
{
    QVD_NIL(directory);
    QVD_NIL(pattern);
    Listing l = acclib_list_start(&acclib_scan_mtx, "Acclib_scan_dir");
    Regexp *prog = Regexp_compile(l.mtx, pattern);
    if (prog == nullptr)
        return l.slots;
    DIR *dir = opendir(directory);
    if (dir == nullptr)
        return l.slots;
    acclib_each_match(dir, prog, [&](const char *name) { acclib_list_add(l, name); });
    closedir(dir);
    return l.slots;
}

char **Acclib_scan_dir_ext(const char *directory, const char *pattern)
{
    return acclib_scan_ext(directory, pattern, 1);
}

char **Acclib_lscan_dir_ext(const char *directory, const char *pattern)
{
    return acclib_scan_ext(directory, pattern, 0);
}

const char *Acclib_keyword_replace(const char *templ, const Dval *table)
{
    QVD_NIL(templ);
    acclib_out_start();
    const char *p = templ;
    while (*p != '\0') {
        const char *pct = strchr(p, '%');
        if (pct == nullptr) {
            acclib_out_add(p, strlen(p));
            break;
        }
        acclib_out_add(p, static_cast<size_t>(pct - p));
        p = pct + 1;
        if (*p == '%') {
            acclib_out_add("%", 1);
            p++;
            continue;
        }
        bool braced = *p == '{';
        if (braced)
            p++;
        const char *key = p;
        while (acclib_is_keychar(*p))
            p++;
        size_t n = static_cast<size_t>(p - key);
        if (n == 0)
            continue;
        /* Keywords of any length are looked up: the key value grows as needed. */
        if (const char *value = acclib_lookup(table, key, n))
            acclib_out_add(value, strlen(value));
        if (braced && *p == '}')
            p++;
    }
    acclib_out.buf[acclib_out.len] = '\0';
    return acclib_out.buf;
}

const char *Acclib_mapfilename(const char *path)
{
    const char *expanded = path != nullptr ? Path_Expand(path) : nullptr;
    acclib_map_text = expanded != nullptr ? expanded : "";
    return acclib_map_text.c_str();
}

const char *Acclib_rpath(const char *target, const char *base)
{
    acclib_rpath_text = acclib_relative(target != nullptr ? target : "", base != nullptr ? base : "");
    return acclib_rpath_text.c_str();
}

int32_t Acclib_is_local_file(const char *path)
{
    struct statfs fs;
    if (path == nullptr || statfs(path, &fs) != 0)
        return -1;
    for (long magic : acclib_remote_fs)
        if (static_cast<long>(fs.f_type) == magic)
            return 0;
    return 1;
}

void Acclib_NFS_sync(const char *path)
{
    if (path == nullptr)
        return;
    const char *dirpart = Path_RemoveNameLast(path);
    std::string directory = dirpart != nullptr && *dirpart != '\0' ? dirpart : ".";
    if (DIR *dir = opendir(directory.c_str())) {
        closedir(dir);
        f64_stat_t st;
        if (f64_stat(path, &st) == 0)
            f64_lstat(path, &st);
    }
    std::string name = directory + "/FSXXXXXX";
    int fd = mkstemp(name.data());
    if (fd >= 0) {
        close(fd);
        unlink(name.c_str());
    }
}

const char *Acclib_host_id(void) { return acclib_host_id(true); }

const char *Acclib_host_id_quite(void) { return acclib_host_id(false); }

const char *Acclib_create_signed_message(const char *key, const char *message)
{
    if (!create_signed_message(key, message, acclib_result, static_cast<int>(sizeof acclib_result)))
        acclib_result[0] = '\0';
    return acclib_result;
}

const char *Acclib_read_signed_message(const char *key, const char *signed_text, int32_t max)
{
    if (!read_signed_message(key, signed_text, acclib_result, static_cast<int>(sizeof acclib_result),
                             static_cast<unsigned long>(static_cast<uint32_t>(max))))
        acclib_result[0] = '\0';
    return acclib_result;
}
