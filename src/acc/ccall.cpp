// Carries out the instruction that calls a C function from a DIzidu program. exec_ccall finds the
// link and, while it is unlinked, its two names; Ccall_ccall binds the link to a function of a
// run-time library or to a row of the built-in tables, turns argument cells into words, makes the
// call and turns the result back into a cell. Library functions go through ccall_dynamic, which
// reads the function, its name and the result type from ccall_state, so Ccall_ccall fills those
// fields just before calling. Libraries are listed by ccall_add_dynlib and loaded at first use by
// ccall_is_dynamic.
#define QVD_SRC "src/acc/ccall"
#include "acc/ccall.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "acc.obj/omgr.h"
#include "acc.obj/overify.h"
#include "acc.obj/oseg.h"
#include "acc.obj/xstk.h"
#include "acc/bnry.h"
#include "acc/dary.h"
#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/trace.h"
#include "emi/estk.h"
#include "util/qvd.h"

// A request to stop, looked at once a C call has returned: Ccall_ccall clears it and fails with a
// fatal error.
int trace_abort = 0;

namespace {

/* Where a resolved C-function link's function came from, kept in its seginx (a field
 * that C-function links do not otherwise use): a table row's caller, or a function of
 * a library added at run time, which runs through ccall_dynamic. */
constexpr int32_t CCALL_LINK_TABLE = 0;
constexpr int32_t CCALL_LINK_LIBRARY = 1;

/* Process-wide state of C calls. */
struct CcallState {
    CCALL_LIB liblist[CCALL_MAXLIBS + 1]; /* the last row stays unused: it ends the list */
    // One cell shared by successive calls, so Ccall_ccall copies it to a local at once.
    Dval result;                          /* ccall_rv2dval's answer */
    int rvbt;                             /* for ccall_dynamic: the instruction's result type */
    void *libfunc;                        /*   the library function */
    const char *libfname;                 /*   and its name */
};
CcallState ccall_state = {};

/* Names bound into links. Links borrow their texts; these live for the process, one
 * copy per distinct name. */
const char *ccall_keep_name(const char *name)
{
    // Set nodes do not move, so a returned text stays valid while other names are added. The set
    // is allocated and not deleted, which keeps the texts usable during exit too.
    static std::set<std::string> *names = new std::set<std::string>;
    return names->insert(name).first->c_str();
}

/* The text a C-function link's symbol index names: a module or function symbol's name,
 * or a strings-segment entry itself. Null when there is none. */
const char *ccall_link_name(Oset *oset, OBJID objid, int32_t inx)
{
    // The high 16 bits hold the segment number: 0x00030010 names segment 3. A symbol's naminx is
    // an index of the same form, so the name itself takes a second look-up.
    int32_t segid = (inx >> 16) & 0xffff;
    int32_t naminx = inx;
    if (segid == OSID_MSYM) {
        const Msym *msym = static_cast<const Msym *>(Omgr_inx2ptr(oset, objid, inx));
        if (msym == nullptr)
            return nullptr;
        naminx = msym->naminx;
    } else if (segid == OSID_FSYM) {
        const Fsym *fsym = static_cast<const Fsym *>(Omgr_inx2ptr(oset, objid, inx));
        if (fsym == nullptr)
            return nullptr;
        naminx = fsym->naminx;
    } else if (segid != OSID_STR) {
        return nullptr;
    }
    return static_cast<const char *>(Omgr_inx2ptr(oset, objid, naminx));
}

// A null pointer ends the list of tables and a null name ends each table. The first match wins, so
// an earlier table hides a later one.
const CCALL_ENTRY *ccall_find_row(const std::string &fullname)
{
    for (const CCALL_ENTRY *const *table = ccall_tables; *table != nullptr; table++)
        for (const CCALL_ENTRY *row = *table; row->name != nullptr; row++)
            if (fullname == row->name)
                return row;
    return nullptr;
}

/* The result word as the code the result type gives (a run-time library's result). */
int32_t ccall_code_of_rvbt(int rvbt)
{
    // Relies on the base types from BT_INTEGER to BT_TIME being contiguous; they share one C form,
    // a whole number.
    int bt = rvbt & ~CCALL_ARRAY_MODE;
    bool array = (rvbt & CCALL_ARRAY_MODE) != 0;
    if (bt >= BT_INTEGER && bt <= BT_TIME)
        return array ? CCT_INTARRAY : CCT_INT;
    if (bt == BT_FLOAT)
        return array ? CCT_FLTARRAY : CCT_FLOAT;
    if (bt == BT_STRING)
        return array ? CCT_STRARRAY : CCT_STRING;
    if (bt == BT_BINARY)
        return array ? CCT_BNYARRAY : CCT_BINARY;
    // A plain array type names no element type and is taken as an array of integers.
    if (bt == BT_ARRAY && !array)
        return CCT_INTARRAY;
    // No C form, as for BT_VOID or an array mode around any other type. ccall_dynamic asserts that
    // it does not get this answer.
    return -1;
}

/* An array result's element base type for rvbt, or -1 when rvbt is no array of the
 * code's kind. A plain array type takes the code's natural element type. */
int ccall_array_ebt(int rvbt, int32_t code)
{
    int natural = code == CCT_INTARRAY   ? BT_INTEGER
                  : code == CCT_FLTARRAY ? BT_FLOAT
                  : code == CCT_STRARRAY ? BT_STRING
                                         : BT_BINARY;
    if (rvbt == BT_ARRAY)
        return natural;
    if ((rvbt & CCALL_ARRAY_MODE) == 0)
        return -1;
    int b = rvbt & ~CCALL_ARRAY_MODE;
    // Whole-number arrays accept any element type in the range: BT_TIME in array mode gives
    // BT_TIME here, but -1 when the code is CCT_FLTARRAY.
    if (code == CCT_INTARRAY)
        return b >= BT_INTEGER && b <= BT_TIME ? b : -1;
    return b == natural ? b : -1;
}

// Returns null so that ccall_rv2dval can report a mismatch and leave in one statement.
Dval *ccall_badret(const CCALL_RET *ret)
{
    ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_BADRET, ret->name != nullptr ? ret->name : "");
    return nullptr;
}

