/* The program a hand-over test starts: it takes over the requesting association its
 * parent handed down (the init request with options 0x10 and 0x10000), runs BEGIN WORK
 * and COMMIT WORK on it and prints what the server answered, one line per request:
 * "begin 00 0c", "commit 00 0f ...". Exit status 0 when both were answered, 2 when no
 * association was inherited, 3 when a request failed. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "net/asf.h"
#include "net/netcom.h"

namespace {

ASF_Ctl ctl_for(Assocctl *a)
{
    ASF_Ctl c{};
    c.flags = 1;
    c.timeout = 10000;
    c.ascid = a;
    return c;
}

/* Sends BYTES as one batch and answers the reply's bytes as hex, or "" on failure. */
std::string exchange(Assocctl *a, const uint8_t *bytes, int n)
{
    ASF_Ctl c = ctl_for(a);
    ASF_Request r{};
    r.type = ASF_SENDBALLOC;
    if (ASF_Call(&c, &r) != 0 || r.u.data.buf == nullptr || r.u.data.buf->size < n)
        return "";
    rscbufctl *out = r.u.data.buf;
    memcpy(out->p, bytes, size_t(n));
    out->size = n;
    ASF_Request s{};
    s.type = ASF_SEND;
    s.u.data.pword = -1;
    s.u.data.buf = out;
    if (ASF_Call(&c, &s) != 0)
        return "";
    ASF_Request v{};
    v.type = ASF_RECV;
    v.u.data.pword = -1;
    if (ASF_Call(&c, &v) != 0 || v.u.data.buf == nullptr)
        return "";
    std::string hex;
    for (int i = 0; i < v.u.data.buf->size; i++) {
        char t[4];
        snprintf(t, sizeof t, "%s%02x", i ? " " : "", v.u.data.buf->p[i]);
        hex += t;
    }
    ASF_Request f{};
    f.type = ASF_RECVBFREE;
    f.u.data.buf = v.u.data.buf;
    ASF_Call(&c, &f);
    return hex;
}

} // namespace

int main()
{
    static uint8_t status[3][12];
    ASF_Ctl c = ctl_for(nullptr);
    ASF_Request r{};
    ASF_ProtoRec proto{};
    proto.num1 = proto.num2 = -1;
    r.type = ASF_INIT;
    r.u.init.opt = 0x11 | 0x10000;
    r.u.init.w10 = 10;
    r.u.init.w100 = 100;
    r.u.init.nproto = 1;
    r.u.init.protos = &proto;
    for (int i = 0; i < 3; i++)
        r.u.init.inherit[i].status = status[i];
    if (ASF_Call(&c, &r) != 0) {
        printf("init failed %d\n", c.asfcode);
        return 3;
    }
    Assocctl *a = r.u.init.inherit[2].assoc;
    if (a == nullptr) {
        printf("nothing inherited\n");
        return 2;
    }
    const uint8_t begin[] = {0, 35, 0, 12};
    const uint8_t commit[] = {0, 19, 0, 12};
    std::string b = exchange(a, begin, sizeof begin);
    printf("begin %s\n", b.c_str());
    std::string m = exchange(a, commit, sizeof commit);
    printf("commit %s\n", m.c_str());
    fflush(stdout);
    return b.empty() || m.empty() ? 3 : 0;
}
