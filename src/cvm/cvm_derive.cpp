#define QVD_SRC "src/cvm/cvm_derive"
/*
 * cvm_derive.cpp - deriving a component version from another one, and copying
 * attributes and binding sites between two existing ones.
 *
 * A derived CV takes over its source's flags, release, binding sites (chained in the
 * same order), attributes (less the built-in ones and those the type lists in
 * "no_copy_on_derive" and "clear_on_derive"), optionally a history link from the
 * source and, for an assembly, the source's bindings, all in the deriving transaction.
 * After the commit, the post-derive step gives it the type's default status, creates
 * the "clear_on_derive" attributes the source has without a value, and copies the
 * attributes once more through the public copy with its hooks; when that step or the
 * "post_derive" hook refuses, the new CV is deleted again.
 *
 * Name lists on types ("no_copy_on_derive", "clear_on_derive"): newline-separated
 * attribute names, empty lines ignored; every name is kept, however long the text.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acs/acs.h"
#include "am/am_changes.h"
#include "am/ama.h"
#include "am/amd.h"
#include "bsm/bsm.h"
#include "cvm/cvm.h"
#include "cvm/cvm_op.h"
#include "cvm/cvm_rel.h"
#include "cvm/cvm_state.h"
#include "dbi/dbbs.h"
#include "emi/estk.h"
#include "mgrs/mgrs.h"
#include "util/qvd.h"
#include "util/shown.h"

namespace {

const char *const CREATE_ARGNAMES[] = {"subsystem", "cvtype", "name", "version", nullptr};
const char *const SOURCE_ONLY[] = {"source", nullptr};

struct DeriveArgs {
    CVID source, model;
    const char *parts[4];
    int link;
    CVID made = 0;
};

int derive_args(CvmOp *op, int step, ACCARGS *list)
{
    auto *a = static_cast<DeriveArgs *>(op->data);
    if (step == CVM_STEP_POST)
        return Interp_intarg(list, a->made, BT_CV);
    if (!Interp_intarg(list, a->source, BT_CV) || !Interp_intarg(list, a->model, BT_CV))
        return 0;
    for (const char *part : a->parts)
        if (!Interp_strarg(list, part))
            return 0;
    return Interp_intarg(list, a->link ? 1 : 0, BT_BOOLEAN);
}

int32_t derive_dflt(CvmOp *op)
{
    auto *a = static_cast<DeriveArgs *>(op->data);
    return Cvm_derive_dflt(a->source, a->model, a->parts[0], a->parts[1], a->parts[2], a->parts[3], a->link);
}

/* A scratch context attached under the module context, closed on every exit. */
class Scratch {
  public:
    Scratch()
    {
        MTXID parent = cvm_get_mtxid();
        if (parent == MTXID_BAD || (id_ = MTX_OPEN()) == MTXID_BAD)
            return;
        if (!Mtx_attach(parent, id_)) {
            Mtx_close(id_);
            id_ = MTXID_BAD;
        }
    }
    ~Scratch()
    {
        if (id_ != MTXID_BAD)
            QVD_ASSERT(Mtx_close(id_));
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    MTXID id() const { return id_; }

  private:
    MTXID id_ = MTXID_BAD;
};

/* The own attribute names of cv less the built-in ones, in ctx; null on failure. */
char **copyable_names(CVID cv, MTXID ctx)
{
    char **names = Ama_get_ats(cv, ctx, 0, 0);
    if (names == nullptr)
        return nullptr;
    char **bltins = Ama_get_bltins();
    if (bltins == nullptr)
        return nullptr;
    return cvm_prune_list(names, bltins);
}

/* Prunes the type's list of that attribute from names, when the type has one. */
void prune_type_list(char **names, CVID type, const char *attribute, MTXID ctx)
{
    char **list = cvm_get_atlist_from_attr(type, attribute, ctx);
    if (list != nullptr)
        cvm_prune_list(names, list);
}

/* Tag, descriptor and type of one binding site, copied out of the manager's buffers. */
struct SiteParts {
    std::string tag, descriptor;
    CVID type;
};

bool site_parts(BSID b, SiteParts *out)
{
    const char *tag = Bsm_tag(b), *desc = Bsm_descriptor(b);
    if (tag == nullptr || desc == nullptr)
        return false;
    CVID type = Bsm_type_cv(b);
    if (type == CVID_BAD)
        return false;
    *out = {tag, desc, type};
    return true;
}

std::vector<BSID> ids_of(const Entid *list)
{
    std::vector<BSID> v;
    for (; *list != 0; list++)
        v.push_back(*list);
    return v;
}

} // namespace

