// Turns a byte string into capital letters and back, in the caller's own buffer. The Crypt_ entry
// points check the configuration's type and pass on to the DH_ routines, which work through a pair
// of inverse helpers, crypt1_letter and crypt1_value. A configuration from Crypt_get_conf serves
// one text after another until Crypt_free_conf; its scratch block is used only while encoding.
#define QVD_SRC "src/Crypt/crypt1"
#include "Crypt/crypt1.h"
#include "util/qvd.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The type-1 form: base letter and the offsets by position, repeating every four
 * bytes. 'A' + 10 + 15 is 'Z', so no offset may exceed 10. */
constexpr char crypt1_base = 'A';
constexpr unsigned char crypt1_offset[] = {5, 0, 9, 3};
constexpr int crypt1_period = sizeof crypt1_offset;

static_assert(crypt1_base + 10 + 15 == 'Z', "every letter must stay within 'A'..'Z'");
constexpr bool crypt1_offsets_fit()
{
    for (unsigned char off : crypt1_offset)
        if (off > 10)
            return false;
    return true;
}
static_assert(crypt1_offsets_fit(), "an offset above 10 leaves the letters");

// Expects a value of 0 to 15: at position 2, 15 gives 'A' + 9 + 15 = 'Y'.
char crypt1_letter(int position, unsigned value)
{
    return static_cast<char>(crypt1_base + crypt1_offset[position % crypt1_period] + value);
}

// Subtracts what crypt1_letter added. The mask folds a foreign character into 0..15 instead of
// rejecting it: 'A' at position 0 gives 0 - 5 = -5, which becomes 11.
unsigned crypt1_value(int position, char letter)
{
    int v = static_cast<unsigned char>(letter) - crypt1_base - crypt1_offset[position % crypt1_period];
    return static_cast<unsigned>(v) & 0x0f;
}

int crypt_fail(int err)
{
    errno = err;
    return 0;
}

bool crypt_conf_ok(const Crypt_conf_t *conf)
{
    return conf != nullptr && conf->type == CRYPT_TYPE1;
}

} // namespace

// Overwrites data without freeing it, so the record must not own a scratch block yet.
extern "C" int DH_init_conf(Crypt_conf_t *conf)
{
    QVD_NIL(conf);
    auto *data = static_cast<unsigned char *>(calloc(CRYPT1_SCRATCH, 1));
    if (data == nullptr)
        return crypt_fail(ENOMEM);
    conf->type = CRYPT_TYPE1;
    conf->data = data;
    conf->data_size = CRYPT1_SCRATCH;
    return 1;
}

extern "C" int DH_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity)
{
    if (conf == nullptr || length == nullptr || *length < 0)
        return crypt_fail(EINVAL);
    int n = *length;
    // An empty text succeeds before buffer and capacity are looked at, so buffer may be null here.
    if (n == 0)
        return 1;
    if (buffer == nullptr)
        return crypt_fail(EINVAL);
    // Compared in 64 bits because 2 * n can overflow an int; once this passes, 2 * n fits, being
    // no more than capacity.
    if (static_cast<long long>(capacity) < 2LL * n)
        return crypt_fail(ERANGE);
    if (conf->data_size < n) {
        // The new block is obtained before the old one is released, so a failed allocation leaves
        // the configuration usable.
        auto *data = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
        if (data == nullptr)
            return crypt_fail(ENOMEM);
        free(conf->data);
        conf->data = data;
        conf->data_size = n;
    }
    // The copy is needed because output outruns input: the letters of byte 0 already overwrite
    // byte 1.
    memcpy(conf->data, buffer, static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        unsigned byte = conf->data[i];
        // Byte 0x4B at position 2 becomes "UN": 11 gives 'A' + 9 + 11 = 'U', 4 gives 'A' + 9 + 4 =
        // 'N'.
        buffer[2 * i] = crypt1_letter(i, byte & 0x0f);
        buffer[2 * i + 1] = crypt1_letter(i, byte >> 4);
    }
    *length = 2 * n;
    return 1;
}

extern "C" int DH_decrypt(Crypt_conf_t *conf, char *buffer, int *length)
{
    if (conf == nullptr || length == nullptr || *length < 0 || *length % 2 != 0)
        return crypt_fail(EINVAL);
    int n = *length / 2;
    if (n > 0 && buffer == nullptr)
        return crypt_fail(EINVAL);
    // Byte i is written at i, behind the letters 2i and 2i+1 still to be read.
    for (int i = 0; i < n; ++i) {
        unsigned low = crypt1_value(i, buffer[2 * i]);
        unsigned high = crypt1_value(i, buffer[2 * i + 1]);
        buffer[i] = static_cast<char>(high << 4 | low);
    }
    *length = n;
    return 1;
}

extern "C" Crypt_conf_t *Crypt_get_conf(int type)
{
    if (type != CRYPT_TYPE1) {
        errno = EINVAL;
        return nullptr;
    }
    auto *conf = static_cast<Crypt_conf_t *>(calloc(1, sizeof(Crypt_conf_t)));
    if (conf == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!DH_init_conf(conf)) {
        free(conf);
        // Set again because free may change errno.
        errno = ENOMEM;
        return nullptr;
    }
    return conf;
}

extern "C" int Crypt_free_conf(Crypt_conf_t *conf)
{
    if (conf == nullptr)
        return crypt_fail(EINVAL);
    free(conf->data);
    free(conf);
    return 1;
}

extern "C" int Crypt_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity)
{
    if (!crypt_conf_ok(conf) || length == nullptr)
        return crypt_fail(EINVAL);
    return DH_encrypt(conf, buffer, length, capacity);
}

extern "C" int Crypt_decrypt(Crypt_conf_t *conf, char *buffer, int *length)
{
    if (!crypt_conf_ok(conf) || length == nullptr)
        return crypt_fail(EINVAL);
    return DH_decrypt(conf, buffer, length);
}