/* Calls a library function with n words. */
intptr_t ccall_call_words(void *fn, int32_t n, const intptr_t *w)
{
    using W = intptr_t;
    // Arguments and result all travel as pointer-sized integers. A float argument thus arrives as
    // its bit pattern in an integer word, not as a C float, and a library function must be written
    // for that.
    switch (n) {
    case 0: return reinterpret_cast<W (*)()>(fn)();
    case 1: return reinterpret_cast<W (*)(W)>(fn)(w[0]);
    case 2: return reinterpret_cast<W (*)(W, W)>(fn)(w[0], w[1]);
    case 3: return reinterpret_cast<W (*)(W, W, W)>(fn)(w[0], w[1], w[2]);
    case 4: return reinterpret_cast<W (*)(W, W, W, W)>(fn)(w[0], w[1], w[2], w[3]);
    case 5: return reinterpret_cast<W (*)(W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4]);
    case 6: return reinterpret_cast<W (*)(W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4], w[5]);
    case 7: return reinterpret_cast<W (*)(W, W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
    case 8:
        return reinterpret_cast<W (*)(W, W, W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    case 9:
        return reinterpret_cast<W (*)(W, W, W, W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
                                                                        w[8]);
    default:
        // No count above 10 has a case, so raising CCALL_MAXARGS beyond 10 means adding cases
        // here.
        QVD_ASSERT(n == 10);
        return reinterpret_cast<W (*)(W, W, W, W, W, W, W, W, W, W)>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                                                           w[7], w[8], w[9]);
    }
}

} // namespace

/* ---- libraries added at run time ------------------------------------------------- */

