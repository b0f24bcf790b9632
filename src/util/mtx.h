/*
 * mtx.h - memory contexts.
 *
 * Every dynamic allocation of the engine outside the database client belongs to a
 * memory context, named by a small integer id into one process-wide table. Contexts
 * form a tree; closing one frees its blocks and all its descendants. See
 * src/util/README.md for which contexts exist and who opens and closes them.
 *
 * Operations other than Mtx_open, Mtx_parent and the handler calls take the id of an
 * open context. Debug builds check that and abort on a closed or unknown id.
 */
#ifndef QVD_UTIL_MTX_H
#define QVD_UTIL_MTX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t MTXID;
#define MTXID_BAD 0x7fffffff

/* Out-of-memory handler: answers 0 to give up, anything else to retry. */
typedef int (*MTX_HNDLR)(void);

MTXID Mtx_open(const char *file, int line);
int Mtx_close(MTXID id);
int Mtx_clear(MTXID id);
void *Mtx_alloc(MTXID id, size_t size);
void *Mtx_realloc(MTXID id, void *block, size_t size);
int Mtx_free(MTXID id, void *block);
int Mtx_move(MTXID dst, MTXID src, void *block);
void *Mtx_copy(MTXID id, const void *src, size_t size);
int Mtx_attach(MTXID parent, MTXID child);
MTXID Mtx_parent(MTXID id);
MTX_HNDLR Mtx_reg_hndlr(MTX_HNDLR handler);
int Mtx_first_try(void);
int Mtx_dump(void);

/* The system allocator under the contexts. Tests replace it to make the Nth call fail;
 * a null argument restores the C library's malloc/realloc/free. */
typedef struct MtxSysAlloc {
    void *(*alloc)(size_t size);
    void *(*resize)(void *block, size_t size);
    void (*release)(void *block);
} MtxSysAlloc;
void Mtx_set_sysalloc(const MtxSysAlloc *sys);

/* Read-only views of the context table, for tests and the debug check. */
int Mtx_is_open(MTXID id);            /* 1 for an open context, else 0 */
int Mtx_table_capacity(void);         /* records the table can hold; 0 before first open */
int Mtx_block_count(MTXID id);
int Mtx_block_capacity(MTXID id);
void *Mtx_block_at(MTXID id, int entry); /* entry 0 .. count-1 of the block array */
MTXID Mtx_first_child(MTXID id);
MTXID Mtx_next_sibling(MTXID id);
MTXID Mtx_open_head(void);            /* newest open context, or MTXID_BAD */
MTXID Mtx_free_head(void);            /* most recently freed slot, or MTXID_BAD */

#ifdef __cplusplus
}

/* Opens a context named after the calling source file and line. */
#define MTX_OPEN() Mtx_open(QVD_SRC, __LINE__)

namespace qvd {

/* Owns a context for one scope and closes it on every way out:
 *     qvd::ScopedMtx work(MTX_OPEN());
 *     if (work.id() == MTXID_BAD) ... */
class ScopedMtx {
  public:
    explicit ScopedMtx(MTXID id) : id_(id) {}
    ScopedMtx(const ScopedMtx &) = delete;
    ScopedMtx &operator=(const ScopedMtx &) = delete;
    ~ScopedMtx()
    {
        if (id_ != MTXID_BAD)
            Mtx_close(id_);
    }
    MTXID id() const { return id_; }

  private:
    MTXID id_;
};

} // namespace qvd
#endif

#endif
