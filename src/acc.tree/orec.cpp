// Creates the symbol, type, instruction, link and source-reference records of object code,
// converts them between memory and their big-endian file form, prints them, and finds them in a
// segment. Kinds made up purely of 32-bit words share one pair of loops driven by member-pointer
// lists; Inst and Link have loops of their own, because one packs four single bytes and the other
// holds state that is not kept in a file. Dumps and lookups pass their segment through
// orec_records before walking its numused records, and take names from a separate strings segment
// through orec_name. The K_cretmp calls and inst_admstr answer with static storage, so a result
// must be used or copied before the next call of the same function, and threads must not share
// them.
#define QVD_SRC "src/acc.tree/orec"
#include "acc.tree/orec.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "acc.obj/oseg.h"
#include "acc.tree/decl.h"
#include "util/mtx.h"
#include "util/be.h"
#include "util/qvd.h"

namespace {

/* The static records of the K_cretmp calls: one per kind, overwritten by each call. */
Msym orec_tmp_msym;
Dsym orec_tmp_dsym;
Fsym orec_tmp_fsym;
Tsym orec_tmp_tsym;
Tspc orec_tmp_tspc;
Inst orec_tmp_inst;
Link orec_tmp_link;
Sref orec_tmp_sref;

/* inst_admstr's answer: the longest is "UNK+IND+OFF+INX+NP". */
char orec_admbuf[32];

// inst_opcstr indexes this table by opcode without searching, so row n must hold the name of
// opcode n: row 57 is "2ASC". The two static_asserts below hold the list to that.
constexpr const char *orec_opnames[] = {
#define OREC_OPNAME(no, c, name, oparg, family) name,
    INST_OPCODES(OREC_OPNAME)
#undef OREC_OPNAME
};
// The array takes its length from the list, while OP_COUNT is written by hand, so adding an opcode
// row without raising OP_COUNT (and OP_LAST with it) stops the build here.
static_assert(sizeof orec_opnames / sizeof orec_opnames[0] == OP_COUNT, "one name per opcode");

/* Rows are in number order, so the row number is the opcode. */
constexpr bool orec_opcodes_in_order()
{
    // The macro expands to one test per row, and expect moves on with each. If the PUSH row were
    // numbered 2, expect would be 1 there and the function would return false at compile time.
    int expect = 0;
#define OREC_OPCHECK(no, c, name, oparg, family)                                          \
    if ((no) != expect++)                                                                 \
        return false;
    INST_OPCODES(OREC_OPCHECK)
#undef OREC_OPCHECK
    return true;
}
// The count check alone would accept two rows that had changed places, and both opcodes would then
// print under each other's name.
static_assert(orec_opcodes_in_order(), "opcode rows must ascend from 0 without gaps");

// There are six rows, 0 to 5, but three bits of an admode byte can encode 0 to 7, so inst_admstr
// compares the type with AMT_LAST before it indexes.
constexpr const char *orec_admnames[] = {
#define OREC_ADMNAME(no, c, name) name,
    INST_ADMTYPES(OREC_ADMNAME)
#undef OREC_ADMNAME
};

// Link_typename uses the link type as the row number. The number column is dropped in this
// expansion, so the LINK_TYPES rows have to stand in number order from 0.
constexpr const char *orec_linknames[] = {
#define OREC_LINKNAME(no, c, name) name,
    LINK_TYPES(OREC_LINKNAME)
#undef OREC_LINKNAME
};



/* Records whose every field is one 32-bit word: the file form is those words in field
 * order, big-endian. The member-pointer lists below are the field orders. */
template <typename R, size_t N>
void orec_words_hton(const R *recs, int32_t n, uint8_t *out, int32_t R::*const (&fields)[N])
{
    // Field f of record i lands at byte (i * N + f) * 4: with three fields, field 1 of record 2
    // starts at (2 * 3 + 1) * 4 = 28. The index is widened to size_t first, so that the product is
    // not computed in 32 bits.
    for (int32_t i = 0; i < n; i++)
        for (size_t f = 0; f < N; f++)
            Be_put32(out + (static_cast<size_t>(i) * N + f) * 4, recs[i].*fields[f]);
}

// The inverse of orec_words_hton. Both directions take the same field list, so a change of field
// order reaches reader and writer together.
template <typename R, size_t N>
void orec_words_ntoh(const uint8_t *in, int32_t n, R *recs, int32_t R::*const (&fields)[N])
{
    for (int32_t i = 0; i < n; i++)
        for (size_t f = 0; f < N; f++)
            recs[i].*fields[f] = Be_get32(in + (static_cast<size_t>(i) * N + f) * 4);
}

constexpr int32_t Msym::*msym_words[] = {&Msym::naminx, &Msym::tlstinx, &Msym::dlstinx, &Msym::flstinx,
                                         &Msym::mlstinx};
constexpr int32_t Dsym::*dsym_words[] = {&Dsym::flavor, &Dsym::naminx, &Dsym::tspcinx, &Dsym::dataloc};
constexpr int32_t Fsym::*fsym_words[] = {&Fsym::flavor,  &Fsym::naminx,  &Fsym::tspcinx,
                                         &Fsym::instinx, &Fsym::flstinx, &Fsym::llstinx};
constexpr int32_t Tsym::*tsym_words[] = {&Tsym::flavor, &Tsym::naminx, &Tsym::tspcinx};
constexpr int32_t Tspc::*tspc_words[] = {&Tspc::builtin, &Tspc::naminx, &Tspc::alstinx, &Tspc::dvalinx};
constexpr int32_t Sref::*sref_words[] = {&Sref::strinx, &Sref::line, &Sref::instoff};

// These checks compare sizes only. A field added to or dropped from a list without changing its
// FILESIZE constant stops the build, but two fields that change places would still pass and would
// alter the file layout. Msym has five words, so MSYM_FILESIZE must be 20.
static_assert(sizeof msym_words / sizeof msym_words[0] * 4 == MSYM_FILESIZE);
static_assert(sizeof dsym_words / sizeof dsym_words[0] * 4 == DSYM_FILESIZE);
static_assert(sizeof fsym_words / sizeof fsym_words[0] * 4 == FSYM_FILESIZE);
static_assert(sizeof tsym_words / sizeof tsym_words[0] * 4 == TSYM_FILESIZE);
static_assert(sizeof tspc_words / sizeof tspc_words[0] * 4 == TSPC_FILESIZE);
static_assert(sizeof sref_words / sizeof sref_words[0] * 4 == SREF_FILESIZE);

/* The records of a segment, checked to be a live segment of the expected kind. */
template <typename R>
R *orec_records(const Oseg *seg, int segid)
{
    QVD_NIL(seg);
    QVD_ASSERT(seg->signature == OSEG_SIGNATURE);
    QVD_ASSERT(seg->segid == segid);
    // The element size is the one in memory, not the FILESIZE constant. For Link the two differ
    // where pointers are eight bytes wide, so a segment must hold converted records, not raw file
    // bytes, before it is dumped or searched.
    QVD_ASSERT(seg->elmtsize == static_cast<int32_t>(sizeof(R)));
    return static_cast<R *>(seg->data);
}

/* The name a name index denotes in the strings segment; "" when the index lies outside
 * the segment or the text there is not terminated inside it, so that neither a dump
 * nor a lookup reads past the storage. */
const char *orec_name(const Oseg *strseg, int32_t naminx)
{
    // The bad index is tested before the mask below, which would otherwise reduce it to something
    // that looks like an ordinary offset. A null strings segment is accepted, so a dump can run
    // without names.
    if (strseg == nullptr || strseg->data == nullptr || naminx == OSEGINX_BAD)
        return "";
    // Just the low 16 bits address the text: 0x20005 and 5 denote the same string. The masked
    // offset is never negative, so testing the upper bound is enough.
    int32_t off = naminx & 0xffff;
    if (off >= strseg->numused)
        return "";
    const char *text = static_cast<const char *>(strseg->data) + off;
    // The search covers the used bytes from the offset on. With numused 10 and offset 7 it looks
    // at three bytes, and a terminator beyond them does not count.
    if (memchr(text, '\0', static_cast<size_t>(strseg->numused - off)) == nullptr)
        return "";
    return text;
}

/* The printed form of an index; same as Oseg_inx2str, which lives above this library. */
struct OrecInx {
    // Each object carries its own buffer, so several indexes can be printed by one fprintf. The
    // temporaries live until the end of the full expression, that is until fprintf has returned;
    // one shared static buffer would show the same index in every column.
    char text[16];
    explicit OrecInx(int32_t inx)
    {
        // Only the low 16 bits are printed, padded to three columns: 0x20007 gives "7  ". The
        // longest number, "65535", is well within the buffer.
        if (inx == OSEGINX_BAD)
            snprintf(text, sizeof text, "(bad)");
        else
            snprintf(text, sizeof text, "%-3d", static_cast<int>(inx & 0xffff));
    }
};

// Class and scope are both parts of the flavor word, and both must match: a global item with any
// other scope is refused. Dsym_lookup always applies this test, Fsym_lookup only when its any
// argument is 0.
bool orec_is_glob_public(int32_t flavor)
{
    return DECL_FLV_CLASS(flavor) == FLV_CL_GLOB && DECL_FLV_SCOPE(flavor) == FLV_SC_PUBLIC;
}

// The contents are not set here. Each K_create tests the result, fills every field if there is a
// record, and passes a null on to its own caller.
template <typename R>
R *orec_alloc(MTXID ctx)
{
    return static_cast<R *>(Mtx_alloc(ctx, sizeof(R)));
}

// Every field is written, so a reused record keeps nothing of its former state. Link_create,
// Link_cretmp and Link_ntoh all go through here and therefore agree on what an unresolved link
// looks like.
void orec_link_new(Link *l, int32_t linktype, int32_t msyminx, int32_t lsyminx)
{
    l->linktype = linktype;
    l->msyminx = msyminx;
    l->lsyminx = lsyminx;
    l->linked = 0;
    l->cfunc = 0;
    l->objid = -1;
    l->seginx = -1;
    l->modname = nullptr;
    l->funcname = nullptr;
}

} // namespace

