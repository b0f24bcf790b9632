/*
 * sqfake.h - a stand-in association for the run time's wire tests: installed with
 * sq_set_asfcall, it lends a send area of a chosen size, keeps every byte the client
 * sends, and hands out scripted reply chunks one per receive. Connect, attributes,
 * release, abort and terminate succeed (or fail as scripted) and are counted.
 *
 * One FakeAssoc at a time (the run time has one association entry); the destructor
 * puts ASF_Call back.
 */
#ifndef QVD_TESTS_DBCLIENT_ESQL_SQFAKE_H
#define QVD_TESTS_DBCLIENT_ESQL_SQFAKE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "esql/sqbuf.h"
#include "net/asf.h"
#include "net/asfrec.h"
#include "base/tcb.h"
#include "net/netcom.h"

namespace sqfake {

using Bytes = std::vector<uint8_t>;

/* Builds wire bytes: u16/i16/i32 big-endian, text fields, raw bytes. */
struct Wire {
    Bytes b;
    Wire &i16(int v)
    {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Wire &i32(int32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(uint32_t(v) >> s));
        return *this;
    }
    Wire &raw(const void *p, size_t n)
    {
        const uint8_t *q = static_cast<const uint8_t *>(p);
        b.insert(b.end(), q, q + n);
        return *this;
    }
    Wire &raw(std::initializer_list<uint8_t> l)
    {
        b.insert(b.end(), l.begin(), l.end());
        return *this;
    }
    Wire &text(const std::string &s)
    {
        i16(int(s.size()));
        raw(s.data(), s.size());
        if (s.size() & 1)
            b.push_back(0);
        return *this;
    }
    Wire &fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    operator Bytes() const { return b; }
};

/* Reads a batch of requests by their structure and answers it as the stand-in server
 * would: capabilities, environment, transaction check, exit, DATABASE, CLOSE DATABASE,
 * BEGIN, COMMIT, ROLLBACK. Unknown codes end the parse (the answer then says nothing). */
struct MiniServer {
    uint8_t caps[16] = {0x80, 0x10};  /* byte0 modern, byte1 IEEE floats */
    int txopen = 0;                   /* answer of the transaction check */
    int db_error = 0;                 /* non-zero: DATABASE answers this error */
    int db_warn = 0;                  /* warning word of the DATABASE done reply */
    bool in_tx = false;
    std::vector<int> codes;           /* request codes seen, in order */
    std::vector<std::string> texts;   /* text fields seen (database names) */
    std::vector<std::pair<std::string, std::string>> env;
    std::deque<std::vector<std::string>> dblists; /* answers of the database-list requests */

    Bytes answer(const Bytes &in)
    {
        Wire out;
        size_t i = 0;
        auto u16 = [&]() -> int {
            if (i + 2 > in.size())
                return -1;
            int v = in[i] << 8 | in[i + 1];
            i += 2;
            return v;
        };
        auto text = [&]() {
            int n = u16();
            std::string t;
            if (n > 0 && i + size_t(n) <= in.size())
                t.assign(reinterpret_cast<const char *>(&in[i]), size_t(n));
            i += size_t(n > 0 ? n : 0) + (n & 1);
            return t;
        };
        while (i < in.size()) {
            int code = u16();
            codes.push_back(code);
            switch (code) {
            case 126: {
                int n = u16();
                i += size_t(n);
                out.i16(126).i16(16).raw(caps, 16);
                break;
            }
            case 81: {
                int kind = u16();
                if (kind == 6) {
                    u16(), u16(), u16();
                    for (;;) {
                        std::string n = text(), v = text();
                        if (n.empty() && v.empty())
                            break;
                        env.emplace_back(n, v);
                    }
                }
                break;
            }
            case 84:
                out.i16(84).i16(txopen);
                break;
            case 56:
                out.i16(0);
                break;
            case 36: {
                texts.push_back(text());
                u16();
                if (db_error != 0)
                    out.i16(13).i16(db_error).i16(-111).i16(0).text(texts.back());
                else
                    out.i16(15).i16(db_warn).i32(0).i32(0).i32(0);
                break;
            }
            case 37:
                out.i16(15).i16(0).i32(0).i32(0).i32(0);
                break;
            case 26: {
                out.i16(26);
                if (!dblists.empty()) {
                    for (const std::string &n : dblists.front())
                        out.text(n);
                    dblists.pop_front();
                }
                out.i16(0);
                break;
            }
            case 35:
                in_tx = true;
                break;
            case 19:
            case 20:
                if (code == 20)
                    u16();
                if (!in_tx)
                    out.i16(13).i16(-255).i16(0).i16(0).i16(0);
                in_tx = false;
                break;
            case 12:
                if (codes.size() >= 2 && codes[codes.size() - 2] == 56)
                    break; /* the exit is answered without an end */
                out.i16(12);
                break;
            default:
                return out;
            }
        }
        return out;
    }
};

struct FakeAssoc {
    static FakeAssoc *current;
    MiniServer *server = nullptr;  /* answers batches when no scripted chunk is left */
    size_t served = 0;             /* bytes of `sent` the server has answered */

