// The transport dispatch: the protocol table, the entry points reaching a transport
// through its vector, and the "not supported" rows.
#include "net/netcom.h"
#include "net/tl.h"

#include "net_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

/* A test transport: records which slots were called and with what. */
struct Calls {
    // One entry for each logged slot call, in call order. Tests compare the whole vector, so an
    // extra call fails them as surely as a missing one.
    std::vector<std::string> log;
    // Non-zero makes t_conn report an error after it has logged the call.
    int fail_conn = 0;
    int state_words = 0;
};
// The slots are plain function pointers without a user argument, so they share this one object;
// the fixture's SetUp empties it before each test.
Calls calls;

// The same function can sit in several rows, so the number and name it is handed are logged to
// tell which row the call came from.
int t_init(ASF_Ctl *, const ASF_InitParm *, int n, const char *name)
{
    calls.log.push_back("init " + std::to_string(n) + " " + name);
    return 0;
}
int t_term(ASF_Ctl *, const ASF_OptParm *)
{
    calls.log.push_back("term");
    return 0;
}
int t_conn(tlnetcb *nb, const tlConnReq *req, ASF_Ctl *ctl)
{
    calls.log.push_back(std::string("conn ") + nb->protoname + " " + req->addr.text);
    if (calls.fail_conn) {
        driver_error(ctl, -908, 111);
        return -1;
    }
    // Fills the block's own vector from its protocol number, which is how the later send,
    // attribute and disconnect calls find their slots. No state is allocated here.
    return load_operation_vector(nb);
}
int t_send(tlnetcb *, rscbufctl *b, ASF_Ctl *)
{
    calls.log.push_back("send " + std::to_string(b->size));
    return 0;
}
// Owns the end of nb->state, whether it came from t_accp, t_rest or a test. After a plain t_conn
// the pointer is null, which free accepts.
int t_disc(tlnetcb *nb, int reason, ASF_Ctl *)
{
    calls.log.push_back("disc " + std::to_string(reason));
    free(nb->state);
    nb->state = nullptr;
    return 0;
}
int t_lisn(tlnetcb *nb, const tlConnReq *, int mode, ASF_Ctl *)
{
    calls.log.push_back("lisn " + std::to_string(mode));
    // Mode 0 opens the listener and needs the vector loaded; any other mode arrives on a block
    // that already has it.
    return mode == 0 ? load_operation_vector(nb) : 0;
}
int t_accp(tlnetcb *listener, Assocctl *newassoc, tlAcceptReq *, ASF_Ctl *)
{
    calls.log.push_back(std::string("accp ") + listener->protoname);
    // Relies on the new association having its transport structure before the slot is called. The
    // eight bytes are freed by t_disc.
    newassoc->tlcs->netcb.state = calloc(1, 8);
    return 0;
}
// Takes eight bytes from the area and copies the state into them, so nb->state must point to at
// least eight bytes. The call is logged after the space was found, so a full area leaves no entry.
int t_save(tlnetcb *nb, OpBuf *area, ASF_Ctl *)
{
    int64_t off;
    void *p = opAlloc(area, 8, &off);
    if (p == nullptr)
        return -1;
    memcpy(p, nb->state, 8);
    calls.log.push_back("save");
    return 0;
}
// Mirrors t_save: the same eight bytes are taken from the area in the same place in the order.
// They are copied to the heap because t_disc will free the state, and the area belongs to the
// caller.
int t_rest(tlnetcb *nb, OpBuf *area, ASF_Ctl *)
{
    int64_t off;
    void *p = opAlloc(area, 8, &off);
    if (p == nullptr)
        return -1;
    nb->state = malloc(8);
    memcpy(nb->state, p, 8);
    calls.log.push_back("rest");
    return load_operation_vector(nb);
}
int t_attr(tlnetcb *, tlAttrReq *req, ASF_Ctl *)
{
    calls.log.push_back("attr " + std::to_string(req->kind));
    return 0;
}
// Writes nothing to the log; the test of expedited receives reads the count in the transport
// structure instead.
int t_roob(tlnetcb *, rscbufctl **, ASF_Ctl *) { return 0; }

// Slots not assigned here stay null, and the tlWait check depends on that to get its "not
// supported" answer.
net_opvec_t test_vector()
{
    net_opvec_t v{};
    v.init = t_init;
    v.term = t_term;
    v.conn = t_conn;
    v.send = t_send;
    v.disc = t_disc;
    v.lisn = t_lisn;
    v.accp = t_accp;
    v.save = t_save;
    v.rest = t_rest;
    v.attr = t_attr;
    v.roob = t_roob;
    return v;
}

