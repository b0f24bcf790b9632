/*
 * mfil.cpp - memory files, streams over them and over real files, and the Fsi
 * reserve of streams.
 *
 * A memory file grows by a quarter of its capacity plus what is needed, so a file
 * written in small pieces is resized O(log n) times. Bytes between the end of file
 * and a position beyond it always read back as zero: seeking there clears them, and
 * so does a write that starts there (the file may have been emptied by another open
 * since the seek, leaving old bytes in the block).
 */
#define QVD_SRC "src/util/mfil"
#include "util/mfil.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "FileSys/f64.h"
#include "util/htbl.h"
#include "util/be.h"
#include "util/qvd.h"

namespace {

/* What a memory-file open mode allows. */
struct MfilMode {
    const char *text;
    bool creates; // a missing file is created
    bool empties; // an existing file is emptied
    bool reads;
    bool writes;
};

constexpr MfilMode MFIL_MODES[] = {
    {"r", false, false, true, false},
    {"rb", false, false, true, false},
    {"r+", false, false, true, true},
    {"w", true, true, false, true},
    {"w+", true, true, true, true},
};

/* The largest capacity a data block may have: the block's size must fit in 32 bits
 * with its length word, and so must every position in it. */
constexpr int64_t MFIL_MAX_CAPACITY = INT32_MAX - SIZE_4BYTES;

constexpr size_t MFIL_PREFIX_LEN = sizeof(MFIL_PREFIX) - 1;

/* Process-wide state of the memory files: one instance, never freed. */
struct MfilState {
    HTBL *registry = nullptr; // name -> MfilInfo*; null until the first memory open
    MTXID root = MTXID_BAD;   // parent of every memory file's context
};
MfilState mfil_st;

/* Process-wide reserve of streams on "/dev/null", filled by the first Fsi_open. */
struct FsiState {
    FILE *reserve[FSI_RESERVE_COUNT] = {};
    bool filled = false;
};
FsiState fsi_st;

const MfilMode *mfil_mode(const char *mode)
{
    for (const MfilMode &m : MFIL_MODES)
        if (strcmp(m.text, mode) == 0)
            return &m;
    return nullptr;
}


/* The checks every stream call makes before it touches the stream. */
void mfil_check(const Mfil *stream)
{
    QVD_NIL(stream);
    QVD_ASSERT(stream->location != MFIL_UNDEF);
    if (stream->location == MFIL_MEMORY)
        QVD_ASSERT(stream->file_info->signature == MFIL_SIGNATURE);
}

bool mfil_allows(const Mfil *stream, bool MfilMode::*what)
{
    const MfilMode *m = mfil_mode(stream->mode);
    return m != nullptr && m->*what;
}

unsigned char *mfil_bytes(const MfilInfo *info)
{
    return info->data + SIZE_4BYTES;
}

/* Makes room for `end` bytes, growing the file when its capacity is smaller. */
bool mfil_reserve(Mfil *stream, int64_t end)
{
    if (end > MFIL_MAX_CAPACITY)
        return false;
    int32_t capacity = stream->file_info->capacity;
    if (end <= capacity)
        return true;
    return alloc_more_mem(stream, static_cast<int>(end - capacity)) == 1;
}

/* Clears the bytes from the end of file up to `to` when `to` lies beyond it. */
void mfil_clear_gap(MfilInfo *info, int32_t to)
{
    if (to > info->length)
        memset(mfil_bytes(info) + info->length, 0, static_cast<size_t>(to - info->length));
}

/* A zeroed record in a root context of its own (its mtxid), or null. */
template <class T>
T *mfil_new_owned()
{
    MTXID ctx = MTX_OPEN();
    if (ctx == MTXID_BAD)
        return nullptr;
    T *rec = static_cast<T *>(Mtx_alloc(ctx, sizeof(T)));
    if (rec == nullptr) {
        Mtx_close(ctx);
        return nullptr;
    }
    *rec = T{};
    rec->mtxid = ctx;
    return rec;
}

Mfil *mfil_open_realfile(const char *path, const char *mode)
{
    Mfil *stream = mfil_new_owned<Mfil>();
    if (stream == nullptr)
        return nullptr;
    FILE *file = Fsi_open(path, mode);
    if (file == nullptr) {
        int err = errno;
        fprintf(stderr, "open file failed %d\n", err);
        if (err == EINTR) {
            fprintf(stderr, "retrying\n");
            sleep(1);
            file = Fsi_open(path, mode);
            err = errno;
        }
        if (file == nullptr) {
            Mtx_close(stream->mtxid);
            errno = err;
            return nullptr;
        }
    }
    stream->location = MFIL_REALFILE;
    stream->file = file;
    return stream;
}

/* Opens the root of all memory files and the registry, whichever is missing. */
bool mfil_setup()
{
    bool fresh_root = false;
    if (mfil_st.root == MTXID_BAD) {
        mfil_st.root = MTX_OPEN();
        if (mfil_st.root == MTXID_BAD)
            return false;
        fresh_root = true;
    }
    if (mfil_st.registry == nullptr) {
        // A root context of the table's own, so that closing the files' root (as
        // Mfil_unlinkall does) leaves the registry alive.
        mfil_st.registry = Htbl_create(MTXID_BAD);
        if (mfil_st.registry == nullptr) {
            if (fresh_root) {
                Mtx_close(mfil_st.root);
                mfil_st.root = MTXID_BAD;
            }
            return false;
        }
    }
    return true;
}

MfilInfo *mfil_create_file(const char *name)
{
    MfilInfo *info = mfil_new_owned<MfilInfo>();
    if (info == nullptr)
        return nullptr;
    MTXID ctx = info->mtxid;
    Mtx_attach(mfil_st.root, ctx);
    info->capacity = MFIL_FIRST_CAPACITY;
    info->signature = MFIL_SIGNATURE;
    info->length = 0;
    info->data = static_cast<unsigned char *>(Mtx_alloc(ctx, SIZE_4BYTES + MFIL_FIRST_CAPACITY));
    if (info->data == nullptr || Htbl_insert(mfil_st.registry, name, info) == 0) {
        Mtx_close(ctx);
        return nullptr;
    }
    return info;
}

Mfil *mfil_open_memfile(const char *name, const char *mode)
{
    const MfilMode *m = mfil_mode(mode);
    if (m == nullptr || !mfil_setup())
        return nullptr;

    MfilInfo *info = static_cast<MfilInfo *>(Htbl_fetch(mfil_st.registry, name));
    if (info == nullptr) {
        if (!m->creates)
            return nullptr;
        info = mfil_create_file(name);
        if (info == nullptr)
            return nullptr;
    } else if (m->empties) {
        info->length = 0;
    }

    Mfil *stream = mfil_new_owned<Mfil>();
    if (stream == nullptr)
        return nullptr;
    Mtx_attach(info->mtxid, stream->mtxid);
    stream->location = MFIL_MEMORY;
    memcpy(stream->mode, m->text, strlen(m->text) + 1);
    stream->file_info = info;
    stream->position = 0;
    return stream;
}

/* n = size x count bytes, or -1 when the call is to do nothing: the checks a read or a
 * write makes before it moves bytes. */
int64_t mfil_span(const void *buffer, int size, int count, const Mfil *stream)
{
    mfil_check(stream);
    if (size <= 0 || count <= 0)
        return -1;
    QVD_NIL(buffer);
    return static_cast<int64_t>(size) * count;
}

FILE *fsi_devnull()
{
    return f64_fopen("/dev/null", "r");
}

} // namespace

