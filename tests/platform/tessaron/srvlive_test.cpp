// The network server with the embedded-SQL run time as its client, over loopback: an
// insert cursor's PUT blocks and a failing row, BYTE and TEXT values of 2,500 bytes and
// 8 MB written and read back exactly, a held cursor across COMMIT, and a fetch of 1,000
// rows in blocks of the client's buffer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dbclient/esql/esql_fixture.h"
#include "dbcreate.h"
#include "esql/esql.h"
#include "esql/sqconn.h"
#include "peers/tessaron_proc.h"

namespace {

// The result holds pointers to the caller's variables and no copies, so the int and its indicator
// must live until the call that uses the variable has returned.
sqlvar int_var(int *value, int16_t *ind = nullptr) {
  sqlvar v{};
  v.sqltype = CINTTYPE;
  v.sqllen = (int32_t)sizeof(int);
  v.sqldata = (char *)value;
  v.sqlind = ind;
  return v;
}

// sqllen stays 0 here, so the text has to end with a null byte. The cast drops const because
// sqldata is a plain char pointer; use this for input values.
sqlvar text_in(const char *text) {
  sqlvar v{};
  v.sqltype = CCHARTYPE;
  v.sqldata = const_cast<char *>(text);
  return v;
}

// sqldata points at the loc_t itself, not at the value's bytes. Buffer, length and type are taken
// from its fields, and a fetch writes its results back into them.
sqlvar locator(loc_t *loc) {
  sqlvar v{};
  v.sqltype = CLOCATORTYPE;
  v.sqllen = (int32_t)sizeof *loc;
  v.sqldata = (char *)loc;
  return v;
}

sqlda descriptor(sqlvar *vars, int n) {
  sqlda d{};
  d.sqld = (int16_t)n;
  d.sqlvar = vars;
  d.desc_occ = 1;
  return d;
}

// The i >> 12 term moves the letters on by one more at each 4,096 bytes, so neighbouring stretches
// differ and a lost or swapped one shows. With seed 1, byte 0 is 'b' and byte 4096 is 'w', since
// (28672 + 1 + 1) % 26 is 22.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + seed + (i >> 12)) % 26);
  return s;
}

class SrvLive : public EsqlTest {
 protected:
  tessaron_proc::Server srv;

  void SetUp() override {
    EsqlTest::SetUp();
    // The base class may skip the test; the server is then never prepared, and TearDown leaves it
    // alone for the same reason.
    if (IsSkipped()) return;
    ASSERT_TRUE(srv.prepare());
    setenv("TESSARON_DATA", srv.data.c_str(), 1);
    setenv("TESSARONSERVER", srv.name.c_str(), 1);
    char err[256];
    ASSERT_EQ(Tsr_dbcreate((srv.dir + "/proj").c_str(), "proj", 0, err, sizeof err), 0) << err;
    ASSERT_TRUE(srv.start()) << srv.log();
    setenv("TESSARONSQLHOSTS", srv.sqlhosts().c_str(), 1);
    setenv("DBPATH", ("//" + srv.name).c_str(), 1);
    setenv("TESSARONCONTIME", "5", 1);
    setenv("TESSARONCONRETRY", "1", 1);
    // The call names just the database, so the server to ask comes from the environment set above.
    ASSERT_EQ(sqli_db_open("proj", 0), 0) << sqlca.sqlerrm;
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // Connections are closed while the server still runs, and its log is read before cleanup.
      sqli_connect_close(SQ_CONN_ALL, nullptr, 1, 1);
      if (HasFailure()) fprintf(stderr, "server log:\n%s\n", srv.log().c_str());
      srv.cleanup();
    }
    EsqlTest::TearDown();
  }
  // A count of a select without values.
  int count(const char *text) {
    // The records are static because they must outlast the call. Calls take the eight in turn, so
    // the ninth uses the first again.
    static sqli_curs_rec rec[8];
    static int used = 0;
    int n = -1;
    int16_t ind = 0;
    sqlvar out = int_var(&n, &ind);
    if (sqli_slct(1, &rec[used++ % 8], text, 0, nullptr, 1, &out, 1, 0, nullptr, 0) != 0) return -sqlca.sqlcode;
    return n;
  }
  // An insert cursor on TEXT, opened.
  sqli_curs *insert_cursor(const char *name, const char *text) {
    sqli_curs *st = sqli_prep(1, (std::string(name) + "_s").c_str(), text, nullptr, nullptr, 0, 0, 0);
    // These are EXPECT and not ASSERT because ASSERT returns without a value, which a function
    // returning a pointer cannot do.
    EXPECT_NE(st, nullptr) << sqlca.sqlcode;
    sqli_curs *c = sqli_curs_locate(1, name, SQLI_LOC_DECL_CURSOR);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(sqli_curs_decl_dynm(1, c, name, st, 0, 0), 0);
    EXPECT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0);
    return c;
  }
};