struct Assoc {
    Assocctl *a = nullptr;
    ASF_Ctl ctl{};
    // Creates the association alone. Its transport structure, tlcs, stays null until a connect,
    // listen, accept or restore makes one.
    Assoc()
    {
        ctl.flags = 1;
        ctl.timeout = -1;
        a = alCSalloc(&ctl, ASF_KIND_REQ, nullptr);
        ctl.ascid = a;
    }
    ~Assoc()
    {
        // The structure hangs from the association, so it goes first. After a completed tlDiscon
        // the pointer is already null and this step is skipped.
        if (a->tlcs != nullptr)
            tlCSfree(a);
        alCSfree(a);
    }
};

struct Dispatch : ::testing::Test {
    net_opvec_t vec = test_vector();
    void SetUp() override { calls = Calls{}; }
    // The protocol table outlives the test while vec does not, so the soctcp row gives up the test
    // vector here. A test that changes another row must put that one back itself.
    void TearDown() override { tl_set_test_vector(TL_SOCTCP, nullptr); }
};

TEST_F(Dispatch, connect_reaches_the_transport_through_its_table_row)
{
    ASSERT_EQ(tl_set_test_vector(TL_SOCTCP, &vec), 0);
    Assoc as;
    char text[] = "127.0.0.1|9088|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0);
    // The block's protoname is already set when the slot runs, and the slot gets the whole text,
    // not just the part before the protocol.
    ASSERT_EQ(calls.log, (std::vector<std::string>{"conn soctcp 127.0.0.1|9088|soctcp"}));
    tlCS *cs = as.a->tlcs;
    EXPECT_EQ(cs->state, TLS_OPEN);
    EXPECT_EQ(cs->flags & TLCS_CONNECT, uint32_t(TLCS_CONNECT));
    EXPECT_EQ(cs->protoidx, tl_find_protocol("soctcp"));
    EXPECT_EQ(as.a->netcb, &cs->netcb);
    EXPECT_STREQ(cs->netcb.device, "socket");

    rscbufctl b{};
    b.size = 5;
    EXPECT_EQ(tlSend(&as.ctl, &b), 0);
    EXPECT_EQ(tlDiscon(&as.ctl, 0), 0);
    EXPECT_EQ(calls.log.back(), "disc 0");
    // Disconnecting frees the structure and clears both pointers to it, so the Assoc destructor
    // finds nothing left to free.
    EXPECT_EQ(as.a->tlcs, nullptr);
    EXPECT_EQ(as.a->netcb, nullptr);
}

TEST_F(Dispatch, rows_of_transports_not_built_answer_not_supported)
{
    for (const char *p : {"socrsv"}) {
        SCOPED_TRACE(p);
        Assoc as;
        std::string text = std::string("host|svc|") + p;
        tlConnReq req{{1, text.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        // The row for socrsv exists, so the name is found and the answer differs from the
        // TLE_NOPROTO of an unknown name. The structure stays with the association, marked as
        // failed.
        EXPECT_EQ(as.ctl.asfcode, TLE_NOTSUPP);
        EXPECT_EQ(as.a->tlcs->state, TLS_FAILED);
        EXPECT_NE(as.a->tlcs->flags & TLCS_FAILED, 0u);
    }
}

/* The local transports are built: a stream pipe with nothing at its rendezvous path is
 * a connect failure of its own (the shared-memory one is tlipc_test's: its connect waits
 * for the server's rendezvous file). */
TEST_F(Dispatch, a_stream_pipe_without_its_server_fails_to_open)
{
    Assoc as;
    // The process number keeps the rendezvous name from meeting one that another run has left or
    // is using.
    std::string text = "host|tl_test_nosuch" + std::to_string(getpid()) + "|ipcstr";
    tlConnReq req{{1, text.data()}, 1, 0};
    EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
    EXPECT_EQ(as.ctl.asfcode, -908);
    EXPECT_EQ(as.a->tlcs->state, TLS_FAILED);
}

TEST_F(Dispatch, unknown_protocol_names_are_refused)
{
    // The match is exact and case counts, so SOCTCP is refused. A text without bars names no
    // protocol, and sqlmux has no row to connect through even though tlInit accepts it in a list.
    for (const char *text : {"host|svc|nosuch", "host svc soctcp", "host|svc|SOCTCP",
                             "host|svc|sqlmux", "host|svc|"}) {
        SCOPED_TRACE(text);
        Assoc as;
        std::string t = text;
        tlConnReq req{{1, t.data()}, 1, 0};
        EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
        EXPECT_EQ(as.ctl.asfcode, TLE_NOPROTO);
    }
}

TEST_F(Dispatch, a_failing_transport_leaves_the_structure_failed)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    calls.fail_conn = 1;
    Assoc as;
    char text[] = "h|s|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    EXPECT_EQ(tlConnect(&as.ctl, &req), -1);
    EXPECT_EQ(as.ctl.asfcode, -908);
    EXPECT_EQ(as.a->tlcs->state, TLS_FAILED);
    EXPECT_NE(as.a->tlcs->flags & TLCS_FAILED, 0u);
    // netcb is set on the association when the connect succeeds; after a failure just tlcs
    // remains, for its state and flags to be read.
    EXPECT_EQ(as.a->netcb, nullptr);
}

TEST_F(Dispatch, an_address_kind_other_than_one_opens_nothing)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    Assoc as;
    // Kind 3 carries no text. The connect still answers 0 and creates the structure, but no slot
    // is called and the state stays at connecting, so a return of 0 alone does not mean an open
    // connection.
    tlConnReq req{{3, nullptr}, 0, 0};
    EXPECT_EQ(tlConnect(&as.ctl, &req), 0);
    EXPECT_TRUE(calls.log.empty());
    EXPECT_EQ(as.a->tlcs->state, TLS_CONNECTING);
    EXPECT_EQ(tlListen(&as.ctl, &req, 0), 0) << "a listen without address also succeeds";
}

