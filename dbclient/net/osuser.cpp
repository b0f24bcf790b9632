// Users, groups and trust: password, shadow and group entries, the user check, the
// trust files and the .netrc lookup.
#include "net/osuser.h"

#include "base/genv.h"
#include "base/gpath.h"
#include "base/gstr.h"
#include "base/seams.h"
#include "net/asfline.h"
#include "net/oshost.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

constexpr int E_NOMEM = -406;
constexpr int ROW_TQZ_NETRC_LOOKUP = 174;
constexpr int trust_line_max = 260;
constexpr int trust_host_max = 256;
constexpr int trust_user_max = 32;
constexpr int netrc_word = 256;

/* The hosts.equiv file (process-wide; tests name another). */
std::string *osu_hostsequiv;

const char *osu_hostsequiv_path()
{
    return osu_hostsequiv != nullptr ? osu_hostsequiv->c_str() : "/etc/hosts.equiv";
}

/* Copies a text into a field; false when it does not fit. */
bool osu_fit(char *dst, size_t width, const char *src)
{
    if (src == nullptr)
        src = "";
    size_t n = strlen(src);
    if (n >= width)
        return false;
    memcpy(dst, src, n + 1);
    return true;
}

void osu_wipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

int osu_fill(const struct passwd *pw, osuser_t *r)
{
    if (pw == nullptr || r == nullptr)
        return -1;
    osuser_t tmp{};
    if (!osu_fit(tmp.name, sizeof tmp.name, pw->pw_name) ||
        !osu_fit(tmp.passwd, sizeof tmp.passwd, pw->pw_passwd) ||
        !osu_fit(tmp.home, sizeof tmp.home, pw->pw_dir)) {
        osu_wipe(&tmp, sizeof tmp);
        return -1;
    }
    tmp.uid = static_cast<int32_t>(pw->pw_uid);
    tmp.gid = static_cast<int32_t>(pw->pw_gid);
    stncopy(pw->pw_shell == nullptr ? "" : pw->pw_shell, tmp.shell, sizeof tmp.shell);
    *r = tmp;
    osu_wipe(&tmp, sizeof tmp);
    return 0;
}

long osu_today()
{
    return static_cast<long>(time(nullptr) / 86400);
}

/* A path in the user's home directory, '/' put between when needed. */
std::string osu_home_file(const char *home, const char *name)
{
    std::string p = home == nullptr ? "" : home;
    if (!p.empty() && p.back() != '/')
        p += '/';
    return p + name;
}

/* A trust-file host word's netgroup test. */
bool osu_in_netgroup(const char *netgroup, const char *host, const char *user)
{
    osnetgr_t r{};
    _osinnetgr(netgroup, host, user, nullptr, &r);
    return r.answer == 1;
}

/* One trust file, read with the buffered reader: 1 trusted, 0 not. */
int osu_search(asf_fbuf *f, const char *rhost, const char *user)
{
    char line[trust_line_max + 1];
    int result = 0;
    for (;;) {
        int n = asf_fgetline(f, line, trust_line_max);
        if (n < 0)
            return result;
        if (n > trust_line_max || line[0] == '#')
            continue;
        char host[trust_host_max + 1];
        char uword[trust_user_max + 1];
        const char *cur = line;
        int hl = asf_stoken(&cur, host, trust_host_max);
        int ul = asf_stoken(&cur, uword, trust_user_max);
        if (hl < 0 || hl > trust_host_max || ul > trust_user_max)
            continue;
        bool apply = false;
        if (strcmp(host, "+") == 0 || strcmp(host, rhost) == 0) {
            apply = true;
        } else if (host[0] == '-' && strcmp(host + 1, rhost) == 0) {
            return 0;
        } else if ((host[0] == '+' || host[0] == '-') && host[1] == '@') {
            if (!osu_in_netgroup(host + 2, rhost, nullptr))
                continue;
            if (host[0] == '-')
                return 0;
            apply = true;
        }
        if (!apply)
            continue;
        int decided = 0;
        result = trusted_user(ul < 0 ? "" : uword, user, &decided);
        if (decided)
            return result;
    }
}

