// The diagnostics area: growth, the warning states by statement class, routine states,
// and GET DIAGNOSTICS of the statement and of its records.
#define QVD_SRC "tests/dbclient/esql/sqdiag_test"
#include "esql/sqdiag.h"

#include "esql_fixture.h"

#include <string.h>

#include <set>
#include <string>

namespace {

using EsqlDiag = EsqlTest;

// Reads the area of the global control block, the same one the functions under test fill.
int count()
{
    return sqlitcb->diag->count;
}

// Counts from 0, whereas sqli_diag_get numbers records from 1: rec(0) is its record 1. There is no
// range check, so tests assert count() first where it may fall short.
const SqliException &rec(int i)
{
    return sqlitcb->diag->records[i];
}

// A set hides duplicates, so a test about repeated records has to check count() as well.
std::set<std::string> states()
{
    std::set<std::string> s;
    for (int i = 0; i < count(); i++)
        s.insert(rec(i).state);
    return s;
}

TEST_F(EsqlDiag, server_warning_bits_give_the_states_of_the_statement_class)
{
    struct Case {
        // Marks the statement's class, which decides what a bit means: 0x01 is "01I01" for a
        // database statement, "01006" for a revoke and "01004" when nothing is marked (null).
        void (*mark)(Sqlitcb *);
        int bits;
        // SQLSTATE holds the state of the lowest bit set, while each bit gets a record. Unmarked,
        // 0x21 is 0x01 and 0x20: "01004" shows in SQLSTATE and "01I11" is found only among the
        // records.
        const char *first;
        std::set<std::string> all;
    } cases[] = {
        {_iqdbflag, 0x21, "01I01", {"01I01", "01I10"}},
        {setconnstmt, 0x06, "01I03", {"01I03", "01I04"}},
        {nullptr, 0x21, "01004", {"01004", "01I11"}},
        {nullptr, 0x1e, "01003", {"01003", "01007", "01I05", "01I06"}},
        {_iqrevokeflag, 0x01, "01006", {"01006"}},
        {nullptr, 0x40, "00000", {""}}, // bits above 0x20 are ignored: the success record alone
    };
    for (const Case &c : cases) {
        Sqlitcb *t = begin();
        if (c.mark != nullptr)
            c.mark(t);
        EXPECT_EQ(_sqbeWARN(c.bits, t), 0);
        EXPECT_STREQ(SQLSTATE, c.first) << c.bits;
        /* The statement's success record counts the first warning. */
        _iqseterr(0);
        _sqsetCODE(t);
        EXPECT_EQ(states(), c.all) << c.bits;
        // Warnings show in the state alone; the code stays that of success.
        EXPECT_EQ(SQLCODE, 0);
    }
}

TEST_F(EsqlDiag, a_warning_raised_twice_is_recorded_once)
{
    Sqlitcb *t = begin();
    _sqbeWARN(0x01, t);
    _sqbeWARN(0x01, t);
    _sqfeWARN(SQ_WARN_TRUNC); // the same "01004"
    _sqbeWARN(0x02, t);
    _sqbeWARN(0x02, t);
    _sqsetCODE(t);
    // Five calls raise two different states, so two records remain. Both the server's bit 0x01 and
    // the client's truncation kind map to "01004" and share one.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(states(), (std::set<std::string>{"01004", "01003"}));
}

TEST_F(EsqlDiag, client_warning_kinds)
{
    struct Case {
        int kind;
        const char *state;
        int result;
    } cases[] = {{1, "01004", 0}, {3, "01I09", 0}, {4, "01I07", 0}, {5, "01I08", 0}, {2, "00000", 1}};
    for (const Case &c : cases) {
        begin();
        // Kind 2 has no state: the call answers 1 and SQLSTATE stays at success.
        EXPECT_EQ(_sqfeWARN(c.kind), c.result);
        EXPECT_STREQ(SQLSTATE, c.state) << c.kind;
    }
}

TEST_F(EsqlDiag, an_error_after_warnings_replaces_them)
{
    Sqlitcb *t = begin();
    // The bits 0x01 and 0x02 raise two warnings, so the count of 1 after the error shows that both
    // were dropped.
    _sqbeWARN(0x03, t);
    _iqseterr(-201);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(rec(0).code, -201);
    EXPECT_STREQ(rec(0).state, "42000");
    EXPECT_STREQ(SQLSTATE, "42000");
    /* A further record after it does not inherit a dropped warning's state. */
    _iqset2err(-206, 0, nullptr);
    ASSERT_EQ(count(), 2);
    EXPECT_STREQ(rec(1).state, "");
}

TEST_F(EsqlDiag, the_ninth_record_grows_the_area_keeping_the_first_eight)
{
    Sqlitcb *t = begin();
    for (int i = 1; i <= 9; i++) {
        // One digit keeps the state at five characters; a tenth round would make it six.
        std::string s = "U000" + std::to_string(i);
        std::string text = "routine " + std::to_string(i);
        ASSERT_EQ(_sq_udr_sqlstate(s.c_str(), static_cast<int>(text.size()), text.c_str()), 0);
    }
    // The ninth record does not fit the first eight places, and the capacity goes to 16.
    EXPECT_EQ(t->diag_cap, 16);
    ASSERT_EQ(count(), 9);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(std::string(rec(i).state), "U000" + std::to_string(i + 1));
        // The text is compared by its recorded length, without relying on a zero byte at its end.
        // The first eight also have to survive the move into the larger area.
        EXPECT_EQ(std::string(rec(i).text, static_cast<size_t>(rec(i).text_len)), "routine " + std::to_string(i + 1));
    }
    EXPECT_STREQ(SQLSTATE, "U0001");
    /* The next statement starts empty in the grown area. */
    _sqclrca(t);
    // Clearing resets the count and keeps the space, so the next statement need not grow the area
    // again.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(t->diag_cap, 16);
}

