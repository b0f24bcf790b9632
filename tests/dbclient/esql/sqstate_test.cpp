// The process state and the setters: creation and options, sqlca, SQLCODE and SQLSTATE
// after each setter, the first error of a statement, SQLSTATE through the generated
// table files and what happens without them.
#define QVD_SRC "tests/dbclient/esql/sqstate_test"
#include "esql/sqstate.h"

#include "esql_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

using EsqlState = EsqlTest;

// Copied into a std::string so that comparisons go by the characters, not by the address of the
// array in sqlca.
std::string sqlerrm()
{
    return sqlca.sqlerrm;
}

int count()
{
    return sqlitcb->diag->count;
}

// The index is not checked, so a test that reads a second record asserts count() first.
const SqliException &rec(int i)
{
    return sqlitcb->diag->records[i];
}

// Drops the state so that the next CheckGlobInit() builds a new one and reads the environment
// again. The diagnostics go first, because their pointer lives in the block freed after them.
void forget_state()
{
    free(sqlitcb->diag);
    free(sqlitcb);
    sqlitcb = nullptr;
}

TEST_F(EsqlState, creation_sets_the_non_zero_fields_and_starts_clean)
{
    // Has to come before CheckGlobInit(): getsqlitcb() hands out the state but does not create it.
    EXPECT_EQ(getsqlitcb(), nullptr);
    Sqlitcb *t = CheckGlobInit();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(getsqlitcb(), t);
    EXPECT_EQ(CheckGlobInit(), t);
    EXPECT_EQ(t->ansiwarn_unread, 1);
    EXPECT_EQ(t->proterr_mark, -1);
    EXPECT_EQ(t->xid.formatID, -1);
    EXPECT_EQ(t->fs_fd, -1);
    EXPECT_EQ(t->sqlca_p, &sqlca);
    EXPECT_EQ(t->sqlcode_p, &SQLCODE);
    EXPECT_EQ(t->sqlstate_p, SQLSTATE);
    EXPECT_EQ(t->curconn, nullptr);
    ASSERT_NE(t->diag, nullptr);
    EXPECT_EQ(t->diag_cap, 8);
    EXPECT_TRUE(t->flags & SQ_F_CLEAN);
    EXPECT_EQ(SQLCODE, 0);
    EXPECT_STREQ(SQLSTATE, "00000");
    // The eight warning characters are read as one run starting at sqlwarn0, with the length given
    // because no terminator is counted on.
    EXPECT_EQ(std::string(&sqlca.sqlwarn.sqlwarn0, 8), "        ");
}

TEST_F(EsqlState, options_are_read_once_at_creation)
{
    // The first two settings are matched as whole words: "10" sets neither autofree flag and "yes"
    // does not defer the prepare. For BLANK_STRINGS_NOT_NULL being present is enough, so an empty
    // value and "0" both turn it on.
    struct Case {
        const char *autofree, *defprep, *blank;
        int flags;
    } cases[] = {
        {"1", nullptr, nullptr, SQ_F_AUTOFREE},
        {"0", nullptr, nullptr, SQ_F_NOAUTOFREE},
        {"10", nullptr, nullptr, 0},
        {nullptr, "1", nullptr, SQ_F_DEFPREP},
        {nullptr, "yes", nullptr, 0},
        {nullptr, nullptr, "", SQ_F_BLANKNOTNULL},
        {nullptr, nullptr, "0", SQ_F_BLANKNOTNULL},
    };
    // The state carries other flags too, SQ_F_CLEAN among them from its creation, so only the
    // option bits are compared.
    const int mask = SQ_F_AUTOFREE | SQ_F_NOAUTOFREE | SQ_F_DEFPREP | SQ_F_BLANKNOTNULL;
    for (const Case &c : cases) {
        // A null removes the variable, so that no value of the row before leaks into this one.
        auto set = [](const char *name, const char *v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set("TQZ_AUTOFREE", c.autofree);
        set("TQZ_DEFERRED_PREPARE", c.defprep);
        set("BLANK_STRINGS_NOT_NULL", c.blank);
        Sqlitcb *t = CheckGlobInit();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->flags & mask, c.flags) << (c.autofree ? c.autofree : "-") << " " << (c.defprep ? c.defprep : "-")
                                            << " " << (c.blank ? "blank" : "-");
        /* Later changes of the environment change nothing. */
        setenv("TQZ_AUTOFREE", "1", 1);
        EXPECT_EQ(CheckGlobInit()->flags & mask, c.flags);
        // Without this the next row would get the same state back, with the flags of this row.
        forget_state();
    }
}

