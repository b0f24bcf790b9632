// Tests of the server's cursors over a socket pair: PUT blocks into an insert cursor
// (256 rows of 16 bytes in one 4 KB block, odd row sizes padded, a failing row, the
// CLOSE that names no statement), rows of 32 KB one per fetch, held cursors across
// COMMIT and ROLLBACK, the scroll fetch by every orientation, and the cursors of a client
// that sent OPTOFC, which close themselves after their last row.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "srv_fixture.h"

using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;
using srvtest::cat;
using srvtest::decode;
using srvtest::SessionTest;

namespace {

Bytes int_row(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values) sqlipeer::put32(b, v);
  return b;
}

int64_t count_rows(const std::string &dir_unused, const std::string &query) {
  (void)dir_unused;
  tessaron::Session s;
  tessaron::Outcome o;
  if (s.open_database("", "proj", false, o)) return -1;
  int st = s.prepare(query, o);
  tessaron::Row first;
  if (!st || s.execute(st, {}, &first, o) || first.empty()) return -1;
  return first[0].i;
}

// The environment message with one variable.
Bytes environment(const std::string &name, const std::string &value) {
  Bytes e;
  int rn = (int)(name.size() + 1) / 2 * 2, rv = (int)(value.size() + 1) / 2 * 2;
  sqlipeer::put16(e, 81);
  sqlipeer::put16(e, 6);
  sqlipeer::put16(e, 4 + rn + rv + 4 + 2);
  sqlipeer::put16(e, rn);
  sqlipeer::put16(e, rv);
  sqlipeer::puttext(e, name);
  sqlipeer::puttext(e, value);
  sqlipeer::put16(e, 0);
  sqlipeer::put16(e, 0);
  return e;
}

TEST_F(SessionTest, put_blocks_fill_an_insert_cursor_and_a_failing_row_reports_the_rows_before_it) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(Peer::prepare("insert into bind (has_asm, has_bound_bs, has_parent, has_child) values (?, ?, ?, ?)"));
  ASSERT_EQ(r.descs.size(), 1u);
  const sqlipeer::Description d = r.descs[0];
  EXPECT_EQ(d.kind, 6);
  ASSERT_EQ(d.rowsize, 16);  // four INTEGER columns: 256 rows to a 4 KB block
  r = run(cat({Peer::statement_id(d.id), Peer::code(6)}));
  EXPECT_EQ(r.codes, std::vector<int>{12});
  std::vector<Bytes> rows;
  for (int i = 1; i <= 256; ++i) rows.push_back(int_row({9001, i, 100 + i, 200 + i}));
  Bytes block = cat({Peer::statement_id(d.id), Peer::put(16, rows)});
  EXPECT_EQ(block.size(), 4u + 6u + 4096u);
  r = run(block);
  ASSERT_EQ(r.codes, (std::vector<int>{15, 12}));
  EXPECT_EQ(r.dones[0].rows, 256);
  EXPECT_EQ(count_rows(dir, "select count(*) from bind where has_asm = 9001"), 256);
  // Row 10 of the next block repeats a key: 9 rows go in, then 18 with their count.
  rows.clear();
  for (int i = 1; i <= 12; ++i) rows.push_back(int_row({9002, i == 10 ? 3 : i, 0, 0}));
  r = run(cat({Peer::statement_id(d.id), Peer::put(16, rows)}));
  ASSERT_EQ(r.codes, (std::vector<int>{18, 12}));
  EXPECT_EQ(r.errors[0].rows, 9);
  EXPECT_EQ(r.errors[0].sqlcode, -239);
  EXPECT_EQ(r.errors[0].isam, -100);
  EXPECT_EQ(count_rows(dir, "select count(*) from bind where has_asm = 9002"), 9);
  // The insert cursor's CLOSE names no statement: the current one is kept.
  r = run(Peer::code(10));
  EXPECT_EQ(r.codes, std::vector<int>{12});
  // A row of the wrong size is refused, and a select is no insert cursor.
  r = run(cat({Peer::statement_id(d.id), Peer::put(12, {Bytes(12, 0)})}));
  EXPECT_EQ(r.first_error(), -254);
  r = run(Peer::prepare("select has_asm from bind"));
  r = run(cat({Peer::statement_id(r.descs[0].id), Peer::put(4, {Bytes(4, 0)})}));
  EXPECT_EQ(r.first_error(), -488);
}

