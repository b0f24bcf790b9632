// Answers a null-terminated list of strings that describes a project, its root member and the
// members found below it. An entry point builds a MemberWalk, whose run() starts at the root
// binding and recurses through "dir" members. For each member the walk stores the name parts as
// keywords, picks templates by "cvtype:attribute" and expands them into directory and cache paths,
// and gathers the texts in a vector until the total size is known. The keyword list, the
// replacement buffer and the last answer are process-wide: each call closes the previous answer's
// context, so a caller must be done with one list before asking for the next.
#define QVD_SRC "src/bsm/bsm_minfo"
/*
 * bsm_minfo.cpp - project member information: the walk over a project's bindings from
 * its root, the keyword store and the template replacement.
 */
#include "bsm/bsm_minfo.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "cvm/cvm.h"
#include "dbi/dbat.h"
#include "dbi/dbbs.h"
#include "emi/estk.h"
#include "port/path.h"
#include "util/mtx.h"
#include "util/qvd.h"

// Doubly linked in insertion order. Both ends are null while the list is empty and are set
// together by the first insert; no code here unlinks a record, so a found pointer stays usable.
KEYWORD_REC *Head_keyword_ptr = nullptr;
KEYWORD_REC *End_keyword_ptr = nullptr;

namespace {

/* The unit's state: the context of the keyword records (kept for the process), the
 * context of the last answer with its two lists, and the replacement buffer. */
struct MinfoState {
    // Opened by the first insert_keyword_rec.
    MTXID keywords = MTXID_BAD;
    MTXID answer = MTXID_BAD;
    // Points into the answer context, so it is reset when that context is closed and set again
    // only once a call has succeeded.
    char **cachefile_info = nullptr;
    // Overwritten by each successful replacement, so callers copy the text before expanding
    // another template. The extra byte holds the terminator, because put() admits up to
    // BSM_PATH_MAX characters.
    char replaced[BSM_PATH_MAX + 1] = {};
};
MinfoState minfo_state;

/* Keywords whose values are component-version name parts: such a value becomes a
 * path part, so it must be a single, real one. */
constexpr const char *NAME_PART_KEYWORDS[] = {"asm_name", "asm_version", "asm_cvtype", "asm_subsystem",
                                              "cv_name",  "cv_version",  "cv_cvtype",  "cv_subsystem"};

bool is_name_part_keyword(const char *name)
{
    for (const char *k : NAME_PART_KEYWORDS)
        if (strcmp(k, name) == 0)
            return true;
    return false;
}

// Only the whole value is compared with the dot names, so "a..b" passes while ".." is refused. A
// slash anywhere is refused, since it would add path levels.
bool safe_path_part(const char *value)
{
    return strcmp(value, ".") != 0 && strcmp(value, "..") != 0 && strchr(value, '/') == nullptr;
}

const char *replace_keywords(const char *templ);

// Plain ASCII ranges, independent of the locale. The first character outside them ends a keyword
// name in a template.
bool keyword_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Appends n bytes to the replacement being built; false when it would not fit. */
bool put(std::string &out, const char *text, size_t n)
{
    // Checked before appending, so the text under construction never outgrows the fixed buffer it
    // is finally copied to.
    if (out.size() + n > BSM_PATH_MAX)
        return false;
    out.append(text, n);
    return true;
}

/* The four name parts of a component version, copied out of the cache record (its
 * texts are overwritten when the record is reused). */
struct Parts {
    std::string subsystem, cvtype, name, version;
};

// All four texts must be present; *p is left untouched when one is missing.
bool read_parts(CVID cv, Parts *p)
{
    const char *s = Dbcv_subsystem(cv), *t = Dbcv_cvtype(cv), *n = Dbcv_name(cv), *v = Dbcv_version(cv);
    if (s == nullptr || t == nullptr || n == nullptr || v == nullptr)
        return false;
    *p = {s, t, n, v};
    return true;
}

bool parts_safe(CVID cv, const Parts &p)
{
    for (const std::string *part : {&p.subsystem, &p.cvtype, &p.name, &p.version})
        if (!safe_path_part(part->c_str())) {
            const char *full = Cvm_cvname(cv);
            ESTK_PUSH(EMI_WARNING, BSM_MSG_BAD_PATH_PART, *part, full != nullptr ? full : "");
            return false;
        }
    return true;
}

// The prefix "cv_" sets cv_name, cv_version, cv_cvtype and cv_subsystem. The first failure stops
// the chain and leaves the earlier keywords already changed.
bool set_member_keywords(const char *prefix, const Parts &p)
{
    std::string k(prefix);
    return set_keyword_list((k + "name").c_str(), p.name.c_str()) &&
           set_keyword_list((k + "version").c_str(), p.version.c_str()) &&
           set_keyword_list((k + "cvtype").c_str(), p.cvtype.c_str()) &&
           set_keyword_list((k + "subsystem").c_str(), p.subsystem.c_str());
}

bool has_own_attr(CVID cv, const char *name) { return !Dbat_same_atid(Dbat_get_atid(cv, name), ATID_NULL); }

/* One member-information call. */
class MemberWalk {
  public:
    MemberWalk(CVID project, const char *base, char **names, char **cache_templates, char **dir_templates,
               bool with_bsite)
        : project_(project), base_(base), names_(names), ctpl_(cache_templates), dtpl_(dir_templates),
          with_bsite_(with_bsite)
    {
    }