TEST_F(EsqlState, iqseterr_records_the_outcome_in_all_three_places)
{
    struct Case {
        int err;
        const char *state;
    } cases[] = {
        {-201, "42000"},  // in the table
        {100, "02000"},
        {-25582, "08006"},
        {-9999, "ZQ000"}, // an unknown number
        {-937, "*****"},  // a routine's error without a row
    };
    for (const Case &c : cases) {
        Sqlitcb *t = begin();
        ASSERT_NE(t, nullptr);
        _iqseterr(c.err);
        EXPECT_EQ(sqlca.sqlcode, c.err);
        EXPECT_EQ(SQLCODE, c.err);
        EXPECT_STREQ(SQLSTATE, c.state) << c.err;
        EXPECT_FALSE(t->flags & SQ_F_CLEAN);
        ASSERT_EQ(count(), 1);
        EXPECT_EQ(rec(0).code, c.err);
        EXPECT_EQ(t->err_saved, 1);
        EXPECT_EQ(t->saved_ca.sqlcode, c.err);
    }
}

TEST_F(EsqlState, success_twice_after_clearing_changes_nothing)
{
    Sqlitcb *t = begin();
    _iqseterr(0);
    _iqseterr(0);
    EXPECT_TRUE(t->flags & SQ_F_CLEAN);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(SQLCODE, 0);
    EXPECT_EQ(t->err_saved, 0);
}

// saved_ca keeps the first error while SQLCODE follows the latest: after -201 and -206 they hold
// -201 and -206, and both have a record, in the order they came.
TEST_F(EsqlState, the_first_error_of_a_statement_stays_saved)
{
    Sqlitcb *t = begin();
    _iqseterr(-201);
    _iqseterr(-206);
    EXPECT_EQ(SQLCODE, -206);
    EXPECT_EQ(t->saved_ca.sqlcode, -201);
    EXPECT_EQ(count(), 2);
    EXPECT_STREQ(rec(0).state, "42000");
    /* A success recorded first does not hide the error that follows. */
    _sqclrca(t);
    // Clearing gives the save up, so the next statement's first error can take its place.
    EXPECT_EQ(t->err_saved, 0);
    _sqbeWARN(0x02, t);
    _iqseterr(0);
    _iqseterr(-400);
    EXPECT_EQ(t->saved_ca.sqlcode, -400);
}

TEST_F(EsqlState, iqset2err_cuts_the_text_and_keeps_a_16_bit_second_number)
{
    Sqlitcb *t = begin();
    std::string text(100, 'a');
    EXPECT_EQ(_iqset2err(-908, 70000, text.c_str()), -908);
    EXPECT_EQ(sqlerrm(), std::string(71, 'a'));
    // sqlerrd[1] shows the low 16 bits, 70000 - 65536 = 4464, while the second record below keeps
    // the full 70000.
    EXPECT_EQ(sqlca.sqlerrd[1], 4464);
    EXPECT_EQ(SQLCODE, -908);
    EXPECT_STREQ(SQLSTATE, "08001");
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(rec(0).code, -908);
    EXPECT_EQ(std::string(rec(0).message), std::string(71, 'a'));
    EXPECT_EQ(rec(1).code, 70000);
    EXPECT_EQ(t->err_saved, 0); // no first-error save here
    /* Nothing to record: everything zero and no text. */
    _sqclrca(t);
    EXPECT_EQ(_iqset2err(0, 0, nullptr), 0);
    EXPECT_TRUE(t->flags & SQ_F_CLEAN);
}

TEST_F(EsqlState, a_second_number_of_iqseterr_gets_a_record_of_its_own)
{
    begin();
    // _iqseterr() takes one number only; it picks up the second from sqlerrd[1], which therefore
    // has to be set before the call.
    sqlca.sqlerrd[1] = -111;
    _iqseterr(-243);
    EXPECT_EQ(sqlca.sqlcode, -243);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(rec(0).code, -243);
    EXPECT_EQ(rec(1).code, -111);
}

TEST_F(EsqlState, names_go_into_every_record)
{
    Sqlitcb *t = begin();
    _sqsetconnsrvrnm("demo_tcp", "conn1", t);
    _iqseterr(-201);
    EXPECT_STREQ(rec(0).server, "demo_tcp");
    EXPECT_STREQ(rec(0).connection, "conn1");
    // A name of 300 characters is cut to 255, and a null connection name is stored as an empty
    // string.
    std::string longname(300, 's');
    _sqsetconnsrvrnm(longname.c_str(), nullptr, t);
    EXPECT_EQ(strlen(t->server_name), 255u);
    EXPECT_STREQ(t->conn_name, "");
}