/* The .netrc reader over a buffered file. */
int osu_netrc(asf_fbuf *f, const char *host, char *login, char *password)
{
    char word[netrc_word + 1];
    auto next = [&]() { return asf_ftoken(f, word, sizeof word); };
    auto skip_macro = [&]() {
        int prev = 0, c;
        while ((c = asf_fgetc(f)) != -1 && !(c == '\n' && prev == '\n'))
            prev = c;
    };
    bool found = false;
    /* Find "machine HOST"; macro bodies of other entries are not words of the file. */
    while (!found && next() >= 0) {
        if (strcmp(word, "macdef") == 0) {
            if (next() < 0)
                break;
            skip_macro();
            continue;
        }
        if (strcmp(word, "machine") != 0)
            continue;
        if (next() < 0)
            break;
        found = strcmp(word, host) == 0;
    }
    if (!found) {
        osu_wipe(word, sizeof word);
        return -1;
    }
    while (next() >= 0) {
        if (strcmp(word, "machine") == 0)
            break;
        if (strcmp(word, "login") == 0 || strcmp(word, "password") == 0) {
            char *target = word[0] == 'l' ? login : password;
            if (next() < 0)
                break;
            if (target[0] == '\0')
                stncopy(word, target, netrc_word + 1);
        } else if (strcmp(word, "account") == 0) {
            if (next() < 0)
                break;
        } else if (strcmp(word, "macdef") == 0) {
            if (next() < 0)
                break;
            skip_macro();
        }
    }
    osu_wipe(word, sizeof word);
    return 0;
}

} // namespace