extern "C" Mfil *Mfil_open(const char *name, const char *mode)
{
    QVD_NIL(name);
    QVD_NIL(mode);
    if (Mfil_is_memfile(name))
        return mfil_open_memfile(name, mode);
    return mfil_open_realfile(name, mode);
}

extern "C" Mfil *Mfil_open_path(const char *path, const char *mode)
{
    QVD_NIL(path);
    QVD_NIL(mode);
    return mfil_open_realfile(path, mode);
}

extern "C" int Mfil_close(Mfil *stream)
{
    mfil_check(stream);
    int answer = 1;
    // The C library gives up the stream even when its close fails, so the record
    // goes as well: keeping it would invite a second close of a freed stream.
    if (stream->location == MFIL_REALFILE && Fsi_close(stream->file) != 0)
        answer = 0;
    stream->location = MFIL_UNDEF;
    Mtx_close(stream->mtxid);
    return answer;
}

extern "C" int Mfil_read(void *buffer, int size, int count, Mfil *stream)
{
    int64_t n = mfil_span(buffer, size, count, stream);
    if (n < 0)
        return 0;
    if (stream->location == MFIL_REALFILE)
        return static_cast<int>(fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                      stream->file));

    MfilInfo *info = stream->file_info;
    if (!mfil_allows(stream, &MfilMode::reads) || stream->position >= info->length)
        return 0;
    if (stream->position + n >= info->length)
        n = info->length - stream->position;
    memcpy(buffer, mfil_bytes(info) + stream->position, static_cast<size_t>(n));
    stream->position += static_cast<int32_t>(n);
    // The bytes of a last partial item are consumed but not counted.
    return static_cast<int>(n / size);
}

