// The secure transport's configuration file: keystore and stash paths.
#include "net/sslsoc.h"

#include "base/genv.h"

#include <string>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Works out where the secure transport finds its keystore and stash file. ssl_read_config takes
// the directory from the environment, opens etc/conssl.cfg below it and hands the stream to
// ssl_parse_config, which splits lines into words, keeps the two keys it knows and fills the gaps
// with default paths under the same directory. A missing file is not an error: the parser then
// gets a null stream and yields the defaults.
constexpr int ROW_TESSARONDIR = 208;
constexpr const char *kKeystoreKey = "SSL_KEYSTORE_FILE";
constexpr const char *kStashKey = "SSL_KEYSTORE_STH";

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/* The next blank-separated word of s from *pos: its start and length (0 at the end). */
size_t next_word(const char *s, size_t *pos, const char **start)
{
    // For "  KEY val" with *pos 0, the word starts at 2 with length 3 and *pos becomes 5; the next
    // call gives start 6, length 3.
    size_t i = *pos;
    while (s[i] != '\0' && blank(s[i]))
        i++;
    *start = s + i;
    size_t n = 0;
    while (s[i + n] != '\0' && !blank(s[i + n]))
        n++;
    *pos = i + n;
    return n;
}

/* dir + tail into a path field; false when it does not fit. */
bool default_path(char *field, const char *dir, const char *tail)
{
    int n = snprintf(field, SSL_PATH_MAX + 1, "%s%s", dir, tail);
    // snprintf returns the length the whole text needs, so a result above SSL_PATH_MAX means the
    // path was cut.
    return n >= 0 && n <= SSL_PATH_MAX;
}

} // namespace

extern "C" {

int ssl_parse_config(FILE *f, const char *path, const char *dir, sslcfg *cfg)
{
    memset(cfg, 0, sizeof *cfg);
    if (path == nullptr)
        path = "";
    char line[SSL_CFG_LINE];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        const size_t len = strlen(line);
        // A full buffer without a newline means more of the line is still unread; left there, it
        // would be parsed as a line of its own.
        bool too_long = len == sizeof line - 1 && line[len - 1] != '\n';
        if (too_long) {
            /* The rest of the line is read and thrown away. */
            char rest[SSL_CFG_LINE];
            while (fgets(rest, sizeof rest, f) != nullptr) {
                size_t r = strlen(rest);
                if (r > 0 && rest[r - 1] == '\n')
                    break;
            }
        }
        size_t pos = 0;
        const char *key, *value;
        size_t klen = next_word(line, &pos, &key);
        if (klen == 0 || key[0] == '#')
            continue;
        size_t vlen = next_word(line, &pos, &value);
        std::string k(key, klen);
        if (too_long)
            fprintf(stderr, "WARNING: %s line too long in config file %s\n", k.c_str(), path);
        if (vlen == 0 || value[0] == '#')
            continue;
        if (vlen > SSL_PATH_MAX) {
            fprintf(stderr, "WARNING: %s value too long in config file %s\n", k.c_str(), path);
            vlen = SSL_PATH_MAX - 1;
        }
        // A key given twice keeps its last value, since each match overwrites the field.
        char *field = k == kKeystoreKey ? cfg->keystore : k == kStashKey ? cfg->stash : nullptr;
        if (field == nullptr)
            continue;
        memcpy(field, value, vlen);
        field[vlen] = '\0';
    }
    if (cfg->keystore[0] == '\0' && !default_path(cfg->keystore, dir, "/etc/client.kdb")) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Only the default stash is tested for existence. When it is absent the field goes back to
    // empty, which tells configure to set no stash; a configured path is kept untested.
    if (cfg->stash[0] == '\0') {
        if (!default_path(cfg->stash, dir, "/etc/client.sth")) {
            errno = ENAMETOOLONG;
            return -1;
        }
        struct stat sb;
        if (stat(cfg->stash, &sb) != 0)
            cfg->stash[0] = '\0';
    }
    return 0;
}

int ssl_read_config(sslcfg *cfg, ASF_Ctl *ctl)
{
    const char *dir = idx_ggetenv("TESSARONDIR", ROW_TESSARONDIR);
    if (dir == nullptr || *dir == '\0') {
        driver_error(ctl, SSLE_CONFIG, ENOENT);
        return -1;
    }
    std::string path = std::string(dir) + "/etc/conssl.cfg";
    errno = 0;
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr && errno != ENOENT) {
        driver_error(ctl, SSLE_CONFIG, errno);
        return -1;
    }
    int r = ssl_parse_config(f, path.c_str(), dir, cfg);
    // Saved before fclose, which may change errno.
    int err = errno;
    if (f != nullptr)
        fclose(f);
    if (r != 0) {
        driver_error(ctl, SSLE_CONFIG, err);
        return -1;
    }
    return 0;
}

} // extern "C"
