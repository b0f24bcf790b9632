// Answers questions about the installed product: its home and the directories below it, version
// and build texts read from files, legal texts and the DBMS authentication setting. The directory,
// file and tool lookups all build on prod_GetHome, which settles the home once. Most answers are
// worked out on first request and held in one process-wide state object, failed lookups included,
// so a file missing at its first reading stays missing for callers until prod_Reset. prod_Init
// prepends the product's two program directories to PATH where they are not already in place. The
// prod_Ccall functions wrap the others for the built-in module, turning null into an empty text
// where needed.
#define QVD_SRC "src/prod/prod"
#include "prod/prod.h"
#include "Process/spawn.h"
#include "emi/estk.h"
#include "port/env.h"
#include "port/message.h"
#include "port/path.h"
#include "prod/prodpref.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

namespace {

constexpr int prod_msg_badhome = 2907; /* QVD_HOME is an invalid path */

/* A text made once and kept; null while not made, or when it came out as nothing. */
struct prod_kept_t {
    // Kept apart from text so that an attempt which found nothing is remembered too and not
    // repeated.
    bool made = false;
    std::optional<std::string> text;
    // The pointer reaches into the kept string, so it is good until text is assigned again or the
    // state is reset.
    const char *get() const { return text ? text->c_str() : nullptr; }
};

/* Process-wide state of the product configuration: everything is made at first use
 * and kept until the process ends. files is keyed by "directory/name". */
struct prod_state_t {
    bool home_made = false;
    char home[PROD_HOMELEN + 1] = {};
    // -1 compares the process's real and effective ids, 1 forces the privileged answer and 0 the
    // unprivileged one.
    int privileged_check = -1;
    prod_kept_t bindir, dbbindir, qwvdir, qwvbindir, utilbindir;
    // Adding an entry to a std::map does not move the others, so texts already handed out survive
    // later lookups.
    std::map<std::string, prod_kept_t> files;
    prod_kept_t server_version;
    // The errno belonging to the kept server version, set again on each later request; 0 when a
    // version was found.
    int server_errno = 0;
    prod_kept_t release_print;
    char product_name[PROD_HOMELEN + 1] = {};
    char qualified_admin[2049] = {};
    // Set only on success, unlike the made flags above, so a failed lookup is tried again at the
    // next call.
    bool qualified_made = false;
    bool init_done = false;
};
prod_state_t prod_state;

/* The product's legal notice and the restricted-rights legend. */
const char *const prod_notice[] = {
    "OXB Halvorin Tarquen - configuration management server.",
    "Copyright (c) the product's owner. All rights reserved.",
    "This program is protected by copyright law and international treaties.",
    "Unauthorised reproduction or distribution of this program, or any",
    "portion of it, may result in civil and criminal penalties, and will be",
    "prosecuted to the maximum extent possible under the law.",
    "",
};
const char prod_restricted[] =
    "RESTRICTED RIGHTS LEGEND\n"
    "Use, duplication or disclosure by the Government is subject to restrictions\n"
    "as set forth in the applicable license agreement and in the rights in\n"
    "technical data and computer software clauses of the governing regulations.\n";

const char *prod_text(const char *text) { return text != nullptr ? text : ""; }

bool prod_privileged()
{
    // A forced answer takes precedence over the ids.
    if (prod_state.privileged_check >= 0)
        return prod_state.privileged_check == 1;
    // Real and effective ids differ when the program runs set-user-ID or set-group-ID, where the
    // environment comes from a user with other rights.
    return getuid() != geteuid() || getgid() != getegid();
}

/* Owned by root, the administrative user or the effective user, and not writable by
 * group or others. A missing entry is no objection; one that cannot be examined is. */
bool prod_trusted_entry(const std::string &path, bool required)
{
    struct stat st;
    // stat follows symbolic links, so the target is what gets judged. A missing entry passes only
    // when it is not required; another error, such as EACCES, refuses in both cases.
    if (stat(path.c_str(), &st) != 0)
        return !required && errno == ENOENT;
    // Stands for no user, so the owner test below cannot match an administrative account that does
    // not exist.
    uid_t admin = static_cast<uid_t>(-1);
    if (struct passwd *pw = getpwnam(PRODADM_ADMIN_USER); pw != nullptr)
        admin = pw->pw_uid;
    if (st.st_uid != 0 && st.st_uid != geteuid() && st.st_uid != admin)
        return false;
    // Mode 0755 passes; 0775 fails on the group's write bit.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The third part is optional: "/opt/q", "bin" and "util" give "/opt/q/bin/util", and without the
// last the result is "/opt/q/bin".
std::string prod_join(const char *a, const char *b, const char *c = nullptr)
{
    std::string s = a;
    s += '/';
    s += b;
    if (c != nullptr) {
        s += '/';
        s += c;
    }
    return s;
}

void prod_make_home()
{
    // Set before the work, so a nested prod_GetHome returns the buffer as it stands instead of
    // starting over.
    prod_state.home_made = true;
    const char *env = getenv(PROD_HOME_ENV);
    if (env != nullptr && strlen(env) <= PROD_HOMELEN) {
        // An unprivileged process takes the variable as it is; a privileged one takes it only
        // after prod_CheckHome. An empty value is accepted in both cases, and the directory
        // lookups then have no path to give.
        if (!prod_privileged() || *env == '\0' || prod_CheckHome(env)) {
            snprintf(prod_state.home, sizeof prod_state.home, "%s", env);
            return;
        }
        // Both refusals, the failed check here and the overlong value below, push the same warning
        // and fall through to the default home.
        ESTK_PUSH(EMI_WARNING, prod_msg_badhome);
    } else if (env != nullptr) {
        ESTK_PUSH(EMI_WARNING, prod_msg_badhome);
    }
    const char *dflt = Path_MakeAbsolute(PROD_HOME_DFLT);
    snprintf(prod_state.home, sizeof prod_state.home, "%s", dflt != nullptr ? dflt : PROD_HOME_DFLT);
    std::string copy = prod_state.home;
    // Publishes the default under the variable's name. An accepted value returned earlier, since
    // it came from there.
    Env_Set(PROD_HOME_ENV, copy.c_str());
}

/* A directory below the home, made once. */
const char *prod_dir(prod_kept_t &kept, const char *a, const char *b)
{
    if (!kept.made) {
        // Marked even if the home turns out empty, so the null answer is kept as well.
        kept.made = true;
        const char *home = prod_GetHome();
        if (home != nullptr && *home != '\0')
            kept.text = prod_join(home, a, b);
    }
    return kept.get();
}

/* Reads a whole file; nothing for a missing, empty or unreadable one. */
std::optional<std::string> prod_read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::string text;
    // The size reported by fstat decides how much is read, so something that reports size 0 counts
    // as empty.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // read may deliver less than asked, hence the loop; at an error or an early end the text
        // is cut to what arrived.
        while (got < text.size()) {
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    close(fd);
    // Trailing white space goes, so "9.2\n" is kept as "9.2" and a file of blank lines counts as
    // nothing. The cast matters because isspace is undefined for negative char values.
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

/* Runs argv[0] with its output on a pipe and answers what it wrote. */
std::string prod_run_output(const char *const *argv)
{
    int fds[2];
    std::string out;
    // Close-on-exec keeps both pipe ends out of programs started elsewhere; the child gets its
    // output end through req.fd instead.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return out;
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, argv[0]);
    req.argv = argv;
    req.fd[1] = fds[1];
    req.flags = SPAWN_OWNED;
    pid_t pid = Spawn_start(&req);
    // The parent's copy of the write end must be closed before reading; while it is open, the read
    // loop would never see the end of the output.
    close(fds[1]);
    if (pid > 0) {
        char buf[512];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        int status = 0;
        // Waiting comes after the pipe is drained: a child with more output than the pipe holds
        // would block in its write and never exit. The status is not used; callers judge by the
        // text.
        Spawn_wait(pid, &status);
    }
    close(fds[0]);
    return out;
}

/* The database server's version from its status tool, worked out once. */
const char *prod_server_version()
{
    prod_kept_t &kept = prod_state.server_version;
    if (kept.made) {
        // A repeated request reports the same errno as the first one, not whatever was left over
        // from other calls.
        errno = prod_state.server_errno;
        return kept.get();
    }
    kept.made = true;
    // An empty text rather than none, so the failures below answer "" and not null.
    kept.text = std::string();
    const char *dir = prod_GetQwvdir();
    std::string tool;
    if (dir == nullptr || *dir == '\0') {
        prod_state.server_errno = ENOENT;
    } else {
        std::string qwvdir = dir;
        tool = prod_join(qwvdir.c_str(), "bin", PROD_STATUS_TOOL);
        if (!Path_IsExecutable(tool.c_str())) {
            prod_state.server_errno = ENOENT;
        } else {
            // Has to precede the start of the tool so that the setting is in place when it runs.
            Env_Set("TESSARONDIR", qwvdir.c_str());
            const char *argv[] = {tool.c_str(), "-V", nullptr};
            std::string out = prod_run_output(argv);
            // Takes the word after the first blank that follows "Version". In "DB Version 7.3 x"
            // the match is at 3, the blank at 10 and the next blank at 14, so 3 characters from 11
            // give "7.3".
            size_t at = out.find("Version");
            size_t blank = at == std::string::npos ? at : out.find(' ', at);
            if (out.empty()) {
                prod_state.server_errno = ENOENT;
            } else if (blank == std::string::npos) {
                // The tool did answer, but without "Version" followed by a blank; that is told
                // apart from a missing tool or empty output, which give ENOENT.
                prod_state.server_errno = ENOEXEC;
            } else {
                size_t end = out.find_first_of(" \n", blank + 1);
                // With no blank or newline after the version, npos goes through as the count and
                // takes the rest of the output.
                kept.text = out.substr(blank + 1, end == std::string::npos ? end : end - blank - 1);
            }
        }
    }
    // Assigned last, because the calls above may have changed errno.
    errno = prod_state.server_errno;
    return kept.get();
}

} // namespace

extern "C" void prod_SetPrivilegedCheck(int mode) { prod_state.privileged_check = mode; }

// Frees all kept texts, so pointers obtained from them earlier must no longer be used. It also
// drops a forced privilege answer, returning to the comparison of ids.
extern "C" void prod_Reset(void) { prod_state = prod_state_t{}; }

// Accepts an absolute path whose directory exists and passes the ownership test. The listed
// directories and files below it are tested the same way but may be absent.
extern "C" int prod_CheckHome(const char *home)
{
    if (home == nullptr || *home != '/')
        return 0;
    if (!prod_trusted_entry(home, true))
        return 0;
    for (const char *dir : {"bin", "jre", "tessaron", "etc"})
        if (!prod_trusted_entry(prod_join(home, dir), false))
            return 0;
    for (const char *file : {"qvd.ini", ".router.adr"})
        if (!prod_trusted_entry(prod_join(home, "etc", file), false))
            return 0;
    return 1;
}

extern "C" const char *prod_GetHome(void)
{
    if (!prod_state.home_made)
        prod_make_home();
    return prod_state.home;
}

extern "C" const char *prod_GetBindir(void) { return prod_dir(prod_state.bindir, "bin", nullptr); }
extern "C" const char *prod_GetDbBindir(void) { return prod_dir(prod_state.dbbindir, "bin", "dbutil"); }
// Unlike its neighbours this one answers an empty text instead of null, which is why
// prod_server_version tests for both.
extern "C" const char *prod_GetQwvdir(void) { return prod_text(prod_dir(prod_state.qwvdir, "tessaron", nullptr)); }
extern "C" const char *prod_GetQwvBindir(void) { return prod_dir(prod_state.qwvbindir, "tessaron", "bin"); }
extern "C" const char *prod_GetUtilBindir(void) { return prod_dir(prod_state.utilbindir, "bin", "util"); }

extern "C" int prod_GetModeTty(void) { return Opt_in_tty_mode(); }
extern "C" int prod_SetModeTty(int flag)
{
    Opt_set_tty_mode(flag);
    // The flag just given, not the mode that was in force before.
    return flag;
}

extern "C" const char *prod_GetFileContents(const char *directory, const char *name)
{
    QVD_NIL(directory);
    QVD_NIL(name);
    std::string key = prod_join(directory, name);
    // Looking up an unknown key creates an entry with made false, so a first request and a
    // repeated one share this path.
    prod_kept_t &kept = prod_state.files[key];
    if (!kept.made) {
        kept.made = true;
        const char *home = prod_GetHome();
        if (home != nullptr && *home != '\0')
            kept.text = prod_read_file(prod_join(home, directory, name));
    }
    return kept.get();
}

extern "C" const char *prod_GetVersion(int kind)
{
    const char *text = nullptr;
    switch (kind) {
    case PROD_VERSION_RELEASE:
        text = prod_GetFileContents("etc", "release");
        return text != nullptr ? text : PROD_VERSION_DFLT;
    case PROD_VERSION_SCHEMA:
        // Without a schema file the release text serves, and without that the built-in default.
        text = prod_GetFileContents("etc", "dbschema.ver");
        if (text == nullptr)
            text = prod_GetFileContents("etc", "release");
        return text != nullptr ? text : PROD_VERSION_DFLT;
    case PROD_VERSION_SERVER:
        return prod_text(prod_server_version());
    case PROD_VERSION_PATCHES:
        return prod_text(prod_GetFileContents("etc", "patches.txt"));
    default:
        return "";
    }
}

extern "C" const char *prod_GetBuildnum(int which)
{
    const char *text = prod_GetFileContents("lib", "buildnum");
    return text != nullptr ? text : PROD_BUILDNUM_DFLT;
}

extern "C" const char *prod_GetProductName(void)
{
    // Asked anew on each call, so a changed preference shows up; the static buffer then holds the
    // new name for earlier callers too.
    const char *name = pref_Get("Branding", "Product_name");
    snprintf(prod_state.product_name, sizeof prod_state.product_name, "%s",
             name != nullptr && *name != '\0' ? name : PROD_NAME_DFLT);
    return prod_state.product_name;
}

extern "C" char *prod_GetReleaseInfo(char *buffer, size_t size)
{
    QVD_NIL(buffer);
    // A size of 0 writes nothing, otherwise the text is cut to fit. The empty last argument leaves
    // a blank at the end of the line.
    if (size > 0)
        snprintf(buffer, size, "%s %s %s", PROD_RELEASE_PREFIX, prod_GetVersion(PROD_VERSION_RELEASE), "");
    return buffer;
}

extern "C" const char *prod_GetReleaseInfoForPrint(void)
{
    prod_kept_t &kept = prod_state.release_print;
    if (!kept.made) {
        kept.made = true;
        std::string name = prod_GetProductName();
        const char *version = pref_Get("Branding", "Product_version");
        if (version == nullptr || *version == '\0')
            version = prod_GetVersion(PROD_VERSION_RELEASE);
        // For name "N", version "9.2" and build "114" this gives "N Release 9.2.114 ", with the
        // final blank. It is composed once, so later preference changes do not reach it.
        std::string text = name + " Release " + version + "." + prod_GetBuildnum(0) + " ";
        kept.text = text;
    }
    return kept.get();
}

// The array ends with an empty text, not a null pointer; a caller walking it must stop there.
extern "C" const char *const *prod_GetCopyrightInfoDisplay(void) { return prod_notice; }

extern "C" char *prod_GetCopyrightInfoNewLine(char *buffer, size_t size)
{
    QVD_NIL(buffer);
    std::string text;
    // Since an empty line ends the walk, the notice cannot contain a blank line in its middle.
    for (const char *const *line = prod_notice; **line != '\0'; line++) {
        text += *line;
        text += '\n';
    }
    if (size > 0)
        snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}

extern "C" const char *prod_GetCopyrightInfoForPrint(void) { return prod_GetFileContents("etc", "copyright"); }
extern "C" const char *prod_GetRestrictedInfoForPrint(void) { return prod_restricted; }
extern "C" const char *prod_GetDefaultDBMS(void) { return prod_GetFileContents("lib", "DEFAULT_DBMS"); }

extern "C" const char *prod_GetDBMSAuthent(void)
{
    const char *text = prod_GetFileContents("etc", "DBMS_AUTHENT");
    return text != nullptr ? text : "external";
}

extern "C" int prod_SetDBMSAuthent(int mode)
{
    if (mode != 0 && mode != 1) {
        errno = EINVAL;
        return 0;
    }
    const char *text = mode == 0 ? "external" : "database";
    std::string path = prod_join(prod_GetHome(), "etc", "DBMS_AUTHENT");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Message_out(MESSAGE_ERROR, "Unable to open %s.\n", path.c_str());
        return 0;
    }
    size_t len = strlen(text);
    // A short write counts as a failure, just like an error.
    bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    // close stands first in the expression so that it runs even after a failed write; its own
    // error also makes the call fail.
    ok = close(fd) == 0 && ok;
    if (!ok)
        return 0;
    /* The kept text follows the file, so a reader sees what was just written. */
    prod_kept_t &kept = prod_state.files["etc/DBMS_AUTHENT"];
    // The key above must match the one prod_GetFileContents builds from "etc" and "DBMS_AUTHENT".
    // With made set, the next reader gets this text without opening the file; a pointer from an
    // earlier read must not be used after the assignment.
    kept.made = true;
    kept.text = text;
    return 1;
}

