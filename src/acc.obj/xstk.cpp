// Stores stack cells in one DVAL segment whose numused is the sole record of depth, so push, pop
// and truncate come down to segment appends and truncations. A position is reduced to its element
// number and then added to the segment's current base, which is fetched afresh on each call
// because an append may move it. Xstk_holds can be asked first about an operand of unknown value,
// since Xstk_ptr2dval asserts on one that is off the stack. Xstk_set_exec_hooks passes cell lookup
// and relocation to the tracked-reference table, and Xstk_free makes that table forget the stack
// before its memory goes.
#define QVD_SRC "src/acc.obj/xstk"
#include "acc.obj/xstk.h"

#include <stdint.h>
#include <stdio.h>

#include "acc.obj/oseg.h"
#include "acc/dval.h"
#include "acc/exec_ptrs.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

void xstk_check(const Xstk *stack)
{
    // The null test has to come before the signature test, which reads through the pointer.
    QVD_NIL(stack);
    QVD_ASSERT(stack->signature == XSTK_SIGNATURE);
}

// Position 0x80003 gives 3. XSTKPTR_BAD gives 65535, which is above the highest element a full
// stack of 65534 cells can have, so it never matches a real cell by accident.
int32_t xstk_elno(XSTKPTR position) { return position & 0xffff; }

// Do not keep the result across a push; callers here fetch it again each time.
Dval *xstk_cells(const Xstk *stack) { return static_cast<Dval *>(stack->seg->data); }

/* The element number a position relative to the top resolves to. */
int32_t xstk_resolve(const Xstk *stack, XSTKPTR position, int32_t k)
{
    // With 5 cells, position -1 and k -1 give base 4 and element 3; position 0x80002 and k 1 also
    // give 3. On an empty stack the top's base is -1.
    int32_t base = position == XSTKPTR_BAD ? stack->seg->numused - 1 : xstk_elno(position);
    // The mask turns a sum just below zero into a large number, -1 into 65535, so the caller's
    // single test against numused catches both ends.
    return (base + k) & 0xffff;
}

/* Cell resolution for the tracked-reference table. A tracked entry can outlive the
 * cell it named (the interpreter pops before it drops the entry), so a position that
 * is no longer on the stack answers null instead of a cell past the top. */
Dval *xstk_tracked_cell(Xstk *stack, int32_t position)
{
    // Answers null where xstk_check would assert, because the tracked-reference table may ask when
    // there is no current stack.
    if (stack == nullptr || stack->signature != XSTK_SIGNATURE)
        return nullptr;
    // With 3 cells left, 0x80002 resolves to the top cell, while 0x80003 has element 3, equal to
    // numused, and gets null.
    int32_t elno = xstk_elno(position);
    if (position == XSTKPTR_BAD || elno >= stack->seg->numused)
        return nullptr;
    return xstk_cells(stack) + elno;
}

} // namespace

