/*
 * crypter.cpp - the stand-in for the product's Java helper classes (see README.md).
 *
 * Installed as <home>/jre/bin/java and started exactly as the engine starts the Java
 * runtime:
 *     java -cp <home>/etc:<home>/lib/qvdjava.jar CLASS ARGS...
 * It speaks the helpers' framed pipe protocol on its standard input and output (the
 * length as five decimal digits, then the bytes) and ends with status 0 after a
 * successful job, 1 after any failure, which it reports on standard error without the
 * secrets involved.
 */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "acc/crypt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Raw X25519 public keys, private keys and shared secrets are all 32 bytes, so this one length
// sizes every buffer of the exchange.
constexpr size_t X25519_LEN = 32;
constexpr size_t GCM_IV_LEN = 12;
constexpr size_t GCM_TAG_LEN = 16;
constexpr size_t MAC_LEN = 32;
constexpr long long SSO_SKEW_MS = 60000; /* a key issued this far ahead is still taken */
constexpr const char *SSO_SECRET_FILE = "/etc/qvd_sso.key";
// Goes into the HKDF input, so both sides must use the same text; text sealed under another value
// no longer opens.
constexpr const char *EXCHANGE_INFO = "qvd password exchange v1";

// Leaves through _exit, which runs no exit handlers and flushes no stdio buffers, hence the
// explicit fflush. Callers rely on it not returning and carry on without a check of their own. The
// message goes to standard error, so it must never contain key or password bytes.
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "crypter: %s\n", what);
    fflush(stderr);
    _exit(1);
}

