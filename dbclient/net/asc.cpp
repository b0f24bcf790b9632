// The connect request and response formats: the text request and its printable
// block, the binary head and its tagged items. Every write checks the space left and
// every read the bytes left; a field that does not fit or lies beyond the data gives
// -408.
#include "net/asc.h"

#include "net/ascin.h"
#include "net/con6.h"
#include "base/tcb.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// The pool number given to the allocation, duplication and release calls here; memory taken under
// it has to be given back under the same number.
constexpr int kPool = 1;
// Written into the binary head and, after "-f", into the text request; set_peer_format compares
// the peer's name with it.
constexpr const char *kFloatFmt = "IEEEM";
// The environment entry with this name is left out of both request forms by env_qualifies.
constexpr const char *kServerVar = "TESSARONSERVER";

// Stores the code when there is a control block and returns -1 either way, so a caller can report
// and leave in one statement. A code already in asfcode is overwritten.
int fail(ASF_Ctl *ctl, int code)
{
    if (ctl != nullptr)
        ctl->asfcode = code;
    return -1;
}

// The pool number travels in the pointer argument. Callers depend on zero-filled memory:
// asc50resp, for one, counts list entries up from a field it never sets.
void *alloc(size_t n) { return meAlloc(reinterpret_cast<void *>(intptr_t(kPool)), n); }

// The writer: appends while the capacity lasts; the first field that does not fit
// marks the writer full and every later append is refused.
struct Out {
    uint8_t *p;
    int32_t pos;
    // An absolute end counted from p, not the space left after pos, so a writer started at a later
    // pos takes the buffer's whole capacity.
    int32_t cap;
    bool full = false;

    // A refusal is final: with pos 8 and cap 10 a four-byte field fails, and a two-byte field
    // after it is refused too although it would fit. That keeps a gap out of the output and lets
    // callers test full once at the end.
    bool room(int32_t n)
    {
        if (full || n < 0 || pos + n > cap)
            full = true;
        return !full;
    }
    void bytes(const void *src, int32_t n)
    {
        if (room(n)) {
            memcpy(p + pos, src, size_t(n));
            pos += n;
        }
    }
    // High byte first, and only the low 16 bits: 0x0102 goes out as 01 02, and -1 as FF FF.
    void u16(int v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 2);
    }
    void u32(int32_t v)
    {
        uint32_t u = uint32_t(v);
        uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
        bytes(b, 4);
    }
    // A counted text: length+1 and the bytes with their NUL; null as 0.
    void text(const char *s)
    {
        // Null and empty stay distinct on the wire: null is the length 0 alone, "" is length 1 and
        // a NUL, and "ab" is 00 03 61 62 00.
        if (s == nullptr) {
            u16(0);
            return;
        }
        size_t n = strlen(s) + 1;
        // The length counts the NUL and has to stay positive as a signed 16-bit number, so the
        // longest text has 32766 characters.
        if (n > 0x7fff) {
            full = true;
            return;
        }
        u16(int(n));
        bytes(s, int32_t(n));
    }
    // A fixed field with its last byte forced to NUL.
    void fixed(const char *s, int32_t n)
    {
        // Copies n bytes whatever they hold, so s must be an array of at least n bytes, and n must
        // lie between 1 and 16. An eight-byte field therefore carries at most seven characters.
        char tmp[16] = {};
        memcpy(tmp, s, size_t(n));
        tmp[n - 1] = 0;
        bytes(tmp, n);
    }
};

using In = ascin::Reader;

bool has_any(const char *s, const char *set) { return s != nullptr && strpbrk(s, set) != nullptr; }

// Used both to count and to write the entries, so that the count sent ahead of them matches. The
// caller makes sure that e is not null and k is in range.
bool env_qualifies(const SqlEnv *e, int k)
{
    return e->names != nullptr && e->values != nullptr && e->names[k] != nullptr &&
           e->values[k] != nullptr && strcmp(e->names[k], kServerVar) != 0;
}

// Writes two items. The first has no length word, so a reader must know its layout; the second is
// preceded by its length, 8 for the two four-byte ids, and can be stepped over.
void write_procdesc(Out &o, const ProcDesc *pd)
{
    o.u16(ASC_TAG_PROC);
    o.u32(pd->first);
    o.u32(pd->pid);
    o.u32(pd->third);
    o.text(pd->host);
    o.text(pd->tty);
    o.text(pd->cwd);
    o.u16(ASC_TAG_IDS);
    o.u16(8);
    o.u32(pd->uid);
    o.u32(pd->gid);
}

// The descriptor must already be initialised, since its old texts are released before the
// assignment drops their pointers. The number fields set to -1 mean that nothing was received for
// them.
void clear_procdesc(ProcDesc *pd)
{
    if (pd == nullptr)
        return;
    frPInfo(kPool, pd);
    *pd = ProcDesc{};
    pd->pid = pd->third = pd->uid = pd->gid = -1;
}

