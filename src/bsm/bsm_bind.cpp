#define QVD_SRC "src/bsm/bsm_bind"
/*
 * bsm_bind.cpp - binding and rebinding: the public bind with its checks, the type's
 * "bind" method or the default, unbinding with the removal of members that become
 * unreachable (orphans), and the rebind, which replaces a bound child by another and
 * carries the grandchildren over to the new child's matching binding sites.
 *
 * The rebind runs as a chain of scheduler job monitors behind a pseudo job, so that a
 * binding-site type's "pre_rebind" and "post_rebind" methods can hand back jobs of
 * their own: start (bsm_rebind_nw), continue after "pre_rebind" (bsm_rebind_cont),
 * finish after "post_rebind" (bsm_rebind_nw_done). Every step runs in transactions of
 * its own and re-checks, when it runs after a job has ended, what the earlier steps
 * checked (the assembly is a project, the site's owner is in it, the new child exists):
 * other work may have run in between. The pseudo job always gets exactly one result,
 * boolean 1 or 0.
 *
 * The default rebind first unbinds the grandchildren that cannot move (through rebind
 * jobs of their own) and waits for them with no transaction of its own open; only
 * then does it open its transaction, read the bindings again and move the rest.
 */
#include "bsm/bsm_bind.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "acc/dutl.h"
#include "acc/interp.h"
#include "acs/acs.h"
#include "am/ama.h"
#include "bsm/bsm.h"
#include "bsm/bsm_state.h"
#include "ccall/acclib_job.h"
#include "cvm/cvm.h"
#include "dbi/dbbs.h"
#include "dbi/dbcv.h"
#include "dbi/dbq.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

/* Sets one of the module's flags (bsm_state.h) for one scope. */
class FlagScope {
  public:
    explicit FlagScope(bool &flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

  private:
    bool &flag_;
    bool was_;
};

/* The data of the job monitors: binding site, assembly, new child, pseudo job. */
struct RebindData {
    int32_t bsite, assembly, child, pseudo;
};
constexpr int32_t REBIND_DATA_LEN = 16;

void put_be32(uint8_t *p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u >> 24);
    p[1] = static_cast<uint8_t>(u >> 16);
    p[2] = static_cast<uint8_t>(u >> 8);
    p[3] = static_cast<uint8_t>(u);
}

int32_t get_be32(const uint8_t *p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                                uint32_t(p[3]));
}

void pack(const RebindData &d, uint8_t out[REBIND_DATA_LEN])
{
    put_be32(out, d.bsite);
    put_be32(out + 4, d.assembly);
    put_be32(out + 8, d.child);
    put_be32(out + 12, d.pseudo);
}

RebindData unpack(const void *data)
{
    const auto *p = static_cast<const uint8_t *>(data);
    return {get_be32(p), get_be32(p + 4), get_be32(p + 8), get_be32(p + 12)};
}

bool boolean_true(const Dval *cell)
{
    return cell != nullptr && Dval_is_init(cell) && Dval_get_gnrcbt(cell) == BT_BOOLEAN && Dval_get_ival(cell) != 0;
}

/* Sets the pseudo job's boolean result. */
void finish_job(int32_t pseudo, int value)
{
    Dval r;
    Dval_fill(&r, BT_BOOLEAN, DVF_INIT, MTXID_BAD, value ? 1 : 0);
    Acclib_set_job_exec_result(pseudo, &r);
}

/* The argument list of a binding method: the site, the assembly, the child. */
class BindArgs {
  public:
    BindArgs(BSID b, CVID a, CVID c) : list_(b)
    {
        ok_ = list_.get() != nullptr && Interp_intarg(list_.get(), a, BT_CV) && Interp_intarg(list_.get(), c, BT_CV);
    }
    ACCARGS *get() const { return ok_ ? list_.get() : nullptr; }

  private:
    bsm::ArgList list_;
    bool ok_ = false;
};

/* Runs a method expected to answer an integer (a job number); 7800 for another type.
 * false when the run failed or the answer has the wrong type. */
