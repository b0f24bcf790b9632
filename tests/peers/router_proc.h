/*
 * router_proc.h - running the test router (test_router.cpp) for a test: started as a
 * child process with its address written to "etc/.router.adr" of a product home and
 * its record in a file of that home; stopped and reaped at the end. Header only.
 * QVD_TEST_ROUTER names the program.
 */
#ifndef QVD_TESTS_PEERS_ROUTER_PROC_H
#define QVD_TESTS_PEERS_ROUTER_PROC_H

#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "peers/engine_proc.h"

namespace router_proc {

inline std::vector<std::string> router_proc_homes;

struct Router {
    engine_proc::Child child;
    std::string home, record, address;
};

/* Starts the router for home (which must have an "etc" directory) with the extra
 * switches; true once its address file is written (5 s at most). */
inline bool start(Router &r, const std::string &home, const std::vector<std::string> &switches = {})
{
    r.home = home;
    r.record = home + "/router.record";
    std::string addr_file = home + "/etc/.router.adr";
    unlink(addr_file.c_str());
    std::vector<std::string> argv = {QVD_TEST_ROUTER, "-a", addr_file, "-r", r.record};
    argv.insert(argv.end(), switches.begin(), switches.end());
    r.child = engine_proc::start_child(argv, {}, home + "/router.out", home + "/router.err");
    for (int i = 0; i < 200 && r.child.pid > 0; i++) {
        std::string text = engine_proc::slurp(addr_file);
        if (!text.empty() && text.back() == '\n') {
            r.address = text.substr(0, text.size() - 1);
            return true;
        }
        usleep(25000);
    }
    return false;
}

/* Stops the router (when it still runs) and reaps it; its exit status, or -1 when it
 * was killed. */
inline int stop(Router &r)
{
    if (r.child.pid <= 0)
        return -1;
    kill(r.child.pid, SIGTERM);
    int status = 0;
    waitpid(r.child.pid, &status, 0);
    r.child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The calls the router received, a line each. */
inline std::vector<std::string> record(const Router &r)
{
    std::vector<std::string> lines;
    std::istringstream in(engine_proc::slurp(r.record));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Removes the homes made by make_home when the test process ends. */
inline void remove_homes(void)
{
    for (const std::string &home : router_proc_homes)
        nftw(home.c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
}

/* A fresh product home under /tmp with an "etc" directory, removed when the process
 * ends; "" when it cannot be made. */
inline std::string make_home()
{
    static std::vector<std::string> &homes = router_proc_homes;
    char dir[] = "/tmp/qvd_router_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "";
    if (homes.empty())
        atexit(remove_homes);
    homes.push_back(dir);
    std::string home = dir;
    mkdir((home + "/etc").c_str(), 0755);
    return home;
}

/* A router for a fresh product home, which QVD_HOME then names; the home's path, ""
 * when the router did not start. */
inline std::string start_in_new_home(Router &r, const std::vector<std::string> &switches = {})
{
    std::string home = make_home();
    if (home.empty() || !start(r, home, switches))
        return "";
    setenv("QVD_HOME", home.c_str(), 1);
    return home;
}

} // namespace router_proc

#endif