extern "C" char **cvm_get_atlist_from_attr(CVID cv, const char *attribute, MTXID mtx)
{
    QVD_NIL(attribute);
    QVD_ASSERT(mtx != MTXID_BAD);
    Dval value;
    Dval_fill(&value, BT_BAD, 0, MTXID_BAD, 0);
    if (!Ama_get_val(cv, attribute, mtx, 1, 0, &value) || Dval_get_gnrcbt(&value) == BT_VOID)
        return nullptr;
    if (!Dval_is_generic(&value) || Dval_get_gnrcbt(&value) != BT_STRING || !Dval_is_init(&value)) {
        if (Dval_is_init(&value) && Dval_is_absp(&value))
            Dutl_free(&value);
        const char *tname = Cvm_type_name(cv);
        ESTK_PUSH(EMI_WARNING, CVM_MSG_BAD_NAMELIST, qvd::shown(tname), qvd::shown(attribute));
        return nullptr;
    }
    Dval plain = value;
    Dval_set_generic(&plain, 0);
    const char *text = Dstr_dval2str(&plain);
    std::string all = text != nullptr ? text : "";
    Dutl_free(&value);
    /* One block for the texts, one array for the pointers. */
    size_t pieces = 1;
    for (char c : all)
        pieces += c == '\n';
    char *block = static_cast<char *>(Mtx_alloc(mtx, all.size() + 1));
    char **list = static_cast<char **>(Mtx_alloc(mtx, (pieces + 1) * sizeof(char *)));
    if (block == nullptr || list == nullptr)
        return nullptr;
    memcpy(block, all.c_str(), all.size() + 1);
    size_t n = 0;
    for (char *p = block;;) {
        char *nl = strchr(p, '\n');
        if (nl != nullptr)
            *nl = '\0';
        if (*p != '\0')
            list[n++] = p;
        if (nl == nullptr)
            break;
        p = nl + 1;
    }
    list[n] = nullptr;
    return list;
}

extern "C" int cvm_copy_pred_ats(CVID made, CVID source, CVID type)
{
    Scratch work;
    if (work.id() == MTXID_BAD)
        return 0;
    char **names = copyable_names(source, work.id());
    if (names == nullptr)
        return 0;
    prune_type_list(names, type, "no_copy_on_derive", work.id());
    prune_type_list(names, type, "clear_on_derive", work.id());
    cvm_prune_list(names, const_cast<char **>(SOURCE_ONLY));
    return Amd_copy_ats(source, names, work.id(), made) ? 1 : 0;
}

extern "C" int cvm_qcopy_bsites(CVID made, CVID source)
{
    Scratch work;
    if (work.id() == MTXID_BAD)
        return 0;
    Entid *list = Cvm_ordered_bsites(work.id(), source);
    if (list == nullptr)
        return 0;
    std::vector<BSID> sites = ids_of(list);
    /* From the last to the first, each copy made before the one made before it. */
    BSID next = 0;
    for (auto it = sites.rbegin(); it != sites.rend(); ++it) {
        SiteParts sp;
        if (!site_parts(*it, &sp))
            return 0;
        next = Bsm_qcreate(sp.tag.data(), made, sp.type, sp.descriptor.data(), next);
        /* A refused copy (0) would cut the chain: it fails the derive as an error does. */
        if (next <= 0)
            return 0;
    }
    return Cvm_set_mod_time(made) ? 1 : 0;
}