extern "C" {

void _osset_hostsequiv(const char *path)
{
    delete osu_hostsequiv;
    osu_hostsequiv = path == nullptr ? nullptr : new std::string(path);
}

int _osgetpwnam(const char *name, osuser_t *record)
{
    if (name == nullptr)
        return -1;
    return osu_fill(tqz_getpwnam(name, nullptr, 0), record);
}

int _osgetpwuid(uid_t uid, osuser_t *record)
{
    return osu_fill(tqz_getpwuid(uid, nullptr, 0), record);
}

int __osgetpwnam(osuser_t *record)
{
    if (record == nullptr)
        return -1;
    char name[sizeof record->name];
    memcpy(name, record->name, sizeof name);
    name[sizeof name - 1] = '\0';
    return _osgetpwnam(name, record);
}

int __osgetpwuid(uid_t uid, osuser_t *record)
{
    return _osgetpwuid(uid, record);
}

int _osgetspnam(const char *name, osshadow_t *record)
{
    if (name == nullptr || record == nullptr)
        return -1;
    struct spwd *sp = getspnam(name);
    if (sp == nullptr)
        return -1;
    long today = osu_today();
    if (sp->sp_expire > 0 && sp->sp_expire < today)
        return -1;
    if (sp->sp_lstchg == 0)
        return -1;
    if (sp->sp_max >= 0 && today - sp->sp_lstchg > sp->sp_max)
        return -1;
    osshadow_t tmp{};
    bool ok = osu_fit(tmp.name, sizeof tmp.name, sp->sp_namp) &&
              osu_fit(tmp.passwd, sizeof tmp.passwd, sp->sp_pwdp);
    if (ok)
        *record = tmp;
    osu_wipe(&tmp, sizeof tmp);
    return ok ? 0 : -1;
}

int __osgetspnam(osuser_t *record)
{
    if (record == nullptr)
        return -1;
    osshadow_t sh;
    if (_osgetspnam(record->name, &sh) != 0)
        return -1;
    memcpy(record->passwd, sh.passwd, sizeof record->passwd);
    osu_wipe(&sh, sizeof sh);
    return 0;
}

int _osgetpasswd(const char *name, osuser_t *record, int shadow)
{
    if (_osgetpwnam(name, record) != 0)
        return -1;
    if (shadow && __osgetspnam(record) != 0) {
        osu_wipe(record->passwd, sizeof record->passwd);
        return -1;
    }
    return 0;
}

char *crypt_pwd(const char *password, const char *salt)
{
    return crypt(password, salt);
}

int trusted_user(const char *userword, const char *user, int *decided)
{
    int dummy;
    if (decided == nullptr)
        decided = &dummy;
    *decided = 0;
    if (userword == nullptr || user == nullptr)
        return 0;
    if (userword[0] == '\0' || strcmp(userword, user) == 0 || strcmp(userword, "+") == 0) {
        *decided = 1;
        return 1;
    }
    if (userword[0] == '-' && userword[1] != '@' && strcmp(userword + 1, user) == 0) {
        *decided = 1;
        return 0;
    }
    if ((userword[0] == '+' || userword[0] == '-') && userword[1] == '@') {
        if (!osu_in_netgroup(userword + 2, nullptr, user))
            return 0;
        *decided = 1;
        return userword[0] == '+' ? 1 : 0;
    }
    return 0;
}

int _ostrustfile(const char *path, const char *rhost, const char *user)
{
    if (path == nullptr || rhost == nullptr || user == nullptr)
        return 0;
    std::string host = rhost;
    while (!host.empty() && (_zqctype[(host.back() & 0xff) + 1] & ZQ_SPACE) != 0)
        host.pop_back();
    asf_fbuf *f = asf_opfbuf(path, "r", 0);
    if (f == nullptr)
        return 0;
    int trusted = osu_search(f, host.c_str(), user);
    asf_clfbuf(f);
    return trusted;
}

int _oschkinternet(const char *user, const char *password, const char *rhost,
                   const unsigned char *secflags, int *uid, int *gid, char *home,
                   void *unused, int verify)
{
    if (verify && rhost == nullptr)
        return OSU_NO_HOST;
    if (user == nullptr)
        return OSU_NO_USER;
    auto *rec = static_cast<osuser_t *>(calloc(1, sizeof(osuser_t)));
    if (rec == nullptr)
        return E_NOMEM;
    struct Wipe {
        osuser_t *r;
        ~Wipe()
        {
            osu_wipe(r, sizeof *r);
            free(r);
        }
    } wipe{rec};
    if (_osgetpasswd(user, rec, verify) != 0)
        return OSU_NO_USER;
    if (uid != nullptr)
        *uid = rec->uid;
    if (gid != nullptr)
        *gid = rec->gid;
    if (home != nullptr)
        memcpy(home, rec->home, sizeof rec->home);
    if (!verify)
        return 0;
    if (password != nullptr) {
        bool stored_empty = rec->passwd[0] == '\0';
        bool given_empty = password[0] == '\0';
        if (stored_empty != given_empty || stored_empty)
            return OSU_BAD_PASSWORD;
        struct crypt_data data;
        memset(&data, 0, sizeof data);
        const char *hash = crypt_r(password, rec->passwd, &data);
        bool ok = hash != nullptr && hash[0] != '*' && stcmpr(hash, rec->passwd) == 0;
        osu_wipe(&data, sizeof data);
        return ok ? 0 : OSU_BAD_PASSWORD;
    }
    if (getsesenv("TQZ_PWD_REQ") != nullptr)
        return OSU_BAD_PASSWORD;
    char local[257];
    if (rhostname(local, sizeof local) != 0)
        return -1;
    if (strcmp(rhost, local) == 0 || strcmp(rhost, "localhost") == 0)
        return 0;
    unsigned char flags = secflags == nullptr ? 0 : *secflags;
    if (rec->uid != 0 && (flags & 0x01) != 0 && _ostrustfile(osu_hostsequiv_path(), rhost, user))
        return 0;
    if ((flags & 0x02) != 0) {
        std::string rhosts = rec->home[0] == '\0' ? std::string(".rhosts")
                                                  : osu_home_file(rec->home, ".rhosts");
        if (_ostrustfile(rhosts.c_str(), rhost, user))
            return 0;
    }
    return OSU_UNTRUSTED;
}

int _osnrcread(int fd, const char *host, char *login, char *password)
{
    if (fd < 0 || host == nullptr || login == nullptr || password == nullptr)
        return -1;
    auto *f = static_cast<asf_fbuf *>(calloc(1, sizeof(asf_fbuf)));
    char *buf = static_cast<char *>(malloc(4096));
    if (f == nullptr || buf == nullptr) {
        free(f);
        free(buf);
        return E_NOMEM;
    }
    f->buf = buf;
    f->size = 4096;
    f->pos = -1;
    f->fd = fd;
    int rc = osu_netrc(f, host, login, password);
    osu_wipe(buf, 4096);
    free(buf);
    free(f);
    return rc;
}

int _osnrclookup(const char *host, const char *user, char *login, char *password)
{
    if (host == nullptr || user == nullptr || login == nullptr || password == nullptr)
        return -1;
    login[0] = password[0] = '\0';
    osuser_t rec;
    int rc = -1;
    if (_osgetpwnam(user, &rec) == 0) {
        std::string path = osu_home_file(rec.home, ".netrc");
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        /* Only the user's own file that nobody else can read or write. */
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == static_cast<uid_t>(rec.uid) && (st.st_mode & 077) == 0)
            rc = _osnrcread(fd, host, login, password);
        if (fd >= 0)
            close(fd);
        osu_wipe(&rec, sizeof rec);
    }
    if (login[0] == '\0')
        stncopy(user, login, netrc_word + 1);
    return rc;
}