extern "C" {

/* Getters and setters of every listed field. */
#define OREC_DEFINE_FIELD(K, T, f)                                                        \
    T K##_get_##f(const K *rec)                                                           \
    {                                                                                     \
        QVD_NIL(rec);                                                                     \
        return rec->f;                                                                    \
    }                                                                                     \
    int K##_set_##f(K *rec, T value)                                                      \
    {                                                                                     \
        QVD_NIL(rec);                                                                     \
        rec->f = value;                                                                   \
        return 1;                                                                         \
    }
// One getter and one setter result from each row of the field list; the setters answer 1. The
// accessors of dataloc, operand and linked are written out below and must stay off that list, or
// they would be defined twice.
OREC_ALL_FIELDS(OREC_DEFINE_FIELD)
#undef OREC_DEFINE_FIELD

int32_t Dsym_get_dataloc(const Dsym *rec)
{
    QVD_NIL(rec);
    return rec->dataloc;
}

// The value is passed by pointer but copied at once, so the caller's variable need not outlive the
// call. Inst_set_operand follows the same convention.
int Dsym_set_dataloc(Dsym *rec, const int32_t *dataloc)
{
    QVD_NIL(rec);
    QVD_NIL(dataloc);
    rec->dataloc = *dataloc;
    return 1;
}

int32_t Inst_get_operand(const Inst *rec)
{
    QVD_NIL(rec);
    return rec->operand;
}

int Inst_set_operand(Inst *rec, const int32_t *operand)
{
    QVD_NIL(rec);
    QVD_NIL(operand);
    rec->operand = *operand;
    return 1;
}

int Link_set_linked(Link *rec, int32_t linked)
{
    QVD_NIL(rec);
    rec->linked = linked;
    return 1;
}

// Whatever nonzero value Link_set_linked stored reads back as 1, so the result is good as a truth
// value but not for recovering the stored word.
int Link_is_linked(const Link *rec)
{
    QVD_NIL(rec);
    return rec->linked != 0;
}

/* Creation. */

Msym *Msym_create(MTXID ctx, int32_t naminx, int32_t tlstinx, int32_t dlstinx, int32_t flstinx, int32_t mlstinx)
{
    // The braces fill the record by position. All the fields are int32_t, so arguments in the
    // wrong order would compile unnoticed; keep the parameter order equal to the field order.
    Msym *r = orec_alloc<Msym>(ctx);
    if (r != nullptr)
        *r = Msym{naminx, tlstinx, dlstinx, flstinx, mlstinx};
    return r;
}

Msym *Msym_cretmp(int32_t naminx, int32_t tlstinx, int32_t dlstinx, int32_t flstinx, int32_t mlstinx)
{
    orec_tmp_msym = Msym{naminx, tlstinx, dlstinx, flstinx, mlstinx};
    return &orec_tmp_msym;
}

Dsym *Dsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx, const int32_t *dataloc)
{
    // Checked ahead of the allocation, because the initializer below reads through the pointer.
    QVD_NIL(dataloc);
    Dsym *r = orec_alloc<Dsym>(ctx);
    if (r != nullptr)
        *r = Dsym{flavor, naminx, tspcinx, *dataloc};
    return r;
}

