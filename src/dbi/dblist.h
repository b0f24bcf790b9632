/*
 * dblist.h - builders of the result lists (id lists, id pairs, text lists), private to
 * src/dbi: the fetch loops of each build feed them row by row. Allocation is in the
 * caller's context; a builder that could not grow reports it and its owner gives up.
 */
#ifndef QVD_DBI_DBLIST_H
#define QVD_DBI_DBLIST_H

#include <stddef.h>

#include "dbi/dbad.h"
#include "util/mtx.h"

namespace dblist {

constexpr size_t FIRST_IDS = 256;     /* ids of a list's first allocation */
constexpr size_t FIRST_TEXTS = 256;   /* text pointers of a text list's first allocation */
constexpr size_t FIRST_BLOCK = 2048;  /* bytes of a text list's first text block */

/* An id list under construction: capacity ids and the end mark. */
class IdList {
  public:
    explicit IdList(MTXID ctx) : ctx_(ctx) {}
    /* Adds an id; false when the list cannot grow. */
    bool add(Entid id);
    /* Ends the list (trimmed to count + 1); null when that fails. */
    Entid *finish();
    size_t count() const { return count_; }

  private:
    MTXID ctx_;
    Entid *ids_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};

/* A text list under construction. */
class TextList {
  public:
    explicit TextList(MTXID ctx) : ctx_(ctx) {}
    bool add(const char *text);
    char **finish();

  private:
    MTXID ctx_;
    char **slots_ = nullptr; /* offsets into block_ until finish */
    size_t count_ = 0, capacity_ = 0;
    char *block_ = nullptr;
    size_t used_ = 0, size_ = 0;
};

} // namespace dblist

#endif