int _osnrcwanted(int password_given, int host_is_local, int user_kind, int r_option)
{
    if (password_given || !r_option || (user_kind != 1 && user_kind != 17))
        return 0;
    return !host_is_local || idx_ggetenv("TQZ_NETRC_LOOKUP", ROW_TQZ_NETRC_LOOKUP) != nullptr;
}

int osu_root_owned_file(const char *path)
{
    struct stat sb;
    return path != nullptr && stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == 0 &&
                   (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0
               ? 1
               : 0;
}

void callerid(char *buffer)
{
    if (buffer != nullptr)
        memcpy(buffer, "pelorvane", sizeof "pelorvane");
}

int __osgetgrgid(gid_t gid, osgroup_t *record)
{
    if (record == nullptr)
        return -1;
    struct group *g = getgrgid(gid);
    if (g == nullptr)
        return -1;
    osgroup_t tmp{};
    if (!osu_fit(tmp.name, sizeof tmp.name, g->gr_name))
        return -1;
    stncopy(g->gr_passwd == nullptr ? "" : g->gr_passwd, tmp.passwd, sizeof tmp.passwd);
    tmp.gid = static_cast<int32_t>(g->gr_gid);
    size_t n = 0;
    for (char **m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
        ++n;
    tmp.members = static_cast<char(*)[32]>(calloc(n + 1, 32));
    if (tmp.members == nullptr)
        return -1;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        /* A member name that does not fit would name someone else: left out. */
        if (osu_fit(tmp.members[k], 32, g->gr_mem[i]))
            ++k;
    }
    *record = tmp;
    return 0;
}

osgroup_t *_osgetgrgid(gid_t gid)
{
    auto *g = static_cast<osgroup_t *>(calloc(1, sizeof(osgroup_t)));
    if (g == nullptr)
        return nullptr;
    if (__osgetgrgid(gid, g) != 0) {
        free(g);
        return nullptr;
    }
    return g;
}

void _osfreegroup(osgroup_t *group)
{
    if (group == nullptr)
        return;
    free(group->members);
    free(group);
}

int __osgetsgrpids(const char *user, int *count, gid_t *gids)
{
    if (user == nullptr || count == nullptr || gids == nullptr)
        return 0;
    setgrent();
    while (struct group *g = getgrent()) {
        if (*count >= 16)
            break;
        for (char **m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
            if (strcmp(*m, user) == 0) {
                gids[(*count)++] = g->gr_gid;
                break;
            }
        }
    }
    endgrent();
    return 0;
}

int _osgetsgrpids(int value)
{
    return value;
}
}
