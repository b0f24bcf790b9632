// Copies, frees, compares, assigns and measures composites by treating a body, nested bodies
// included, as one flat run of cells. Cpst_getbody finds that run for either kind of composite
// cell, and its count cell gives the length. Copying, freeing and zapping visit the cells by
// index, while dumping and measuring step from member to member with Cpst_nextmember. Work on a
// single member goes back through the Dutl functions, and both Cpst_assign and Cpst_cpst2cpst rest
// on Cpst_copy.
#define QVD_SRC "src/acc/cpst"
#include "acc/cpst.h"

#include <string.h>

#include "acc/dutl.h"
#include "acc/exec_ptrs.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

bool cpst_is_comp(const Dval *cell) { return Dval_get_basetype(cell) == BT_COMP; }

constexpr int CPST_MSG_SIZE = 4900;  /* operand of cast is not of the same size as the destination type */
constexpr int CPST_MSG_MATCH = 4901; /* operand of cast does not match the destination type */

/* Undoes a copy that failed at body cell `failed`: member copies made before it are freed,
 * and no cell of the block is left pointing at storage it does not own. */
void cpst_undo_copy(Dval *block, int32_t size, int32_t failed)
{
    // Cells from `failed` on still hold the source's pointers from the block move, so they are
    // only cleared; freeing them would destroy the source's storage. With failed = 3, owning cells
    // among 1 and 2 are freed, and those from 3 on are just cleared.
    for (int32_t i = 1; i < size; i++) {
        Dval *c = block + i;
        if (!Dval_owns_storage_bt(Dval_get_basetype(c)))
            continue;
        if (i < failed)
            Dutl_free(c);
        Dval_set_dvflags(c, 0);
        Dval_set_ptrval(c, 0);
    }
}

} // namespace

