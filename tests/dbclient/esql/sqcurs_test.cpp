/* Statement and cursor entries: lookup and creation by name, the order of the list, the
 * command-text copies, the releases, and the life of an entry past its removal. */
#include "dbclient/esql/sqbatch_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "esql/sqcurs.h"
#include "esql/sqcursop.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// Entries live in a list on the connection, and the tests follow them through lookup, linking,
// release and removal. locate finds or creates an entry, list shows the resulting order, and the
// wire fixture underneath supplies the connection and the fed replies. In the lookup flags the low
// values choose a statement (1), a cursor (0) or either (2), while 0x100 takes the name as given
// and 0x200 keeps its case.
struct SqCurs : SqWire {
    SqliCursor *locate(const char *name, int flags)
    {
        return sq_entry(sqli_curs_locate(1, name, flags));
    }

    /* The names of the connection's list, head first, each with its kind. */
    std::vector<std::string> list() const
    {
        // A statement x and a cursor x appear as x/1 and x/0, so one comparison checks both order
        // and kind.
        std::vector<std::string> out;
        for (SqliCursorNode *n = conn->stmts; n != nullptr; n = n->next)
            out.push_back(std::string(n->cursor.name) + "/" + std::to_string(n->want_kind));
        return out;
    }
};

TEST_F(SqCurs, names_are_folded_unless_the_case_is_kept_or_delimited)
{
    SqliCursor *lower = locate("mystmt", 1);
    ASSERT_NE(lower, nullptr);
    // A new entry has no statement at the server yet, which is marked by -1 and not by 0.
    EXPECT_EQ(lower->stmt_id, -1);
    EXPECT_EQ(lower->kind, 0);
    struct Case {
        const char *name;
        int flags;
        bool same;
    } cases[] = {
        {"MyStmt", 1, true},              /* folded */
        {"mystmt   ", 1, true},           /* trailing blanks go */
        {"MyStmt", 0x200 | 1, false},     /* case kept: another entry */
        {"MyStmt", 0x100 | 1, true},      /* as given, still folded */
        {"MyStmt  ", 0x300 | 1, false},   /* as given and kept */
        {"mystmt", 0, false},             /* a cursor is another entry */
    };
    // Rows that match nothing create their entry, so the list grows during the loop; only identity
    // with the first entry is compared.
    for (const Case &c : cases) {
        SqliCursor *e = locate(c.name, c.flags);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e == lower, c.same) << "'" << c.name << "' flags " << c.flags;
    }
    // The same flags find the entries made by the table, and their stored names show what was
    // kept: the capitals here, and the trailing blanks as well in the next line.
    EXPECT_EQ(std::string(locate("MyStmt", 0x200 | 1)->name), "MyStmt");
    EXPECT_EQ(std::string(locate("MyStmt  ", 0x300 | 1)->name), "MyStmt  ");

    /* With DELIMIDENT recorded on the connection nothing is folded. */
    conn->delimident = strdup("y");
    // The flags are those that folded MyStmt to mystmt in the first table row; only the
    // connection's setting has changed.
    EXPECT_NE(locate("MyStmt", 1), lower);
    EXPECT_EQ(std::string(locate("MyStmt", 1)->name), "MyStmt");
}

TEST_F(SqCurs, a_bad_identifier_gives_no_entry_and_no_error)
{
    // A leading digit or an empty name yields null while the error code stays 0, so callers have
    // to test the pointer and not sqlca.
    EXPECT_EQ(locate("1abc", 0x200), nullptr);
    EXPECT_EQ(locate("", 0x200), nullptr);
    EXPECT_EQ(code(), 0);
    EXPECT_NE(locate("1abc", 0x300), nullptr) << "taken as given";
}

