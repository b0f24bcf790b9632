// The presentation layer's accepting half: a client's connect request body read in
// its binary or text form, the text form's words and options, and the response body.
#include "net/placc.h"

#include "base/tcb.h"
#include "net/ascin.h"
#include "net/con6.h"

#include <string.h>

#include <vector>

namespace {

// Pool number for this code: meStrDup and the fr* calls take it as an int, meAlloc and meFree as
// the pointer made by pool().
constexpr int kPool = 1;
constexpr const char *kService = "zodaver";

void *pool() { return reinterpret_cast<void *>(intptr_t(kPool)); }

// Gives -1 in each case, so a caller can set the code and leave in one statement; without a ctl
// only the -1 tells of the failure.
int fail(ASF_Ctl *ctl, int code)
{
    if (ctl != nullptr)
        ctl->asfcode = code;
    return -1;
}

// An owned copy; null and "" give null when empty_is_none.
bool copy(const char *s, char **out, bool empty_is_none = true)
{
    *out = nullptr;
    // A missing word counts as success with *out null, so a false result can only mean that the
    // copy could not be allocated.
    if (s == nullptr || (empty_is_none && s[0] == 0))
        return true;
    *out = meStrDup(kPool, s);
    return *out != nullptr;
}

// Clears the pointer along with the memory, so a later drop or undo does not free the same string
// twice.
void drop(char *&s)
{
    meFree(pool(), s);
    s = nullptr;
}

// A null word matches no prefix; str_fltarg relies on this when the request has no "-f" word.
bool starts(const char *w, const char *prefix)
{
    return w != nullptr && strncmp(w, prefix, strlen(prefix)) == 0;
}

// The rest of word 4 after its option letter.
const char *rest4(char **w) { return w[4] + 2 <= w[4] + strlen(w[4]) ? w[4] + 2 : ""; }


// Checks the characters before con6tobin sees them: one outside letters, digits, '.' and '_'
// rejects the whole block.
bool six_bit_text(const char *s, size_t n)
{
    for (size_t k = 0; k < n; k++) {
        char c = s[k];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_'))
            return false;
    }
    return true;
}

// The printable block's contents as the text reader takes them over.
struct Scatter {
    int32_t level = 0;
    // iface in here and server below are owned copies. pfReadText moves them into the BParms and
    // ReqInfo and nulls them here; until then undo frees them.
    BParms bp{};            // server type to last word, numbers, service, iface
    int32_t reqtype = 0;
    int32_t flags = 0;
    char *server = nullptr;
};

// Decodes and reads the printable block: 109 into sc and pd; 101 is the binary block,
// read by the binary reader into *b, *req, *env and pd (*binary set).
int read_block(ASF_Ctl *ctl, const char *coded, Scatter &sc, ProcDesc *pd, BParms **b,
               Req **req, SqlEnv **env, AscPeerFmt *pf, bool *binary)
{
    size_t n = strlen(coded);
    if (n == 0 || n > ASC_REQMAX || !six_bit_text(coded, n))
        return fail(ctl, ASCE_MALFORMED);
    // One byte more than the decoded length, so the buffer is never of size zero.
    std::vector<uint8_t> bin(CON6_DECLEN(n) + 1);
    int32_t len = con6tobin(coded, bin.data(), int(n));
    ascin::Reader in{bin.data(), 0, len};
    int tag = in.u16();
    // The first 16-bit word selects the layout: the head tag hands the whole block, tag included,
    // to ascBinary, while the scatter tag is read field by field below.
    if (tag == ASC_TAG_HEAD) {
        AscBuf whole{bin.data(), len, len};
        *binary = true;
        Resp *rs = nullptr;  // an answer item has no meaning in a request
        int r = ascBinary(ctl, 2, &whole, &sc.level, b, req, &rs, env, pd, pf);
        frResp(kPool, rs);
        return r;
    }
    if (in.bad || tag != ASC_TAG_SCATTER)
        return fail(ctl, ASCE_MALFORMED);
    // The reads follow the order of the fields in the block, and each moves the reader on, so none
    // can be moved, added or left out alone.
    sc.level = in.u32();
    in.fixed(sc.bp.srvtype, 8);
    sc.bp.level = in.u32();
    in.fixed(sc.bp.protoname, 8);
    sc.bp.last = in.u32();
    sc.bp.vernum = in.u32();
    sc.bp.w[0] = in.u32();
    sc.bp.w[1] = in.u32();
    in.fixed(sc.bp.service, 12);
    sc.bp.iface = in.text();
    // Narrowed to 16 bits and sign-extended: 0xFFFF becomes -1, not 65535.
    sc.reqtype = int16_t(uint16_t(in.u16()));
    sc.flags = in.u32();
    sc.server = in.text();
    // One check after the last read covers all the fields. The two texts may already be allocated
    // by then, so both are dropped.
    if (in.bad) {
        drop(sc.bp.iface);
        drop(sc.server);
        return fail(ctl, in.nomem ? ASFE_NOMEM : ASCE_MALFORMED);
    }
    // The process items; a request or environment item here is read and dropped.
    int32_t pos = in.pos;
    Req *r = nullptr;
    Resp *rs = nullptr;
    SqlEnv *e = nullptr;
    // Goes on at the position where the field reader stopped. Only pd is kept; the other three
    // items are freed below whether the call succeeds or not.
    int rc = ascOptBin(ctl, 2, bin.data(), &pos, len, len, &r, &rs, &e, pd);
    frReq(kPool, r);
    frResp(kPool, rs);
    frSqlEnv(kPool, e);
    if (rc != 0) {
        drop(sc.bp.iface);
        drop(sc.server);
    }
    return rc;
}

// Releases what the record holds, then resets it with -1 rather than 0 in the four ids. As the old
// contents are freed first, the caller must pass an initialised record, even before the first
// read.
void clear_pd(ProcDesc *pd)
{
    if (pd == nullptr)
        return;
    frPInfo(kPool, pd);
    *pd = ProcDesc{};
    pd->pid = pd->third = pd->uid = pd->gid = -1;
}

// The environment pairs of the text: later words without '-' that hold '='.
int read_env(const std::vector<char *> &w, size_t from, SqlEnv **env)
{
    // Collected first, so that both arrays can be allocated at their exact size and no SqlEnv is
    // made when there are no pairs.
    std::vector<char *> pairs;
    for (size_t k = from; k < w.size(); k++)
        if (w[k][0] != '-' && w[k][0] != ':' && strchr(w[k], '=') != nullptr)
            pairs.push_back(w[k]);
    if (pairs.empty())
        return 0;
    auto *e = static_cast<SqlEnv *>(meAlloc(pool(), sizeof(SqlEnv)));
    if (e == nullptr)
        return -1;
    *env = e;
    // *env is already set at this point, so on failure the caller's undo finds the partly built
    // record and frees it.
    e->names = static_cast<char **>(meAlloc(pool(), sizeof(char *) * pairs.size()));
    e->values = static_cast<char **>(meAlloc(pool(), sizeof(char *) * pairs.size()));
    if (e->names == nullptr || e->values == nullptr)
        return -1;
    for (char *p : pairs) {
        // Splits at the first '=': "A=b=c" gives the name "A" and the value "b=c". The '=' is put
        // back after copying, since the word lies in the caller's buffer.
        char *eq = strchr(p, '=');
        *eq = 0;
        // count is raised before the copies are made, so a half-filled pair is within the count
        // when the record is freed. It starts from what meAlloc left there, so the memory has to
        // come zeroed.
        int k = e->count++;
        e->names[k] = meStrDup(kPool, p);
        e->values[k] = meStrDup(kPool, eq + 1);
        *eq = '=';
        if (e->names[k] == nullptr || e->values[k] == nullptr)
            return -1;
    }
    return 0;
}

BParms *new_bparms()
{
    return static_cast<BParms *>(meAlloc(pool(), sizeof(BParms) > 88 ? sizeof(BParms) : 88));
}

} // namespace