TEST_F(EsqlState, clearing_while_a_statement_runs_gives_439_and_stays_clean)
{
    Sqlitcb *t = begin();
    // With a statement marked active the clear is refused: -439 is returned and put in sqlca, yet
    // the state still counts as clean. The mark has to be taken back before a clear succeeds
    // again.
    t->stmt_active = 1;
    EXPECT_EQ(_sqclrca(t), -439);
    EXPECT_EQ(sqlca.sqlcode, -439);
    EXPECT_TRUE(t->flags & SQ_F_CLEAN);
    t->stmt_active = 0;
    EXPECT_EQ(_sqclrca(t), 0);
}

TEST_F(EsqlState, clearing_empties_sqlca_but_the_counts_it_does_not_own)
{
    Sqlitcb *t = begin();
    _iqset2err(-201, 3, "abc");
    sqlca.sqlerrd[2] = 5;
    sqlca.sqlwarn.sqlwarn1 = 'W';
    _sqclrca(t);
    EXPECT_EQ(sqlca.sqlcode, 0);
    EXPECT_EQ(sqlca.sqlerrd[1], 0);
    // sqlerrd[2] survives the clear, unlike sqlerrd[1], which goes from 3 back to 0.
    EXPECT_EQ(sqlca.sqlerrd[2], 5);
    EXPECT_EQ(sqlerrm(), "");
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, ' ');
    EXPECT_EQ(count(), 0);
}

TEST_F(EsqlState, diagerr_sets_zq001_and_writes_no_record)
{
    Sqlitcb *t = begin();
    _sqdiagerr(-489, t);
    EXPECT_EQ(sqlca.sqlcode, -489);
    EXPECT_EQ(SQLCODE, -489);
    EXPECT_STREQ(SQLSTATE, "ZQ001");
    EXPECT_EQ(count(), 0);
}

TEST_F(EsqlState, sqseterr_records_n_less_400)
{
    begin();
    _sqseterr(-1);
    EXPECT_EQ(SQLCODE, -401);
}

/* Deferred requests are sent before an error is recorded; the server's error stands. */
int server_error_flush(Sqlitcb *t)
{
    // This runs inside the test's own _iqseterr() call and records an error of its own there. The
    // mark is lowered again afterwards, since _sqclrca() would otherwise answer -439.
    t->stmt_active = 1;
    _iqseterr(-243);
    t->stmt_active = 0;
    return 1;
}

// Returns 1 like the hook above but records nothing, so what decides the outcome is the recorded
// error, not the return value.
int quiet_flush(Sqlitcb *)
{
    return 1;
}

TEST_F(EsqlState, deferred_requests_go_first_and_their_error_stands)
{
    Sqlitcb *t = begin();
    // Only its address is used, as a connection pointer that is not null; nothing may read through
    // it.
    int dummy;
    t->curconn = reinterpret_cast<SqliConnection *>(&dummy);
    sqli_deferred_flush = server_error_flush;
    _iqseterr(-400);
    EXPECT_EQ(SQLCODE, -243);
    EXPECT_EQ(t->saved_ca.sqlcode, -243);
    _sqclrca(t);
    sqli_deferred_flush = quiet_flush;
    _iqseterr(-400);
    EXPECT_EQ(SQLCODE, -400);
    // The hook is global and curconn points at a local variable, so both are reset before the test
    // returns.
    sqli_deferred_flush = nullptr;
    t->curconn = nullptr;
}

TEST_F(EsqlState, without_the_client_table_every_outcome_is_1829)
{
    std::filesystem::remove(msgdir() / "cvremmsg.pam");
    Sqlitcb *t = begin();
    ASSERT_NE(t, nullptr);
    // Even 100, which is not an error, turns into -1829 when its SQLSTATE cannot be looked up.
    for (int err : {-201, 100}) {
        _sqclrca(t);
        _iqseterr(err);
        EXPECT_EQ(SQLCODE, -1829) << err;
        EXPECT_EQ(sqlca.sqlcode, -1829);
        EXPECT_STREQ(SQLSTATE, "ZQ001");
    }
}

