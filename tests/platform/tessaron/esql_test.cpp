// The embedded-SQL calls over the stand-in server: every statement shape the database
// layer sends, the NULL and indicator rules, locators, cursors, static statements, the
// error codes produced by real conditions, the test hooks and refused statement texts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "tsr_fixture.h"

using namespace tsrtest;

namespace {

// One statement of the table: a select gives ROWS (COLUMNS read as text), any other
// statement SQLCODE with ISAM (errors) or the new serial and the rows touched.
struct Case {
  const char *text;
  std::vector<In> in;
  // Also chooses the path through the test: above 0 the text goes to query, and at 0 it goes to
  // exec.
  int columns;        // > 0: a select read with a cursor
  const char *rows;   // selects: rows joined by ";", columns by "|", NULL "~"
  int sqlcode = 0;    // others
  // Both meanings come from sqlerrd[1]. A statement that succeeds without making a serial, such as
  // an update or an insert into bind, leaves 0 there.
  int isam_or_serial = 0;
  int touched = -1;   // -1: not checked
};

// The id is not among the fourteen columns, so the server numbers the row and reports the number
// in sqlerrd[1]. The runs of tabs stay in the text, and the dialect has to skip them.
const char *const compver_insert =
    "insert into compver \t\t\t\t(subsystem, cvtype, name, version, owner, status, \t\t\t\tcreate_time, "
    "modify_time, is_asm, is_model, is_product, \t\t\t\thas_cvtype, has_model, release) \t\t\tvalues (?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The four name parts identify one row: in the table, a second insert with the same four is
// refused with -239 although the owner differs.
const char *const by_name = "select id from compver where subsystem = ? and cvtype = ? \t\t and name = ? and version = ?";
const char *const child_by_name =
    "select has_child from bind, compver where has_asm = ? and has_parent = ? \t\t and has_child = compver.id and "
    "name = ?";
// The inner "is not null" is needed: NOT IN over a list with a NULL in it is never true, and
// nothing would be deleted. The table runs this twice. First release 600 is still used by CV 600,
// so no row is touched; then 601 has been added with no CV using it, and one row goes.
const char *const unreferenced_releases =
    "delete from release where id not in ( select unique ( release ) from compver where release is not null )";

// Run in order on a fresh database: later rows see what earlier rows wrote.
const Case layer_cases[] = {
    // Reading the first rows.
    {by_name, {S("demo"), S("model"), S("demo"), S("1")}, 1, "100"},
    {by_name, {S("AC"), S("cvtype"), S("attype"), S("1")}, 1, "11"},
    {"select has_child from bind where has_asm = ? and has_parent = ?", {I(1), I(1)}, 1, "2"},
    {child_by_name, {I(100), I(101), S("cvtypes")}, 1, "102"},
    {child_by_name, {I(100), I(102), S("project")}, 1, "110"},
    {"select unique count ( * ) from bsite where is_bsite_of = ?", {I(2)}, 1, "4"},
    {"select count ( * ) from bind where has_asm = ?", {I(100)}, 1, "10"},
    {"select unique has_child from bind, compver \t\twhere has_asm = ? and has_child = compver.id and is_asm > 0",
     {I(100)}, 1, "110"},
    {"select id, tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs from bsite where info matches ?",
     {S("demo/cvtype/[pm]*")}, 7, "ERR-608/0"},  // ui_info is TEXT: the layer reads it through a locator
    {"select id from bsite where info matches ?", {S("*/attype/?n*")}, 1, "14"},
    {"select has_next_bs from bsite where id = ?", {I(28)}, 1, "-28"},
    {"select count(*) from systables where tabname in ('attrib', 'bind', 'bsite', 'compver', 'relate')", {}, 1, "5"},
    {"select info from control where id = ?", {I(3)}, 1, "0112"},
    {"select has_super_type from compver where id = ?", {I(130)}, 1, "23"},
    {"select has_super_type from compver where id = ?", {I(110)}, 1, "~"},
    {"select max ( id ) from compver", {}, 1, "131"},
    {"select cvtype , name from compver where id = ?", {I(40)}, 2, "admin|admin"},
    {"select is_bsite_of, count(*) from bsite, bind \t\twhere is_bsite_of = bind.has_child and bind.has_asm = ? and "
     "\t\tbind.has_parent = ? group by is_bsite_of",
     {I(100), I(101)}, 2, "102|3;103|2;104|1"},
    {"select id from compver where id = ?", {I(9999)}, 1, ""},
    // Component versions and releases.
    {compver_insert,
     {S("demo"), S("project"), S("p1"), S("1"), S("alice"), S("225"), I(1000), I(1000), I(1), I(0), N(), I(110),
      I(100), N()},
     0, nullptr, 0, 600, 1},
    {compver_insert,
     {S("demo"), S("project"), S("p1"), S("1"), S("bob"), S("225"), I(1), I(1), I(1), I(0), N(), I(110), I(100), N()},
     0, nullptr, -239, -100, -1},
    {"select status, owner, is_asm, is_product, release, has_super_type from compver where id = ?", {I(600)}, 6,
     "225|alice|1|~|~|~"},
    {"insert into release ( name ) values ( ? )", {S("r1")}, 0, nullptr, 0, 600, 1},
    {"update compver set release = ? where id = ?", {I(600), I(600)}, 0, nullptr, 0, 0, 1},
    {unreferenced_releases, {}, 0, nullptr, 0, 0, 0},
    {"insert into release ( name ) values ( '' )", {}, 0, nullptr, 0, 601, 1},
    {"select id from release where name = ''", {}, 1, "601"},
    {unreferenced_releases, {}, 0, nullptr, 0, 0, 1},
    {"select name from release where id = ?", {I(600)}, 1, "r1"},
    {"update compver set modify_time = ? where id = ?", {I(2000), I(600)}, 0, nullptr, 0, 0, 1},
    {"select modify_time from compver where id = ?", {I(600)}, 1, "2000"},
    {"select unique name from compver where cvtype = 'project'", {}, 1, "p1"},
    {"select unique version from compver where subsystem = ? and cvtype = ?", {S("demo"), S("project")}, 1, "1"},
    {"select unique subsystem from compver  where cvtype = ?", {S("project")}, 1, "demo"},
    // Acceleration keys: an empty value is NULL, and NULL counts as one value.
    {"insert into acckeys ( attr_name , attr_value ) values ( ? , ? )", {S("platform"), S("linux")}, 0, nullptr, 0, 600, 1},
    {"insert into acckeys ( attr_name , attr_value ) values ( ? , ? )", {S("platform"), S("")}, 0, nullptr, 0, 601, 1},
    {"insert into acckeys ( attr_name , attr_value ) values ( ? , ? )", {S("platform"), S("")}, 0, nullptr, -239, -100, -1},
    {"select acc_key from acckeys where attr_name = ? and attr_value is null", {S("platform")}, 1, "601"},
    {"select acc_key from acckeys where attr_name = ? and attr_value = ?", {S("platform"), S("linux")}, 1, "600"},
    {"update compver set acc_key_4 = ? where id = ?", {I(600), I(600)}, 0, nullptr, 0, 0, 1},
    {"update compver set acc_key_4 = ? where acc_key_4 is not null and id >= ? and id < ?", {I(601), I(0), I(1000)},
     0, nullptr, 0, 0, 1},
    {"select acc_key_4 from compver where id = ?", {I(600)}, 1, "601"},
    {"update compver set acc_key_4 = NULL where id = ?", {I(600)}, 0, nullptr, 0, 0, 1},
    // Binding sites and bindings.
    {"insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs) \t\t\tvalues (?, ?, ?, ?)",
     {I(600), I(120), S("s1"), I(-5)}, 0, nullptr, 0, 600, 1},
    {"insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs, info) \t\t\tvalues (?, ?, ?, ?, ?)",
     {I(600), I(120), S("s2"), I(-6), S("demo/file/x")}, 0, nullptr, 0, 601, 1},
    {"update bsite set has_next_bs = ? where id = ?", {I(601), I(600)}, 0, nullptr, 0, 0, 1},
    {"select id from bsite where is_bsite_of = ? and has_next_bs < 0", {I(600)}, 1, "601"},
    {"select id from bsite where is_bsite_of = ? and has_next_bs = ? and id != ?", {I(600), I(601), I(0)}, 1, "600"},
    {"insert into \t\t\tbind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time) \t\t\t"
     "values (?, ?, ?, ?, ?, ?, ?)",
     {I(600), I(600), I(600), I(112), I(1), I(2), I(3)}, 0, nullptr, 0, 0, 1},
    {"insert into bind(has_asm, has_bound_bs, has_parent, has_child,  \t\t\tcreate_time, sync_time, wa_time) values "
     "(?, ?, ?, ?, ?, ?, ?)",
     {I(600), I(600), I(600), I(111), I(1), I(2), I(3)}, 0, nullptr, -239, -100, -1},
    {"select unique bsite.id from bsite where bsite.is_bsite_of = ? and bsite.id not in ( select has_bound_bs from "
     "bind where has_asm = ? and has_parent = ? )",
     {I(600), I(600), I(600)}, 1, "601"},
    {"update bind set (has_child, create_time, sync_time) = \t\t\t(?, ?, ?) where has_asm = ? and has_bound_bs = ?",
     {I(111), I(5), I(6), I(600), I(600)}, 0, nullptr, 0, 0, 1},
    {"update bind set (has_parent, has_bound_bs, create_time) \t\t\t= (?, ?, ?) where has_asm = ? and has_bound_bs = ?",
     {I(600), I(601), I(7), I(600), I(600)}, 0, nullptr, 0, 0, 1},
    {"select has_bound_bs, has_child, create_time \t\t\t\tfrom bind where has_asm = ? and has_parent = ?",
     {I(600), I(600)}, 3, "601|111|7"},
    {"update bind set wa_time = ? where has_asm = ?", {I(9), I(600)}, 0, nullptr, 0, 0, 1},
    {"select sync_time from bind \t\t\twhere has_asm = ? and has_bound_bs = ?", {I(600), I(601)}, 1, "6"},
    {"select wa_time from bind where has_asm = ? and has_bound_bs = ?", {I(600), I(601)}, 1, "9"},
    {"select count(*) from bind \t\t\twhere has_asm = ? and has_bound_bs = ?", {I(600), I(601)}, 1, "1"},
    {"select compver.name, bind.has_child, bind.create_time \t\tfrom compver, bind where has_asm = ? and "
     "\t\thas_parent = ? and has_child = compver.id",
     {I(600), I(600)}, 3, "module|111|7"},
    {"delete from bind where has_asm = ? and has_bound_bs = ?", {I(600), I(601)}, 0, nullptr, 0, 0, 1},
    {"delete from bsite where id = ?", {I(601)}, 0, nullptr, 0, 0, 1},
    // Relationships.
    {"insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)",
     {I(600), I(110), S("successor"), I(7)}, 0, nullptr, 0, 0, 1},
    {"insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)",
     {I(600), I(110), S("successor"), I(8)}, 0, nullptr, -239, -100, -1},
    {"select count ( * ) from relate where from_cv = ? and name = 'successor'", {I(600)}, 1, "1"},
    {"update relate set create_time = ? where from_cv = ? and to_cv = ? and name = ?",
     {I(11), I(600), I(110), S("successor")}, 0, nullptr, 0, 0, 1},
    {"select from_cv, to_cv, name from relate where to_cv in ( ?, ? ) and not name matches ?",
     {I(110), I(111), S("pre*")}, 3, "600|110|successor"},
    // Attributes.
    {"insert into attrib (name, modify_time, textval, strval, intval, floatval, is_attr_of, has_attype) values (?, ?, "
     "?, ?, ?, ?, ?, ?)",
     {S("note"), I(9), S("hello"), S("hello"), N(), N(), I(600), I(130)}, 0, nullptr, 0, 600, 1},
    {"select is_attr_of from attrib where name = ? and strval = ? for read only", {S("note"), S("hello")}, 1, "600"},
    {"select unique(strval) from attrib where name = ? for read only", {S("note")}, 1, "hello"},
    {"select is_attr_of from attrib where name = ? and (strval = '' or strval is null) for read only", {S("note")}, 1, ""},
    {"select textval from attrib where name = ? and strval = ?  and is_attr_of = ? for read only",
     {S("note"), S("hello"), I(600)}, 1, "ERR-608/0"},  // a TEXT column reads through a locator only
    {"select count ( * ) from attrib where has_attype = ?", {I(130)}, 1, "1"},
    {"select length(textval) from attrib where id = ?", {I(600)}, 1, "5"},
    // Control rows.
    {"update control set info = ? where id = ?", {S("3"), I(5)}, 0, nullptr, 0, 0, 1},
    {"insert into control ( id , nextid , info ) values ( ? , 0 , ? )", {I(50), S("custom")}, 0, nullptr, 0, 0, 1},
    {"insert into control ( id , info ) values ( ? , ? )", {I(50), S("again")}, 0, nullptr, -239, -100, -1},
    {"delete from control where id = ?", {I(50)}, 0, nullptr, 0, 0, 1},
    {"delete from compver where id = ?", {I(600)}, 0, nullptr, 0, 0, 1},
    // Session statements.
    {"set isolation to dirty read", {}, 0, nullptr, 0, 0, -1},
    {"set isolation to committed read", {}, 0, nullptr, 0, 0, -1},
    {"set isolation to cursor stability", {}, 0, nullptr, 0, 0, -1},
    {"set isolation to repeatable read", {}, 0, nullptr, 0, 0, -1},
    {"set lock mode to not wait", {}, 0, nullptr, 0, 0, -1},
    {"set lock mode to wait", {}, 0, nullptr, 0, 0, -1},
    {"set lock mode to wait 5", {}, 0, nullptr, 0, 0, -1},
    {"set explain off", {}, 0, nullptr, 0, 0, -1},
    {" lock table attrib in share mode", {}, 0, nullptr, -255, 0, -1},
    {"begin work", {}, 0, nullptr, 0, 0, -1},
    {"begin work", {}, 0, nullptr, -535, 0, -1},
    {" lock table compver in share mode", {}, 0, nullptr, 0, 0, -1},
    {" lock table nosuch in share mode", {}, 0, nullptr, -206, -111, -1},
    {"commit work", {}, 0, nullptr, 0, 0, -1},
    {"commit work", {}, 0, nullptr, -255, 0, -1},
    // Unknown names are the server's errors, found at PREPARE.
    {"select id from nosuch", {}, 1, "ERR-206/-111"},
    {"select nosuch from compver", {}, 1, "ERR-217/0"},
    {"select id from compver, bsite", {}, 1, "ERR-324/0"},
};

// The rows name serials from earlier rows as plain numbers. The first CV, release, acceleration
// key, binding site and attribute are each 600 because every table counts for itself, so an insert
// added in the middle shifts the numbers expected further down.
TEST_F(TsrTest, every_statement_shape_of_the_layer_runs_with_its_rows_codes_and_serials) {
  for (const Case &c : layer_cases) {
    SCOPED_TRACE(c.text);
    if (c.columns > 0) {
      // query reports a failure in its result as "ERR", the code, "/" and the ISAM code. That is
      // how expected errors such as "ERR-206/-111" fit into the rows field.
      EXPECT_EQ(query(c.text, c.in, c.columns), c.rows);
      continue;
    }
    EXPECT_EQ(exec(c.text, c.in), c.sqlcode);
    if (c.sqlcode < 0) {
      EXPECT_EQ(sqlca.sqlerrd[1], c.isam_or_serial);
    } else {
      EXPECT_EQ(sqlca.sqlerrd[1], c.isam_or_serial);
      // Statements such as "begin work" have no meaningful row count and carry -1, which skips
      // this check.
      if (c.touched >= 0) {
        EXPECT_EQ(sqlca.sqlerrd[2], c.touched);
      }
    }
  }
}

// Every statement of the statistics refresh, as the utility layer sends it.
TEST_F(TsrTest, every_update_statistics_form_runs) {
  // Each table is paired with one of its columns for the HIGH form, so the second pair gives
  // "UPDATE STATISTICS HIGH for table bind( has_asm ) ;".
  const char *tables[][2] = {{"attrib", "id"}, {"bind", "has_asm"}, {"bsite", "id"}, {"compver", "name"},
                             {"control", "id"}, {"relate", "to_cv"}, {"release", "name"}};
  EXPECT_EQ(sqli_exec_immed("UPDATE STATISTICS;"), 0);
  for (auto &t : tables) {
    std::string m = std::string("UPDATE STATISTICS MEDIUM for table ") + t[0] + " distributions only;";
    std::string h = std::string("UPDATE STATISTICS HIGH for table ") + t[0] + "( " + t[1] + " ) ;";
    EXPECT_EQ(sqli_exec_immed(m.c_str()), 0) << m;
    EXPECT_EQ(sqli_exec_immed(h.c_str()), 0) << h;
  }
  // LOW with several columns is accepted like the other levels. In the dialect the levels and
  // column lists leave no trace: the forms for one table come down to ANALYZE of that table.
  EXPECT_EQ(sqli_exec_immed("UPDATE STATISTICS LOW for table compver( is_asm, subsystem, cvtype, name, version, "
                            "is_product, has_cvtype ) ;"),
            0);
  EXPECT_EQ(sqli_exec_immed("UPDATE STATISTICS LOW for table relate( name, from_cv, to_cv, create_time ) ;"), 0);
  // An unknown table is still an error, with the same code as for a select from one.
  EXPECT_EQ(sqli_exec_immed("update statistics high for table nosuch ( id )"), -206);
}

TEST_F(TsrTest, refused_texts_run_nothing_and_leave_the_database_unchanged) {
  // Several of the refused texts begin with a complete delete or update. If its first part ran
  // before the rest was refused, this copy of the rows would no longer match.
  std::string before = query("select id, name, status from compver", {}, 3);
  // The statement is well formed, so its length of more than a million characters is what gets it
  // refused.
  std::string huge = "select id from compver where name = '" + std::string(1 << 20, 'x') + "'";
  const char *texts[] = {
      "delete from compver where id = 1; delete from compver",
      "update compver set name = 'x' where id = 1; drop table compver",
      "delete from compver;;",
      "selec id from compver",
      "remove from compver",
      "delete from compver where name = 'abc",
      "delete from compver where name = \"abc",
      "delete from compver where id = 1 -- comment",
      "pragma writable_schema = on",
      "attach database '/tmp/x' as x",
      "drop table compver",
      "create table x (a integer)",
      "delete from compver where load_extension('x') = 1",
      "delete from compver where id = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))"
      "))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))",
      "delete from compver where id in (select id from compver union select 1)",
      "delete from compver where id = 1 or 1 = 1 order by id",
      "update compver set name = ? where",
      "",
      huge.c_str(),
  };
  long count = Tsr_stmt_count();
  for (const char *t : texts) {
    // Cut to 80 characters, since the huge text would otherwise fill the failure message.
    SCOPED_TRACE(std::string(t).substr(0, 80));
    // Both ways in are tried, immediate execution and PREPARE. The second returns a null entry and
    // leaves the code in sqlca.
    EXPECT_EQ(sqli_exec_immed(t), -201);
    EXPECT_EQ(sqli_prep(1, "bad_qid", t, nullptr, nullptr, -1, 0, 0), nullptr);
    EXPECT_EQ(sqlca.sqlcode, -201);
  }
  // An unchanged count shows that no refused text got as far as being counted as a statement sent
  // to the server.
  EXPECT_EQ(Tsr_stmt_count(), count);
  EXPECT_EQ(query("select id, name, status from compver", {}, 3), before);
}

TEST_F(TsrTest, empty_strings_and_int_min_are_sent_as_null_unless_blank_strings_are_kept) {
  ASSERT_EQ(exec("insert into control ( id , info ) values ( ? , ? )", {I(60), S("")}), 0);
  EXPECT_EQ(query("select info from control where id = ?", {I(60)}, 1), "~");
  // Set while the database is already open, so the variable has to take effect in the middle of a
  // session.
  setenv("BLANK_STRINGS_NOT_NULL", "1", 1);
  ASSERT_EQ(exec("insert into control ( id , info ) values ( ? , ? )", {I(61), S("")}), 0);
  EXPECT_EQ(query("select info from control where id = ? and info is not null", {I(61)}, 1), "");
  // An empty string and no row at all both read as "" in the query before, so it is this count of
  // 1 that proves the row is there and not NULL.
  EXPECT_EQ(query("select count(*) from control where id = ? and info = ''", {I(61)}, 1), "1");
  // The environment belongs to the whole process, and a leftover value would change how later
  // tests store empty strings.
  unsetenv("BLANK_STRINGS_NOT_NULL");

  // int and long host variables holding 0x80000000, and a negative indicator.
  int iv = (int)0x80000000u;
  long lv;
  rsetnull(CLONGTYPE, (char *)&lv);
  int id = 62;
  // A negative indicator wins over the data: the buffer holds "set", and the column still becomes
  // NULL.
  int16_t neg = -1;
  char text[] = "set";
  sqlvar in[4] = {};
  in[0].sqltype = CINTTYPE, in[0].sqldata = (char *)&id;
  in[1].sqltype = CINTTYPE, in[1].sqldata = (char *)&iv;
  in[2].sqltype = CLONGTYPE, in[2].sqldata = (char *)&lv;
  in[3].sqltype = CCHARTYPE, in[3].sqldata = text, in[3].sqlind = &neg;
  static sqli_stmt_rec rec;
  ASSERT_EQ(sqli_stmt(1, &rec, "insert into attrib (id, intval, is_attr_of, name) values (?, ?, ?, ?)", 4, in, nullptr,
                      nullptr, nullptr, nullptr, -1, 0, 0),
            0);
  EXPECT_EQ(query("select intval, is_attr_of, name from attrib where id = ?", {I(62)}, 3), "~|~|~");

  // A NULL read into an int gets the null value, and the indicator says NULL.
  int out = 5;
  int16_t ind = 0;
  sqlvar o{};
  o.sqltype = CINTTYPE, o.sqldata = (char *)&out, o.sqlind = &ind;
  sqlvar key{};
  key.sqltype = CINTTYPE, key.sqldata = (char *)&id;
  static sqli_curs_rec sel;
  ASSERT_EQ(sqli_slct(1, &sel, "select intval from attrib where id = ?", 1, &key, 1, &o, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(out, INT_MIN);
}

TEST_F(TsrTest, output_texts_are_cut_to_their_buffer_with_the_full_length_in_the_indicator) {
  // Room for three characters and the NUL, so "case_preserved_name" arrives as "cas". The
  // indicator gets the full length, 19, from which a caller can size a larger buffer.
  char buf[4];
  int16_t ind = 0;
  sqlvar o{};
  o.sqltype = CVCHARTYPE, o.sqllen = sizeof buf, o.sqldata = buf, o.sqlind = &ind;
  static sqli_curs_rec sel;
  ASSERT_EQ(sqli_slct(1, &sel, "select info from control where id = 18", 0, nullptr, 1, &o, 1, 0, nullptr, 0), 0);
  EXPECT_STREQ(buf, "cas");
  EXPECT_EQ(ind, (int16_t)std::strlen("case_preserved_name"));
  // The cut is a warning and not an error: the call returned 0, and sqlwarn1 is the flag to look
  // at.
  EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 'W');
  // Integers read into text, and texts read into integers.
  long n = 0;
  o.sqltype = CLONGTYPE, o.sqldata = (char *)&n;
  static sqli_curs_rec sel2;
  ASSERT_EQ(sqli_slct(1, &sel2, "select info from control where id = 3", 0, nullptr, 1, &o, 1, 0, nullptr, 0), 0);
  // The column holds the text "0112". It is read as a decimal number, so the leading zero does not
  // make it octal, which would give 74.
  EXPECT_EQ(n, 112);
  static sqli_curs_rec sel3;
  // Row 10 holds "member_status", which is no number, so the conversion fails with its own code.
  EXPECT_EQ(sqli_slct(1, &sel3, "select info from control where id = 10", 0, nullptr, 1, &o, 1, 0, nullptr, 0), -1213);
}

TEST_F(TsrTest, locators_write_text_and_bytes_and_are_allocated_by_the_run_time_on_fetch) {
  std::string text = "line one\nline two";
  loc_t w{};
  w.loc_loctype = LOCMEMORY;
  w.loc_type = SQLTEXT;
  w.loc_buffer = text.data();
  // The text has 17 characters and the size sent is 18. The read below returns 17, so the closing
  // NUL is not stored as part of a TEXT value.
  w.loc_bufsize = w.loc_size = (int32_t)text.size() + 1;  // the layer counts the NUL
  // A zero in the middle and a byte of 0xff: this comes back whole only if the length is taken
  // from loc_size and nothing stops at the first NUL.
  const char bin[] = {'a', 0, 'b', (char)0xff};
  loc_t b{};
  b.loc_loctype = LOCMEMORY;
  b.loc_type = SQLBYTES;
  b.loc_buffer = (char *)bin;
  b.loc_size = sizeof bin;
  int id = 70;
  sqlvar in[3] = {};
  in[0].sqltype = CINTTYPE, in[0].sqldata = (char *)&id;
  in[1].sqltype = CLOCATORTYPE, in[1].sqldata = (char *)&w;
  in[2].sqltype = CLOCATORTYPE, in[2].sqldata = (char *)&b;
  static sqli_stmt_rec ins;
  ASSERT_EQ(sqli_stmt(1, &ins, "insert into attrib (id, textval, binval) values (?, ?, ?)", 3, in, nullptr, nullptr,
                      nullptr, nullptr, -1, 0, 0),
            0);

  loc_t r{}, rb{};
  r.loc_loctype = rb.loc_loctype = LOCMEMORY;
  // A buffer size of -1 asks the run time to allocate the buffer. It then belongs to the caller,
  // which is why both are released with std::free below.
  r.loc_bufsize = rb.loc_bufsize = -1;
  sqlvar out[2] = {};
  out[0].sqltype = CLOCATORTYPE, out[0].sqldata = (char *)&r;
  out[1].sqltype = CLOCATORTYPE, out[1].sqldata = (char *)&rb;
  static sqli_curs_rec sel;
  // The insert's array is used again with a count of 1, so only its first element, the id, is
  // bound.
  ASSERT_EQ(sqli_slct(1, &sel, "select textval, binval from attrib where id = ?", 1, in, 2, out, 1, 0, nullptr, 0), 0);
  ASSERT_NE(r.loc_buffer, nullptr);
  EXPECT_EQ(r.loc_bufsize, (int32_t)text.size());
  EXPECT_EQ(std::string(r.loc_buffer, (size_t)r.loc_bufsize), text);
  EXPECT_EQ(r.loc_indicator, 0);
  EXPECT_EQ(rb.loc_size, 4);
  // Compared with an explicit length, because a plain C string comparison would end at the zero in
  // second place.
  EXPECT_EQ(std::string(rb.loc_buffer, 4), std::string(bin, 4));
  std::free(r.loc_buffer);
  std::free(rb.loc_buffer);

  // A NULL large object: indicator -1, no buffer.
  int id2 = 71;
  sqlvar k{};
  k.sqltype = CINTTYPE, k.sqldata = (char *)&id2;
  ASSERT_EQ(exec("insert into attrib (id) values (?)", {I(71)}), 0);
  // Clears the pointer that was just freed; otherwise the check for a null buffer would see the
  // old address. out[0] still points at this locator, so the next select fills it.
  r = loc_t{};
  r.loc_bufsize = -1;
  static sqli_curs_rec sel2;
  ASSERT_EQ(sqli_slct(1, &sel2, "select textval from attrib where id = ?", 1, &k, 1, out, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(r.loc_indicator, -1);
  EXPECT_EQ(r.loc_buffer, nullptr);
}

TEST_F(TsrTest, held_cursors_survive_commit_and_others_are_closed_by_it) {
  // One prepared statement serves both cursors. They differ only in the hold flag, so what happens
  // at the commit can come from nothing else.
  sqli_curs *st = sqli_prep(1, "held_qid", "select id from compver where id < ?", nullptr, nullptr, -1, 0, 0);
  ASSERT_NE(st, nullptr);
  sqli_curs *held = sqli_curs_locate(1, "held_c", SQLI_LOC_DECL_CURSOR);
  sqli_curs *plain = sqli_curs_locate(1, "plain_c", SQLI_LOC_DECL_CURSOR);
  ASSERT_EQ(sqli_curs_decl_dynm(1, held, "held_c", st, SQLI_CURS_HOLD, 0), 0);
  ASSERT_EQ(sqli_curs_decl_dynm(1, plain, "plain_c", st, 0, 0), 0);
  // Ids below 4 give three rows: one is fetched before the commit and two after it.
  Inputs in({I(4)});
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  ASSERT_EQ(sqli_curs_open(1, held, in.get(), nullptr, nullptr, 1, 0), 0);
  ASSERT_EQ(sqli_curs_open(1, plain, in.get(), nullptr, nullptr, 1, 0), 0);
  Outputs o(1);
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  ASSERT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &next), 0);
  EXPECT_EQ(o.row(), "1");
  // Gives the transaction a change to write, so that the commit is a real one while both cursors
  // are open.
  ASSERT_EQ(exec("update compver set owner = ? where id = ?", {S("x"), I(2)}), 0);
  ASSERT_EQ(sqli_trans_commit(), 0);
  // The commit closed the plain cursor, and fetching from it is now the same error as fetching
  // from one that was never opened.
  EXPECT_EQ(sqli_curs_fetch(1, plain, nullptr, &o.da, nullptr, &next), -400);
  // The held cursor goes on with its second row: the commit neither closed it nor moved it back to
  // the start.
  ASSERT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &next), 0);
  EXPECT_EQ(o.row(), "2");
  ASSERT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &next), 0);
  // After the third row comes 100, the code for no more rows. It is positive, so it is not counted
  // among the errors.
  EXPECT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &next), 100);
  EXPECT_EQ(sqli_curs_close(1, held), 0);
  EXPECT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &next), -400);
  sqli_fetch_dir prior{0, 2, 0};
  // The cursor is closed by now, and the answer is still -1224 and not -400: the direction is
  // checked before the state of the cursor.
  EXPECT_EQ(sqli_curs_fetch(1, held, nullptr, &o.da, nullptr, &prior), -1224);
}