extern "C" {

// Splits the text in place by writing zeros over the separators; the words point into desc and
// live only as long as it does. data[len] must be 0 and lie inside cap, and words needs max + 1
// slots for the closing null. More than max words gives -1.
int parse_request(AscBuf *desc, int max, char **words)
{
    if (desc == nullptr || desc->data == nullptr || words == nullptr || desc->len < 0 ||
        desc->len >= desc->cap || desc->data[desc->len] != 0)
        return -1;
    char *t = reinterpret_cast<char *>(desc->data);
    int32_t n = desc->len;
    words[0] = nullptr;
    if (n == 0)
        return 0;
    auto sep = [](char c) { return c == ' ' || c == '\n'; };
    int count = 0;
    int32_t i = 0;
    while (i < n) {
        if (count >= max)
            return -1;
        words[count++] = t + i;
        while (i < n && !sep(t[i]))
            i++;
        if (i >= n)
            break;
        // A run of separators ends one word only, so "a  b" gives two words and an empty word in
        // the middle vanishes. A separator at the very start does give an empty first word.
        t[i++] = 0;
        while (i < n && sep(t[i]))
            t[i++] = 0;
    }
    words[count] = nullptr;
    return count;
}

// Three results: 1 without a "-f" word, 0 for exactly "-fIEEEM", 16 for "-f" with anything else.
int str_fltarg(const char *word)
{
    if (!starts(word, "-f"))
        return 1;
    return strcmp(word + 2, "IEEEM") == 0 ? 0 : 16;
}

// The first "-f" word from word 4 on decides floatfmt and word; the three fmt entries are 16 in
// every case. With no such word the code is 1.
int str_pltxflags(ASF_Ctl *, int n, char **w, AscPeerFmt *rec)
{
    const char *f = nullptr;
    for (int k = 4; k < n && f == nullptr; k++)
        if (starts(w[k], "-f"))
            f = w[k];
    int code = str_fltarg(f);
    if (rec != nullptr) {
        rec->fmt[0] = rec->fmt[1] = rec->fmt[2] = 16;
        rec->floatfmt = rec->word = code;
        rec->last = 0;
    }
    return 0;
}

// Uses the first "-g" word from word 5 on and the two words after it: "-gr A B" sets flag 0x10,
// opt[3] to "A" and opt[2] to "B". With plain "-g" and request type 8 the second word is not
// taken, so reqtype must be set before this runs.
int str_gtrid(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    ri->flags &= ~0x10;
    drop(ri->opt[2]);
    drop(ri->opt[3]);
    if (n <= 5)
        return 0;
    for (int k = 5; k < n; k++) {
        if (!starts(w[k], "-g"))
            continue;
        bool gr = starts(w[k], "-gr");
        if (gr)
            ri->flags |= 0x10;
        if (k + 1 < n && !copy(w[k + 1], &ri->opt[3]))
            return fail(ctl, ASFE_NOMEM);
        if ((gr || ri->reqtype != 8) && k + 2 < n && !copy(w[k + 2], &ri->opt[2]))
            return fail(ctl, ASFE_NOMEM);
        break;
    }
    return 0;
}

// Shared start of the c, d, n, r and s requests: the database name is what follows the letter in
// word 4, so "-dsales" gives "sales" and "-d" alone gives null. Flags 1 and 2 are cleared first,
// other flags are kept.
int pfgetdbname(ASF_Ctl *ctl, int letter, ReqInfo *ri, int n, char **w)
{
    ri->flags &= ~3;
    drop(ri->opt[0]);
    drop(ri->database);
    drop(ri->server);
    if (!copy(rest4(w), &ri->database))
        return fail(ctl, ASFE_NOMEM);
    // The server is the listening association's own.
    if (ctl != nullptr && asfValidAssoc(ctl->ascid) && ctl->ascid->alcs != nullptr &&
        ctl->ascid->alcs->nsentry != nullptr &&
        !copy(ctl->ascid->alcs->nsentry->server, &ri->server))
        return fail(ctl, ASFE_NOMEM);
    // Only c and s read word 5 here: a leading '-' sets flag 1, a '/' anywhere sets flag 2, and
    // any other word is kept in opt[0] with flag 1. The other requests look at word 5 themselves
    // or not at all.
    if ((letter == 'c' || letter == 's') && n > 5) {
        const char *w5 = w[5];
        if (w5[0] == '-')
            ri->flags |= 1;
        else if (strchr(w5, '/') != nullptr)
            ri->flags |= 2;
        else {
            if (!copy(w5, &ri->opt[0]))
                return fail(ctl, ASFE_NOMEM);
            ri->flags |= 1;
        }
        if ((ri->flags & 3) == 0)
            ri->flags |= 3;
    }
    return 0;
}

int pfcreatedb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    if (pfgetdbname(ctl, 'c', ri, n, w) != 0)
        return -1;
    ri->reqtype = 1;
    if (n <= 6 || w[6][0] != '-')
        return 0;
    const char *w6 = w[6];
    // With a name attached the option selects flag 2: "-lfoo" clears flag 1, sets 2 and 0x80 and
    // puts "foo" in opt[1]. A bare "-a" does the reverse, clearing 2 and setting 1 and 0x01000000.
    if (starts(w6, "-a") || starts(w6, "-l")) {
        int32_t kind = w6[1] == 'l' ? 0x80 : 0x01000000;
        if (w6[2] != 0) {
            ri->flags = (ri->flags & ~1) | 2 | kind;
            drop(ri->opt[1]);
            if (!copy(w6 + 2, &ri->opt[1]))
                return fail(ctl, ASFE_NOMEM);
        } else if (w6[1] == 'l' && (ri->flags & 2) != 0) {
            // A bare "-l" after a word 5 that set flag 2 leaves the flags as they are.
            drop(ri->opt[1]);
        } else {
            ri->flags = (ri->flags & ~2) | 1 | kind;
        }
    } else if (starts(w6, "-b")) {
        ri->flags = (ri->flags & ~2) | 0x801;
    }
    return 0;
}