    int send_area = 4096;          /* bytes lent per send area */
    Bytes sent;                    /* every byte the client sent, in order */
    std::deque<Bytes> replies;     /* one chunk per receive */
    int recv_fail = -25582;        /* result when no chunk is left (the server is gone) */
    bool stall = false;            /* with no chunk left: nothing arrives in time (6) */
    std::vector<int32_t> recv_timeouts; /* ASF_Ctl time-out of each stalled receive */
    int send_fail = 0;             /* non-zero: sends fail with it */
    int partial_sends = 0;         /* this many sends take one byte and answer 6 */
    int connect_fail = 0;          /* non-zero: the connect request fails with it */
    std::map<std::string, int> fail_targets; /* target text -> the connect's failure */
    std::vector<std::string> dbpath_servers; /* the directory's entries (server names) */
    RespBody refusal{};            /* with connect_fail 7: the server's answer */
    RespItem refusal_item{};
    int32_t protocol = 316;        /* the server's protocol number */
    std::map<int, int> calls;      /* request type -> count */
    std::vector<int32_t> timeouts; /* ASF_Ctl time-out of each connect */
    std::vector<int32_t> aborts;   /* option word of each abort */
    std::vector<int32_t> retries;  /* retry count of each connect */
    std::vector<std::string> dbtexts;
    std::map<std::string, std::string> env;  /* environment of the last connect */
    std::vector<int32_t> conn_kinds;         /* connection kind word of each connect */

    FakeAssoc()
    {
        current = this;
        prev_ = sq_set_asfcall(&FakeAssoc::call);
        entry_.addrkind = 1;
        strcpy(entry_.srvtype, "on");
        entry_.server = server_;
        entry_.addr = addr_;
    }
    ~FakeAssoc()
    {
        sq_set_asfcall(prev_);
        current = nullptr;
    }
    FakeAssoc(const FakeAssoc &) = delete;
    FakeAssoc &operator=(const FakeAssoc &) = delete;

    void reply(const Bytes &b) { replies.push_back(b); }

    /* The bytes sent since the last take. */
    Bytes take()
    {
        Bytes out = sent;
        sent.clear();
        served = 0;
        return out;
    }

    Assocctl *assoc() { return &assoc_; }

private:
    static int call(ASF_Ctl *ctl, ASF_Request *req) { return current->serve(ctl, req); }

    int fail(ASF_Ctl *ctl, int code)
    {
        ctl->asfcode = code;
        ctl->oserr = 0;
        snprintf(ctl->errstr, sizeof ctl->errstr, "fake %d", code);
        return -1;
    }

