// users.cpp - the user file and the identity rule of users.h.
#include "users.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps password users in a text file and decides whether a client's name and password are
// accepted. Adding and removing both load the file into Entry records, change that list and write
// it back whole, while the check only reads. The file is read anew on each call, so a change on
// disk counts from the next check. The lengths and scheme name here shape both the writing and the
// parsing, so a line that Tsr_user_add builds must satisfy parse_line, or its user is skipped at
// the next read.
constexpr size_t salt_len = 16;
constexpr size_t hash_len = 32;
constexpr size_t max_file = 1 << 20;
constexpr const char *scheme = "pbkdf2-sha256";
constexpr long max_iterations = 10000000;

struct Entry {
  std::string name;
  long iterations = 0;
  std::vector<uint8_t> salt, hash;
  std::string line;  // the line as read, written back unchanged
};

void set_err(char *err, size_t len, const std::string &msg) {
  if (err && len) snprintf(err, len, "%s", msg.c_str());
}

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Takes exactly 2 * want lower-case digits; upper case is refused, matching what hex() writes.
// "a7" gives 10 * 16 + 7 = 167.
bool unhex(std::string_view s, std::vector<uint8_t> &out, size_t want) {
  if (s.size() != want * 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back((uint8_t)v);
  }
  return true;
}

// One line into E; false for a line that is not a well-formed entry.
bool parse_line(std::string_view line, Entry &e) {
  std::vector<std::string_view> f;
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    f.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
    // A sixth field is already enough to refuse the line, so splitting stops there.
    if (colon == std::string_view::npos || f.size() > 5) break;
    start = colon + 1;
  }
  if (f.size() != 5 || f[1] != scheme) return false;
  e.name = std::string(f[0]);
  if (!Tsr_user_name_ok(e.name.c_str())) return false;
  // At most 8 digits keeps the sum below within a long (99999999 at most) before the range test
  // cuts it to max_iterations.
  if (f[2].empty() || f[2].size() > 8) return false;
  e.iterations = 0;
  for (char c : f[2]) {
    if (!isdigit((unsigned char)c)) return false;
    e.iterations = e.iterations * 10 + (c - '0');
  }
  if (e.iterations < 1 || e.iterations > max_iterations) return false;
  e.line = std::string(line);
  return unhex(f[3], e.salt, salt_len) && unhex(f[4], e.hash, hash_len);
}

// The entries of the file at PATH; a missing file has none. False when it cannot be read.
bool read_file(const std::string &path, std::vector<Entry> &out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A missing file counts as an empty list, which lets the first Tsr_user_add create it. Other
  // failures, a symbolic link at the path among them (O_NOFOLLOW), return false so that callers
  // stop.
  if (fd < 0) return errno == ENOENT;
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      if (n < 0) return false;
      break;
    }
    data.append(buf, (size_t)n);
    // An oversized file fails as a whole; a partial list written back would lose the users beyond
    // the cut.
    if (data.size() > max_file) {
      close(fd);
      return false;
    }
  }
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    // The last line is taken even without a newline. Lines that do not parse are skipped, so the
    // next rewrite leaves them out.
    std::string_view line(data.data() + start, (nl == std::string::npos ? data.size() : nl) - start);
    Entry e;
    if (parse_line(line, e)) out.push_back(std::move(e));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return true;
}

bool write_file(const std::string &path, const std::vector<Entry> &entries, std::string &why) {
  std::string tmp = path + ".new";
  // O_TRUNC clears what an interrupted earlier run may have left under the temporary name.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return why = tmp + ": " + strerror(errno), false;
  std::string data;
  for (const Entry &e : entries) data += e.line + "\n";
  size_t off = 0;
  // write() may take fewer bytes than asked, so the loop goes on from off until all are out.
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = tmp + ": " + strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    off += (size_t)n;
  }
  // The order matters: the data is forced to disk before the rename gives it the real name. If a
  // step fails, the old file stays in place.
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    why = path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Used for both making and checking a hash; changing the digest or the lengths here would make
// stored passwords stop matching.
bool derive(const uint8_t *pw, size_t pwlen, const uint8_t *salt, long iterations, uint8_t *out) {
  return PKCS5_PBKDF2_HMAC((const char *)pw, (int)pwlen, salt, (int)salt_len, (int)iterations,
                           EVP_sha256(), (int)hash_len, out) == 1;
}