extern "C" int ccall_add_dynlib(const char *path)
{
    QVD_NIL(path);
    const char *base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    // The module name is the file name up to its first dot: "/opt/x/libfoo.so.1" becomes "libfoo".
    // A name such as ".so" comes out empty and is refused below.
    std::string name(base, strcspn(base, "."));

    // Opened only to learn whether the file can be read; loading waits until a function of the
    // library is wanted.
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "Can't find %s\n", path);
        return 0;
    }
    close(fd);
    // The first library of a name keeps it; a second file with the same base name is refused even
    // from another directory.
    if (name.empty() || getlibentry(name.c_str()) != nullptr)
        return 0;
    int i = 0;
    while (i < CCALL_MAXLIBS && ccall_state.liblist[i].name != nullptr)
        i++;
    if (i == CCALL_MAXLIBS)
        return 0;
    char *namecopy = strdup(name.c_str());
    char *pathcopy = strdup(path);
    if (namecopy == nullptr || pathcopy == nullptr) {
        free(namecopy);
        free(pathcopy);
        return 0;
    }
    CCALL_LIB *row = &ccall_state.liblist[i];
    row->path = pathcopy;
    row->loaded = 0;
    row->handle = nullptr;
    // A non-null name is what marks a row as used, so it is filled in once the other fields are
    // ready.
    row->name = namecopy;
    return 1;
}

extern "C" void ccall_forget_dynlibs(void)
{
    // Only the list is emptied. Nothing is unloaded, so function addresses already bound into
    // links still lead to loaded code.
    for (CCALL_LIB &row : ccall_state.liblist) {
        free(row.name);
        free(row.path);
        row = CCALL_LIB{};
    }
}

extern "C" CCALL_LIB *getlibentry(const char *name)
{
    QVD_NIL(name);
    for (CCALL_LIB *row = ccall_state.liblist; row->name != nullptr; row++)
        if (strcmp(row->name, name) == 0)
            return row;
    return nullptr;
}

extern "C" int ccall_is_dynamic(const char *module, const char *fname, void **func)
{
    QVD_NIL(module);
    CCALL_LIB *row = getlibentry(module);
    if (row == nullptr)
        return 0;
    // A failed load leaves loaded at 0, so the next call to the module tries again.
    if (!row->loaded) {
        void *handle = dlopen(row->path, RTLD_LAZY);
        if (handle == nullptr) {
            fprintf(stderr, "Can't load %s\n", row->path);
            const char *why = dlerror();
            fprintf(stderr, "dlload: %s\n", why != nullptr ? why : "unknown error");
            return 0;
        }
        row->handle = handle;
        row->loaded = 1;
    }
    // Without a function name the question is only whether the module is a library that loads.
    if (fname == nullptr)
        return 1;
    // Clears any older error, so the text read after dlsym belongs to this look-up.
    dlerror();
    void *fn = dlsym(row->handle, fname);
    if (fn == nullptr) {
        fprintf(stderr, "Can't find %s in %s\n", fname, module);
        const char *why = dlerror();
        fprintf(stderr, "dlsym: %s\n", why != nullptr ? why : "no such symbol");
        // func is left untouched. Ccall_ccall treats this answer like an unknown module and goes
        // on to the built-in tables.
        return 0;
    }
    if (func != nullptr)
        *func = fn;
    return 1;
}

extern "C" int ccall_dynamic(CCALL_RET *ret, int32_t argc, const int32_t *argt, const intptr_t *argv)
{
    QVD_NIL(ret);
    QVD_NIL(ccall_state.libfunc);
    QVD_ASSERT(argc >= 0 && argc <= CCALL_MAXARGS);
    // Set before the call, so that a result of the wrong kind can be reported under the function's
    // name.
    ret->name = ccall_state.libfname;
    intptr_t word = ccall_call_words(ccall_state.libfunc, argc, argv);
    int rvbt = ccall_state.rvbt;
    // When no value is wanted the word is dropped and ret keeps the CCT_NONE it was given by
    // Ccall_ccall.
    if (rvbt != BT_VOID && rvbt != BT_BAD) {
        int32_t code = ccall_code_of_rvbt(rvbt);
        QVD_ASSERT(code >= 0);
        Ccall_arg_ret(ret, code, &word);
    }
    return 1;
}

