// Runs interpreted functions on behalf of C code, in this process or at a remote address.
// Arguments are gathered in an ACCARGS list; Interp_exec resolves module and function to a link
// kept in a process-wide cache, lays the cells on a fresh stack and runs a call instruction it
// builds itself. Interp_execv, Interp_initmod and the local call by name prepare their input and
// go through Interp_exec, while the remote calls write a request body and give it to Rfc_direct.
// Text answers are returned from two process-wide buffers, so a caller must use or copy one before
// the next call of the same kind.
#define QVD_SRC "src/acc/interp"
#include "acc/interp.h"

#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "acc.obj/oseg.h"
#include "acc.obj/xstk.h"
#include "acc.tree/orec.h"
#include "acc/call.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/rfcaddr.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcmsg.h"
#include "acc/xcon.h"
#include "emi/estk.h"
#include "util/htbl.h"
#include "util/qvd.h"

namespace {

constexpr int MSG_UNKNOWN_MODULE = 3001;
constexpr int MSG_MISSING_ARGS = 3002;
constexpr int MSG_BAD_CONVERSION = 3003;
constexpr int MSG_EXTRA_ARGS = 3004;
constexpr int MSG_NO_MEMORY = 3005;
constexpr int MSG_INVALID_POINTER = 4308;
constexpr int MSG_RFCALL_FAILED = 4306;

/* Process-wide state of calls from C. */
struct InterpState {
    MTXID cachemtx = MTXID_BAD; /* holds the cache and its links; lives for the process */
    HTBL *links = nullptr;      /* "module:function" -> LT_FUNC link */
    // Raised on entry to Interp_exec, so runs that fail early and nested runs count too.
    int seq = 0;                /* Interp_exec calls so far */
    // The pointer handed out is into this string and goes stale when the next local call by name
    // changes it.
    std::string localbuf;       /* answer of interp_call_by_name_local */
    std::string remotebuf;      /* answer of Interp_call_by_name2 */
};
InterpState interp_state;

// Copies the cell but not the body it may point to, which stays shared with the source. A full
// list answers 0 and pushes no error entry.
int interp_append(ACCARGS *args, const Dval &cell)
{
    if (args->nargs >= INTERP_MAXARGS)
        return 0;
    args->args[args->nargs++] = cell;
    return 1;
}

/* The link cache, made at the first call; null after 3005. */
HTBL *interp_link_cache()
{
    if (interp_state.links != nullptr)
        return interp_state.links;
    // The context is kept when Htbl_create fails, so a later call tries again in the same context
    // instead of opening another.
    if (interp_state.cachemtx == MTXID_BAD)
        interp_state.cachemtx = MTX_OPEN();
    if (interp_state.cachemtx != MTXID_BAD)
        interp_state.links = Htbl_create(interp_state.cachemtx);
    if (interp_state.links == nullptr)
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
    return interp_state.links;
}

/* The formals' prototype cells of a public function; false when the symbols cannot be
 * read. */
bool interp_formals(Oset *oset, OBJID objid, const char *fname, std::vector<const Dval *> *protos)
{
    Oseg *fsyms = Omgr_lockseg(oset, objid, OSID_FSYM);
    if (fsyms == nullptr)
        return false;
    Oseg *strs = Omgr_lockseg(oset, objid, OSID_STR);
    bool ok = strs != nullptr;
    const Fsym *fsym = ok ? Fsym_lookup(fsyms, strs, fname, 0) : nullptr;
    ok = fsym != nullptr;
    // The formals are a run of indices starting at flstinx and closed by OSEGINX_BAD; each index
    // leads to a Dsym, from there to its Tspc and on to the prototype cell. With flstinx 40,
    // entries at 40 and 41 and the end mark at 42, two prototypes are collected. A hole anywhere
    // in the chain fails the whole lookup.
    for (int32_t inx = ok ? fsym->flstinx : -1; ok; inx++) {
        const int32_t *entry = static_cast<const int32_t *>(Omgr_inx2ptr(oset, objid, inx));
        if (entry == nullptr) {
            ok = false;
            break;
        }
        if (*entry == OSEGINX_BAD)
            break;
        const Dsym *dsym = static_cast<const Dsym *>(Omgr_inx2ptr(oset, objid, *entry));
        const Tspc *tspc = dsym == nullptr ? nullptr
                                           : static_cast<const Tspc *>(Omgr_inx2ptr(oset, objid, dsym->tspcinx));
        const Dval *proto = tspc == nullptr ? nullptr
                                            : static_cast<const Dval *>(Omgr_inx2ptr(oset, objid, tspc->dvalinx));
        if (proto == nullptr) {
            ok = false;
            break;
        }
        protos->push_back(proto);
    }
    // Reached with the string segment possibly not locked, but the symbol segment is locked on
    // every path to here, so it is released without a test.
    if (strs != nullptr)
        Omgr_unlseg(oset, objid, OSID_STR);
    Omgr_unlseg(oset, objid, OSID_FSYM);
    return ok;
}

/* Whether a cell may stand for a formal as it is: the formal is generic, or the cell
 * has the formal's type (a generic cell by the type it holds, and it is then handed
 * over plain). Generic formals receive the cell marked generic. */
bool interp_fits(Dval *cell, const Dval *proto)
{
    if (Dval_get_basetype(proto) == BT_GENERIC) {
        Dval_set_generic(cell, 1);
        return true;
    }
    bool generic = Dval_is_generic(cell);
    // The mark has to be off before the comparison, so that Dutl_sametype sees the held type and
    // not a generic cell.
    Dval_set_generic(cell, 0);
    if (Dutl_sametype(cell, proto))
        return true;
    // No match: the mark goes back, so that the conversion that may follow starts from the cell as
    // it was given.
    Dval_set_generic(cell, generic ? 1 : 0);
    return false;
}

/* Checks the argument cells against the formals, in place: their number, and each
 * cell's type, converting those of another type (INTERP_ARGS_CONVERT) or refusing
 * them (INTERP_ARGS_CHECK). Code is compiled for the types it declares, so a call
 * with other cells must not reach it. */
int interp_convert_args(MTXID work, Oset *oset, OBJID objid, const char *fname, Dval *cells, int32_t n,
                        int mode)
{
    std::vector<const Dval *> protos;
    if (!interp_formals(oset, objid, fname, &protos))
        return 0;
    /* Conversions answer temporary cells, ten per instruction: each is copied out at
     * once and the temporaries of an instruction this call is nested in come back. */
    struct TmpGuard {
        DvalTmpState state;
        TmpGuard() { Dval_tmpsave(&state); }
        ~TmpGuard() { Dval_tmprestore(&state); }
    } guard;
    for (int32_t i = 0; i < n; i++) {
        // Surplus cells are noticed when the loop reaches them. With 3 cells for 2 formals, cells
        // 0 and 1 are checked and perhaps converted first, then index 2 meets protos.size() of 2
        // and gives 3004.
        if (static_cast<size_t>(i) >= protos.size()) {
            ESTK_PUSH(EMI_WARNING, MSG_EXTRA_ARGS);
            return 0;
        }
        const Dval *proto = protos[static_cast<size_t>(i)];
        if (!interp_fits(&cells[i], proto)) {
            if (mode == INTERP_ARGS_CHECK) {
                ESTK_PUSH(EMI_WARNING, MSG_BAD_CONVERSION);
                return 0;
            }
            /* A copy: the caller keeps its argument list as it was. */
            Dval_tmpclear();
            Dval *converted = Dutl_convert(work, &cells[i], proto, 1);
            if (converted == nullptr) {
                ESTK_PUSH(EMI_WARNING, MSG_BAD_CONVERSION);
                return 0;
            }
            cells[i] = *converted;
        }
    }
    // The loop runs over the cells given, so too few of them pass it without complaint; 1 cell for
    // 2 formals is refused here.
    if (static_cast<size_t>(n) < protos.size()) {
        ESTK_PUSH(EMI_WARNING, MSG_MISSING_ARGS);
        return 0;
    }
    return 1;
}

/* The cached link of mname:fname, linked; null on failure; *noinit when the function
 * is a missing "__INIT__" (nothing to run). */
Link *interp_getlink(Oset *oset, const char *mname, const char *fname, bool *noinit)
{
    *noinit = false;
    HTBL *cache = interp_link_cache();
    if (cache == nullptr)
        return nullptr;
    // Interp_remlinks finds a module's links by the text up to and including the colon, so both
    // must build the key in the same form.
    std::string key = std::string(mname) + ":" + fname;
    Link *link = static_cast<Link *>(Htbl_fetch(cache, key.c_str()));
    if (link != nullptr)
        return link;
    link = Link_create(interp_state.cachemtx, LT_FUNC, -1, -1);
    if (link == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return nullptr;
    }
    // Linking can run the module's initialiser, and that can come back into this function before
    // the new link is in the cache.
    if (!Exec_flink(oset, OBJID_BAD, link, mname, fname)) {
        Mtx_free(interp_state.cachemtx, link);
        return nullptr;
    }
    if (!Link_is_linked(link)) {
        QVD_ASSERT(strcmp(fname, INIT_FUNC_NAME) == 0);
        Mtx_free(interp_state.cachemtx, link);
        *noinit = true;
        return nullptr;
    }
    /* The initialiser run by the linking may have made or filled the cache. */
    if (Link *again = static_cast<Link *>(Htbl_fetch(cache, key.c_str())); again != nullptr) {
        // The link already cached wins and the new one is freed, so that one key never has two
        // links.
        Mtx_free(interp_state.cachemtx, link);
        return again;
    }
    if (!Htbl_insert(cache, key.c_str(), link)) {
        Mtx_free(interp_state.cachemtx, link);
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return nullptr;
    }
    return link;
}

} // namespace