Dsym *Dsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx, const int32_t *dataloc)
{
    QVD_NIL(dataloc);
    // The new value is built completely before it is assigned, so dataloc may even point into the
    // static record left by the previous call.
    orec_tmp_dsym = Dsym{flavor, naminx, tspcinx, *dataloc};
    return &orec_tmp_dsym;
}

Fsym *Fsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx, int32_t instinx, int32_t flstinx,
                  int32_t llstinx)
{
    Fsym *r = orec_alloc<Fsym>(ctx);
    if (r != nullptr)
        *r = Fsym{flavor, naminx, tspcinx, instinx, flstinx, llstinx};
    return r;
}

Fsym *Fsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx, int32_t instinx, int32_t flstinx, int32_t llstinx)
{
    orec_tmp_fsym = Fsym{flavor, naminx, tspcinx, instinx, flstinx, llstinx};
    return &orec_tmp_fsym;
}

Tsym *Tsym_create(MTXID ctx, int32_t flavor, int32_t naminx, int32_t tspcinx)
{
    Tsym *r = orec_alloc<Tsym>(ctx);
    if (r != nullptr)
        *r = Tsym{flavor, naminx, tspcinx};
    return r;
}

Tsym *Tsym_cretmp(int32_t flavor, int32_t naminx, int32_t tspcinx)
{
    orec_tmp_tsym = Tsym{flavor, naminx, tspcinx};
    return &orec_tmp_tsym;
}