TEST_F(TsrTest, insert_cursors_buffer_put_rows_until_close_or_commit) {
  sqli_curs *st = sqli_prep(1, "put_qid", "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)",
                            nullptr, nullptr, -1, 0, 0);
  ASSERT_NE(st, nullptr);
  sqli_curs *c = sqli_curs_locate(1, "put_c", SQLI_LOC_DECL_CURSOR);
  ASSERT_EQ(sqli_curs_decl_dynm(1, c, "put_c", st, 0, 0), 0);
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  // An insert cursor takes its values with each put, so none are handed over at the open.
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0);
  Outputs o(1);
  sqli_fetch_dir next{0, SQLI_FETCH_NEXT, 0};
  // A cursor over an insert has no rows to read, and a fetch from it is refused with its own code.
  EXPECT_EQ(sqli_curs_fetch(1, c, nullptr, &o.da, nullptr, &next), -488);
  for (int i = 0; i < 3; ++i) {
    Inputs in({I(1), I(i), S("r"), I(0)});
    ASSERT_EQ(sqli_curs_put(1, c, in.get(), nullptr), 0);
  }
  // A put only fills the client's buffer. Even this same connection, inside the same transaction,
  // sees no rows until the buffer is sent.
  EXPECT_EQ(query("select count(*) from relate", {}, 1), "0");
  ASSERT_EQ(sqli_curs_close(1, c), 0);
  // Closing sends the buffer, and sqlerrd[2] then counts the rows that went with it.
  EXPECT_EQ(sqlca.sqlerrd[2], 3);
  EXPECT_EQ(query("select count(*) from relate", {}, 1), "3");
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0);
  // Adds the 197 rows from 3 to 199 to the three already there. The commit below sends what is
  // left in the buffer, although the cursor has not been closed.
  for (int i = 3; i < 200; ++i) {  // past the buffer: sent on the way
    Inputs in({I(1), I(i), S("r"), I(0)});
    ASSERT_EQ(sqli_curs_put(1, c, in.get(), nullptr), 0);
  }
  ASSERT_EQ(sqli_trans_commit(), 0);
  EXPECT_EQ(query("select count(*) from relate", {}, 1), "200");
  // A duplicate among the buffered rows is reported when they are sent.
  ASSERT_EQ(sqli_curs_open(1, c, nullptr, nullptr, nullptr, 0, 0), 0);
  Inputs dup({I(1), I(5), S("r"), I(0)});
  // The pair (1, 5) with the name "r" is already in the table, but the put only stores the row and
  // succeeds. A caller that ignores the result of the close would miss the error.
  ASSERT_EQ(sqli_curs_put(1, c, dup.get(), nullptr), 0);
  EXPECT_EQ(sqli_curs_close(1, c), -239);
  EXPECT_EQ(sqlca.sqlerrd[1], -100);
}

