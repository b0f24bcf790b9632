#define QVD_SRC "src/acc/exec_rfc"
/*
 * exec_rfc.cpp - the interpreter's side of remote calls.
 */
#include "acc/exec_rfc.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "acc.obj/oseg.h"
#include "acc.obj/xstk.h"
#include "acc/cb.h"
#include "acc/cpst.h"
#include "acc/dstr.h"
#include "acc/dtxt.h"
#include "acc/dutl.h"
#include "acc/exec.h"
#include "acc/interp.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"
#include "acc/rfcmsg.h"
#include "acc/trace.h"
#include "ccall/acclib_lib.h"
#include "emi/estk.h"
#include "emi/hndl.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

constexpr int MSG_UNINIT = 4300;
constexpr int MSG_BAD_RFCALL = 4302;
constexpr int MSG_RFCALL_FAILED = 4306;
constexpr int MSG_NO_MEMORY = 4310;
constexpr int MSG_EXTRA_ARGS = 3004;
constexpr int MSG_NO_MODULE = 3001;
constexpr int MSG_NO_FUNCTION = 4305;
constexpr int MSG_RFC_FAILED = 6543;

/* The privilege active when a request arrives is active again when it ends, whatever
 * the body claimed and however the request ended. */
class PrivilegeScope {
  public:
    PrivilegeScope() : saved_(Rfc_get_active_privilege()) {}
    PrivilegeScope(const PrivilegeScope &) = delete;
    PrivilegeScope &operator=(const PrivilegeScope &) = delete;
    ~PrivilegeScope() { Rfc_set_active_privilege(saved_); }

  private:
    int saved_;
};

/* Segments locked for one look-up, released on every path. */
class SegLock {
  public:
    SegLock(Oset *oset, OBJID objid, int segid)
        : oset_(oset), objid_(objid), segid_(segid), seg_(Omgr_lockseg(oset, objid, segid))
    {
    }
    SegLock(const SegLock &) = delete;
    SegLock &operator=(const SegLock &) = delete;
    ~SegLock()
    {
        if (seg_ != nullptr)
            Omgr_unlseg(oset_, objid_, segid_);
    }
    Oseg *seg() const { return seg_; }

  private:
    Oset *oset_;
    OBJID objid_;
    int segid_;
    Oseg *seg_;
};

/* Names given to remote-function links: one copy per text for the process, so a link
 * keeps naming its target after the module's segments are released. */
const char *rfc_keep_name(const char *text)
{
    static std::set<std::string> names;
    return names.emplace(text).first->c_str();
}

/* The hooks installed for the callbacks and the layer. */

/* A callback runs as a one-way call to this engine itself; what it reports is printed
 * here. */
int rfc_cb_call(const char *module, const char *function, Dval *v1, Dval *v2)
{
    int tag = etag_tag();
    int ok;
    if (Rfc_get_self()[0] != '\0') {
        ok = Interp_call_by_name("self", module, function, v1, v2);
    } else {
        /* Before the layer is set up the engine has no address to call, and a request
         * from no address would lose the callback's privilege: run it here, as the
         * call to itself would, under the privilege already made active. */
        MTXID ctx = MTX_OPEN();
        ok = ctx != MTXID_BAD &&
             Interp_execv(ctx, BT_VOID, module, function, BT_GENERIC, v1, BT_GENERIC, v2, BT_VOID);
        if (ctx != MTXID_BAD)
            Mtx_close(ctx);
    }
    estk_flush(tag);
    etag_untag(tag);
    return ok;
}

/* Serves whatever is ready on the layer's sockets without blocking, once the layer has
 * been set up. */
int rfc_cb_serve(void)
{
    if (Rfc_get_self()[0] == '\0')
        return 1;
    int tag = etag_tag();
    int ok = Rfc_event_wait(nullptr, 0, -1);
    estk_flush(tag);
    etag_untag(tag);
    return ok;
}

/* The role's privilege mask from the product's security rules; a failed call counts
 * as mask 0 and leaves nothing on the error stack. */