TEST_F(SrvLive, an_insert_cursor_puts_its_rows_in_blocks_and_reports_a_failing_row) {
  sqli_curs *c = insert_cursor("put_c", "insert into bind (has_asm, has_bound_bs, has_parent, has_child) values (?, ?, ?, ?)");
  for (int i = 1; i <= 1000; ++i) {
    int v[] = {9100, i, 2 * i, 3 * i};
    sqlvar in[4] = {int_var(&v[0]), int_var(&v[1]), int_var(&v[2]), int_var(&v[3])};
    sqlda d = descriptor(in, 4);
    ASSERT_EQ(sqli_curs_put(1, c, &d, nullptr), 0) << i << ": " << sqlca.sqlcode;
  }
  // A PUT that returns 0 may have done no more than add its row to the block. Closing sends what
  // is left, so the count is taken after it.
  ASSERT_EQ(sqli_curs_close(1, c), 0) << sqlca.sqlcode;
  EXPECT_EQ(count("select count(*) from bind where has_asm = 9100"), 1000);
  // A row that repeats a key: the rows before it are in, the error is the key's.
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0);
  int rc = 0;
  for (int i = 1; i <= 20 && rc == 0; ++i) {
    // Row 10 repeats the key of row 3, which leaves nine good rows before it.
    int v[] = {9101, i == 10 ? 3 : i, 0, 0};
    sqlvar in[4] = {int_var(&v[0]), int_var(&v[1]), int_var(&v[2]), int_var(&v[3])};
    sqlda d = descriptor(in, 4);
    rc = sqli_curs_put(1, c, &d, nullptr);
  }
  // The bad row is reported when its block is sent, which may be at a later PUT or not until the
  // close. The close is asked just when no PUT has failed.
  if (rc == 0) rc = sqli_curs_close(1, c);
  EXPECT_EQ(rc, -239);
  EXPECT_EQ(sqlca.sqlerrd[1], -100);
  EXPECT_EQ(count("select count(*) from bind where has_asm = 9101"), 9);
}