    int serve(ASF_Ctl *ctl, ASF_Request *req)
    {
        ++calls[req->type];
        ctl->asfcode = 0;
        ctl->errstr[0] = '\0';
        switch (req->type) {
        case ASF_INIT:
        case ASF_TERM:
        case ASF_RESYNC:
        case ASF_RELEASE:
            return 0;
        case ASF_DIRECTORY: {
            if (dbpath_servers.empty()) {
                req->u.dir.reg = nullptr;
                return 0;
            }
            /* The registry is freed by the caller with ASF_FreeNSReg: its texts come from
             * the association layer's allocator. */
            auto *reg = static_cast<NSReg *>(meAlloc(reinterpret_cast<void *>(intptr_t(1)), sizeof(NSReg)));
            memset(reg, 0, sizeof *reg);
            for (const std::string &e : dbpath_servers) {
                NSEntry &n = reg->entry[reg->count++];
                size_t slash = e.find('/');
                n.server = meStrDup(1, e.substr(0, slash).c_str());
                if (slash != std::string::npos)
                    n.database = meStrDup(1, e.substr(slash).c_str());
            }
            req->u.dir.reg = reg;
            return 0;
        }
        case ASF_ABORT:
            aborts.push_back(req->u.o.opt);
            return 0;
        case ASF_CONNECT: {
            timeouts.push_back(ctl->timeout);
            retries.push_back(req->u.conn.retry);
            dbtexts.push_back(req->u.conn.dbtext != nullptr ? req->u.conn.dbtext : "");
            env.clear();
            if (const SqlEnv *e = req->u.conn.env)
                for (int k = 0; k < e->count; ++k)
                    if (e->values[k] != nullptr)
                        env[e->names[k]] = e->values[k];
            if (req->u.conn.req != nullptr && req->u.conn.req->info != nullptr)
                conn_kinds.push_back(req->u.conn.req->info->reqtype);
            if (connect_fail == ASF_REFUSED) {
                refusal.kind = 2;
                resp_.kind = 2;
                resp_.body = &refusal;
                if (refusal.count > 0)
                    refusal.items = &refusal_item;
                req->u.conn.resp = &resp_;
                req->u.conn.assoc = &assoc_;
                return fail(ctl, ASF_REFUSED);
            }
            if (connect_fail != 0)
                return fail(ctl, connect_fail);
            if (fail_targets.count(dbtexts.back()) != 0)
                return fail(ctl, fail_targets[dbtexts.back()]);
            ok_.kind = 2;
            resp_.kind = 2;
            resp_.body = &ok_;
            rb_.vernum = protocol;
            req->u.conn.resp = &resp_;
            req->u.conn.rbparms = &rb_;
            req->u.conn.assoc = &assoc_;
            ctl->ascid = &assoc_;
            return 0;
        }
        case ASF_ATTRIB:
            entry_ptr_ = &entry_;
            req->u.attr.value = &entry_ptr_;
            return 0;
        case ASF_SENDBALLOC:
            area_.assign(size_t(send_area), 0);
            desc_ = rscbufctl{};
            desc_.buff = desc_.p = area_.data();
            desc_.size = desc_.lbuff = send_area;
            req->u.data.buf = &desc_;
            return 0;
        case ASF_SEND: {
            rscbufctl *b = req->u.data.buf;
            if (send_fail != 0)
                return fail(ctl, send_fail);
            if (partial_sends > 0 && b->size > 1) {
                --partial_sends;
                sent.push_back(*b->p);
                ++b->p;
                --b->size;
                ctl->asfcode = ASF_AGAIN;
                return -1;
            }
            sent.insert(sent.end(), b->p, b->p + b->size);
            return 0;
        }
        case ASF_RECV: {
            if (replies.empty() && server != nullptr && served < sent.size()) {
                Bytes batch(sent.begin() + long(served), sent.end());
                served = sent.size();
                Bytes a = server->answer(batch);
                if (!a.empty())
                    replies.push_back(a);
            }
            if (replies.empty() && stall) {
                recv_timeouts.push_back(ctl->timeout);
                ctl->asfcode = ASF_AGAIN;
                return -1;
            }
            if (replies.empty())
                return fail(ctl, recv_fail);
            in_ = replies.front();
            replies.pop_front();
            in_desc_ = rscbufctl{};
            in_desc_.buff = in_desc_.p = in_.data();
            in_desc_.size = in_desc_.lbuff = int32_t(in_.size());
            req->u.data.buf = &in_desc_;
            return 0;
        }
        case ASF_RECVBFREE:
            return 0;
        default:
            return fail(ctl, ASFE_NOSERVICE);
        }
    }

    SqAsfCallFn prev_;
    Bytes area_, in_;
    rscbufctl desc_{}, in_desc_{};
    Assocctl assoc_{};
    Resp resp_{};
    RespBody ok_{};
    BParms rb_{};
    NSEntry entry_{};
    NSEntry *entry_ptr_ = nullptr;
    char server_[16] = "demo_tcp";
    char addr_[32] = "127.0.0.1|9088|soctcp";
};

inline FakeAssoc *FakeAssoc::current = nullptr;

} // namespace sqfake

#endif