int rfc_role_privilege(MTXID ctx, const char *role, int *mask)
{
    int tag = etag_tag();
    int32_t value = 0;
    int ok = Interp_execv(ctx, BT_INTEGER, &value, "security_manager", "get_privileges_by_role", BT_STRING, role,
                          BT_VOID);
    estk_clear(tag);
    etag_untag(tag);
    if (!ok)
        return 0;
    *mask = value;
    return 1;
}

/* The address operand of a remote call: the text, and the wait for Rfc_direct. */
int rfc_address(const Dval *cell, const char **address, int *wait)
{
    if (!Dval_is_init(cell)) {
        ESTK_PUSH(EMI_WARNING, MSG_UNINIT);
        return 0;
    }
    *wait = 0;
    if (Dval_is_generic(cell)) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }
    int bt = Dval_get_gnrcbt(cell);
    if (bt == BT_STRING) {
        *address = Dstr_dval2str(cell);
        return 1;
    }
    if (bt != BT_COMP) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }
    int32_t count = Cpst_bodysize(cell);
    const Dval *body = Cpst_getbody(cell);
    if (count < 3 || count > 5 || body == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }
    const Dval *first = Cpst_nextmember(body);
    if (!Dval_is_init(first) || Dval_is_generic(first) || Dval_get_gnrcbt(first) != BT_STRING) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }
    const Dval *m = first;
    for (int32_t i = 2; i < count; i++) {
        m = Cpst_nextmember(m);
        if (!Dval_is_init(m) || Dval_get_basetype(m) != BT_INTEGER) {
            ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
            return 0;
        }
    }
    if (count != 3) {
        /* Room for more settings is reserved in the form; none is defined yet. */
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }
    *address = Dstr_dval2str(first);
    *wait = Dval_get_ival(Cpst_nextmember(first));
    return 1;
}

/* Names why the served call module:function failed, for its reply: the names (shown
 * printable, as the peer sent them), then detail with its number, or without a detail
 * the newest entry pushed since tag. */
void exec_rfc_failure(const char *module, const char *function, int tag, int number = 0,
                      const char *detail = nullptr)
{
    char mshown[RFC_PRINTABLE_SIZE], fshown[RFC_PRINTABLE_SIZE];
    rfc_printable(module, static_cast<int>(strlen(module)), mshown, sizeof mshown);
    rfc_printable(function, static_cast<int>(strlen(function)), fshown, sizeof fshown);
    if (detail == nullptr) {
        number = estk_top(tag);
        detail = number != 0 ? estk_gettop(tag) : "failed";
        if (number == 0)
            number = MSG_RFC_FAILED;
    }
    Rfc_set_call_failure(number, (std::string(mshown) + ":" + fshown + ": " + detail).c_str());
}

} // namespace