TEST_F(EsqlState, a_bad_table_file_is_reported_not_read)
{
    // The good header is "vrem00". The first row has another one, the second ends inside it, and
    // both replace the caller's error with -498. The third claims 0x7fffffff records with no bytes
    // behind the count: -201 stays, but with the state of an unknown number.
    struct Case {
        std::string bytes;
        int err;
    } cases[] = {
        {"vrem01" + std::string(4, '\0'), -498},
        {"vre", -498},
        {std::string("vrem00\x7f\xff\xff\xff", 10), 0}, // a count the file cannot hold
    };
    for (const Case &c : cases) {
        write("tessaron/msg/en_US.8859-1/cvremmsg.pam", c.bytes);
        // Lets go of the table already loaded, so that the file just written is the one consulted.
        freextbl(0);
        Sqlitcb *t = begin();
        _iqseterr(-201);
        if (c.err != 0) {
            EXPECT_EQ(SQLCODE, c.err);
            EXPECT_STREQ(SQLSTATE, "ZQ001");
        } else {
            EXPECT_EQ(SQLCODE, -201);
            EXPECT_STREQ(SQLSTATE, "ZQ000");
        }
        _sqclrca(t);
    }
}

TEST_F(EsqlState, the_server_table_is_chosen_and_its_absence_is_461)
{
    Sqlitcb *t = begin();
    EXPECT_EQ(sqli_resetMessageFile('x'), -1);
    EXPECT_EQ(txtblname, ctxtblname);
    EXPECT_EQ(sqli_resetMessageFile('s'), 0);
    EXPECT_EQ(sqli_resetMessageFile('s'), 0);
    EXPECT_EQ(txtblname, stxtblname);
    _iqseterr(-201);
    EXPECT_STREQ(SQLSTATE, "42000");
    std::filesystem::remove(msgdir() / "vremmsg.pam");
    // Going to the client's table and back makes the server's file be looked for again. The switch
    // itself still returns 0 with the file gone; the absence shows at the next error, as -461.
    EXPECT_EQ(sqli_resetMessageFile('c'), 0);
    EXPECT_EQ(sqli_resetMessageFile('s'), 0);
    _sqclrca(t);
    _iqseterr(-201);
    EXPECT_EQ(SQLCODE, -461);
    EXPECT_EQ(sqli_resetMessageFile('c'), 0);
    _sqclrca(t);
    _iqseterr(-201);
    EXPECT_STREQ(SQLSTATE, "42000");
}

TEST_F(EsqlState, the_generated_table_is_descending_and_every_row_is_found)
{
    /* The file as the build wrote it: header, count, 13-byte records. */
    std::ifstream f(msgdir() / "cvremmsg.pam", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 6), "vrem00");
    // Big-endian and signed: ff ff ff 37 gives -201. Each byte passes through unsigned char, as a
    // plain char of 0xff could be sign-extended over the higher bytes.
    auto be32 = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
                                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
                                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
                                    static_cast<unsigned char>(bytes[at + 3]));
    };
    int32_t n = be32(6);
    // Six bytes of header and four of count make 10, so a file of two records is exactly 36 bytes
    // long.
    ASSERT_EQ(bytes.size(), 10u + 13u * static_cast<size_t>(n));
    begin();
    for (int32_t i = 0; i < n; i++) {
        int32_t code = be32(10 + 13 * static_cast<size_t>(i));
        if (i > 0) {
            // Strictly less, so a code listed twice fails here as well.
            EXPECT_LT(code, be32(10 + 13 * static_cast<size_t>(i - 1)));
        }
        char state[6];
        ASSERT_EQ(_sqstatelookup(code, state, nullptr), 1) << code;
        // The state is the five characters at offset 8 of a record: record 1 starts at 23 and has
        // its state at 31.
        EXPECT_EQ(std::string(state), bytes.substr(10 + 13 * static_cast<size_t>(i) + 8, 5));
    }
}

TEST_F(EsqlState, realloc_helpers_give_a_fresh_block_only_when_too_small)
{
    void *b = _sqchkrealloc(nullptr, 16, 32);
    ASSERT_NE(b, nullptr);
    // The second argument is the size at hand, the third the size wanted: 16 for 16 keeps the
    // block, 16 for 64 does not. After that call b is not used again and c alone is freed.
    EXPECT_EQ(_sqchkrealloc(b, 16, 16), b);
    void *c = _sqchkrealloc(b, 16, 64);
    ASSERT_NE(c, nullptr);
    free(c);
}

} // namespace