TEST_F(SessionTest, put_rows_of_odd_size_are_padded_and_rows_without_marks_are_counted) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(Peer::prepare("insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)"));
  const sqlipeer::Description d = r.descs[0];
  ASSERT_EQ(d.rowsize, 4 + 4 + 33 + 4);
  auto row = [](int from, const std::string &name) {
    Bytes b = int_row({from, 1});
    b.push_back((uint8_t)name.size());
    b.insert(b.end(), name.begin(), name.end());
    b.resize(8 + 33, 0);
    Bytes t = int_row({77});
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  Bytes null_name = int_row({3, 1});
  null_name.push_back(1);  // a NULL VARCHAR: length 1 and a zero byte
  null_name.resize(8 + 33, 0);
  Bytes t = int_row({77});
  null_name.insert(null_name.end(), t.begin(), t.end());
  r = run(cat({Peer::statement_id(d.id), Peer::code(6), Peer::put(45, {row(1, "a"), row(2, "bb"), null_name})}));
  ASSERT_EQ(r.codes, (std::vector<int>{15, 12}));
  EXPECT_EQ(r.dones[0].rows, 3);
  EXPECT_EQ(count_rows(dir, "select count(*) from relate where create_time = 77 and name is null"), 1);
  EXPECT_EQ(count_rows(dir, "select count(*) from relate where create_time = 77 and name = 'bb'"), 1);
  // A statement without marks: a block of row size 0 gives the number of rows.
  r = run(Peer::prepare("insert into bsite (is_bsite_of, has_bstype) values (990, 1)"));
  r = run(cat({Peer::statement_id(r.descs[0].id), Peer::code(6), Peer::put(0, {}), Bytes{0x00, 0x11, 0, 0, 0, 3}}));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(count_rows(dir, "select count(*) from bsite where is_bsite_of = 990"), 3);
}

TEST_F(SessionTest, rows_of_32_kilobytes_travel_one_per_fetch) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  std::string long_info(255, 'q');
  for (int i = 0; i < 3; ++i)
    run(Peer::statement("insert into control (id, info) values (?, ?)", {"#" + std::to_string(1000 + i), long_info}));
  std::string cols;
  for (int k = 0; k < 127; ++k) cols += std::string(k ? ", " : "") + "info";
  Replies r = run(Peer::prepare("select " + cols + " from control where info = ?"));
  ASSERT_EQ(r.descs.size(), 1u);
  const sqlipeer::Description d = r.descs[0];
  ASSERT_EQ(d.rowsize, 127 * 256);
  run(cat({Peer::statement_id(d.id), Peer::values({long_info}), Peer::code(6)}));
  int rows = 0;
  for (int i = 0; i < 5; ++i) {
    r = run(Peer::fetch(d.rowsize));
    for (const Bytes &t : r.tuples) {
      ASSERT_EQ((int)t.size(), d.rowsize);
      EXPECT_EQ(t[0], 255);
      EXPECT_EQ(t[256 * 126 + 255], 'q');
    }
    EXPECT_LE(r.tuples.size(), 1u);
    rows += (int)r.tuples.size();
    if (!r.dones.empty()) break;
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(SessionTest, held_cursors_survive_commit_and_rollback_and_the_others_close) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  for (int i = 1; i <= 4; ++i) run(insert("h" + std::to_string(i), i));
  Replies r = run(Peer::prepare("select from_cv from relate order by from_cv"));
  int held = r.descs[0].id;
  r = run(Peer::prepare("select name from relate order by from_cv"));
  int plain = r.descs[0].id;
  int rowsize = 4;
  run(Peer::code(35));
  r = run(cat({Peer::statement_id(held), Peer::code(43), Peer::code(6), Peer::statement_id(plain), Peer::code(6)}));
  ASSERT_TRUE(r.errors.empty());
  r = run(cat({Peer::statement_id(held), Peer::fetch(rowsize)}));
  ASSERT_EQ(r.tuples.size(), 1u);
  run(Peer::code(19));  // COMMIT
  r = run(cat({Peer::statement_id(held), Peer::fetch(rowsize)}));
  ASSERT_EQ(r.tuples.size(), 1u);
  EXPECT_EQ(r.tuples[0], int_row({2}));
  r = run(cat({Peer::statement_id(plain), Peer::fetch(4096)}));
  EXPECT_EQ(r.first_error(), -400);
  run(Peer::code(35));
  run(Peer::code(20));  // ROLLBACK
  r = run(cat({Peer::statement_id(held), Peer::fetch(4096)}));
  ASSERT_EQ(r.tuples.size(), 2u);
  EXPECT_EQ(r.tuples[1], int_row({4}));
}