TEST_F(TsrTest, static_statements_are_prepared_once_and_again_after_a_new_database_open) {
  // The record keeps its prepared statement from one call to the next, so it has to outlive them.
  // The first call prepares the text.
  static sqli_stmt_rec rec;
  int id = 80;
  sqlvar in{};
  in.sqltype = CINTTYPE, in.sqldata = (char *)&id;
  const char *text = "insert into control ( id , info ) values ( ? , 'x' )";
  ASSERT_EQ(sqli_stmt(1, &rec, text, 1, &in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0), 0);
  int32_t first = rec.sqs_id;
  id = 81;
  ASSERT_EQ(sqli_stmt(1, &rec, text, 1, &in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0), 0);
  // An unchanged id shows that the second call used the statement already prepared.
  EXPECT_EQ(rec.sqs_id, first);
  ASSERT_EQ(sqli_db_close(), 0);
  // A record that has been prepared is no use without a database: the call fails with -349 before
  // anything is sent.
  EXPECT_EQ(sqli_stmt(1, &rec, text, 1, &in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0), -349);
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  id = 82;
  // The old statement went with the closed connection. The same record with the same text works
  // again, so the call has to notice the new connection and prepare once more.
  ASSERT_EQ(sqli_stmt(1, &rec, text, 1, &in, nullptr, nullptr, nullptr, nullptr, -1, 0, 0), 0);
  EXPECT_EQ(query("select count(*) from control where id >= 80 and id <= 82", {}, 1), "3");
}