TEST_F(EsqlDiag, a_routine_error_takes_the_routine_state_and_text)
{
    Sqlitcb *t = begin();
    _iqseterr(-937);
    // The stars hold the place until the routine's own state arrives. That state then goes into
    // the record already there, which is why the count below is still 1.
    EXPECT_STREQ(SQLSTATE, "*****");
    std::string text(9000, 'm');
    EXPECT_EQ(_sq_udr_sqlstate("U9999", static_cast<int>(text.size()), text.c_str()), 0);
    EXPECT_STREQ(SQLSTATE, "U9999");
    ASSERT_EQ(count(), 1);
    EXPECT_STREQ(rec(0).state, "U9999");
    // A text longer than SQ_EXCTEXT is cut to that length; all 9000 bytes are not kept.
    EXPECT_EQ(rec(0).text_len, SQ_EXCTEXT);
    (void)t;
}

/* GET DIAGNOSTICS items into plain host variables. */
struct Out {
    // The starting values of -1 make an item that was never filled stand out.
    int number = -1, rows = -1, length = -1;
    long code = 0;
    char more[4] = "", state[8] = "", cls[24] = "", sub[24] = "", server[64] = "", conn[64] = "";
    char text[400] = "";
};

TEST_F(EsqlDiag, get_diagnostics_of_the_statement)
{
    Sqlitcb *t = begin();
    _iqseterr(-201);
    // The row count item is taken from this field of sqlca, so a value is planted to be found
    // again.
    sqlca.sqlerrd[2] = 7;
    Out o;
    // Each item names a target, what to fetch, the host type and the size of the target; an entry
    // of zeros ends the list.
    SqliDiagItem items[] = {{reinterpret_cast<char *>(&o.number), SQ_DI_NUMBER, CINTTYPE, sizeof(int)},
                            {o.more, SQ_DI_MORE, CSTRINGTYPE, sizeof o.more},
                            {reinterpret_cast<char *>(&o.rows), SQ_DI_ROW_COUNT, CINTTYPE, sizeof(int)},
                            {nullptr, 0, 0, 0}};
    // Record number -1 asks about the statement as a whole.
    EXPECT_EQ(sqli_diag_get(0, items, -1), -201); // the statement's SQLCODE
    EXPECT_EQ(o.number, 1);
    EXPECT_STREQ(o.more, "N");
    EXPECT_EQ(o.rows, 7);
    // SQLSTATE belongs to a record, so asking for it with -1 is refused, and the call's own error
    // -489 replaces the statement's code.
    SqliDiagItem bad[] = {{o.more, SQ_DI_SQLSTATE, CSTRINGTYPE, sizeof o.more}, {nullptr, 0, 0, 0}};
    EXPECT_EQ(sqli_diag_get(0, bad, -1), -1);
    EXPECT_EQ(SQLCODE, -489);
    (void)t;
}

