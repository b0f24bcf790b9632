#define QVD_SRC "src/acs/acs_secur"
/*
 * acs_secur.cpp - security rules: loading the rule sets of the administration component
 * version, indexing them by operation, evaluating them for one check, and the audit.
 *
 * A rule reads
 *     [priority :] label/privilege, ... : operation, ... : [argument = value, ... :]
 *         result [: audit [: refusal text]] ;
 * with the result "yes", "no", "maybe", "eval <attribute>" or "use <rule set>". A lower
 * priority number is stronger; at equal priority a refusal beats a permission.
 *
 * Memory: the loaded sets live in a context of their own (AcsRules::mtxid), a child of
 * the module context, replaced by each Acs_init_secur and gone with the module context
 * when Acs_init_access empties it. Every check keeps its own context on the C++ stack:
 * the operation, the component version, the argument values and, per rule set, the
 * evaluation state and results; so a check run from inside an eval or audit method
 * leaves the enclosing check as it was. A method that reloads the rules during a check
 * ends that check with a refusal, since the rules it was reading are gone.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <array>
#include <string>
#include <vector>

#include "acc/dstr.h"
#include "acc/dutl.h"
#include "acc/rfcid.h"
#include "acs/acs.h"
#include "acs/acs_ops.h"
#include "acs/acs_state.h"
#include "emi/estk.h"
#include "prodadm/prodadm.h"
#include "util/qvd.h"

namespace {

/* ---- the operation and argument tables ---------------------------------------------------- */

#define ACS_OPERATIONS(X)                                                                 \
    X(attr_create) X(attr_delete) X(attr_modify) X(attr_set_value) X(attr_value) X(bsite_bind) \
    X(bsite_create) X(bsite_delete) X(bsite_modify) X(cv_build) X(cv_create) X(cv_delete)  \
    X(cv_modify) X(cv_reconfigure) X(cv_set_status) X(cv_relate) X(cv_unrelate) X(set_role)

#define ACS_OPER_NAME(name) #name,
constexpr const char *oper_names[] = {ACS_OPERATIONS(ACS_OPER_NAME)};
#undef ACS_OPER_NAME
constexpr int OPER_COUNT = static_cast<int>(std::size(oper_names));

/* The audit-pending flag of each operation: set by a check that asks for an audit,
 * consumed by the audit or reset by the next check of the same operation. */
std::array<int, OPER_COUNT> audit_pending{};

#define ACS_ARGUMENTS(X)                                                                  \
    X(cv_fullname) X(subsystem) X(cvtype) X(name) X(version) X(status) X(new_status) X(owner) \
    X(attribute) X(role) X(relationship) X(to_cvtype) X(to_status) X(to_cv_fullname)

#define ACS_ARG_NAME(name) #name,
constexpr const char *arg_names[] = {ACS_ARGUMENTS(ACS_ARG_NAME)};
#undef ACS_ARG_NAME
constexpr int ARG_COUNT = static_cast<int>(std::size(arg_names));
enum { ARG_CV_FULLNAME = 0, ARG_SUBSYSTEM, ARG_CVTYPE, ARG_NAME, ARG_VERSION, ARG_STATUS, ARG_NEW_STATUS,
       ARG_OWNER, ARG_TO_CV_FULLNAME = 13 };

int acs_name_to_operinx(const char *name)
{
    for (int i = 0; i < OPER_COUNT; i++)
        if (strcmp(oper_names[i], name) == 0)
            return i;
    return -1;
}

int acs_name_to_arginx(const char *name)
{
    for (int i = 0; i < ARG_COUNT; i++)
        if (strcmp(arg_names[i], name) == 0)
            return i;
    return -1;
}

int acs_name_to_result(const char *word)
{
    static constexpr const char *words[] = {"yes", "no", "maybe", "eval", "use"};
    for (int i = 0; i < 5; i++)
        if (strcmp(words[i], word) == 0)
            return i + 1;
    return 0;
}

int acs_name_to_audit(const char *word)
{
    static constexpr const char *words[] = {"always", "never", "ifyes", "ifno", "maybe"};
    for (int i = 0; i < 5; i++)
        if (strcmp(words[i], word) == 0)
            return i + 1;
    return 0;
}

/* ---- the loaded rule sets ------------------------------------------------------------------- */

/* A growing array in a memory context: room for 10 entries and a terminator at first,
 * grown by half of its capacity when full. */