TEST_F(SqCurs, a_hit_moves_to_the_front_and_kind_two_takes_the_first_of_the_name)
{
    SqliCursor *st = locate("x", 1);
    SqliCursor *cu = locate("x", 0);
    // Each new entry goes to the head, so the list reads in reverse order of creation.
    locate("y", 1);
    EXPECT_EQ(list(), (std::vector<std::string>{"y/1", "x/0", "x/1"}));
    EXPECT_EQ(locate("x", 2), cu) << "the cursor comes first";
    EXPECT_EQ(list(), (std::vector<std::string>{"x/0", "y/1", "x/1"}));
    EXPECT_EQ(locate("x", 1), st);
    EXPECT_EQ(list(), (std::vector<std::string>{"x/1", "x/0", "y/1"}));
    // The same lookup gave the cursor before. Kind 2 takes whichever entry of the name stands
    // nearer the head, so its result depends on what was used last.
    EXPECT_EQ(locate("x", 2), st);
    st->flags = SQ_CF_PREPARED | SQ_CF_BYPREPARE;
    // Locating y first makes y the entry last located, so the flags seen below must have been
    // copied by the lookup of x that follows.
    locate("y", 1);
    locate("x", 1);
    EXPECT_EQ(conn->stmt_flags, st->flags) << "the flags of the entry last located";
}

TEST_F(SqCurs, while_a_network_error_stands_nothing_is_located)
{
    // The entry exists before the loop, so a null below comes from the standing error and not from
    // the name.
    locate("a", 1);
    for (int sc : {-25587, -25586, -25583, -25582, -25580}) {
        SQLCODE = sc;
        EXPECT_EQ(locate("a", 1), nullptr) << sc;
    }
    // Neighbouring codes do not block the lookup: only the five listed above do, not the whole
    // range between them.
    for (int sc : {-25585, -25584, -25581, -408}) {
        SQLCODE = sc;
        EXPECT_NE(locate("a", 1), nullptr) << sc;
    }
}