Tspc *Tspc_create(MTXID ctx, int32_t builtin, int32_t naminx, int32_t alstinx, int32_t dvalinx)
{
    Tspc *r = orec_alloc<Tspc>(ctx);
    if (r != nullptr)
        *r = Tspc{builtin, naminx, alstinx, dvalinx};
    return r;
}

Tspc *Tspc_cretmp(int32_t builtin, int32_t naminx, int32_t alstinx, int32_t dvalinx)
{
    orec_tmp_tspc = Tspc{builtin, naminx, alstinx, dvalinx};
    return &orec_tmp_tspc;
}

Inst *Inst_create(MTXID ctx, uint8_t opcode, uint8_t oparg, uint8_t admode, uint8_t modearg, const int32_t *operand)
{
    QVD_NIL(operand);
    Inst *r = orec_alloc<Inst>(ctx);
    if (r != nullptr)
        *r = Inst{opcode, oparg, admode, modearg, *operand};
    return r;
}

Inst *Inst_cretmp(uint8_t opcode, uint8_t oparg, uint8_t admode, uint8_t modearg, const int32_t *operand)
{
    QVD_NIL(operand);
    orec_tmp_inst = Inst{opcode, oparg, admode, modearg, *operand};
    return &orec_tmp_inst;
}

Link *Link_create(MTXID ctx, int32_t linktype, int32_t msyminx, int32_t lsyminx)
{
    Link *r = orec_alloc<Link>(ctx);
    if (r != nullptr)
        orec_link_new(r, linktype, msyminx, lsyminx);
    return r;
}

Link *Link_cretmp(int32_t linktype, int32_t msyminx, int32_t lsyminx)
{
    orec_link_new(&orec_tmp_link, linktype, msyminx, lsyminx);
    return &orec_tmp_link;
}

