// Tests of the server's statements over a socket pair: every value type of a value list
// with its NULL, the input description, the database list, a statement of the longest
// text, and the errors of real conditions (a duplicate key, a lock held past the wait,
// a full database) with their SQL and ISAM codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks.h"
#include "srv_fixture.h"
#include "types/decimal.h"
#include "types/dtime.h"
#include "types/int8.h"

using sqlipeer::Bytes;
using sqlipeer::Peer;
using sqlipeer::Replies;
using srvtest::cat;
using srvtest::decode;
using srvtest::SessionTest;

namespace {

Bytes be(uint64_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
  return b;
}

// A decimal's wire form: a text field of its stored form (digit pairs + 1 bytes), for
// the value 0.D1 D2 ... x 100^EXPONENT (base-100 digits; SIGN 1 positive, 0 negative).
Bytes decimal(int sign, int exponent, std::vector<uint8_t> digits) {
  dec_t d{};
  EXPECT_EQ(decload(&d, sign, exponent, digits.data(), (int)digits.size()), 0);
  Bytes stored((size_t)d.ndigits + 1);
  stdecimal(&d, stored.data(), (int)stored.size());
  Bytes b;
  sqlipeer::puttext(b, std::string(stored.begin(), stored.end()));
  return b;
}

Bytes lengthed(const std::string &s) {
  Bytes b = be(s.size(), 4);
  b.insert(b.end(), s.begin(), s.end());
  if (s.size() & 1) b.push_back(0);
  return b;
}

// "select ?" with one value: the value as the server took it, in its text form.
std::string echo(SessionTest &t, const Bytes &value) {
  Replies r = t.run(cat({Peer::prepare("select ?"), Peer::value_list({value}), Peer::code(16), Peer::code(11)}));
  if (!r.errors.empty()) return "ERR" + std::to_string(r.first_error());
  if (r.descs.empty() || r.tuples.empty()) return "none";
  return decode(r.descs[0], r.tuples[0]);
}

TEST_F(SessionTest, every_value_type_is_taken_with_its_null) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  double two_and_half = 2.5;
  uint64_t dbits;
  std::memcpy(&dbits, &two_and_half, 8);
  float quarter = 0.25f;
  uint32_t fbits;
  std::memcpy(&fbits, &quarter, 4);
  dtime_t dt{};
  dt.qualifier = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  // The value's digits: the year as two base-100 digits before the point, then a pair
  // per unit.
  Bytes dt_field = decimal(1, 2, {20, 26, 12, 18, 3, 24, 24});
  tqz_int8_t i8;
  biginttotqz_int8(-5000000000LL, &i8);
  char i8b[10];
  stint8(&i8, i8b);
  Bytes text_field;
  sqlipeer::puttext(text_field, "abc");
  struct Case {
    const char *what;
    int type;
    int word;
    Bytes data;
    const char *want;
  } cases[] = {
      {"CHAR", 0, 0, text_field, "abc"},
      {"VARCHAR", 13, 0, text_field, "abc"},
      {"NCHAR", 15, 0, text_field, "abc"},
      {"NVARCHAR", 16, 0, text_field, "abc"},
      {"SMALLINT 7", 1, 0x0500, be(7, 2), "7"},
      {"SMALLINT -2", 1, 0x0500, be(0xfffe, 2), "-2"},
      {"INTEGER", 2, 0x0A00, be(123456, 4), "123456"},
      {"SERIAL", 6, 0x0A00, be(9, 4), "9"},
      {"DATE", 7, 0x0A00, be(45000, 4), "45000"},
      {"FLOAT", 3, 0, be(dbits, 8), "2.5"},
      {"SMALLFLOAT", 4, 0, be(fbits, 4), "0.25"},
      {"DECIMAL whole", 5, 0x0700, decimal(1, 4, {1, 23, 45, 67}), "1234567"},
      {"DECIMAL negative fraction", 5, 0x0501, decimal(0, 1, {12, 50}), "-12.5"},
      {"MONEY", 8, 0x0702, decimal(1, 2, {1, 0, 25}), "100.25"},
      {"DATETIME", 10, dt.qualifier, dt_field, "2026-12-18 03:24:24"},
      {"INT8", 17, 0x1300, Bytes(i8b, i8b + 10), "-5000000000"},
      {"BIGINT", 52, 0x1300, be((uint64_t)-7000000000LL, 8), "-7000000000"},
      {"LVARCHAR", 43, 0, lengthed("long text"), "long text"},
      {"BOOLEAN", 45, 0, lengthed("t"), "1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(echo(*this, Peer::value(c.type, c.word, c.data)), c.want) << c.what;
    EXPECT_EQ(echo(*this, Peer::null_value(c.type)), "~") << c.what << " NULL";
  }
  // A collection value is read in step and refused; the session goes on.
  EXPECT_EQ(echo(*this, Peer::value(19, 0, lengthed("xyz"))), "ERR-1260");
  EXPECT_EQ(echo(*this, Peer::value(2, 0x0A00, be(5, 4))), "5");
}

TEST_F(SessionTest, an_insert_describes_its_marks_as_input_and_row_columns) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  Replies r = run(Peer::prepare("insert into attrib (name, intval, floatval, textval, binval, is_attr_of) "
                                "values (?, ?, ?, ?, ?, 7 + ?)"));
  ASSERT_EQ(r.descs.size(), 1u);
  const sqlipeer::Description &d = r.descs[0];
  EXPECT_EQ(d.kind, 6);
  ASSERT_EQ(d.ncols, 6);
  std::vector<int> types, lens;
  for (const auto &c : d.cols) {
    types.push_back(c.type);
    lens.push_back(c.len);
  }
  EXPECT_EQ(types, (std::vector<int>{13, 2, 3, 12, 11, 13}));
  EXPECT_EQ(lens, (std::vector<int>{32, 4, 8, 56, 56, 255}));
  EXPECT_EQ(d.rowsize, 33 + 4 + 8 + 56 + 56 + 256);
  r = run(cat({Peer::statement_id(d.id), Peer::code(124)}));
  ASSERT_EQ(r.params.size(), 6u);
  EXPECT_EQ(r.params[3].type, 12);
  EXPECT_EQ(r.params[1].len, 4);
}

