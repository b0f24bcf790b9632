/*
 * dblob_oracle.h - large objects of the Oracle build: whole CLOB and BLOB values copied
 * into engine memory, and the fixed ways the row units create and replace them. Private
 * to the Oracle units of src/dbi and src/dbutil, and their tests.
 *
 * The readers size their block to the next multiple of 128 (Dbs_) or 1024 (Dbi_) above
 * the length plus one, resize the caller's previous block when one is handed back, and
 * put a NUL behind the value; null when memory runs out or the client fails.
 */
#ifndef QVD_DBI_DBLOB_ORACLE_H
#define QVD_DBI_DBLOB_ORACLE_H

#include <stdint.h>

#include "oraclient.h"
#include "util/mtx.h"

#ifdef __cplusplus
extern "C" {
#endif

char *Dbs_handle_clob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid);
char *Dbs_handle_blob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid);
char *Dbi_handle_clob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid);
char *Dbi_handle_blob(LOB_LOCATOR *blobp, char *previous, MTXID mtxid);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace dblob {

/* The size of a reader's block for a value of length units, in steps of round. */
constexpr uint32_t block_size(uint32_t length, uint32_t round) { return ((length + 1) / round + 1) * round; }

/* A locator, allocated on construction and freed on every way out. */
class Locator {
  public:
    Locator() { ok_ = Ora_lob_allocate(&loc_) == 0; }
    ~Locator()
    {
        if (loc_ != nullptr)
            Ora_lob_free(loc_);
    }
    Locator(const Locator &) = delete;
    Locator &operator=(const Locator &) = delete;
    bool ok() const { return ok_; }
    LOB_LOCATOR *get() const { return loc_; }
    LOB_LOCATOR **addr() { return &loc_; }

  private:
    LOB_LOCATOR *loc_ = nullptr;
    bool ok_ = false;
};

/* Replaces the value behind a locator selected "for update": trims it when the new
 * value is shorter and writes the whole new value from offset 1 (a write of 0 units
 * for the empty value). 1, or 0 with sqlca holding the client's error. */
int replace(LOB_LOCATOR *loc, const void *data, uint32_t length);

} // namespace dblob
#endif

#endif