TEST_F(Dispatch, entry_points_need_an_association_with_a_transport_structure)
{
    ASF_Ctl ctl = caller_ctl();
    rscbufctl b{};
    rscbufctl *pb = nullptr;
    EXPECT_EQ(tlSend(&ctl, &b), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOASSOC);
    // A valid association, but nothing has connected or listened on it yet, so there is no
    // structure to receive through.
    Assoc as;
    EXPECT_EQ(tlRecv(&as.ctl, &pb), -1);
    EXPECT_EQ(as.ctl.asfcode, TLE_NOASSOC);
    // With the signature spoiled the association itself is refused, before the null request
    // matters. A connect would otherwise create the missing structure.
    as.a->sig2 = 0;
    EXPECT_EQ(tlConnect(&as.ctl, nullptr), -1);
    EXPECT_EQ(as.ctl.asfcode, TLE_NOASSOC);
    // Put back before the destructor passes the association to alCSfree.
    as.a->sig2 = ASF_SIG2;
}

TEST_F(Dispatch, init_calls_every_row_or_the_listed_ones_in_table_order)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    tl_set_test_vector(TL_SHM, &vec);
    ASF_Ctl ctl = caller_ctl();
    // A single record with an empty name stands for the whole table.
    ASF_ProtoRec all{};
    ASF_InitParm p{};
    p.nproto = 1;
    p.protos = &all;
    ASSERT_EQ(tlInit(&ctl, &p), 0);
    // soctcp was given its vector first, yet ipcshm is called first because its row comes earlier
    // in the table. The other rows do not use t_init and so leave no entry.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"init 10 ipcshm", "init 1 soctcp"}));

    calls.log.clear();
    ASF_ProtoRec listed[3] = {};
    // sqlmux is accepted though it has no row, and ipcstr runs its own init, which does not write
    // to this log. That leaves soctcp as the one entry.
    strcpy(listed[0].name, "sqlmux");
    strcpy(listed[1].name, "soctcp");
    strcpy(listed[2].name, "ipcstr");
    p.nproto = 3;
    p.protos = listed;
    ASSERT_EQ(tlInit(&ctl, &p), 0);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"init 1 soctcp"}));

    calls.log.clear();
    p.nproto = 1;
    p.protos = listed;
    EXPECT_EQ(tlInit(&ctl, &p), 0) << "sqlmux alone neither fails nor calls init";
    EXPECT_TRUE(calls.log.empty());
    memcpy(listed[0].name, "nosuchpr", 8);  /* a full field without its NUL */
    EXPECT_EQ(tlInit(&ctl, &p), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOPROTO);
    // The count decides: protos still points to the list, but zero records is an error of its own.
    p.nproto = 0;
    EXPECT_EQ(tlInit(&ctl, &p), -1);
    EXPECT_EQ(ctl.asfcode, TLE_NOLIST);

    calls.log.clear();
    ASF_OptParm t{};
    EXPECT_EQ(tlTerm(&ctl, &t), 0);
    // One entry each for the ipcshm and soctcp rows, although the last tlInit calls failed.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"term", "term"}));
    // TearDown restores the soctcp row alone, and vec ends with this test.
    tl_set_test_vector(TL_SHM, nullptr);
}

