// Holds records of one kind in a growable array, a segment, and moves such arrays between memory
// and a stream. An append copies records to the end and answers an index with the segment id in
// the high 16 bits and the element number in the low 16, which is later turned back into a
// pointer. Growth may move the storage, so callers keep indexes across appends, not pointers.
// Writing and reading go through one table, indexed by segment id, that gives each kind's two
// sizes and its converters. The one piece of shared state is a flag that decides how a read treats
// a missing signature.
#define QVD_SRC "src/acc.obj/oseg"
#include "acc.obj/oseg.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/mfil.h"
#include "util/mtx.h"
#include "util/be.h"
#include "util/qvd.h"

namespace {

/* Everything the segment code needs to know about one kind of record: its sizes in
 * memory and on file and the converters between the two forms. */
struct OsegKind {
    const char *name;
    int filesize;
    int memsize;
    // Reads n records of memsize bytes each and fills n * filesize bytes at out; ntoh goes the
    // other way with the same two sizes.
    int (*hton)(const void *recs, int32_t n, uint8_t *out);
    int (*ntoh)(const uint8_t *in, int32_t n, void *recs);
};

// Wraps a converter for a typed record in the untyped signature the table needs. F is a template
// argument, so each record type gets a plain function of its own whose address can stand in a row.
// The cast is right only if recs really points to R records, which holds when the row is chosen by
// the segment's own id.
template <typename R, int (*F)(const R *, int32_t, uint8_t *)>
int oseg_hton_of(const void *recs, int32_t n, uint8_t *out)
{
    return F(static_cast<const R *>(recs), n, out);
}

template <typename R, int (*F)(const uint8_t *, int32_t, R *)>
int oseg_ntoh_of(const uint8_t *in, int32_t n, void *recs)
{
    return F(in, n, static_cast<R *>(recs));
}

/* The strings segment is bytes on file and in memory. */
int oseg_str_copyout(const void *recs, int32_t n, uint8_t *out)
{
    memcpy(out, recs, static_cast<size_t>(n));
    return 1;
}

int oseg_str_copyin(const uint8_t *in, int32_t n, void *recs)
{
    memcpy(recs, in, static_cast<size_t>(n));
    return 1;
}

// Gives the last two initialisers of a row in field order, hton before ntoh; for Msym they wrap
// Msym_hton and Msym_ntoh. It works only where the converters carry the record type's name, so the
// int32_t row is spelled out.
#define OSEG_CONVERTERS(R) oseg_hton_of<R, R##_hton>, oseg_ntoh_of<R, R##_ntoh>

/* Indexed by segment id; row 0 is no kind. */
const OsegKind oseg_kinds[OSID_MAX + 1] = {
    {"", 0, 0, nullptr, nullptr},
    {"MSYM", MSYM_FILESIZE, sizeof(Msym), OSEG_CONVERTERS(Msym)},
    {"DSYM", DSYM_FILESIZE, sizeof(Dsym), OSEG_CONVERTERS(Dsym)},
    {"FSYM", FSYM_FILESIZE, sizeof(Fsym), OSEG_CONVERTERS(Fsym)},
    {"TSYM", TSYM_FILESIZE, sizeof(Tsym), OSEG_CONVERTERS(Tsym)},
    {"TSPC", TSPC_FILESIZE, sizeof(Tspc), OSEG_CONVERTERS(Tspc)},
    {"STR", 1, 1, oseg_str_copyout, oseg_str_copyin},
    {"ILST", 4, sizeof(int32_t), oseg_hton_of<int32_t, Ilst_hton>, oseg_ntoh_of<int32_t, Ilst_ntoh>},
    {"DVAL", DVAL_STORED_SIZE, sizeof(Dval), oseg_hton_of<Dval, Dval_hton>, oseg_ntoh_of<Dval, Dval_ntoh>},
    {"INST", INST_FILESIZE, sizeof(Inst), OSEG_CONVERTERS(Inst)},
    {"LINK", LINK_FILESIZE, sizeof(Link), OSEG_CONVERTERS(Link)},
    {"SREF", SREF_FILESIZE, sizeof(Sref), OSEG_CONVERTERS(Sref)},
};
#undef OSEG_CONVERTERS

/* The kinds table and the list in the header agree on names and file sizes. */
constexpr bool oseg_kinds_match()
{
    constexpr struct {
        int id;
        const char *name;
        int fsize;
    } listed[] = {
#define OSEG_KIND_ROW(id, c, name, fsize) {id, name, fsize},
        OSEG_KINDS(OSEG_KIND_ROW)
#undef OSEG_KIND_ROW
    };
    // File sizes by segment id, repeated here because oseg_kinds is const but not constexpr and
    // cannot be read at compile time. A new kind needs an entry in both.
    constexpr int fsizes[] = {0,           MSYM_FILESIZE, DSYM_FILESIZE, FSYM_FILESIZE,
                              TSYM_FILESIZE, TSPC_FILESIZE, 1,           4,
                              DVAL_STORED_SIZE, INST_FILESIZE, LINK_FILESIZE, SREF_FILESIZE};
    int expect = OSID_MIN;
    for (const auto &row : listed) {
        // The id is compared first, so fsizes is not indexed with an id outside the expected
        // sequence.
        if (row.id != expect || fsizes[row.id] != row.fsize)
            return false;
        expect++;
    }
    // Ids must run without gaps from OSID_MIN; a list that stops early leaves expect short of this
    // value and fails the build.
    return expect == OSID_MAX + 1;
}
static_assert(oseg_kinds_match(), "OSEG_KINDS must list ids 1..11 with the records' file sizes");

/* Records whose memory form is the file form in size (all but cells and links) are
 * still converted word by word: only the size is shared. */
static_assert(sizeof(Msym) == MSYM_FILESIZE && sizeof(Dsym) == DSYM_FILESIZE && sizeof(Fsym) == FSYM_FILESIZE &&
              sizeof(Tsym) == TSYM_FILESIZE && sizeof(Tspc) == TSPC_FILESIZE && sizeof(Inst) == INST_FILESIZE &&
              sizeof(Sref) == SREF_FILESIZE);

/* Appends stop copying once a segment would pass this many bytes: far beyond the
 * 65534 elements any index can reach, and small enough that capacities and byte
 * counts never leave 32 bits. */
constexpr int64_t OSEG_MAX_BYTES = INT32_MAX / 2;

/* Stack buffer for converting records on their way to or from a file. */
constexpr int OSEG_CHUNK = 4032; /* a multiple of every file size */



bool oseg_valid_id(int segid) { return segid >= OSID_MIN && segid <= OSID_MAX; }

// Guards the segment operations: the signature is set at creation and cleared by Oseg_free, so a
// pointer to something else, or to a freed segment, is likely to be caught here.
void oseg_check(const Oseg *seg)
{
    QVD_NIL(seg);
    QVD_ASSERT(seg->signature == OSEG_SIGNATURE);
}

/* Room for `needed` elements plus one: the capacity grows by a quarter of itself (by
 * one below 4) until the needed bytes are less than the capacity's. On a failed
 * reallocation the segment keeps its storage and false is answered. */
bool oseg_expand(Oseg *seg, int64_t needed)
{
    int64_t size = seg->elmtsize;
    // The comparison is strict, so a full segment grows one element early: with capacity 8 and 8
    // needed, the capacity becomes 10. A segment read empty has capacity 0 and no storage; for one
    // element it steps through 1 to 2 and takes a fresh block.
    if (needed * size < static_cast<int64_t>(seg->capacity) * size)
        return true;
    int64_t cap = seg->capacity;
    while (needed * size >= cap * size)
        cap += cap / 4 > 0 ? cap / 4 : 1;
    size_t bytes = static_cast<size_t>(cap * size);
    void *block = seg->data == nullptr ? Mtx_alloc(seg->mtxid, bytes) : Mtx_realloc(seg->mtxid, seg->data, bytes);
    if (block == nullptr)
        return false;
    seg->data = block;
    seg->capacity = static_cast<int32_t>(cap);
    return true;
}

/* Bytes left between the stream's position and its end; -1 when it cannot be told. */
int64_t oseg_bytes_left(Mfil *stream)
{
    // Measures by seeking to the end and back, so on success the stream stands where it was.
    // Oseg_read takes -1 as unknown and goes on without the length check.
    int64_t here = Mfil_tell(stream);
    if (here < 0 || !Mfil_seek(stream, 0, 2))
        return -1;
    int64_t end = Mfil_tell(stream);
    if (!Mfil_seek(stream, here, 0))
        return -1;
    return end < here ? 0 : end - here;
}

/* Whether a segment without its signature is refused (1405) instead of ending the
 * process: while a library is first read and checked, such a segment is damage, not a
 * library replaced under the running engine. Main thread only. */
struct OsegState {
    bool refuse_unsigned = false;
};
OsegState oseg_state;

/* A segment on file without its signature: the library was replaced under the running
 * engine. The user must see why, and nothing read from it can be used. */
[[noreturn]] void oseg_library_changed()
{
    ESTK_PUSH(EMI_FATAL, 1203);
    estk_flush(0);
    fflush(stdout);
    fflush(stderr);
    exit(1);
}

} // namespace

