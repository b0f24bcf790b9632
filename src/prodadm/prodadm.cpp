// Keeps two pieces of account information in the router's message store in scrambled form, and
// answers questions about the fixed administrative user. Saving builds one clear text, scrambles
// it in a temporary buffer and posts it; reading fetches the message, unscrambles it in place and,
// for the change user, splits it into name and password. Both directions go through the
// process-wide set of router calls, so a replacement store has to be plugged in before the first
// save or read that should use it. Working buffers that held clear text are wiped before they are
// released, and errno is carried across the cleanup where the caller needs the cause.
#define QVD_SRC "src/prodadm/prodadm"
#include "prodadm/prodadm.h"
#include "Crypt/crypt1.h"
#include "crfc/posts.h"
#include "emi/estk.h"
#include "util/qvd.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

/* Process-wide state: the router seam (the router client's posted messages unless a
 * test plugs in another store) and the change user's name as last answered. */
struct prodadm_state_t {
    Prodadm_router_t router = {Post_message, Get_message, Del_message};
    char change_name[PRODADM_NAMELEN] = {};
};
prodadm_state_t prodadm_state;

// explicit_bzero is used because a plain memset on a buffer that is about to die may be optimised
// away.
void prodadm_wipe(void *block, size_t size) { explicit_bzero(block, size); }

/* Scrambles text (with its zero byte) and posts it under name. capacity is the room
 * the scrambled text may take; the buffer has one byte more for its terminator. */
int prodadm_post_scrambled(const char *name, const char *text, size_t capacity)
{
    size_t n = strlen(text) + 1;
    char *buffer = static_cast<char *>(calloc(capacity + 1, 1));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    // A text larger than capacity is cut here only to stay inside the buffer; it is then refused
    // with ERANGE, not posted short. The callers' capacities, 3 * (lu + lp) + 3 and twice the text
    // with its zero byte, are never below n.
    memcpy(buffer, text, n < capacity ? n : capacity);
    int ok = 0;
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    int length = static_cast<int>(n);
    if (conf != nullptr && n <= capacity &&
        Crypt_encrypt(conf, buffer, &length, static_cast<int>(capacity))) {
        buffer[length] = '\0';
        ok = prodadm_state.router.post(name, buffer, PRODADM_POST_MODE) ? 1 : 0;
    } else if (conf != nullptr && n > capacity) {
        errno = ERANGE;
    }
    if (conf != nullptr)
        Crypt_free_conf(conf);
    // When scrambling did not happen or failed, the buffer can still hold the clear text, so it is
    // wiped on every path that reaches this point.
    prodadm_wipe(buffer, capacity + 1);
    free(buffer);
    return ok;
}

/* Reads name into buffer (size bytes) and unscrambles it in place, terminated. 1, or
 * 0 with errno 2 when there is nothing (or it does not fit), else the cause. */
int prodadm_get_scrambled(const char *name, char *buffer, int size)
{
    int got = size;
    if (!prodadm_state.router.get(name, buffer, &got, PRODADM_READ_MODE) || buffer[0] == '\0') {
        errno = ENOENT;
        return 0;
    }
    // The length is measured again, bounded by size, and got is not used, so a message without a
    // zero byte cannot lead the scan past the buffer.
    int length = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
    Crypt_conf_t *conf = Crypt_get_conf(CRYPT_TYPE1);
    if (conf == nullptr)
        return 0;
    int ok = Crypt_decrypt(conf, buffer, &length);
    // Saved before the configuration is freed, since that call may change errno.
    int cause = errno;
    Crypt_free_conf(conf);
    if (!ok) {
        errno = cause;
        return 0;
    }
    // A length equal to size would put the terminator one past the end, so the last byte is given
    // up instead.
    buffer[length < size ? length : size - 1] = '\0';
    return 1;
}

/* Builds "user password". */
void FormatChangeUserInfo(char *buffer, const char *user, const char *password)
{
    size_t lu = strlen(user);
    memcpy(buffer, user, lu);
    buffer[lu] = ' ';
    strcpy(buffer + lu + 1, password);
}

/* Splits text at its first blank into the two buffers; a text without a blank is the
 * user name alone. Reports the sizes needed; 1 when both were copied. */
int FillChangeInfo(const char *text, char *user, int *user_size, char *password, int *password_size)
{
    // Only the first blank divides, so a password may contain blanks but a user name may not: "bob
    // x y" gives "bob" and "x y", with both sizes reported as 4.
    const char *blank = strchr(text, ' ');
    size_t lu = blank != nullptr ? static_cast<size_t>(blank - text) : strlen(text);
    const char *pw = blank != nullptr ? blank + 1 : "";
    size_t lp = strlen(pw);
    // The sizes are both input and output, so the room offered is kept before the needed sizes
    // overwrite it. They are set even when nothing is copied, which lets a caller pass null
    // buffers to ask for them.
    int have_user = *user_size, have_password = *password_size;
    *user_size = static_cast<int>(lu + 1);
    *password_size = static_cast<int>(lp + 1);
    if (user == nullptr || password == nullptr || have_user < *user_size || have_password < *password_size)
        return 0;
    memcpy(user, text, lu);
    user[lu] = '\0';
    memcpy(password, pw, lp + 1);
    return 1;
}

} // namespace

// The three pointers are called without a null check, so a plugged-in store must fill them all.
// Messages already posted stay in the store they were posted to.
extern "C" void prodadm_SetRouter(const Prodadm_router_t *router)
{
    if (router == nullptr)
        prodadm_state.router = {Post_message, Get_message, Del_message};
    else
        prodadm_state.router = *router;
}