// Writes the request or, only when there is none, the response, then the environment and the
// process items. It does not write the end tag; ascWriteRequest appends that after the last item.
int write_items(ASF_Ctl *ctl, Out &o, const Req *req, const Resp *resp, const SqlEnv *env,
                const ProcDesc *pd)
{
    if (req != nullptr) {
        if (req->kind != 1 || req->info == nullptr)
            return fail(ctl, ASFE_BADREQ);
        const ReqInfo *ri = req->info;
        o.u16(ASC_TAG_REQINFO);
        o.u16(ri->reqtype);
        o.u32(ri->flags);
        o.text(ri->server);
        o.text(ri->database);
        // Null options are written as well, as zero lengths, because read_reqinfo_item reads one
        // text for each slot of the array.
        for (const char *s : ri->opt)
            o.text(s);
    } else if (resp != nullptr) {
        const RespBody *rb = resp->body;
        if (resp->kind != 2 || rb == nullptr)
            return fail(ctl, ASFE_BADREQ);
        if (rb->kind == 2) {
            static const uint8_t six[6] = {};
            // Six zero bytes stand ahead of the status; read_error_item steps over them unread.
            o.u16(ASC_TAG_ERR);
            o.bytes(six, 6);
            o.u16(rb->status);
            o.u16(rb->isam);
            o.u16(rb->warn);
            int n = rb->items != nullptr && rb->count > 0 ? rb->count : 0;
            o.u16(n);
            for (int k = 0; k < n; k++) {
                const RespItem &it = rb->items[k];
                // A null text or a length that is not positive is sent as length 0 with no bytes.
                // Unlike text(), the length here counts no NUL and none is sent.
                int32_t l = it.text != nullptr && it.len > 0 ? it.len : 0;
                o.u16(it.value);
                o.u16(l);
                if (l > 0)
                    o.bytes(it.text, l);
            }
        } else {
            const RespList *l = rb->list;
            int n = l != nullptr && l->texts != nullptr && l->count > 0 ? l->count : 0;
            // A longer list is cut to the limit without an error.
            if (n > ASC_LISTMAX)
                n = ASC_LISTMAX;
            o.u16(ASC_TAG_LIST);
            o.u16(n);
            for (int k = 0; k < n; k++)
                o.text(l->texts[k]);
        }
    }
    int nenv = 0;
    // The count precedes the entries, so they are gone through twice. Three complete entries of
    // which one is named TESSARONSERVER give a count of 2.
    for (int k = 0; env != nullptr && k < env->count; k++)
        nenv += env_qualifies(env, k) ? 1 : 0;
    // With no qualifying entry the whole item is omitted rather than sent with a count of 0.
    if (nenv > 0) {
        o.u16(ASC_TAG_ENV);
        o.u16(nenv);
        for (int k = 0; k < env->count; k++) {
            if (env_qualifies(env, k)) {
                o.text(env->names[k]);
                o.text(env->values[k]);
            }
        }
    }
    if (pd != nullptr)
        write_procdesc(o, pd);
    // One test is enough for all the writes above, because full is never reset.
    return o.full ? fail(ctl, ASCE_MALFORMED) : 0;
}

// Gives the caller both blocks linked together or nothing: when one allocation fails the other is
// released and *resp is left as it was. The link is made before the contents are read, so a partly
// read body can be freed through *resp.
RespBody *new_body(Resp **resp, int kind)
{
    auto *r = static_cast<Resp *>(alloc(sizeof(Resp)));
    auto *b = static_cast<RespBody *>(alloc(sizeof(RespBody)));
    if (r == nullptr || b == nullptr) {
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), r);
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), b);
        return nullptr;
    }
    r->kind = 2;
    r->body = b;
    b->kind = kind;
    *resp = r;
    return b;
}

bool read_error_item(In &in, Resp **resp)
{
    RespBody *b = new_body(resp, 2);
    // The assignment raises both flags and its negation returns false. read_items ignores the
    // return value and looks at the flags, where nomem selects ASFE_NOMEM over ASCE_MALFORMED.
    if (b == nullptr)
        return !(in.nomem = in.bad = true);
    // take() only checks that the bytes are there; the position has to be moved separately.
    in.take(6) && (in.pos += 6);
    b->status = in.s16();
    b->isam = in.s16();
    b->warn = in.s16();
    int n = in.u16();
    if (in.bad)
        return false;
    if (n > 0) {
        // Each entry takes at least 4 bytes: a count beyond the data is malformed before
        // anything is allocated for it.
        if (n > (in.len - in.pos) / 4)
            return !(in.bad = true);
        b->items = static_cast<RespItem *>(alloc(sizeof(RespItem) * size_t(n)));
        if (b->items == nullptr)
            return !(in.nomem = in.bad = true);
    }
    for (int k = 0; k < n && !in.bad; k++) {
        RespItem &it = b->items[k];
        it.value = in.s16();
        int l = in.u16();
        if (!in.take(l))
            break;
        // Raised as soon as the slot is in use and before its text is allocated, so that count
        // covers this entry if the allocation fails.
        b->count = k + 1;
        it.len = l;
        if (l > 0) {
            // The wire text has no NUL. The extra byte is for one, and as only l bytes are copied
            // it must come zeroed from alloc.
            it.text = static_cast<char *>(alloc(size_t(l) + 1));
            if (it.text == nullptr)
                return !(in.nomem = in.bad = true);
            memcpy(it.text, in.p + in.pos, size_t(l));
        }
        in.pos += l;
    }
    return !in.bad;
}