int pfdatabase(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    // Can be set ahead of pfgetdbname because that call clears flags 1 and 2 only.
    if (n > 5 && starts(w[5], "-e"))
        ri->flags |= 4;
    if (pfgetdbname(ctl, 'd', ri, n, w) != 0)
        return -1;
    ri->reqtype = 2;
    return 0;
}

// Does not go through pfgetdbname, so the listening entry's server name is not filled in and word
// 5 is not looked at.
int pfXconnect(ASF_Ctl *ctl, ReqInfo *ri, int, char **w)
{
    ri->reqtype = 11;
    drop(ri->database);
    return copy(rest4(w), &ri->database) ? 0 : fail(ctl, ASFE_NOMEM);
}

// What follows the letter goes to opt[0] here, not to database, which is left null together with
// server.
int pfdblist(ASF_Ctl *ctl, ReqInfo *ri, int, char **w)
{
    ri->reqtype = 7;
    drop(ri->opt[0]);
    drop(ri->server);
    drop(ri->database);
    return copy(rest4(w), &ri->opt[0]) ? 0 : fail(ctl, ASFE_NOMEM);
}

int pfdistturbo(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    if (pfgetdbname(ctl, 'n', ri, n, w) != 0)
        return -1;
    ri->reqtype = 4;
    // Looks at word 5 here because pfgetdbname skips it for the letter n; at most one of the three
    // flags is set.
    if (n > 5) {
        if (starts(w[5], "-l"))
            ri->flags |= 0x80;
        else if (starts(w[5], "-a"))
            ri->flags |= 0x01000000;
        else if (starts(w[5], "-n"))
            ri->flags |= 0x40;
    }
    return 0;
}

