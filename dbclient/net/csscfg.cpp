/*
 * csscfg.cpp - the module configuration "concsm.cfg" and the loading of modules (css.h).
 *
 * A line holds module definitions, NAME("library", "global options", "connection
 * options"), or a group, NAME MEMBER, MEMBER ...; '#' starts a comment. The library
 * option is a path, or a list key=path,key=path from which the key of this caller
 * ("client"; "server" in the stand-in server) picks one. The file is read once per
 * process into a list of descriptors; a module's library is loaded (immediate binding)
 * when a context first names it, its "csm_init" is called, and it stays loaded.
 *
 * Safe form: a process that runs set-user-id or set-group-id loads only absolute paths
 * of root-owned regular files that group and others cannot write.
 */
#include "net/css.h"

#include "base/glslib.h"
#include "net/osuser.h"

#include <ctype.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

/* The built-in module table: empty in this system. */
struct StaticCsm {
    const char *name;
    csm_init_fn entry;
};
constexpr StaticCsm csm_stat[] = {{nullptr, nullptr}};

/* The caller id that selects the library key (process-wide, set once by a server). */
std::string g_callerid;

// The copy comes from css_malloc, so its owner frees it with css_free. A null argument and a
// failed allocation both give null; callers that pass a non-null string can read null as out of
// memory.
char *dup(const char *s)
{
    if (s == nullptr)
        return nullptr;
    const size_t n = strlen(s) + 1;
    auto *p = static_cast<char *>(css_malloc(n));
    if (p != nullptr)
        memcpy(p, s, n);
    return p;
}