// Attaches the body to *resp first and fills it afterwards, so the caller can free what a failure
// leaves behind.
bool read_list_item(In &in, Resp **resp)
{
    RespBody *b = new_body(resp, 1);
    if (b == nullptr)
        return !(in.nomem = in.bad = true);
    int n = in.u16();
    if (in.bad)
        return false;
    b->list = static_cast<RespList *>(alloc(sizeof(RespList)));
    if (b->list == nullptr)
        return !(in.nomem = in.bad = true);
    // Each text needs at least its two-byte length word: with 10 bytes left a count above 5 is
    // refused before the array is allocated.
    if (n > (in.len - in.pos) / 2)
        return !(in.bad = true);
    if (n > 0) {
        b->list->texts = static_cast<char **>(alloc(sizeof(char *) * size_t(n)));
        if (b->list->texts == nullptr)
            return !(in.nomem = in.bad = true);
    }
    for (int k = 0; k < n && !in.bad; k++) {
        b->list->texts[k] = in.text();
        b->list->count = k + 1;
    }
    return !in.bad;
}

// Reads the fields in the order write_items sends them. The request is attached to *req before the
// first field is read, so texts already read are not lost when a later one fails.
bool read_reqinfo_item(In &in, Req **req)
{
    auto *r = static_cast<Req *>(alloc(sizeof(Req)));
    auto *ri = static_cast<ReqInfo *>(alloc(sizeof(ReqInfo)));
    if (r == nullptr || ri == nullptr) {
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), r);
        meFree(reinterpret_cast<void *>(intptr_t(kPool)), ri);
        return !(in.nomem = in.bad = true);
    }
    r->kind = 1;
    r->info = ri;
    *req = r;
    ri->reqtype = in.s16();
    ri->flags = in.u32();
    ri->server = in.text();
    ri->database = in.text();
    for (char *&s : ri->opt)
        s = in.text();
    return !in.bad;
}

bool read_env_item(In &in, SqlEnv **env)
{
    auto *e = static_cast<SqlEnv *>(alloc(sizeof(SqlEnv)));
    if (e == nullptr)
        return !(in.nomem = in.bad = true);
    *env = e;
    // A count of 0, or one with its top bit set, leaves an environment without entries and is not
    // an error.
    int n = in.u16();
    if (in.bad || n == 0 || n >= 0x8000)
        return !in.bad;
    // A name and a value take at least a two-byte length word each, hence 4 bytes for an entry.
    if (n > (in.len - in.pos) / 4)
        return !(in.bad = true);
    // If only one of the arrays can be had it stays attached to e with a count of 0, and is freed
    // with the environment.
    e->names = static_cast<char **>(alloc(sizeof(char *) * size_t(n)));
    e->values = static_cast<char **>(alloc(sizeof(char *) * size_t(n)));
    if (e->names == nullptr || e->values == nullptr)
        return !(in.nomem = in.bad = true);
    for (int k = 0; k < n && !in.bad; k++) {
        e->names[k] = in.text();
        e->values[k] = in.text();
        e->count = k + 1;
    }
    return !in.bad;
}

// Reads items until 127. The slots are set to null first; on failure what was read
// stays in them for the caller to free.
int read_items(ASF_Ctl *ctl, In &in, Req **req, Resp **resp, SqlEnv **env, ProcDesc *pd)
{
    if (req != nullptr)
        *req = nullptr;
    if (resp != nullptr)
        *resp = nullptr;
    if (env != nullptr)
        *env = nullptr;
    clear_procdesc(pd);
    // Error, list and request items exclude one another: a second item of these three kinds makes
    // the data malformed.
    bool filled = false;
    Req *dropreq = nullptr;
    Resp *dropresp = nullptr;
    SqlEnv *dropenv = nullptr;
    ProcDesc droppd{};
    // Items the caller has no slot for are read into these and freed on every way out.
    auto drop = [&] {
        frReq(kPool, dropreq);
        frResp(kPool, dropresp);
        frSqlEnv(kPool, dropenv);
        frPInfo(kPool, &droppd);
    };
    // The end tag is the only successful way out. Data that stops without it, even between two
    // complete items, is malformed.
    while (!in.bad) {
        int code = in.u16();
        if (in.bad)
            break;
        if (code == ASC_TAG_END) {
            drop();
            return 0;
        }
        switch (code) {
        case ASC_TAG_ERR:
        case ASC_TAG_LIST:
        case ASC_TAG_REQINFO:
            if (filled) {
                in.bad = true;
                break;
            }
            filled = true;
            if (code == ASC_TAG_REQINFO)
                read_reqinfo_item(in, req != nullptr ? req : &dropreq);
            else if (code == ASC_TAG_ERR)
                read_error_item(in, resp != nullptr ? resp : &dropresp);
            else
                read_list_item(in, resp != nullptr ? resp : &dropresp);
            break;
        case ASC_TAG_ENV: {
            SqlEnv **slot = env != nullptr ? env : &dropenv;
            // The slot was set to null on entry, so a value here means an environment item has
            // already been read; a repeated one is refused because it would replace the first.
            if (*slot != nullptr) {
                in.bad = true;
                break;
            }
            read_env_item(in, slot);
            break;
        }
        case ASC_TAG_PROC: {
            ProcDesc *d = pd != nullptr ? pd : &droppd;
            d->first = in.u32();
            d->pid = in.u32();
            d->third = in.u32();
            // This item may occur more than once; the texts of an earlier one are released before
            // the new ones take their place.
            frPInfo(kPool, d);
            d->host = in.text();
            d->tty = in.text();
            d->cwd = in.text();
            break;
        }
        case ASC_TAG_IDS: {
            ProcDesc *d = pd != nullptr ? pd : &droppd;
            int n = in.u16();
            // The end is fixed from the item's own length, so a longer item is accepted: with n =
            // 12 the two ids use 8 bytes and the last 4 are skipped. With n = 4 neither id is set
            // and the 4 bytes are skipped.
            int32_t end = in.pos + n;
            if (n >= 8) {
                d->uid = in.u32();
                d->gid = in.u32();
            }
            if (in.take(end - in.pos))
                in.pos = end;
            break;
        }
        default:
            // An item this reader does not know (opaque 105 among them): its body is
            // skipped; there must be one.
            if (in.pos >= in.len) {
                in.bad = true;
                break;
            }
            {
                int n = in.u16();
                if (in.take(n))
                    in.pos += n;
            }
        }
    }
    drop();
    // A failed allocation also sets bad to end the loop, so nomem has to be asked to tell it from
    // malformed data.
    return fail(ctl, in.nomem ? ASFE_NOMEM : ASCE_MALFORMED);
}

