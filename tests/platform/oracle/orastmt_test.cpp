// The statement reader: what each accepted text becomes, and what is refused.
#include <gtest/gtest.h>

#include "orastmt.h"

namespace {

using orasql::Op;

// Feeds statement texts to orasql::read_statement and checks the Statement it fills in. An
// accepted text returns 0 and sets op, which tells which other fields matter: rewritten SQLite
// text and a marker number, a name, or an isolation level. A refused text returns a negative ORA
// number and a message. Further tables check the fields that locate a large object's row and the
// options of a statistics call, and the last test calls is_identifier directly.
struct Accepted {
  const char *text;
  Op op;
  // Compared with st.sql for Op::sql rows and with st.name for the others, except
  // Op::set_isolation, where it isn't looked at.
  const char *sql_or_name;
  // For Op::sql this is st.markers, which follows the highest marker number and not how many there
  // are: the update whose single marker is :v2 expects 2. For Op::set_isolation it is st.level, 1
  // for read committed and 3 for serializable. Other rows leave it unchecked.
  int markers_or_level;
};

TEST(OracleStatement, accepted_texts_and_what_they_become) {
  const Accepted cases[] = {
      {"select info from control where id = :v1", Op::sql,
       "select \"info\" , rowid from \"control\" where \"id\" = ?1", 1},
      {"insert into attrib ( id , textval ) values ( :v1 , empty_clob() )", Op::sql,
       "insert into attrib ( \"id\" , \"textval\" ) values ( ?1 , '' )", 1},
      {"update attrib set binval = EMPTY_BLOB() where id = :v2", Op::sql,
       "update \"attrib\" set \"binval\" = x'' where \"id\" = ?2", 2},
      {"select textval from attrib where id = :v1 for update", Op::sql,
       "select \"textval\" , rowid from \"attrib\" where \"id\" = ?1", 1},
      {"select count(*) from SYS.V_$SESSION where schemaname = 'it''s'", Op::sql,
       "select count ( * ) from oracle_sys.v_session where \"schemaname\" = 'it''s'", 0},
      {"select unique version from compver where id in ( select unique has_child from bind )", Op::sql,
       "select distinct \"version\" from \"compver\" where \"id\" in ( select distinct \"has_child\" from \"bind\" )", 0},
      {"select COMPVER_SEQ.nextval from dual", Op::nextval, "compver_seq", 0},
      {"alter session set current_schema=projdb", Op::set_schema, "projdb", 0},
      {"set transaction isolation level read committed", Op::set_isolation, "", 1},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", Op::set_isolation, "", 3},
      {"lock table compver in exclusive mode nowait", Op::lock_table, "compver", 0},
      {"commit work", Op::commit, "", 0},
      {"alter session set events '10046 trace name context off'", Op::trace, "", 0},
      {"alter SESSION SET SQL_TRACE = true", Op::trace, "", 0},
      {"rollback", Op::rollback, "", 0},
      {"select id from compver where name like :v1 escape '\\'", Op::sql,
       "select \"id\" , rowid from \"compver\" where \"name\" like ?1 escape '\\'", 1},
      {"select id from bsite where not regexp_like ( info , :v1 , 'cn' )", Op::sql,
       "select \"id\" , rowid from \"bsite\" where not regexp_like ( \"info\" , ?1 , 'cn' )", 1},
      {"select count ( * ) from all_tables where owner = sys_context ( 'USERENV' , 'CURRENT_SCHEMA' )", Op::sql,
       "select count ( * ) from ( select upper ( name ) as table_name , sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) "
       "as owner from main.sqlite_master where type = 'table' and name <> 'ora_sequences' and substr ( name , 1 , 7 ) "
       "<> 'sqlite_' ) where \"owner\" = sys_context ( 'USERENV' , 'CURRENT_SCHEMA' )",
       0},
      {"call dbms_stats.gather_schema_stats ( ownname => sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) )",
       Op::gather_stats, "", 0},
      {"CALL DBMS_STATS.GATHER_SCHEMA_STATS('projdb')", Op::gather_stats, "PROJDB", 0},
  };
  for (const Accepted &c : cases) {
    orasql::Statement st;
    std::string errm;
    // ASSERT ends the whole test at the first refused text, because the fields checked below mean
    // nothing after a refusal. The rows after it are then not run.
    ASSERT_EQ(orasql::read_statement(c.text, st, errm), 0) << c.text << ": " << errm;
    EXPECT_EQ(st.op, c.op) << c.text;
    if (c.op == Op::sql) {
      EXPECT_EQ(st.sql, c.sql_or_name) << c.text;
      EXPECT_EQ(st.markers, c.markers_or_level) << c.text;
    } else if (c.op == Op::set_isolation) {
      EXPECT_EQ(st.level, c.markers_or_level) << c.text;
    } else {
      // The expected letter case depends on the statement: the sequence COMPVER_SEQ comes back as
      // compver_seq, while the schema literal 'projdb' in a statistics call comes back as PROJDB.
      // A schema given through sys_context leaves the name empty.
      EXPECT_EQ(st.name, c.sql_or_name) << c.text;
    }
  }
}

// What the client needs for large objects: the one table, where its rowid comes, "for
// update", and an insert's returning locator (left out of the SQLite text).
TEST(OracleStatement, large_object_statements_name_their_row) {
  const struct {
    const char *text;
    // Empty for the selects that get no rowid. The insert still names its table although its
    // rowid_col is -1.
    const char *table;
    // Zero-based column of the rowid added after the select list: "name , textval" fills columns 0
    // and 1, so it lands at 2. In "f ( a , b ) , c" the comma inside the parentheses must not
    // count, which gives 2 again. It is -1 where one result row doesn't stand for one table row
    // (distinct, unique, a join, group by) and for the insert.
    int rowid_col;
    bool for_update;
    const char *returning;
    // Number of the marker after "into", or 0 without a returning clause. The insert binds :v1 as
    // a value and returns into :v2, so this is 2 while markers stays 1: the output marker isn't
    // part of the SQLite text.
    int returning_marker;
    int markers;
  } cases[] = {
      {"select name , textval from attrib where id = :v1 for update", "attrib", 2, true, "", 0, 1},
      {"select f ( a , b ) , c from attrib", "attrib", 2, false, "", 0, 0},
      {"select distinct strval from attrib", "", -1, false, "", 0, 0},
      {"select unique strval from attrib", "", -1, false, "", 0, 0},
      {"select a.id from attrib a , compver c where a.is_attr_of = c.id", "", -1, false, "", 0, 0},
      {"select count ( * ) from attrib group by name", "", -1, false, "", 0, 0},
      {"insert into attrib ( id , textval ) values ( :v1 , empty_clob() ) returning textval into :v2", "attrib", -1,
       false, "textval", 2, 1},
  };
  for (const auto &c : cases) {
    // A fresh Statement for each row keeps a table name or returning column from an earlier row
    // from making a later one pass.
    orasql::Statement st;
    std::string errm;
    ASSERT_EQ(orasql::read_statement(c.text, st, errm), 0) << c.text << ": " << errm;
    EXPECT_EQ(st.table, c.table) << c.text;
    EXPECT_EQ(st.rowid_col, c.rowid_col) << c.text;
    EXPECT_EQ(st.for_update, c.for_update) << c.text;
    EXPECT_EQ(st.returning, c.returning) << c.text;
    EXPECT_EQ(st.returning_marker, c.returning_marker) << c.text;
    EXPECT_EQ(st.markers, c.markers) << c.text;
    EXPECT_EQ(st.sql.find("returning"), std::string::npos) << st.sql;
  }
}

TEST(OracleStatement, the_other_dialect_and_unsafe_texts_are_refused) {
  const struct {
    const char *text;
    // The code tells what kind of refusal it was. For the statistics call, a wrong set of
    // arguments gives -6553, as with method_opt but no ownname, while a method_opt whose text
    // isn't accepted gives -20001 even though ownname is there.
    int code;
  } cases[] = {
      {"select info from control where id = ?", -911},             // the other build's markers
      {"select id from compver where name matches 'a*'", -900},    // MATCHES
      {"select tabname from systables", -900},                     // its catalogue
      {"update statistics", -900},
      {"begin work", -900},
      {"set isolation to committed read", -2179},
      {"set lock mode to wait", -2179},
      {"alter session set current_schema=x; drop table y", -911},  // a second statement
      {"alter session set current_schema='x'", -2248},             // only an identifier
      {"alter session set sql_trace = maybe", -2248},
      {"insert into attrib ( id ) values ( :v1 ) returning id i , x returning textval into :v2", -933},
      {"update attrib set name = :v1 returning textval into :v2", -933},
      {"select 1 from dual -- comment", -911},
      {"select 1 /* c */ from dual", -911},
      {"select \"id\" from compver", -911},
      {"select id from compver where name = 'open", -1756},
      {"pragma journal_mode", -900},
      {"select * from sqlite_master", -900},
      {"select id from compver where id = :x", -1008},
      {"", -900},
      {"select * from sqlite_stat1", -900},
      {"select 1 from dual where 'a' regexp 'b'", -900},
      {"begin dbms_stats.gather_schema_stats ( 'p' ) ; end ;", -911},  // no PL/SQL block
      {"call dbms_stats.gather_table_stats ( 'p' , 'compver' )", -6576},
      {"call sys.dbms_stats.gather_schema_stats ( 'p' )", -6576},
      {"call dbms_stats.gather_schema_stats ( )", -6553},
      {"call dbms_stats.gather_schema_stats ( 'p' , 'q' )", -6553},
      {"call dbms_stats.gather_schema_stats ( 'p' , )", -6553},
      {"call dbms_stats.gather_schema_stats ( ownname => 'p' , cascade => 1 )", -6553},
      {"call dbms_stats.gather_schema_stats ( ownname => user )", -6553},
      {"call dbms_stats.gather_schema_stats ( method_opt => 'FOR ALL COLUMNS' )", -6553},
      {"call dbms_stats.gather_schema_stats ( ownname => 'p' , method_opt => 'FOR SOME COLUMNS' )", -20001},
      {"call dbms_stats.gather_schema_stats ( ownname => 'p' , method_opt => 'FOR ALL COLUMNS SIZE 0' )", -20001},
  };
  for (const auto &c : cases) {
    orasql::Statement st;
    std::string errm;
    EXPECT_EQ(orasql::read_statement(c.text, st, errm), c.code) << c.text;
    // Checked apart from the code, so a refusal that returns the right number but leaves errm
    // empty still fails.
    EXPECT_EQ(errm.rfind("ORA-", 0), 0u) << c.text << ": " << errm;
  }
}

TEST(OracleStatement, the_statistics_options) {
  const struct {
    const char *text;
    // Expected in capitals whatever the case of the literal; "" when the call has no method_opt.
    const char *option;
  } cases[] = {
      {"call dbms_stats.gather_schema_stats ( ownname => 'p' , method_opt => 'for all columns size auto' )",
       "FOR ALL COLUMNS SIZE AUTO"},
      {"call dbms_stats.gather_schema_stats ( 'p' , method_opt => 'FOR ALL INDEXED COLUMNS SIZE 254' )",
       "FOR ALL INDEXED COLUMNS SIZE 254"},
      {"call dbms_stats.gather_schema_stats ( method_opt => 'FOR ALL COLUMNS' , ownname => 'p' )", "FOR ALL COLUMNS"},
      {"call dbms_stats.gather_schema_stats ( 'p' )", ""},
  };
  for (const auto &c : cases) {
    orasql::Statement st;
    std::string errm;
    ASSERT_EQ(orasql::read_statement(c.text, st, errm), 0) << c.text << ": " << errm;
    EXPECT_EQ(st.op, Op::gather_stats) << c.text;
    // The rows give 'p' by position, by name, and by name after method_opt. All three must end as
    // the same capitalised schema.
    EXPECT_EQ(st.name, "P") << c.text;
    EXPECT_EQ(st.method_opt, c.option) << c.text;
  }
}

TEST(OracleStatement, identifiers) {
  EXPECT_TRUE(orasql::is_identifier("projdb"));
  EXPECT_TRUE(orasql::is_identifier("P1_x$#"));
  // An underscore is fine inside a name, as in "P1_x$#" above, but "_a" shows it can't come first,
  // and neither can a digit.
  for (const char *bad : {"", "1a", "a-b", "a b", "a;b", "_a"}) EXPECT_FALSE(orasql::is_identifier(bad)) << bad;
  // Each character here is allowed, so the length of 129 alone must cause the refusal.
  EXPECT_FALSE(orasql::is_identifier(std::string(129, 'a')));
}

}  // namespace