TEST_F(TsrTest, entries_keep_their_names_and_report_misuse) {
  // The name starts with a digit and has a space in it, and either one keeps it from being an
  // identifier.
  EXPECT_EQ(sqli_curs_locate(1, "1bad name", SQLI_LOC_DECL_CURSOR), nullptr);
  EXPECT_EQ(sqlca.sqlcode, -481);
  sqli_curs *s = sqli_curs_locate(1, "some_qid", SQLI_LOC_STMT);
  ASSERT_NE(s, nullptr);
  // Looking a name up again returns the same entry, so callers may keep the pointer.
  EXPECT_EQ(sqli_curs_locate(1, "some_qid", SQLI_LOC_ANY), s);
  sqli_curs *c = sqli_curs_locate(1, "some_c", SQLI_LOC_DECL_CURSOR);
  EXPECT_EQ(sqli_curs_decl_dynm(1, c, "some_c", s, 0, 0), -481);  // not prepared
  EXPECT_EQ(sqli_curs_decl_dynm(1, nullptr, "x", s, 0, 0), -404);
  // The entry exists but has never been prepared, and executing it gives -410. The same code comes
  // back once the statement has been freed.
  EXPECT_EQ(sqli_exec(1, s, nullptr, nullptr, 0, nullptr, nullptr, 0, 1), -410);
  sqli_curs *p = sqli_prep(1, "some_qid", "delete from control where id = ?", nullptr, nullptr, -1, 0, 0);
  EXPECT_EQ(p, s);  // the same entry, now prepared
  EXPECT_EQ(sqli_exec(1, p, nullptr, nullptr, 0, nullptr, nullptr, 0, 1), -254);  // no value for the "?"
  EXPECT_EQ(sqli_curs_free(1, p), 0);
  EXPECT_EQ(sqli_exec(1, p, nullptr, nullptr, 0, nullptr, nullptr, 0, 1), -410);
  // Every call clears sqlca first.
  EXPECT_EQ(sqli_exec_immed("insert into control ( id , info ) values ( 1 , 'dup' )"), -239);
  EXPECT_EQ(sqlca.sqlerrd[1], -100);
  EXPECT_STRNE(sqlca.sqlerrm, "");
  // A statement that succeeds must leave no trace of the error before it, since callers read these
  // fields without knowing which call set them.
  EXPECT_EQ(sqli_exec_immed("set isolation to committed read"), 0);
  EXPECT_EQ(sqlca.sqlerrd[1], 0);
  EXPECT_STREQ(sqlca.sqlerrm, "");
}