extern "C" int Mfil_write(const void *buffer, int size, int count, Mfil *stream)
{
    int64_t n = mfil_span(buffer, size, count, stream);
    if (n < 0)
        return 0;
    if (stream->location == MFIL_REALFILE)
        return static_cast<int>(fwrite(buffer, static_cast<size_t>(size),
                                       static_cast<size_t>(count), stream->file));

    if (!mfil_allows(stream, &MfilMode::writes))
        return 0;
    int64_t end = stream->position + n;
    if (!mfil_reserve(stream, end))
        return 0;
    MfilInfo *info = stream->file_info;
    mfil_clear_gap(info, stream->position);
    memcpy(mfil_bytes(info) + stream->position, buffer, static_cast<size_t>(n));
    stream->position = static_cast<int32_t>(end);
    if (stream->position > info->length)
        info->length = stream->position;
    return count;
}

extern "C" int alloc_more_mem(Mfil *stream, int extra)
{
    mfil_check(stream);
    if (stream->location != MFIL_MEMORY || extra < 0)
        return 0;
    MfilInfo *info = stream->file_info;
    int64_t capacity = static_cast<int64_t>(info->capacity) + extra + info->capacity / 4;
    if (capacity > MFIL_MAX_CAPACITY)
        return 0;
    void *data = Mtx_realloc(info->mtxid, info->data, static_cast<size_t>(SIZE_4BYTES + capacity));
    if (data == nullptr)
        return 0; // the old block stays the file's
    info->data = static_cast<unsigned char *>(data);
    info->capacity = static_cast<int32_t>(capacity);
    return 1;
}

extern "C" int Mfil_seek(Mfil *stream, int64_t offset, int whence)
{
    mfil_check(stream);
    if (stream->location == MFIL_REALFILE) {
        static constexpr int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (whence < 0 || whence > 2)
            return 0;
        return fseeko(stream->file, static_cast<off_t>(offset), origin[whence]) == 0 ? 1 : 0;
    }

    MfilInfo *info = stream->file_info;
    int64_t target;
    switch (whence) {
    case 0: target = offset; break;
    case 1: target = stream->position + offset; break;
    case 2: target = info->length + offset; break;
    default: return 0;
    }
    if (target < 0 || !mfil_reserve(stream, target))
        return 0;
    // The length itself changes only when something is written.
    mfil_clear_gap(info, static_cast<int32_t>(target));
    stream->position = static_cast<int32_t>(target);
    return 1;
}