TEST_F(Dispatch, listen_accept_and_the_accepted_associations_transport)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    Assoc lis;
    char text[] = "*|9088|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    ASSERT_EQ(tlListen(&lis.ctl, &req, 0), 0);
    EXPECT_EQ(lis.a->tlcs->state, TLS_LISTENING);
    EXPECT_EQ(lis.a->tlcs->flags & (TLCS_LISTEN | TLCS_LISTEN1), uint32_t(TLCS_LISTEN | TLCS_LISTEN1));
    Assoc acc;
    tlAcceptReq areq{};
    ASSERT_EQ(tlAccept(&lis.ctl, acc.a, &areq), 0);
    // The listener's control block must come back naming the listener, not the association just
    // accepted.
    EXPECT_EQ(lis.ctl.ascid, lis.a);
    EXPECT_EQ(acc.a->tlcs->state, TLS_OPEN);
    EXPECT_EQ(acc.a->netcb, &acc.a->tlcs->netcb);
    // The accepted side never parsed a text; its protocol comes from the listener.
    EXPECT_STREQ(acc.a->tlcs->netcb.protoname, "soctcp");
    EXPECT_EQ(tlListen(&lis.ctl, nullptr, 2), 0);
    EXPECT_EQ(calls.log.back(), "lisn 2");
    EXPECT_EQ(tlListen(&lis.ctl, nullptr, 1), 0);
    // Mode 1 ends the listener: it goes to the disc slot with reason 512 instead of to lisn, and
    // the structure stays behind as failed.
    EXPECT_EQ(calls.log.back(), "disc 512");
    EXPECT_EQ(lis.a->tlcs->state, TLS_FAILED);
    acc.ctl.ascid = acc.a;
    // Reaches t_disc, which frees the eight bytes t_accp allocated.
    EXPECT_EQ(tlDiscon(&acc.ctl, 0), 0);
}

TEST_F(Dispatch, attributes_of_kind_one_and_257_never_reach_the_transport)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    Assoc as;
    char text[] = "h|s|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0);
    calls.log.clear();
    int pair[2];
    // Answered by the dispatch itself, which sets the value to null; TL_ATTR_NONE below leaves it
    // as it was. Kind 2 is passed on to the slot.
    tlAttrReq a1{TL_ATTR_CLEAR, pair};
    EXPECT_EQ(tlAttrib(&as.ctl, &a1), 0);
    EXPECT_EQ(a1.value, nullptr);
    tlAttrReq a2{TL_ATTR_NONE, pair};
    EXPECT_EQ(tlAttrib(&as.ctl, &a2), 0);
    EXPECT_EQ(a2.value, pair);
    EXPECT_TRUE(calls.log.empty());
    tlAttrReq a3{2, pair};
    EXPECT_EQ(tlAttrib(&as.ctl, &a3), 0);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"attr 2"}));
    rscbufctl *x = nullptr;
    EXPECT_EQ(tlRcvexpt(&as.ctl, &x), 0);
    EXPECT_EQ(tlRcvexpt(&as.ctl, &x), 0);
    EXPECT_EQ(as.a->tlcs->nrcvexpt, 2);
    EXPECT_EQ(tlWait(&as.ctl, nullptr), -1) << "an empty slot is not supported";
    EXPECT_EQ(as.ctl.asfcode, TLE_NOTSUPP);
    tlDiscon(&as.ctl, 0);
}