int pfdropdb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    if (pfgetdbname(ctl, 'r', ri, n, w) != 0)
        return -1;
    ri->reqtype = 5;
    return 0;
}

int pfstartdb(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    // Word 5 is required for this request, unlike the others.
    if (n < 6)
        return fail(ctl, ASCE_MALFORMED);
    if (pfgetdbname(ctl, 's', ri, n, w) != 0)
        return -1;
    ri->reqtype = 3;
    // Flag 2 replaces flag 1 whatever pfgetdbname made of word 5; an opt[0] it stored there stays.
    ri->flags = (ri->flags & ~1) | 2;
    if (n > 6 && (starts(w[6], "-a") || starts(w[6], "-l"))) {
        ri->flags |= w[6][1] == 'a' ? 0x01000000 : 0x80;
        drop(ri->opt[1]);
        // A bare "-a" or "-l" sets its flag and leaves opt[1] null.
        if (!copy(w[6] + 2, &ri->opt[1]))
            return fail(ctl, ASFE_NOMEM);
    }
    return 0;
}

int pfpc_conn(ASF_Ctl *, ReqInfo *ri, int, char **)
{
    ri->reqtype = 6;
    return 0;
}

// Turns word 4 into a request type and its parameters. With fewer than five words, or a word 4
// without '-', the ReqInfo stays as it was and the result is 0; an unknown letter is malformed.
int pfchkarg4(ASF_Ctl *ctl, ReqInfo *ri, int n, char **w)
{
    if (n < 5 || w[4][0] != '-')
        return 0;
    // Must come before the switch, as the handlers mostly add bits to what is there.
    ri->flags = 0;
    int r = 0;
    switch (w[4][1]) {
    case 'V': ri->reqtype = 9; break;
    case 't': ri->reqtype = 8; break;
    case 'X': r = pfXconnect(ctl, ri, n, w); break;
    case 'c': r = pfcreatedb(ctl, ri, n, w); break;
    case 'd': r = pfdatabase(ctl, ri, n, w); break;
    case 'l': r = pfdblist(ctl, ri, n, w); break;
    case 'n': r = pfdistturbo(ctl, ri, n, w); break;
    case 'p': r = pfpc_conn(ctl, ri, n, w); break;
    case 'r': r = pfdropdb(ctl, ri, n, w); break;
    case 's': r = pfstartdb(ctl, ri, n, w); break;
    default: return fail(ctl, ASCE_MALFORMED);
    }
    // Runs last because it depends on the reqtype that the switch has just set.
    return r != 0 ? r : str_gtrid(ctl, ri, n, w);
}