TEST_F(SqCurs, command_text_copies_and_compares)
{
    // A scratch entry outside the list. Nothing removes it later, so the test frees the last text
    // copy itself.
    SqliCursor e{};
    const char *two[] = {"select a  ", "from t   ", nullptr};
    ASSERT_EQ(_sqcopycmdtxt(two, &e), 0);
    ASSERT_NE(e.cmdtxt, nullptr);
    EXPECT_STREQ(e.cmdtxt[0], "select a  ") << "earlier pieces keep their blanks";
    EXPECT_STREQ(e.cmdtxt[1], "from t") << "the last piece loses them";
    EXPECT_EQ(e.cmdtxt[2], nullptr);
    const char *none[] = {nullptr};
    ASSERT_EQ(_sqcopycmdtxt(none, &e), 0) << "the old copy is replaced";
    // Copying an empty text still allocates an array that holds just the ending null, so the entry
    // has a text, though without pieces.
    EXPECT_EQ(e.cmdtxt[0], nullptr);
    _sqfrcmdtxt(e.cmdtxt);

    const char *one[] = {"a", nullptr};
    const char *onetwo[] = {"a", "b", nullptr};
    const char *other[] = {"b", nullptr};
    // Two separate arrays without pieces compare equal by content, whereas a null pointer equals
    // nothing, not even another null. The result is 0 for equal and 1 for different.
    const char *empty1[] = {nullptr};
    const char *empty2[] = {nullptr};
    struct Case {
        const char *const *a;
        const char *const *b;
        int want;
    } cases[] = {
        {one, one, 0},     {one, onetwo, 1},   {onetwo, one, 1}, {one, other, 1},
        {nullptr, one, 1}, {one, nullptr, 1}, {nullptr, nullptr, 1}, {empty1, empty2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_sqcmpcmdtxt(c.a, c.b), c.want);
}

TEST_F(SqCurs, removing_a_linked_cursor_keeps_its_statement_and_frees_the_shared_buffers_once)
{
    SqliCursor *st = locate("s", 1);
    SqliCursor *cu = locate("c", 0);
    st->stmt_id = 5;
    st->kind = SQ_KIND_SELECT;
    // The buffers come from malloc and calloc because removing the statement at the end frees
    // them.
    st->rowbuf = static_cast<uint8_t *>(malloc(64));
    st->bufsize = 64;
    st->cols = static_cast<dbfd *>(calloc(2, sizeof(dbfd)));
    st->ncols = 2;
    st->flags |= SQ_CF_TAKEN;
    st->link = cu;
    cu->link = st;
    // After this call both entries point to the same row buffer, so exactly one of them may free
    // it.
    _sqstealinfo(cu, st);
    EXPECT_EQ(cu->rowbuf, st->rowbuf);
    EXPECT_EQ(cu->stmt_id, 5);

    // Removal sets the caller's pointer to null; a separate variable leaves cu and st as they are.
    SqliCursor *victim = cu;
    _sqremove_cursor(&victim, tcb);
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(conn->stmt_flags, SQ_CONN_REMOVED);
    EXPECT_EQ(list(), (std::vector<std::string>{"s/1"}));
    // Removing the cursor also clears the other end of the link and the taken mark, so the
    // statement no longer refers to the removed entry and still holds the buffers for its own
    // removal.
    EXPECT_EQ(st->link, nullptr);
    EXPECT_EQ(st->flags & SQ_CF_TAKEN, 0);
    EXPECT_NE(st->rowbuf, nullptr) << "the statement keeps its buffers";
    victim = st;
    _sqremove_cursor(&victim, tcb); /* frees them: a double free would show under ASan */
    EXPECT_TRUE(list().empty());
}

TEST_F(SqCurs, a_removed_entry_stays_readable_and_comes_back_under_its_name)
{
    SqliCursor *st = locate("keep", 1);
    const char *t[] = {"select 1", nullptr};
    ASSERT_EQ(_sqcopycmdtxt(t, st), 0);
    st->stmt_id = 9;
    st->kind = SQ_KIND_SELECT;
    st->flags = SQ_CF_PREPARED | SQ_CF_BYPREPARE;
    _sqfree_cursors(conn); /* as after DATABASE */
    EXPECT_TRUE(list().empty());
    // Reading st here is valid because removal resets the node and keeps it in memory. A program
    // that still holds the old pointer sees stmt_id -1 and not freed storage.
    EXPECT_EQ(st->stmt_id, -1) << "the kept pointer shows an entry without a statement";
    EXPECT_EQ(st->cmdtxt, nullptr);
    EXPECT_EQ(st->flags, 0);
    EXPECT_STREQ(st->name, "keep");
    EXPECT_NE(locate("keep", 0), st) << "a cursor of that name is another entry";
    // The address is the same as before the removal, so pointers kept from then are good again
    // once the name is located with the same kind.
    EXPECT_EQ(locate("keep", 1), st) << "the statement of that name takes its node again";
}

TEST_F(SqCurs, frcmem_resets_the_statement_fields_and_keeps_name_text_and_link)
{
    // The fields the reset clears are filled first, including strings nested inside the column and
    // return-type arrays, which have to be released along with them.
    SqliCursor *e = locate("m", 1);
    const char *t[] = {"select 1", nullptr};
    ASSERT_EQ(_sqcopycmdtxt(t, e), 0);
    e->kind = SQ_KIND_SELECT;
    e->stmt_id = 3;
    e->ncols = 1;
    e->cols = static_cast<dbfd *>(calloc(1, sizeof(dbfd)));
    e->cols[0].tname = strdup("udt");
    e->colnames = strdup("a");
    e->rowbuf = static_cast<uint8_t *>(malloc(16));
    // Points into rowbuf and owns nothing: it must be cleared together with the buffer but never
    // freed on its own.
    e->rowpos = e->rowbuf + 4;
    e->rowsizes = static_cast<int32_t *>(calloc(4, sizeof(int32_t)));
    e->varrows = 1;
    e->nrettypes = 1;
    e->rettypes = static_cast<sqlvar *>(calloc(1, sizeof(sqlvar)));
    e->rettypes[0].sqltypename = strdup("t");
    // The bits of 0xe000 belong to the return types and go with them. The open bit is set beside
    // them to show that the reset masks flags and does not zero the word.
    e->flags |= 0xe000 | SQ_CF_OPEN;
    e->rowflags->bitmap = static_cast<uint8_t *>(calloc(2, 1));
    _sqfrcmem(e, tcb);
    EXPECT_EQ(e->stmt_id, -1);
    EXPECT_EQ(e->ncols, 0);
    EXPECT_EQ(e->cols, nullptr);
    EXPECT_EQ(e->rowbuf, nullptr);
    EXPECT_EQ(e->rowpos, nullptr);
    EXPECT_EQ(e->rowsizes, nullptr);
    EXPECT_EQ(e->varrows, 0);
    EXPECT_EQ(e->rettypes, nullptr);
    EXPECT_EQ(e->flags & 0xe000, 0);
    EXPECT_EQ(e->flags & SQ_CF_OPEN, SQ_CF_OPEN) << "state bits other than the return types stay";
    // The row-flag area itself stays attached to the entry; only its bitmap is released.
    EXPECT_EQ(e->rowflags->bitmap, nullptr);
    EXPECT_EQ(e->kind, SQ_KIND_SELECT);
    EXPECT_STREQ(e->cmdtxt[0], "select 1");
    EXPECT_STREQ(e->name, "m");
}

TEST_F(SqCurs, release_sends_the_id_and_the_release_and_unlinks)
{
    SqliCursor *st = locate("r", 1);
    const char *t[] = {"select 1", nullptr};
    ASSERT_EQ(_sqcopycmdtxt(t, st), 0);
    st->stmt_id = 7;
    st->flags = SQ_CF_PREPARED;
    // The release waits for the server's reply, so the end message has to be queued before the
    // call.
    feed(sqbatch::end());
    _sqrelease_cursor(st, tcb);
    sqbatch::Batch b = sqbatch::parse(fake.take());
    // The batch names the statement by its id (4, carrying 7), releases it (11) and closes (12).
    // Afterwards the entry is reset but still listed, unlike after a removal.
    EXPECT_EQ(b.codes, (std::vector<int>{4, 11, 12}));
    EXPECT_EQ(b.ids, (std::vector<int>{7}));
    EXPECT_EQ(st->cmdtxt, nullptr);
    EXPECT_EQ(st->stmt_id, -1);
    EXPECT_EQ(st->flags, 0);
    EXPECT_EQ(list(), (std::vector<std::string>{"r/1"})) << "release keeps the entry";
}

TEST_F(SqCurs, autofree_choices)
{
    SqliCursor *cu = locate("af", 0);
    // The entry exists by name only. What makes it count as declared is the command text, and the
    // same call succeeds once one is copied in.
    EXPECT_EQ(sqli_autofree_set(1, cu, 0), -404) << "not declared";
    const char *t[] = {"select 1", nullptr};
    ASSERT_EQ(_sqcopycmdtxt(t, cu), 0);
    SqliCursor *st = locate("afs", 1);
    cu->link = st;
    EXPECT_EQ(sqli_autofree_set(1, cu, 0), 0);
    // The mask 0xc00 covers both choices, so the comparison also shows that the opposite bit is
    // clear. The linked statement receives the same choice.
    EXPECT_EQ(cu->flags & 0xc00, SQ_CF_AUTOFREE);
    EXPECT_EQ(st->flags & 0xc00, SQ_CF_AUTOFREE);
    EXPECT_EQ(sqli_autofree_set(1, cu, 1), 0);
    EXPECT_EQ(cu->flags & 0xc00, SQ_CF_NOAUTOFREE);
    EXPECT_EQ(st->flags & 0xc00, SQ_CF_NOAUTOFREE);
    // With this mark on the cursor the choice is refused with -276.
    cu->flags |= SQ_CF_BYPREPARE;
    EXPECT_EQ(sqli_autofree_set(1, cu, 0), -276);
    // Without a cursor, 2 and 3 set the choice for the whole control block, again with one bit
    // replacing the other.
    EXPECT_EQ(sqli_autofree_set(1, nullptr, 2), 0);
    EXPECT_EQ(tcb->flags & (SQ_F_AUTOFREE | SQ_F_NOAUTOFREE), SQ_F_AUTOFREE);
    EXPECT_EQ(sqli_autofree_set(1, nullptr, 3), 0);
    EXPECT_EQ(tcb->flags & (SQ_F_AUTOFREE | SQ_F_NOAUTOFREE), SQ_F_NOAUTOFREE);
    cu->link = nullptr;
}

TEST_F(SqCurs, deferred_prepare_switch)
{
    EXPECT_EQ(sqli_defprep_set(1), 0);
    EXPECT_TRUE(tcb->flags & SQ_F_DEFPREP);
    // Only 0 and 1 change the switch. Any other value tested here returns 0 as well, so the return
    // value does not tell whether it was taken.
    EXPECT_EQ(sqli_defprep_set(7), 0);
    EXPECT_TRUE(tcb->flags & SQ_F_DEFPREP) << "other values leave it";
    EXPECT_EQ(sqli_defprep_set(0), 0);
    EXPECT_FALSE(tcb->flags & SQ_F_DEFPREP);
}

TEST_F(SqCurs, row_flag_area_of_a_listed_entry_only)
{
    SqliCursor *e = locate("rf", 1);
    EXPECT_EQ(_iqlocate_drw_store(e, tcb), e->rowflags);
    // Zeroed and never listed: the area is found by searching the list for the entry, and an
    // unlisted one gives null.
    SqliCursor scratch{};
    EXPECT_EQ(_iqlocate_drw_store(&scratch, tcb), nullptr);
}

TEST(SqCursPlain, xid_comparison_and_free_kinds)
{
    SqliXid a{}, b{};
    a.formatID = b.formatID = 1;
    // The two parts lie back to back in data: the first 3 bytes are abc and the next 2 are de, so
    // index 4, changed below, falls in the branch part.
    a.gtrid_length = b.gtrid_length = 3;
    a.bqual_length = b.bqual_length = 2;
    memcpy(a.data, "abcde", 5);
    memcpy(b.data, "abcde", 5);
    EXPECT_EQ(xa_cmp_xids(&a, &b), 1);
    b.formatID = 9;
    EXPECT_EQ(xa_cmp_xids(&a, &b), 1) << "format ids are not compared";
    b.data[4] = 'x';
    EXPECT_EQ(xa_cmp_xids(&a, &b), 0) << "the branch part counts";
    b.data[4] = 'e';
    // The data is equal again, yet 2 against 3 is enough to make the ids differ.
    b.gtrid_length = 2;
    EXPECT_EQ(xa_cmp_xids(&a, &b), 0);
    EXPECT_EQ(xa_cmp_xids(nullptr, &b), 0);
    SqliXid none1{}, none2{};
    none1.formatID = none2.formatID = -1;
    // A format id of -1 marks a null id, which equals nothing, not even another null id.
    EXPECT_EQ(xa_cmp_xids(&none1, &none2), 0);
    SqliXid huge = a;
    // The lengths add up to 200 bytes. The comparison has to reject them before touching the data,
    // so even an id compared with itself is unequal.
    huge.gtrid_length = huge.bqual_length = 100;
    EXPECT_EQ(xa_cmp_xids(&huge, &huge), 0) << "lengths past the data area compare unequal";

    // These kinds leave the block with the caller, who frees it; kind 3, used last, takes the
    // block over and frees it.
    for (int kind : {0, 6, -1}) {
        char *block = static_cast<char *>(malloc(8));
        SqlFreeMem(block, kind);
        free(block); /* still ours: a double free would show under ASan */
    }
    SqlFreeMem(malloc(8), 3);
}

} // namespace