Sref *Sref_create(MTXID ctx, int32_t strinx, int32_t line, int32_t instoff)
{
    Sref *r = orec_alloc<Sref>(ctx);
    if (r != nullptr)
        *r = Sref{strinx, line, instoff};
    return r;
}

Sref *Sref_cretmp(int32_t strinx, int32_t line, int32_t instoff)
{
    orec_tmp_sref = Sref{strinx, line, instoff};
    return &orec_tmp_sref;
}

// These answer the size of a record in a file, which is the stride of the hton and ntoh calls. The
// elmtsize that orec_records checks is the C++ sizeof instead, so the two must not be exchanged.
int Msym_sizeof(void) { return MSYM_FILESIZE; }
int Dsym_sizeof(void) { return DSYM_FILESIZE; }
int Fsym_sizeof(void) { return FSYM_FILESIZE; }
int Tsym_sizeof(void) { return TSYM_FILESIZE; }
int Tspc_sizeof(void) { return TSPC_FILESIZE; }
int Inst_sizeof(void) { return INST_FILESIZE; }
int Link_sizeof(void) { return LINK_FILESIZE; }
int Sref_sizeof(void) { return SREF_FILESIZE; }

/* Byte order. */

#define OREC_DEFINE_WORDS_ORDER(K, fields)                                                \
    int K##_hton(const K *recs, int32_t n, uint8_t *out)                                  \
    {                                                                                     \
        QVD_ASSERT(n >= 0);                                                               \
        if (n > 0) {                                                                      \
            QVD_NIL(recs);                                                                \
            QVD_NIL(out);                                                                 \
            orec_words_hton(recs, n, out, fields);                                        \
        }                                                                                 \
        return 1;                                                                         \
    }                                                                                     \
    int K##_ntoh(const uint8_t *in, int32_t n, K *recs)                                   \
    {                                                                                     \
        QVD_ASSERT(n >= 0);                                                               \
        if (n > 0) {                                                                      \
            QVD_NIL(in);                                                                  \
            QVD_NIL(recs);                                                                \
            orec_words_ntoh(in, n, recs, fields);                                         \
        }                                                                                 \
        return 1;                                                                         \
    }
// The caller provides n * FILESIZE bytes: three Sref records of three words each take 36. With n
// equal to 0 the pointers are not examined, so an empty segment may pass null. The field list has
// to be passed as an array, since the templates deduce the word count from its type.
OREC_DEFINE_WORDS_ORDER(Msym, msym_words)
OREC_DEFINE_WORDS_ORDER(Dsym, dsym_words)
OREC_DEFINE_WORDS_ORDER(Fsym, fsym_words)
OREC_DEFINE_WORDS_ORDER(Tsym, tsym_words)
OREC_DEFINE_WORDS_ORDER(Tspc, tspc_words)
OREC_DEFINE_WORDS_ORDER(Sref, sref_words)
#undef OREC_DEFINE_WORDS_ORDER

int Inst_hton(const Inst *recs, int32_t n, uint8_t *out)
{
    QVD_ASSERT(n >= 0);
    if (n > 0) {
        QVD_NIL(recs);
        QVD_NIL(out);
    }
    for (int32_t i = 0; i < n; i++) {
        uint8_t *o = out + static_cast<size_t>(i) * INST_FILESIZE;
        // The first four fields are single bytes and have no byte order; only the operand is
        // converted. PUSH (1) with admode 0x10 (IMM), the other two bytes 0 and operand 258
        // becomes 01 00 10 00 00 00 01 02.
        o[0] = recs[i].opcode;
        o[1] = recs[i].oparg;
        o[2] = recs[i].admode;
        o[3] = recs[i].modearg;
        Be_put32(o + 4, recs[i].operand);
    }
    return 1;
}

int Inst_ntoh(const uint8_t *in, int32_t n, Inst *recs)
{
    QVD_ASSERT(n >= 0);
    if (n > 0) {
        QVD_NIL(in);
        QVD_NIL(recs);
    }
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *p = in + static_cast<size_t>(i) * INST_FILESIZE;
        // Braces do not allow a narrowing conversion, so the operand is cast explicitly. The word
        // fffffffd comes back as -3, as a relative JUMP needs for going backwards.
        recs[i] = Inst{p[0], p[1], p[2], p[3], static_cast<int32_t>(Be_get32(p + 4))};
    }
    return 1;
}

