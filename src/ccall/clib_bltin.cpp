#define QVD_SRC "src/ccall/clib_bltin"
#include "ccall/clib_bltin.h"

#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "acc/alx.h"
#include "port/env.h"
#include "port/path.h"
#include "Process/spawn.h"
#include "util/qvd.h"

namespace {

/* The result buffers of the text built-ins. */
struct ClibBltinState {
    std::string cwd;
    std::string pw;
    std::string temp;
};
ClibBltinState &clib_state()
{
    static ClibBltinState state;
    return state;
}

inline const char *clib_text(const char *text) { return text != nullptr ? text : ""; }

} // namespace

extern "C" void Clib_exit(int32_t status) { exit(status); }

extern "C" const char *Clib_getcwd(void)
{
    const char *cwd = Path_GetCurrent();
    std::string &buf = clib_state().cwd;
    buf = clib_text(cwd != nullptr ? Automnt_strip_prefix(cwd) : nullptr);
    return buf.c_str();
}

extern "C" const char *Clib_getenv(const char *name)
{
    if (name == nullptr)
        return "";
    return clib_text(Env_Get(name));
}

extern "C" int32_t Clib_inenv(const char *name)
{
    if (name == nullptr)
        return 0;
    return Env_Get(name) != nullptr ? 1 : 0;
}

extern "C" void Clib_putenv(const char *setting)
{
    if (setting != nullptr)
        Env_SetTraditional(setting);
}

extern "C" const char *Clib_getlogin(void) { return clib_text(Env_GetUser()); }

extern "C" const char *Clib_getosuser(void) { return Clib_getlogin(); }

extern "C" const char *Clib_getpw(int32_t uid)
{
    std::string &buf = clib_state().pw;
    buf.clear();
    struct passwd *pw = getpwuid(static_cast<uid_t>(uid));
    if (pw == nullptr)
        return buf.c_str();
    buf = std::string(clib_text(pw->pw_name)) + ":" + clib_text(pw->pw_passwd) + ":" +
          std::to_string(static_cast<long>(pw->pw_uid)) + ":" + std::to_string(static_cast<long>(pw->pw_gid)) +
          ":" + clib_text(pw->pw_gecos) + ":" + clib_text(pw->pw_dir) + ":" + clib_text(pw->pw_shell) + "\n";
    return buf.c_str();
}

extern "C" const char *Clib_mktemp(const char *templ)
{
    std::string &buf = clib_state().temp;
    buf = clib_text(templ);
    /* The C library's unique-name call without its linker warning: mkstemp picks the
     * same kind of name; the file it claims is removed, so only the name is answered. */
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        buf.clear();
        return buf.c_str();
    }
    close(fd);
    unlink(buf.c_str());
    return buf.c_str();
}

extern "C" void Clib_sleep(int32_t seconds)
{
    if (seconds > 0)
        sleep(static_cast<unsigned>(seconds));
}

/* The command runs through the engine's one spawner, so the reaper never loses or
 * steals its status; SIGCHLD is held for the run as the callers expect. */
extern "C" int32_t Clib_system(const char *command)
{
    sigset_t hold, old;
    sigemptyset(&hold);
    sigaddset(&hold, SIGCHLD);
    sigprocmask(SIG_BLOCK, &hold, &old);
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_SHELL, clib_text(command));
    req.flags = SPAWN_OWNED;
    int status = -1;
    pid_t pid = Spawn_start(&req);
    if (pid < 0 || !Spawn_wait(pid, &status))
        status = -1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return status;
}