extern "C" int ccall_is_shared_object(const char *path)
{
    QVD_NIL(path);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    // Just long enough to reach e_type at offsets 16 and 17; a shorter file is no shared object.
    unsigned char head[18];
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof head) || memcmp(head, "\177ELF", 4) != 0)
        return 0;
    /* e_type, in the byte order of byte 5 (1 little-endian, 2 big-endian); 3 is ET_DYN. */
    int type = head[5] == 2 ? (head[16] << 8) | head[17] : (head[17] << 8) | head[16];
    // The bytes 03 00 in a little-endian file and 00 03 in a big-endian one both give 3.
    return type == 3 ? 1 : 0;
}

extern "C" int Ccall_add_slib(Oset *objset, const char *path)
{
    QVD_NIL(objset);
    QVD_NIL(path);
    // The content decides, not the file name. Anything else, including a file that cannot be
    // opened, is left to Overify_addlib.
    if (ccall_is_shared_object(path))
        return ccall_add_dynlib(path);
    return Overify_addlib(objset, path);
}

/* ---- conversions ----------------------------------------------------------------- */

extern "C" int ccall_dval2arg(MTXID ctx, Dval *cell, int32_t *code, intptr_t *word)
{
    QVD_NIL(cell);
    QVD_NIL(code);
    QVD_NIL(word);
    int bt = Dval_get_basetype(cell);
    // Filled by the list conversions but not passed on: the C function receives the list pointer
    // alone.
    int32_t count = 0;
    // 1 means the cell was dealt with, even when code is -1 for a type without a C form; 0 is kept
    // for a failed array conversion.
    if (bt >= BT_INTEGER && bt <= BT_TIME) {
        *code = CCT_INT;
        *word = Dval_get_ival(cell);
        return 1;
    }
    switch (bt) {
    case BT_FLOAT:
        *code = CCT_FLOAT;
        *word = static_cast<intptr_t>(Dval_get_uval(cell));
        return 1;
    case BT_BINARY:
        *code = CCT_BINARY;
        *word = reinterpret_cast<intptr_t>(Dval_get_ptr(cell));
        return 1;
    case BT_STRING:
        *code = CCT_STRING;
        *word = reinterpret_cast<intptr_t>(Dstr_dval2str(cell));
        return 1;
    case BT_TABLE:
    case BT_GENERIC:
    // These types are passed as the address of the cell, so the C function works on the caller's
    // own value.
    case BT_COMP:
        *code = CCT_DVAL;
        *word = reinterpret_cast<intptr_t>(cell);
        return 1;
    case BT_ARRAY: {
        // The element type picks both the code and the conversion; the list is built with the
        // context the caller passes.
        int ebt = Dary_basetype(cell);
        void *list = nullptr;
        if (ebt >= BT_INTEGER && ebt <= BT_TIME) {
            *code = CCT_INTARRAY;
            list = Dutl_dval2arrint(ctx, cell, &count);
        } else if (ebt == BT_FLOAT) {
            *code = CCT_FLTARRAY;
            list = Dutl_dval2arrflt(ctx, cell, &count);
        } else if (ebt == BT_STRING) {
            *code = CCT_STRARRAY;
            list = Dutl_dval2arrstr(ctx, cell, &count);
        } else if (ebt == BT_BINARY) {
            *code = CCT_BNYARRAY;
            list = Dutl_dval2arrbny(ctx, cell, &count);
        } else {
            /* No C form: refused by the caller's type check, whatever the row says. */
            *code = -1;
            *word = 0;
            return 1;
        }
        // A null list counts as a failure, not as an empty array.
        if (list == nullptr)
            return 0;
        *word = reinterpret_cast<intptr_t>(list);
        return 1;
    }
    default:
        /* Base types without a C form (bad, void, pointer): refused by the type check. */
        *code = -1;
        *word = 0;
        return 1;
    }
}

