/*
 * helper_home.h - a product home for the tests of the helper processes: the stand-in
 * helper program installed as its jre/bin/java, an etc directory, a private directory
 * for the files the helper writes, and QVD_HOME naming it (set before the product home
 * is first asked for, which each test process does once).
 *
 * When the tests run as root the engine starts its helpers as the administrative user,
 * so the directories the helper writes into and the files it reads are given to that
 * user, and the helper program is a copy in the home, which that user can reach
 * wherever the build lies. Header only.
 */
#ifndef QVD_TESTS_PEERS_HELPER_HOME_H
#define QVD_TESTS_PEERS_HELPER_HOME_H

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace helper_home {

/* The user helpers run as: the administrative user under root, else this process's. */
inline bool helper_ids(uid_t *uid, gid_t *gid)
{
    if (geteuid() != 0 && getuid() != 0) {
        *uid = geteuid();
        *gid = getegid();
        return true;
    }
    struct passwd *pw = getpwnam("qvd_root");
    if (pw == nullptr)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

/* Gives path to the helpers' user; true when that worked or was not needed. */
inline bool give_to_helper(const std::string &path)
{
    uid_t uid;
    gid_t gid;
    if (!helper_ids(&uid, &gid))
        return false;
    return lchown(path.c_str(), uid, gid) == 0;
}

struct Home {
    std::string root;    /* the product home */
    std::string private_dir; /* the helper's own files */

    explicit Home(const char *program)
    {
        char templ[] = "/tmp/qvdhelperXXXXXX";
        root = mkdtemp(templ) != nullptr ? templ : "";
        chmod(root.c_str(), 0755);
        for (const char *d : {"/etc", "/jre", "/jre/bin", "/lib", "/private"})
            mkdir((root + d).c_str(), 0755);
        private_dir = root + "/private";
        chmod(private_dir.c_str(), 0700);
        give_to_helper(private_dir);
        std::error_code ec;
        std::filesystem::copy_file(program, root + "/jre/bin/java", ec);
        chmod((root + "/jre/bin/java").c_str(), 0755);
        std::ofstream(root + "/etc/qvd.ini").flush();
        setenv("QVD_HOME", root.c_str(), 1);
        setenv("QVD_RC_FILE", (private_dir + "/qvdrc").c_str(), 1);
    }
    ~Home()
    {
        std::string cmd = "rm -rf '" + root + "'";
        if (!root.empty() && system(cmd.c_str()) != 0)
            return;
    }
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

    /* Writes a file private to the helpers' user (mode 0600). */
    bool write_private(const std::string &path, const std::string &content) const
    {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << content;
            if (!out)
                return false;
        }
        return chmod(path.c_str(), 0600) == 0 && give_to_helper(path);
    }
};

} // namespace helper_home

#endif