extern "C" int cvm_copy_bindings(CVID made, CVID source)
{
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    Bsiterec *from = Dbbs_bsites(ctx.id(), source);
    Bsiterec *to = Dbbs_bsites(ctx.id(), made);
    if (from == nullptr || to == nullptr)
        return 0;
    if (from[0].id == 0 || to[0].id == 0)
        return 1;
    BSID first_from = from[0].id, first_to = to[0].id;
    Bindrec *list = Dbbs_bindings(source, 0);
    if (list == nullptr)
        return 0;
    /* A copy: the layer's list is its own until its next call. */
    std::vector<Bindrec> copy;
    for (const Bindrec *b = list;; b++) {
        copy.push_back(*b);
        if (b->parent == 0)
            break;
    }
    for (Bindrec &b : copy)
        if (b.parent != 0 && b.bsite == first_from) {
            b.bsite = first_to;
            b.parent = made;
            break;
        }
    return Dbbs_put_bindings(made, copy.data()) ? 1 : 0;
}

extern "C" int cvm_force_attr_update(CVID made, CVID source)
{
    Scratch work;
    if (work.id() == MTXID_BAD)
        return 0;
    CVID t = Cvm_type_cv(source);
    if (t == CVID_BAD)
        return 0;
    if (t == 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_TYPE_CV);
        return 0;
    }
    if (!cvm::store_default_status(t, made, work.id()))
        return 0;
    char **names = copyable_names(source, work.id());
    if (names == nullptr)
        return 0;
    prune_type_list(names, t, "no_copy_on_derive", work.id());
    char **clear = cvm_get_atlist_from_attr(t, "clear_on_derive", work.id());
    if (clear != nullptr) {
        for (char **n = clear; *n != nullptr; n++) {
            if (!Ama_is_attr(source, *n, 0))
                continue;
            CVID at = Ama_get_type(source, *n, 1);
            if (at <= 0) {
                const char *full = Cvm_cvname(source);
                ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_ATTR_TYPE, *n, full != nullptr ? full : "");
                return 0;
            }
            if (!Ama_create(made, *n, work.id(), at)) {
                const char *full = Cvm_cvname(made);
                ESTK_PUSH(EMI_WARNING, CVM_MSG_NO_ATTR_CREATE, *n, full != nullptr ? full : "");
                return 0;
            }
        }
        cvm_prune_list(names, clear);
    }
    return Ama_copy_ats(source, names, work.id(), made) ? 1 : 0;
}