TEST_F(TsrTest, database_names_select_the_server_and_bad_ones_are_refused) {
  ASSERT_EQ(sqli_db_close(), 0);
  EXPECT_EQ(sqli_db_close(), -349);
  // The part after "//" is the server and the part after the next slash the database. Each failure
  // has its own code: -908 for an unknown server, -329 for an unknown database, and -354 for a
  // name that is empty or looks like a path.
  EXPECT_EQ(sqli_db_open("//otherserver/proj", 0), -908);
  EXPECT_EQ(sqli_db_open("//tsrtest/nosuch", 0), -329);
  EXPECT_EQ(sqli_db_open("../proj", 0), -354);
  EXPECT_EQ(sqli_db_open("//tsrtest/", 0), -354);
  // None of the refused opens left a database selected, so a query still answers that there is
  // none.
  EXPECT_EQ(query("select id from compver", {}, 1), "ERR-349/0");
  // The DATABASE statement does the same as the open call, and CLOSE DATABASE the same as the
  // close call.
  EXPECT_EQ(sqli_exec_immed("database //tsrtest/proj"), 0);
  EXPECT_EQ(query("select max ( id ) from compver", {}, 1), "131");
  EXPECT_EQ(sqli_exec_immed("close database"), 0);
  EXPECT_EQ(sqli_db_open("proj", 1), 0);
  EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, ' ');  // not ANSI-compliant
}