template <typename T> struct MtxVec {
    T *data = nullptr;
    int count = 0;
    int capacity = 0;

    bool push(MTXID ctx, const T &value)
    {
        if (count + 1 >= capacity) {
            int grown = capacity == 0 ? 11 : capacity + capacity / 2;
            size_t bytes = sizeof(T) * static_cast<size_t>(grown);
            auto *d = static_cast<T *>(data == nullptr ? Mtx_alloc(ctx, bytes) : Mtx_realloc(ctx, data, bytes));
            if (d == nullptr)
                return false;
            data = d;
            capacity = grown;
        }
        data[count++] = value;
        return true;
    }
    T &operator[](int i) { return data[i]; }
    const T &operator[](int i) const { return data[i]; }
};

struct AcsRuleTable {
    const char *name;  /* the attribute holding the set's text */
    int first_rule;    /* the set's rules are rules[first_rule .. end_rule - 1] */
    int end_rule;
    int32_t *by_oper[OPER_COUNT]; /* rule indices naming the operation or "*", by ascending
                                   * priority, ended by -1; null when there are none */
};

struct AcsRule {
    int set;
    int64_t priority;
    int first_agent, agent_count;
    int first_oper, oper_count; /* operation indices, -1 for "*" */
    int first_cond, cond_count;
    int result;             /* ACS_RESULT, default maybe */
    const char *result_arg; /* the attribute of "eval", the set of "use" */
    int used_set;           /* -1 unless "use" */
    int audit;              /* ACS_AUDIT, default maybe */
    const char *text;       /* refusal text or null */
};

struct AcsAgent {
    const char *label;
    int mask;
};

struct AcsCond {
    int arg;           /* position in the argument table */
    const char *value; /* "*" holds always */
};

} // namespace

struct AcsRules {
    MTXID mtxid;
    MtxVec<AcsRuleTable> sets;
    MtxVec<AcsRule> rules;
    MtxVec<AcsAgent> agents;
    MtxVec<int> opers;
    MtxVec<AcsCond> conds;
};