extern "C" int cvm_pre_derive(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                              const char *version, int link)
{
    if (source == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    DeriveArgs a{source, model, {subsystem, cvtype, name, version}, link};
    CvmOp op{};
    op.data = &a;
    op.args = derive_args;
    op.meth_cv = source;
    return cvm_run_hook(&op, "pre_derive", CVM_STEP_PRE);
}

extern "C" int cvm_post_derive(CVID source, CVID made)
{
    if (source == 0 || made == 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    if (!cvm_force_attr_update(made, source))
        return 0;
    DeriveArgs a{source, 0, {"", "", "", ""}, 0};
    a.made = made;
    CvmOp op{};
    op.data = &a;
    op.args = derive_args;
    op.meth_cv = source;
    return cvm_run_hook(&op, "post_derive", CVM_STEP_POST);
}

extern "C" CVID Cvm_derive(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                           const char *version, int link)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    if (source == 0 || cvm_get_mtxid() == MTXID_BAD || cvm::refuse_bad(source, "derive"))
        return 0;
    if (getenv("QVD_LONGCVS") == nullptr && !cvm_valid_name(subsystem, cvtype, name, version))
        return 0;
    CVID exists = Cvm_identify(subsystem, cvtype, name, version);
    if (exists == CVID_BAD)
        return 0;
    if (exists != 0) {
        ESTK_PUSH(EMI_WARNING, CVM_MSG_EXISTS, subsystem, cvtype, name, version);
        return 0;
    }
    DeriveArgs a{source, model, {subsystem, cvtype, name, version}, link};
    const char *values[] = {subsystem, cvtype, name, version, nullptr};
    CvmOp op{};
    op.secur = "cv_create";
    op.access_cv = source;
    op.access = ACS_DERIVE;
    op.argnames = const_cast<char **>(CREATE_ARGNAMES);
    op.argvals = const_cast<char **>(values);
    op.meth_cv = source;
    op.pre = "pre_derive";
    op.method = "derive";
    op.method_bt = BT_CV;
    op.args = derive_args;
    op.dflt = derive_dflt;
    op.data = &a;
    CVID made = Cvm_run_op(&op);
    if (made <= 0)
        return made;
    if (!cvm_post_derive(source, made)) {
        cvm::undo_refused(made, "post_derive");
        return 0;
    }
    return made;
}

extern "C" CVID Cvm_derive_dflt(CVID source, CVID model, const char *subsystem, const char *cvtype, const char *name,
                                const char *version, int link)
{
    QVD_NIL(subsystem);
    QVD_NIL(cvtype);
    QVD_NIL(name);
    QVD_NIL(version);
    int now = static_cast<int>(time(nullptr));
    if (!cvm_valid_name(subsystem, cvtype, name, version) || source <= 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    const char *owner = Cvm_get_owner();
    if (owner == nullptr)
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    auto fail = [&] {
        Mgrs_tx_cancel(level);
        return 0;
    };
    CVID t = Cvm_type_by_name(model, "cvtypes", cvtype);
    if (t <= 0)
        return fail();
    const char *rel = Dbcv_release(source);
    std::string release = rel != nullptr ? rel : "";
    std::string n(name), v(version);
    CVID made = Dbcv_create(subsystem, cvtype, n.data(), v.data(), owner, "225", now, Dbcv_is_asm(source),
                            Dbcv_is_model(source), Dbcv_is_product(source), t, model,
                            release.empty() ? nullptr : release.c_str());
    if (made <= 0 || !cvm_qcopy_bsites(made, source) || !cvm_copy_pred_ats(made, source, t))
        return fail();
    if (link && !Cvm_add_pred_no_check(made, source))
        return fail();
    if (Dbcv_is_asm(source) && !cvm_copy_bindings(made, source))
        return fail();
    Mgrs_report_event(MGRS_EV_CV_DERIVE, BT_CV, source, BT_CV, made, nullptr);
    return Mgrs_tx_commit(level) ? made : 0;
}

extern "C" int cvm_copy_nb_ats(CVID target, CVID source)
{
    Scratch work;
    if (work.id() == MTXID_BAD)
        return 0;
    char **names = copyable_names(source, work.id());
    return names != nullptr && Ama_copy_ats(source, names, work.id(), target) ? 1 : 0;
}

extern "C" int cvm_copy_bsites(CVID target, CVID source)
{
    Scratch work;
    if (work.id() == MTXID_BAD)
        return 0;
    Entid *list = Cvm_ordered_bsites(work.id(), source);
    if (list == nullptr)
        return 0;
    for (BSID b : ids_of(list)) {
        SiteParts sp;
        if (!site_parts(b, &sp))
            return 0;
        if (Bsm_create(sp.tag.data(), target, sp.type, sp.descriptor.data(), 0) <= 0)
            return 0;
    }
    return 1;
}

extern "C" int Cvm_copy_parts(CVID source, CVID target, int flags)
{
    if (source <= 0 || target <= 0 || cvm_get_mtxid() == MTXID_BAD)
        return 0;
    /* The copy reads the source and changes the target: both are checked, and the
     * change passes the security rules and is audited like any other modification. */
    if (!Acs_chk_access(target, ACS_WRITE) || !Acs_chk_access(source, ACS_READ))
        return 0;
    if (!Acs_chk_secur("cv_modify", target, nullptr, nullptr))
        return 0;
    int level = Mgrs_tx_start();
    if (level == 0)
        return 0;
    bool ok = ((flags & 1) == 0 || cvm_copy_nb_ats(target, source)) &&
              ((flags & 4) == 0 || cvm_copy_bsites(target, source)) &&
              Acs_chk_audit("cv_modify", target, nullptr, nullptr, 1);
    if (!ok) {
        Mgrs_tx_cancel(level);
        return 0;
    }
    return Mgrs_tx_commit(level) ? 1 : 0;
}