extern "C" {

// Answers the previous setting as 0 or 1, so a caller can switch the flag for one library read and
// then put it back.
int Oseg_refuse_unsigned(int on)
{
    int was = oseg_state.refuse_unsigned ? 1 : 0;
    oseg_state.refuse_unsigned = on != 0;
    return was;
}

/* Index arithmetic. */

int32_t Oseg_mkseginx(int segid, int32_t elno)
{
    // Segment id 7 with element 5 gives 0x00070005. Both parts are checked first, because an
    // element number wider than 16 bits would spill into the id.
    QVD_ASSERT(oseg_valid_id(segid));
    QVD_ASSERT(elno >= OSEGINX_MIN && elno <= OSEGINX_MAX);
    return static_cast<int32_t>((static_cast<uint32_t>(segid) << 16) | static_cast<uint32_t>(elno));
}

int Oseg_inx2id(int32_t inx)
{
    int segid = static_cast<int>(static_cast<uint32_t>(inx) >> 16);
    QVD_ASSERT(oseg_valid_id(segid));
    return segid;
}

int32_t Oseg_inx2int(int32_t inx)
{
    int32_t elno = inx & 0xffff;
    QVD_ASSERT(elno != 0xffff);
    return elno;
}

// Steps n elements within a segment: 0x00070005 with n = -2 gives 0x00070003. The sum is unsigned
// to avoid signed overflow. Nothing is checked, so the caller must keep the element number within
// 16 bits; 0x0007ffff plus 1 would carry into the id and name segment 8.
int32_t Oseg_relinx(int32_t inx, int32_t n)
{
    return static_cast<int32_t>(static_cast<uint32_t>(inx) + static_cast<uint32_t>(n));
}

// The buffer must hold at least 12 bytes; the segment id is not part of the text.
char *Oseg_inx2str(int32_t inx, char *buffer)
{
    QVD_NIL(buffer);
    if (inx == OSEGINX_BAD)
        snprintf(buffer, 12, "(bad)");
    else
        snprintf(buffer, 12, "%-3d", static_cast<int>(inx & 0xffff));
    return buffer;
}

// These three lookups answer 0 or an empty string for an unknown id instead of asserting, so they
// can be used to probe one.
int Oseg_filesize(int segid) { return oseg_valid_id(segid) ? oseg_kinds[segid].filesize : 0; }
int Oseg_memsize(int segid) { return oseg_valid_id(segid) ? oseg_kinds[segid].memsize : 0; }
const char *Oseg_kindname(int segid) { return oseg_valid_id(segid) ? oseg_kinds[segid].name : ""; }

/* Segments. */

Oseg *Oseg_create(MTXID ctx, int segid, int elmtsize)
{
    return Oseg_create_sized(ctx, segid, elmtsize, OSEG_FIRST_CAPACITY);
}

Oseg *Oseg_create_sized(MTXID ctx, int segid, int elmtsize, int32_t capacity)
{
    QVD_ASSERT(oseg_valid_id(segid));
    const OsegKind &kind = oseg_kinds[segid];
    // Either size of the kind is accepted, but the segment always stores elements at the memory
    // size.
    QVD_ASSERT(elmtsize == kind.memsize || elmtsize == kind.filesize);
    if (capacity < OSEG_FIRST_CAPACITY)
        capacity = OSEG_FIRST_CAPACITY;
    QVD_ASSERT(static_cast<int64_t>(capacity) * kind.memsize <= OSEG_MAX_BYTES);
    auto *seg = static_cast<Oseg *>(Mtx_alloc(ctx, sizeof(Oseg)));
    if (seg == nullptr)
        return nullptr;
    void *data = Mtx_alloc(ctx, static_cast<size_t>(capacity) * kind.memsize);
    if (data == nullptr) {
        Mtx_free(ctx, seg);
        return nullptr;
    }
    *seg = Oseg{ctx, segid, kind.memsize, capacity, 0, data, OSEG_SIGNATURE};
    return seg;
}

int32_t Oseg_segsize(const Oseg *seg)
{
    QVD_NIL(seg);
    return seg->numused;
}

int Oseg_getid(const Oseg *seg)
{
    QVD_NIL(seg);
    return seg->segid;
}

int32_t Oseg_append(Oseg *seg, const void *src, int32_t count)
{
    oseg_check(seg);
    QVD_NIL(src);
    QVD_ASSERT(count > 0);
    int64_t size = seg->elmtsize;
    int64_t used = static_cast<int64_t>(seg->numused) + count;
    // Checked before any copying, so a refused append leaves the segment as it was.
    if (used * size > OSEG_MAX_BYTES) {
        ESTK_PUSH(EMI_WARNING, 1200);
        return OSEGINX_BAD;
    }
    /* Appending part of the segment to itself: the source moves with the storage. */
    auto *from = static_cast<const uint8_t *>(src);
    // Remembers the source as an offset when it lies in this segment's own storage, because
    // growing may move that block and leave src dangling. With 4-byte elements, a source at
    // element 3 is kept as offset 12 and found again from the new base.
    auto *base = static_cast<uint8_t *>(seg->data);
    int64_t inside = -1;
    if (base != nullptr && from >= base && from < base + static_cast<int64_t>(seg->capacity) * size)
        inside = from - base;
    if (!oseg_expand(seg, used))
        return OSEGINX_BAD;
    base = static_cast<uint8_t *>(seg->data);
    if (inside >= 0)
        from = base + inside;
    memmove(base + static_cast<int64_t>(seg->numused) * size, from, static_cast<size_t>(count * size));
    int32_t first = seg->numused;
    seg->numused = static_cast<int32_t>(used);
    // The elements are already stored and counted here, but their numbers no longer all fit an
    // index, so the caller gets the bad index. Later appends still add to the count until the byte
    // limit stops them.
    if (used > OSEG_MAX_ELEMENTS) {
        ESTK_PUSH(EMI_WARNING, 1200);
        return OSEGINX_BAD;
    }
    return static_cast<int32_t>((static_cast<uint32_t>(seg->segid) << 16) | static_cast<uint32_t>(first));
}

// Only element sizes are compared, not ids; the index answered carries seg1's id and names the
// first element copied. An empty seg2 adds nothing and answers the bad index, as there is no first
// element to name. Passing the same segment twice doubles it, since Oseg_append follows its own
// storage when it moves.
int32_t Oseg_appseg(Oseg *seg1, const Oseg *seg2)
{
    oseg_check(seg1);
    oseg_check(seg2);
    QVD_ASSERT(seg1->elmtsize == seg2->elmtsize);
    if (seg2->numused == 0)
        return OSEGINX_BAD;
    return Oseg_append(seg1, seg2->data, seg2->numused);
}

void *Oseg_inx2ptr(const Oseg *seg, int32_t inx)
{
    oseg_check(seg);
    // Index 0 has no valid segment id and stands for the start of the storage, which is null for a
    // segment read empty.
    if (inx == 0)
        return seg->data;
    QVD_ASSERT(Oseg_inx2id(inx) == seg->segid);
    int32_t elno = inx & 0xffff;
    QVD_ASSERT(elno < seg->numused);
    return static_cast<uint8_t *>(seg->data) + static_cast<size_t>(elno) * seg->elmtsize;
}

void *Oseg_relptr(const Oseg *seg, const void *ptr, int32_t n)
{
    oseg_check(seg);
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(ptr)) + static_cast<intptr_t>(n) * seg->elmtsize;
}