TEST_F(SessionTest, a_scroll_cursor_answers_every_orientation) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  for (int i = 1; i <= 20; ++i) run(insert("s", i));
  Replies r = run(Peer::prepare("select from_cv from relate where name = 's' order by from_cv"));
  const int id = r.descs[0].id;
  r = run(cat({Peer::statement_id(id), Peer::code(24), Peer::code(6)}));
  ASSERT_TRUE(r.errors.empty());
  const int three_rows = 3 * 4 + 2;
  struct Case {
    const char *what;
    int orientation;
    int32_t position;
    std::vector<int> rows;  // empty: only the done reply
  } cases[] = {
      {"FIRST", 3, 0, {1, 2, 3}},        {"NEXT", 1, 0, {4, 5, 6}},
      {"PREVIOUS", 2, 0, {3, 4, 5}},     {"ABSOLUTE 18", 6, 18, {18, 19, 20}},
      {"NEXT at the end", 1, 0, {}},     {"LAST", 4, 0, {20}},
      {"RELATIVE -5", 7, -5, {15, 16, 17}}, {"CURRENT", 5, 0, {17, 18, 19}},
      {"ABSOLUTE 0", 6, 0, {}},          {"ABSOLUTE 25", 6, 25, {}},
      {"PREVIOUS after a miss", 2, 0, {16, 17, 18}},
  };
  for (const Case &c : cases) {
    r = run(cat({Peer::statement_id(id), Peer::scroll_fetch(c.orientation, c.position, three_rows)}));
    ASSERT_TRUE(r.errors.empty()) << c.what << ": " << r.first_error();
    std::vector<int> got;
    for (const Bytes &t : r.tuples) got.push_back((int)(t[0] << 24 | t[1] << 16 | t[2] << 8 | t[3]));
    EXPECT_EQ(got, c.rows) << c.what;
    if (c.rows.empty()) {
      EXPECT_EQ(r.codes, (std::vector<int>{15, 12})) << c.what;
    } else {
      ASSERT_EQ(r.tuple_ids.size(), 1u) << c.what;
      EXPECT_EQ(r.tuple_ids[0], c.rows[0]) << c.what;
    }
  }
  r = run(cat({Peer::statement_id(id), Peer::scroll_fetch(9, 0, 4096)}));
  EXPECT_EQ(r.first_error(), -1224);
  // A plain cursor takes no scroll fetch.
  r = run(cat({Peer::statement_id(id), Peer::code(10), Peer::code(6), Peer::scroll_fetch(1, 0, 4096)}));
  EXPECT_EQ(r.first_error(), -482);
}

// Under OPTOFC a cursor read to its end closes itself and says so after the done reply
// (an autofree one releases its statement with it); one not yet at its end, a scroll
// cursor and every cursor of a client without OPTOFC stay open until CLOSE.
TEST_F(SessionTest, under_optofc_a_cursor_read_to_its_end_closes_itself) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  for (int i = 1; i <= 3; ++i) run(insert("oc", i));
  Replies r = run(Peer::prepare("select from_cv from relate where name = 'oc' order by from_cv"));
  const int id = r.descs[0].id;
  auto open_fetch = [&](std::initializer_list<Bytes> markers, int bufsize) {
    Bytes b = Peer::statement_id(id);
    for (const Bytes &m : markers) b = cat({b, m});
    return run(cat({b, Peer::code(6), Peer::fetch(bufsize)}));
  };
  r = open_fetch({}, 4096);
  EXPECT_EQ(r.codes, (std::vector<int>{14, 14, 14, 15, 12})) << "no OPTOFC: the cursor stays open";
  r = run(cat({Peer::statement_id(id), Peer::fetch(4096)}));
  EXPECT_EQ(r.codes, (std::vector<int>{15, 12}));

  for (const char *off : {"0", "11"}) {
    run(environment("OPTOFC", off));
    r = open_fetch({}, 4096);
    EXPECT_EQ(r.codes, (std::vector<int>{14, 14, 14, 15, 12})) << "OPTOFC=" << off;
  }
  run(environment("OPTOFC", "1"));
  r = open_fetch({}, 4096);
  EXPECT_EQ(r.codes, (std::vector<int>{14, 14, 14, 15, 10, 12}));
  r = run(cat({Peer::statement_id(id), Peer::fetch(4096)}));
  EXPECT_EQ(r.first_error(), -400) << "closed by the server";
  r = run(cat({Peer::statement_id(id), Peer::code(10)}));
  EXPECT_EQ(r.codes, std::vector<int>{12}) << "a CLOSE after it is harmless";

  // One row per fetch: the notice comes with the block that reaches the end.
  r = open_fetch({}, 4);
  EXPECT_EQ(r.codes, (std::vector<int>{14, 12}));
  r = run(cat({Peer::statement_id(id), Peer::fetch(4), Peer::statement_id(id), Peer::fetch(4)}));
  EXPECT_EQ(r.codes, (std::vector<int>{14, 14, 12}));
  r = run(cat({Peer::statement_id(id), Peer::fetch(4)}));
  EXPECT_EQ(r.codes, (std::vector<int>{15, 10, 12}));

  // A scroll cursor keeps its rows.
  r = run(cat({Peer::statement_id(id), Peer::code(24), Peer::code(6), Peer::scroll_fetch(1, 0, 4096),
               Peer::scroll_fetch(1, 0, 4096)}));
  EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), 10), 0);
  r = run(cat({Peer::statement_id(id), Peer::scroll_fetch(3, 0, 4096)}));
  EXPECT_EQ(r.tuples.size(), 3u);
  run(cat({Peer::statement_id(id), Peer::code(10)}));

  // AUTOFREE: the statement goes with the cursor.
  r = open_fetch({Peer::code(108)}, 4096);
  EXPECT_EQ(r.codes, (std::vector<int>{14, 14, 14, 15, 10, 12}));
  r = run(cat({Peer::statement_id(id), Peer::code(6)}));
  EXPECT_EQ(r.first_error(), -410);
}

}  // namespace