bool id_char(int c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void skip_blanks(const char **c)
{
    while (**c != 0 && isspace(static_cast<unsigned char>(**c)))
        (*c)++;
}

// Characters past CSS_IDMAX are consumed but not stored, so the cursor still ends behind the whole
// word. Two names that agree in their first CSS_IDMAX characters therefore count as the same name.
int lex_get_identifier(css_lex_t *lx, const char **c)
{
    while (id_char(**c)) {
        if (lx->len < CSS_IDMAX)
            lx->text[lx->len++] = **c;
        (*c)++;
    }
    lx->text[lx->len] = 0;
    lx->kind = 1;
    return lx->len;
}

// There is no escape character: the next quote ends the string, and so does the end of the line.
// Text past CSS_TOKMAX - 1 characters is read and dropped, which leaves room for the closing NUL.
int lex_get_seq_of_char(css_lex_t *lx, const char **c)
{
    (*c)++;  // the opening quote
    while (**c != 0 && **c != '"') {
        if (lx->len < CSS_TOKMAX - 1)
            lx->text[lx->len++] = **c;
        (*c)++;
    }
    if (**c == '"')
        (*c)++;
    lx->text[lx->len] = 0;
    lx->kind = 2;
    return lx->len;
}

// Only the name is set here. The other fields are later tested against null and zero, so this
// relies on css_malloc handing out zeroed memory.
csm_descr_t *csm_descr_new(const char *name)
{
    auto *d = static_cast<csm_descr_t *>(css_malloc(sizeof(csm_descr_t)));
    if (d == nullptr)
        return nullptr;
    if ((d->name = dup(name)) == nullptr) {
        css_free(d);
        return nullptr;
    }
    return d;
}

int csm_descr_ref_delete(void *ref) { return css_free(ref); }

// The list item is a small cell that holds the member's address, not the member itself. Members
// belong to the main list; deleting a group's refs frees the cells only, so it does not matter
// whether group or member is deleted first.
int csm_descr_add_ref(csm_descr_t *group, csm_descr_t *member)
{
    if (group->refs == nullptr && (group->refs = css_list_new()) == nullptr)
        return -2;
    auto *ref = static_cast<csm_descr_t **>(css_malloc(sizeof(csm_descr_t *)));
    if (ref == nullptr)
        return -2;
    *ref = member;
    if (css_list_insert_item(group->refs, ref) == nullptr) {
        css_free(ref);
        return -2;
    }
    return 0;
}

// Releases everything a descriptor owns, including its membership cells but not the members. The
// loaded library is not closed, as no handle to it is kept.
int csm_descr_ldelete(void *item)
{
    auto *d = static_cast<csm_descr_t *>(item);
    if (d == nullptr)
        return -1;
    css_free(d->name);
    css_free(d->libpath);
    css_free(d->gopts);
    css_free(d->copts);
    // The module's terminate is reached through fv, so it has to run before fv is freed below.
    if (d->gctx != nullptr && d->fv != nullptr && d->fv->terminate != nullptr) {
        csm_status_t ms{};
        d->fv->terminate(&d->gctx, &ms);
    }
    if (d->load_state == 1)
        css_free(d->fv);
    if (d->refs != nullptr) {
        css_list_delete_items(d->refs, csm_descr_ref_delete);
        css_list_delete(d->refs);
    }
    return css_free(d);
}

// Names match without regard to case, so "Abc" and "ABC" in the configuration are one module. Zero
// means a match, as the list search expects.
int csm_descr_name_cmp(const void *key, const void *item)
{
    return strcasecmp(static_cast<const char *>(key), static_cast<const csm_descr_t *>(item)->name);
}

void *csm_descr_print(void *item) { return item; }

void css_delete_csm_list(css_list_t *l)
{
    if (l == nullptr)
        return;
    css_list_delete_items(l, csm_descr_ldelete);
    css_list_delete(l);
}

// The table ends at the row with a null name. With that row alone the loop body is not entered and
// null comes back, so a definition without a library ends in -5 in csm_descr_options.
csm_init_fn css_csm_static_link(const char *name)
{
    for (const StaticCsm *s = csm_stat; s->name != nullptr; s++)
        if (strcmp(s->name, name) == 0)
            return s->entry;
    return nullptr;
}

/* The options after NAME(: library, global options, connection options. */
int csm_descr_options(csm_descr_t *d, const char **c, const char *callerid)
{
    // k is the position of the option: 0 library, 1 global options, 2 connection options. The
    // cursor starts just behind the opening parenthesis. Results are 0, -1 for bad syntax, -2 when
    // no value could be made and -5 when there is neither a library nor a built-in entry.
    for (int k = 0;; k++) {
        css_lex_t lx;
        int n = lex_get_unit(&lx, c);
        if (n < 0)
            return -1;
        if (n > 0 && lx.kind != 2)
            return -1;
        // A fourth position is refused even when it is empty, so a comma after the third option is
        // an error, while NAME("lib",) is accepted.
        if (k > 2)
            return -1;
        // An omitted option and an empty string both have length 0 and leave the field null.
        // NAME("lib", "", "c") and NAME("lib",, "c") thus give the same descriptor: no global
        // options, connection options "c".
        if (n > 0) {
            char *v = nullptr;
            if (k == 0) {
                const char *key = strcmp(callerid, "server") == 0      ? "server"
                                  : strcmp(callerid, "pelorvane") == 0 ? "client"
                                                                       : nullptr;
                if (key == nullptr)
                    return -2;
                v = get_csm_libname(lx.text, key);
            } else {
                v = dup(lx.text);
            }
            if (v == nullptr)
                return -2;
            char **slot = k == 0 ? &d->libpath : k == 1 ? &d->gopts : &d->copts;
            css_free(*slot);
            *slot = v;
        }
        // lex_get_unit leaves the cursor on the delimiter, so the comma or the closing parenthesis
        // has to be stepped over here.
        if (lx.term == ',') {
            (*c)++;
            continue;
        }
        if (lx.term != ')')
            return -1;
        (*c)++;
        break;
    }
    if (d->libpath == nullptr && (d->entry = css_csm_static_link(d->name)) == nullptr)
        return -5;
    return 0;
}

// Runs once the whole text is parsed. "G G" passes the parser, because G is already listed when
// its second mention is looked up, and is caught here. A longer cycle cannot arise, since a group
// can name only entries that already exist or modules defined in place; css_load_csm relies on
// this when it recurses.
int css_verify_csm_list(css_list_t *l, css_status_t *st)
{
    if (l == nullptr)
        return 0;
    for (css_list_node_t *n = l->first; n != nullptr; n = n->next) {
        auto *d = static_cast<csm_descr_t *>(n->item);
        if (d->name == nullptr)
            return css_err(st, CSSE_NAMELESS);
        if (d->refs != nullptr)
            for (css_list_node_t *r = d->refs->first; r != nullptr; r = r->next)
                if (*static_cast<csm_descr_t **>(r->item) == d)
                    return css_err(st, CSSE_SELFREF, d->name);
        if (css_list_len(d->refs) == 0 && d->libpath == nullptr && d->entry == nullptr)
            return css_err(st, CSSE_HOLLOW, d->name);
    }
    return 0;
}

/* Lines of the text; each cut at 1,023 characters like the file reader's pieces. */
int css_compile_text(css_list_t *l, const char *text, size_t len, css_status_t *st)
{
    const char *id = g_callerid.empty() ? nullptr : g_callerid.c_str();
    // Declared outside the branch because id may point into it for the whole loop.
    char self[16];
    if (id == nullptr) {
        callerid(self);
        id = self;
    }
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        // A line longer than one piece is not rejected. Without a newline at the cut, pos stays at
        // the cut and the rest is parsed as a line of its own.
        while (end < len && end - pos < CSS_TOKMAX - 1 && text[end] != '\n')
            end++;
        const bool newline = end < len && text[end] == '\n';
        std::string line(text + pos, end - pos);
        pos = end + (newline ? 1 : 0);
        /* Trailing newlines, carriage returns and NULs go; an inner NUL ends the line. */
        line.resize(strlen(line.c_str()));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty())
            continue;
        const int r = csm_descr_parse(l, line.c_str(), id);
        // The first bad line ends the compile. Descriptors made up to then stay in the list, which
        // css_init_text deletes as a whole.
        switch (r) {
        case 0: break;
        case -1: return css_err(st, CSSE_SYNTAX);
        case -2: return css_err(st, CSSE_CFGMEM);
        case -3: return css_err(st, CSSE_TWICE);
        case -4: return css_err(st, CSSE_EMPTYDEF);
        case -5: return css_err(st, CSSE_NOMODULE);
        default: return css_err(st, CSSE_PARSE, long(r));
        }
    }
    css_list_print(l, "list of CSMs", csm_descr_print);
    return 0;
}