TEST_F(SrvLive, text_and_byte_values_of_0_1_2500_64k_and_8m_bytes_are_read_back_exactly) {
  // The casts bind before the shifts, giving 65,536 and 8,388,608, and give the list elements one
  // common type.
  for (size_t size : {(size_t)0, (size_t)1, (size_t)2500, (size_t)64 << 10, (size_t)8 << 20}) {
    std::string text = pattern(size, 1), bytes = pattern(size, 5);
    std::string name = "lob" + std::to_string(size);
    loc_t tl{}, bl{};
    tl.loc_loctype = bl.loc_loctype = LOCMEMORY;
    tl.loc_type = SQLTEXT;
    bl.loc_type = SQLBYTES;
    tl.loc_buffer = text.data();
    bl.loc_buffer = bytes.data();
    // For input, loc_size is the length of the value. At 0 the value is empty, not NULL.
    tl.loc_size = tl.loc_bufsize = (int32_t)size;
    bl.loc_size = bl.loc_bufsize = (int32_t)size;
    sqlvar in[3] = {text_in(name.c_str()), locator(&tl), locator(&bl)};
    static sqli_stmt_rec ins;
    ASSERT_EQ(sqli_stmt(1, &ins, "insert into attrib (name, textval, binval, is_attr_of) values (?, ?, ?, 77)", 3, in,
                        nullptr, nullptr, nullptr, nullptr, 0, 0, 0),
              0)
        << sqlca.sqlcode << " " << sqlca.sqlerrm;
    loc_t to{}, bo{};
    to.loc_loctype = bo.loc_loctype = LOCMEMORY;
    to.loc_type = SQLTEXT;
    bo.loc_type = SQLBYTES;
    // A buffer size of -1 asks the library to allocate memory for the value, which is why both
    // buffers are freed at the end of the pass.
    to.loc_bufsize = bo.loc_bufsize = -1;
    sqlvar key = text_in(name.c_str());
    sqlvar out[2] = {locator(&to), locator(&bo)};
    static sqli_curs_rec sel;
    ASSERT_EQ(sqli_slct(1, &sel, "select textval, binval from attrib where name = ?", 1, &key, 2, out, 1, 0, nullptr, 0),
              0)
        << sqlca.sqlcode;
    ASSERT_EQ(to.loc_size, (int32_t)size);
    ASSERT_EQ(bo.loc_size, (int32_t)size);
    // The size test comes first so that an empty value's buffer pointer is never read. Comparing
    // inside EXPECT_TRUE keeps megabytes of text out of a failure message.
    EXPECT_TRUE(size == 0 || std::string(to.loc_buffer, (size_t)to.loc_size) == text) << size;
    EXPECT_TRUE(size == 0 || std::string(bo.loc_buffer, (size_t)bo.loc_size) == bytes) << size;
    free(to.loc_buffer);
    free(bo.loc_buffer);
  }
}

TEST_F(SrvLive, a_held_cursor_survives_commit_and_a_fetch_of_1000_rows_comes_in_blocks) {
  sqli_curs *c = insert_cursor("rows_c", "insert into relate (from_cv, to_cv, name) values (?, ?, ?)");
  for (int i = 1; i <= 1000; ++i) {
    int from = i, to = 1;
    sqlvar in[3] = {int_var(&from), int_var(&to), text_in("held")};
    sqlda d = descriptor(in, 3);
    ASSERT_EQ(sqli_curs_put(1, c, &d, nullptr), 0);
  }
  ASSERT_EQ(sqli_curs_close(1, c), 0);
  sqli_curs *st = sqli_prep(1, "held_s", "select from_cv from relate where name = 'held' order by from_cv", nullptr,
                            nullptr, 0, 0, 0);
  ASSERT_NE(st, nullptr);
  sqli_curs *h = sqli_curs_locate(1, "held_c", SQLI_LOC_DECL_CURSOR);
  // Without the hold flag the COMMIT below would close the cursor.
  ASSERT_EQ(sqli_curs_decl_dynm(1, h, "held_c", st, SQLI_CURS_HOLD, 0), 0);
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  ASSERT_EQ(sqli_curs_open(1, h, nullptr, nullptr, nullptr, 0, 0), 0);
  int v = 0;
  int16_t ind = 0;
  sqlvar out = int_var(&v, &ind);
  sqlda d = descriptor(&out, 1);
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  ASSERT_EQ(sqli_curs_fetch(1, h, nullptr, &d, nullptr, &next), 0);
  EXPECT_EQ(v, 1);
  // The cursor is open and one row into its result here, so the rows that follow are fetched after
  // the commit.
  ASSERT_EQ(sqli_trans_commit(), 0);
  // Counting starts at 1 for the row fetched before the commit. The next must be 2, so a row lost
  // or repeated at the commit fails the first comparison.
  int rows = 1, last = v;
  while (sqli_curs_fetch(1, h, nullptr, &d, nullptr, &next) == 0) {
    EXPECT_EQ(v, last + 1);
    last = v;
    ++rows;
  }
  // The loop stops on an error as well as at the end of the rows; 100 tells that it was the end.
  EXPECT_EQ(sqlca.sqlcode, 100);
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(sqli_curs_close(1, h), 0);
}

}  // namespace
