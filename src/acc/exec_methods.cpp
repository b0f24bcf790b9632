// Expands the method list into a static table, looks up names in it, runs the method-call trace
// and supplies the stack-cell helpers of the method instructions. For a traced call,
// exec_method_trace_begin finds the names, asks the wanted hook and fills a small state, which the
// head and tail functions then go by. Both lookups scan linearly up to the null-named end row. The
// cell helpers share one ownership rule: an initialised ABSP cell that is not a reference owns its
// body, which must be freed before the cell is lost.
#define QVD_SRC "src/acc/exec_methods"
#include "acc/exec_methods.h"

#include <string.h>

#include <string_view>

#include "acc.obj/xstk.h"
#include "acc.tree/methods.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec_mhelp.h"
#include "emi/estk.h"
#include "util/qvd.h"

const BltinMethod bltin_methods[BLTIN_METHOD_ROWS + 1] = {
#define BLTIN_METHOD_ROW(recv, name, no, op, mod, np) {name, recv, no, op, mod, np},
    BLTIN_METHODS(BLTIN_METHOD_ROW)
#undef BLTIN_METHOD_ROW
    {nullptr, 0, 0, 0, 0, 0}};

namespace {

constexpr int bltin_count_rows()
{
    int n = 0;
#define BLTIN_COUNT_ROW(recv, name, no, op, mod, np) ++n;
    BLTIN_METHODS(BLTIN_COUNT_ROW)
#undef BLTIN_COUNT_ROW
    return n;
}
constexpr int bltin_count_modifying()
{
    int n = 0;
// Adds the flag itself, so the sum counts rows only while each mod is 0 or 1.
#define BLTIN_COUNT_MOD(recv, name, no, op, mod, np) n += (mod);
    BLTIN_METHODS(BLTIN_COUNT_MOD)
#undef BLTIN_COUNT_MOD
    return n;
}
// A list too long for bltin_methods would not compile anyway, but one too short would just leave
// zeroed rows after the end row; this stops both.
static_assert(bltin_count_rows() == BLTIN_METHOD_ROWS, "the method table has 271 rows");
static_assert(bltin_count_modifying() == 34, "34 methods may change their receiver");

/* Installed by the trace module; all null while method calls are not traced. */
ExecMethodTraceHooks exec_mtrace{};

} // namespace

const BltinTraceType bltin_trace_types[] = {
#define BLTIN_TRACE_ROW(name, recv) {name, recv},
    BLTIN_TRACE_TYPES(BLTIN_TRACE_ROW)
#undef BLTIN_TRACE_ROW
    {nullptr, 0}};

namespace {

// The first row with this receiver wins, so a type listed under several names is reported by the
// first. Null means that the receiver has no trace name, and its calls go untraced.
const char *exec_trace_type_name(int receiver)
{
    for (const BltinTraceType *t = bltin_trace_types; t->name != nullptr; ++t)
        if (t->receiver == receiver)
            return t->name;
    return nullptr;
}

} // namespace

int exec_get_method_name(int receiver, int number, const char **type, const char **name,
                         int32_t *nparams)
{
    const char *tname = exec_trace_type_name(receiver);
    if (tname == nullptr)
        return 0;
    for (const BltinMethod *m = bltin_methods; m->name != nullptr; ++m) {
        if (m->receiver == receiver && m->number == number) {
            if (type != nullptr)
                *type = tname;
            if (name != nullptr)
                *name = m->name;
            if (nparams != nullptr)
                *nparams = m->nparams;
            return 1;
        }
    }
    return 0;
}

int exec_have_trace_type_method(const char *names)
{
    QVD_NIL(names);
    std::string_view s(names);
    size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return 0;
    // Only the first colon splits: "a:b:c" asks for method "b:c" of type "a".
    std::string_view tname = s.substr(0, colon), mname = s.substr(colon + 1);
    for (const BltinTraceType *t = bltin_trace_types; t->name != nullptr; ++t) {
        if (tname != t->name)
            continue;
        for (const BltinMethod *m = bltin_methods; m->name != nullptr; ++m)
            if (m->receiver == t->receiver && mname == m->name)
                return 1;
        // The first type row of that name decides; later rows are not tried.
        return 0;
    }
    return 0;
}

void Exec_set_method_trace_hooks(const ExecMethodTraceHooks *hooks)
{
    exec_mtrace = hooks != nullptr ? *hooks : ExecMethodTraceHooks{};
}