extern "C" {

// A RELP cell's value is a distance in cells from the cell itself, so 1 means the very next cell.
// The body comes back writable even for a const cell.
Dval *Cpst_getbody(const Dval *cell)
{
    QVD_NIL(cell);
    QVD_ASSERT(Dval_get_gnrcbt(cell) == BT_COMP);
    QVD_ASSERT(Dval_is_init(cell));
    Dval *body = nullptr;
    if (Dval_is_absp(cell))
        body = static_cast<Dval *>(Dval_get_ptr(cell));
    else if (Dval_is_relp(cell))
        body = const_cast<Dval *>(cell) + Dval_get_ival(cell);
    else
        QVD_ASSERT(false);
    QVD_NIL(body);
    QVD_ASSERT(Dval_get_basetype(body) == BT_INTEGER);
    return body;
}

int32_t Cpst_bodysize(const Dval *cell)
{
    const Dval *body = Cpst_getbody(cell);
    QVD_ASSERT(!nil(body));
    QVD_ASSERT(Dval_get_basetype(body) == BT_INTEGER);
    return Dval_get_ival(body);
}

// A nested composite is stepped over with its whole body. In a body of 5 cells (count, integer,
// composite, count 2, integer), the member after cell 2 is cell 2 + 1 + 2 = 5, which is the end.
Dval *Cpst_nextmember(const Dval *member)
{
    QVD_NIL(member);
    auto *cell = const_cast<Dval *>(member);
    if (!cpst_is_comp(cell))
        return cell + 1;
    QVD_ASSERT(Dval_is_relp(cell));
    QVD_ASSERT(Dval_get_ival(cell) == 1);
    return cell + 1 + Cpst_bodysize(cell);
}

// Tests equality only: 2 means different and implies no order. Sizes are compared first so that
// the loop cannot run past the shorter body.
int Cpst_compare(const Dval *left, const Dval *right)
{
    const Dval *lbody = Cpst_getbody(left);
    const Dval *rbody = Cpst_getbody(right);
    int32_t lsize = Dval_get_ival(lbody);
    int32_t rsize = Dval_get_ival(rbody);
    if (lsize != rsize)
        return 2;
    for (int32_t i = 0; i < lsize; i++)
        if (Dutl_compare(lbody + i, rbody + i) != 0)
            return 2;
    return 0;
}

// With a null block the body is allocated in ctx, and freed again if a member fails. A block
// passed in must have room for the whole body and stays the caller's on failure. dst is written
// only after every member has been copied.
int Cpst_copy(MTXID ctx, const Dval *src, Dval *dst, Dval *block)
{
    QVD_NIL(src);
    QVD_NIL(dst);
    QVD_ASSERT(Dval_is_init(src));
    const Dval *body = Cpst_getbody(src);
    int32_t size = Dval_get_ival(body);
    QVD_ASSERT(size > 0 && size < 999);
    bool ownblock = block == nullptr;
    if (ownblock && (block = static_cast<Dval *>(Mtx_alloc(ctx, static_cast<size_t>(size) * sizeof(Dval)))) == nullptr)
        return 0;
    if (block != body)
        memmove(block, body, static_cast<size_t>(size) * sizeof(Dval));
    for (int32_t i = 1; i < size; i++) {
        Dval *c = block + i;
        int bt = Dval_get_basetype(c);
        if (Dval_owns_storage_bt(bt)) {
            // The cell is set aside first because c is both the source and the destination of the
            // member copy.
            Dval member = *c;
            if (!Dutl_copy(ctx, &member, c)) {
                cpst_undo_copy(block, size, i);
                if (ownblock)
                    Mtx_free(ctx, block);
                return 0;
            }
        } else if (bt == BT_COMP) {
            // A nested body has already moved with the block and its relative distance still
            // holds, so only the context changes. Its members come up later in this same loop.
            QVD_ASSERT(!Dval_is_absp(c));
            Dval_set_utlval(c, ctx);
        }
    }
    Dval_fill(dst, BT_COMP, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(dst, block);
    return 1;
}

int Cpst_free(Dval *cell, int freebody)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return 1;
    Cpst_zap_ptrs(cell);
    Dval *body = Cpst_getbody(cell);
    int32_t size = Dval_get_ival(body);
    QVD_ASSERT(size > 0 && size < 999);
    int ok = 1;
    for (int32_t i = 1; i < size; i++) {
        Dval *c = body + i;
        // Only cells with storage of their own are freed; a nested composite is RELP and its
        // members are reached by the loop itself. One failure does not stop the rest, but it keeps
        // the body block.
        if (Dval_is_init(c) && Dval_is_absp(c) && !Dutl_free(c))
            ok = 0;
    }
    if (ok && freebody && Dval_is_absp(cell))
        Mtx_free(Dval_get_utlval(cell), body);
    return ok;
}

int Cpst_assign(Dval *target, const Dval *source)
{
    QVD_NIL(target);
    QVD_NIL(source);
    if (!Dval_is_init(target)) {
        // The copy refills the whole target cell, so its generic mark is saved and put back.
        int generic = Dval_is_generic(target);
        if (!Cpst_copy(Dval_get_utlval(target), source, target, nullptr))
            return 0;
        Dval_set_generic(target, generic);
        return 1;
    }
    Dval *body = Cpst_getbody(target);
    if (body == Cpst_getbody(source))
        return 1;
    QVD_ASSERT(Cpst_bodysize(source) == Dval_get_ival(body));
    // An initialized target keeps its body block, which also serves a composite inside an array
    // slot. Its members must be freed before the copy overwrites their pointers; the cell `copy`
    // is thrown away because target already points at the body.
    Cpst_free(target, 0);
    Dval copy;
    if (!Cpst_copy(Dval_get_utlval(target), source, &copy, body))
        return 0;
    return 1;
}

int Cpst_sametype(const Dval *left, const Dval *right)
{
    const Dval *lbody = Cpst_getbody(left);
    const Dval *rbody = Cpst_getbody(right);
    int32_t size = Dval_get_ival(lbody);
    if (size != Dval_get_ival(rbody))
        return 0;
    for (int32_t i = 1; i < size; i++)
        if (!Dutl_sametype(lbody + i, rbody + i))
            return 0;
    return 1;
}

int Cpst_zap_ptrs(const Dval *cell)
{
    QVD_NIL(cell);
    if (!Dval_is_init(cell))
        return 1;
    const Dval *body = Cpst_getbody(cell);
    int32_t size = Dval_get_ival(body);
    // The range ends at the address of the body's last byte, not one past it.
    Exec_zap_ptrs(body, reinterpret_cast<const char *>(body + size) - 1);
    for (int32_t i = 1; i < size; i++)
        Dutl_zap_ptrs(body + i);
    return 1;
}

int Cpst_dump(const Dval *cell, int depth, FILE *stream)
{
    QVD_NIL(stream);
    const Dval *body = Cpst_getbody(cell);
    const Dval *end = body + Dval_get_ival(body);
    Dutl_dump(body, depth, stream);
    for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m))
        Dutl_dump(m, depth, stream);
    return 1;
}

long cpst_size(const Dval *cell)
{
    const Dval *body = Cpst_getbody(cell);
    const Dval *end = body + Dval_get_ival(body);
    long size = DVAL_STORED_SIZE + dutl_size(body);
    for (const Dval *m = body + 1; m < end; m = Cpst_nextmember(m))
        size += dutl_size(m);
    return size;
}

Dval *Cpst_cpst2cpst(MTXID ctx, Dval *source, const Dval *prototype, int copy)
{
    QVD_NIL(source);
    QVD_NIL(prototype);
    const Dval *sbody = Cpst_getbody(source);
    const Dval *pbody = Cpst_getbody(prototype);
    int32_t size = Dval_get_ival(sbody);
    if (size != Dval_get_ival(pbody)) {
        ESTK_PUSH(EMI_WARNING, CPST_MSG_SIZE);
        return nullptr;
    }
    /* Every cell counts, count cells and nested bodies included. */
    for (int32_t i = 0; i < size; i++)
        if (Dval_get_basetype(sbody + i) != Dval_get_basetype(pbody + i)) {
            ESTK_PUSH(EMI_WARNING, CPST_MSG_MATCH);
            return nullptr;
        }
    // Without a copy the source comes back unchanged once its shape has passed.
    if (!copy)
        return source;
    Dval *tmp = Dval_tmpget();
    if (!Cpst_copy(ctx, source, tmp, nullptr)) {
        Dval_fill(tmp, BT_VOID, 0, MTXID_BAD, 0);
        return nullptr;
    }
    return tmp;
}

} // extern "C"
