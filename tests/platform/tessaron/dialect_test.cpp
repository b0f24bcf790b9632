// The statement dialect: what each form becomes on SQLite, what is refused, and the
// MATCHES and LIKE patterns.
#include <gtest/gtest.h>

#include "dialect.h"
#include "match.h"

using tessaron::Kind;
using tessaron::Translation;
using tessaron::translate;

namespace {

// One accepted text with what translate must make of it: the kind of statement, the SQLite text
// and the number of "?" marks the caller has to fill.
struct Form {
  const char *text;
  Kind kind;
  const char *sql;  // null: not checked
  int params;
};

// Table and column names taken from the text come out in double quotes, so release, a keyword of
// SQLite, stays a plain name. A double-quoted string becomes a single-quoted one. FIRST 2 moves to
// the end as LIMIT 2, and a grouped SET is paired off in order: (has_child, create_time) = (?, ?)
// becomes two assignments with the marks in the same sequence. The double minus gets parentheses,
// since "--" would start a comment in SQLite.
const Form forms[] = {
    {"select unique count ( * ) from bind where has_parent = ? and has_asm = ?", Kind::select,
     "SELECT DISTINCT count(*) FROM \"bind\" WHERE \"has_parent\" = ? AND \"has_asm\" = ?", 2},
    {"select unique(strval) from attrib where name = ? for read only", Kind::select,
     "SELECT DISTINCT (\"strval\") FROM \"attrib\" WHERE \"name\" = ?", 1},
    {"select id from bsite where info matches ?", Kind::select,
     "SELECT \"id\" FROM \"bsite\" WHERE tsr_matches(\"info\", ?)", 1},
    {"select id from bsite where not info matches 'a*' escape '!'", Kind::select,
     "SELECT \"id\" FROM \"bsite\" WHERE NOT tsr_matches(\"info\", 'a*', '!')", 0},
    {"select id from bsite where is_bsite_of = ? and id != ?", Kind::select,
     "SELECT \"id\" FROM \"bsite\" WHERE \"is_bsite_of\" = ? AND \"id\" <> ?", 2},
    {"select a.id from compver a, bind b where b.has_child = a.id and a.name like 'x%'", Kind::select,
     "SELECT \"a\".\"id\" FROM \"compver\" AS \"a\", \"bind\" AS \"b\" WHERE \"b\".\"has_child\" = \"a\".\"id\" AND "
     "tsr_like(\"a\".\"name\", 'x%')",
     0},
    {"select count(*) from systables where tabname = 'it''s'", Kind::select,
     "SELECT count(*) FROM (SELECT name AS \"tabname\", rowid AS \"tabid\" FROM sqlite_schema WHERE type = 'table') "
     "AS \"systables\" WHERE \"tabname\" = 'it''s'",
     0},
    {"SELECT FIRST 2 id FROM compver WHERE id BETWEEN 1 AND 9 ORDER BY id DESC", Kind::select,
     "SELECT \"id\" FROM \"compver\" WHERE \"id\" BETWEEN 1 AND 9 ORDER BY \"id\" DESC LIMIT 2", 0},
    {"select id from compver where exists (select 1 from bind where has_child = compver.id) and name = \"q\"",
     Kind::select,
     "SELECT \"id\" FROM \"compver\" WHERE EXISTS (SELECT 1 FROM \"bind\" WHERE \"has_child\" = \"compver\".\"id\") "
     "AND \"name\" = 'q'",
     0},
    {"update bind set (has_child, create_time) = (?, ?) where has_asm = ?", Kind::update,
     "UPDATE \"bind\" SET \"has_child\" = ?, \"create_time\" = ? WHERE \"has_asm\" = ?", 3},
    {"update compver set acc_key_3 = NULL where id = ?", Kind::update,
     "UPDATE \"compver\" SET \"acc_key_3\" = NULL WHERE \"id\" = ?", 1},
    {"insert into release ( name ) values ( '' )", Kind::insert, "INSERT INTO \"release\" (\"name\") VALUES ('')", 0},
    {"delete from release where id not in ( select unique ( release ) from compver where release is not null )",
     Kind::del,
     "DELETE FROM \"release\" WHERE \"id\" NOT IN (SELECT DISTINCT (\"release\") FROM \"compver\" WHERE \"release\" IS "
     "NOT NULL)",
     0},
    {"UPDATE STATISTICS;", Kind::update_statistics, "ANALYZE", 0},
    {"UPDATE STATISTICS HIGH for table attrib( id ) ;", Kind::update_statistics, "ANALYZE \"attrib\"", 0},
    {"UPDATE STATISTICS MEDIUM for table bind distributions only;", Kind::update_statistics, "ANALYZE \"bind\"", 0},
    {"select - -1, a.* from compver a", Kind::select, "SELECT (- (- 1)), \"a\".* FROM \"compver\" AS \"a\"", 0},
    {"begin work", Kind::begin, nullptr, 0},
    {"COMMIT WORK", Kind::commit, nullptr, 0},
    {"rollback work;", Kind::rollback, nullptr, 0},
    {"set isolation to cursor stability", Kind::set_isolation, nullptr, 0},
    {"set lock mode to not wait", Kind::set_lock_mode, nullptr, 0},
    {"set explain on", Kind::set_explain, nullptr, 0},
    {" lock table relate in share mode", Kind::lock_table, nullptr, 0},
    {"database //srv/projdb exclusive", Kind::database, nullptr, 0},
    {"close database", Kind::close_database, nullptr, 0},
};

TEST(TsrDialect, each_form_becomes_its_sqlite_statement) {
  for (const Form &f : forms) {
    SCOPED_TRACE(f.text);
    Translation tr;
    std::string detail;
    // Stops at the first refused form, because the fields of the translation mean something only
    // after a return of 0.
    ASSERT_EQ(translate(f.text, tr, detail), 0) << detail;
    EXPECT_EQ(tr.kind, f.kind);
    if (f.sql) {
      EXPECT_EQ(tr.sql, f.sql);
    }
    EXPECT_EQ(tr.params, f.params);
  }
  Translation tr;
  std::string detail;
  ASSERT_EQ(translate("database //srv/projdb exclusive", tr, detail), 0);
  // Session statements reuse the same fields: for DATABASE, table holds the server, name the
  // database, and level is 1 for exclusive.
  EXPECT_EQ(tr.table, "srv");
  EXPECT_EQ(tr.name, "projdb");
  EXPECT_EQ(tr.level, 1);
  ASSERT_EQ(translate("set isolation to repeatable read", tr, detail), 0);
  // For SET ISOLATION the level is the degree of isolation, 3 for repeatable read; for SET LOCK
  // MODE below it is the number of seconds to wait.
  EXPECT_EQ(tr.level, 3);
  ASSERT_EQ(translate("set lock mode to wait 7", tr, detail), 0);
  EXPECT_EQ(tr.level, 7);
}

TEST(TsrDialect, texts_outside_the_dialect_are_refused_with_the_syntax_error_code) {
  // Each text shows one kind of refusal: a second statement after the semicolon, an open string,
  // an unknown verb, comments, an unknown function, malformed numbers, a backquote, two columns
  // for one value, an unfinished list, and unsupported clauses or names. A single semicolon at the
  // end is not among them, as "rollback work;" is accepted.
  const char *bad[] = {
      "select id from compver; select id from compver",
      "select id from compver where name = 'x",
      "frobnicate compver",
      "select id from compver where name = ? /* c */",
      "select id from compver where id = 1 -- c",
      "select id from compver where f(1) = 1",
      "select id from compver where id = 1e",
      "select id from compver where id = 0x10",
      "select id from compver where id = `1`",
      "update compver set (a, b) = (?) where id = 1",
      "select id from compver where id in (",
      "insert into compver default values",
      "set something to on",
      "database ../x",
  };
  for (const char *t : bad) {
    Translation tr;
    std::string detail;
    EXPECT_EQ(translate(t, tr, detail), -201) << t;
    // The code is the same for all of them, so the detail text is what tells the caller where the
    // statement went wrong.
    EXPECT_FALSE(detail.empty()) << t;
  }
  // The 200 parentheses are balanced and the statement is otherwise well formed, so it is the
  // depth of nesting that gets it refused.
  std::string deep = "select id from compver where " + std::string(200, '(') + "1" + std::string(200, ')');
  Translation tr;
  std::string detail;
  EXPECT_EQ(translate(deep, tr, detail), -201);
  // A chain of 1000 "not" nests just as deeply without a single parenthesis, so prefix operators
  // have to count towards the limit too.
  std::string nots;
  for (int i = 0; i < 1000; ++i) nots += "not ";
  EXPECT_EQ(translate("select id from compver where " + nots + "1", tr, detail), -201);
  EXPECT_EQ(translate(std::string(tessaron::max_text + 1, ' '), tr, detail), -201);
}

// One text and pattern with the expected answer. The pattern has to cover the whole text, not just
// a part of it, and the escape character is the default backslash.
struct Pattern {
  const char *text, *pattern;
  bool matches;
};

TEST(TsrDialect, matches_patterns_follow_star_question_mark_classes_and_escapes) {
  // Edge cases: "x[y" has a class that is never closed, so the bracket stands for itself; in
  // "a[]]c" the first "]" is a member of the class; letter case counts. The long run of "a" can be
  // split among the six stars in very many ways, and a match must still be found.
  const Pattern cases[] = {
      {"demo/cvtype/project", "*/cvtype/*", true}, {"abc", "a?c", true},        {"ac", "a?c", false},
      {"abc", "a[a-c]c", true},                    {"adc", "a[a-c]c", false},   {"adc", "a[^a-c]c", true},
      {"a*c", "a\\*c", true},                      {"abc", "a\\*c", false},     {"a?", "a\\?", true},
      {"", "*", true},                             {"", "?", false},            {"x[y", "x[y", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*b", true},                      {"Abc", "abc", false},
      {"a]c", "a[]]c", true},
  };
  for (const Pattern &p : cases) EXPECT_EQ(tessaron::matches(p.text, p.pattern), p.matches) << p.text << " " << p.pattern;
  // The pattern is x\%y, where the escaped percent sign is an ordinary character.
  EXPECT_TRUE(tessaron::like("x%y", "x\\%y"));
  EXPECT_TRUE(tessaron::like("xaay", "x%y"));
  // Each underscore takes exactly one character, so the pattern needs four and the text has three.
  EXPECT_FALSE(tessaron::like("xay", "x_y_"));
  // With "!" as the escape, "!!" is a plain "!" and "!*" a plain "*", so the pattern spells out
  // the text a!* itself.
  EXPECT_TRUE(tessaron::matches("a!*", "a!!!*", '!'));
}

}  // namespace

namespace {

// The PostgreSQL forms: numbered marks, MATCHES as a regular expression (a bound pattern
// noted for conversion, a literal one converted), LIKE as it is, the schema's catalogue,
// FOR UPDATE where the rows can be locked, and the table lock's mode.
struct PgForm {
  const char *text;
  const char *sql;
  int patterns;  // bound MATCHES patterns noted
};

// A literal pattern is anchored with ^ and $ because "~" would otherwise match any part of the
// value; "*" becomes ".*" and the dot is escaped. The range [c-a] holds no character, so it
// becomes 'x^', which can never match, and the unclosed "[]" is taken literally. FOR UPDATE is
// dropped beside count(*), which PostgreSQL does not allow together.
const PgForm pg_forms[] = {
    {"select id from bsite where info matches ? and is_bsite_of = ?",
     "SELECT \"id\" FROM \"bsite\" WHERE (\"info\" ~ $1) AND \"is_bsite_of\" = $2", 1},
    {"select id from bsite where not info matches 'a*.[^x]' escape '!'",
     "SELECT \"id\" FROM \"bsite\" WHERE NOT (\"info\" ~ '^a.*\\.[^x]$')", 0},
    {"select id from bsite where info matches '[c-a]'", "SELECT \"id\" FROM \"bsite\" WHERE (\"info\" ~ 'x^')", 0},
    {"select id from bsite where info matches '[]'", "SELECT \"id\" FROM \"bsite\" WHERE (\"info\" ~ '^\\[\\]$')", 0},
    {"select id from compver where name like ? escape ?",
     "SELECT \"id\" FROM \"compver\" WHERE (\"name\" LIKE $1 ESCAPE $2)", 0},
    {"select tabid from systables where tabname = ?",
     "SELECT \"tabid\" FROM (SELECT c.relname::text AS \"tabname\", c.oid::bigint AS \"tabid\" FROM "
     "pg_catalog.pg_class c WHERE c.relkind IN ('r', 'p') AND c.relnamespace = current_schema()::regnamespace) AS "
     "\"systables\" WHERE \"tabname\" = $1",
     0},
    {"select nextid from control where id = ? for update", "SELECT \"nextid\" FROM \"control\" WHERE \"id\" = $1 FOR UPDATE",
     0},
    {"select count(*) from control for update", "SELECT count(*) FROM \"control\"", 0},
    {"select id from compver where id in (?, ?) for read only", "SELECT \"id\" FROM \"compver\" WHERE \"id\" IN ($1, $2)", 0},
};

TEST(DialectPg, Forms) {
  for (const PgForm &f : pg_forms) {
    Translation tr;
    std::string detail;
    ASSERT_EQ(translate(f.text, tr, detail, tessaron::Target::postgresql), 0) << f.text << ": " << detail;
    EXPECT_EQ(tr.sql, f.sql) << f.text;
    // Only bound MATCHES patterns are noted. Literal ones are already converted in the text, and
    // LIKE needs no conversion.
    EXPECT_EQ((int)tr.patterns.size(), f.patterns) << f.text;
  }
  // A pattern that is a column has nothing to convert before it is bound: refused.
  Translation tr;
  std::string detail;
  EXPECT_EQ(translate("select id from compver where name matches version", tr, detail, tessaron::Target::postgresql),
            -201);
  EXPECT_EQ(translate("lock table bind in exclusive mode", tr, detail, tessaron::Target::postgresql), 0);
  // Level 1 stands for exclusive mode here, as it does for the DATABASE statement.
  EXPECT_EQ(tr.level, 1);
  // A bound escape is noted with its pattern.
  ASSERT_EQ(translate("select id from compver where name matches ? escape ?", tr, detail,
                      tessaron::Target::postgresql),
            0);
  // Has to stop the test on failure, since the next checks read element 0.
  ASSERT_EQ(tr.patterns.size(), 1u);
  // Marks are counted from 0 in the order of the text, so the pattern is mark 0 and its escape
  // mark 1, although the SQL numbers them $1 and $2.
  EXPECT_EQ(tr.patterns[0].mark, 0);
  EXPECT_EQ(tr.patterns[0].escape_mark, 1);
}

}  // namespace