// Lowers the count only; capacity and storage stay, and the next append overwrites the dropped
// elements.
int Oseg_truncate(Oseg *seg, int32_t size)
{
    oseg_check(seg);
    QVD_ASSERT(size >= 0 && size <= seg->numused);
    seg->numused = size;
    return 1;
}

int Oseg_free(Oseg *seg)
{
    oseg_check(seg);
    MTXID owner = seg->mtxid;
    seg->signature = 0;
    if (seg->data != nullptr)
        Mtx_free(owner, seg->data);
    seg->data = nullptr;
    Mtx_free(owner, seg);
    return 1;
}

int oseg_hton(const Oseg *seg, int32_t first, int32_t n, uint8_t *out)
{
    oseg_check(seg);
    QVD_ASSERT(oseg_valid_id(seg->segid));
    QVD_ASSERT(first >= 0 && n >= 0 && static_cast<int64_t>(first) + n <= seg->numused);
    // Returns before touching data, which may be null in an empty segment.
    if (n == 0)
        return 1;
    const OsegKind &kind = oseg_kinds[seg->segid];
    return kind.hton(static_cast<const uint8_t *>(seg->data) + static_cast<size_t>(first) * kind.memsize, n, out);
}

int oseg_ntoh(Oseg *seg, int32_t first, int32_t n, const uint8_t *in)
{
    oseg_check(seg);
    QVD_ASSERT(oseg_valid_id(seg->segid));
    QVD_ASSERT(first >= 0 && n >= 0 && static_cast<int64_t>(first) + n <= seg->numused);
    if (n == 0)
        return 1;
    const OsegKind &kind = oseg_kinds[seg->segid];
    return kind.ntoh(in, n, static_cast<uint8_t *>(seg->data) + static_cast<size_t>(first) * kind.memsize);
}