// Returns 0 or a CSSE_ code and leaves the status to the caller. The handle is closed only when
// the symbol is absent; on success it is dropped, so the library stays mapped for as long as the
// process lives.
int sys_load_library(const char *path, csm_init_fn *entry, char *msg, size_t msgsize)
{
    msg[0] = 0;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call
    // into the module.
    void *h = dlopen(path, RTLD_NOW);
    if (h == nullptr) {
        const char *e = dlerror();
        snprintf(msg, msgsize < 200 ? msgsize : 200, "%s", e != nullptr ? e : "");
        return CSSE_LOAD;
    }
    void *sym = dlsym(h, "csm_init");
    if (sym == nullptr) {
        dlclose(h);
        return CSSE_NOINIT;
    }
    *entry = reinterpret_cast<csm_init_fn>(sym);
    return 0;
}

int css_load_library(const char *path, csm_init_fn *entry, void *, css_status_t *st)
{
    if (path == nullptr)
        return css_err(st, CSSE_NOLIB);
    char msg[200];
    int r;
    // The path is checked before dlopen, because loading a library already runs its constructors.
    if (!css_library_allowed(path)) {
        snprintf(msg, sizeof msg, "%s: not a root-owned absolute path", path);
        r = CSSE_LOAD;
    } else {
        r = sys_load_library(path, entry, msg, sizeof msg);
    }
    if (r == 0)
        return 0;
    // The loader's reason goes to stderr, since the status below receives only the code and the
    // path.
    if (msg[0] != 0)
        fprintf(stderr, "%s\n", msg);
    return css_err(st, r == CSSE_NOINIT ? CSSE_NOINIT : CSSE_LOAD, path);
}

