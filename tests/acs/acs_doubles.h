/*
 * acs_doubles.h - stand-ins for what access control asks of the component-version and
 * attribute managers, so that its tests choose the answers: the administration
 * component version's attributes (texts, other values, failures, methods) and the
 * models, assembly flags and members of component versions.
 */
#ifndef QVD_TESTS_ACS_ACS_DOUBLES_H
#define QVD_TESTS_ACS_ACS_DOUBLES_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acs/acs_ops.h"

namespace acstest {

/* A method: the argument list and the result cell to fill (in ctx); false fails the run. */
using Method = std::function<bool(ACCARGS *args, MTXID ctx, Dval *out)>;

struct Attrs {
    std::map<std::string, std::string> texts; /* string attributes */
    std::map<std::string, int> integers;      /* attributes of another type */
    std::map<std::string, Method> methods;
    std::vector<std::string> unreadable;      /* get_val and get_atid fail for these */
    std::vector<std::string> reads;           /* every get_val, in order */
};

inline Attrs &attrs()
{
    static Attrs a;
    return a;
}

inline bool unreadable(const char *name)
{
    for (const auto &n : attrs().unreadable)
        if (n == name)
            return true;
    return false;
}

inline int get_val(CVID, const char *name, MTXID ctx, Dval *out)
{
    attrs().reads.push_back(name);
    if (unreadable(name))
        return 0;
    auto t = attrs().texts.find(name);
    if (t != attrs().texts.end()) {
        Dstr *body = Dstr_create(ctx, t->second.c_str(), static_cast<int32_t>(t->second.size()));
        Dval_fill(out, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
        Dval_set_generic(out, 1);
        return 1;
    }
    auto i = attrs().integers.find(name);
    if (i != attrs().integers.end()) {
        Dval_fill(out, BT_INTEGER, DVF_INIT, MTXID_BAD, i->second);
        Dval_set_generic(out, 1);
        return 1;
    }
    Dval_fill(out, BT_VOID, DVF_INIT | DVF_GENERIC, MTXID_BAD, 0);
    return 1;
}

/* Methods are numbered by their place in the map, from 1. */
inline ATID get_atid(CVID, const char *name)
{
    if (unreadable(name))
        return ATID{-1, -1};
    int n = 1;
    for (const auto &m : attrs().methods) {
        if (m.first == name)
            return ATID{n, 0};
        n++;
    }
    return ATID{0, 0};
}

inline int eval_meth(const ATID *atid, const char *method, ACCARGS *args, MTXID ctx, Dval *out)
{
    int n = 1;
    for (auto &m : attrs().methods)
        if (n++ == atid->id)
            return m.second(args, ctx, out) ? 1 : 0;
    return 0;
}

inline const ACS_ATTR_OPS attr_ops = {get_val, get_atid, eval_meth};

struct Cvs {
    std::map<CVID, CVID> models;
    std::map<CVID, std::vector<CVID>> members; /* assemblies */
    bool members_fail = false;
};

inline Cvs &cvs()
{
    static Cvs c;
    return c;
}

inline CVID model(CVID cv)
{
    auto m = cvs().models.find(cv);
    return m != cvs().models.end() ? m->second : 0;
}
inline int is_asm(CVID cv) { return cvs().members.count(cv) != 0; }
inline CVID *asm_members(MTXID ctx, CVID assembly)
{
    if (cvs().members_fail)
        return nullptr;
    const std::vector<CVID> &list = cvs().members[assembly];
    auto *out = static_cast<CVID *>(Mtx_alloc(ctx, sizeof(CVID) * (list.size() + 1)));
    for (size_t i = 0; i < list.size(); i++)
        out[i] = list[i];
    out[list.size()] = 0;
    return out;
}
inline const ACS_CV_OPS cv_ops = {Dbcv_objectname, model, is_asm, asm_members};

/* Puts both doubles in and empties them. */
inline void install()
{
    attrs() = Attrs{};
    cvs() = Cvs{};
    Acs_set_attr_ops(&attr_ops);
    Acs_set_cv_ops(&cv_ops);
}

/* A result cell of a method. */
inline void set_int(Dval *out, int bt, int value) { Dval_fill(out, bt, DVF_INIT, MTXID_BAD, value); }

} // namespace acstest

#endif