TEST_F(SessionTest, the_database_list_names_the_databases_of_the_data_directory) {
  start();
  Replies r = run(Peer::code(26));
  EXPECT_EQ(r.names, std::vector<std::string>{"proj"});
  EXPECT_EQ(r.codes.back(), 12);
}

TEST_F(SessionTest, a_statement_of_65535_bytes_runs) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  std::string head = "select count(*) from relate where name = '", tail = "'";
  std::string text = head + std::string(65535 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(text.size(), 65535u);
  Replies r = run(cat({Peer::prepare(text), Peer::code(16)}));
  ASSERT_TRUE(r.errors.empty()) << r.first_error();
  ASSERT_EQ(r.tuples.size(), 1u);
  EXPECT_EQ(decode(r.descs[0], r.tuples[0]), "0");
}

// The errors of real conditions reach the client with the codes of the error table.
TEST_F(SessionTest, real_conditions_give_their_sql_and_isam_codes) {
  start();
  run(Peer::database("//tsrsrv/proj"));
  // A duplicate key of relate's unique (from_cv, to_cv, name).
  run(insert("dup", 1));
  Replies r = run(insert("dup", 1));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].sqlcode, -239);
  EXPECT_EQ(r.errors[0].isam, -100);
  // A writer lock held by another session past this session's wait of one second.
  tessaron::Session other;
  tessaron::Outcome o;
  ASSERT_EQ(other.open_database("", "proj", false, o), 0);
  ASSERT_EQ(other.begin(o), 0);
  run(Peer::statement("set lock mode to wait 1", {}));
  r = run(insert("locked", 2));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].sqlcode, -271);
  EXPECT_EQ(r.errors[0].isam, -107);
  ASSERT_EQ(other.rollback(o), 0);
  r = run(insert("locked", 2));
  EXPECT_TRUE(r.errors.empty());
  // A database at its size limit: a long text no longer fits.
  Tsr_set_max_pages(40);
  run(Peer::database("//tsrsrv/proj"));
  Tsr_set_max_pages(0);
  r = run(cat({Peer::prepare("insert into attrib (name, textval) values (?, ?)"),
               Peer::value_list({Peer::value(0, 0, [] {
                                   Bytes b;
                                   sqlipeer::puttext(b, "big");
                                   return b;
                                 }()),
                                 Peer::value(12, 0, Peer::descriptor(0))}),
               Peer::blob_values({std::string(400000, 'z')}), Peer::code(7)}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].sqlcode, -271);
  EXPECT_EQ(r.errors[0].isam, -131);
}

}  // namespace