bool run_job_method(const ATID &meth, const char *name, BSID b, CVID a, CVID c, int32_t *job)
{
    BindArgs args(b, a, c);
    if (args.get() == nullptr)
        return false;
    Dval out;
    Dval_fill(&out, BT_BAD, 0, MTXID_BAD, 0);
    if (!Ama_eval_meth(&meth, name, args.get(), bsm_get_mtxid(), &out))
        return false;
    if (!Dval_is_init(&out) || Dval_get_gnrcbt(&out) != BT_INTEGER) {
        if (Dval_is_init(&out) && Dval_is_absp(&out))
            Dutl_free(&out);
        ESTK_PUSH(EMI_WARNING, BSM_MSG_WRONG_TYPE, qvd::shown(name));
        return false;
    }
    *job = Dval_get_ival(&out);
    return true;
}

bool run_bool_method(const ATID &meth, const char *name, BSID b, CVID a, CVID c)
{
    BindArgs args(b, a, c);
    return args.get() != nullptr && Ama_eval_meth_bool(&meth, name, args.get(), bsm_get_mtxid());
}

/* The binding methods of the site's type, through the module's cache (looked up again
 * when the type differs from the cached one): false when the site has no type or a
 * lookup failed. */
bool site_methods(BSID b, bsm::MethodCache *out)
{
    CVID t = Bsm_type_cv(b);
    if (t <= 0)
        return false;
    bsm::MethodCache &cache = bsm::state().methods;
    if (cache.type != t && !bsm_get_methods(t)) {
        cache.type = -1;
        return false;
    }
    *out = cache;
    return true;
}

bool bad_id(int32_t id, const char *what) { return bsm::refuse_bad(id, what); }

/* a is a project outside the built-in model (7804, 7807). */
bool bindable_assembly(CVID a)
{
    if (!Cvm_is_asm(a)) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_NOT_PROJECT);
        return false;
    }
    const char *sub = Dbcv_subsystem(a);
    if (sub == nullptr)
        return false;
    if (strcmp(sub, "AC") == 0) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_BUILTIN_MODEL);
        return false;
    }
    return true;
}

/* The owner of b is a itself or a member of a. */
bool owner_in_assembly(BSID b, CVID a)
{
    CVID o = Bsm_owner(b);
    if (o <= 0)
        return false;
    return o == a || Dbcv_is_member(o, a) == 1;
}

std::string event_text(std::initializer_list<int32_t> numbers)
{
    std::string t;
    for (int32_t n : numbers) {
        if (!t.empty())
            t += ':';
        t += std::to_string(n);
    }
    return t;
}

/* The records of the list (its end record included). */
std::vector<Bindrec> copy_list(const Bindrec *list)
{
    std::vector<Bindrec> v;
    for (const Bindrec *r = list;; r++) {
        v.push_back(*r);
        if (r->parent == 0)
            break;
    }
    return v;
}

/* The first record of parent p in a list sorted by parent (end record excluded). */
size_t first_child(const std::vector<Bindrec> &list, size_t n, CVID p)
{
    auto it = std::lower_bound(list.begin(), list.begin() + static_cast<long>(n), p,
                               [](const Bindrec &r, CVID v) { return r.parent < v; });
    return static_cast<size_t>(it - list.begin());
}

bool touched(const Bindrec &r) { return r.child == -1; }

} // namespace

extern "C" void bsm_report_bind_event(CVID assembly, BSID b, CVID child, CVID previous, CVID parent)
{
    std::string text = event_text({b, child, previous, parent});
    Mgrs_report_event(MGRS_EV_BIND, BT_CV, assembly, BT_VOID, 0, text.c_str());
}

extern "C" int Bsm_bind(BSID b, CVID a, CVID c)
{
    if (bad_id(b, "bind") || bad_id(a, "bind") || bad_id(c, "bind"))
        return 0;
    if (bsm_get_mtxid() == MTXID_BAD || !bindable_assembly(a))
        return 0;
    if (c != 0 && !owner_in_assembly(b, a))
        return 0;
    if (!Acs_chk_access(a, ACS_WRITE) || !Acs_chk_secur("cv_modify", a, nullptr, nullptr))
        return 0;
    if (!bsm_bind_w(b, a, c) || !Cvm_set_mod_time(a))
        return 0;
    return Acs_chk_audit("bsite_bind", a, nullptr, nullptr, 1) ? 1 : 0;
}