extern "C" {

int Exec_recv_rfcall(MTXID ctx, char *body, int body_length, char **reply, int *reply_length)
{
    QVD_NIL(body);
    QVD_NIL(reply);
    QVD_NIL(reply_length);
    *reply = nullptr;
    *reply_length = 0;
    PrivilegeScope privilege;

    int kind = 0, rbt = 0, alen = 0;
    char *module = nullptr, *function = nullptr, *ptext = nullptr, *user = nullptr, *args = nullptr;
    if (!Rfc_parse_body(body, body_length, &kind, &rbt, &module, &function, &ptext, &user, &args, &alen)) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }

    /* Verbose while the function is looked up, so that loading problems are shown. */
    int have_module = Acclib_have_module(module);
    Acclib_set_verbose(1);
    int have_function = have_module && Acclib_have_function(module, function);
    Acclib_set_verbose(0);
    if (!have_module || !have_function) {
        /* The names come from the peer: shown escaped and bounded, never raw. */
        std::string why = !have_module
            ? "Module not found: " + qvd::shown(module) + "."
            : "Function not found: " + qvd::shown(module) + ":" + qvd::shown(function) + ".";
        Hndl_log(why.c_str());
        Rfc_set_call_failure(have_module ? MSG_NO_FUNCTION : MSG_NO_MODULE, why.c_str());
        return 1;
    }
    Oset *oset = Exec_getobjset();

    qvd::ScopedMtx work(MTX_OPEN());
    if (work.id() == MTXID_BAD) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    ACCARGS *list = Interp_makeargs(work.id());
    if (list == nullptr)
        return 0;
    /* The argument text ends before the NUL that follows the body. */
    const char *p = args;
    const char *end = args + (alen > 0 ? alen - 1 : 0);
    while (p < end) {
        Dval cell;
        p = Dutl_nonasc2dval_n(work.id(), p, end, &cell);
        if (p == nullptr) {
            exec_rfc_failure(module, function, 0);
            return 0;
        }
        if (!Interp_dvalarg(list, &cell)) {
            ESTK_PUSH(EMI_WARNING, MSG_EXTRA_ARGS);
            exec_rfc_failure(module, function, 0);
            return 0;
        }
    }

    bool wanted = kind == 0 && rbt != BT_VOID;
    int tag = etag_tag();
    Dval result;
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    /* The cells come from a peer: a call they do not fit is refused, not run. */
    int ok = Interp_exec(work.id(), oset, OBJID_BAD, module, function, list, INTERP_ARGS_CHECK,
                         wanted ? &result : nullptr);
    if (!ok)
        exec_rfc_failure(module, function, tag);
    if (ok && wanted) {
        int got = Dval_get_basetype(&result);
        bool generic = rbt == BT_GENERIC;
        if (!generic && got != rbt) {
            /* The peer expects another type than the function gave: a failed call. */
            ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
            ok = 0;
            const char *gave = Dval_btname(got), *asked = Dval_btname(rbt);
            std::string why = std::string("the function answers ") + (gave ? gave : "?") + " where the caller expects " +
                              (asked ? asked : "?");
            exec_rfc_failure(module, function, tag, MSG_BAD_RFCALL, why.c_str());
        } else {
            int was_generic = Dval_is_generic(&result);
            if (generic)
                Dval_set_generic(&result, 1);
            /* The text goes straight into the reply block. */
            int32_t length = 0;
            char *text = Dutl_dval2nonasc_block(ctx, &result, &length);
            Dval_set_generic(&result, was_generic);
            if (text == nullptr) {
                ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
                ok = 0;
            } else {
                *reply = text;
                *reply_length = length;
            }
        }
    }
    estk_flush(tag);
    etag_untag(tag);
    if (Rfc_timestamp_on())
        Rfc_update_timestamp(static_cast<int>(Rfc_now()));
    return ok;
}

int exec_rfclink(Oset *oset, OBJID objid, Link *link)
{
    QVD_NIL(oset);
    QVD_NIL(link);
    QVD_ASSERT(link->linktype == LT_RFUNC && "link_get_linktype(link) == LT_RFUNC");
    SegLock msyms(oset, objid, OSID_MSYM);
    SegLock fsyms(oset, objid, OSID_FSYM);
    SegLock strs(oset, objid, OSID_STR);
    if (msyms.seg() == nullptr || fsyms.seg() == nullptr || strs.seg() == nullptr)
        return 0;
    const Msym *msym = static_cast<const Msym *>(Omgr_inx2ptr(oset, objid, link->msyminx));
    const Fsym *fsym = static_cast<const Fsym *>(Omgr_inx2ptr(oset, objid, link->lsyminx));
    if (msym == nullptr || fsym == nullptr)
        return 0;
    const char *mname = static_cast<const char *>(Omgr_inx2ptr(oset, objid, msym->naminx));
    const char *fname = static_cast<const char *>(Omgr_inx2ptr(oset, objid, fsym->naminx));
    if (mname == nullptr || fname == nullptr)
        return 0;
    link->modname = const_cast<char *>(rfc_keep_name(mname));
    link->funcname = const_cast<char *>(rfc_keep_name(fname));
    Link_set_linked(link, 1);
    return 1;
}