/* File words of a link: linktype, msyminx, lsyminx, linked, cfunc, objid, seginx,
 * modname, funcname. Only the first three carry meaning; the others are written as a
 * new link holds them, and pointers never reach a file. */
int Link_hton(const Link *recs, int32_t n, uint8_t *out)
{
    QVD_ASSERT(n >= 0);
    if (n > 0) {
        QVD_NIL(recs);
        QVD_NIL(out);
    }
    for (int32_t i = 0; i < n; i++) {
        uint8_t *o = out + static_cast<size_t>(i) * LINK_FILESIZE;
        Be_put32(o + 0, recs[i].linktype);
        Be_put32(o + 4, recs[i].msyminx);
        Be_put32(o + 8, recs[i].lsyminx);
        // The state in memory is not consulted from here on, so a link gives the same bytes before
        // and after it has been resolved. The nine words make 36 bytes.
        Be_put32(o + 12, 0);
        Be_put32(o + 16, 0);
        Be_put32(o + 20, -1);
        Be_put32(o + 24, -1);
        Be_put32(o + 28, 0);
        Be_put32(o + 32, 0);
    }
    return 1;
}

int Link_ntoh(const uint8_t *in, int32_t n, Link *recs)
{
    QVD_ASSERT(n >= 0);
    if (n > 0) {
        QVD_NIL(in);
        QVD_NIL(recs);
    }
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *p = in + static_cast<size_t>(i) * LINK_FILESIZE;
        // Only the first 12 bytes of each record are read; the remaining six words are passed over
        // and their fields start afresh. Link_is_linked therefore answers 0 for every link just
        // read.
        orec_link_new(&recs[i], Be_get32(p), Be_get32(p + 4), Be_get32(p + 8));
    }
    return 1;
}

/* Dumps. */

int Msym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Msym *r = orec_records<Msym>(seg, OSID_MSYM);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of MSYM segment (%d):\n", seg->segid);
    // In a record segment numused counts records, whereas orec_name treats the numused of the
    // strings segment as a count of bytes.
    for (int32_t i = 0; i < seg->numused; i++) {
        fprintf(stream, "    msym(%d): %-10s", i, orec_name(strseg, r[i].naminx));
        // The columns do not follow the field order of the file, where tlstinx comes before the
        // other three lists.
        fprintf(stream, " mlst: %s dlst: %s flst: %s tlst: %s\n", OrecInx(r[i].mlstinx).text,
                OrecInx(r[i].dlstinx).text, OrecInx(r[i].flstinx).text, OrecInx(r[i].tlstinx).text);
    }
    return 1;
}

int Dsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Dsym *r = orec_records<Dsym>(seg, OSID_DSYM);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of DSYM segment (%d):\n", seg->segid);
    // The location is printed as a full 32-bit word in hex, so -1 shows as ffffffff, unlike the
    // indexes, which go through OrecInx and lose their high half.
    for (int32_t i = 0; i < seg->numused; i++)
        fprintf(stream, "    dsym(%d): %-10s tspec: %s loc: %x flavor: %s\n", i, orec_name(strseg, r[i].naminx),
                OrecInx(r[i].tspcinx).text, static_cast<unsigned>(r[i].dataloc), Decl_flavname(r[i].flavor));
    return 1;
}

int Fsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Fsym *r = orec_records<Fsym>(seg, OSID_FSYM);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of FSYM segment (%d):\n", seg->segid);
    for (int32_t i = 0; i < seg->numused; i++) {
        fprintf(stream, "    fsym(%d): %-10s tspec: %s inst: %s flst: %s", i, orec_name(strseg, r[i].naminx),
                OrecInx(r[i].tspcinx).text, OrecInx(r[i].instinx).text, OrecInx(r[i].flstinx).text);
        fprintf(stream, " llst: %s flavor: %s\n", OrecInx(r[i].llstinx).text, Decl_flavname(r[i].flavor));
    }
    return 1;
}