extern "C" int bsm_bind_w(BSID b, CVID a, CVID c)
{
    if (b == 0 || a == 0)
        return 0;
    QVD_ASSERT(c != CVID_BAD);
    if (bsm_get_mtxid() == MTXID_BAD)
        return 0;
    if (c != 0) {
        if (Bsm_owner(b) == CVID_BAD)
            return 0;
        if (!Acs_chk_access(c, ACS_BIND) || !Acs_chk_secur("bsite_bind", a, nullptr, nullptr))
            return 0;
        if (Dbbs_binding(b, a) == c)
            return 1;
    }
    bsm::MethodCache meths;
    if (!site_methods(b, &meths))
        return 0;
    if (!ama_atid_null(meths.bind))
        return run_bool_method(meths.bind, "bind", b, a, c) ? 1 : 0;
    return Bsm_bind_dflt(b, a, c);
}

extern "C" int Bsm_bind_dflt(BSID b, CVID a, CVID c)
{
    if (c == 0)
        return bsm_unbind_dflt(b, a);
    CVID o = Bsm_owner(b);
    if (o == CVID_BAD)
        return 0;
    if (a == o && Cvm_is_asm(c)) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_ROOT_PROJECT);
        return 0;
    }
    if (Dbbs_is_bound(b, a))
        return Bsm_rebind_dflt(b, a, c);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!Dbbs_bind(b, a, o, c)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    bsm_report_bind_event(a, b, c, 0, o);
    return Mgrs_tx_commit(level) ? 1 : 0;
}

extern "C" int bsm_unbind_dflt(BSID b, CVID a)
{
    qvd::ScopedMtx m(MTX_OPEN());
    if (m.id() == MTXID_BAD)
        return 0;
    return bsm_unbind_dflt_w(b, a, m.id());
}

extern "C" int bsm_unbind_dflt_w(BSID b, CVID a, MTXID m)
{
    bsm::State &st = bsm::state();
    if (!st.unbinding_orphans && !st.rebind_starting) {
        CVID k = Bsm_binding(b, a);
        if (k == 0)
            return 1;
        if (k == CVID_BAD)
            return 0;
        if (!Cvm_is_asm(k)) {
            Entid *parents = Cvm_parents(m, k, a);
            if (parents == nullptr)
                return 0;
            if (parents[0] != 0 && parents[1] == 0) {
                Entid *children = Cvm_children(m, k, a);
                if (children == nullptr)
                    return 0;
                if (children[0] != 0 && !bsm_unbind_orphans(b, a, nullptr))
                    return 0;
            }
        }
    }
    CVID o = Bsm_owner(b);
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!Dbbs_unbind(b, a)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    bsm_report_bind_event(a, b, 0, 0, o);
    return Mgrs_tx_commit(level) ? 1 : 0;
}