extern "C" int prod_Init(void)
{
    if (prod_state.init_done)
        return 1;
    prod_state.init_done = true;
    const char *env = Env_Get("PATH");
    if (env == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_Get(PATH) failed.\n");
        return 0;
    }
    std::string list = env;
    const char *p = Env_GetPathFirst(list.c_str());
    if (p == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_GetPathFirst(%s) failed.\n", list.c_str());
        return 0;
    }
    // Copied before the walk moves on, so the next call cannot change the entry under comparison.
    std::string first = p;
    p = Env_GetPathNext();
    if (p == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_GetPathNext(%s) failed.\n", list.c_str());
        return 0;
    }
    std::string second = p;
    const char *bin = prod_GetBindir();
    const char *qwvbin = prod_GetQwvBindir();
    if (bin == nullptr || qwvbin == nullptr) {
        Message_out(MESSAGE_ERROR, "prod_GetBindir() failed.\n");
        return 0;
    }
    std::string bindir = bin, qwvbindir = qwvbin;
    std::string path = list;
    bool changed = false;
    // The later prepend ends up in front, so the bin directory is handled last. With home
    // "/opt/q", the PATH "/usr/bin:/bin" becomes "/opt/q/bin:/opt/q/tessaron/bin:/usr/bin:/bin".
    for (const std::string *dir : {&qwvbindir, &bindir}) {
        // The bin directory is expected as the first PATH entry and the tessaron one as the
        // second; if both are there, PATH is not set again.
        const std::string &against = dir == &bindir ? first : second;
        if (Path_IsEquivalent(dir->c_str(), against.c_str()) == 1)
            continue;
        const char *joined = Env_PrependPath(path.c_str(), dir->c_str());
        if (joined == nullptr) {
            Message_out(MESSAGE_ERROR, "Env_PrependPath(%s, %s) failed.\n", path.c_str(), dir->c_str());
            return 0;
        }
        // Copied into path so that the second round builds on the first one's result.
        path = joined;
        changed = true;
    }
    // The environment is written once, after both rounds, so a failed prepend leaves PATH as it
    // was.
    if (changed && !Env_Set("PATH", path.c_str())) {
        Message_out(MESSAGE_ERROR, "Env_Get(PATH, %s) failed.\n", path.c_str());
        return 0;
    }
    return 1;
}