extern "C" {

// The list, and the string and array bodies made for it, live in one context of its own. The
// callers in this code pass their work context as parent and do not call Interp_freeargs, so the
// attachment is what releases the list. With MTXID_BAD as parent the caller has to free it.
ACCARGS *Interp_makeargs(MTXID parent)
{
    MTXID ctx = MTX_OPEN();
    if (ctx == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return nullptr;
    }
    ACCARGS *args = static_cast<ACCARGS *>(Mtx_alloc(ctx, sizeof(ACCARGS)));
    if (args == nullptr) {
        Mtx_close(ctx);
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return nullptr;
    }
    // Attached only once the allocation has succeeded, so the failure path above can close the
    // context without a parent knowing of it.
    if (parent != MTXID_BAD)
        Mtx_attach(parent, ctx);
    memset(args, 0, sizeof(*args));
    args->mtxid = ctx;
    args->nargs = 0;
    return args;
}

// The ACCARGS block itself lies in the context being closed, so the pointer is dead afterwards.
// Bodies of cells added by Interp_dvalarg or Interp_arrayargs belong elsewhere and are not freed
// by this.
int Interp_freeargs(ACCARGS *args)
{
    QVD_NIL(args);
    return Mtx_close(args->mtxid);
}

// Lets a caller make the body of a cell for Interp_dvalarg in the list's own context, so that it
// lasts as long as the list.
MTXID interp_argsmtxid(const ACCARGS *args)
{
    QVD_NIL(args);
    return args->mtxid;
}

// The cell is taken as it stands, generic mark included, and its body must stay alive until the
// run is over.
int Interp_dvalarg(ACCARGS *args, const Dval *cell)
{
    QVD_NIL(args);
    QVD_NIL(cell);
    return interp_append(args, *cell);
}

// These types keep their value in the cell itself, so no context is named as owner of a body.
int Interp_intarg(ACCARGS *args, int32_t value, int bt)
{
    QVD_NIL(args);
    QVD_ASSERT((bt >= BT_INTEGER && bt <= BT_TIME) || bt == BT_VOID);
    Dval cell;
    Dval_fill(&cell, bt, DVF_INIT, MTXID_BAD, value);
    return interp_append(args, cell);
}

// The generic mark matters when the arguments are passed as they are; in the checking modes
// interp_fits sets or clears it to suit the formal.
int Interp_genarg(ACCARGS *args, int32_t value, int bt)
{
    QVD_NIL(args);
    QVD_ASSERT((bt >= BT_INTEGER && bt <= BT_TIME) || bt == BT_VOID);
    Dval cell;
    Dval_fill(&cell, bt, DVF_INIT, MTXID_BAD, value);
    Dval_set_generic(&cell, 1);
    return interp_append(args, cell);
}

int Interp_fltarg(ACCARGS *args, double value)
{
    QVD_NIL(args);
    Dval cell;
    // Dval_fill takes an integer value and would cut 2.5 down to 2, so the cell is made with 0 and
    // the float stored afterwards.
    Dval_fill(&cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
    Dval_set_fval(&cell, static_cast<float>(value));
    return interp_append(args, cell);
}

int Interp_strarg(ACCARGS *args, const char *text)
{
    QVD_NIL(args);
    QVD_NIL(text);
    // Tested before the body is made, or a full list would gather strings in its context that no
    // cell points to.
    if (args->nargs >= INTERP_MAXARGS)
        return 0;
    Dstr *body = Dstr_create(args->mtxid, text, 0);
    if (body == nullptr)
        return 0;
    Dval cell;
    // The cell names the list's context as the owner of the body, which is where Dstr_create made
    // it.
    Dval_fill(&cell, BT_STRING, DVF_INIT | DVF_ABSP, args->mtxid, reinterpret_cast<intptr_t>(body));
    return interp_append(args, cell);
}

int Interp_intaryarg(ACCARGS *args, const int32_t *values, int bt)
{
    QVD_NIL(args);
    QVD_NIL(values);
    Dval cell;
    // The test for room comes first, so a full list does not build an array for nothing. No
    // element count is passed, so the values must carry their own end.
    if (args->nargs >= INTERP_MAXARGS || !Dutl_array2dval(args->mtxid, values, bt, &cell))
        return 0;
    return interp_append(args, cell);
}

int Interp_fltaryarg(ACCARGS *args, const float *values)
{
    QVD_NIL(args);
    QVD_NIL(values);
    /* The array bridge takes floats as their 32-bit patterns. */
    size_t n = 0;
    // A zero ends the values and so cannot be an element: {1.5, 2.0, 0} gives n = 2. A negative
    // zero compares equal to 0.0f and ends them as well.
    while (values[n] != 0.0f)
        n++;
    // One word more than the values, left at zero as the end mark. It is not copied from the
    // input, where a negative zero would have a pattern that is not zero.
    std::vector<int32_t> words(n + 1, 0);
    memcpy(words.data(), values, n * sizeof(float));
    Dval cell;
    if (args->nargs >= INTERP_MAXARGS || !Dutl_array2dval(args->mtxid, words.data(), BT_FLOAT, &cell))
        return 0;
    return interp_append(args, cell);
}

int Interp_straryarg(ACCARGS *args, const char *const *texts)
{
    QVD_NIL(args);
    QVD_NIL(texts);
    Dval cell;
    if (args->nargs >= INTERP_MAXARGS || !Dutl_arrstr2dval(args->mtxid, texts, &cell))
        return 0;
    return interp_append(args, cell);
}

// Spreads the elements of an array over the list as separate arguments. The bodies stay shared
// with the array, which must outlive the run. On failure the elements already added remain in the
// list.
int Interp_arrayargs(ACCARGS *args, Dval *array)
{
    QVD_NIL(args);
    QVD_NIL(array);
    // An array never filled counts as no arguments and is a success.
    if (!Dval_is_init(array))
        return 1;
    int32_t n = Dary_size(array);
    for (int32_t i = 0; i < n; i++) {
        Dval *element = Dary_index(array, i, 0);
        if (element == nullptr)
            return 0;
        bool generic = Dval_is_generic(element);
        // The mark is taken off just for the copy, so the argument is a plain cell, and is put
        // back on the array's element whether or not the append worked.
        Dval_set_generic(element, 0);
        int ok = interp_append(args, *element);
        Dval_set_generic(element, generic ? 1 : 0);
        if (!ok)
            return 0;
    }
    return 1;
}

int Interp_get_seq(void)
{
    return interp_state.seq;
}

// The result's body is made in ctx, since everything else of the run goes with the work context. A
// null result selects the call form that wants no value. Answers 1 on success and 0 on failure.
int Interp_exec(MTXID ctx, Oset *oset, OBJID objid, const char *mname, const char *fname, ACCARGS *args,
                int convert, Dval *result)
{
    QVD_NIL(oset);
    QVD_NIL(fname);
    interp_state.seq++;
    /* A run from C may be nested inside an instruction: the caller's temporaries and
     * current context come back when it returns, and what the run itself took (the
     * result operand of its last FRET among them) is released. */
    struct RunSaved {
        ExecRunState state;
        RunSaved() { Exec_save_run(&state); }
        ~RunSaved() { Exec_restore_run(&state); }
    } saved;
    // Stands between saved and stack_free because destructors run in reverse: the stack is freed
    // first, then this context is closed, and last the caller's run state is restored.
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    if (objid == OBJID_BAD) {
        QVD_ASSERT(mname != nullptr && "!nil(mname)");
        objid = Omgr_getobjid(oset, mname);
        if (objid == OBJID_BAD) {
            ESTK_PUSH(EMI_WARNING, MSG_UNKNOWN_MODULE, mname);
            return 0;
        }
    } else if (mname == nullptr) {
        // The name is needed even when the object id is known, because the link cache is keyed by
        // it.
        mname = Omgr_getmodname(oset, objid);
        QVD_NIL(mname);
    }

    Xstk *stack = Xstk_create(work.id());
    /* Freed before the context closes, whatever way the run ends: a run that fails
     * may leave tracked references on it. */
    struct StackFree {
        Xstk *stack;
        ~StackFree()
        {
            if (stack != nullptr)
                Xstk_free(stack);
        }
    } stack_free{stack};
    XCON *xcon = stack == nullptr ? nullptr : Exec_crexcon(work.id(), objid, stack);
    if (xcon == nullptr)
        return 0;

    bool noinit = false;
    // A module without an initialiser counts as a successful run: nothing is called and result is
    // left as the caller set it.
    Link *link = interp_getlink(oset, mname, fname, &noinit);
    if (link == nullptr)
        return noinit ? 1 : 0;
    /* The code runs in the module the link found, whatever object id was given. */
    xcon->objid = link->objid;

    int32_t n = args != nullptr ? args->nargs : 0;
    // A working copy, because checking changes generic marks and replaces converted cells, and the
    // caller may use its list again.
    Dval cells[INTERP_MAXARGS];
    for (int32_t i = 0; i < n; i++)
        cells[i] = args->args[i];
    if (convert != INTERP_ARGS_ASIS && !interp_convert_args(work.id(), oset, link->objid, fname, cells, n, convert))
        return 0;
    if (n > 0 && !Xstk_push(stack, cells, n))
        return 0;

    // The call is made through an instruction built here, with the function's segment index as its
    // operand. The argument count travels in 8 bits, so INTERP_MAXARGS must not exceed 255.
    int32_t start = link->seginx;
    Inst *call = Inst_create(work.id(), result != nullptr ? OP_FCALL : OP_PFCALL, static_cast<uint8_t>(n),
                             INST_MKADMODE(AMT_SEGMENT, 0), 0, &start);
    if (call == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    // Exec_fcall is given no instruction and finds it through the program counter, which must
    // therefore be set first.
    Exec_setpc(xcon, call);
    if (!Exec_fcall(xcon, 1))
        return 0;

    // The value has to leave the stack before returning, as stack and work context go then. A
    // function that left nothing gives the void cell.
    if (result != nullptr) {
        if (Xstk_size(stack) == 0) {
            Dval_fill(result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
        } else {
            Dval *top = Xstk_gettos_dval(stack);
            // A reference points at a value the stack does not own, so its target is copied; a
            // value of the stack's own can be moved without a second body.
            if (Dval_get_basetype(top) == BT_PTR) {
                Dval *target = Exec_deref(xcon, top);
                if (target == nullptr) {
                    ESTK_PUSH(EMI_SERIOUS, MSG_INVALID_POINTER);
                    return 0;
                }
                if (!Dutl_copy(ctx, target, result))
                    return 0;
            } else if (!Dutl_move(ctx, top, result)) {
                return 0;
            }
            /* C sees a function without a value as the plain void cell. */
            if (Dval_get_gnrcbt(result) == BT_VOID)
                Dval_fill(result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
        }
    }
    return 1;
}

// Hands a result cell to C through out, whose real type follows from rbt: a 32-bit word, a char
// pointer or an array pointer. There is no conversion: a cell of another type, a generic one
// included, gives 0 without an error entry.
int interp_dval2rv(MTXID ctx, const Dval *cell, int rbt, int ebt, void *out)
{
    QVD_NIL(cell);
    QVD_NIL(out);
    if (Dval_get_basetype(cell) != rbt)
        return 0;
    // The word is copied as a bit pattern, so for BT_FLOAT out must point to a float, and 1.5
    // arrives as 1.5 and not as 1.
    if (rbt >= BT_INTEGER && rbt <= BT_FLOAT) {
        *static_cast<uint32_t *>(out) = Dval_get_uval(cell);
        return 1;
    }
    if (rbt == BT_STRING) {
        const char *text = Dstr_dval2str(cell);
        // The copy in ctx ends at the first zero byte of the text, whatever the string's own
        // length is.
        char *copy = static_cast<char *>(Mtx_copy(ctx, text, strlen(text) + 1));
        if (copy == nullptr)
            return 0;
        *static_cast<char **>(out) = copy;
        return 1;
    }
    QVD_ASSERT(rbt == BT_ARRAY);
    QVD_ASSERT(ebt >= BT_INTEGER && ebt <= BT_STRING);
    int32_t count = 0;
    void *array;
    if (ebt == BT_FLOAT)
        array = Dutl_dval2arrflt(ctx, cell, &count);
    else if (ebt == BT_STRING)
        array = Dutl_dval2arrstr(ctx, cell, &count);
    else
        array = Dutl_dval2arrint(ctx, cell, &count);
    if (array == nullptr)
        return 0;
    *static_cast<void **>(out) = array;
    return 1;
}

// After rbt come the element type if rbt is BT_ARRAY, the address for the result unless rbt is
// BT_VOID, the two names, then pairs of type and value closed by BT_VOID. For example: BT_INTEGER,
// &n, "m", "f", BT_INTEGER, 5, BT_STRING, "x", BT_VOID. An array argument puts its element type
// between BT_ARRAY and the pointer. Returned strings and arrays are made in ctx.
int Interp_execv(MTXID ctx, int rbt, ...)
{
    va_list ap;
    va_start(ap, rbt);
    int ebt = 0;
    void *out = nullptr;
    if (rbt == BT_ARRAY)
        ebt = va_arg(ap, int);
    if (rbt != BT_VOID)
        out = va_arg(ap, void *);
    const char *mname = va_arg(ap, const char *);
    const char *fname = va_arg(ap, const char *);

    qvd::ScopedMtx work(MTX_OPEN());
    ACCARGS *args = work.id() == MTXID_BAD ? nullptr : Interp_makeargs(work.id());
    if (args == nullptr) {
        if (work.id() == MTXID_BAD)
            ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        va_end(ap);
        return 0;
    }
    int ok = 1;
    // BT_VOID is the end mark, so a void argument cannot be given directly; it needs a cell passed
    // under BT_GENERIC.
    for (int bt = va_arg(ap, int); ok && bt != BT_VOID; bt = va_arg(ap, int)) {
        if (bt >= BT_INTEGER && bt <= BT_TIME) {
            ok = Interp_intarg(args, va_arg(ap, int32_t), bt);
        } else if (bt == BT_FLOAT) {
            // A float passed through an ellipsis arrives as a double and has to be read as one.
            ok = Interp_fltarg(args, va_arg(ap, double));
        } else if (bt == BT_STRING) {
            ok = Interp_strarg(args, va_arg(ap, const char *));
        } else if (bt == BT_ARRAY) {
            int elbt = va_arg(ap, int);
            if (elbt >= BT_INTEGER && elbt <= BT_TIME)
                ok = Interp_intaryarg(args, va_arg(ap, const int32_t *), elbt);
            else if (elbt == BT_FLOAT)
                ok = Interp_fltaryarg(args, va_arg(ap, const float *));
            else if (elbt == BT_STRING)
                ok = Interp_straryarg(args, va_arg(ap, const char *const *));
            else
                QVD_ASSERT(0 && "array argument of an unknown element type");
        } else if (bt == BT_GENERIC) {
            ok = Interp_dvalarg(args, va_arg(ap, const Dval *));
        } else {
            QVD_ASSERT(0 && "argument of an unknown base type");
        }
    }
    va_end(ap);
    if (!ok)
        return 0;

    Dval result;
    // Set beforehand because a run that finds no initialiser succeeds without writing it;
    // interp_dval2rv then sees a void cell and refuses it.
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    if (!Interp_exec(work.id(), Exec_getobjset(), OBJID_BAD, mname, fname, args, 0,
                     rbt == BT_VOID ? nullptr : &result))
        return 0;
    if (rbt != BT_VOID && !interp_dval2rv(ctx, &result, rbt, ebt, out))
        return 0;
    return 1;
}

int Interp_initmod(Oset *oset, OBJID objid, const char *mname)
{
    QVD_NIL(oset);
    if (Omgr_is_init(oset, objid))
        return 1;
    // Set before the run, so that an initialiser whose own calls lead back here finds the module
    // done and does not start again. A failed run leaves the flag set, and later calls answer 1
    // without another try.
    Omgr_set_init(oset, objid, 1);
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    return Interp_exec(work.id(), oset, objid, mname, INIT_FUNC_NAME, nullptr, 0, nullptr);
}

void Interp_remlinks(const char *mname)
{
    QVD_NIL(mname);
    if (interp_state.links == nullptr)
        return;
    // The colon keeps names with a common start apart: "ab:" matches "ab:f" but not "abc:f".
    std::string prefix = std::string(mname) + ":";
    // Keys are copied during the walk and deleted after it, so the table does not change under the
    // traversal.
    std::vector<std::string> keys;
    HTBL_TRAV *trav = Htbl_traverse(interp_state.links);
    if (trav == nullptr)
        return;
    const char *key;
    void *value;
    /* The walk frees itself when it reaches the end. */
    while (Htbl_next(trav, &key, &value))
        if (strncmp(key, prefix.c_str(), prefix.size()) == 0)
            keys.emplace_back(key);
    for (const std::string &k : keys) {
        // Fetched before the delete, which takes away the way to the link that still has to be
        // freed.
        void *link = Htbl_fetch(interp_state.links, k.c_str());
        Htbl_delete(interp_state.links, k.c_str());
        Mtx_free(interp_state.cachemtx, link);
    }
}

void Interp_forget_links(void)
{
    /* The cache and its links are the context's only blocks. */
    if (interp_state.cachemtx != MTXID_BAD)
        Mtx_close(interp_state.cachemtx);
    // Both fields are reset together, so that the next lookup builds a new cache. Any Link pointer
    // obtained earlier is invalid from here on.
    interp_state.cachemtx = MTXID_BAD;
    interp_state.links = nullptr;
}

/* What both calls by name need before they build anything: a work context, and the
 * arguments as a generic array (a caller's fault otherwise). */
static bool interp_by_name_ready(const qvd::ScopedMtx &work, const Dval *args)
{
    if (work.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return false;
    }
    QVD_ASSERT(Dval_get_basetype(args) == BT_GENERIC && "dval_get_basetype(args) == BT_GENERIC");
    QVD_ASSERT(Dval_get_gnrcbt(args) == BT_ARRAY && "dval_get_gnrcbt(args) == BT_ARRAY");
    return true;
}

// Answers the result as text, "" for a function without a value and null for a failure. Arguments
// of another type than the formals are converted.
const char *interp_call_by_name_local(const char *mname, const char *fname, Dval *args)
{
    QVD_NIL(mname);
    QVD_NIL(fname);
    QVD_NIL(args);
    qvd::ScopedMtx work(MTX_OPEN());
    if (!interp_by_name_ready(work, args))
        return nullptr;
    ACCARGS *list = Interp_makeargs(work.id());
    if (list == nullptr || !Interp_arrayargs(list, args))
        return nullptr;
    Dval result;
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    if (!Interp_exec(work.id(), Exec_getobjset(), OBJID_BAD, mname, fname, list, INTERP_ARGS_CONVERT, &result))
        return nullptr;
    // Cleared after the run and not before it, because the called function may itself come through
    // here and leave its own answer in the buffer.
    interp_state.localbuf.clear();
    if (Dval_get_gnrcbt(&result) != BT_VOID) {
        Dstr *text = Dutl_dval2asc(work.id(), nullptr, &result);
        if (text == nullptr)
            return nullptr;
        // The text lies in the work context, which closes on return, so it has to be copied out.
        interp_state.localbuf = Dstr_getstr(text);
    }
    return interp_state.localbuf.c_str();
}

/* A remote call with two cells, the reply awaited for wait >= 0 and not used. */
static int interp_call_two(const char *address, const char *mname, const char *fname, Dval *v1, Dval *v2,
                           int wait)
{
    QVD_NIL(address);
    QVD_NIL(mname);
    QVD_NIL(fname);
    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    // A negative wait marks the request as one-way; 0 or more asks for a reply. Either way the
    // declared result is void.
    const char *head = Rfc_make_body(wait < 0 ? 1 : 0, BT_VOID, mname, fname);
    Dstr *body = Dstr_create(work.id(), head, static_cast<int32_t>(strlen(head)));
    /* The serving side reads arguments in the nonasc form; it differs from the asc form
     * only for byte strings, which would not read back from their hexadecimal text. */
    for (Dval *v : {v1, v2})
        if (body != nullptr && v != nullptr)
            body = Dutl_dval2nonasc(work.id(), body, v);
    // One test covers the first creation and both appends, since a null body stops further
    // appending. A null cell is skipped, so with v1 null, v2 becomes the first argument sent.
    if (body == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    char *reply = nullptr;
    int rlen = 0;
    return Rfc_direct(work.id(), address, wait, Dstr_getstr(body), Dstr_length(body), &reply, &rlen);
}

// One-way: 1 means that Rfc_direct accepted the request, not that the function ran.
int Interp_call_by_name(const char *address, const char *mname, const char *fname, Dval *v1, Dval *v2)
{
    return interp_call_two(address, mname, fname, v1, v2, -1);
}

// Awaits the reply. Unlike Interp_call_by_name2 it has no local shortcut, so an address naming
// this process also goes to Rfc_direct.
int Interp_call_by_name_sync(const char *address, const char *mname, const char *fname, Dval *v1, Dval *v2)
{
    return interp_call_two(address, mname, fname, v1, v2, 0);
}

// The answer points into remotebuf, or into localbuf when the call was run locally. Null means
// failure, while "" is a valid answer.
const char *Interp_call_by_name2(const char *address, const char *mname, const char *fname, Dval *args, int wait)
{
    QVD_NIL(mname);
    QVD_NIL(fname);
    QVD_NIL(args);
    const char *self = Rfc_get_self();
    // Run here without a message when wait is 0 and the address is missing, empty, "self" or this
    // process's own. The own address is compared only if it is not empty. With any other wait even
    // "self" goes through the remote-call layer.
    if (wait == 0 && (address == nullptr || address[0] == '\0' || Rfc_addrs_equal(address, "self") ||
                      (self[0] != '\0' && Rfc_addrs_equal(address, self))))
        return interp_call_by_name_local(mname, fname, args);
    qvd::ScopedMtx work(MTX_OPEN());
    if (!interp_by_name_ready(work, args))
        return nullptr;
    const char *head = Rfc_make_body(0, BT_GENERIC, mname, fname);
    Dstr *body = Dstr_create(work.id(), head, static_cast<int32_t>(strlen(head)));
    // The size is asked only of an initialised array; otherwise the request carries no arguments.
    int32_t n = Dval_is_init(args) ? Dary_size(args) : 0;
    for (int32_t i = 0; body != nullptr && i < n; i++) {
        Dval *elt = Dary_index(args, i, 0);
        if (elt == nullptr)
            return nullptr;
        int was_generic = Dval_is_generic(elt);
        // The element is written as a plain value, and its mark is put back before the new body is
        // tested, so a failed append leaves the caller's array as it was.
        Dval_set_generic(elt, 0);
        body = Dutl_dval2nonasc(work.id(), body, elt);
        Dval_set_generic(elt, was_generic);
    }
    if (body == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return nullptr;
    }
    char *reply = nullptr;
    int rlen = 0;
    if (!Rfc_direct(work.id(), address != nullptr ? address : "", wait, Dstr_getstr(body), Dstr_length(body),
                    &reply, &rlen))
        return nullptr;
    /* A call that awaits its reply and gets none did not run there: that is no result. */
    if (wait >= 0 && (reply == nullptr || rlen == 0)) {
        ESTK_PUSH(EMI_WARNING, MSG_RFCALL_FAILED, mname, fname);
        return nullptr;
    }
    // The length is given explicitly, so the buffer keeps zero bytes of the reply, though a reader
    // of the C string stops at the first. A one-way call without a reply yields "", which tells it
    // apart from a failure.
    interp_state.remotebuf.assign(reply != nullptr ? reply : "", reply != nullptr ? static_cast<size_t>(rlen) : 0);
    return interp_state.remotebuf.c_str();
}

} // extern "C"