extern "C" const char *prodadm_GetAdminUser(void) { return PRODADM_ADMIN_USER; }

// Hands back info itself, not a copy, so the name lives only as long as the caller's buffer.
extern "C" int prodadm_GetAdminUserName(const char *info, const char **name)
{
    if (name == nullptr) {
        errno = EINVAL;
        return 0;
    }
    *name = info != nullptr ? info : PRODADM_ADMIN_USER;
    return 1;
}

extern "C" int prodadm_GetAdminUserInfo(char *buffer, int size)
{
    // sizeof counts the zero byte: "qvd_root" needs 9.
    int needed = static_cast<int>(sizeof PRODADM_ADMIN_USER);
    if (buffer == nullptr || size < needed)
        return needed;
    memcpy(buffer, PRODADM_ADMIN_USER, sizeof PRODADM_ADMIN_USER);
    return 0;
}

extern "C" int prodadm_GetQualifiedAdminUser(char *buffer, int size)
{
    char info[PRODADM_INFOLEN] = {};
    int rc = prodadm_GetAdminUserInfo(info, sizeof info);
    if (rc < 0) {
        prodadm_wipe(info, sizeof info);
        return rc;
    }
    const char *name = nullptr;
    prodadm_GetAdminUserName(info, &name);
    int needed = static_cast<int>(strlen(name) + 1);
    int answer = 0;
    if (buffer == nullptr || size < needed)
        answer = needed;
    else
        memcpy(buffer, name, static_cast<size_t>(needed));
    // name points into info, so the wipe has to follow the copy.
    prodadm_wipe(info, sizeof info);
    return answer;
}

extern "C" int prodadm_CheckAdminUser(void)
{
    // Uses the real user id, not the effective one; a user without a password entry counts as not
    // administrative.
    struct passwd *pw = getpwuid(getuid());
    int is_admin = pw != nullptr && pw->pw_name != nullptr && strcmp(pw->pw_name, PRODADM_ADMIN_USER) == 0;
    errno = 0;
    return is_admin;
}

extern "C" void prodadm_ResetAdminUserCache(void) {}

extern "C" int prodadm_SaveChangeUserInfo(const char *user, const char *password)
{
    if (user == nullptr || password == nullptr) {
        errno = EINVAL;
        return 0;
    }
    size_t lu = strlen(user), lp = strlen(password);
    // For "bob" and "pw" the clear text takes 3 + 2 + 2 = 7 bytes and the scrambled text may take
    // 3 * 5 + 3 = 18.
    size_t capacity = 3 * (lu + lp) + 3;
    char *text = static_cast<char *>(malloc(lu + lp + 2));
    if (text == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    FormatChangeUserInfo(text, user, password);
    int ok = prodadm_post_scrambled(PRODADM_CHANGE_USER_MSG, text, capacity);
    prodadm_wipe(text, lu + lp + 2);
    free(text);
    return ok;
}

extern "C" int prodadm_GetChangeUserInfo(char *user, int *user_size, char *password, int *password_size)
{
    if (user_size == nullptr || password_size == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Unscrambling happens in place, so the scrambled message has to fit here, not just the clear
    // text.
    char work[PRODADM_WORKLEN] = {};
    if (!prodadm_get_scrambled(PRODADM_CHANGE_USER_MSG, work, sizeof work)) {
        int cause = errno;
        prodadm_wipe(work, sizeof work);
        errno = cause;
        return 0;
    }
    int ok = FillChangeInfo(work, user, user_size, password, password_size);
    prodadm_wipe(work, sizeof work);
    // With errno 0, a result of 0 means a buffer was too small; a failed read has left above with
    // its own cause.
    errno = 0;
    return ok;
}

// The answer points to the shared name buffer and is overwritten by the next call. Name and
// password are copied together or not at all, so a password too long for its buffer also yields
// null.
extern "C" const char *prodadm_GetChangeUserName(void)
{
    char password[PRODADM_NAMELEN];
    int user_size = PRODADM_NAMELEN, password_size = PRODADM_NAMELEN;
    int ok = prodadm_GetChangeUserInfo(prodadm_state.change_name, &user_size, password, &password_size);
    prodadm_wipe(password, sizeof password);
    if (!ok) {
        prodadm_state.change_name[0] = '\0';
        return nullptr;
    }
    return prodadm_state.change_name;
}

extern "C" int prodadm_ClearChangeUserInfo(void)
{
    return prodadm_state.router.del(PRODADM_CHANGE_USER_MSG, PRODADM_READ_MODE) ? 1 : 0;
}

extern "C" int prodadm_SaveUnixAdminUserInfo(const char *text)
{
    if (text == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return prodadm_post_scrambled(PRODADM_UNIX_ADMIN_MSG, text, 2 * (strlen(text) + 1));
}

extern "C" int prodadm_GetUnixAdminUserInfo(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        errno = EINVAL;
        return -1;
    }
    buffer[0] = '\0';
    if (!prodadm_get_scrambled(PRODADM_UNIX_ADMIN_MSG, buffer, size)) {
        int cause = errno;
        // A failed unscrambling may leave partial text in the caller's buffer, so all of it is
        // cleared, with errno kept across the wipe.
        prodadm_wipe(buffer, static_cast<size_t>(size));
        errno = cause;
        return -1;
    }
    return 0;
}

extern "C" int prodadm_GetAdminUserDomain(char *buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        errno = EINVAL;
        return 0;
    }
    buffer[0] = '\0';
    return 0;
}

extern "C" int prodadm_GetAdminUserPassword(char *buffer, int size)
{
    return prodadm_GetAdminUserDomain(buffer, size);
}