extern "C" int ccall_array2dval(const CCALL_RET *ret, const intptr_t *bodies, int ebt, int code, Dval *cell)
{
    QVD_NIL(ret);
    QVD_NIL(cell);
    // Binary elements only; the other array kinds are built by the Dutl functions in
    // ccall_rv2dval.
    QVD_ASSERT(ebt == BT_BINARY && code == CCT_BINARY);
    // Describes the elements: a binary cell without a value, from which the array's registers are
    // made.
    Dval proto;
    Dval_fill(&proto, BT_BINARY, 0, MTXID_BAD, 0);
    Dval *reg = Dutl_get_staticdvals(&proto, nullptr);
    if (reg == nullptr)
        return 0;
    // The list ends at its first zero word, and a null list counts as empty, so the result is then
    // an array of 0 elements.
    int32_t n = 0;
    while (bodies != nullptr && bodies[n] != 0)
        n++;
    Dval arr;
    Dval_fill(&arr, BT_ARRAY, DVF_ABSP, ret->mtxid, 0);
    Dval_set_ptr(&arr, reg);
    if (!Dary_initialize(&arr, n))
        return 0;
    // Each body is copied into the array's own context, and its element is marked initialised only
    // once the copy exists. The caller's cell is written after the last element, so a failure
    // leaves it untouched.
    for (int32_t i = 0; i < n; i++) {
        const Bnry *src = reinterpret_cast<const Bnry *>(bodies[i]);
        Dval *e = Dary_index(&arr, i, 1);
        Bnry *body = e != nullptr ? Bnry_create(Dary_elmtmtxid(&arr), Bnry_getptr(src), Bnry_length(src)) : nullptr;
        if (body == nullptr) {
            Dary_free(&arr);
            return 0;
        }
        Dval_set_dvflags(e, DVF_INIT | DVF_ABSP);
        Dval_set_ptr(e, body);
    }
    *cell = arr;
    return 1;
}