    char **run();

  private:
    // Appends one group of eight texts, or nine when the binding site is asked for. Consumers rely
    // on this fixed group size and order, as nothing in the list separates the groups.
    bool add_entry(CVID cv, const char *attr, const std::string &dir, const std::string &cache, const Parts &p,
                   BSID bsite);
    bool walk(MTXID ctx, CVID parent, const std::string &dir);
    bool member_paths(CVID k, BSID s, const Parts &p, const std::string &d, std::string *dir_of_k);
    const char *dir_template(const Parts &p, const char *name) const;
    bool wanted(CVID cv, const char *name) const { return !need_attr_ || has_own_attr(cv, name); }

    CVID project_;
    const char *base_;
    char **names_;
    char **ctpl_;
    char **dtpl_;
    bool with_bsite_;
    // When false, members are listed for a name without checking that they carry that attribute;
    // run() decides this once per call.
    bool need_attr_ = true;
    // Collects the answer first, because the final block is allocated in one piece and needs the
    // total length.
    std::vector<std::string> texts_;
    std::unordered_set<CVID> open_dirs_; /* the "dir" members on the current walk path */
};

bool MemberWalk::add_entry(CVID cv, const char *attr, const std::string &dir, const std::string &cache,
                           const Parts &p, BSID bsite)
{
    try {
        texts_.push_back(std::to_string(cv));
        texts_.push_back(attr);
        texts_.push_back(dir);
        texts_.push_back(cache);
        texts_.push_back(p.subsystem);
        texts_.push_back(p.cvtype);
        texts_.push_back(p.name);
        texts_.push_back(p.version);
        if (with_bsite_)
            texts_.push_back(std::to_string(bsite));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

const char *MemberWalk::dir_template(const Parts &p, const char *name) const
{
    // For a member of type "dir" and the attribute "source" the key is "dir:source".
    std::string key = p.cvtype + ":" + name;
    return get_template(dtpl_, key.c_str());
}

/* The entries of member k bound at s below directory d; *dir_of_k is the directory
 * path of the last entry made (d when none). false fails the call. */
bool MemberWalk::member_paths(CVID k, BSID s, const Parts &p, const std::string &d, std::string *dir_of_k)
{
    *dir_of_k = d;
    // These types get an empty cache text in their entries, even when a cache template exists for
    // the key.
    bool no_cache = p.cvtype == "dir" || p.cvtype == "symlink" || p.cvtype == "project";
    for (char **n = names_; *n != nullptr; n++) {
        if (!wanted(k, *n))
            continue;
        const char *tpl = dir_template(p, *n);
        if (tpl == nullptr)
            continue;
        // The result lies in the shared replacement buffer, which the cache template further down
        // overwrites. The joined path is therefore copied into a string before that happens.
        const char *piece = keyword_replace(tpl);
        if (piece == nullptr)
            return false;
        const char *joined = Path_AddName(d.c_str(), piece);
        if (joined == nullptr)
            return false;
        std::string dir = joined;
        std::string cache;
        if (!no_cache) {
            std::string id = std::to_string(k);
            // The last two digits of the id, with a leading zero kept: 12345 gives "45" and 105
            // gives "05". Ids of one or two digits are used whole, so 7 gives "7".
            std::string modulo = id.size() < 3 ? id : id.substr(id.size() - 2);
            // Set after the directory template has been expanded, so only the cache template can
            // count on these values belonging to the current member.
            if (!set_keyword_list("cv_id", id.c_str()) || !set_keyword_list("attr_name", *n) ||
                !set_keyword_list("cv_modulo_100", modulo.c_str()))
                return false;
            std::string key = p.cvtype + ":" + *n;
            const char *ctpl = get_template(ctpl_, key.c_str());
            // Without a cache template the entry is still made, with an empty cache path.
            if (ctpl != nullptr) {
                const char *cpiece = keyword_replace(ctpl);
                if (cpiece == nullptr)
                    return false;
                const char *cjoined = Path_AddName(base_, cpiece);
                if (cjoined == nullptr)
                    return false;
                cache = cjoined;
            }
        }
        if (!add_entry(k, *n, dir, cache, p, s))
            return false;
        *dir_of_k = dir;
    }
    return true;
}

/* The members bound directly under parent, each with its entries; "dir" members are
 * walked below. A "dir" already open on this path (a cycle in damaged bindings) is
 * listed but not walked again. */
bool MemberWalk::walk(MTXID ctx, CVID parent, const std::string &dir)
{
    Bindrec *level = Dbbs_cv_bindings(ctx, project_, parent);
    if (level == nullptr)
        return false;
    bool ok = true;
    // A record with parent 0 ends the array.
    for (Bindrec *b = level; ok && b->parent != 0; b++) {
        CVID k = b->child;
        Parts p;
        if (!read_parts(k, &p)) {
            ok = false;
            break;
        }
        if (!parts_safe(k, p))
            continue; /* left out with its members, the rest goes on */
        // Must precede member_paths, whose templates read these keywords. Recursion replaces them
        // with those of deeper members, so they are set again for each sibling.
        if (!set_member_keywords("cv_", p)) {
            ok = false;
            break;
        }
        std::string dir_of_k;
        if (!member_paths(k, b->bsite, p, dir, &dir_of_k)) {
            ok = false;
            break;
        }
        if (p.cvtype == "dir" && open_dirs_.count(k) == 0) {
            // Held only during the recursion. A directory bound in two separate branches is thus
            // walked in both, while one that contains itself is stopped at its second appearance.
            open_dirs_.insert(k);
            ok = walk(ctx, k, dir_of_k);
            open_dirs_.erase(k);
        }
    }
    // Reached on failure too, since errors leave the loop by break instead of returning.
    Mtx_free(ctx, level);
    return ok;
}

char **MemberWalk::run()
{
    MinfoState &st = minfo_state;
    if (st.answer != MTXID_BAD)
        Mtx_close(st.answer);
    st.cachefile_info = nullptr;
    if ((st.answer = MTX_OPEN()) == MTXID_BAD)
        return nullptr;

    /* The root binding, copied before anything else reads bindings. */
    Bindrec *all = Dbbs_bindings(project_, 1);
    if (all == nullptr)
        return nullptr;
    Bindrec *end = all;
    while (end->parent != 0)
        end++;
    // The binary search depends on the records being in ascending parent order. The root binding
    // is the one whose parent is the project itself.
    Bindrec *root = std::lower_bound(all, end, project_, [](const Bindrec &r, CVID p) { return r.parent < p; });
    bool has_root = root != end && root->parent == project_;
    CVID r = has_root ? root->child : 0;
    BSID root_bsite = has_root ? root->bsite : 0;

    // Cleared only when the names are exactly {"source"}; {"source", "x"} keeps the attribute
    // check for both names.
    need_attr_ = !(names_[0] != nullptr && strcmp(names_[0], "source") == 0 && names_[1] == nullptr);

    // A comma unless the project's model has a non-empty "delimiter" attribute, of which only the
    // last character counts: "ab-" gives "-".
    char delimiter[2] = {',', '\0'};
    CVID model = Cvm_model(project_);
    if (model > 0) {
        ATID d = Dbat_get_atid(model, "delimiter");
        const char *text = Dbat_same_atid(d, ATID_NULL) ? nullptr : Dbat_textval(d);
        if (text != nullptr && *text != '\0')
            delimiter[0] = text[strlen(text) - 1];
    }
    // The "asm_" keywords stay the same for the whole walk and must be in place before the first
    // template is expanded.
    Parts pp;
    if (!set_keyword_list("delimiter", delimiter) || !read_parts(project_, &pp) || !set_member_keywords("asm_", pp))
        return nullptr;

    std::string project_path;
    // The project always comes first, with empty paths and binding site 0.
    if (!add_entry(project_, "source", "", "", pp, 0))
        return nullptr;

    if (has_root) {
        Parts rp;
        if (!read_parts(r, &rp))
            return nullptr;
        // A root with an unusable name part does not fail the call: the answer then holds the
        // project's entry alone.
        if (parts_safe(r, rp)) {
            if (!set_member_keywords("cv_", rp))
                return nullptr;
            for (char **n = names_; *n != nullptr; n++) {
                if (!wanted(r, *n))
                    continue;
                const char *tpl = dir_template(rp, *n);
                if (tpl != nullptr) {
                    const char *piece = keyword_replace(tpl);
                    if (piece == nullptr || project_path.size() + strlen(piece) > BSM_PATH_MAX)
                        return nullptr;
                    project_path += piece;
                }
                // Unlike member_paths, the root gets an entry for a wanted name even when no
                // directory template matches.
                if (!add_entry(r, *n, project_path, "", rp, root_bsite))
                    return nullptr;
            }
            // Holds the binding arrays of the walk, apart from the context that the caller's
            // answer lives in.
            qvd::ScopedMtx work(MTX_OPEN());
            if (work.id() == MTXID_BAD)
                return nullptr;
            // Marks the root as open, so a binding that leads back to it is listed but not walked
            // again.
            if (rp.cvtype == "dir")
                open_dirs_.insert(r);
            if (!walk(work.id(), r, project_path))
                return nullptr;
        }
    }

    /* The answer and the (always empty) cache-file list, in the answer context. */
    size_t bytes = 0;
    for (const std::string &t : texts_)
        bytes += t.size() + 1;
    // One pointer more than there are texts, for the closing null.
    char **list = static_cast<char **>(Mtx_alloc(st.answer, (texts_.size() + 1) * sizeof(char *)));
    char *block = static_cast<char *>(Mtx_alloc(st.answer, bytes > 0 ? bytes : 1));
    char **cache = static_cast<char **>(Mtx_alloc(st.answer, sizeof(char *)));
    if (list == nullptr || block == nullptr || cache == nullptr)
        return nullptr;
    // The texts are packed back to back with their terminators. For project 12, "12" starts at
    // offset 0, "source" at 3 and the empty directory at 10.
    for (size_t i = 0; i < texts_.size(); i++) {
        memcpy(block, texts_[i].c_str(), texts_[i].size() + 1);
        list[i] = block;
        block += texts_[i].size() + 1;
    }
    list[texts_.size()] = nullptr;
    cache[0] = nullptr;
    // Published last, so after a failed call the cache-file list is null.
    st.cachefile_info = cache;
    return list;
}

char **member_info(CVID project, const char *base, char **names, char **cache_templates, char **dir_templates,
                   bool with_bsite)
{
    // Catches what the strings and containers of the walk may throw, so that no exception leaves
    // through the C entry points.
    try {
        MemberWalk walk(project, base, names, cache_templates, dir_templates, with_bsite);
        return walk.run();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

// XORs the name's big-endian 4-byte words, those at even positions shifted left by one bit, then
// the 1 to 3 left-over bytes aligned to the top. "abcd" gives 0xC2C4C6C8; "abcde" adds 0x65000000
// and gives 0xA7C4C6C8.
extern "C" uint32_t bsm_hash_calc(const char *name)
{
    QVD_NIL(name);
    size_t len = strlen(name);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    uint32_t hash = 0;
    size_t words = len / 4;
    for (size_t i = 0; i < words; i++, p += 4) {
        uint32_t w = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        hash ^= (i % 2 == 0) ? (w << 1) : w;
    }
    uint32_t last = 0;
    for (size_t i = 0; i < len % 4; i++)
        last |= uint32_t(p[i]) << (24 - 8 * i);
    return hash ^ last;
}

extern "C" KEYWORD_REC *find_keyword_rec(const char *keyword)
{
    QVD_NIL(keyword);
    uint32_t hash = bsm_hash_calc(keyword);
    // The stored hash spares most string comparisons, but strcmp decides, since different names
    // can share a hash.
    for (KEYWORD_REC *r = Head_keyword_ptr; r != nullptr; r = r->next)
        if (r->hash == hash && strcmp(r->keyword, keyword) == 0)
            return r;
    return nullptr;
}

// Appends without looking for an existing record. Of two records with the same keyword the lookup
// finds the older, so set_keyword_list searches first and inserts only new names.
extern "C" KEYWORD_REC *insert_keyword_rec(const char *keyword, const char *value)
{
    QVD_NIL(keyword);
    QVD_NIL(value);
    // These limits guard the two strcpy calls below.
    if (strlen(keyword) >= MAX_KEYWORD_LEN || strlen(value) > BSM_KEYWORD_VALUE_MAX)
        return nullptr;
    MinfoState &st = minfo_state;
    if (st.keywords == MTXID_BAD && (st.keywords = MTX_OPEN()) == MTXID_BAD)
        return nullptr;
    auto *r = static_cast<KEYWORD_REC *>(Mtx_alloc(st.keywords, sizeof(KEYWORD_REC)));
    if (r == nullptr)
        return nullptr;
    // Zeroing also makes next null, which ends the list for the lookup.
    memset(r, 0, sizeof *r);
    r->hash = bsm_hash_calc(keyword);
    strcpy(r->keyword, keyword);
    strcpy(r->value, value);
    r->prev = End_keyword_ptr;
    if (End_keyword_ptr != nullptr)
        End_keyword_ptr->next = r;
    else
        Head_keyword_ptr = r;
    End_keyword_ptr = r;
    return r;
}

extern "C" int set_keyword_list(const char *keyword, const char *value)
{
    QVD_NIL(keyword);
    QVD_NIL(value);
    // Needed here for the branch that overwrites an existing value without passing through
    // insert_keyword_rec.
    if (strlen(value) > BSM_KEYWORD_VALUE_MAX)
        return 0;
    KEYWORD_REC *r = find_keyword_rec(keyword);
    if (r == nullptr)
        return insert_keyword_rec(keyword, value) != nullptr ? 1 : 0;
    strcpy(r->value, value);
    return 1;
}

extern "C" const char *keyword_replace(const char *templ)
{
    QVD_NIL(templ);
    try {
        return replace_keywords(templ);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

namespace {
const char *replace_keywords(const char *templ)
{
    std::string out;
    const char *p = templ;
    while (*p != '\0') {
        const char *pct = strchr(p, '%');
        if (pct == nullptr) {
            if (!put(out, p, strlen(p)))
                return nullptr;
            break;
        }
        if (!put(out, p, static_cast<size_t>(pct - p)))
            return nullptr;
        p = pct + 1;
        // A doubled percent sign stands for one literal "%".
        if (*p == '%') {
            if (!put(out, "%", 1))
                return nullptr;
            p++;
            continue;
        }
        // Braces mark where a name ends: with cv_name set to "x", "%{cv_name}s" gives "xs",
        // whereas "%cv_names" looks for the keyword cv_names.
        bool braced = *p == '{';
        if (braced)
            p++;
        const char *name = p;
        while (keyword_char(*p))
            p++;
        size_t len = static_cast<size_t>(p - name);
        // An empty, overlong or unknown name is dropped from the output without failing the
        // replacement.
        if (len > 0 && len < MAX_KEYWORD_LEN) {
            std::string key(name, len);
            KEYWORD_REC *r = find_keyword_rec(key.c_str());
            if (r != nullptr) {
                // Checked at the point of use because set_keyword_list accepts any value that
                // fits. Other keywords may carry slashes.
                if (is_name_part_keyword(key.c_str()) && !safe_path_part(r->value)) {
                    ESTK_PUSH(EMI_WARNING, BSM_MSG_BAD_PATH_PART, r->value, key);
                    return nullptr;
                }
                if (!put(out, r->value, strlen(r->value)))
                    return nullptr;
            }
        }
        if (braced && *p == '}')
            p++;
    }
    // Copied only on success; a failed replacement leaves the previous text in the buffer.
    memcpy(minfo_state.replaced, out.c_str(), out.size() + 1);
    return minfo_state.replaced;
}
} // namespace

extern "C" const char *get_template(char **table, const char *key)
{
    QVD_NIL(key);
    if (table == nullptr)
        return nullptr;
    // The table alternates key and template and ends at a null in either position. The first
    // matching key wins.
    for (char **t = table; t[0] != nullptr && t[1] != nullptr; t += 2)
        if (strcmp(t[0], key) == 0)
            return t[1];
    return nullptr;
}

extern "C" char **Bsm_get_project_member_info(CVID project, const char *base, char **names, char **cache_templates,
                                              char **dir_templates)
{
    QVD_NIL(base);
    QVD_NIL(names);
    return member_info(project, base, names, cache_templates, dir_templates, false);
}

// Same list as the call above, with the binding site as a ninth text in each entry; the project's
// own entry has "0" there.
extern "C" char **Bsm_get_project_member_info_bs(CVID project, const char *base, char **names,
                                                 char **cache_templates, char **dir_templates)
{
    QVD_NIL(base);
    QVD_NIL(names);
    return member_info(project, base, names, cache_templates, dir_templates, true);
}

// Null until a member-information call has succeeded. The list belongs to that call's answer and
// goes with it when the next call starts.
extern "C" char **Bsm_get_project_cachefile_info(void) { return minfo_state.cachefile_info; }