int exec_rfcall(XCON *xcon)
{
    QVD_NIL(xcon);
    const Inst *pc = Exec_getpc(xcon);
    QVD_NIL(pc);
    bool oneway = pc->opcode == OP_PRFCALL;
    int32_t n = pc->oparg;

    qvd::ScopedMtx work(MTX_OPEN());
    MTXID xctx = Exec_getmtxid(xcon);
    if (work.id() == MTXID_BAD || xctx == MTXID_BAD || !Mtx_attach(xctx, work.id())) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }

    Oset *oset = xcon->objset;
    Link *link = static_cast<Link *>(Omgr_inx2ptr(oset, xcon->objid, Inst_get_operand(pc)));
    if (link == nullptr)
        return 0;
    if (!Link_is_linked(link) && !exec_rfclink(oset, xcon->objid, link))
        return 0;
    const char *module = link->modname;
    const char *function = link->funcname;

    Xstk *xstk = Exec_getxstk(xcon);
    if (Xstk_size(xstk) < n + 1) {
        ESTK_PUSH(EMI_WARNING, MSG_BAD_RFCALL);
        return 0;
    }

    std::string full = std::string(module) + ":" + function;
    bool shown = Exec_trace_is_set() || (Exec_any_ftrace_is_set() && Exec_ftrace_is_set(full.c_str()));
    std::string label = std::string("remote ") + module;
    if (shown)
        Exec_trace_enter(xcon, label.c_str(), function, n);

    const char *head = Rfc_make_body(oneway ? 1 : 0, pc->modearg, module, function);
    Dstr *body = Dstr_create(work.id(), head, static_cast<int32_t>(strlen(head)));
    if (body == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
        return 0;
    }
    for (int32_t i = 0; i < n; i++) {
        Dval *cell = Exec_deref(xcon, Xstk_getdval(xstk, n - 1 - i));
        if (cell == nullptr)
            return 0;
        if ((body = Dutl_dval2nonasc(work.id(), body, cell)) == nullptr) {
            ESTK_PUSH(EMI_WARNING, MSG_NO_MEMORY);
            return 0;
        }
    }

    Dval *where = Exec_deref(xcon, Xstk_getdval(xstk, n));
    if (where == nullptr)
        return 0;
    const char *address = nullptr;
    int wait = 0;
    if (!rfc_address(where, &address, &wait))
        return 0;
    /* A one-way call awaits nothing: it goes out without a sequence number. */
    if (oneway && wait >= 0)
        wait = -1;
    char *reply = nullptr;
    int rlen = 0;
    if (!Rfc_direct(work.id(), address, wait, Dstr_getstr(body), Dstr_length(body), &reply, &rlen))
        return 0;

    Dval result;
    Dval_fill(&result, BT_VOID, DVF_INIT, MTXID_BAD, 0);
    Dval_set_generic(&result, 1);
    if (!oneway && (reply == nullptr || rlen == 0) && pc->modearg != BT_VOID) {
        /* A peer that could not run the call answers with an empty reply, which the
         * layer hands over as none: a value was asked for and none came. */
        ESTK_PUSH(EMI_WARNING, MSG_RFCALL_FAILED, module, function);
        return 0;
    }
    if (!oneway && reply != nullptr) {
        if (Dutl_nonasc2dval_n(xctx, reply, reply + rlen, &result) == nullptr)
            return 0;
        Dval_set_generic(&result, 1);
    }
    if (!Exec_popargs(xstk, n + 1))
        return 0;
    if (!oneway && !exec_pushcells(xcon, &result, 1))
        return 0;
    if (shown)
        Exec_trace_remote_exit(xcon, function, oneway ? 0 : 1);
    return exec_nextinst(xcon);
}

void exec_install_rfc_hooks(void)
{
    Rfc_set_exec_func(Exec_recv_rfcall);
    Rfc_set_wait_func(Cb_do_callbacks);
    Rfc_set_seq_func(Interp_get_seq);
    Rfc_set_role_func(rfc_role_privilege);
    Cb_set_call_func(rfc_cb_call);
    Cb_set_privilege_funcs(Rfc_get_active_privilege, Rfc_set_active_privilege);
    Cb_set_serve_func(rfc_cb_serve);
}

} // extern "C"