// ret->type says what the C function stored, rvbt what the instruction expects; a mismatch is an
// error. Null is also the answer for a void call without a result, but Ccall_ccall asks only when
// it wants a value, so there null means failure.
extern "C" Dval *ccall_rv2dval(const CCALL_RET *ret, int rvbt)
{
    QVD_NIL(ret);
    Dval *cell = &ccall_state.result;
    const char *name = ret->name != nullptr ? ret->name : "";
    bool array = (rvbt & CCALL_ARRAY_MODE) != 0;
    MTXID ctx = ret->mtxid;
    switch (ret->type) {
    case CCT_NONE:
        if (rvbt == BT_VOID)
            return nullptr;
        ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_NORET, name);
        return nullptr;
    case CCT_INT:
        if (array || rvbt < BT_INTEGER || rvbt > BT_TIME)
            return ccall_badret(ret);
        // Keeps the expected type and only the low 32 bits of the word: one stored integer can
        // become any type from BT_INTEGER to BT_TIME.
        Dval_fill(cell, rvbt, DVF_INIT, MTXID_BAD, static_cast<int32_t>(ret->value));
        return cell;
    case CCT_FLOAT:
        if (rvbt != BT_FLOAT)
            return ccall_badret(ret);
        Dval_fill(cell, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        // The low 32 bits are taken as the float's bit pattern, with no numeric conversion,
        // matching the way float arguments are passed.
        Dval_set_uval(cell, static_cast<uint32_t>(ret->value));
        return cell;
    case CCT_STRING: {
        if (rvbt != BT_STRING)
            return ccall_badret(ret);
        /* A missing text is the empty text. */
        const char *text = ret->value != 0 ? reinterpret_cast<const char *>(ret->value) : "";
        // The text is copied into the caller's context; the C function's own buffer is neither
        // kept nor freed here.
        Dstr *body = Dstr_create(ctx, text, static_cast<int32_t>(strlen(text)));
        if (body == nullptr)
            return nullptr;
        Dval_fill(cell, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        return cell;
    }
    case CCT_BINARY: {
        if (rvbt != BT_BINARY)
            return ccall_badret(ret);
        const Bnry *src = reinterpret_cast<const Bnry *>(ret->value);
        // As with texts, a missing body becomes an empty one instead of an error.
        Bnry *body = src != nullptr ? Bnry_create(ctx, Bnry_getptr(src), Bnry_length(src)) : Bnry_create(ctx, "", 0);
        if (body == nullptr)
            return nullptr;
        Dval_fill(cell, BT_BINARY, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        return cell;
    }
    case CCT_INTARRAY:
    case CCT_FLTARRAY:
    case CCT_STRARRAY:
    case CCT_BNYARRAY: {
        int ebt = ccall_array_ebt(rvbt, ret->type);
        if (ebt < 0)
            return ccall_badret(ret);
        // Used when the C function stored a null array: a single 0 or a single null gives the
        // conversions an empty list to read.
        static const int32_t no_values[1] = {0};
        static const char *const no_texts[1] = {nullptr};
        int ok;
        if (ret->type == CCT_INTARRAY || ret->type == CCT_FLTARRAY) {
            const int32_t *values = ret->value != 0 ? reinterpret_cast<const int32_t *>(ret->value) : no_values;
            ok = Dutl_array2dval(ctx, values, ebt, cell);
        } else if (ret->type == CCT_STRARRAY) {
            const char *const *texts = ret->value != 0 ? reinterpret_cast<const char *const *>(ret->value) : no_texts;
            ok = Dutl_arrstr2dval(ctx, texts, cell);
        } else {
            ok = ccall_array2dval(ret, reinterpret_cast<const intptr_t *>(ret->value), BT_BINARY, CCT_BINARY, cell);
        }
        return ok ? cell : nullptr;
    }
    default:
        QVD_ASSERT(!"a C call stored a result code that has no value form");
        return nullptr;
    }
}

/* ---- the instruction --------------------------------------------------------------- */

extern "C" int Ccall_ccall(XCON *xcon, Link *link, const char *mname, const char *fname)
{
    QVD_NIL(xcon);
    QVD_NIL(link);
    QVD_ASSERT(xcon->signature == XCON_SIGNATURE);
    const Inst *pc = Exec_getpc(xcon);
    QVD_NIL(pc);
    int rvbt = pc->modearg;
    int opcode = pc->opcode;

    // Names may be left out only for a link already bound, which then supplies its own.
    QVD_ASSERT(mname != nullptr || Link_is_linked(link));
    if (mname == nullptr)
        mname = link->modname;
    // Table rows are named in the form "module:function". The string stays empty without fname,
    // which is harmless for a linked link because only the binding below reads it.
    std::string fullname = fname != nullptr ? std::string(mname) + ":" + fname : std::string();

    if (!Link_is_linked(link)) {
        QVD_ASSERT(fname != nullptr);
        void *libfn = nullptr;
        // Libraries are asked first, so a library function hides a table row of the same name.
        if (ccall_is_dynamic(mname, fname, &libfn)) {
            link->cfunc = reinterpret_cast<intptr_t>(libfn);
            link->seginx = CCALL_LINK_LIBRARY;
        } else {
            const CCALL_ENTRY *row = ccall_find_row(fullname);
            if (row == nullptr) {
                ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_UNKNOWN, fullname);
                return 0;
            }
            link->cfunc = reinterpret_cast<intptr_t>(row->caller);
            link->seginx = CCALL_LINK_TABLE;
        }
        link->modname = const_cast<char *>(ccall_keep_name(mname));
        link->funcname = const_cast<char *>(ccall_keep_name(fname));
        // Set last, when the function and its origin are in place. An unknown function leaves the
        // link unlinked, so the next run of the instruction searches again.
        Link_set_linked(link, 1);
    }

    QVD_ASSERT(link->cfunc != 0);
    bool library = link->seginx == CCALL_LINK_LIBRARY;
    // For a library link, cfunc is the library function itself and not a CCALL_CALLER, so
    // ccall_dynamic has to stand between.
    CCALL_CALLER caller = library ? ccall_dynamic : reinterpret_cast<CCALL_CALLER>(link->cfunc);

    int32_t n = pc->oparg;
    // Must come before the arguments are read: codes and words have room for CCALL_MAXARGS
    // entries.
    if (n > CCALL_MAXARGS) {
        ESTK_PUSH(EMI_SERIOUS, CCALL_MSG_TOOMANY);
        return 0;
    }
    MTXID ctx = Exec_getmtxid(xcon);
    if (ctx == MTXID_BAD)
        return 0;

    Xstk *xstk = Exec_getxstk(xcon);
    QVD_ASSERT(Xstk_size(xstk) >= n);
    int32_t codes[CCALL_MAXARGS] = {};
    intptr_t words[CCALL_MAXARGS] = {};
    ExecCallTrace ct = Exec_trace_ccall_begin(xcon, link->modname, link->funcname, n);
    for (int32_t i = 0; i < n; i++) {
        // The last argument lies on top of the stack. With n 3, i 0 reads the cell two below the
        // top and i 2 the top itself, so words come out in call order.
        Dval *cell = Exec_deref(xcon, Xstk_getdval(xstk, n - 1 - i));
        if (cell == nullptr || !Dval_is_init(cell)) {
            ESTK_PUSH(EMI_WARNING, CCALL_MSG_UNINIT);
            return 0;
        }
        if (!ccall_dval2arg(ctx, cell, &codes[i], &words[i]))
            return 0;
    }

    CCALL_RET ret = {nullptr, CCT_NONE, 0, ctx};
    if (library) {
        // Only OP_CCALL wants a value; for another opcode the type is made void, so ccall_dynamic
        // stores no result.
        ccall_state.rvbt = opcode == OP_CCALL ? rvbt : BT_VOID;
        ccall_state.libfunc = reinterpret_cast<void *>(link->cfunc);
        ccall_state.libfname = link->funcname;
    }
    if (!caller(&ret, n, codes, words))
        return 0;
    // Tested after the return because the C function is not interrupted; the flag is cleared so
    // that one request ends one call.
    if (trace_abort) {
        trace_abort = 0;
        ESTK_PUSH(EMI_FATAL, CCALL_MSG_ABORT);
        return 0;
    }
    Dval result;
    bool has_result = rvbt != BT_VOID && opcode == OP_CCALL;
    if (has_result) {
        // The result is copied while the arguments are still on the stack, because the returned
        // word may point into the data of one of them.
        Dval *cell = ccall_rv2dval(&ret, rvbt);
        if (cell == nullptr)
            return 0;
        result = *cell;
    }
    // The arguments go first, so the result takes their place: two arguments and a result leave
    // the stack one cell lower.
    if (!Exec_popargs(xstk, n))
        return 0;
    if (has_result && !exec_pushcells(xcon, &result, 1))
        return 0;
    Exec_trace_ccall_end(&ct, xcon, has_result);
    return 1;
}

extern "C" int exec_ccall(XCON *xcon)
{
    QVD_NIL(xcon);
    const Inst *pc = Exec_getpc(xcon);
    QVD_NIL(pc);
    QVD_ASSERT(INST_ADM_TYPE(pc->admode) == AMT_SEGMENT);
    Oset *oset = xcon->objset;
    Link *link = static_cast<Link *>(Omgr_inx2ptr(oset, xcon->objid, Inst_get_operand(pc)));
    if (link == nullptr)
        return 0;
    const char *mname = nullptr;
    const char *fname = nullptr;
    // A bound link skips the symbol look-ups; Ccall_ccall then takes the names stored in it.
    if (!Link_is_linked(link)) {
        mname = ccall_link_name(oset, xcon->objid, link->msyminx);
        fname = ccall_link_name(oset, xcon->objid, link->lsyminx);
        if (mname == nullptr || fname == nullptr)
            return 0;
    }
    if (!Ccall_ccall(xcon, link, mname, fname))
        return 0;
    // Steps on only after success, so after a failure pc still names the call instruction.
    return exec_nextinst(xcon);
}