extern "C" const char *prod_GetMainDbServer(void)
{
    errno = ENOSYS;
    return nullptr;
}

extern "C" int prod_GetServerPort(void)
{
    errno = ENOSYS;
    return -1;
}

/* The built-in module "prod". */
extern "C" const char *prod_Ccall_GetHome(void) { return prod_text(prod_GetHome()); }
extern "C" int prod_Ccall_GetModeTty(void) { return prod_GetModeTty(); }
extern "C" void prod_Ccall_SetModeTty(int flag) { prod_SetModeTty(flag); }
extern "C" const char *prod_Ccall_GetVersion(int kind) { return prod_text(prod_GetVersion(kind)); }
extern "C" const char *prod_Ccall_GetProductName(void) { return prod_GetProductName(); }
extern "C" const char *prod_Ccall_GetBuildnum(int which) { return prod_text(prod_GetBuildnum(which)); }
extern "C" const char *prod_Ccall_GetReleaseInfoForPrint(void) { return prod_text(prod_GetReleaseInfoForPrint()); }
extern "C" const char *prod_Ccall_GetCopyrightInfoForPrint(void)
{
    return prod_text(prod_GetCopyrightInfoForPrint());
}
extern "C" const char *prod_Ccall_GetRestrictedInfoForPrint(void) { return prod_GetRestrictedInfoForPrint(); }
extern "C" const char *prod_Ccall_GetAdminUserName(void) { return prodadm_GetAdminUser(); }

extern "C" const char *prod_Ccall_GetQualifiedAdminUserName(void)
{
    if (!prod_state.qualified_made) {
        // A nonzero result means failure; the buffer is then emptied so that no partial name is
        // handed out.
        if (prodadm_GetQualifiedAdminUser(prod_state.qualified_admin, sizeof prod_state.qualified_admin) != 0)
            prod_state.qualified_admin[0] = '\0';
        else
            prod_state.qualified_made = true;
    }
    return prod_state.qualified_admin;
}

extern "C" const char *prod_Ccall_GetChangeUserName(void) { return prod_text(prodadm_GetChangeUserName()); }
extern "C" int prod_Ccall_SaveChangeUserInfo(const char *user, const char *password)
{
    return prodadm_SaveChangeUserInfo(user, password);
}
extern "C" void prod_Ccall_ClearChangeUserInfo(void) { prodadm_ClearChangeUserInfo(); }