namespace {

/* Bumped whenever the loaded rules are replaced or discarded, so that a check can tell
 * that a method it ran has pulled the rules from under it. */
unsigned rules_generation = 0;

const char *rules_copy(AcsRules *r, const char *text, size_t len)
{
    auto *copy = static_cast<char *>(Mtx_alloc(r->mtxid, len + 1));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

int acs_add_rtable(AcsRules *r, const char *name)
{
    for (int i = 0; i < r->sets.count; i++)
        if (strcmp(r->sets[i].name, name) == 0)
            return i;
    AcsRuleTable t{};
    if ((t.name = rules_copy(r, name, strlen(name))) == nullptr || !r->sets.push(r->mtxid, t))
        return -1;
    return r->sets.count - 1;
}

/* ---- parsing --------------------------------------------------------------------------------- */

struct RuleDraft {
    int64_t priority = 0;
    std::vector<AcsAgent> agents;
    std::vector<int> opers;
    std::vector<AcsCond> conds;
    int result = ACS_MAYBE;
    const char *result_arg = nullptr;
    int used_set = -1;
    int audit = ACS_AUDIT_MAYBE;
    const char *text = nullptr;
};

class Parser {
  public:
    Parser(AcsRules *r, int set) : r_(r), set_(set) {}

    /* Parses the open text into rules of the set; false when memory runs out. */
    bool run()
    {
        for (;;) {
            next();
            if (text_.empty())
                return true; /* end of input, punctuation or an unknown character */
            RuleDraft draft;
            int bad = parse_rule(draft);
            if (bad == -1)
                return false;
            if (bad != 0) {
                parse_err(bad);
                continue;
            }
            if (!commit(draft))
                return false;
        }
    }
    bool faulty() const { return faulty_; }

  private:
    AcsRules *r_;
    int set_;
    int tok_ = ACS_TOK_END;
    std::string text_;
    bool pending_ = false; /* a token read ahead and handed back */
    int pending_tok_ = 0;
    std::string pending_text_;
    bool faulty_ = false;

    void next()
    {
        if (pending_) {
            pending_ = false;
            tok_ = pending_tok_;
            text_ = std::move(pending_text_);
            return;
        }
        tok_ = Acs_token_get();
        text_ = Acs_token_text();
    }
    void unread(int tok, std::string text)
    {
        pending_tok_ = tok_;
        pending_text_ = std::move(text_);
        pending_ = true;
        tok_ = tok;
        text_ = std::move(text);
    }

    const char *copy(const std::string &s) { return rules_copy(r_, s.data(), s.size()); }
    /* The text of a quoted token without its quotes (an unterminated one has only the
     * opening quote); a word as it stands. */
    const char *value_copy()
    {
        if (tok_ != ACS_TOK_QUOTED)
            return copy(text_);
        size_t len = text_.size() - 1;
        if (len > 0 && text_.back() == text_.front() && !closing_escaped())
            len--;
        return rules_copy(r_, text_.data() + 1, len);
    }
    /* Whether the last quote of an unterminated text is kept by a backslash. */
    bool closing_escaped() const
    {
        size_t backslashes = 0;
        for (size_t i = text_.size() - 1; i > 1 && text_[i - 1] == '\\'; i--)
            backslashes++;
        return text_.size() < 2 || (backslashes % 2) == 1;
    }

    void parse_err(int msgno)
    {
        ESTK_APPEND(0, EMI_INFO, msgno, text_);
        while (tok_ != ACS_TOK_SEMI && tok_ != ACS_TOK_END)
            next();
        faulty_ = true;
    }

    /* 0 for a rule read whole, a message number for a fault, -1 when memory runs out. */
    int parse_rule(RuleDraft &d)
    {
        if (tok_ != ACS_TOK_WORD)
            return ACS_MSG_RULE_SYNTAX;
        if (text_[0] >= '0' && text_[0] <= '9') {
            int64_t p = 0;
            for (size_t i = 0; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; i++)
                p = std::min<int64_t>(p * 10 + (text_[i] - '0'), INT32_MAX);
            d.priority = p;
            next();
            if (tok_ != ACS_TOK_COLON)
                return ACS_MSG_RULE_SYNTAX;
            next();
        }
        if (int bad = parse_agents(d))
            return bad;
        if (int bad = parse_opers(d))
            return bad;
        next();
        if (tok_ == ACS_TOK_COLON) {
            next(); /* an empty condition list */
        } else if (tok_ == ACS_TOK_WORD) {
            std::string word = text_;
            next();
            bool condition = tok_ == ACS_TOK_EQUAL;
            unread(ACS_TOK_WORD, std::move(word));
            if (condition) {
                if (int bad = parse_conds(d))
                    return bad;
                next();
            }
        }
        return parse_result(d);
    }

    int parse_agents(RuleDraft &d)
    {
        for (;;) {
            if (tok_ != ACS_TOK_WORD)
                return ACS_MSG_RULE_SYNTAX;
            size_t slash = text_.find('/');
            if (slash == std::string::npos)
                return ACS_MSG_AGENT_SYNTAX;
            std::string priv = text_.substr(slash + 1);
            int mask = is_legal_privilege_name(priv.c_str());
            if (mask == ACS_PRIV_UNKNOWN)
                ESTK_PUSH(EMI_WARNING, ACS_MSG_RULE_PRIVILEGE, priv, r_->sets[set_].name);
            const char *label = rules_copy(r_, text_.data(), slash);
            if (label == nullptr)
                return -1;
            d.agents.push_back({label, mask});
            next();
            if (tok_ == ACS_TOK_COLON)
                return 0;
            if (tok_ != ACS_TOK_COMMA)
                return ACS_MSG_RULE_SYNTAX;
            next();
        }
    }

    int parse_opers(RuleDraft &d)
    {
        for (;;) {
            next();
            if (tok_ != ACS_TOK_WORD)
                return ACS_MSG_RULE_SYNTAX;
            int op = text_ == "*" ? -1 : acs_name_to_operinx(text_.c_str());
            if (op == -1 && text_ != "*")
                return ACS_MSG_RULE_OPER;
            d.opers.push_back(op);
            next();
            if (tok_ == ACS_TOK_COLON)
                return 0;
            if (tok_ != ACS_TOK_COMMA)
                return ACS_MSG_RULE_SYNTAX;
        }
    }

    /* A condition on "cv_fullname": subsystem, cvtype, name and version, the last one the
     * whole rest; "*" adds nothing, an empty part ends the split. */
    int acs_cv_fullname_arg(RuleDraft &d, const char *value)
    {
        static constexpr int parts[] = {ARG_SUBSYSTEM, ARG_CVTYPE, ARG_NAME, ARG_VERSION};
        const char *p = value;
        for (int k = 0; k < 4; k++) {
            const char *end = k < 3 ? strchr(p, '/') : nullptr;
            size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
            if (len == 0)
                break;
            if (!(len == 1 && p[0] == '*')) {
                const char *part = rules_copy(r_, p, len);
                if (part == nullptr)
                    return -1;
                d.conds.push_back({parts[k], part});
            }
            if (end == nullptr)
                break;
            p = end + 1;
        }
        return 0;
    }

    /* From the first argument name, the current token. */
    int parse_conds(RuleDraft &d)
    {
        for (;;) {
            if (tok_ != ACS_TOK_WORD)
                return ACS_MSG_RULE_SYNTAX;
            int arg = acs_name_to_arginx(text_.c_str());
            if (arg == -1)
                return ACS_MSG_RULE_ARG;
            next();
            if (tok_ != ACS_TOK_EQUAL)
                return ACS_MSG_RULE_SYNTAX;
            next();
            if (tok_ != ACS_TOK_WORD && tok_ != ACS_TOK_QUOTED)
                return ACS_MSG_RULE_SYNTAX;
            const char *value = value_copy();
            if (value == nullptr)
                return -1;
            if (arg == ARG_CV_FULLNAME) {
                if (acs_cv_fullname_arg(d, value) == -1)
                    return -1;
            } else {
                d.conds.push_back({arg, value});
            }
            next();
            if (tok_ == ACS_TOK_COLON)
                return 0;
            if (tok_ != ACS_TOK_COMMA)
                return ACS_MSG_RULE_SYNTAX;
            next();
        }
    }

    int parse_result(RuleDraft &d)
    {
        if (tok_ != ACS_TOK_WORD)
            return ACS_MSG_RULE_SYNTAX;
        int result = acs_name_to_result(text_.c_str());
        if (result == 0)
            return ACS_MSG_RULE_RESULT;
        d.result = result;
        if (result == ACS_EVAL_RULE || result == ACS_USE) {
            next();
            if (tok_ != ACS_TOK_WORD)
                return ACS_MSG_RULE_SYNTAX;
            if ((d.result_arg = copy(text_)) == nullptr)
                return -1;
            if (result == ACS_USE && (d.used_set = acs_add_rtable(r_, d.result_arg)) == -1)
                return -1;
        }
        next();
        if (tok_ == ACS_TOK_SEMI)
            return 0;
        if (tok_ != ACS_TOK_COLON)
            return ACS_MSG_RULE_SYNTAX;
        next();
        if (tok_ != ACS_TOK_WORD)
            return ACS_MSG_RULE_SYNTAX;
        if ((d.audit = acs_name_to_audit(text_.c_str())) == 0)
            return ACS_MSG_RULE_AUDIT;
        next();
        if (tok_ == ACS_TOK_SEMI)
            return 0;
        if (tok_ != ACS_TOK_COLON)
            return ACS_MSG_RULE_SYNTAX;
        next();
        if (tok_ != ACS_TOK_WORD && tok_ != ACS_TOK_QUOTED)
            return ACS_MSG_RULE_SYNTAX;
        if ((d.text = value_copy()) == nullptr)
            return -1;
        next();
        return tok_ == ACS_TOK_SEMI ? 0 : ACS_MSG_RULE_SYNTAX;
    }

    bool commit(const RuleDraft &d)
    {
        AcsRule rule{};
        rule.set = set_;
        rule.priority = d.priority;
        rule.first_agent = r_->agents.count;
        rule.agent_count = static_cast<int>(d.agents.size());
        rule.first_oper = r_->opers.count;
        rule.oper_count = static_cast<int>(d.opers.size());
        rule.first_cond = r_->conds.count;
        rule.cond_count = static_cast<int>(d.conds.size());
        rule.result = d.result;
        rule.result_arg = d.result_arg;
        rule.used_set = d.used_set;
        rule.audit = d.audit;
        rule.text = d.text;
        for (const AcsAgent &a : d.agents)
            if (!r_->agents.push(r_->mtxid, a))
                return false;
        for (int op : d.opers)
            if (!r_->opers.push(r_->mtxid, op))
                return false;
        for (const AcsCond &c : d.conds)
            if (!r_->conds.push(r_->mtxid, c))
                return false;
        return r_->rules.push(r_->mtxid, rule);
    }
};

/* Files, for every set and operation, the set's rules that name it, by priority. */
bool acs_make_oplists(AcsRules *r)
{
    std::vector<int32_t> list;
    for (int s = 0; s < r->sets.count; s++) {
        AcsRuleTable &set = r->sets[s];
        for (int op = 0; op < OPER_COUNT; op++) {
            set.by_oper[op] = nullptr;
            list.clear();
            for (int i = set.first_rule; i < set.end_rule; i++) {
                const AcsRule &rule = r->rules[i];
                for (int k = 0; k < rule.oper_count; k++) {
                    int named = r->opers[rule.first_oper + k];
                    if (named == op || named == -1)
                        list.push_back(i);
                }
            }
            if (list.empty())
                continue;
            std::stable_sort(list.begin(), list.end(), [r](int32_t a, int32_t b) {
                return r->rules[a].priority < r->rules[b].priority;
            });
            list.push_back(-1);
            auto *copy = static_cast<int32_t *>(Mtx_copy(r->mtxid, list.data(), list.size() * sizeof(int32_t)));
            if (copy == nullptr)
                return false;
            set.by_oper[op] = copy;
        }
    }
    return true;
}

/* ---- checking --------------------------------------------------------------------------------- */

struct SetResult {
    int state = 0; /* 0 not yet evaluated in this check, 1 being evaluated, 2 done */
    int result = ACS_YES;
    int64_t result_priority = ACS_PRIORITY_NONE;
    int audit = ACS_AUDIT_NEVER;
    int64_t audit_priority = ACS_PRIORITY_NONE;
    const char *text = nullptr;
};

/* The context of one check. */
struct Check {
    const char *oper;
    int oper_inx;
    CVID cv;
    char **names;  /* as the caller gave them, or null */
    char **values;
    std::array<const char *, ARG_COUNT> args{}; /* the given value of each argument */
    int privilege;
    AcsRules *rules;
    unsigned generation;
    std::vector<SetResult> sets;
};

void acs_update_result(SetResult &best, int result, int64_t priority, const char *text)
{
    if (result == ACS_YES) {
        if (priority < best.result_priority) {
            best.result = ACS_YES;
            best.result_priority = priority;
        }
    } else if (result == ACS_NO || result == ACS_REFUSE_QUIET) {
        if (priority <= best.result_priority) {
            best.result = result;
            best.result_priority = priority;
            best.text = text;
        }
    }
}

void acs_update_audit(SetResult &best, int audit, int64_t priority)
{
    bool take = false;
    switch (audit) {
    case ACS_AUDIT_ALWAYS:
        take = priority <= best.audit_priority;
        break;
    case ACS_AUDIT_NEVER:
        take = priority < best.audit_priority;
        break;
    case ACS_AUDIT_IFYES:
    case ACS_AUDIT_IFNO:
        if (priority < best.audit_priority || (priority == best.audit_priority && best.audit == ACS_AUDIT_NEVER)) {
            take = true;
        } else if (priority == best.audit_priority && best.audit != audit &&
                   (best.audit == ACS_AUDIT_IFYES || best.audit == ACS_AUDIT_IFNO)) {
            audit = ACS_AUDIT_ALWAYS;
            take = true;
        }
        break;
    default:
        break;
    }
    if (take) {
        best.audit = audit;
        best.audit_priority = priority;
    }
}

bool acs_check_agent(const Check &ck, const AcsRule &rule)
{
    for (int i = 0; i < rule.agent_count; i++) {
        int mask = ck.rules->agents[rule.first_agent + i].mask;
        if (mask == ACS_PRIV_ALL || (mask & ck.privilege) != 0)
            return true;
    }
    return false;
}

/* A full name against a pattern of up to four parts split at "/" (the fourth the whole
 * rest): "*" matches any part, an empty part ends the comparison. */
bool fullname_matches(const char *pattern, const char *name)
{
    for (int k = 0; k < 4; k++) {
        const char *pend = k < 3 ? strchr(pattern, '/') : nullptr;
        size_t plen = pend != nullptr ? static_cast<size_t>(pend - pattern) : strlen(pattern);
        if (plen == 0)
            return true;
        const char *nend = name != nullptr && k < 3 ? strchr(name, '/') : nullptr;
        size_t nlen = name == nullptr ? 0 : nend != nullptr ? static_cast<size_t>(nend - name) : strlen(name);
        if (!(plen == 1 && pattern[0] == '*') && (name == nullptr || plen != nlen || strncmp(pattern, name, plen) != 0))
            return false;
        if (pend == nullptr)
            return true;
        pattern = pend + 1;
        name = nend != nullptr ? nend + 1 : nullptr;
    }
    return true;
}

/* The actual value of an argument: the checked component version's own for its name
 * parts, status and owner, else what the caller gave. */
std::string actual_value(const Check &ck, int arg, bool &present)
{
    present = true;
    if (ck.cv > 0) {
        const char *v = nullptr;
        switch (arg) {
        case ARG_SUBSYSTEM: v = Dbcv_subsystem(ck.cv); break;
        case ARG_CVTYPE: v = Dbcv_cvtype(ck.cv); break;
        case ARG_NAME: v = Dbcv_name(ck.cv); break;
        case ARG_VERSION: v = Dbcv_version(ck.cv); break;
        case ARG_OWNER: v = Dbcv_owner(ck.cv); break;
        case ARG_STATUS: {
            int status = acs_get_cvstatus(ck.cv);
            if (status != -1)
                return Acs_int_to_status(status);
            break;
        }
        default: break;
        }
        if (v != nullptr)
            return v;
    }
    if (ck.args[arg] == nullptr) {
        present = false;
        return {};
    }
    return ck.args[arg];
}

bool acs_check_args(const Check &ck, const AcsRule &rule)
{
    for (int i = 0; i < rule.cond_count; i++) {
        const AcsCond &c = ck.rules->conds[rule.first_cond + i];
        if (strcmp(c.value, "*") == 0)
            continue;
        if (c.arg == ARG_TO_CV_FULLNAME) {
            if (ck.args[c.arg] == nullptr || !fullname_matches(c.value, ck.args[c.arg]))
                return false;
            continue;
        }
        bool present;
        std::string actual = actual_value(ck, c.arg, present);
        if (!present || actual != c.value)
            return false;
    }
    return true;
}

const char *const empty_list[] = {nullptr};

/* Adds the operation, the component version, the names and the values. */
bool add_check_args(ACCARGS *args, const Check &ck)
{
    const char *const *names = ck.names != nullptr ? ck.names : empty_list;
    const char *const *values = ck.names != nullptr && ck.values != nullptr ? ck.values : empty_list;
    return Interp_strarg(args, ck.oper) && Interp_intarg(args, ck.cv, BT_CV) && Interp_straryarg(args, names) &&
           Interp_straryarg(args, values);
}

/* The answer of an eval rule's method: 1, 2 or 6. */
int acs_eval_rule_attr(const Check &ck, const char *attr)
{
    /* A context of the call's own, under nobody: the method may empty the module's. */
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return ACS_NO;
    ACCARGS *args = Interp_makeargs(ctx.id());
    if (args == nullptr || !add_check_args(args, ck))
        return ACS_NO;
    ATID atid = Acs_attr_ops()->get_atid(acs_state().admin_cv, attr);
    if (atid.id == -1 && atid.tabcode == -1)
        return ACS_NO;
    if (atid.id == 0 && atid.tabcode == 0) {
        ESTK_PUSH(EMI_WARNING, ACS_MSG_NO_EVAL_ATTR, attr);
        return ACS_NO;
    }
    Dval out;
    Dval_fill(&out, BT_VOID, 0, MTXID_BAD, 0);
    if (!Acs_attr_ops()->eval_meth(&atid, attr, args, ctx.id(), &out))
        return ACS_NO;
    Dval_set_generic(&out, 0);
    int bt = Dval_get_basetype(&out);
    if (!Dval_is_init(&out))
        return ACS_NO;
    if (bt == BT_INTEGER) {
        int v = Dval_get_ival(&out);
        if (v == ACS_YES || v == ACS_NO || v == ACS_REFUSE_QUIET)
            return v;
        return ACS_NO;
    }
    return bt == BT_BOOLEAN && Dval_get_ival(&out) != 0 ? ACS_YES : ACS_NO;
}

/* One frame of the evaluation: a set being evaluated and where it stands. */
struct Frame {
    int set;
    const int32_t *list; /* the set's rules for the operation, or null */
    int pos;
    SetResult best;
};

/* Evaluates the root set for the check's operation, the sets it uses one frame each on
 * an explicit stack, so a long "use" chain costs no C stack. false after 7101, or when
 * a method has replaced the rules. */
bool acs_eval_rule_table(Check &ck, int root)
{
    std::vector<Frame> stack;
    AcsRules *r = ck.rules;
    /* 1: a frame was pushed, 2: the set is done already, 0: recursion. */
    auto enter = [&](int set) {
        SetResult &s = ck.sets[set];
        if (s.state == 1) {
            ESTK_PUSH(EMI_SERIOUS, ACS_MSG_RECURSIVE_USE, r->sets[set].name);
            return 0;
        }
        if (s.state == 2)
            return 2;
        s.state = 1;
        stack.push_back({set, r->sets[set].by_oper[ck.oper_inx], 0, SetResult{}});
        return 1;
    };
    /* Folds a used set's results in at the using rule's priority. */
    auto fold_used = [](SetResult &best, const SetResult &used, int64_t priority) {
        acs_update_result(best, used.result, used.result_priority + priority, used.text);
        acs_update_audit(best, used.audit, used.audit_priority + priority);
    };
    if (enter(root) != 1)
        return false;
    while (!stack.empty()) {
        Frame &f = stack.back();
        int32_t inx = f.list != nullptr ? f.list[f.pos] : -1;
        if (inx < 0 || (r->rules[inx].priority > f.best.result_priority &&
                        r->rules[inx].priority > f.best.audit_priority)) {
            SetResult done = f.best;
            done.state = 2;
            ck.sets[f.set] = done;
            stack.pop_back();
            if (!stack.empty()) {
                Frame &parent = stack.back();
                fold_used(parent.best, done, r->rules[parent.list[parent.pos]].priority);
                parent.pos++;
            }
            continue;
        }
        const AcsRule &rule = r->rules[inx];
        if (!acs_check_agent(ck, rule) || !acs_check_args(ck, rule)) {
            f.pos++;
            continue;
        }
        int result = rule.result;
        if (result == ACS_USE) {
            int used = rule.used_set;
            int entered = enter(used);
            if (entered == 0)
                return false;
            if (entered == 2) {
                /* Used before in this check: its results stand as they came out. */
                Frame &same = stack.back();
                fold_used(same.best, ck.sets[used], rule.priority);
                same.pos++;
            }
            continue;
        }
        if (result == ACS_EVAL_RULE) {
            result = acs_eval_rule_attr(ck, rule.result_arg);
            if (ck.generation != rules_generation || acs_state().rules != r) {
                ESTK_PUSH(EMI_SERIOUS, ACS_MSG_NOT_ALLOWED, ck.oper, "Security violation.");
                return false;
            }
        }
        Frame &cur = stack.back();
        acs_update_result(cur.best, result, rule.priority, rule.text);
        acs_update_audit(cur.best, rule.audit, rule.priority);
        cur.pos++;
    }
    return true;
}

bool same_text(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

const char *admin_user()
{
    const char *admin = prodadm_GetAdminUser();
    return admin != nullptr && admin[0] != '\0' ? admin : "qvd_root";
}

int run_audit_method(const ATID &atid, const Check &ck, int succeeded)
{
    qvd::ScopedMtx ctx(MTX_OPEN());
    if (ctx.id() == MTXID_BAD)
        return 0;
    ACCARGS *args = Interp_makeargs(ctx.id());
    if (args == nullptr || !add_check_args(args, ck) || !Interp_intarg(args, succeeded != 0, BT_BOOLEAN))
        return 0;
    Dval out;
    Dval_fill(&out, BT_VOID, 0, MTXID_BAD, 0);
    if (!Acs_attr_ops()->eval_meth(&atid, ACS_AUDIT_ATTR, args, ctx.id(), &out))
        return 0;
    Dval_set_generic(&out, 0);
    return Dval_is_init(&out) && Dval_get_basetype(&out) == BT_BOOLEAN && Dval_get_ival(&out) != 0;
}

} // namespace

void acs_secur_forget()
{
    acs_state().rules = nullptr;
    rules_generation++;
}

CVID Acs_get_admin_cv(void) { return acs_state().admin_cv; }

int Acs_init_secur(CVID admin_cv)
{
    AcsState &st = acs_state();
    MTXID mtx = acs_get_mtxid();
    if (mtx == MTXID_BAD)
        return 0;
    st.admin_cv = admin_cv;
    if (st.rules != nullptr)
        Mtx_close(st.rules->mtxid);
    acs_secur_forget();
    MTXID own = MTX_OPEN();
    if (own == MTXID_BAD)
        return 0;
    Mtx_attach(mtx, own);
    auto *r = static_cast<AcsRules *>(Mtx_alloc(own, sizeof(AcsRules)));
    if (r == nullptr) {
        Mtx_close(own);
        return 0;
    }
    new (r) AcsRules{};
    r->mtxid = own;

    if (!acs_init_privilege(admin_cv))
        ESTK_PUSH(EMI_SERIOUS, ACS_MSG_ROLES_FAILED);
    if (acs_add_rtable(r, ACS_ROOT_SET) != 0) {
        Mtx_close(own);
        return 0;
    }
    for (int s = 0; s < r->sets.count; s++) {
        r->sets[s].first_rule = r->sets[s].end_rule = r->rules.count;
        const char *name = r->sets[s].name;
        char *text = acs_string_attr(admin_cv, name);
        if (text == nullptr) {
            if (s != 0)
                ESTK_PUSH(EMI_SERIOUS, ACS_MSG_NO_ATTR, name);
            continue;
        }
        if (!Acs_token_init(text)) {
            ESTK_PUSH(EMI_SERIOUS, ACS_MSG_PARSE_INIT, name);
            Mtx_free(mtx, text);
            Mtx_close(own);
            return 0;
        }
        Parser parser(r, s);
        bool ok = parser.run();
        Acs_token_cleanup();
        Mtx_free(mtx, text);
        if (!ok) {
            Mtx_close(own);
            return 0;
        }
        r->sets[s].end_rule = r->rules.count;
        if (parser.faulty())
            ESTK_APPEND(0, EMI_SERIOUS, ACS_MSG_SET_SYNTAX, r->sets[s].name);
    }
    if (!acs_make_oplists(r)) {
        Mtx_close(own);
        return 0;
    }
    st.rules = r;
    return 1;
}

int Acs_chk_secur(const char *oper, CVID cv, char **names, char **values)
{
    QVD_NIL(oper);
    AcsState &st = acs_state();
    if (!st.enabled)
        return 1;
    if (cv < 0) {
        ESTK_PUSH(EMI_WARNING, ACS_MSG_BAD_CVID, cv, "Acs_chk_secur");
        return 0;
    }
    Check ck{};
    ck.oper = oper;
    ck.cv = cv;
    ck.names = names;
    ck.values = values;
    ck.privilege = acs_current_privilege();
    if (same_text(acs_current_user(), admin_user()) &&
        (strcmp(oper, "set_role") == 0 || (ck.privilege & ACS_PRIV_ADMIN) != 0))
        return 1;
    if ((ck.oper_inx = acs_name_to_operinx(oper)) == -1) {
        ESTK_PUSH(EMI_SERIOUS, ACS_MSG_BAD_CHECK_ARG, oper);
        return 0;
    }
    /* A value list shorter than the names gives the rest no value. */
    bool values_ended = values == nullptr;
    for (int i = 0; names != nullptr && names[i] != nullptr; i++) {
        int arg = acs_name_to_arginx(names[i]);
        if (arg == -1) {
            ESTK_PUSH(EMI_SERIOUS, ACS_MSG_BAD_CHECK_ARG, names[i]);
            return 0;
        }
        if (!values_ended && values[i] == nullptr)
            values_ended = true;
        ck.args[arg] = values_ended ? nullptr : values[i];
    }
    /* Without loaded rule sets nothing is ruled: as with no "security_root". */
    if ((ck.rules = st.rules) == nullptr)
        return 1;
    ck.generation = rules_generation;
    ck.sets.resize(static_cast<size_t>(ck.rules->sets.count));
    if (!acs_eval_rule_table(ck, 0))
        return 0;
    const SetResult &root = ck.sets[0];
    int allowed = root.result == ACS_YES;

    audit_pending[ck.oper_inx] = 0;
    switch (root.audit) {
    case ACS_AUDIT_ALWAYS:
        audit_pending[ck.oper_inx] = 1;
        break;
    case ACS_AUDIT_IFYES:
        audit_pending[ck.oper_inx] = allowed;
        break;
    case ACS_AUDIT_IFNO:
        if (!allowed) {
            audit_pending[ck.oper_inx] = 1;
            Acs_chk_audit(oper, cv, names, values, 0);
        }
        break;
    default:
        break;
    }
    if (!allowed && root.result != ACS_REFUSE_QUIET) {
        /* The text is copied first: the audit may have reloaded the rules. */
        std::string text = root.text != nullptr && ck.generation == rules_generation ? root.text
                                                                                     : "Security violation.";
        if (cv != 0) {
            const char *name = Acs_cv_ops()->objectname(cv);
            ESTK_PUSH(EMI_SERIOUS, ACS_MSG_NOT_ALLOWED_ON, oper,
                      name != nullptr && name[0] != '\0' ? name : "requested object version", text);
        } else {
            ESTK_PUSH(EMI_SERIOUS, ACS_MSG_NOT_ALLOWED, oper, text);
        }
    }
    return allowed;
}

int Acs_chk_audit(const char *oper, CVID cv, char **names, char **values, int succeeded)
{
    QVD_NIL(oper);
    AcsState &st = acs_state();
    if (!st.enabled)
        return 1;
    int inx = acs_name_to_operinx(oper);
    if (inx == -1 || !audit_pending[inx])
        return 1;
    audit_pending[inx] = 0;
    if (cv < 0) {
        ESTK_PUSH(EMI_WARNING, ACS_MSG_BAD_CVID, cv, "Acs_chk_audit");
        return 0;
    }
    ATID atid = Acs_attr_ops()->get_atid(st.admin_cv, ACS_AUDIT_ATTR);
    if (atid.id == -1 && atid.tabcode == -1)
        return 0;
    if (atid.id == 0 && atid.tabcode == 0) {
        const char *role = Rfc_get_role();
        printf(succeeded ? "AUDIT:  %s succeeded by %s as %s.\n" : "AUDIT:  %s attempt failed by %s as %s.\n", oper,
               acs_current_user(), role != nullptr ? role : "");
        fflush(stdout);
        return 1;
    }
    Check ck{};
    ck.oper = oper;
    ck.cv = cv;
    ck.names = names;
    ck.values = values;
    return run_audit_method(atid, ck, succeeded);
}

int Acs_chk_role(const char *role)
{
    QVD_NIL(role);
    char name[] = "role";
    char *names[] = {name, nullptr};
    char *values[] = {const_cast<char *>(role), nullptr};
    int allowed = Acs_chk_secur("set_role", 0, names, values);
    int audited = Acs_chk_audit("set_role", 0, names, values, allowed);
    return allowed && audited;
}
