// Remembers where reference cells lie on the value stacks and rewrites those cells when the
// storage they point into moves or goes away. Tracking appends an entry, popping removes the last
// one, and forgetting a stack squeezes out its entries. Moving and zapping walk the table, resolve
// each entry to its cell through the installed hook and compare the address held there with a byte
// range.
#define QVD_SRC "src/acc/exec_ptrs"
#include "acc/exec_ptrs.h"

#include <stdint.h>
#include <stdio.h>

#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

/* One tracked reference: the stack it was pushed onto and its position there. */
struct ExecPtrEntry {
    Xstk *stack;
    int32_t position;
};

/* Process-wide: the table, in a context of its own opened at first use; and the hooks
 * through which the interpreter lends its value stacks. */
MTXID exec_ptr_mtxid = MTXID_BAD;
ExecPtrEntry *exec_ptr_table = nullptr;
int32_t exec_ptr_count = 0;
// Counted in entries, not bytes; exec_ptr_count never exceeds it.
int32_t exec_ptr_capacity = 0;
ExecStackHooks exec_hooks = {nullptr, nullptr, nullptr};

constexpr int32_t EXEC_PTR_FIRST = 100;

Dval *exec_entry_cell(const ExecPtrEntry &e)
{
    // Null while no cell hook is installed; moving and zapping skip such entries.
    return exec_hooks.cell != nullptr ? exec_hooks.cell(e.stack, e.position) : nullptr;
}

/* The table has room for one more entry, or 4310 has been pushed. Grows by doubling
 * rather than refusing a 101st reference. */
bool exec_ptr_room()
{
    if (exec_ptr_count < exec_ptr_capacity)
        return true;
    if (exec_ptr_mtxid == MTXID_BAD && (exec_ptr_mtxid = MTX_OPEN()) == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, 4310);
        return false;
    }
    // Capacities run 100, 200, 400 and so on.
    int32_t grown = exec_ptr_capacity == 0 ? EXEC_PTR_FIRST : exec_ptr_capacity * 2;
    size_t bytes = static_cast<size_t>(grown) * sizeof(ExecPtrEntry);
    void *block = exec_ptr_table == nullptr ? Mtx_alloc(exec_ptr_mtxid, bytes)
                                            : Mtx_realloc(exec_ptr_mtxid, exec_ptr_table, bytes);
    // The old table and capacity are replaced only after success, so a failed growth leaves the
    // tracked entries usable.
    if (block == nullptr) {
        ESTK_PUSH(EMI_WARNING, 4310);
        return false;
    }
    exec_ptr_table = static_cast<ExecPtrEntry *>(block);
    exec_ptr_capacity = grown;
    return true;
}

bool exec_in_range(intptr_t word, intptr_t low, intptr_t high) { return word >= low && word <= high; }

} // namespace

extern "C" {

void Exec_set_stack_hooks(const ExecStackHooks *hooks)
{
    if (hooks == nullptr)
        exec_hooks = {nullptr, nullptr, nullptr};
    else
        exec_hooks = *hooks;
}

int Exec_ptrs_tracked(void) { return 1; }

int Exec_move_ptrs(const void *low, const void *high, const void *newlow)
{
    auto lo = reinterpret_cast<intptr_t>(low);
    auto hi = reinterpret_cast<intptr_t>(high);
    auto nlo = reinterpret_cast<intptr_t>(newlow);
    if (lo == nlo)
        return 1;
    Xstk *current = exec_hooks.current != nullptr ? exec_hooks.current() : nullptr;
    /* The running stack is relocated whole; entries of other stacks one by one. */
    if (current != nullptr && exec_hooks.move_ptrs != nullptr)
        exec_hooks.move_ptrs(current, lo, hi, nlo);
    for (int32_t i = 0; i < exec_ptr_count; i++) {
        const ExecPtrEntry &e = exec_ptr_table[i];
        // These were already relocated above, and a second pass could shift them twice when the
        // ranges overlap: with 1000..1099 moving to 1050, a reference to 1010 becomes 1060, which
        // is in range again and would become 1110.
        if (e.stack == current)
            continue;
        Dval *ref = exec_entry_cell(e);
        // The offset into the storage is kept: with low 1000 and newlow 5000, a reference to 1024
        // becomes 5024.
        if (ref != nullptr && exec_in_range(Dval_get_ptrval(ref), lo, hi))
            Dval_set_ptrval(ref, nlo + (Dval_get_ptrval(ref) - lo));
    }
    return 1;
}

int Exec_zap_ptrs(const void *low, const void *high)
{
    auto lo = reinterpret_cast<intptr_t>(low);
    auto hi = reinterpret_cast<intptr_t>(high);
    for (int32_t i = 0; i < exec_ptr_count; i++) {
        Dval *ref = exec_entry_cell(exec_ptr_table[i]);
        if (ref != nullptr && exec_in_range(Dval_get_ptrval(ref), lo, hi)) {
            // Only the word is cleared. The entry stays in the table until its cell is popped or
            // its stack forgotten, which keeps the last-in, first-out order intact.
            Dval_set_ptrval(ref, 0);
            fputs("exec: invalidating pointer due to global data modification\n", stdout);
        }
    }
    return 1;
}

int exec_track_ptr(Xstk *stack, int32_t position)
{
    QVD_NIL(stack);
    if (!exec_ptr_room())
        return 0;
    exec_ptr_table[exec_ptr_count++] = ExecPtrEntry{stack, position};
    return 1;
}

int exec_pop_ptr(const Dval *cell)
{
    QVD_NIL(cell);
    // Compares addresses, so cell must be the one on the stack, not a copy. A cell that is not the
    // last tracked one changes nothing and still answers 1.
    if (exec_ptr_count > 0 && exec_entry_cell(exec_ptr_table[exec_ptr_count - 1]) == cell)
        exec_ptr_count--;
    return 1;
}

int exec_forget_stack(const Xstk *stack)
{
    // Compacts in place: kept never passes i, so no entry is overwritten before it is read, and
    // the others keep their order. Forgetting A in A, B, A leaves B and a count of 1.
    int32_t kept = 0;
    for (int32_t i = 0; i < exec_ptr_count; i++)
        if (exec_ptr_table[i].stack != stack)
            exec_ptr_table[kept++] = exec_ptr_table[i];
    exec_ptr_count = kept;
    return 1;
}

int exec_ptrs_count(void) { return exec_ptr_count; }

} // extern "C"