extern "C" {

// Allocates the record and then the segment, both in ctx, and writes the signature last, so a
// record without a segment does not leave this function.
Xstk *Xstk_create(MTXID ctx)
{
    auto *stack = static_cast<Xstk *>(Mtx_alloc(ctx, sizeof(Xstk)));
    if (stack == nullptr)
        return nullptr;
    /* A call's stack passes the segment's first 8 cells at once, and growing by a
     * quarter at a time would reallocate it several times per call. */
    Oseg *seg = Oseg_create_sized(ctx, OSID_DVAL, static_cast<int>(sizeof(Dval)), XSTK_FIRST_CELLS);
    // The record is given back when the segment cannot be had, so a null answer leaves nothing of
    // this call allocated in ctx.
    if (seg == nullptr) {
        Mtx_free(ctx, stack);
        return nullptr;
    }
    *stack = Xstk{ctx, seg, XSTK_SIGNATURE};
    return stack;
}

int Xstk_free(Xstk *stack)
{
    xstk_check(stack);
    // Must run before the segment is freed: tracked positions are resolved through stack->seg, and
    // entries left in the table would lead to released memory.
    exec_forget_stack(stack);
    Oseg_free(stack->seg);
    stack->seg = nullptr;
    // The signature is cleared so that the record no longer passes as a stack. The owner context
    // stays in place, because the free below still reads it from the record.
    stack->signature = 0;
    Mtx_free(stack->mtxid, stack);
    return 1;
}

int Xstk_push(Xstk *stack, const Dval *cells, int32_t n)
{
    xstk_check(stack);
    QVD_ASSERT(n >= 0);
    // An empty push succeeds without reading cells or touching the segment.
    if (n == 0)
        return 1;
    // The segment answers the index of the appended cells; callers here learn just whether it
    // worked and take positions from Xstk_makefp or Xstk_gettos_ptr.
    return Oseg_append(stack->seg, cells, n) == OSEGINX_BAD ? 0 : 1;
}

int Xstk_pop(Xstk *stack, int32_t n)
{
    xstk_check(stack);
    int32_t stksize = stack->seg->numused;
    int32_t count = n;
    // Both bounds matter: too large a count would give a negative size, and a negative count would
    // ask for a longer stack. With 5 cells, n 2 leaves 3, and n 5 empties the stack.
    QVD_ASSERT(stksize >= count && count >= 0);
    return Oseg_truncate(stack->seg, stksize - count);
}

int Xstk_truncate(Xstk *stack, XSTKPTR position)
{
    xstk_check(stack);
    // The position names the first cell to go, so 0x80003 keeps elements 0 to 2. Passing a frame
    // pointer from Xstk_makefp thus drops what was pushed since it was taken. Position -1 does not
    // mean the top here.
    return Oseg_truncate(stack->seg, xstk_elno(position));
}

int32_t Xstk_size(const Xstk *stack)
{
    xstk_check(stack);
    return stack->seg->numused;
}

XSTKPTR Xstk_makefp(const Xstk *stack)
{
    xstk_check(stack);
    // One past the top: 3 cells give 0x80003, which names no cell until something is pushed. An
    // empty stack is allowed and gives 0x80000.
    return XSTKPTR_BASE + stack->seg->numused;
}

Dval *Xstk_getdval(Xstk *stack, int32_t k)
{
    xstk_check(stack);
    int32_t size = stack->seg->numused;
    int32_t offset = k;
    // Together the two asserts hold k within 0 to size - 1, so the index below stays inside the
    // stack. With 5 cells, k 0 is element 4 and k 4 is element 0.
    QVD_ASSERT(size - offset > 0);
    QVD_ASSERT(offset >= 0);
    return xstk_cells(stack) + (size - 1 - offset);
}

Dval *Xstk_gettos_dval(Xstk *stack)
{
    xstk_check(stack);
    int32_t size = stack->seg->numused;
    // Without a cell, size - 1 would be -1 and the address would lie before the storage.
    QVD_ASSERT(size > 0);
    return xstk_cells(stack) + (size - 1);
}

XSTKPTR Xstk_gettos_ptr(const Xstk *stack)
{
    xstk_check(stack);
    int32_t size = stack->seg->numused;
    QVD_ASSERT(size > 0);
    // With 3 cells this is 0x80002, one less than Xstk_makefp answers at the same moment.
    return XSTKPTR_BASE + size - 1;
}

XSTKPTR Xstk_relptr(const Xstk *stack, XSTKPTR position, int32_t k)
{
    xstk_check(stack);
    // The top has to exist, as Xstk_gettos_ptr asserts it. The sum itself is not checked against
    // the stack: with 5 cells, -1 and k -1 give 0x80003, but k 1 gives 0x80005, just past the top.
    // Xstk_holds can tell the two apart.
    if (position == XSTKPTR_BAD)
        return Xstk_gettos_ptr(stack) + k;
    return position + k;
}

int Xstk_holds(const Xstk *stack, XSTKPTR position, int32_t k)
{
    xstk_check(stack);
    // The arithmetic is in 64 bits because position and k may be arbitrary operands whose 32-bit
    // sum could overflow.
    int64_t size = stack->seg->numused;
    // Nothing is masked here, unlike in xstk_resolve, so a value outside the range starting at
    // XSTKPTR_BASE is refused and not folded onto a cell. With 5 cells, 0x80006 and k -2 give 4
    // and are held; -1 and k 1 give 5 and are not. An empty stack holds nothing.
    int64_t at = position == XSTKPTR_BAD ? size - 1 + k : static_cast<int64_t>(position) - XSTKPTR_BASE + k;
    return at >= 0 && at < size ? 1 : 0;
}

Dval *Xstk_ptr2dval(Xstk *stack, XSTKPTR position, int32_t k)
{
    xstk_check(stack);
    int32_t elno = xstk_resolve(stack, position, k);
    // The masked element number cannot be negative, so one upper bound is enough. It also catches
    // position -1 on an empty stack, which resolves to 65535.
    QVD_ASSERT(elno < stack->seg->numused);
    return xstk_cells(stack) + elno;
}

int Xstk_replace(Xstk *stack, XSTKPTR position, const Dval *cell)
{
    xstk_check(stack);
    QVD_NIL(cell);
    // Position -1 becomes the top's real position, which asserts that the stack is not empty.
    XSTKPTR xstkptr = position == XSTKPTR_BAD ? Xstk_gettos_ptr(stack) : position;
    QVD_ASSERT(xstkptr != XSTKPTR_BAD);
    Dval *target = Xstk_ptr2dval(stack, xstkptr, 0);
    // The source may be a cell of this same stack, even the target itself, in which case there is
    // nothing to copy. Nothing is appended here, so the storage cannot move between finding the
    // target and writing it.
    if (target != cell)
        *target = *cell;
    return 1;
}

int32_t Xstk_offset(const Xstk *stack, XSTKPTR pos1, XSTKPTR pos2)
{
    (void)stack;
    // The result is signed: from 0x80002 to 0x80005 it is 3, and the other way round -3.
    return xstk_elno(pos2) - xstk_elno(pos1);
}

int Xstk_inframe(const Xstk *stack, XSTKPTR fp, XSTKPTR position)
{
    (void)stack;
    // Without a frame there is no lower limit, so any position counts as inside.
    if (fp == XSTKPTR_BAD)
        return 1;
    // The frame pointer's own position is inside, since the first cell pushed after Xstk_makefp
    // takes it. For fp 0x80003, 0x80003 is in and 0x80002 is out. The size is not consulted, so a
    // position past the top also answers 1.
    return xstk_elno(position) >= xstk_elno(fp) ? 1 : 0;
}

int Xstk_move_ptrs(Xstk *stack, intptr_t low, intptr_t high, intptr_t newlow)
{
    QVD_NIL(stack);
    // Storage that stayed where it was needs no pass over the cells, and an empty stack has none.
    if (low == newlow || stack->seg->numused == 0)
        return 1;
    Dval *cells = xstk_cells(stack);
    for (int32_t i = 0; i < stack->seg->numused; i++) {
        Dval *c = &cells[i];
        // Cells of other base types, and references that are not absolute, are passed over because
        // their contents are not to be read as addresses.
        if (Dval_get_basetype(c) != BT_PTR || !Dval_is_absp(c))
            continue;
        // The reference keeps its distance from the start of the storage: with low 1000, high 1063
        // and newlow 5000, 1016 becomes 5016. Each cell is visited once, so an overlap of the old
        // and new ranges does not shift it twice.
        intptr_t word = Dval_get_ptrval(c);
        if (word >= low && word <= high)
            Dval_set_ptrval(c, word + (newlow - low));
    }
    return 1;
}

int32_t Xstk_dump(const Xstk *stack, int32_t n, FILE *stream)
{
    QVD_NIL(stack);
    QVD_NIL(stream);
    int32_t size = stack->seg->numused;
    // Zero, a negative n or one above the size selects the whole stack, which keeps the loop's
    // first element from falling below 0.
    if (n <= 0 || n > size)
        n = size;
    fprintf(stream, "Top %d stack entries are:\n", n);
    const Dval *cells = xstk_cells(stack);
    // With 10 cells and n 3 this prints elements 7, 8 and 9, numbered from the bottom of the stack
    // and not from the top.
    for (int32_t elno = size - n; elno < size; elno++)
        Dval_dumpcell(&cells[elno], elno, stream);
    return size;
}

int Xstk_set_exec_hooks(Xstk *(*current)(void))
{
    // Passing null on removes all three hooks together, so cell lookup and relocation are not left
    // installed without a current stack.
    if (current == nullptr) {
        Exec_set_stack_hooks(nullptr);
        return 1;
    }
    // The caller chooses just the current-stack function. The table in acc reaches cell lookup and
    // relocation through these pointers, which keeps acc from depending on acc_obj.
    const ExecStackHooks hooks = {current, xstk_tracked_cell, Xstk_move_ptrs};
    Exec_set_stack_hooks(&hooks);
    return 1;
}

} // extern "C"