TEST_F(Dispatch, save_then_restore_carries_the_transport_and_keeps_the_descriptor_open)
{
    tl_set_test_vector(TL_SOCTCP, &vec);
    Assoc as;
    char text[] = "h|s|soctcp";
    tlConnReq req{{1, text}, 1, 0};
    ASSERT_EQ(tlConnect(&as.ctl, &req), 0);
    tlnetcb *nb = as.a->netcb;
    // t_conn leaves the block bare, so the values that the record must carry are set by hand. The
    // state is exactly the eight characters that t_save copies, without a NUL.
    nb->bufsize = 4096;
    nb->flags |= TLN_CONNECTED;
    nb->state = calloc(1, 8);
    memcpy(nb->state, "socstate", 8);
    alignas(8) uint8_t area[256];
    OpBuf *h = opInit(0, 1, area, sizeof area);
    ASSERT_EQ(tlSave(&as.ctl, h), 0);
    EXPECT_EQ(as.a->tlcs->state, TLS_SAVED);
    // Read before opTerm, because h is not to be used after it.
    int32_t used = h->used;
    // The dispatch's own record of TL_SAVEREC bytes, followed by the eight from t_save.
    EXPECT_EQ(used, TL_SAVEREC + 8);
    opTerm(h);
    calls.log.clear();
    ASSERT_EQ(tlDiscon(&as.ctl, 0), 0);
    // The caller asked for reason 0, but on a saved connection the slot is given 256.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"disc 256"})) << "the descriptor stays open";

    Assoc other;
    // Opened with exactly the bytes that were used, so the restore must take the same amounts in
    // the same order as the save.
    h = opInit(0, 1, area, used);
    ASSERT_EQ(tlRestore(&other.ctl, h), 0);
    opTerm(h);
    tlCS *cs = other.a->tlcs;
    // The first association moved to TLS_SAVED, but the record holds the state from before that
    // change.
    EXPECT_EQ(cs->state, TLS_OPEN) << "the state the record was made in";
    EXPECT_EQ(cs->protoidx, tl_find_protocol("soctcp"));
    EXPECT_EQ(cs->bufsize, 4096);
    EXPECT_EQ(cs->netcb.bufsize, 4096);
    EXPECT_NE(cs->netcb.flags & TLN_CONNECTED, 0u);
    EXPECT_STREQ(cs->netcb.device, "socket");
    EXPECT_EQ(memcmp(cs->netcb.state, "socstate", 8), 0);
    EXPECT_EQ(other.a->netcb, &cs->netcb);
    EXPECT_EQ(tlDiscon(&other.ctl, TLD_NOW), 0);

    /* A record naming a row outside the table is refused. */
    memset(area, 0, sizeof area);
    int32_t idx = 99;
    // The row index lies at offset 8 of the record. The table has nine rows, so 99 is outside it.
    memcpy(area + 8, &idx, 4);
    Assoc third;
    h = opInit(0, 1, area, TL_SAVEREC);
    EXPECT_EQ(tlRestore(&third.ctl, h), -1);
    EXPECT_EQ(third.ctl.asfcode, TLE_NOPROTO);
    // A refused restore leaves no structure behind, so the same association can serve for the next
    // attempt.
    EXPECT_EQ(third.a->tlcs, nullptr);
    opTerm(h);
    /* No room for the record. */
    h = opInit(0, 1, area, 8);
    // Eight bytes cannot hold a record of TL_SAVEREC bytes, so this fails on space before any row
    // is looked up.
    EXPECT_EQ(tlRestore(&third.ctl, h), -1);
    EXPECT_EQ(third.ctl.asfcode, -1);
    opTerm(h);
}

TEST_F(Dispatch, socket_protocols_share_address_slots_and_unknown_numbers_none)
{
    tlnetcb a{}, b{};
    a.protonum = TL_SOCTCP;
    b.protonum = TL_SOCSSL;
    ASSERT_EQ(load_operation_vector(&a), 0);
    ASSERT_EQ(load_operation_vector(&b), 0);
    /* The secure row wraps the socket functions: the address slots are the same. */
    EXPECT_EQ(a.opvec.cons2tladdr, b.opvec.cons2tladdr);
    EXPECT_EQ(a.opvec.tladdr2cons, b.opvec.tladdr2cons);
    EXPECT_EQ(a.opvec.tladdr2sockaddr, b.opvec.tladdr2sockaddr);
    EXPECT_EQ(a.opvec.sockaddr2tladdr, b.opvec.sockaddr2tladdr);
    EXPECT_NE(a.opvec.conn, b.opvec.conn);
    tlnetcb c{};
    // No row has the number 3, so there is no vector to load.
    c.protonum = 3;
    EXPECT_EQ(load_operation_vector(&c), -1);
    tlproto_t *t = nullptr;
    ASSERT_EQ(get_protocol_tab(&t), 0);
    std::vector<std::string> names;
    for (int i = 0; t[i].name != nullptr; i++)
        names.push_back(t[i].name);
    // The order matters: tlInit walks the table in it, and a saved record names its row by index,
    // so moving a row changes what such a record refers to.
    EXPECT_EQ(names, (std::vector<std::string>{"ipcshm", "ipcpip", "ipcstr", "tlitcp", "soctcp",
                                               "tlispx", "tliipx", "socrsv", "socssl"}));
    EXPECT_EQ(t[tl_find_protocol("ipcshm")].tladdr2cons, nullptr);
    EXPECT_EQ(t[tl_find_protocol("ipcstr")].cons2tladdr, nullptr);
    EXPECT_EQ(t[tl_find_protocol("soctcp")].family, &internet);
    EXPECT_EQ(t[tl_find_protocol("ipcpip")].family, nullptr);
    // A row's number is not its index: tliipx stands at index 6 and has number 5.
    EXPECT_EQ(t[tl_find_protocol("tliipx")].number, 5);
    EXPECT_EQ(sizeof(tladdr), size_t(TL_ADDRSIZE));
}

} // namespace