int Tsym_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Tsym *r = orec_records<Tsym>(seg, OSID_TSYM);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of TSYM segment (%d):\n", seg->segid);
    for (int32_t i = 0; i < seg->numused; i++)
        fprintf(stream, "    tsym(%d): %-10s tspec: %s flavor: %s\n", i, orec_name(strseg, r[i].naminx),
                OrecInx(r[i].tspcinx).text, Decl_flavname(r[i].flavor));
    return 1;
}

int Tspc_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Tspc *r = orec_records<Tspc>(seg, OSID_TSPC);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of TSPC segment (%d):\n", seg->segid);
    for (int32_t i = 0; i < seg->numused; i++)
        fprintf(stream, "    tspc(%d): %-10s alst: %s builtin: %s dvalinx: %s\n", i, orec_name(strseg, r[i].naminx),
                OrecInx(r[i].alstinx).text, r[i].builtin != 0 ? "yes" : "no", OrecInx(r[i].dvalinx).text);
    return 1;
}

int Inst_dump(const Oseg *seg, FILE *stream)
{
    const Inst *r = orec_records<Inst>(seg, OSID_INST);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of INST segment (%d):\n", seg->segid);
    for (int32_t i = 0; i < seg->numused; i++) {
        // The number in parentheses is the oparg, not the opcode: an ADD with swapped operands
        // prints "opc = ADD (1)".
        fprintf(stream, "    inst(0x%x): opc = %s (%d)", static_cast<unsigned>(i), inst_opcstr(r[i].opcode),
                r[i].oparg);
        // inst_admstr may appear only once in an argument list, because a second call would
        // overwrite the buffer the first one returned.
        fprintf(stream, " adm = %s (%d) operand = 0x%x\n", inst_admstr(r[i].admode), r[i].modearg,
                static_cast<unsigned>(r[i].operand));
    }
    return 1;
}

int Link_dump(const Oseg *seg, FILE *stream)
{
    const Link *r = orec_records<Link>(seg, OSID_LINK);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of LINK segment (%d):\n", seg->segid);
    // Both indexes are printed whole rather than through OrecInx, so their high halves stay
    // visible here.
    for (int32_t i = 0; i < seg->numused; i++)
        fprintf(stream, "    link(%d): %-5s msym: 0x%x lsym: 0x%x\n", i, Link_typename(r[i].linktype),
                static_cast<unsigned>(r[i].msyminx), static_cast<unsigned>(r[i].lsyminx));
    return 1;
}

int Sref_dump(const Oseg *seg, const Oseg *strseg, FILE *stream)
{
    const Sref *r = orec_records<Sref>(seg, OSID_SREF);
    QVD_NIL(stream);
    fprintf(stream, "  Dump of SREF segment (%d):\n", seg->segid);
    for (int32_t i = 0; i < seg->numused; i++)
        fprintf(stream, "    sref(0x%x): file = %-16s line = %ld instoff = %ld\n", static_cast<unsigned>(i),
                orec_name(strseg, r[i].strinx), static_cast<long>(r[i].line), static_cast<long>(r[i].instoff));
    return 1;
}

/* Lookups. */

Dsym *Dsym_lookup(const Oseg *dsymseg, const Oseg *strseg, const char *name)
{
    Dsym *r = orec_records<Dsym>(dsymseg, OSID_DSYM);
    QVD_NIL(name);
    // The first match in segment order wins. A record whose name cannot be resolved reads as ""
    // and so never matches a non-empty name. The result points into the segment itself, so changes
    // made through it change the segment, and it lasts no longer than that storage.
    for (int32_t i = 0; i < dsymseg->numused; i++)
        if (orec_is_glob_public(r[i].flavor) && strcmp(orec_name(strseg, r[i].naminx), name) == 0)
            return &r[i];
    return nullptr;
}

Fsym *Fsym_lookup(const Oseg *fsymseg, const Oseg *strseg, const char *name, int any)
{
    Fsym *r = orec_records<Fsym>(fsymseg, OSID_FSYM);
    QVD_NIL(name);
    // A nonzero any skips the flavor test, so functions that are not global and public take part
    // too. If such a function shares its name with a public one, whichever comes first in the
    // segment is returned.
    for (int32_t i = 0; i < fsymseg->numused; i++)
        if ((any != 0 || orec_is_glob_public(r[i].flavor)) && strcmp(orec_name(strseg, r[i].naminx), name) == 0)
            return &r[i];
    return nullptr;
}

