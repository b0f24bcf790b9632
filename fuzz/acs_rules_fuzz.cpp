/*
 * acs_rules_fuzz - the security-rule scanner and parser, and checks over what they load.
 *
 * The input is split at NUL bytes into at most eight rule texts: the first is
 * "security_root", the others "s1" to "s7", so "use s3" reaches the fourth. The texts
 * are scanned token by token, loaded as the administration component version's rule
 * sets, and a few checks and audits run over them; eval methods answer by the input's
 * last byte. Nothing touches a database: the checks are of no component version.
 */
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "acs/acs_ops.h"
#include "emi/estk.h"

namespace {

std::map<std::string, std::string> texts;
int eval_answer = 1;

int get_val(CVID, const char *name, MTXID ctx, Dval *out)
{
    auto t = texts.find(name);
    if (t == texts.end()) {
        Dval_fill(out, BT_VOID, DVF_INIT | DVF_GENERIC, MTXID_BAD, 0);
        return 1;
    }
    Dstr *body = Dstr_create(ctx, t->second.c_str(), static_cast<int32_t>(t->second.size()));
    if (body == nullptr)
        return 0;
    Dval_fill(out, BT_STRING, DVF_INIT | DVF_ABSP, ctx, reinterpret_cast<intptr_t>(body));
    Dval_set_generic(out, 1);
    return 1;
}

/* Every attribute exists as a method, "audit" too, so audits print nothing. */
ATID get_atid(CVID, const char *) { return ATID{1, 0}; }

int eval_meth(const ATID *, const char *, ACCARGS *, MTXID, Dval *out)
{
    Dval_fill(out, BT_INTEGER, DVF_INIT, MTXID_BAD, eval_answer);
    return 1;
}

const ACS_ATTR_OPS ops = {get_val, get_atid, eval_meth};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        Acs_set_attr_ops(&ops);
        char *names[] = {(char *)"work", nullptr};
        int32_t values[] = {0x47, 0};
        char *none[] = {nullptr};
        int32_t zero[] = {0};
        Acs_init_access(names, values, 1, none, zero, zero, 0);
        Rfc_set_perm_user("fuzz");
        Rfc_set_active_privilege(0x8);
        Acs_enable(1);
        ready = true;
    }
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && parts.size() < 8)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    eval_answer = size > 0 ? data[size - 1] % 8 : 1;

    if (Acs_token_init(parts[0].c_str())) {
        for (int n = 0; n < 100000 && Acs_token_get() != ACS_TOK_END; n++)
            ;
        Acs_token_cleanup();
    }

    texts.clear();
    texts["role_definitions"] = parts.size() > 1 ? parts[1] : "writer = PRIVILEGE_TRADITIONAL_WRITER";
    for (size_t i = 0; i < parts.size(); i++)
        texts[i == 0 ? "security_root" : "s" + std::to_string(i)] = parts[i];
    Acs_init_secur(600);

    char n1[] = "name", n2[] = "role", n3[] = "to_cv_fullname";
    char v1[] = "main.c", v2[] = "boss", v3[] = "demo/file/lib.c/1";
    char *names[] = {n1, n2, n3, nullptr};
    char *values[] = {v1, v2, v3, nullptr};
    for (const char *oper : {"cv_modify", "cv_relate", "set_role", "attr_value"}) {
        int allowed = Acs_chk_secur(oper, 0, names, values);
        Acs_chk_audit(oper, 0, names, values, allowed);
    }
    Acs_chk_role("writer");
    estk_clear(0);
    return 0;
}