TEST_F(EsqlDiag, get_diagnostics_of_a_record)
{
    Sqlitcb *t = begin();
    _sqsetconnsrvrnm("demo_tcp", "c1", t);
    _iqset2err(-206, 0, "tabx");
    // A warning after an error is added as a second record, whereas an error after warnings drops
    // them.
    _sqbeWARN(0x01, t);
    Out o;
    SqliDiagItem items[] = {{o.state, SQ_DI_SQLSTATE, CSTRINGTYPE, sizeof o.state},
                            {o.cls, SQ_DI_CLASS_ORIGIN, CSTRINGTYPE, sizeof o.cls},
                            {o.sub, SQ_DI_SUBCLASS_ORIGIN, CSTRINGTYPE, sizeof o.sub},
                            {o.text, SQ_DI_MESSAGE_TEXT, CSTRINGTYPE, sizeof o.text},
                            {reinterpret_cast<char *>(&o.length), SQ_DI_MESSAGE_LENGTH, CINTTYPE, sizeof(int)},
                            {o.server, SQ_DI_SERVER_NAME, CSTRINGTYPE, sizeof o.server},
                            {o.conn, SQ_DI_CONNECTION_NAME, CSTRINGTYPE, sizeof o.conn},
                            {reinterpret_cast<char *>(&o.code), SQ_DI_SQLCODE, CLONGTYPE, sizeof(long)},
                            {nullptr, 0, 0, 0}};
    ASSERT_EQ(count(), 2);
    // The result is the statement's SQLCODE whichever record is asked for, so record 2, a warning,
    // gives -206 as well.
    EXPECT_EQ(sqli_diag_get(0, items, 1), -206);
    EXPECT_STREQ(o.state, "42000");
    EXPECT_STREQ(o.cls, "ZQ");
    EXPECT_STREQ(o.sub, "ZQ000");
    EXPECT_NE(strstr(o.text, "tabx"), nullptr) << o.text; // the parameter put into the text
    // No percent sign may be left, which would be a place in the message where the parameter was
    // not put in.
    EXPECT_EQ(strchr(o.text, '%'), nullptr);
    EXPECT_EQ(o.length, static_cast<int>(strlen(o.text)));
    EXPECT_STREQ(o.server, "demo_tcp");
    EXPECT_STREQ(o.conn, "c1");
    EXPECT_EQ(o.code, -206);
    /* The warning record: its own state, a standard message number. */
    EXPECT_EQ(sqli_diag_get(0, items, 2), -206);
    EXPECT_STREQ(o.state, "01004");
    EXPECT_STREQ(o.cls, "ISO 9075");
    EXPECT_EQ(o.code, 0);
    // Two records exist, so 3 is one past the end and 0 one before the start. The value -1 is left
    // out because it asks for the statement.
    for (int recno : {0, 3, -2}) {
        EXPECT_EQ(sqli_diag_get(0, items, recno), -1) << recno;
        EXPECT_EQ(SQLCODE, -489);
    }
}

TEST_F(EsqlDiag, get_diagnostics_of_a_routine_record_gives_its_text)
{
    Sqlitcb *t = begin();
    _iqseterr(-937);
    // The 5 is the length of the text in bytes, which the call takes beside the pointer.
    _sq_udr_sqlstate("U0042", 5, "oops!");
    Out o;
    SqliDiagItem items[] = {{o.state, SQ_DI_SQLSTATE, CSTRINGTYPE, sizeof o.state},
                            {o.cls, SQ_DI_CLASS_ORIGIN, CSTRINGTYPE, sizeof o.cls},
                            {o.text, SQ_DI_MESSAGE_TEXT, CSTRINGTYPE, sizeof o.text},
                            {nullptr, 0, 0, 0}};
    sqli_diag_get(0, items, 1);
    EXPECT_STREQ(o.state, "U0042");
    // A routine's state has an origin of its own, unlike "ISO 9075" for the standard warning and
    // "ZQ" for the error -206 above.
    EXPECT_STREQ(o.cls, "U0001");
    EXPECT_STREQ(o.text, "oops!");
    (void)t;
}

TEST_F(EsqlDiag, the_parameter_text_of_the_last_server_error)
{
    Sqlitcb *t = begin();
    // The parameter is planted directly, with no server reply, and is read back before the next
    // statement is begun.
    strcpy(t->msg_param, "long text");
    EXPECT_STREQ(tqz_get_msg_param(), "long text");
    _iqseterr(-201);
    // Starting the next statement clears the parameter, so an old one cannot end up in a later
    // message.
    _sqclrca(t);
    EXPECT_STREQ(tqz_get_msg_param(), "");
}

} // namespace