TEST_F(TsrTest, rgetmsg_and_rsetnull_follow_the_client_rules) {
  // Set before the first rgetmsg, because the message texts are looked up below this directory.
  setenv("TESSARONDIR", TESSARON_TREE, 1);
  char buf[256];
  EXPECT_EQ(rgetmsg(-239, buf, sizeof buf), 0);
  EXPECT_NE(std::strstr(buf, "duplicate value"), nullptr);
  EXPECT_EQ(rgetmsg(-206, buf, sizeof buf), 0);
  EXPECT_NE(std::strstr(buf, "%s"), nullptr);  // the server's parameter goes in here
  // Ten bytes hold nine characters and the NUL: the text is cut, still terminated, and the code
  // says that it did not fit.
  EXPECT_EQ(rgetmsg(-239, buf, 10), -1232);
  EXPECT_EQ(std::strlen(buf), 9u);
  // An unknown number is an error too, but the buffer still gets a text that names it, so a caller
  // can print the buffer either way.
  EXPECT_LT(rgetmsg(-77777, buf, sizeof buf), 0);
  EXPECT_NE(std::strstr(buf, "-77777"), nullptr);

  short s = 1;
  int i = 1;
  long l = 1;
  double d = 1;
  char c[4] = "abc";
  EXPECT_EQ(rsetnull(CSHORTTYPE, (char *)&s), 0);
  EXPECT_EQ(s, -32768);
  rsetnull(CINTTYPE, (char *)&i);
  EXPECT_EQ((unsigned)i, 0x80000000u);
  rsetnull(CLONGTYPE, (char *)&l);
  // The null value of a long is the smallest 32-bit number even where a long has 64 bits. Code
  // that tests for LONG_MIN would miss it.
  EXPECT_EQ(l, (long)INT32_MIN);
  rsetnull(CDOUBLETYPE, (char *)&d);
  // A NaN is unequal to everything, itself included, so this comparison is true for no other
  // value.
  EXPECT_TRUE(d != d);  // all bits set: a NaN
  rsetnull(CCHARTYPE, c);
  EXPECT_EQ(c[0], '\0');
  i = 7;
  // 126 is not a type the call knows, and the variable keeps its 7.
  rsetnull(126, (char *)&i);
  EXPECT_EQ(i, 7);
}