extern "C" int bsm_unbind_orphans(BSID b, CVID a, const Bindrec *list)
{
    try {
        CVID o = b != 0 ? Bsm_owner(b) : 0;
        if (list == nullptr && (list = Dbbs_bindings(a, 1)) == nullptr)
            return 0;
        std::vector<Bindrec> recs = copy_list(list);
        size_t n = recs.size() - 1;
        if (b != 0)
            for (size_t i = first_child(recs, n, o); i < n && recs[i].parent == o; i++)
                if (recs[i].bsite == b) {
                    recs[i].child = -1;
                    break;
                }
        /* Everything reachable from the root binding, with a stack of its own. */
        size_t root = first_child(recs, n, a);
        std::vector<size_t> todo;
        if (root < n && recs[root].parent == a)
            todo.push_back(root);
        while (!todo.empty()) {
            size_t i = todo.back();
            todo.pop_back();
            if (touched(recs[i]))
                continue;
            CVID k = recs[i].child;
            recs[i].child = -1;
            if (k == 0)
                continue;
            for (size_t j = first_child(recs, n, k); j < n && recs[j].parent == k; j++)
                todo.push_back(j);
        }
        FlagScope flag(bsm::state().unbinding_orphans);
        bool first = true;
        for (size_t i = 0; i < n; i++) {
            if (touched(recs[i]) || recs[i].child == 0)
                continue;
            if (!bsm_bind_w(recs[i].bsite, a, 0)) {
                if (b != 0 && first)
                    return 0;
                bsm_unbind_dflt_w(recs[i].bsite, a, bsm_get_mtxid());
            }
            first = false;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

extern "C" int Bsm_rebind(BSID b, CVID a, CVID n)
{
    int32_t job = bsm_rebind_async(b, a, n);
    if (job == 0)
        return 0;
    Dval slot;
    Dval_fill(&slot, BT_BAD, 0, MTXID_BAD, 0);
    if (!Acclib_wait_job_finish(job, &slot))
        return 0;
    return Dval_get_gnrcbt(&slot) == BT_BOOLEAN && Dval_is_init(&slot) ? Dval_get_ival(&slot) : 0;
}

extern "C" int bsm_rebind_async(BSID b, CVID a, CVID n)
{
    if (bad_id(b, "rebind") || bad_id(a, "rebind") || bad_id(n, "rebind"))
        return 0;
    if (bsm_get_mtxid() == MTXID_BAD || !bindable_assembly(a))
        return 0;
    if (n != 0 && !owner_in_assembly(b, a))
        return 0;
    if (!Acs_chk_access(a, ACS_WRITE) || !Acs_chk_secur("cv_modify", a, nullptr, nullptr))
        return 0;
    return bsm_rebind_nw(b, a, n);
}

extern "C" int32_t bsm_rebind_nw(BSID b, CVID a, CVID n)
{
    if (b == 0 || a == 0)
        return 0;
    QVD_ASSERT(n != CVID_BAD);
    if (bsm_get_mtxid() == MTXID_BAD)
        return 0;
    if (n != 0) {
        CVID o = Bsm_owner(b);
        if (o == CVID_BAD)
            return 0;
        if (!Acs_chk_access(n, ACS_BIND) || !Acs_chk_secur("bsite_bind", o, nullptr, nullptr))
            return 0;
        if (Dbbs_binding(b, a) == n) {
            int32_t p = Acclib_create_pseudo_job();
            if (p != 0)
                finish_job(p, 1);
            return p;
        }
    }
    bsm::MethodCache meths;
    if (!site_methods(b, &meths))
        return 0;
    if (ama_atid_null(meths.pre_rebind)) {
        int32_t p = Acclib_create_pseudo_job();
        if (p == 0)
            return 0;
        uint8_t data[REBIND_DATA_LEN];
        pack({b, a, n, p}, data);
        Dval ok;
        Dval_fill(&ok, BT_BOOLEAN, DVF_INIT, MTXID_BAD, 1);
        bsm_rebind_cont(0, &ok, data);
        return p;
    }
    int32_t job = 0;
    if (!run_job_method(meths.pre_rebind, "pre_rebind", b, a, n, &job))
        return 0;
    int32_t p = Acclib_create_pseudo_job();
    if (p == 0)
        return 0;
    uint8_t data[REBIND_DATA_LEN];
    pack({b, a, n, p}, data);
    if (!Acclib_set_job_monitor(job, bsm_rebind_cont, data, REBIND_DATA_LEN))
        finish_job(p, 0);
    return p;
}

extern "C" int bsm_rebind_cont(int32_t job, Dval *result, void *data)
{
    (void)job;
    QVD_NIL(data);
    RebindData d = unpack(data);
    if (!boolean_true(result) || bsm_get_mtxid() == MTXID_BAD) {
        finish_job(d.pseudo, 0);
        return 0;
    }
    /* The previous job may have ended long after the checks: what they found must
     * still hold. */
    if (!Cvm_is_asm(d.assembly) || (d.child != 0 && (!Dbcv_exists(d.child) || !owner_in_assembly(d.bsite, d.assembly)))) {
        finish_job(d.pseudo, 0);
        return 0;
    }
    bsm::MethodCache meths;
    if (!site_methods(d.bsite, &meths)) {
        finish_job(d.pseudo, 0);
        return 0;
    }
    int done = ama_atid_null(meths.rebind) ? Bsm_rebind_dflt(d.bsite, d.assembly, d.child)
                                           : run_bool_method(meths.rebind, "rebind", d.bsite, d.assembly, d.child);
    if (!done || !site_methods(d.bsite, &meths)) {
        finish_job(d.pseudo, 0);
        return 0;
    }
    if (ama_atid_null(meths.post_rebind)) {
        Dval ok;
        Dval_fill(&ok, BT_BOOLEAN, DVF_INIT, MTXID_BAD, 1);
        return bsm_rebind_nw_done(0, &ok, data);
    }
    int32_t next = 0;
    if (!run_job_method(meths.post_rebind, "post_rebind", d.bsite, d.assembly, d.child, &next) || next == 0 ||
        !Acclib_set_job_monitor(next, bsm_rebind_nw_done, data, REBIND_DATA_LEN)) {
        finish_job(d.pseudo, 0);
        return 0;
    }
    return 1;
}

extern "C" int bsm_rebind_nw_done(int32_t job, Dval *result, void *data)
{
    (void)job;
    (void)result;
    QVD_NIL(data);
    RebindData d = unpack(data);
    int ok = Cvm_set_mod_time(d.assembly) && Acs_chk_audit("bsite_bind", d.assembly, nullptr, nullptr, 1);
    finish_job(d.pseudo, ok);
    return ok;
}

namespace {

/* The default rebind's working data, in its own memory context. */
struct Rebind {
    BSID b;
    CVID a, old, n, o;
    MTXID m;
    std::vector<Bsiterec> s_old, s_new;
    std::vector<int> map;          /* per old site: the index of its match in s_new, or -1 */
    std::vector<bool> done;        /* per old site: touched by a pass */
    std::string text;              /* the rebind event */
    bool unbound = false;          /* the first pass unbound a grandchild */

    int index_of(BSID s) const
    {
        for (size_t i = 0; i < s_old.size(); i++)
            if (s_old[i].id == s)
                return static_cast<int>(i);
        return -1;
    }
    BSID matched(int i) const { return i >= 0 && map[i] >= 0 ? s_new[map[i]].id : 0; }
    void group(int32_t x, int32_t y, int32_t z) { text += ":" + event_text({x, y, z}); }
};

std::vector<Bsiterec> site_list(MTXID m, CVID owner, bool *ok)
{
    std::vector<Bsiterec> v;
    Bsiterec *l = Dbbs_bsites(m, owner);
    if (l == nullptr) {
        *ok = false;
        return v;
    }
    for (; l->id != 0; l++)
        v.push_back(*l);
    return v;
}

/* The first pass: the grandchildren that cannot move are unbound through rebind jobs
 * of their own, which are waited for here, with no transaction of this rebind open. */
bool unbind_unmovable(Rebind &r)
{
    Bindrec *c = Dbbs_fetch_cv_bindings(r.m, r.a, r.old);
    if (c == nullptr)
        return false;
    std::vector<Bindrec> recs = copy_list(c);
    std::vector<int32_t> jobs;
    for (const Bindrec &rec : recs) {
        if (rec.parent == 0)
            break;
        if (rec.parent != r.old)
            continue;
        int i = r.index_of(rec.bsite);
        BSID s2 = r.matched(i);
        CVID there = s2 != 0 ? Dbbs_binding(s2, r.a) : 0;
        if (s2 != 0 && there == 0)
            continue; /* it moves in the second pass */
        int32_t job;
        {
            FlagScope flag(bsm::state().rebind_starting);
            job = bsm_rebind_async(rec.bsite, r.a, 0);
        }
        if (job == 0)
            return false;
        jobs.push_back(job);
        r.unbound = true;
        if (i >= 0)
            r.done[i] = true;
        if (s2 == 0)
            r.group(rec.bsite, 0, 0);
        else
            r.group(rec.bsite, s2, there);
    }
    if (jobs.empty())
        return true;
    std::vector<Dval> slots(jobs.size());
    std::vector<Dval *> slotp;
    for (Dval &s : slots) {
        Dval_fill(&s, BT_BAD, 0, MTXID_BAD, 0);
        slotp.push_back(&s);
    }
    jobs.push_back(0);
    if (!Acclib_wait_jobs_all(jobs.data(), slotp.data()))
        return false;
    for (const Dval &s : slots)
        if (!boolean_true(&s))
            return false;
    return true;
}

/* The second part, in the rebind's transaction: the bindings read again, the movable
 * grandchildren moved, old replaced by n wherever it is bound in the assembly. */
bool move_and_replace(Rebind &r)
{
    /* The wait may have let other work run: old must still be bound at b. */
    if (Dbbs_binding(r.b, r.a) != r.old)
        return false;
    Bindrec *c = Dbbs_fetch_cv_bindings(r.m, r.a, r.old);
    if (c == nullptr)
        return false;
    std::vector<Bindrec> recs = copy_list(c);
    for (Bindrec &rec : recs) {
        if (rec.parent == 0)
            break;
        if (rec.parent != r.old)
            continue;
        int i = r.index_of(rec.bsite);
        BSID s2 = r.matched(i);
        /* A grandchild that still cannot move (bound again meanwhile) fails the rebind. */
        if (s2 == 0 || Dbbs_binding(s2, r.a) != 0)
            return false;
        if (!Dbbs_update_binding_parent(r.a, rec.bsite, r.n, s2, rec.create_time))
            return false;
        r.group(rec.bsite, s2, rec.child);
        rec.parent = r.n;
        rec.bsite = s2;
        r.done[i] = true;
    }
    std::vector<bool> new_matched(r.s_new.size(), false);
    for (size_t i = 0; i < r.s_old.size(); i++) {
        BSID s2 = r.matched(static_cast<int>(i));
        if (!r.done[i])
            r.group(r.s_old[i].id, s2, s2 != 0 ? Dbbs_binding(s2, r.a) : 0);
        if (r.map[i] >= 0)
            new_matched[r.map[i]] = true;
    }
    for (size_t j = 0; j < r.s_new.size(); j++)
        if (!new_matched[j])
            r.group(0, r.s_new[j].id, Dbbs_binding(r.s_new[j].id, r.a));
    Mgrs_report_event(MGRS_EV_BIND, BT_CV, r.a, BT_VOID, 0, r.text.c_str());
    for (const Bindrec &rec : recs) {
        if (rec.parent == 0)
            break;
        if (rec.child != r.old)
            continue;
        if (!Dbbs_update_binding_child(r.a, rec.bsite, r.n))
            return false;
        if (rec.bsite != r.b)
            bsm_report_bind_event(r.a, rec.bsite, r.n, r.old, rec.parent);
    }
    return true;
}

int rebind_dflt(BSID b, CVID a, CVID n)
{
    if (b == 0 || a == 0)
        return 0;
    if (n == 0) {
        qvd::ScopedMtx fresh(MTX_OPEN());
        return fresh.id() != MTXID_BAD ? bsm_unbind_dflt_w(b, a, fresh.id()) : 0;
    }
    CVID old = Dbbs_binding(b, a);
    if (old == CVID_BAD)
        return 0;
    if (old == n)
        return 1;
    if (old == 0)
        return Bsm_bind_dflt(b, a, n);
    CVID o = Bsm_owner(b);
    if (o == CVID_BAD)
        return 0;
    if (a == o && Cvm_is_asm(n)) {
        ESTK_PUSH(EMI_WARNING, BSM_MSG_ROOT_PROJECT);
        return 0;
    }
    qvd::ScopedMtx m(MTX_OPEN());
    if (m.id() == MTXID_BAD)
        return 0;
    Rebind r{b, a, old, n, o, m.id(), {}, {}, {}, {}, {}, false};
    bool ok = true;
    r.s_old = site_list(r.m, old, &ok);
    r.s_new = site_list(r.m, n, &ok);
    if (!ok)
        return 0;
    for (const Bsiterec &s : r.s_old) {
        int match = -1;
        for (size_t j = 0; j < r.s_new.size() && match < 0; j++)
            if (r.s_new[j].type == s.type && strcmp(r.s_new[j].descriptor, s.descriptor) == 0)
                match = static_cast<int>(j);
        r.map.push_back(match);
    }
    r.done.assign(r.s_old.size(), false);
    r.text = event_text({b, n, old, o});
    if (!unbind_unmovable(r))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    if (!move_and_replace(r)) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    if (!Mgrs_tx_commit(level))
        return 0;
    if (r.unbound && !bsm_unbind_orphans(0, a, nullptr))
        ESTK_PUSH(EMI_WARNING, BSM_MSG_ORPHANS);
    return 1;
}

} // namespace

extern "C" int Bsm_rebind_dflt(BSID b, CVID a, CVID n)
{
    try {
        return rebind_dflt(b, a, n);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