int Oseg_write(const Oseg *seg, Mfil *stream)
{
    oseg_check(seg);
    QVD_NIL(stream);
    QVD_ASSERT(oseg_valid_id(seg->segid));
    const int fsize = oseg_kinds[seg->segid].filesize;
    uint8_t header[OSEG_HEADER_SIZE];
    Be_put32(header + 0, seg->mtxid);
    Be_put32(header + 4, seg->segid);
    Be_put32(header + 8, fsize);
    Be_put32(header + 12, seg->capacity);
    // The file size of an element goes out, not seg->elmtsize, because Oseg_read compares this
    // word with the kind's file size.
    Be_put32(header + 16, seg->numused);
    Be_put32(header + 20, 0); /* the storage address means nothing on file */
    Be_put32(header + 24, OSEG_SIGNATURE);
    if (Mfil_write(header, OSEG_HEADER_SIZE, 1, stream) != 1) {
        ESTK_PUSH(EMI_WARNING, 1201);
        return 0;
    }
    uint8_t chunk[OSEG_CHUNK];
    // Whole records per chunk, so none is split between two writes. An index list takes 4032 / 4 =
    // 1008 entries at a time: 2500 go out as 1008, 1008 and 484. An empty segment is a header
    // alone.
    const int32_t per_chunk = OSEG_CHUNK / fsize;
    for (int32_t first = 0; first < seg->numused; first += per_chunk) {
        int32_t n = seg->numused - first < per_chunk ? seg->numused - first : per_chunk;
        oseg_hton(seg, first, n, chunk);
        if (Mfil_write(chunk, n * fsize, 1, stream) != 1) {
            ESTK_PUSH(EMI_WARNING, 1201);
            return 0;
        }
    }
    return 1;
}