TEST_F(TsrTest, hooks_fail_the_nth_matching_statement_and_lose_the_connection) {
  // The arguments are the text to look for, which matching statement to fail, the code and the
  // ISAM code. Here the first insert passes, the second fails, and the third passes because the
  // hook is used up.
  Tsr_hook_fail("insert into relate", 2, -243, -111);
  const char *ins = "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)";
  EXPECT_EQ(exec(ins, {I(1), I(2), S("a"), I(0)}), 0);
  EXPECT_EQ(exec(ins, {I(1), I(3), S("a"), I(0)}), -243);
  EXPECT_EQ(sqlca.sqlerrd[1], -111);
  EXPECT_EQ(exec(ins, {I(1), I(4), S("a"), I(0)}), 0);
  EXPECT_EQ(query("select to_cv from relate", {}, 1), "2;4");  // the failed one never ran

  // The transaction calls match hooks by their statement text as well, so a commit made through
  // sqli_trans_commit can be made to fail.
  Tsr_hook_fail("commit work", 1, -1, -143);
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  EXPECT_EQ(sqli_trans_commit(), -1);
  EXPECT_EQ(sqlca.sqlerrd[1], -143);
  // The failed commit leaves its transaction open, so the rollback has something to end and
  // returns 0.
  EXPECT_EQ(sqli_trans_rollback(), 0);

  long before = Tsr_stmt_count();
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "33");
  // A whole query adds one to the count, although it is prepared, opened, fetched and closed.
  EXPECT_EQ(Tsr_stmt_count(), before + 1);

  Tsr_hook_lose("from compver", 1);
  // Losing the connection is not a single failed statement: calls after it fail as well until the
  // database is opened again. Looking up a cursor then returns null with -25582, and a begin gives
  // -408.
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "ERR-408/0");
  EXPECT_EQ(sqli_curs_locate(1, "x_c", SQLI_LOC_CURSOR), nullptr);
  EXPECT_EQ(sqlca.sqlcode, -25582);
  EXPECT_EQ(sqli_trans_begin2(1), -408);
  EXPECT_EQ(sqli_db_open("proj", 0), 0);
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "33");
}

TEST_F(TsrTest, a_full_disk_is_reported_with_isam_minus_131_and_nothing_half_written) {
  ASSERT_EQ(sqli_db_close(), 0);
  struct stat sb;
  ASSERT_EQ(stat((dir + "/data/proj.db").c_str(), &sb), 0);
  // Leaves room for four more pages of 4096 bytes, 16 KiB in all, while each row brings a value of
  // 64 KiB. The cap is set while the database is closed, before the open that follows.
  Tsr_set_max_pages((int)(sb.st_size / 4096) + 4);
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  std::string big(64 * 1024, 'z');
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  int rc = 0;
  // Stops at the first failure and keeps its code, so that the checks below see the sqlca of the
  // statement that failed.
  for (int i = 0; i < 8 && rc == 0; ++i) rc = exec("insert into control ( id , info ) values ( ? , ? )", {I(100 + i), S(big.c_str())});
  EXPECT_EQ(rc, -271);
  EXPECT_EQ(sqlca.sqlerrd[1], -131);
  EXPECT_EQ(sqli_trans_rollback(), 0);
  // The rows start at id 100, above those the database was created with, so a count of 0 shows
  // that nothing of the transaction stayed.
  EXPECT_EQ(query("select count(*) from control where id >= 100", {}, 1), "0");
  // Lifts the cap again, as it would otherwise reach tests that run later in the same process.
  Tsr_set_max_pages(0);
}

TEST_F(TsrTest, a_file_size_limit_is_a_full_disk_and_the_failed_commit_is_rolled_back_quietly) {
  // Past the limit a write fails with EFBIG (the signal ignored, as the engine does):
  // the commit that writes the log fails as on a full disk, the server undoes it, and the
  // client's ROLLBACK WORK of that transaction is answered as done.
  struct stat sb;
  ASSERT_EQ(stat((dir + "/data/proj.db").c_str(), &sb), 0);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process. Once it is ignored, a write past the limit returns an
  // error that the engine can report.
  void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // The limit holds for every file the process writes, the log included. With 128 KiB of room
  // above the database's size, a few transactions of 64 KiB each are enough to run into it, well
  // within the 16 tries.
  lim.rlim_cur = static_cast<rlim_t>(sb.st_size) + 128 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string big(64 * 1024, 'z');
  int rc = 0, i = 0;
  for (; i < 16 && rc == 0; ++i) {
    ASSERT_EQ(sqli_trans_begin2(1), 0);
    rc = exec("insert into control ( id , info ) values ( ? , ? )", {I(100 + i), S(big.c_str())});
    // Keeps the insert's error if there is one and commits only after a good insert, so rc tells
    // of the first failure wherever it happened.
    rc = rc != 0 ? rc : sqli_trans_commit();
    if (rc != 0) {
      EXPECT_EQ(sqlca.sqlerrd[1], -131) << "statement " << i << " code " << rc;
      EXPECT_EQ(sqli_trans_rollback(), 0);
    }
  }
  // The limit and the signal handler belong to the process, so they are put back before the check
  // that can leave the test early.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, was);
  ASSERT_NE(rc, 0) << "the limit was never reached";
  // The rollback was the transaction's own: the next one outside any is refused.
  EXPECT_EQ(sqli_trans_rollback(), -255);
  // The loop counts the failed round as well. If the round with i = 1 fails, i ends at 2 and one
  // row was committed, which is i - 1.
  EXPECT_EQ(query("select count(*) from control where id >= 100", {}, 1), std::to_string(i - 1));
  // With the limit gone the same connection has to take writes again, so the failed commit must
  // not have left it unusable.
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  EXPECT_EQ(exec("delete from control where id >= 100", {}), 0);
  EXPECT_EQ(sqli_trans_commit(), 0);
}

// ---- conditions that need a second process --------------------------------------