void set_peer_format(AscPeerFmt *pf, const char *ff, bool named)
{
    if (pf == nullptr)
        return;
    pf->fmt[0] = pf->fmt[1] = pf->fmt[2] = 16;
    pf->last = 0;
    // Three outcomes: 1 when the peer sent no name, 0 when its name equals kFloatFmt, 16 for a
    // different name. ff must not be null when named is true.
    pf->floatfmt = !named ? 1 : strcmp(ff, kFloatFmt) == 0 ? 0 : 16;
}

// The field order is the format and must stay in step with read_bparms. The caller's service field
// is changed, its last byte being set to NUL.
void write_bparms(Out &o, BParms *b)
{
    b->service[11] = 0;
    o.bytes(b->service, 12);
    o.text(b->version);
    o.text(b->caller);
    o.text(b->iface);
    o.u32(b->vernum);
    o.u32(b->w[0]);
    o.u32(b->w[1]);
    o.u16(b->user.kind);
    if (b->user.kind != 0) {
        o.text(b->user.name);
        o.text(b->user.password);
    } else {
        // Two null texts take the place of name and password, since the reader expects both
        // whatever the kind is.
        o.u16(0);
        o.u16(0);
    }
    o.fixed(b->srvtype, 8);
    // A level of -1 stands for the default ASC_LEVEL, as a last of -1 stands for 1 below; the
    // structure itself keeps the -1.
    o.u32(b->level == -1 ? ASC_LEVEL : b->level);
    o.fixed(b->protoname, 8);
    o.u32(b->last == -1 ? 1 : b->last);
}

// Reads straight through without testing after each field; the caller checks bad once afterwards,
// and until then the contents cannot be relied on.
void read_bparms(In &in, BParms *b)
{
    in.fixed(b->service, 12);
    b->version = in.text();
    b->caller = in.text();
    b->iface = in.text();
    b->vernum = in.u32();
    b->w[0] = in.u32();
    b->w[1] = in.u32();
    b->user.kind = in.s16();
    b->user.name = in.text();
    b->user.password = in.text();
    in.fixed(b->srvtype, 8);
    b->level = in.u32();
    in.fixed(b->protoname, 8);
    b->last = in.u32();
}

}  // namespace