// OPENSSL_cleanse is used because a plain memset before the clear could be optimised away. It
// covers the current size only, so wipe a buffer before shrinking it.
void wipe(Bytes &b)
{
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

/* Test faults, named by QVD_CRYPTER_FAULT: "hang" never answers, "die" ends before the
 * first answer. */
void before_answer()
{
    const char *f = getenv("QVD_CRYPTER_FAULT");
    if (f == nullptr)
        return;
    if (strcmp(f, "hang") == 0)
        for (;;)
            pause();
    if (strcmp(f, "die") == 0)
        _exit(3);
}

// The int passed to read_from_pipe carries the capacity in and the received length out, so the
// buffer is first made as large as the limit and then cut down. On failure out is left empty.
bool frame_in(Bytes &out, int max = CRYPT_FRAME_MAX)
{
    out.assign(static_cast<size_t>(max), 0);
    int n = max;
    if (!read_from_pipe(0, out.data(), &n)) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

// For frames a job cannot do without: a failed read ends the process with the given message. Code
// for which the end of input is normal calls frame_in instead.
Bytes need_frame(const char *what, int max = CRYPT_FRAME_MAX)
{
    Bytes b;
    if (!frame_in(b, max))
        fail(what);
    return b;
}

// All answer frames pass through here, so a test fault strikes before the first byte is written.
// Jobs that answer by exit status alone must call before_answer themselves.
void frame_out(const unsigned char *p, size_t n)
{
    before_answer();
    if (!write_to_pipe(1, p, static_cast<int>(n)))
        fail("cannot write an answer");
}
void frame_out(const Bytes &b) { frame_out(b.data(), b.size()); }
void frame_out(const std::string &s) { frame_out(reinterpret_cast<const unsigned char *>(s.data()), s.size()); }

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

/* ---- key agreement and the authenticated cipher --------------------------------- */

void make_key_pair(Bytes &pub, Bytes &priv)
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (key == nullptr)
        fail("key generation failed");
    // Both lengths are in-out arguments: the call reads them as the room available and stores the
    // length written.
    size_t plen = X25519_LEN, slen = X25519_LEN;
    pub.assign(X25519_LEN, 0);
    priv.assign(X25519_LEN, 0);
    if (EVP_PKEY_get_raw_public_key(key, pub.data(), &plen) != 1 ||
        EVP_PKEY_get_raw_private_key(key, priv.data(), &slen) != 1)
        fail("key generation failed");
    EVP_PKEY_free(key);
}

/* The key both sides of an exchange derive: X25519, then HKDF-SHA256 over the two
 * public keys in the order sender, receiver. */
Bytes shared_key(const Bytes &own_priv, const Bytes &peer_pub, const Bytes &sender, const Bytes &receiver)
{
    // Frames may be up to CRYPT_KEY_MAX long, so the exact length is enforced here before the
    // bytes are taken as raw keys.
    if (own_priv.size() != X25519_LEN || peer_pub.size() != X25519_LEN)
        fail("a key has the wrong length");
    EVP_PKEY *mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own_priv.data(), own_priv.size());
    EVP_PKEY *theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub.data(), peer_pub.size());
    // A null private key leaves ctx null too, so the single check below covers both failures.
    EVP_PKEY_CTX *ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
    Bytes secret(X25519_LEN);
    size_t slen = secret.size();
    if (ctx == nullptr || theirs == nullptr || EVP_PKEY_derive_init(ctx) != 1 ||
        EVP_PKEY_derive_set_peer(ctx, theirs) != 1 || EVP_PKEY_derive(ctx, secret.data(), &slen) != 1)
        fail("key agreement failed");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(mine);
    EVP_PKEY_free(theirs);

    // The info is the label, then sender, then receiver, without a terminating null: with 32-byte
    // public keys 24 + 32 + 32 = 88 bytes. Swapping the two keys gives a different result, so both
    // ends must agree on who is the sender.
    Bytes info(EXCHANGE_INFO, EXCHANGE_INFO + strlen(EXCHANGE_INFO));
    info.insert(info.end(), sender.begin(), sender.end());
    info.insert(info.end(), receiver.begin(), receiver.end());
    Bytes key(32);
    EVP_PKEY_CTX *kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    size_t klen = key.size();
    if (kdf == nullptr || EVP_PKEY_derive_init(kdf) != 1 || EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(kdf, secret.data(), static_cast<int>(secret.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(kdf, info.data(), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(kdf, key.data(), &klen) != 1)
        fail("key derivation failed");
    EVP_PKEY_CTX_free(kdf);
    // Only the derived key is needed from here on; the raw agreement result does not outlive the
    // call.
    wipe(secret);
    return key;
}

/* AES-256-GCM: iv || ciphertext || tag. */
Bytes seal(const Bytes &key, const Bytes &plain, const Bytes &aad)
{
    // The sealed form is 28 bytes longer than the plain text. For 10 bytes of text it is 38 bytes:
    // iv at 0, ciphertext at 12, tag at 22.
    Bytes out(GCM_IV_LEN + plain.size() + GCM_TAG_LEN);
    // GCM must not reuse an iv under one key, and the password store seals many entries under the
    // same key, so each call draws a fresh one.
    if (RAND_bytes(out.data(), GCM_IV_LEN) != 1)
        fail("no random bytes");
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    // The order is fixed by GCM: key and iv, then the associated data (null output, nothing is
    // written), then the text, then Final, and only after that can the tag be fetched. No iv
    // length is set because 12 bytes is the default for this cipher.
    if (c == nullptr || EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) ||
        EVP_EncryptUpdate(c, out.data() + GCM_IV_LEN, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c, out.data() + GCM_IV_LEN + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, GCM_TAG_LEN, out.data() + GCM_IV_LEN + plain.size()) != 1)
        fail("encryption failed");
    EVP_CIPHER_CTX_free(c);
    return out;
}

// Reverses seal; answers false when the input is too short or the tag does not match the key, the
// associated data and the ciphertext. An empty plain text is a valid result, so callers must look
// at the return value and not at the size of plain.
bool open_sealed(const Bytes &key, const Bytes &sealed, const Bytes &aad, Bytes &plain)
{
    if (sealed.size() < GCM_IV_LEN + GCM_TAG_LEN)
        return false;
    size_t clen = sealed.size() - GCM_IV_LEN - GCM_TAG_LEN;
    // The extra 16 bytes leave room for a cipher block and keep the buffer non-empty when there is
    // no ciphertext; the resize at the end cuts it to the real length.
    plain.assign(clen + 16, 0);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // Copied because the ctrl call takes a pointer to non-const data.
    Bytes tag(sealed.end() - GCM_TAG_LEN, sealed.end());
    // The tag must be set before Final, which is the step that verifies it. What the update wrote
    // before that is unverified, so a failure wipes it and does not hand it out.
    bool ok = c != nullptr && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
              (aad.empty() || EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1) &&
              EVP_DecryptUpdate(c, plain.data(), &n, sealed.data() + GCM_IV_LEN, static_cast<int>(clen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, GCM_TAG_LEN, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c, plain.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) {
        wipe(plain);
        return false;
    }
    plain.resize(static_cast<size_t>(n + m));
    return true;
}

Bytes concat(const Bytes &a, const Bytes &b)
{
    Bytes r(a);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

/* ACNP: "makekey", "encrypt" (own public, own private, peer's key, plain text; answers
 * the sealed text) and "decrypt" (own public, own private, peer's key, sealed text;
 * answers the plain text). */
int acnp(const char *mode)
{
    // Two answer frames, the public key first; the reader can tell them apart only by their order.
    if (strcmp(mode, "makekey") == 0) {
        Bytes pub, priv;
        make_key_pair(pub, priv);
        frame_out(pub);
        frame_out(priv);
        wipe(priv);
        return 0;
    }
    bool encrypt = strcmp(mode, "encrypt") == 0;
    if (!encrypt && strcmp(mode, "decrypt") != 0)
        fail("unknown mode");
    Bytes pub = need_frame("no public key", CRYPT_KEY_MAX);
    Bytes priv = need_frame("no private key", CRYPT_KEY_MAX);
    Bytes peer = need_frame("no peer key", CRYPT_KEY_MAX);
    Bytes input = need_frame("no input");
    // The sender is the side that encrypts: this side when encrypting, the peer when decrypting.
    // Both calls therefore pass the same sender and receiver to shared_key and reach the same key.
    Bytes key = encrypt ? shared_key(priv, peer, pub, peer) : shared_key(priv, peer, peer, pub);
    wipe(priv);
    Bytes answer;
    if (encrypt) {
        // The associated data is sender then receiver as well, so the decrypting side below joins
        // the same two keys the other way round.
        answer = seal(key, input, concat(pub, peer));
    } else if (!open_sealed(key, input, concat(peer, pub), answer)) {
        wipe(key);
        fail("the password does not decrypt under these keys");
    }
    wipe(key);
    wipe(input);
    frame_out(answer);
    wipe(answer);
    return 0;
}

/* ---- stored host passwords ------------------------------------------------------- */

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// Accepts just what hex writes: an even number of digits, letters in lower case. An empty string
// gives an empty result and true; after false, out may hold the bytes decoded so far.
bool unhex(const std::string &s, Bytes &out)
{
    if (s.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        // Gives a digit's value or -1; "3f" becomes 3 * 16 + 15 = 63.
        auto v = [](char c) { return isdigit(static_cast<unsigned char>(c)) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

/* A file this process owns alone; false when it exists in any other shape. */
bool read_private(const std::string &path, Bytes &out, size_t max)
{
    // Only a failed open answers false, which callers take as no such file. O_NOFOLLOW makes a
    // symbolic link as the last path component fail here too.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The checks use the open descriptor, so they apply to the very file that is read below. It
    // must be a regular file of the effective user with no group or other permissions (0600
    // passes, 0640 does not) and within max; otherwise the process ends.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        static_cast<size_t>(st.st_size) > max) {
        close(fd);
        fail("a private file is not private");
    }
    out.assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    // read may deliver less than asked, so it is repeated; if the file ends early, out is cut to
    // what arrived.
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(got);
    return true;
}

// Replaces the file as a whole: the data goes to a neighbour named path.new, which is then renamed
// over path. A reader sees the old content or the new, never a part, and a failure before the
// rename leaves the old file as it was.
void write_private(const std::string &path, const Bytes &data)
{
    std::string tmp = path + ".new";
    // A leftover from an interrupted run would make the O_EXCL open fail.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot write the password store");
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            fail("cannot write the password store");
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename makes it visible, or a crash could leave an
    // incomplete file under the final name.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0)
        fail("cannot write the password store");
}

// A non-empty QVD_RC_FILE wins; an empty one counts as unset and the file in the home directory is
// used.
std::string store_path()
{
    const char *named = getenv("QVD_RC_FILE");
    if (named != nullptr && *named)
        return named;
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0')
        fail("no home directory for the password store");
    return std::string(home) + "/.qvdrc";
}

// The key lies beside the store, for example .qvdrc.key next to .qvdrc. Only a write may create
// it; it is on disk before it is returned, so no entry is sealed under a key that was not saved.
Bytes store_key(const std::string &store, bool create)
{
    Bytes key;
    std::string path = store + ".key";
    if (read_private(path, key, 64)) {
        if (key.size() != 32)
            fail("the password store's key is damaged");
        return key;
    }
    if (!create)
        fail("no stored passwords");
    key.assign(32, 0);
    if (RAND_bytes(key.data(), 32) != 1)
        fail("no random bytes");
    write_private(path, key);
    return key;
}

/* Store lines: hex(host) " " hex(iv || ciphertext || tag), the host as associated data. */
int qvdrc(const char *mode)
{
    bool writing = strcmp(mode, "qvdrc_write") == 0;
    if (!writing && strcmp(mode, "qvdrc_read") != 0)
        fail("unknown mode");
    Bytes host = need_frame("no host", 1024);
    // Read in both modes, so the caller sends a password frame for a lookup too; its content is
    // then not used.
    Bytes password = need_frame("no password", 1024);
    // A write sends no answer frame, so the test fault is triggered here.
    before_answer();
    std::string store = store_path();
    Bytes key = store_key(store, writing);
    Bytes content;
    // The result is not needed: a missing store leaves content empty, and the loop below then
    // finds no lines. A store above 1 MiB ends the process in read_private.
    read_private(store, content, 1 << 20);
    std::string text = text_of(content), hhost = hex(host), kept;
    Bytes found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; then the rest of the text is taken and start moves
        // to the end, which stops the loop.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        // Hosts are compared in hex, so a host name containing a space or newline cannot break the
        // line format; "db" is stored as 6462.
        if (line.compare(0, sp, hhost) == 0 && sp == hhost.size()) {
            if (!writing && !unhex(line.substr(sp + 1), found))
                fail("the password store is damaged");
            // The host's own line is not kept, so a write replaces the old entry rather than
            // adding a second one.
            continue;
        }
        kept += line + "\n";
    }
    if (writing) {
        // With the host as associated data, an entry copied to another host's line does not open.
        Bytes sealed = seal(key, password, host);
        kept += hhost + " " + hex(sealed) + "\n";
        write_private(store, Bytes(kept.begin(), kept.end()));
        wipe(password);
        wipe(key);
        return 0;
    }
    Bytes plain;
    // No line for the host and an entry that does not verify give the same message.
    if (found.empty() || !open_sealed(key, found, host, plain))
        fail("no stored password for the host");
    wipe(key);
    frame_out(plain);
    wipe(plain);
    return 0;
}

/* ---- signed messages and sign-on keys -------------------------------------------- */

Bytes hmac(const Bytes &key, const Bytes &data)
{
    Bytes mac(MAC_LEN);
    unsigned int n = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &n) ==
            nullptr ||
        n != MAC_LEN)
        fail("HMAC failed");
    return mac;
}

std::string b64(const Bytes &b)
{
    // Four characters for each three bytes begun, plus the null that EVP_EncodeBlock appends: 32
    // bytes need 4 * 11 + 1 = 45, and the resize drops the null to leave 44.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool unb64(const std::string &s, Bytes &out)
{
    if (s.empty() || s.size() % 4 != 0)
        return false;
    out.assign(s.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as decoded bytes, so they are taken off here: "QQ==" reports
    // 3, two are padding, one byte remains.
    size_t pad = s.size() >= 2 && s[s.size() - 1] == '=' ? (s[s.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

/* "-m": key, text -> base64(text || HMAC-SHA256(key, text)); "-r": key, signed text
 * (as the engine scrambled it), largest length -> the text, or the empty frame when the
 * signature does not hold or the text is longer. Both serve call after call until
 * their input ends. */
int mac_loop(bool create)
{
    // One day in milliseconds, replacing the 60000 set in main, because this helper sits idle
    // between calls.
    crypt_set_wait_ms(24 * 3600 * 1000);
    for (;;) {
        Bytes key;
        if (!frame_in(key))
            return 0; /* the engine let go of this helper */
        Bytes input = need_frame("no message");
        if (create) {
            Bytes mac = hmac(key, input);
            // The text comes first and the signature has a fixed length, so the other side can
            // split them by counting 32 bytes from the end.
            frame_out(b64(concat(input, mac)));
            continue;
        }
        Bytes maxtext = need_frame("no largest length", 20);
        std::string signed_text = text_of(input);
        // Works in place and must come before the base64 decoding, since the engine scrambled the
        // encoded text.
        crypt_unscramble_signed(signed_text.data(), signed_text.size());
        unsigned long max = strtoul(text_of(maxtext).c_str(), nullptr, 10);
        Bytes raw;
        std::string answer;
        // The size check keeps the iterator arithmetic below inside raw; 40 decoded bytes split
        // into 8 of text and 32 of signature.
        if (unb64(signed_text, raw) && raw.size() >= MAC_LEN) {
            Bytes text(raw.begin(), raw.end() - MAC_LEN), mac(raw.end() - MAC_LEN, raw.end());
            Bytes want = hmac(key, text);
            // CRYPTO_memcmp takes the same time wherever the bytes differ. Every refusal leaves
            // answer empty, so the caller gets one frame per call and cannot tell the reasons
            // apart, nor a refusal from a validly signed empty text.
            if (CRYPTO_memcmp(want.data(), mac.data(), MAC_LEN) == 0 && text.size() <= max)
                answer = text_of(text);
        }
        frame_out(answer);
    }
}

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The file must pass read_private's ownership and mode checks and hold 16 to 1024 bytes; the bytes
// are used as they are, a trailing newline included.
Bytes sso_secret(const std::string &home)
{
    Bytes secret;
    if (!read_private(home + SSO_SECRET_FILE, secret, 1024) || secret.size() < 16)
        fail("no sign-on secret");
    return secret;
}

/* A sign-on key: "<issued ms>.<16 hex digits>.<hex HMAC-SHA256(secret, port|issued.nonce)>". */
std::string sso_mac(const Bytes &secret, const std::string &port, const std::string &body)
{
    // The port is part of the signed data but not of the key text, so a key issued for one port
    // does not verify for another.
    std::string data = port + "|" + body;
    return hex(hmac(secret, Bytes(data.begin(), data.end())));
}

/* "-c": port, key, largest age in ms; the exit status is the answer. "-k" (the router's
 * side, for tests and administration): port and optionally an age in ms -> a key issued
 * that long ago. */
int sso(bool mint, const std::string &home)
{
    std::string port = text_of(need_frame("no port", 20));
    Bytes secret = sso_secret(home);
    if (mint) {
        /* An optional second frame: the key's age in ms (negative: issued ahead). */
        Bytes age;
        // No second frame means an age of 0, a key issued now.
        long long ago = frame_in(age, 20) ? atoll(text_of(age).c_str()) : 0;
        Bytes nonce(8);
        if (RAND_bytes(nonce.data(), 8) != 1)
            fail("no random bytes");
        std::string body = std::to_string(now_ms() - ago) + "." + hex(nonce);
        frame_out(body + "." + sso_mac(secret, port, body));
        return 0;
    }
    std::string key = text_of(need_frame("no key", 1024));
    std::string maxtext = text_of(need_frame("no largest age", 20));
    // The check sends no frame, only an exit status, so the fault hook is called here.
    before_answer();
    size_t dot2 = key.rfind('.');
    // Split from the right: in "1000.ab.cd" dot2 is 7 and dot1 is 4, giving issued "1000", body
    // "1000.ab" and mac "cd". The test for dot2 == 0 keeps dot2 - 1 from wrapping round.
    size_t dot1 = dot2 == std::string::npos || dot2 == 0 ? std::string::npos : key.rfind('.', dot2 - 1);
    if (dot1 == std::string::npos || dot1 == 0)
        return 1;
    std::string body = key.substr(0, dot2), mac = key.substr(dot2 + 1), issued = key.substr(0, dot1);
    std::string want = sso_mac(secret, port, body);
    // The sizes must match first, because the comparison reads want.size() bytes from both.
    if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0)
        return 1;
    for (char c : issued)
        if (!isdigit(static_cast<unsigned char>(c)))
            return 1;
    // Fifteen digits fit a long long with ample room, so neither atoll nor the sums below can
    // overflow because of this value.
    if (issued.size() > 15)
        return 1;
    long long at = atoll(issued.c_str()), max = atoll(maxtext.c_str()), now = now_ms();
    // Status 0 accepts the key. With now at 1000000 and a largest age of 30000, issue times from
    // 970000 to 1060000 pass, both ends included.
    return at <= now + SSO_SKEW_MS && now - at <= max ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    /* java -cp CLASSPATH CLASS ARGS... */
    if (argc < 4 || strcmp(argv[1], "-cp") != 0)
        fail("usage: java -cp CLASSPATH CLASS ARGS...");
    std::string cp = argv[2];
    // Without a colon the whole class path is taken as its first entry, since substr accepts npos
    // as the length.
    size_t colon = cp.find(':');
    std::string first = cp.substr(0, colon);
    if (first.size() < 4 || first.compare(first.size() - 4, 4, "/etc") != 0)
        fail("the class path does not start with the product's etc directory");
    // "/opt/qvd/etc" gives the home "/opt/qvd", to which sso_secret appends its file name.
    std::string home = first.substr(0, first.size() - 4);
    std::string cls = argv[3];
    // One minute for the jobs that handle a single request; mac_loop sets its own longer value.
    crypt_set_wait_ms(60000);
    if (cls == CRYPT_CLASS_ACNP && argc >= 6) {
        // Any argument other than "0" turns the dump setting on; the mode follows in argv[5].
        set_Crypt_dump(strcmp(argv[4], "0") != 0);
        return acnp(argv[5]);
    }
    if (cls == CRYPT_CLASS_RCFILE && argc >= 6) {
        set_Crypt_dump(strcmp(argv[4], "0") != 0);
        return qvdrc(argv[5]);
    }
    if (cls == CRYPT_CLASS_MAC && argc >= 5) {
        // The two options differ in their second character, which selects signing or checking.
        if (strcmp(argv[4], "-m") == 0 || strcmp(argv[4], "-r") == 0)
            return mac_loop(argv[4][1] == 'm');
        if (strcmp(argv[4], "-c") == 0 || strcmp(argv[4], "-k") == 0)
            return sso(argv[4][1] == 'k', home);
    }
    // Also reached by a known class with too few arguments or an unknown option. fail does not
    // return, so main needs no status here.
    fail("unknown class or arguments");
}