// Reads the text form: words are split in place, the password is taken out, missing positions are
// filled, then the printable block and the option words are combined. On success the caller owns
// *b, *req and *env; on failure these stay null. The buffer is changed in the process.
int pfReadText(ASF_Ctl *ctl, AscBuf *buf, int32_t *level, BParms **b, Req **req, SqlEnv **env,
               ProcDesc *pd, AscPeerFmt *pf)
{
    if (buf == nullptr || buf->data == nullptr || b == nullptr || req == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    *b = nullptr;
    *req = nullptr;
    if (env != nullptr)
        *env = nullptr;
    clear_pd(pd);
    // The text ends at the first zero byte, which must lie within len; bytes after it are ignored.
    // This also meets parse_request's demand for a terminator inside cap.
    const void *nul = memchr(buf->data, 0, size_t(buf->len));
    if (nul == nullptr)
        return fail(ctl, ASCE_MALFORMED);
    AscBuf text{buf->data, int32_t(static_cast<const uint8_t *>(nul) - buf->data), buf->len};
    char *wv[PF_MAXWORDS + 1];
    int nw = parse_request(&text, PF_MAXWORDS, wv);
    // Word 1 is the user name and is used without a further check, so two words are the minimum.
    if (nw < 2)
        return fail(ctl, ASCE_MALFORMED);
    // Held in a vector because words are removed and inserted below, until they stand at fixed
    // places: 1 user, 2 version, 3 caller, 4 option.
    std::vector<char *> w(wv, wv + nw);

    BParms *bp = nullptr;
    Req *rq = nullptr;
    SqlEnv *ev = nullptr;
    Scatter sc;
    bool block = false, binary = false;
    char *password = nullptr;
    // The way out for failures from here on: it frees whatever is built so far. This works only if
    // each pointer is nulled here once its memory has passed to another owner.
    auto undo = [&](int code) {
        asf_wipe_password(password);
        meFree(pool(), password);
        frBParms(kPool, bp);
        frReq(kPool, rq);
        frSqlEnv(kPool, ev);
        drop(sc.bp.iface);
        drop(sc.server);
        clear_pd(pd);
        return fail(ctl, code);
    };

    // The password word comes out first, its bytes cleared where they lay.
    if (w.size() > 2 && starts(w[2], "-p")) {
        password = meStrDup(kPool, w[2] + 2);
        // explicit_bzero is used since the compiler may not drop it as a dead store; the copy
        // above must be made first.
        explicit_bzero(w[2], strlen(w[2]));
        // Moves the version back to place 2, where it also stands in a request without a password.
        w.erase(w.begin() + 2);
        if (password == nullptr)
            return undo(ASFE_NOMEM);
    }
    // An empty caller word leaves no word of its own: put it back.
    static char empty[1] = "";
    // parse_request swallows an empty word, so with words "zo", user, version, "-dX" the option
    // stands at 3; the insertion moves it to 4, where pfchkarg4 looks for it.
    if (w.size() > 3 && w[3][0] == '-')
        w.insert(w.begin() + 3, empty);
    else if (w.size() == 3)
        w.push_back(empty);

    // The printable block, after the fourth word.
    for (size_t k = 4; k < w.size() && !block; k++) {
        if (w[k][0] != ':')
            continue;
        block = true;
        if (read_block(ctl, w[k] + 1, sc, pd, &bp, &rq, &ev, pf, &binary) != 0)
            return undo(ctl != nullptr && ctl->asfcode == ASFE_NOMEM ? ASFE_NOMEM
                                                                      : ASCE_MALFORMED);
    }
    if (binary) {
        // A binary block carries the whole request itself.
        asf_wipe_password(password);
        // The password word and the other text words are not used in this case; bp, rq and ev come
        // complete from ascBinary.
        meFree(pool(), password);
        if (level != nullptr)
            *level = sc.level;
        *b = bp;
        *req = rq;
        if (env != nullptr)
            *env = ev;
        else
            frSqlEnv(kPool, ev);
        return 0;
    }

    bp = new_bparms();
    if (bp == nullptr)
        return undo(ASFE_NOMEM);
    if (block) {
        memcpy(bp->srvtype, sc.bp.srvtype, 8);
        memcpy(bp->protoname, sc.bp.protoname, 8);
        memcpy(bp->service, sc.bp.service, 12);
        bp->level = sc.bp.level;
        bp->last = sc.bp.last;
        bp->vernum = sc.bp.vernum;
        bp->w[0] = sc.bp.w[0];
        bp->w[1] = sc.bp.w[1];
        bp->iface = sc.bp.iface;
        // The string now belongs to bp; left set, it would be freed twice by undo.
        sc.bp.iface = nullptr;
    } else {
        strcpy(bp->service, kService);
        bp->level = PF_TEXTLEVEL;
        bp->last = 1;
    }
    bp->user.kind = 1;
    // bp takes over the password, and the local pointer is nulled next so undo does not wipe and
    // free it a second time.
    bp->user.password = password;
    password = nullptr;
    // An empty user name is stored as null, while an empty version or caller is kept as "".
    if (!copy(w[1], &bp->user.name) || (w.size() > 2 && !copy(w[2], &bp->version, false)) ||
        (w.size() > 3 && !copy(w[3], &bp->caller, false)))
        return undo(ASFE_NOMEM);

    rq = static_cast<Req *>(meAlloc(pool(), sizeof(Req)));
    if (rq == nullptr)
        return undo(ASFE_NOMEM);
    rq->kind = 1;
    rq->info = static_cast<ReqInfo *>(meAlloc(pool(), sizeof(ReqInfo)));
    if (rq->info == nullptr)
        return undo(ASFE_NOMEM);
    int n = int(w.size());
    // Runs even when there is a block: database and opt come only from the words, and the block
    // then overrides the rest.
    if (pfchkarg4(ctl, rq->info, n, w.data()) != 0)
        return undo(ctl != nullptr ? ctl->asfcode : ASCE_MALFORMED);
    if (block) {
        // The block's type, flags and server replace those derived from word 4, even when its
        // server is null.
        rq->info->reqtype = sc.reqtype;
        rq->info->flags = sc.flags;
        drop(rq->info->server);
        rq->info->server = sc.server;
        sc.server = nullptr;
    }
    str_pltxflags(ctl, n, w.data(), pf);
    // Starts after the option word, so an '=' in words 0 to 4 makes no environment pair.
    if (read_env(w, 5, &ev) != 0)
        return undo(ASFE_NOMEM);
    if (level != nullptr)
        *level = block ? sc.level : PF_TEXTLEVEL;
    *b = bp;
    *req = rq;
    if (env != nullptr)
        *env = ev;
    else
        frSqlEnv(kPool, ev);
    return 0;
}

// Tells the two forms apart by the first bytes: the request tag, high byte first, followed by the
// head tag is binary; "zo" or "sq" is text. *binary is set only once one of these is recognised.
// On failure the caller has nothing to free.
int pfReadRequest(ASF_Ctl *ctl, uint8_t *body, int32_t len, int32_t *level, BParms **b,
                  Req **req, SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf, int *binary)
{
    if (body == nullptr || b == nullptr || req == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    *b = nullptr;
    *req = nullptr;
    if (env != nullptr)
        *env = nullptr;
    if (len < 4)
        return fail(ctl, ASCE_MALFORMED);
    int first = body[0] << 8 | body[1];
    if (first == ASC_TAG_REQ) {
        if ((body[2] << 8 | body[3]) != ASC_TAG_HEAD)
            return fail(ctl, ASCE_MALFORMED);
        if (binary != nullptr)
            *binary = 1;
        // Skips the request tag only, since ascBinary expects the head tag first.
        AscBuf rest{body + 2, len - 2, len - 2};
        Resp *rs = nullptr;  // an answer item has no meaning in a request
        int r = ascBinary(ctl, 2, &rest, level, b, req, &rs, env, pd, pf);
        frResp(kPool, rs);
        // ascBinary may have filled some outputs before failing, so they are freed and nulled
        // here.
        if (r != 0) {
            frBParms(kPool, *b);
            frReq(kPool, *req);
            if (env != nullptr) {
                frSqlEnv(kPool, *env);
                *env = nullptr;
            }
            clear_pd(pd);
            *b = nullptr;
            *req = nullptr;
        }
        return r;
    }
    if (memcmp(body, "zo", 2) == 0 || memcmp(body, "sq", 2) == 0) {
        if (binary != nullptr)
            *binary = 0;
        AscBuf text{body, len, len};
        return pfReadText(ctl, &text, level, b, req, env, pd, pf);
    }
    return fail(ctl, ASCE_MALFORMED);
}

// Writes the tag, for the final tag a refusal word of 0 or 1, then the items from ascBinary and
// the end tag. resp may be null only with ASC_TAG_RESP2. After a failure out may hold part of a
// message, so its contents must not be used.
int pfWriteAnswer(ASF_Ctl *ctl, AscBuf *out, int tag, int refused, int32_t level, BParms *b,
                  Resp *resp, ProcDesc *pd)
{
    if (out == nullptr || out->data == nullptr || b == nullptr ||
        (resp == nullptr && tag != ASC_TAG_RESP2))
        return fail(ctl, ASCE_NOSLOT);
    if (tag != ASC_TAG_REQ && tag != ASC_TAG_RESP2 && tag != ASC_TAG_FINAL)
        return fail(ctl, ASCE_BADRESP);
    const int32_t words = tag == ASC_TAG_FINAL ? 2 : 1;
    // Room for the leading words plus the end tag: 6 bytes for the final tag, 4 for the others.
    // The items are not counted here.
    if (out->cap < 2 * words + 2)
        return fail(ctl, ASCE_MALFORMED);
    out->len = 0;
    out->data[out->len++] = uint8_t(tag >> 8);
    out->data[out->len++] = uint8_t(tag);
    if (tag == ASC_TAG_FINAL) {
        out->data[out->len++] = 0;
        out->data[out->len++] = refused != 0 ? 1 : 0;
    }
    int32_t lv = level;
    Resp *none = nullptr;
    // With ASC_TAG_RESP2 ascBinary gets a null answer, so a resp passed by the caller is left out
    // of the message.
    Resp **rs = tag == ASC_TAG_RESP2 ? &none : &resp;
    if (ascBinary(ctl, 1, out, &lv, &b, nullptr, rs, nullptr, pd, nullptr) != 0)
        return -1;
    // Checked again because ascBinary has moved len on and may have used the space meant for the
    // end tag.
    if (out->cap - out->len < 2)
        return fail(ctl, ASCE_MALFORMED);
    // The high byte is a fixed 0, so ASC_TAG_END has to fit in one byte.
    out->data[out->len++] = 0;
    out->data[out->len++] = ASC_TAG_END;
    return 0;
}

int pfWriteResponse(ASF_Ctl *ctl, AscBuf *out, int32_t level, BParms *b, Resp *resp,
                    ProcDesc *pd)
{
    return pfWriteAnswer(ctl, out, ASC_TAG_REQ, 0, level, b, resp, pd);
}

} // extern "C"