extern "C" {

// Tells whether the text request cannot carry these values. Its fields are separated by blanks and
// its environment entries are written name=value, so a blank in a field, or "=" in an entry, could
// not be told from a separator.
int needAscBinary(const BParms *b, const SqlEnv *env)
{
    if (b != nullptr) {
        if (has_any(b->user.name, " ") || has_any(b->user.password, " "))
            return 1;
        // build50aros cuts the password at this length, so a longer one has to go in binary to
        // arrive whole.
        if (b->user.password != nullptr && strlen(b->user.password) > ASC_TEXTPWD)
            return 1;
    }
    // Looks at every entry, including those env_qualifies leaves out, so a blank in the value of
    // TESSARONSERVER also selects binary.
    for (int k = 0; env != nullptr && k < env->count; k++) {
        if (has_any(env->names ? env->names[k] : nullptr, " =") ||
            has_any(env->values ? env->values[k] : nullptr, " ="))
            return 1;
    }
    return 0;
}

// Text is offered only when there is no password, null and empty counting alike, and when the text
// form can carry the values.
int ascMayRetryText(const BParms *b, const SqlEnv *env)
{
    if (b == nullptr || (b->user.password != nullptr && b->user.password[0] != 0))
        return 0;
    return needAscBinary(b, env) == 0 ? 1 : 0;
}

// Returns 1 when there is no password to send, when the protocol is "socssl", or when the host is
// this machine's loopback. With a password, another protocol and a null host the answer is 0.
int ascPasswordAllowed(const UserBlock *user, const char *protocol, const char *host)
{
    if (user == nullptr || user->password == nullptr || user->password[0] == 0)
        return 1;
    if (protocol != nullptr && strcmp(protocol, "socssl") == 0)
        return 1;
    if (host == nullptr)
        return 0;
    if (strcmp(host, "localhost") == 0 || strcmp(host, "::1") == 0)
        return 1;
    const char *v4 = strncmp(host, "::ffff:", 7) == 0 ? host + 7 : host;
    unsigned a, b, c, d;
    char tail;
    return sscanf(v4, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
                   c < 256 && d < 256
               ? 1
               : 0;
}

// Writes from the start of the buffer and sets len without a NUL. User joe, no password, version
// 9.1, caller app and options "-dstores" give "zodaver joe  9.1 app -dstores -fIEEEM". The double
// blank is the empty password field, kept so that the later fields hold their places.
int build50aros(ASF_Ctl *ctl, AscBuf *buf, const UserBlock *user, const BParms *b,
                const char *opttext, const SqlEnv *env)
{
    if (buf == nullptr || buf->data == nullptr || user == nullptr || b == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    std::string pwd;
    if (user->password != nullptr && user->password[0] != 0)
        pwd = "-p" + std::string(user->password, strnlen(user->password, ASC_TEXTPWD));
    std::string t = "zodaver ";
    t += user->name ? user->name : "";
    t += ' ';
    t += pwd;
    t += ' ';
    t += b->version ? b->version : "";
    t += ' ';
    t += b->caller ? b->caller : "";
    t += ' ';
    t += opttext ? opttext : "";
    t += " -f";
    t += kFloatFmt;
    explicit_bzero(pwd.data(), pwd.size());
    // The comparison is strict, so text that would fill the buffer to its last byte is refused.
    bool fits = int32_t(t.size()) < buf->cap;
    for (int k = 0; fits && env != nullptr && k < env->count; k++) {
        if (!env_qualifies(env, k))
            continue;
        // The 2 is for the blank before the entry and the "=" inside it: A with value 1 adds "
        // A=1", four bytes.
        size_t add = 2 + strlen(env->names[k]) + strlen(env->values[k]);
        if (int64_t(t.size() + add) >= buf->cap) {
            // An entry that does not fit fails the whole request instead of being dropped; len
            // then becomes 0 and nothing is copied.
            fits = false;
            break;
        }
        t += ' ';
        t += env->names[k];
        t += '=';
        t += env->values[k];
    }
    if (fits && int32_t(t.size()) < buf->cap)
        memcpy(buf->data, t.data(), t.size());
    buf->len = fits ? int32_t(t.size()) : 0;
    explicit_bzero(t.data(), t.size());
    return fits ? 0 : fail(ctl, ASFE_NOMEM);
}

// Builds a binary block and appends its printable form at buf->len, so the text part must already
// be there. User, password, version, caller, database and options are not in the block; they
// travel in the text before it.
int ascScatter(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t level, const BParms *b,
               const Req *req, const ProcDesc *pd)
{
    if (dir != 1)
        return fail(ctl, ASFE_BADREQ);
    if (buf == nullptr || b == nullptr || req == nullptr || req->info == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    uint8_t bin[ASC_REQMAX];
    Out o{bin, 0, ASC_REQMAX};
    o.u16(ASC_TAG_SCATTER);
    o.u32(level);
    o.fixed(b->srvtype, 8);
    o.u32(b->level == -1 ? ASC_LEVEL : b->level);
    o.fixed(b->protoname, 8);
    o.u32(b->last == -1 ? 1 : b->last);
    o.u32(b->vernum);
    o.u32(b->w[0]);
    o.u32(b->w[1]);
    o.fixed(b->service, 12);
    o.text(b->iface);
    o.u16(req->info->reqtype);
    o.u32(req->info->flags);
    o.text(req->info->server);
    if (pd != nullptr)
        write_procdesc(o, pd);
    o.u16(ASC_TAG_END);
    if (o.full)
        return fail(ctl, ASCE_MALFORMED);
    // The coded size is worked out and compared first, because conbinto6 is not told how much room
    // there is.
    int32_t coded = CON6_ENCLEN(o.pos);
    if (coded > buf->cap - buf->len)
        return fail(ctl, ASFE_NOMEM);
    buf->len += conbinto6(bin, reinterpret_cast<char *>(buf->data) + buf->len, o.pos);
    return 0;
}

// Composes the whole text request in order: the options for the request type, the line from
// build50aros, the separator " :", the printable block, and a NUL that is counted in len.
int ascString(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t *level, BParms **b, Req **req,
              SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf)
{
    (void)pf;
    if (dir != 1)
        return fail(ctl, ASFE_BADREQ);  // the accepting side's reader is not part of this client
    if (buf == nullptr || b == nullptr || *b == nullptr || req == nullptr || *req == nullptr ||
        (*req)->kind != 1 || (*req)->info == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    const ReqInfo *ri = (*req)->info;
    auto has = [](const char *s) { return s != nullptr && s[0] != 0; };
    const char *db = ri->database ? ri->database : "";
    std::string o;
    bool added = false;
    switch (ri->reqtype) {
    case 1:
        // A missing first option is written as "-" to hold its place. Database stores with flag
        // 0x80 and second option /tmp/log gives "-cstores - -l /tmp/log". If several of the flags
        // are set, the first one tested wins.
        o = std::string("-c") + db + (has(ri->opt[0]) ? std::string(" ") + ri->opt[0] : " -");
        if (ri->flags & 0x800)
            o += " -b", added = true;
        else if (ri->flags & 0x01000000)
            o += " -a", added = true;
        else if (ri->flags & 0x80)
            o += " -l", added = true;
        // The second option belongs to the flag before it and is left out when no flag was added.
        if (added && has(ri->opt[1]))
            o += std::string(" ") + ri->opt[1];
        break;
    case 2:
        o = std::string("-d") + db + ((ri->flags & 4) ? " -e" : "");
        break;
    case 3:
        o = std::string("-s") + db + " -";
        if (ri->flags & 0x01000000)
            o += " -a", added = true;
        else if (ri->flags & 0x80)
            o += " -l", added = true;
        if (added && has(ri->opt[1]))
            o += std::string(" ") + ri->opt[1];
        break;
    case 4:
        o = std::string("-n") + db;
        if (ri->flags & 0x01000000)
            o += " -a";
        else if (ri->flags & 0x80)
            o += " -l";
        else if (ri->flags & 0x40)
            o += " -n";
        break;
    case 5: o = std::string("-r") + db; break;
    case 6: o = "-p"; break;
    case 7: o = std::string("-l") + (has(ri->opt[0]) ? ri->opt[0] : ""); break;
    case 10: o = "-x"; break;
    // Without a database name this type is sent as "-p", the same text as type 6.
    case 11: o = has(ri->database) ? std::string("-d") + db : std::string("-p"); break;
    default: return fail(ctl, ASFE_BADREQ);
    }
    if (has(ri->opt[3])) {
        o += (ri->flags & 0x10) ? " -gr " : " -g ";
        o += ri->opt[3];
        // The third option is sent only together with the fourth and follows it: flag 0x10, fourth
        // g1 and third x give " -gr g1 x".
        if (has(ri->opt[2]))
            o += std::string(" ") + ri->opt[2];
    }
    if (o.size() >= 512)
        return fail(ctl, ASCE_MALFORMED);
    if (build50aros(ctl, buf, &(*b)->user, *b, o.c_str(), env ? *env : nullptr) != 0)
        return -1;
    if (buf->cap - buf->len < 2)
        return fail(ctl, ASFE_NOMEM);
    memcpy(buf->data + buf->len, " :", 2);
    buf->len += 2;
    buf->cap -= 1;  // room for the NUL
    int r = ascScatter(ctl, 1, buf, level ? *level : ASC_LEVEL, *b, *req, pd);
    // Restored before the result is looked at, so the caller gets its capacity back on failure as
    // well.
    buf->cap += 1;
    if (r != 0)
        return -1;
    buf->data[buf->len++] = 0;
    return 0;
}

// Handles the items alone, without head or parameters. Writing uses cap as the limit and needs
// base to be writable; reading uses len. In both directions *pos is moved even on failure, to
// where the work stopped.
int ascOptBin(ASF_Ctl *ctl, int dir, const uint8_t *base, int32_t *pos, int32_t len,
              int32_t cap, Req **req, Resp **resp, SqlEnv **env, ProcDesc *pd)
{
    if (base == nullptr || pos == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    if (dir == 1) {
        Out o{const_cast<uint8_t *>(base), *pos, cap};
        int r = write_items(ctl, o, req ? *req : nullptr, resp ? *resp : nullptr,
                            env ? *env : nullptr, pd);
        *pos = o.pos;
        return r;
    }
    In in{base, *pos, len};
    int r = read_items(ctl, in, req, resp, env, pd);
    *pos = in.pos;
    return r;
}

// Writing appends at buf->len and leaves out the end tag. Reading starts at offset 0, takes
// buf->len as the end of the data, needs the end tag, and finally sets len to the number of bytes
// consumed.
int ascBinary(ASF_Ctl *ctl, int dir, AscBuf *buf, int32_t *level, BParms **b, Req **req,
              Resp **resp, SqlEnv **env, ProcDesc *pd, AscPeerFmt *pf)
{
    if (buf == nullptr || buf->data == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    if (dir == 1) {
        Out o{buf->data, buf->len, buf->cap};
        o.u16(ASC_TAG_HEAD);
        o.u32(level ? *level : ASC_LEVEL);
        o.text(kFloatFmt);
        if (b == nullptr || *b == nullptr) {
            buf->len = o.pos;
            return fail(ctl, ASCE_MALFORMED);
        }
        o.u16(ASC_TAG_BPARMS);
        write_bparms(o, *b);
        if (o.full)
            return fail(ctl, ASCE_MALFORMED);
        int r = write_items(ctl, o, req ? *req : nullptr, resp ? *resp : nullptr,
                            env ? *env : nullptr, pd);
        buf->len = o.pos;
        return r;
    }
    if (b == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    *b = nullptr;
    In in{buf->data, 0, buf->len};
    if (in.u16() != ASC_TAG_HEAD)
        return fail(ctl, ASCE_MALFORMED);
    int32_t lv = in.u32();
    // A null name may mean a zero length or a failed read; bad is tested only after the name has
    // been used and released.
    char *ff = in.text();
    set_peer_format(pf, ff ? ff : "", ff != nullptr);
    meFree(reinterpret_cast<void *>(intptr_t(kPool)), ff);
    if (in.bad)
        return fail(ctl, in.nomem ? ASFE_NOMEM : ASCE_MALFORMED);
    if (level != nullptr)
        *level = lv;
    if (in.u16() != ASC_TAG_BPARMS)
        return fail(ctl, ASCE_MALFORMED);
    auto *bp = static_cast<BParms *>(alloc(88 > sizeof(BParms) ? 88 : sizeof(BParms)));
    if (bp == nullptr)
        return fail(ctl, ASFE_NOMEM);
    *b = bp;
    // The caller's pointer is already set, so on failure the parameters read so far are its to
    // free, as ascReadResponse does.
    read_bparms(in, bp);
    if (in.bad)
        return fail(ctl, in.nomem ? ASFE_NOMEM : ASCE_MALFORMED);
    int r = read_items(ctl, in, req, resp, env, pd);
    buf->len = in.pos;  // what was read
    return r;
}

// Chooses the form and builds the request from the start of the buffer. The binary form is the
// request tag, the head and parameters, the items and the end tag, each writer continuing where
// buf->len says the previous one stopped.
int ascWriteRequest(ASF_Ctl *ctl, AscBuf *buf, BParms *b, Req *req, SqlEnv *env,
                    ProcDesc *pd, int *binary)
{
    if (buf == nullptr || b == nullptr || req == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    int32_t level = ASC_LEVEL;
    // The name must end inside its field before strcmp reads it.
    b->service[11] = 0;
    bool sql = strcmp(b->service, "zodaver") == 0 || strcmp(b->service, "srvtqzn") == 0;
    if (req->kind != 1 && req->kind != -1)
        return fail(ctl, ASFE_BADREQ);
    // Text is used only for the two service names above, with a request of kind 1 whose values the
    // text form can carry. The choice is reported through binary even if building then fails.
    bool bin = !sql || req->kind == -1 || needAscBinary(b, env) != 0;
    if (binary != nullptr)
        *binary = bin ? 1 : 0;
    buf->len = 0;
    if (!bin)
        return ascString(ctl, 1, buf, &level, &b, &req, &env, pd, nullptr);
    if (req->kind == -1)
        return fail(ctl, ASFE_BADREQ);  // opaque requests are not built by this client
    Out o{buf->data, 0, buf->cap};
    o.u16(ASC_TAG_REQ);
    if (o.full)
        return fail(ctl, ASCE_MALFORMED);
    buf->len = o.pos;
    if (ascBinary(ctl, 1, buf, &level, &b, &req, nullptr, &env, pd, nullptr) != 0)
        return -1;
    Out e{buf->data, buf->len, buf->cap};
    e.u16(ASC_TAG_END);
    if (e.full)
        return fail(ctl, ASCE_MALFORMED);
    buf->len = e.pos;
    return 0;
}

// Reads an answer in the old style and presents it as parameters and a response body. What the
// bytes mean depends on the request type and on whether asfcode was already set on entry. After a
// failure *b and *resp may hold allocated blocks that the caller must free.
int asc50resp(ASF_Ctl *ctl, int reqtype, int dir, AscBuf *buf, int32_t *level, BParms **b,
              Resp **resp, int32_t *list, ProcDesc *pd, AscPeerFmt *pf)
{
    (void)list;
    if (dir == 1)
        return fail(ctl, ASFE_BADREQ);  // this client writes no old-style answers
    if (buf == nullptr || b == nullptr || resp == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    *b = nullptr;
    *resp = nullptr;
    auto *bp = static_cast<BParms *>(alloc(88 > sizeof(BParms) ? 88 : sizeof(BParms)));
    RespBody *body = bp != nullptr ? new_body(resp, 2) : nullptr;
    if (bp != nullptr)
        *b = bp;
    if (body == nullptr)
        return fail(ctl, ASFE_NOMEM);
    strcpy(bp->service, "srvtqzn");
    // Empty texts are allocated rather than pointed at, so that they can be released like those
    // read from a binary answer.
    bp->version = meStrDup(kPool, "");
    bp->caller = meStrDup(kPool, "");
    bp->iface = meStrDup(kPool, "");
    if (bp->version == nullptr || bp->caller == nullptr || bp->iface == nullptr)
        return fail(ctl, ASFE_NOMEM);
    bp->last = 1;
    if (level != nullptr)
        *level = 0;
    clear_procdesc(pd);
    if (pf != nullptr)
        *pf = AscPeerFmt{{16, 16, 16}, 1, 0, 0};
    const uint8_t *d = buf->data;
    const int32_t len = d != nullptr ? buf->len : 0;
    In in{d, 0, len};
    // Taken before anything below can change asfcode; it records an error the caller brought in.
    const bool pending = ctl != nullptr && ctl->asfcode != 0;
    // Type 6, or type 11 with no data, succeeds without reading anything unless an error is
    // pending; then an error answer is expected and empty data is malformed.
    if (reqtype == 6 || (reqtype == 11 && len == 0)) {
        if (!pending)
            return 0;
        if (len == 0)
            return fail(ctl, ASCE_MALFORMED);
    } else if (reqtype == 7 && !pending) {
        // A list whose first text has length 13 begins like an error answer. The second reader
        // looks ahead without moving the first: in an error answer words three and four are the
        // isam code and a value, and a zero in either decides for the error. In a list they would
        // be characters of the text.
        In peek{d, 0, len};
        bool error_answer = false;
        if (peek.u16() == 13) {
            peek.u16();
            int third = peek.u16(), fourth = peek.u16();
            error_answer = !peek.bad && (third == 0 || fourth == 0);
        }
        if (!error_answer) {
            // A list of texts: length, bytes, a pad byte for an odd length; ended by a
            // zero length, the list's limit or the end of the data.
            body->kind = 1;
            body->list = static_cast<RespList *>(alloc(sizeof(RespList)));
            if (body->list == nullptr)
                return fail(ctl, ASFE_NOMEM);
            // No count comes ahead of this list, so slots for the longest one are allocated at
            // once.
            body->list->texts = static_cast<char **>(alloc(sizeof(char *) * ASC_LISTMAX));
            if (body->list->texts == nullptr)
                return fail(ctl, ASFE_NOMEM);
            while (body->list->count < ASC_LISTMAX && len - in.pos >= 2) {
                int n = in.u16();
                // A text cut off by the end of the data ends the list without an error, and the
                // texts before it are kept.
                if (n == 0 || !in.take(n))
                    break;
                char *t = static_cast<char *>(alloc(size_t(n) + 1));
                if (t == nullptr)
                    return fail(ctl, ASFE_NOMEM);
                memcpy(t, in.p + in.pos, size_t(n));
                body->list->texts[body->list->count++] = t;
                // A text of 5 bytes moves the position by 6. The pad may be absent after the last
                // text, hence the correction to the end of the data.
                in.pos += n + (n & 1);
                if (in.pos > len)
                    in.pos = len;
            }
            // The call succeeds with 0 although asfcode is set, so the return value and the code
            // have to be read separately.
            if (ctl != nullptr)
                ctl->asfcode = ASF_REFUSED;
            return 0;
        }
    }
    const int code = in.u16();
    if (in.bad)
        return fail(ctl, ASCE_MALFORMED);
    if (code == 15) {
        body->warn = in.s16();
        in.u32();
        in.u32();
        in.u32();
        int next = in.u16();
        // The words so far end at offset 18; after a 55 the deciding word is at offset 26, so the
        // 8 bytes between are skipped.
        if (!in.bad && next == 55) {
            in.pos = 26;
            next = in.u16();
        }
        if (in.bad)
            return fail(ctl, ASCE_MALFORMED);
        if (next == 12)
            return 0;
        // Also returns 0, with the refusal visible only in asfcode.
        if (next == 56) {
            if (ctl != nullptr)
                ctl->asfcode = ASF_REFUSED;
            return 0;
        }
        return fail(ctl, ASCE_MALFORMED);
    }
    if (code == 13) {
        body->status = in.s16();
        body->isam = in.s16();
        const int value = in.s16();
        const int n = in.u16();
        if (in.bad)
            return fail(ctl, ASCE_MALFORMED);
        if (ctl != nullptr)
            ctl->oserr = body->status;
        // An item is made only when there is a value or a text to report.
        if (value != 0 || n != 0) {
            body->items = static_cast<RespItem *>(alloc(sizeof(RespItem)));
            if (body->items == nullptr)
                return fail(ctl, ASFE_NOMEM);
            body->count = 1;
            body->items[0].value = value;
            // The five words before the text take 10 bytes. A length reaching past the data does
            // not fail the read; the item then keeps its value without a text.
            if (n > 0 && n <= len - 10) {
                body->items[0].len = n;
                body->items[0].text = static_cast<char *>(alloc(size_t(n) + 1));
                if (body->items[0].text == nullptr)
                    return fail(ctl, ASFE_NOMEM);
                memcpy(body->items[0].text, d + 10, size_t(n));
            }
        }
        // A code that was pending on entry is kept. The result is -1 even though the answer was
        // read properly, because the answer itself reports an error.
        if (ctl != nullptr && ctl->asfcode == 0)
            ctl->asfcode = ASCE_MALFORMED;
        return -1;
    }
    return fail(ctl, ASCE_MALFORMED);
}

int ascReadResponse(ASF_Ctl *ctl, const uint8_t *data, int32_t len, int32_t *level,
                    BParms **b, Resp **resp, ProcDesc *pd, AscPeerFmt *pf)
{
    if (b == nullptr || resp == nullptr || data == nullptr)
        return fail(ctl, ASCE_NOSLOT);
    *b = nullptr;
    *resp = nullptr;
    In in{data, 0, len};
    int tag = in.u16();
    if (in.bad || (tag != ASC_TAG_REQ && tag != ASC_TAG_RESP2))
        return fail(ctl, ASCE_MALFORMED);
    // A view of the same bytes after the tag; the reading direction of ascBinary changes only the
    // view's len, not the data. The tag was read, so len is at least 2.
    AscBuf rest{const_cast<uint8_t *>(data) + 2, len - 2, len - 2};
    // A response may carry these items too; they are received here only to be freed, whatever the
    // result.
    SqlEnv *env = nullptr;
    Req *req = nullptr;
    int r = ascBinary(ctl, 2, &rest, level, b, &req, resp, &env, pd, pf);
    frSqlEnv(kPool, env);
    frReq(kPool, req);
    // Only the ASC_TAG_REQ form must contain an answer; with the other tag a response without one
    // is accepted.
    if (r == 0 && tag == ASC_TAG_REQ &&
        (*resp == nullptr || (*resp)->body == nullptr ||
         ((*resp)->body->kind != 2 && (*resp)->body->kind != 1)))
        r = fail(ctl, ASCE_BADRESP);  // a response without its answer item (102 or 103)
    // On failure everything read is released and the pointers are nulled, so the caller has
    // nothing to free, unlike after ascBinary or asc50resp.
    if (r != 0) {
        frBParms(kPool, *b);
        frResp(kPool, *resp);
        clear_procdesc(pd);
        *b = nullptr;
        *resp = nullptr;
    }
    return r;
}

}  // extern "C"