void exec_method_trace_begin(ExecMethodTrace *mt, XCON *xcon, int receiver, int number,
                             const Dval *receiver_cell)
{
    QVD_NIL(mt);
    *mt = ExecMethodTrace{0, nullptr, nullptr};
    if (exec_mtrace.wanted == nullptr)
        return;
    int32_t nparams = 0;
    // A call without a name pair ends here with traced still 0, and the wanted hook is not asked.
    if (!exec_get_method_name(receiver, number, &mt->type, &mt->method, &nparams))
        return;
    if (!exec_mtrace.wanted(mt->type, mt->method))
        return;
    mt->traced = 1;
    if (exec_mtrace.enter != nullptr)
        exec_mtrace.enter(xcon, mt->type, mt->method, receiver_cell, nparams);
}

void exec_method_trace_head(const ExecMethodTrace *mt, XCON *xcon)
{
    // The hook is read again here, so removing the hooks during a traced call just drops its
    // remaining lines.
    if (mt->traced && exec_mtrace.exit_head != nullptr)
        exec_mtrace.exit_head(xcon, mt->type, mt->method);
}

void exec_method_trace_tail(const ExecMethodTrace *mt, XCON *xcon, int pushed)
{
    if (mt->traced && exec_mtrace.exit_tail != nullptr)
        exec_mtrace.exit_tail(xcon, mt->type, mt->method, pushed);
}

/* ---- helpers shared by the method instructions ------------------------------------ */

Dval *exec_marg(XCON *xcon, int32_t n, int32_t i)
{
    // With n = 3, argument 1 lies at depth 2 and argument 3 at depth 0, the top.
    return Xstk_getdval(xcon->xstk, n - i);
}

Dval *exec_marg_deref(XCON *xcon, int32_t n, int32_t i)
{
    Dval *cell = Exec_deref(xcon, exec_marg(xcon, n, i));
    if (cell == nullptr)
        ESTK_PUSH(EMI_SERIOUS, 4308);
    return cell;
}

const char *exec_marg_text(XCON *xcon, int32_t n, int32_t i)
{
    Dval *cell = exec_marg_deref(xcon, n, i);
    if (cell == nullptr)
        return nullptr;
    if (!Dval_is_init(cell)) {
        ESTK_PUSH(EMI_WARNING, 4300);
        return nullptr;
    }
    // The type is asserted, not reported, so callers may ask for text only where the argument is a
    // string.
    QVD_ASSERT(Dval_get_basetype(cell) == BT_STRING);
    return Dstr_dval2str(cell);
}

bool exec_operand_spends_top(XCON *xcon, const Inst *inst)
{
    // Only the plain form counts: stack mode, operand 0, neither offset nor index flag.
    if (INST_ADM_TYPE(inst->admode) != AMT_STACK || inst->operand != 0 ||
        INST_ADM_FLAGS(inst->admode) & (AMF_OFF | AMF_INX))
        return false;
    if (Xstk_size(xcon->xstk) <= 0)
        return false;
    const Dval *top = Xstk_gettos_dval(xcon->xstk);
    // A BT_PTR cell can be ABSP too, but its address belongs to another cell, so it never counts
    // as owning a body.
    return Dval_get_basetype(top) != BT_PTR && Dval_is_init(top) && Dval_is_absp(top) &&
           Dval_get_ptr(top) != nullptr;
}

// Does not test for BT_PTR; the caller must have ruled references out. Clearing the flags makes a
// second release of the same cell do nothing.
void exec_release(Dval *cell)
{
    if (Dval_is_init(cell) && Dval_is_absp(cell) && Dval_get_ptr(cell) != nullptr)
        Dutl_free(cell);
    Dval_set_dvflags(cell, 0);
}

int exec_overwrite_top(XCON *xcon, const Dval *cell)
{
    Dval *top = Xstk_gettos_dval(xcon->xstk);
    // The old body is freed before the new cell is written, so cell must not share its body with
    // the top.
    if (Dval_get_basetype(top) != BT_PTR && Dval_is_init(top) && Dval_is_absp(top) &&
        Dval_get_ptr(top) != nullptr)
        Dutl_free(top);
    return Xstk_replace(xcon->xstk, XSTKPTR_BAD, cell);
}

// The result lives in the shared exec_tmpdval, so the next call overwrites it; push or copy it
// first.
Dval *exec_mresult(int bt, int32_t word)
{
    Dval_fill(&exec_tmpdval, bt, DVF_INIT, MTXID_BAD, 0);
    exec_tmpdval.v.pval = 0;
    exec_tmpdval.v.ival = word;
    return &exec_tmpdval;
}

void exec_mbody(Dval *cell, int bt, MTXID ctx, void *body)
{
    Dval_fill(cell, bt, DVF_INIT | DVF_ABSP, ctx, 0);
    Dval_set_ptr(cell, body);
}