extern "C" int64_t Mfil_tell(Mfil *stream)
{
    mfil_check(stream);
    if (stream->location == MFIL_REALFILE)
        return static_cast<int64_t>(ftello(stream->file));
    return stream->position;
}

extern "C" int Mfil_create(const char *name, const void *bytes, int size)
{
    QVD_NIL(name);
    if (!Mfil_is_memfile(name))
        return 0;
    Mfil *stream = Mfil_open(name, "w");
    if (stream == nullptr)
        return 0;
    int written = Mfil_write(bytes, size, 1, stream);
    int closed = Mfil_close(stream);
    return written == 1 && closed == 1 ? 1 : 0;
}

extern "C" int Mfil_unlink(const char *name)
{
    QVD_NIL(name);
    if (mfil_st.registry == nullptr)
        return 0;
    MfilInfo *info = static_cast<MfilInfo *>(Htbl_fetch(mfil_st.registry, name));
    if (info == nullptr)
        return 0;
    info->signature = 0;
    if (Htbl_delete(mfil_st.registry, name) == 0)
        return 0;
    Mtx_close(info->mtxid);
    return 1;
}

extern "C" int Mfil_unlinkall(void)
{
    if (mfil_st.registry == nullptr)
        return 0;
    if (HTBL_TRAV *walk = Htbl_traverse(mfil_st.registry)) {
        void *value = nullptr;
        while (Htbl_next(walk, nullptr, &value) == 1)
            static_cast<MfilInfo *>(value)->signature = 0;
    }
    // A clear that runs out of memory destroys the table; the next open makes another.
    if (Htbl_clear(mfil_st.registry) == 0)
        mfil_st.registry = nullptr;
    if (mfil_st.root != MTXID_BAD) {
        Mtx_close(mfil_st.root);
        mfil_st.root = MTXID_BAD;
    }
    return 1;
}

extern "C" unsigned char *Mfil_getamptr(Mfil *stream)
{
    mfil_check(stream);
    if (stream->location != MFIL_MEMORY)
        return nullptr;
    MfilInfo *info = stream->file_info;
    Be_put32(info->data, static_cast<uint32_t>(info->length));
    return info->data;
}

extern "C" const char *Mfil_getprefix(void)
{
    return MFIL_PREFIX;
}

extern "C" int Mfil_is_memfile(const char *name)
{
    QVD_NIL(name);
    return strncmp(name, MFIL_PREFIX, MFIL_PREFIX_LEN) == 0 ? 1 : 0;
}

extern "C" FILE *Fsi_open(const char *path, const char *mode)
{
    if (!fsi_st.filled) {
        for (FILE *&slot : fsi_st.reserve)
            slot = fsi_devnull();
        fsi_st.filled = true;
    }
    FILE *file = f64_fopen(path, mode);
    if (file != nullptr)
        return file;

    // Whatever the reason, try once more with one descriptor given back.
    int err = errno;
    for (FILE *&slot : fsi_st.reserve) {
        if (slot == nullptr)
            continue;
        fclose(slot);
        slot = nullptr;
        file = f64_fopen(path, mode);
        if (file == nullptr) {
            err = errno;
            slot = fsi_devnull();
        }
        break;
    }
    if (file == nullptr)
        errno = err;
    return file;
}

extern "C" int Fsi_close(FILE *stream)
{
    if (stream == nullptr) {
        errno = EBADF;
        return EOF;
    }
    int rc = fclose(stream);
    if (rc != 0 || !fsi_st.filled || fsi_st.reserve[0] != nullptr)
        return rc;
    for (int i = FSI_RESERVE_COUNT - 1; i >= 0; --i)
        if (fsi_st.reserve[i] == nullptr)
            fsi_st.reserve[i] = fsi_devnull();
    return rc;
}

extern "C" int64_t Fsi_size(const char *path)
{
    return f64_size(path);
}

extern "C" int Fsi_reserve_count(void)
{
    int n = 0;
    for (FILE *slot : fsi_st.reserve)
        n += slot != nullptr;
    return n;
}
