// Creates the client's two control blocks on first use and gives other code small accessors to
// their fields. Most accessors go through CheckGenInit or CheckOsInit, which allocate a block,
// fill it and publish it in its global; getgenerr and getoserr just look and answer 0 while there
// is no block. Making the operating-system block also runs the trace set-up and the locale
// initialisation, so its first use does more than allocate. The remaining functions are thin
// wrappers over memory, sleep and the working directory, or stubs with fixed answers.
#define QVD_SRC "dbclient/base/tcb"
#include "base/tcb.h"

#include "base/bmem.h"
#include "base/cvwrap.h"
#include "base/glsenv.h"
#include "base/gstr.h"
#include "base/seams.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

Gentcb *gentcb = nullptr;
Ostcb *ostcb = nullptr;
int16_t ansidb = 0;
struct GlsEnvLocale *glsenv_savearea = nullptr;

namespace {
constexpr int TCB_SCRATCH_STEP = 128;
constexpr size_t TCB_CWD = 1026;
} // namespace

extern "C" {

Gentcb *genfill(Gentcb *block)
{
    memset(block, 0, sizeof *block);
    // Zero is a valid descriptor, so "no open message file" has to be set apart from the cleared
    // fields.
    block->msg_fd = -1;
    return block;
}

// Leaves the global gentcb alone: the caller stores the result, and a second call gives a separate
// block.
Gentcb *gentcb_alloc(void)
{
    Gentcb *block = static_cast<Gentcb *>(dbb_malloc(sizeof(Gentcb)));
    return block == nullptr ? nullptr : genfill(block);
}

Gentcb *CheckGenInit(void)
{
    if (gentcb != nullptr)
        return gentcb;
    gentcb = gentcb_alloc();
    if (gentcb != nullptr)
        gentcb->generr = 0;
    return gentcb;
}

int get_toerrno(void)
{
    if (gentcb == nullptr && (gentcb = gentcb_alloc()) == nullptr)
        return TCB_NOMEM;
    return gentcb->toerrno;
}

int set_toerrno(int code)
{
    // Without memory the code is not recorded but is still answered, so a caller can return this
    // call's result as its own error. set_glserror answers -406 in that case.
    if (gentcb == nullptr && (gentcb = gentcb_alloc()) == nullptr)
        return code;
    gentcb->toerrno = code;
    return code;
}

int get_glserror(void)
{
    Gentcb *g = CheckGenInit();
    return g == nullptr ? TCB_NOMEM : g->glserror;
}

int set_glserror(int code)
{
    Gentcb *g = CheckGenInit();
    if (g == nullptr)
        return TCB_NOMEM;
    g->glserror = code;
    return code;
}

int getgenerr(void)
{
    return gentcb == nullptr ? 0 : gentcb->generr;
}

int gen_setansidb(int flag)
{
    ansidb = static_cast<int16_t>(flag);
    return flag;
}

int gset_dbver(int value)
{
    /* The flag records that a version was set, whatever its value. */
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        g->flags |= 0x10;
    return value;
}

int gget_dbver(void)
{
    Gentcb *g = CheckGenInit();
    // The answer is the flag bit itself, 16 or 0, not the value given to gset_dbver.
    return g == nullptr ? 0 : static_cast<int>(g->flags & 0x10);
}

int tqzGEN_setFloatType(int format)
{
    Gentcb *g = CheckGenInit();
    if (g != nullptr)
        g->float_type = format;
    return format;
}

int tqzGEN_getFloatType(void)
{
    Gentcb *g = CheckGenInit();
    // -1 means there is no block; a fresh block answers 0 until a format is set.
    return g == nullptr ? -1 : g->float_type;
}

struct GlsEnvLocale *CheckSaveAreaInit(void)
{
    return glsenv_savearea;
}

int AllDestructor(int value)
{
    return value;
}

int FreeAllTcbs(int value)
{
    return value;
}

Ostcb *osfill(Ostcb *block)
{
    memset(block, 0, sizeof *block);
    // As with msg_fd, 0 could be a real descriptor or id, so -1 marks these as unset.
    block->be_fd[0] = -1;
    block->be_fd[1] = -1;
    block->conn_id = -1;
    memcpy(block->ctype, _zqctype, sizeof block->ctype);
    memcpy(block->lowmap, _zq2lowmap, sizeof block->lowmap);
    memcpy(block->upmap, _zq2upmap, sizeof block->upmap);
    return block;
}

Ostcb *ostcb_alloc(void)
{
    Ostcb *block = static_cast<Ostcb *>(dbb_malloc(sizeof(Ostcb)));
    if (block == nullptr)
        return nullptr;
    osfill(block);
    /* The trace set-up asks for this block itself while it is being made. */
    Ostcb *previous = ostcb;
    // _sqdbgsetup may call CheckOsInit, which would allocate again and recurse without end if the
    // global were still null. The block is therefore published for the length of the call, then
    // the old value is put back and the caller decides what to store.
    ostcb = block;
    _sqdbgsetup();
    ostcb = previous;
    return block;
}

Ostcb *CheckOsInit(void)
{
    if (ostcb != nullptr)
        return ostcb;
    Ostcb *block = ostcb_alloc();
    if (block == nullptr)
        return nullptr;
    // Published before chkglsinit, so that a nested CheckOsInit finds this block instead of making
    // another.
    ostcb = block;
    block->oserr = 0;
    if (chkglsinit() != 0)
        return nullptr;
    return block;
}

int getoserr(void)
{
    return ostcb == nullptr ? 0 : ostcb->oserr;
}

int tqz_ossetconn(int id)
{
    Ostcb *o = CheckOsInit();
    if (o != nullptr)
        o->conn_id = id;
    return id;
}

int tqz_osgetconn(int fallback)
{
    Ostcb *o = CheckOsInit();
    return o == nullptr ? fallback : o->conn_id;
}

int checkOsApi(void)
{
    return 0;
}

char *getosbuf(int n)
{
    Ostcb *o = CheckOsInit();
    if (o == nullptr)
        return nullptr;
    // The buffer is shared by all callers. A request that fits gets the same memory again; a
    // larger one frees it, so earlier pointers die and the old contents are not carried over.
    if (n <= o->scratch_size)
        return o->scratch;
    free(o->scratch);
    o->scratch = nullptr;
    // Rounds the missing bytes up to whole steps: from size 0, n = 128 gives 127 / 128 + 1 = 1
    // step, and n = 129 gives 2 steps, 256 bytes.
    int steps = (n - 1 - o->scratch_size) / TCB_SCRATCH_STEP + 1;
    o->scratch_size += TCB_SCRATCH_STEP * steps;
    o->scratch = static_cast<char *>(dbb_malloc(static_cast<size_t>(o->scratch_size)));
    // Size 0 matches the null pointer, so the next positive request allocates afresh.
    if (o->scratch == nullptr)
        o->scratch_size = 0;
    return o->scratch;
}

int ggetcwd(char *buffer)
{
    if (getcwd(buffer, TCB_CWD) == nullptr)
        return -1;
    GlsEnv *env = CheckGlsEnv();
    // With no converter the path stays as getcwd wrote it, and that counts as success.
    GlConv *conv = env->state == nullptr ? nullptr : env->state->cv_os2client;
    if (conv == nullptr)
        return 0;
    char converted[1025];
    int cut = 0;
    int n = gcv_extbuf(conv, buffer, nullptr, converted, sizeof converted, &cut);
    // A path that fails to convert or does not fit is refused whole; the buffer then still holds
    // the unconverted path.
    if (n < 0 || cut != 0)
        return -1;
    memcpy(buffer, converted, sizeof converted);
    buffer[TCB_CWD - 1] = '\0';
    return 0;
}

void *meAlloc(void *context, size_t n)
{
    return dbb_calloc(n, 1);
}

int meFree(void *context, void *block)
{
    // Unlike free, a null block is reported to the caller as -1.
    if (block == nullptr)
        return -1;
    free(block);
    return 0;
}

void *meRealloc(void *context, void *block, size_t n)
{
    return dbb_realloc(block, n);
}

unsigned tqzOS_sleep(unsigned seconds)
{
    return sleep(seconds);
}

/* The client runs on one thread: its locks and conditions do nothing. */
int tqzOS_mutexInit(void *m) { return 0; }
int tqzOS_mutexDestroy(void *m) { return 0; }
int tqzOS_mutexLock(void *m) { return 0; }
int tqzOS_mutexTryLock(void *m) { return 0; }
int tqzOS_mutexUnLock(void *m) { return 0; }
int tqzOS_recursive_mutexInit(void *m) { return 0; }
int tqzOS_recursive_mutexDestroy(void *m) { return 0; }
int tqzOS_recursive_mutexLock(void *m) { return 0; }
int tqzOS_recursive_mutexUnLock(void *m) { return 0; }
int tqzOS_condWait(void *cond, void *m) { return 0; }
int tqzOS_condSignal(void *cond) { return 0; }
int tqzOS_condDestroy(void *cond) { return 0; }

int tqzOS_condInit(int *cond)
{
    if (cond != nullptr)
        *cond = 0;
    return 0;
}

} // extern "C"