Fsym *Fsym_instinx2fsym(const Oseg *fsymseg, int32_t instinx)
{
    Fsym *r = orec_records<Fsym>(fsymseg, OSID_FSYM);
    // Whole words are compared, without the 16-bit mask used for names: 5 does not find a record
    // holding 0x10005. This is also no range search, so an index that is not stored in some record
    // gives null.
    for (int32_t i = 0; i < fsymseg->numused; i++)
        if (r[i].instinx == instinx)
            return &r[i];
    return nullptr;
}

Sref *Sref_lookup(const Oseg *srefseg, int32_t instoff)
{
    Sref *r = orec_records<Sref>(srefseg, OSID_SREF);
    if (srefseg->numused == 0)
        return r;
    int32_t last = 0;
    // Finds the last record whose instoff does not exceed the given one, relying on ascending
    // order, since the first larger entry ends the loop. With offsets 0, 4 and 9, a search for 6
    // stops at the 9 and gives record 1. An offset before the first entry gives record 0, and
    // among equal offsets the last one wins.
    for (int32_t i = 0; i < srefseg->numused && r[i].instoff <= instoff; i++)
        last = i;
    return &r[last];
}

/* Instruction utilities. */

int32_t Inst_ptr2offset(const Oseg *instseg, const Inst *inst)
{
    const Inst *base = orec_records<Inst>(instseg, OSID_INST);
    QVD_NIL(inst);
    // Pointer subtraction counts records, not bytes, so the fourth instruction gives 3. The
    // instruction must lie in this segment's storage; for any other pointer the difference is
    // undefined.
    return static_cast<int32_t>(inst - base);
}

const char *inst_opcstr(int opcode)
{
    // The opcode field is a whole byte, so values from 66 to 255 can arrive from object code, and
    // the table has no rows for them.
    if (opcode < 0 || opcode > OP_LAST)
        return "???";
    return orec_opnames[opcode];
}

const char *inst_admstr(int admode)
{
    // For admode 0x2c the type is 2 and the flag bits are 4 and 8, which gives "STK+INX+NP". The
    // unused types 6 and 7 give an empty name, but their flags are still appended; bit 7 is
    // ignored.
    int type = INST_ADM_TYPE(admode);
    const char *name = type <= AMT_LAST ? orec_admnames[type] : "";
    // This replaces the text of the previous call, and the flags are then appended behind it.
    // strcat checks no bound, so new flags or longer names must keep the longest result, now 18
    // characters, below the size of the buffer.
    snprintf(orec_admbuf, sizeof orec_admbuf, "%s", name);
#define OREC_ADMFLAG(bit, c, text)                                                        \
    if (admode & (bit))                                                                   \
        strcat(orec_admbuf, text);
    INST_ADMFLAGS(OREC_ADMFLAG)
#undef OREC_ADMFLAG
    return orec_admbuf;
}

const char *Link_typename(int linktype)
{
    // The link type is a full 32-bit word taken from a file, so both ends of the range need the
    // test before indexing.
    if (linktype < 0 || linktype > LT_LAST)
        return "";
    return orec_linknames[linktype];
}

int Inst_dumpone(const Oseg *instseg, const Inst *inst, FILE *stream)
{
    QVD_NIL(inst);
    QVD_NIL(stream);
    // A null segment is allowed for an instruction that stands alone, such as one from
    // Inst_cretmp; its position is then left out. If a segment is given, the instruction must
    // belong to it, because the position is computed from the segment's base.
    if (instseg != nullptr)
        fprintf(stream, "inst(0x%x): ", static_cast<unsigned>(Inst_ptr2offset(instseg, inst)));
    fprintf(stream, "op = %s (%d)", inst_opcstr(inst->opcode), inst->oparg);
    fprintf(stream, " adm = %s (%d) operand = 0x%x\n", inst_admstr(inst->admode), inst->modearg,
            static_cast<unsigned>(inst->operand));
    return 1;
}

} // extern "C"