class TsrTwoProcessTest : public TsrTest {
 protected:
  // The database stays closed at set-up, so the child is forked first and each process opens a
  // connection of its own. A SQLite connection must not be carried across a fork.
  bool open_db() const override { return false; }
  // Start a child that opens the database, runs BODY, signals the parent through a pipe
  // once BODY has reached its waiting point, and exits.
  pid_t child(std::function<void(int signal_fd)> body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      // _exit leaves the child without running the test framework's or the fixture's clean-up,
      // which belongs to the parent. The 3 sets a failed open apart from a body that ran through.
      if (sqli_db_open("proj", 0) != 0) _exit(3);
      body(fds[1]);
      _exit(0);
    }
    ::close(fds[1]);
    char b;
    // Blocks until the body has written its byte. The parent closed its own writing end first, so
    // if the child dies early the read returns 0 and the check fails, where it would otherwise
    // wait for ever.
    EXPECT_EQ(read(fds[0], &b, 1), 1);
    ::close(fds[0]);
    return pid;
  }
  // Waits for the child to end, which also guarantees that its locks are gone. A child ended by a
  // signal gives -1.
  int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(TsrTwoProcessTest, a_lock_held_past_the_wait_is_reported_as_locked) {
  pid_t pid = child([](int fd) {
    sqli_trans_begin2(1);
    exec("update compver set owner = ? where id = ?", {S("child"), I(1)});
    (void)!write(fd, "x", 1);
    // Three seconds is longer than the attempt without waiting and the one that waits a second, so
    // both meet the lock while it is held.
    sleep(3);
    sqli_trans_rollback();
  });
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  ASSERT_EQ(sqli_exec_immed("set lock mode to not wait"), 0);
  EXPECT_EQ(exec("update compver set owner = ? where id = ?", {S("parent"), I(1)}), -346);
  EXPECT_EQ(sqlca.sqlerrd[1], -107);
  ASSERT_EQ(sqli_exec_immed("set lock mode to wait 1"), 0);
  // The begin itself asks for the write lock, so it is the begin that fails when the wait runs
  // out, and with another code than the update before it. The ISAM code -107 is the same.
  EXPECT_EQ(sqli_trans_begin2(1), -263);
  EXPECT_EQ(sqlca.sqlerrd[1], -107);
  // Reads are not blocked by a writer, and see only committed rows.
  EXPECT_EQ(query("select owner from compver where id = ?", {I(1)}, 1), "qvd_root");
  EXPECT_EQ(reap(pid), 0);
  // Without a number the wait has no limit. The child is already gone, so the update goes straight
  // through.
  ASSERT_EQ(sqli_exec_immed("set lock mode to wait"), 0);
  EXPECT_EQ(exec("update compver set owner = ? where id = ?", {S("parent"), I(1)}), 0);
}

// A lock freed while a writer waits for it is taken, and the write goes through.
TEST_F(TsrTwoProcessTest, a_lock_freed_during_the_wait_is_taken) {
  pid_t pid = child([](int fd) {
    sqli_trans_begin2(1);
    exec("update compver set owner = ? where id = ?", {S("child"), I(1)});
    (void)!write(fd, "x", 1);
    // Far shorter than the 20 seconds the parent is ready to wait, so the lock is freed while it
    // is still trying.
    usleep(300 * 1000);
    sqli_trans_commit();
  });
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  ASSERT_EQ(sqli_exec_immed("set lock mode to wait 20"), 0);
  // Waits here for the child's commit and starts only after it, which is why the next query
  // already sees "child".
  ASSERT_EQ(sqli_trans_begin2(1), 0);
  EXPECT_EQ(query("select owner from compver where id = ?", {I(1)}, 1), "child");
  EXPECT_EQ(exec("update compver set owner = ? where id = ?", {S("parent"), I(1)}), 0);
  EXPECT_EQ(sqli_trans_commit(), 0);
  EXPECT_EQ(reap(pid), 0);
}

TEST_F(TsrTwoProcessTest, an_exclusive_open_of_a_database_in_use_fails_with_minus_425) {
  pid_t pid = child([](int fd) {
    (void)!write(fd, "x", 1);
    // The child does nothing but keep the database open: an exclusive open is refused for that
    // alone, without any transaction or lock.
    sleep(2);
  });
  EXPECT_EQ(sqli_db_open("proj", 1), -425);
  EXPECT_EQ(reap(pid), 0);
  ASSERT_EQ(sqli_db_open("proj", 1), 0);
  // While it is open exclusively, nobody else gets in.
  pid_t other = fork();
  // The child answers through its exit status, because a failed expectation in a forked process
  // would not reach the parent's results.
  if (other == 0) _exit(sqli_db_open("proj", 0) == -425 ? 0 : 1);
  EXPECT_EQ(reap(other), 0);
}

}  // namespace

namespace {

TEST_F(TsrTest, set_explain_on_writes_the_plans_to_sqexplain_out) {
  std::filesystem::path here = std::filesystem::current_path();
  // The plans go to the current directory, so the test moves into its own and returns afterwards,
  // leaving later tests where they started.
  std::filesystem::current_path(dir);
  EXPECT_EQ(sqli_exec_immed("set explain on"), 0);
  EXPECT_EQ(query("select id from compver where id = ?", {I(1)}, 1), "1");
  EXPECT_EQ(sqli_exec_immed("set explain off"), 0);
  EXPECT_EQ(query("select id from compver where id = ?", {I(2)}, 1), "2");
  std::filesystem::current_path(here);
  std::ifstream f(dir + "/sqexplain.out");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The plan shows the translated statement, with its quoted column name, and not the text the
  // client sent.
  EXPECT_NE(all.find("\"id\" = ?"), std::string::npos) << all;
  // The first and the last occurrence are the same, so the query made after "set explain off"
  // added nothing.
  EXPECT_EQ(all.find("QUERY"), all.rfind("QUERY"));  // one plan only
}

}  // namespace

namespace {

class TsrEnvHookTest : public TsrTest {
 protected:
  // The test needs to set the variable before the first open, so the fixture must not open the
  // database for it.
  bool open_db() const override { return false; }
};

TEST_F(TsrEnvHookTest, hooks_from_the_environment_serve_processes_that_cannot_call_them) {
  // Entries are separated by ";". A "fail" entry gives the count, the code, the ISAM code and the
  // text to match; a "lose" entry gives the count and the text. The last two are malformed and are
  // skipped without spoiling the others or the open.
  setenv("TESSARON_HOOKS", "fail:1:-243:-111:from bind;lose:2:from compver;nonsense;fail:x", 1);
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  // The first statement on bind fails and the second passes. On compver it is the other way round,
  // since that hook waits for the second match, so the two entries count separately.
  EXPECT_EQ(query("select count(*) from bind", {}, 1), "ERR-243/-111");
  EXPECT_EQ(query("select count(*) from bind", {}, 1), "31");
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "33");
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "ERR-408/0");
  unsetenv("TESSARON_HOOKS");
}

}  // namespace
