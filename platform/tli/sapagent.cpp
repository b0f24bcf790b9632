/*
 * sapagent.cpp - the loopback network's SAP agent (sapagent.h).
 *
 * The directory is made mode 0700 and used only when it belongs to this user and
 * nobody else may write it. Entry files are named by the service type and the name's
 * bytes in hexadecimal, so no datagram can name a path; a file is written whole under a
 * temporary name and renamed into place.
 */
#include "sapagent.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers service queries and records advertisements for a loopback network, with a directory of
// small files as the state shared between processes. sap_agent_take sorts a datagram by its
// operation: an advertisement goes entry by entry to keep, which writes or removes a file, and a
// query goes to answer, which reads the directory back and sends the matches. Both paths first
// pass dir_ready, so no entry is read or written in a directory that fails its check.
constexpr size_t kEntry = 64;
constexpr int kMaxPerResponse = 7;
constexpr time_t kExpiry = 180;

unsigned be16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

// Creates the directory when missing. If another process creates it between lstat and mkdir,
// EEXIST sends the call round again, so that the newcomer's directory passes the same checks.
// lstat does not follow a symbolic link, so a link in its place fails as not a directory.
bool dir_ready(const std::string &dir)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0)
            return errno == EEXIST ? dir_ready(dir) : false;
        return true;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) {
        errno = EACCES;
        return false;
    }
    return true;
}

std::string entry_file(const std::string &dir, const unsigned char *e)
{
    static const char hex[] = "0123456789abcdef";
    std::string n = dir + "/";
    for (int i = 0; i < 2; ++i) {
        n += hex[e[i] >> 4];
        n += hex[e[i] & 15];
    }
    n += '-';
    // The name ends at its first zero byte or after 48 bytes, so what follows the zero does not
    // change the file name. Type 0x0004 with the name AB gives 0004-4142.
    for (size_t i = 2; i < 50 && e[i]; ++i) {
        n += hex[e[i] >> 4];
        n += hex[e[i] & 15];
    }
    return n;
}

int keep(const std::string &dir, const unsigned char *e)
{
    std::string f = entry_file(dir, e);
    unsigned hops = be16(e + 62);
    if (hops >= 16) {
        unlink(f.c_str());
        return 0;
    }
    std::string tmp = f + ".tmp" + std::to_string(getpid());
    FILE *fp = std::fopen(tmp.c_str(), "wbx");
    if (!fp)
        return -1;
    bool ok = std::fwrite(e, 1, kEntry, fp) == kEntry;
    ok = std::fclose(fp) == 0 && ok;
    if (!ok || rename(tmp.c_str(), f.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int answer(int fd, const std::string &dir, unsigned type, const sockaddr_in *self)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    std::vector<unsigned char> entries;
    time_t now = time(nullptr);
    while (dirent *de = readdir(d)) {
        // Skips the dot entries and the unfinished files of keep, whose names contain .tmp.
        if (de->d_name[0] == '.' || std::strchr(de->d_name, '.'))
            continue;
        std::string f = dir + "/" + de->d_name;
        struct stat st;
        if (lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(kEntry))
            continue;
        if (now - st.st_mtime > kExpiry) {
            unlink(f.c_str());
            continue;
        }
        FILE *fp = std::fopen(f.c_str(), "rb");
        if (!fp)
            continue;
        unsigned char e[kEntry];
        size_t n = std::fread(e, 1, kEntry, fp);
        std::fclose(fp);
        if (n == kEntry && be16(e) == type)
            entries.insert(entries.end(), e, e + kEntry);
    }
    closedir(d);
    size_t count = entries.size() / kEntry;
    for (size_t i = 0; i < count; i += kMaxPerResponse) {
        size_t k = count - i < size_t(kMaxPerResponse) ? count - i : size_t(kMaxPerResponse);
        // Operation 2 in two bytes, then the entries; seven make 2 + 7 * 64 = 450 bytes. Ten
        // matches go out as packets of seven and three.
        std::vector<unsigned char> pkt{0, 2};
        pkt.insert(pkt.end(), entries.begin() + long(i * kEntry), entries.begin() + long((i + k) * kEntry));
        if (sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr *>(self), sizeof *self) < 0)
            return -1;
    }
    return 0;
}

} // namespace

extern "C" {

const char *sap_agent_dir(void)
{
    // The string is rebuilt on each call, so an earlier pointer must not be kept across a later
    // one.
    static std::string dir;
    const char *env = std::getenv("QVD_IPX_SAPDIR");
    dir = env && *env ? env : "/tmp/qvd_ipx_sap." + std::to_string(geteuid());
    return dir.c_str();
}

int sap_agent_take(int fd, const unsigned char *data, size_t len, const sockaddr_in *self)
{
    std::string dir = sap_agent_dir();
    if (len < 2)
        return 0;
    unsigned op = be16(data);
    if (op == 1 && len >= 4) {
        if (!dir_ready(dir))
            return -1;
        return answer(fd, dir, be16(data + 2), self);
    }
    if (op == 2 && len >= 2 + kEntry && (len - 2) % kEntry == 0 && (len - 2) / kEntry <= kMaxPerResponse) {
        if (!dir_ready(dir))
            return -1;
        for (size_t off = 2; off < len; off += kEntry)
            if (data[off + 2] != 0 && keep(dir, data + off) != 0)
                return -1;
    }
    return 0;
}

} // extern "C"