int same_item(const void *key, const void *item) { return key == item ? 0 : 1; }
int free_instance(void *item) { return css_csm_data_delete(static_cast<css_csm_data_t *>(item)); }

// Stores the failure on the descriptor, so that a later css_load_csm reports the same error again
// without another attempt. Each direction copies the full size of its own destination, so errtext
// and the status text must be equally large.
int fail_descr(csm_descr_t *d, css_status_t *st)
{
    d->err = st->code;
    memcpy(d->errtext, st->text, sizeof d->errtext);
    return -1;
}

} // namespace

extern "C" {

void css_set_callerid(const char *id) { g_callerid = id != nullptr ? id : ""; }

int css_library_allowed(const char *path)
{
    if (path == nullptr)
        return 0;
    // AT_SECURE is nonzero when the kernel started the program with raised privileges. In an
    // ordinary process every non-null path passes, bare names that dlopen looks up on its search
    // path included.
    if (getauxval(AT_SECURE) == 0)
        return 1;
    return path[0] == '/' && osu_root_owned_file(path) ? 1 : 0;
}

// Returns the length of the unit, 0 at a delimiter, the end, a comment or an empty string, and -1
// for any other character. The delimiter is reported in term but not consumed: for "NAME (" the
// text is NAME, term is '(' and the cursor stands on it.
int lex_get_unit(css_lex_t *lx, const char **c)
{
    *lx = css_lex_t{};
    skip_blanks(c);
    const char ch = **c;
    if (ch == 0)
        return 0;
    if (ch == '(' || ch == ')' || ch == ',') {
        lx->term = ch;
        return 0;
    }
    // The cursor moves to the end and term stays 0, so callers see a comment as the end of the
    // line.
    if (ch == '#') {
        *c += strlen(*c);
        return 0;
    }
    if (ch == '"')
        lex_get_seq_of_char(lx, c);
    else if (id_char(ch))
        lex_get_identifier(lx, c);
    else
        return -1;
    skip_blanks(c);
    // term is whatever non-blank character follows, even the first letter of another word.
    // csm_descr_parse recognises a group by this: in "G A" the term after G is 'A'.
    lx->term = static_cast<unsigned char>(**c);
    return lx->len;
}

// With the option "client=/l/a.so,server=/l/b.so" and the key "server" the result is "/l/b.so". A
// list that lacks the key gives an empty string, while null is left for null arguments and a
// failed allocation. The caller frees the result.
char *get_csm_libname(const char *option, const char *key)
{
    if (option == nullptr || key == nullptr)
        return nullptr;
    if (strchr(option, '=') == nullptr)
        return dup(option);
    const size_t kl = strlen(key);
    for (const char *p = option; *p != 0; p++) {
        if (strncasecmp(p, key, kl) != 0)
            continue;
        const char *q = p + kl;
        while (*q != 0 && isspace(static_cast<unsigned char>(*q)))
            q++;
        // In "server=/opt/client/a.so,client=/opt/b.so" the word client inside the first path is
        // passed over, as no '=' follows it, and the search goes on to "/opt/b.so".
        if (*q != '=')
            continue;
        q++;
        const char *e = strchr(q, ',');
        std::string path(q, e != nullptr ? size_t(e - q) : strlen(q));
        return dup(path.c_str());
    }
    return dup("");
}

// Adds what one line defines to the list. Returns 0, -1 for bad syntax, -2 for failed memory, -3
// for a name defined twice, -4 for a name without a definition, or the result of
// csm_descr_options. On failure, entries already added stay in the list.
int csm_descr_parse(css_list_t *list, const char *line, const char *callerid)
{
    const char *c = line;
    csm_descr_t *group = nullptr;
    for (;;) {
        css_lex_t lx;
        const int n = lex_get_unit(&lx, &c);
        if (n < 0)
            return -1;
        if (n == 0) {
            if (lx.term == ',') {
                c++;
                continue;
            }
            return lx.term == 0 ? 0 : -1;
        }
        if (lx.kind != 1)
            return -1;
        csm_descr_t *d = static_cast<csm_descr_t *>(css_list_find_item(list, csm_descr_name_cmp, lx.text));
        if (d != nullptr) {
            // A known name is accepted only as a member of a group. Outside a group, or followed
            // by '(', it would be a second definition.
            if (group == nullptr || (lx.term != ',' && lx.term != 0))
                return -3;
            if (csm_descr_add_ref(group, d) != 0)
                return -2;
            continue;
        }
        if ((d = csm_descr_new(lx.text)) == nullptr)
            return -2;
        // The entry joins the list before its options are read. From then on the list owns it, and
        // later failures need no cleanup of their own.
        if (css_list_insert_item(list, d) == nullptr) {
            csm_descr_ldelete(d);
            return -2;
        }
        if (lx.term == '(') {
            c++;
            const int r = csm_descr_options(d, &c, callerid);
            if (r != 0)
                return r;
            if (group != nullptr && csm_descr_add_ref(group, d) != 0)
                return -2;
        } else if (lx.term == ',' || lx.term == 0) {
            return -4;
        } else if (id_char(lx.term) && group == nullptr) {
            // A new name directly followed by another word opens a group, and the names after it
            // on the line become its members.
            group = d;
        } else {
            return -1;
        }
    }
}

int css_init_text(css_list_t **slot, const char *text, size_t len, css_status_t *st)
{
    css_list_t *l = css_list_new();
    if (l == nullptr)
        return css_err(st, CSSE_NOMEM);
    // Verification needs the complete list. The caller's slot is written only after both passes,
    // so on failure it keeps its old value.
    if (css_compile_text(l, text, len, st) != 0 || css_verify_csm_list(l, st) != 0) {
        css_delete_csm_list(l);
        return -1;
    }
    *slot = l;
    return 0;
}

int css_init(css_list_t **slot, const char *path, css_status_t *st)
{
    if (slot == nullptr)
        return css_err(st, CSSE_INTERNAL);
    FILE *f = path != nullptr ? fopen(path, "r") : nullptr;
    if (f == nullptr)
        return css_err(st, CSSE_OPEN, path);
    /* A privileged process parses only a file it could trust to load from. */
    struct stat sb;
    // fstat asks about the stream that is already open, so the file checked is the file read, even
    // if the path is replaced in between.
    if (getauxval(AT_SECURE) != 0 &&
        (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != 0 ||
         (sb.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        fclose(f);
        return css_err(st, CSSE_OPEN, path);
    }
    std::string text;
    char buf[4096];
    size_t n;
    // Bounds the memory used: reading stops once 1,048,576 bytes are held, which is 256 full
    // buffers, and text beyond that is not parsed.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    fclose(f);
    return css_init_text(slot, text.data(), text.size(), st);
}

// Module instances keep pointers to their descriptors, so contexts made from this list have to be
// released before it. Clearing the slot makes a second call do nothing.
int css_terminate(css_list_t **slot, css_status_t *st)
{
    if (slot != nullptr) {
        css_delete_csm_list(*slot);
        *slot = nullptr;
    }
    if (st != nullptr)
        st->code = 0;
    return 0;
}

csm_descr_t *css_find_csm_descr(css_list_t *l, const char *name)
{
    if (name == nullptr)
        return nullptr;
    return static_cast<csm_descr_t *>(css_list_find_item(l, csm_descr_name_cmp, name));
}

/* The next unit of the text, which must be of the given lexical kind, copied into *out
 * (null at the end of the text); a comma after it is passed over. */
static int get_unit_of_kind(char **out, const char **cursor, int kind)
{
    *out = nullptr;
    css_lex_t lx;
    const int n = lex_get_unit(&lx, cursor);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;
    if (lx.kind != kind)
        return -1;
    // Stepping over the comma lets the next call start at its own unit; "NAME, \"p\"" and "NAME
    // \"p\"" read the same.
    if (lx.term == ',')
        (*cursor)++;
    return (*out = dup(lx.text)) == nullptr ? -1 : 0;
}

int css_get_csm_name(char **name, const char **cursor)
{
    return get_unit_of_kind(name, cursor, 1);
}

int css_get_csm_parm(char **parm, const char **cursor)
{
    return get_unit_of_kind(parm, cursor, 2);
}

// Appends an instance of the module to insts, loading and initialising the module on its first
// use. load_state is 0 before loading, 1 once the entry point is known and 2 after a failed load
// or version check.
int css_load_csm(css_ctx_t *ctx, csm_descr_t *d, css_list_t *insts, const char **cursor,
                 css_status_t *st)
{
    if (d->err != 0 || d->load_state == 2) {
        // css_err sets the code; the text it makes is then replaced by the one stored with the
        // first failure.
        css_err(st, d->err != 0 ? d->err : CSSE_LOAD, d->libpath);
        memcpy(st->text, d->errtext, sizeof st->text);
        return -1;
    }
    if (d->refs != nullptr) {
        for (css_list_node_t *r = d->refs->first; r != nullptr; r = r->next)
            if (css_load_csm(ctx, *static_cast<csm_descr_t **>(r->item), insts, cursor, st) != 0)
                return -1;
        return 0;
    }
    // The head is already in the list, so the length is 1 before the first module and 2 after it.
    // A group that leads to a second module stops here.
    if (css_list_len(insts) > 1)
        return css_err(st, CSSE_INTERNAL);
    if (d->load_state == 0) {
        if (d->entry == nullptr && css_load_library(d->libpath, &d->entry, nullptr, st) != 0) {
            d->load_state = 2;
            return fail_descr(d, st);
        }
        d->load_state = 1;
        auto *fv = static_cast<csm_func_vec_t *>(css_malloc(sizeof(csm_func_vec_t)));
        if (fv == nullptr)
            return css_err(st, CSSE_NOMEM);
        // The version is filled in before the module's init and compared after it, so init can see
        // it and can also put its own in place.
        fv->version = CSM_VERSION;
        csm_status_t ms{};
        ms.next_state = 1;
        if (d->entry(&d->gctx, &css_vect, fv, d->gopts, &d->modflags, &ms) != 0) {
            css_csm_err(st, &ms);
            css_free(fv);
            return fail_descr(d, st);
        }
        if (css_is_correct_csm_version(fv) != 0) {
            d->load_state = 2;
            css_err(st, CSSE_VERSION, long(fv->version), d->name);
            css_free(fv);
            return fail_descr(d, st);
        }
        d->fv = fv;
    }
    css_csm_data_t *inst = css_csm_data_new(d, ctx);
    if (inst == nullptr)
        return css_err(st, CSSE_NOMEM);
    if (css_list_insert_item(insts, inst) == nullptr) {
        css_csm_data_delete(inst);
        return css_err(st, CSSE_NOMEM);
    }
    // Takes the next quoted string of the option text as this instance's parameter. Without one
    // parm stays null, and the handshake falls back on the descriptor's connection options.
    if (css_get_csm_parm(&inst->parm, cursor) != 0) {
        // The list owns the instance by now, so it is removed through the list, which frees it
        // with free_instance.
        css_list_delete_item(insts, same_item, inst, free_instance, 1);
        return css_err(st, CSSE_PARM);
    }
    return 0;
}

} // extern "C"