// Reads what Oseg_write wrote, leaving the stream just after the last record on success. The
// context and capacity words of the header are ignored: the segment belongs to ctx and its
// capacity equals its count, so the first append reallocates. Every failure that returns answers
// null with no segment left allocated.
Oseg *Oseg_read(MTXID ctx, Mfil *stream)
{
    QVD_NIL(stream);
    uint8_t header[OSEG_HEADER_SIZE];
    if (Mfil_read(header, OSEG_HEADER_SIZE, 1, stream) != 1) {
        ESTK_PUSH(EMI_WARNING, 1202);
        return nullptr;
    }
    if (Be_get32(header + 24) != OSEG_SIGNATURE) {
        if (!oseg_state.refuse_unsigned)
            oseg_library_changed();
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    const int32_t segid = Be_get32(header + 4);
    const int32_t elmtsize = Be_get32(header + 8);
    const int32_t numused = Be_get32(header + 16);
    // The id is tested before it indexes the table, and the count is bounded before it is used to
    // size anything.
    if (!oseg_valid_id(segid) || elmtsize != oseg_kinds[segid].filesize || numused < 0 ||
        numused > OSEG_MAX_ELEMENTS) {
        ESTK_PUSH(EMI_WARNING, 1405);
        return nullptr;
    }
    const OsegKind &kind = oseg_kinds[segid];
    const int64_t filebytes = static_cast<int64_t>(numused) * kind.filesize;
    const int64_t left = oseg_bytes_left(stream);
    // A count larger than the rest of the stream can hold is refused before memory is taken for
    // it.
    if (left >= 0 && left < filebytes) {
        ESTK_PUSH(EMI_WARNING, 1202);
        return nullptr;
    }
    auto *seg = static_cast<Oseg *>(Mtx_alloc(ctx, sizeof(Oseg)));
    if (seg == nullptr)
        return nullptr;
    *seg = Oseg{ctx, segid, kind.memsize, numused, numused, nullptr, OSEG_SIGNATURE};
    if (numused == 0)
        return seg;
    seg->data = Mtx_alloc(ctx, static_cast<size_t>(numused) * kind.memsize);
    if (seg->data == nullptr) {
        Oseg_free(seg);
        return nullptr;
    }
    uint8_t chunk[OSEG_CHUNK];
    const int32_t per_chunk = OSEG_CHUNK / kind.filesize;
    for (int32_t first = 0; first < numused; first += per_chunk) {
        int32_t n = numused - first < per_chunk ? numused - first : per_chunk;
        if (Mfil_read(chunk, n * kind.filesize, 1, stream) != 1) {
            Oseg_free(seg);
            ESTK_PUSH(EMI_WARNING, 1202);
            return nullptr;
        }
        oseg_ntoh(seg, first, n, chunk);
    }
    return seg;
}

/* Index lists. */

int32_t Ilst_append(Oseg *ilst, int32_t inx)
{
    return Oseg_append(ilst, &inx, 1);
}

// Keeps the bad index from piling up: a list holding just that one entry is not appended when ilst
// already has one, and the index of the existing entry is answered instead. With ilst holding 4,
// bad, 9, the answer names element 1 and the count stays 3. Otherwise the whole list is appended,
// bad entries included.
int32_t Ilst_appseg(Oseg *ilst, const Oseg *list)
{
    oseg_check(ilst);
    oseg_check(list);
    if (list->numused == 1 && static_cast<const int32_t *>(list->data)[0] == OSEGINX_BAD) {
        const auto *elems = static_cast<const int32_t *>(ilst->data);
        for (int32_t i = 0; i < ilst->numused; i++)
            if (elems[i] == OSEGINX_BAD)
                return Oseg_mkseginx(ilst->segid, i);
    }
    return Oseg_appseg(ilst, list);
}

int Ilst_dump(const Oseg *ilst, FILE *stream)
{
    oseg_check(ilst);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of ILST segment (%d):\n", ilst->segid);
    const auto *elems = static_cast<const int32_t *>(ilst->data);
    char text[12];
    for (int32_t i = 0; i < ilst->numused; i++) {
        if (elems[i] == OSEGINX_BAD)
            fprintf(stream, "    ilst(%d): (bad index)\n", i);
        else
            fprintf(stream, "    ilst(%d): segid: %-2d index: %s\n", i,
                    static_cast<int>(static_cast<uint32_t>(elems[i]) >> 16), Oseg_inx2str(elems[i], text));
    }
    return 1;
}

// Stores each index as four big-endian bytes, so out needs n * 4 bytes; Ilst_ntoh reverses it.
int Ilst_hton(const int32_t *recs, int32_t n, uint8_t *out)
{
    QVD_ASSERT(n >= 0);
    for (int32_t i = 0; i < n; i++)
        Be_put32(out + static_cast<size_t>(i) * 4, recs[i]);
    return 1;
}

int Ilst_ntoh(const uint8_t *in, int32_t n, int32_t *recs)
{
    QVD_ASSERT(n >= 0);
    for (int32_t i = 0; i < n; i++)
        recs[i] = Be_get32(in + static_cast<size_t>(i) * 4);
    return 1;
}

} // extern "C"