// Empty when neither variable is set or the path does not fit the buffer; callers test for that.
std::string users_path() {
  char buf[4096];
  return Tsr_users_path(buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

}  // namespace

extern "C" {

int Tsr_users_path(char *buf, size_t len) {
  const char *u = getenv("TESSARON_USERS");
  const char *d = getenv("TESSARON_DATA");
  int n;
  if (u && *u)
    n = snprintf(buf, len, "%s", u);
  else if (d && *d)
    n = snprintf(buf, len, "%s/users", d);
  else
    return -1;
  // snprintf returns the length it needed, without the final NUL, so n == len already means a cut
  // path: 4096 characters do not fit 4096 bytes.
  return n < 0 || (size_t)n >= len ? -1 : 0;
}

// Refusing ':' and newlines keeps a name from breaking the field and line layout of the file.
int Tsr_user_name_ok(const char *name) {
  size_t n = name ? strlen(name) : 0;
  if (n == 0 || n > TSR_USER_MAXNAME) return 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (!isalnum(c) && c != '_' && c != '-' && c != '.') return 0;
  }
  return 1;
}

int Tsr_user_add(const char *name, const uint8_t *password, size_t pwlen, char *err, size_t errlen) {
  if (!Tsr_user_name_ok(name)) return set_err(err, errlen, "bad user name"), -1;
  if (!password || pwlen == 0 || pwlen > TSR_USER_MAXPASSWORD)
    return set_err(err, errlen, "the password must have 1 to 1024 bytes"), -1;
  std::string path = users_path();
  if (path.empty()) return set_err(err, errlen, "TESSARON_USERS and TESSARON_DATA are unset"), -1;
  std::vector<Entry> entries;
  if (!read_file(path, entries)) return set_err(err, errlen, path + ": cannot be read"), -1;
  Entry e;
  e.name = name;
  e.iterations = TSR_USER_ITERATIONS;
  if (const char *it = getenv("TESSARON_USER_ITERATIONS")) {
    long n = strtol(it, nullptr, 10);
    // Text without a number reads as 0 and, like any count out of range, leaves the default: "500"
    // still gives 100000 rounds.
    if (n >= TSR_USER_MIN_ITERATIONS && n <= max_iterations) e.iterations = n;
  }
  e.salt.resize(salt_len);
  e.hash.resize(hash_len);
  // Each call draws a new salt, so the same password set twice gives different lines. The salt
  // must be filled before derive() uses it.
  if (RAND_bytes(e.salt.data(), (int)salt_len) != 1 ||
      !derive(password, pwlen, e.salt.data(), e.iterations, e.hash.data()))
    return set_err(err, errlen, "the password hash cannot be made"), -1;
  e.line = e.name + ":" + scheme + ":" + std::to_string(e.iterations) + ":" +
           hex(e.salt.data(), salt_len) + ":" + hex(e.hash.data(), hash_len);
  bool replaced = false;
  // Replacing in place keeps the order of the file; a new name goes to the end.
  for (Entry &x : entries)
    if (x.name == e.name) x = e, replaced = true;
  if (!replaced) entries.push_back(e);
  std::string why;
  if (!write_file(path, entries, why)) return set_err(err, errlen, why), -1;
  return 0;
}

int Tsr_user_remove(const char *name, char *err, size_t errlen) {
  std::string path = users_path();
  if (path.empty()) return set_err(err, errlen, "TESSARON_USERS and TESSARON_DATA are unset"), -1;
  std::vector<Entry> entries;
  if (!read_file(path, entries)) return set_err(err, errlen, path + ": cannot be read"), -1;
  size_t before = entries.size();
  std::erase_if(entries, [&](const Entry &e) { return e.name == name; });
  // An unknown name returns before the write, leaving the file untouched.
  if (entries.size() == before) return 1;
  std::string why;
  if (!write_file(path, entries, why)) return set_err(err, errlen, why), -1;
  return 0;
}

int Tsr_user_check(const char *name, const uint8_t *password, size_t pwlen, int loopback) {
  if (!name || !*name) return -951;
  bool given = password && pwlen > 0;
  std::vector<Entry> entries;
  std::string path = users_path();
  // A user file that exists but cannot be read admits nobody: a user it names would
  // otherwise pass as a machine user without a password.
  if (!path.empty() && !read_file(path, entries)) return -952;
  {
    // The first entry with this name settles the result, so a name in the file never falls through
    // to the machine's password database.
    for (const Entry &e : entries) {
      if (e.name != name) continue;
      // A password too long to have been stored is refused before the costly derivation.
      if (!given || pwlen > TSR_USER_MAXPASSWORD) return -952;
      uint8_t got[hash_len];
      // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
      // much of the hash matched.
      bool ok = derive(password, pwlen, e.salt.data(), e.iterations, got) &&
                CRYPTO_memcmp(got, e.hash.data(), hash_len) == 0;
      // A plain memset of a buffer about to go out of scope could be optimised away;
      // OPENSSL_cleanse is not.
      OPENSSL_cleanse(got, sizeof got);
      return ok ? 0 : -952;
    }
  }
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // A lookup error is answered like an unknown user.
  if (getpwnam_r(name, &pw, buf, sizeof buf, &found) != 0 || !found) return -951;
  if (given) return -952;
  return loopback ? 0 : -956;
}

}  // extern "C"