namespace {

// The requests that do here what another one does, and those read and dropped.
TEST_F(SessionTest, requests_that_pass_on_or_are_read_and_dropped) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  run(insert("af", 1));
  Replies r = run(Peer::prepare("select from_cv from relate where name = 'af'"));
  const int id = r.descs[0].id;
  // 111: the description with the id.
  r = run(cat({Peer::statement_id(id), Peer::code(111)}));
  ASSERT_EQ(r.descs.size(), 1u);
  EXPECT_EQ(r.descs[0].id, id);
  // 87 opens as 6 does; 108 makes the CLOSE release the statement.
  r = run(cat({Peer::statement_id(id), Peer::code(108), Peer::code(87), Peer::fetch(4096)}));
  ASSERT_EQ(r.tuples.size(), 1u);
  r = run(cat({Peer::statement_id(id), Peer::code(10), Peer::statement_id(id), Peer::code(6)}));
  EXPECT_EQ(r.first_error(), -410);
  // 115 begins a transaction with no reply of its own.
  r = run(Peer::code(115));
  EXPECT_EQ(r.codes, std::vector<int>{12});
  r = run(Peer::code(84));
  EXPECT_EQ(r.txflags, std::vector<int>{1});
  run(Peer::code(20));
  // 59 runs the current statement as EXECUTE does.
  r = run(Peer::prepare("insert into relate (from_cv, to_cv, name) values (5, 5, 'proc')"));
  r = run(cat({Peer::statement_id(r.descs[0].id), Peer::code(59)}));
  ASSERT_EQ(r.dones.size(), 1u);
  EXPECT_EQ(r.dones[0].rows, 1);
  // 100 (two return types, the second of an extended type with its names) and 105 are
  // read in step and answered with nothing.
  Bytes types{0x00, 0x64, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0, 0, 0, 4, 0x00, 0x28};
  sqlipeer::puttext(types, "own");
  sqlipeer::puttext(types, "typ");
  sqlipeer::put32(types, 10);
  r = run(cat({types, Bytes{0x00, 0x69, 0, 0, 0, 7}, Peer::code(84)}));
  EXPECT_EQ(r.codes, (std::vector<int>{84, 12}));
  // 133: rows of varying size, each with its length.
  r = run(Peer::prepare("insert into bind (has_asm, has_bound_bs, has_parent, has_child) values (?, ?, ?, ?)"));
  Bytes lengths{0x00, 0x85, 0x00, 0x02};
  for (int i = 1; i <= 2; ++i) {
    sqlipeer::put32(lengths, 16);
    Bytes row = int_row({9200, i, 0, 0});
    lengths.insert(lengths.end(), row.begin(), row.end());
  }
  r = run(cat({Peer::statement_id(r.descs[0].id), Peer::code(6), lengths}));
  EXPECT_TRUE(r.errors.empty()) << r.first_error();
  EXPECT_EQ(count_rows(dir, "select count(*) from bind where has_asm = 9200"), 2);
  // An insert cursor is not fetched.
  r = run(Peer::fetch(4096));
  EXPECT_EQ(r.first_error(), -488);
}

}  // namespace
