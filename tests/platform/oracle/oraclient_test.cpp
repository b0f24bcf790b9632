// The Oracle client stand-in on a database of qvd_dbcreate --oracle: the connect forms,
// sqlca, sequences, the codes the engine tells apart, cursors, large objects, sessions,
// hooks.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "dbcreate.h"
#include "oraclient.h"

namespace {

// Each test runs against a database created from nothing: SetUp builds it under a directory named
// by the process id and registers the accounts that the connect strings use, and TearDown ends the
// session and deletes the tree. Statements go through the Ora_ calls, which take values in and out
// as OraVar arrays: type, address, size and an optional null indicator. The outcome is read twice,
// from the return code and from the global sqlca. Since sqlca describes the latest call, errm()
// has to be read before another call replaces it.
class OracleClient : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    // The process id keeps parallel runs apart; a leftover tree from an earlier process with the
    // same id is removed before the directories are made.
    root = ::testing::TempDir() + "ora_" + std::to_string(getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/data");
    // The final 1 overwrites a value inherited from the shell, so the run cannot reach a database
    // outside the temporary tree through ORACLE_DATA.
    setenv("ORACLE_DATA", (root + "/data").c_str(), 1);
    setenv("ORACLE_SID", "ORCL", 1);
    unsetenv("ORACLE_STANDIN_SID");
    char err[512] = {};
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(Tsr_dbcreate_oracle((root + "/proj").c_str(), "projdb", "ORCL", 0, err, sizeof err), 0) << err;
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    // A connect string of "/" carries no name, so the account has to match the operating system
    // user running the test. It is registered with 1 as the last argument and scott with 0; the
    // connect test expects "as sysdba" to work for "/" and to give -1031 for scott.
    ASSERT_EQ(Ora_set_user(pw->pw_name, "EXTERNAL", "projdb", 1), 0);
    ASSERT_EQ(Ora_set_user("scott", "tiger", "projdb", 0), 0);
  }
  void TearDown() override {
    // A test that stopped at an ASSERT may still be connected, so the session ends before its
    // files are deleted. Clearing the hooks keeps one that has not fired from failing a statement
    // in a later test.
    if (Ora_connected()) Ora_commit_release();
    Ora_hook_clear();
    std::filesystem::remove_all(root);
  }
  // The text is taken by its stored length, sqlerrml, and does not rely on a terminator in
  // sqlerrmc.
  static std::string errm() { return std::string(sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml); }
  static int next(const char *seq) {
    // Starting at -1 means a failed select returns a number that no caller expects, as EXPECT_EQ
    // reports the failure but lets the function go on.
    int v = -1;
    OraVar out[] = {{ORA_INT, &v, 4, nullptr}};
    std::string text = std::string("select ") + seq + ".nextval from dual";
    EXPECT_EQ(Ora_select(text.c_str(), 0, nullptr, 1, out), 0) << errm();
    return v;
  }
};

TEST_F(OracleClient, sqlca_has_the_published_layout) {
  // Precompiled programs reach these fields by offset, so a shift would break them without a
  // compile error. The sum is 8 + 4 + 4 = 16 bytes before sqlerrm, 72 for sqlerrm and 8 for
  // sqlerrp up to 96, then 24 + 8 + 8 to reach 136.
  EXPECT_EQ(sizeof(struct sqlca), 136u);
  EXPECT_EQ(offsetof(struct sqlca, sqlcode), 12u);
  EXPECT_EQ(offsetof(struct sqlca, sqlerrm), 16u);
  EXPECT_EQ(offsetof(struct sqlca, sqlerrd), 96u);
  // sqlabc holds the structure's own length, so it must agree with the sizeof above.
  EXPECT_EQ(sqlca.sqlabc, 136);
}

TEST_F(OracleClient, the_connect_forms) {
  const struct {
    const char *text;
    // Zero means connected. A wrong password, an empty one, an unknown user and a string without a
    // slash share -1017, while a bad name after the @ gives -12154. The good name matches in
    // either case, as "@orcl" shows.
    int code;
  } cases[] = {
      {"/", 0},
      {"/@ORCL", 0},
      {"scott/tiger", 0},
      {"scott/tiger@orcl", 0},
      {"/ as sysdba", 0},
      {"scott/tiger as sysdba", -1031},
      {"scott/wrong", -1017},
      {"scott/", -1017},
      {"nobody/x", -1017},
      {"scott/tiger@OTHER", -12154},
      {"scott/tiger@a;b", -12154},
      {"scott", -1017},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Ora_connect(c.text), c.code) << c.text << ": " << errm();
    EXPECT_EQ(sqlca.sqlcode, c.code) << c.text;
    if (c.code != 0) {
      EXPECT_EQ(errm().rfind("ORA-", 0), 0u) << errm();
      EXPECT_EQ(errm().find("tiger"), std::string::npos) << "no password in the error text";
    }
    // Each form has to start unconnected, so a successful session is released before the next
    // round.
    if (Ora_connected()) { EXPECT_EQ(Ora_commit_release(), 0); }
    EXPECT_FALSE(Ora_connected());
  }
}

TEST_F(OracleClient, sequences_rows_and_the_codes_the_engine_tells_apart) {
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  ASSERT_EQ(Ora_exec_immediate("alter session set current_schema=projdb"), 0) << errm();
  for (const char *seq : {"COMPVER_SEQ", "BSITE_SEQ", "RELEASE_SEQ", "ATTRIB_SEQ", "ACCKEYS_SEQ"}) {
    // A new database starts each of these sequences at 600, and the second call shows a step of
    // one. Five separate names all starting at 600 show that they do not share a counter.
    EXPECT_EQ(next(seq), 600) << seq;
    EXPECT_EQ(next(seq), 601) << seq;
  }
  int v = 0;
  OraVar out[] = {{ORA_INT, &v, 4, nullptr}};
  EXPECT_EQ(Ora_select("select NOSUCH_SEQ.nextval from dual", 0, nullptr, 1, out), -2289);

  char info[256] = {};
  int16_t ind = 0;
  int id = 1;
  // The array holds the address of id, not its value, so assigning id later is enough to query
  // another row with the same array.
  OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
  OraVar text_out[] = {{ORA_STRING, info, sizeof info, &ind}};
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, text_out), 0) << errm();
  EXPECT_STREQ(info, "1.0");
  id = 999;
  // A select that matches no row is reported as a code of its own, distinct from success with an
  // empty or NULL value.
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, text_out), ORA_NOTFOUND);

  // An insert of a control id that exists: unique constraint, -1.
  id = 1;
  char t[] = "x";
  // sizeof t is 2: the size given for a string bind includes the terminator.
  OraVar ins[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, t, sizeof t, nullptr}};
  EXPECT_EQ(Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, ins), ORA_DUPKEY);
  EXPECT_EQ(errm().rfind("ORA-00001: unique constraint", 0), 0u) << errm();
  // An empty string is NULL; an indicator of -1 too.
  id = 77;
  char empty[] = "";
  OraVar ins2[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, empty, sizeof empty, nullptr}};
  EXPECT_EQ(Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, ins2), 0) << errm();
  // sqlerrd[2] is the number of rows the last statement processed.
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  // Reset first, so that the -1 checked below can only have been set by this select.
  ind = 0;
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, text_out), 0);
  EXPECT_EQ(ind, -1);
  // Rolled back, the row is gone.
  EXPECT_EQ(Ora_rollback(), 0);
  // Row 77 was readable before the rollback because a transaction sees its own changes.
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, text_out), ORA_NOTFOUND);
  // The other build's text never runs.
  EXPECT_EQ(Ora_exec_immediate("set isolation to committed read"), -2179);
  EXPECT_EQ(Ora_exec_immediate("select tabname from systables"), -900);
  EXPECT_EQ(Ora_exec_immediate("alter session set current_schema=nosuch"), -1435);
}

TEST_F(OracleClient, cursors_and_prepared_statements) {
  ASSERT_EQ(Ora_connect("scott/tiger"), 0) << errm();
  // The caller picks the statement number, and open, fetch and close refer to it; the second
  // statement below uses 2.
  ASSERT_EQ(Ora_prepare(1, "select id from compver where id < :v1 order by id"), 0) << errm();
  int below = 4, id = 0, rows = 0, last = 0;
  // The bound is strict, so 4 admits ids up to 3. Three rows in rising order, all above the
  // initial last of 0, can only be 1, 2 and 3.
  OraVar in[] = {{ORA_INT, &below, 4, nullptr}};
  OraVar out[] = {{ORA_INT, &id, 4, nullptr}};
  ASSERT_EQ(Ora_open(1, 1, 1, in), 0) << errm();
  // Any non-zero code ends the loop, so the check of sqlcode after it is what tells the end of the
  // rows from an error.
  while (Ora_fetch(1, 1, out) == 0) {
    EXPECT_GT(id, last);
    last = id;
    ++rows;
  }
  EXPECT_EQ(sqlca.sqlcode, ORA_NOTFOUND);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(Ora_close(1), 0);
  EXPECT_EQ(Ora_fetch(1, 1, out), -1001) << "a closed cursor";
  ASSERT_EQ(Ora_prepare(2, "update control set info = :v1 where id = :v2"), 0) << errm();
  char v[] = "2";
  int five = 5;
  OraVar upd[] = {{ORA_STRING, v, sizeof v, nullptr}, {ORA_INT, &five, 4, nullptr}};
  EXPECT_EQ(Ora_execute(2, 2, upd), 0) << errm();
  // The statement has two placeholders; passing a count of 1 leaves :v2 without a value although
  // the array holds it.
  EXPECT_EQ(Ora_execute(2, 1, upd), -1008) << "not all variables bound";
}

TEST_F(OracleClient, large_object_locators) {
  LOB_LOCATOR *loc = nullptr;
  // No connection is made in this test: a locator that names no row works as a private buffer.
  ASSERT_EQ(Ora_lob_allocate(&loc), 0);
  EXPECT_EQ(Ora_lob_write(5, "hello", 5, loc, 1), 0);
  // Offsets count from 1, so offset 4 overwrites the second "l" of "hello" and runs one past its
  // end: "hel" + "abc" gives six bytes.
  EXPECT_EQ(Ora_lob_write(3, "abc", 3, loc, 4), 0);
  uint32_t length = 0;
  EXPECT_EQ(Ora_lob_describe(loc, &length), 0);
  EXPECT_EQ(length, 6u);
  char buffer[16] = {};
  // The amount goes in as the most to read, 16, and comes back as what was read, 6.
  uint32_t amount = sizeof buffer;
  EXPECT_EQ(Ora_lob_read(&amount, loc, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer, amount), "helabc");
  EXPECT_EQ(Ora_lob_trim(loc, 3), 0);
  // Trim can shorten but not lengthen: the value is 3 long now, so 4 is refused and the length
  // stays at 3.
  EXPECT_EQ(Ora_lob_trim(loc, 4), -22926);
  EXPECT_EQ(Ora_lob_describe(loc, &length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(Ora_lob_free(loc), 0);
}

// The text of attrib.textval (or binval) of row id, "<null>" for NULL.
std::string column(const char *col, int id) {
  char text[256] = {};
  int16_t ind = 0;
  OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
  OraVar out[] = {{ORA_STRING, text, sizeof text, &ind}};
  // A column name cannot be a bind variable, so it is joined into the text; the row id is bound.
  std::string q = std::string("select ") + col + " from attrib where id = :v1";
  EXPECT_EQ(Ora_select(q.c_str(), 1, in, 1, out), 0) << q;
  // The indicator is what separates NULL from an empty large object, since the text alone would
  // look the same.
  return ind < 0 ? "<null>" : text;
}

// A locator from a select or an insert names its row: writes and trims reach it at once,
// inside the transaction, and a rollback takes them back.
TEST_F(OracleClient, locators_write_through_to_their_row) {
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  LOB_LOCATOR *loc = nullptr;
  ASSERT_EQ(Ora_lob_allocate(&loc), 0);
  int id = 700;
  int16_t ind = 0;
  // The second bind is an output: "returning ... into" fills loc with a locator for the new row.
  // It is passed as the address of the pointer, with size 0.
  OraVar ins[] = {{ORA_INT, &id, 4, nullptr}, {ORA_LOCATOR, &loc, 0, &ind}};
  ASSERT_EQ(Ora_write("insert into attrib ( id , name , textval ) values ( :v1 , 'a' , empty_clob() ) returning "
                      "textval into :v2",
                      2, ins),
            0)
      << errm();
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  EXPECT_EQ(column("textval", id), "");  // empty, not NULL
  ASSERT_EQ(Ora_lob_write(8, "abcdefgh", 8, loc, 1), 0) << errm();
  EXPECT_EQ(column("textval", id), "abcdefgh");
  // This commit fixes "abcdefgh" as the value that the rollback after the loop must bring back.
  ASSERT_EQ(Ora_commit(), 0);

  const struct {
    const char *how;
    uint32_t trim;  // UINT32_MAX: no trim
    const char *text;
    const char *stored;
  } cases[] = {
      {"a shorter write keeps the tail", UINT32_MAX, "XY", "XYcdefgh"},
      {"trim then write", 2, "ok", "ok"},
      {"a longer write", UINT32_MAX, "0123456789", "0123456789"},
      {"a write of nothing empties", UINT32_MAX, "", ""},
  };
  // The cases build on each other, so their order matters. Writing "XY" over "abcdefgh" leaves
  // "XYcdefgh"; trimming that to 2 and writing "ok" leaves "ok"; ten digits then cover both bytes
  // and extend the value.
  for (const auto &c : cases) {
    OraVar key[] = {{ORA_INT, &id, 4, nullptr}};
    OraVar out[] = {{ORA_LOCATOR, &loc, 0, &ind}};
    // Selecting the row again points loc at its current value and locks it for the writes that
    // follow.
    ASSERT_EQ(Ora_select("select textval from attrib where id = :v1 for update", 1, key, 1, out), 0) << errm();
    if (c.trim != UINT32_MAX) { ASSERT_EQ(Ora_lob_trim(loc, c.trim), 0) << c.how; }
    uint32_t n = static_cast<uint32_t>(strlen(c.text));
    // A length of zero is a special case: it empties the whole value, whereas a short non-empty
    // write leaves the tail in place.
    ASSERT_EQ(Ora_lob_write(n, c.text, n, loc, 1), 0) << c.how;
    EXPECT_EQ(column("textval", id), c.stored) << c.how;
    // 99 matches none of the expected lengths, so a describe that left the variable alone would
    // show.
    uint32_t length = 99;
    EXPECT_EQ(Ora_lob_describe(loc, &length), 0);
    EXPECT_EQ(length, strlen(c.stored)) << c.how;
  }
  // Nothing was committed inside the loop, so one rollback undoes all four cases.
  ASSERT_EQ(Ora_rollback(), 0);
  EXPECT_EQ(column("textval", id), "abcdefgh") << "rolled back";

  // A BLOB keeps its bytes, zeros included; an empty one is not NULL.
  OraVar key[] = {{ORA_INT, &id, 4, nullptr}};
  ASSERT_EQ(Ora_write("update attrib set binval = EMPTY_BLOB() where id = :v1", 1, key), 0) << errm();
  OraVar out[] = {{ORA_LOCATOR, &loc, 0, &ind}};
  ASSERT_EQ(Ora_select("select binval from attrib where id = :v1 for update", 1, key, 1, out), 0) << errm();
  EXPECT_EQ(ind, 0);
  // The array has zero bytes inside and no terminator, so the comparison below builds both strings
  // with explicit lengths; otherwise they would stop at the second byte.
  const char bytes[] = {'\x04', 0, 0, 0, 'a', 0, 'b', 'c'};
  ASSERT_EQ(Ora_lob_write(8, bytes, 8, loc, 1), 0);
  // A fresh select makes the read come from the stored row and not from whatever the writing
  // locator held.
  ASSERT_EQ(Ora_select("select binval from attrib where id = :v1", 1, key, 1, out), 0);
  char back[16] = {};
  uint32_t amount = sizeof back;
  ASSERT_EQ(Ora_lob_read(&amount, loc, back, sizeof back), 0);
  EXPECT_EQ(std::string(back, amount), std::string(bytes, 8));
  EXPECT_EQ(Ora_lob_free(loc), 0);
}

// '' is NULL for character binds only; unique keys clash as the server's do when a part
// is NULL: equal non-NULL parts with NULL in the same place clash, all-NULL keys never.
TEST_F(OracleClient, empty_texts_and_unique_keys_with_null_parts) {
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  const struct {
    const char *name;
    const char *value;
    int code;
  } cases[] = {
      {"k", "", 0},   // (k, NULL)
      {"k", "", -1},  // (k, NULL) again
      {"k", "v", 0},
      {"k", "v", -1},
      {"", "", 0},  // (NULL, NULL)
      {"", "", 0},  // and again: no clash
  };
  int key = 900;
  for (const auto &c : cases) {
    // The size is the length plus the terminator, so an empty text is bound with size 1.
    OraVar in[] = {{ORA_INT, &key, 4, nullptr},
                   {ORA_STRING, const_cast<char *>(c.name), static_cast<int32_t>(strlen(c.name) + 1), nullptr},
                   {ORA_STRING, const_cast<char *>(c.value), static_cast<int32_t>(strlen(c.value) + 1), nullptr}};
    // acc_key differs in every round, so a clash can only come from the name and value pair.
    ++key;
    EXPECT_EQ(Ora_write("insert into acckeys ( acc_key , attr_name , attr_value ) values ( :v1 , :v2 , :v3 )", 3, in),
              c.code)
        << c.name << "/" << c.value << ": " << errm();
  }
  int n = -1;
  OraVar out[] = {{ORA_INT, &n, 4, nullptr}};
  // Of the two (k, NULL) attempts one was stored. Finding it with "is null" also shows that the
  // empty text became NULL on its way in.
  EXPECT_EQ(Ora_select("select count(*) from acckeys where attr_name = 'k' and attr_value is null", 0, nullptr, 1, out),
            0);
  EXPECT_EQ(n, 1);
  uint32_t zero = 0;
  char raw[8] = {};
  // The four bytes are a length of zero with no data after it, which makes the bound value an
  // empty binary.
  std::memcpy(raw, &zero, 4);
  int id = 701;
  OraVar bin[] = {{ORA_INT, &id, 4, nullptr}, {ORA_VARRAW, raw, 4, nullptr}};
  ASSERT_EQ(Ora_write("insert into attrib ( id , name , binval ) values ( :v1 , 'b' , :v2 )", 2, bin), 0) << errm();
  // The count covers the whole table, so the check also relies on no other row having a NULL
  // binval.
  EXPECT_EQ(Ora_select("select count(*) from attrib where binval is null", 0, nullptr, 1, out), 0);
  EXPECT_EQ(n, 0) << "an empty binary is not NULL";
}

// "for update" holds the row until the transaction ends: another process waits and
// then gives up with the deadlock code, and gets through once the holder commits.
TEST_F(OracleClient, for_update_holds_the_row_until_the_transaction_ends) {
  int id = 1;
  OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
  // Two other processes, made before this one connects; each writes the row on a signal.
  struct Other {
    pid_t pid;
    int go;
  };
  // Forking copies the parent's memory, so a child made after the connect would carry the parent's
  // open session with it. Each child instead waits on a pipe and connects for itself when told to.
  auto spawn = [&] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[1]);
      char c;
      // The read blocks until the parent sends its byte. The exit status carries the result: 9 for
      // no byte, 10 for a failed connect, 1 for the deadlock code and 2 for any other outcome of
      // the write.
      if (read(fds[0], &c, 1) != 1) _exit(9);
      int rc = Ora_connect("scott/tiger") == 0 ? 0 : 10;
      if (rc == 0) rc = Ora_write("update control set nextid = 1 where id = :v1", 1, in) == ORA_DEADLOCK ? 1 : 2;
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // process.
      _exit(rc);
    }
    close(fds[0]);
    return Other{child, fds[1]};
  };
  // Starts one child and blocks until it ends; -1 stands for a child that did not exit normally.
  auto result = [](Other o) {
    EXPECT_EQ(write(o.go, "g", 1), 1);
    close(o.go);
    int status = 0;
    waitpid(o.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  Other first = spawn(), second = spawn();
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  char info[64];
  OraVar out[] = {{ORA_STRING, info, sizeof info, nullptr}};
  ASSERT_EQ(Ora_select("select info from control where id = :v1 for update", 1, in, 1, out), 0) << errm();
  // The parent holds the row and cannot commit while it waits here, so the child's own wait has to
  // run out for the test to go on.
  EXPECT_EQ(result(first), 1) << "held";
  ASSERT_EQ(Ora_commit(), 0);
  // This child was still blocked on its pipe during the first check, so its write begins after the
  // commit.
  EXPECT_EQ(result(second), 2) << "released";
}

TEST_F(OracleClient, a_user_changes_its_own_password) {
  ASSERT_EQ(Ora_connect("scott/tiger"), 0) << errm();
  EXPECT_EQ(Ora_exec_immediate("alter user other identified by \"x\""), -1918);
  EXPECT_EQ(Ora_exec_immediate("alter user scott identified by \"lion\""), 0) << errm();
  // The space is refused even inside quotes, and the refused change leaves "lion" in force, as the
  // last connect shows.
  EXPECT_EQ(Ora_exec_immediate("alter user scott identified by \"a b\""), -988);
  // Passwords are checked at connect, so the session has to end before the old and new ones can be
  // tried.
  ASSERT_EQ(Ora_commit_release(), 0);
  EXPECT_EQ(Ora_connect("scott/tiger"), -1017);
  EXPECT_EQ(Ora_connect("scott/lion"), 0) << errm();
}

TEST_F(OracleClient, the_session_view_lists_the_connected_process) {
  ASSERT_EQ(Ora_connect("scott/tiger"), 0) << errm();
  // The view lists a session under its process id, which is why the pid is bound as sid.
  int n = -1, pid = getpid();
  OraVar in[] = {{ORA_INT, &pid, 4, nullptr}};
  OraVar out[] = {{ORA_INT, &n, 4, nullptr}};
  EXPECT_EQ(Ora_select("select count(*) from SYS.V_$SESSION where sid = :v1 and username = 'SCOTT'", 1, in, 1, out), 0)
      << errm();
  EXPECT_EQ(n, 1);
  ASSERT_EQ(Ora_commit_release(), 0);
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  // The same process is connected again through "/", so a SCOTT row under its id could only be
  // left over from the released session.
  EXPECT_EQ(Ora_select("select count(*) from SYS.V_$SESSION where sid = :v1 and username = 'SCOTT'", 1, in, 1, out), 0);
  EXPECT_EQ(n, 0) << "released";
}

// The catalogue of the session's schema, SYS_CONTEXT, LIKE and REGEXP_LIKE with the
// server's meaning, their errors as the server's codes, and the statistics of a schema.
TEST_F(OracleClient, catalogue_patterns_and_statistics_have_the_servers_meaning) {
  ASSERT_EQ(Ora_connect("scott/tiger"), 0) << errm();
  ASSERT_EQ(Ora_exec_immediate("alter session set current_schema=projdb"), 0) << errm();
  // Returns the count, or the negative error code if the select fails, so one expected number in
  // the table below serves for both. A null value means the statement has no bind.
  auto count = [](const char *text, const char *value) {
    int n = -1;
    char v[64];
    std::snprintf(v, sizeof v, "%s", value ? value : "");
    OraVar in[] = {{ORA_STRING, v, sizeof v, nullptr}};
    OraVar out[] = {{ORA_INT, &n, 4, nullptr}};
    int rc = Ora_select(text, value ? 1 : 0, in, 1, out);
    return rc == 0 ? n : rc;
  };
  EXPECT_EQ(count("select count ( * ) from all_tables where owner = sys_context ( 'USERENV' , 'CURRENT_SCHEMA' ) "
                  "and table_name in ( 'ATTRIB' , 'BIND' , 'BSITE' , 'COMPVER' , 'RELATE' )",
                  nullptr),
            5)
      << errm();
  EXPECT_EQ(count("select count ( * ) from all_tables where table_name = :v1", "ORA_SEQUENCES"), 0);
  EXPECT_EQ(count("select count ( * ) from all_tables where owner = :v1 and table_name = 'CONTROL'", "PROJDB"), 1);
  char who[32] = {};
  OraVar out[] = {{ORA_STRING, who, sizeof who, nullptr}};
  EXPECT_EQ(Ora_select("select sys_context ( 'USERENV' , 'SESSION_USER' ) from dual", 0, nullptr, 1, out), 0);
  // The name comes back in capitals although the connect string gave it in lower case.
  EXPECT_STREQ(who, "SCOTT");
  EXPECT_EQ(Ora_select("select sys_context ( 'userenv' , 'nosuch' ) from dual", 0, nullptr, 1, out), -2003);
  EXPECT_EQ(errm().rfind("ORA-02003: invalid USERENV parameter", 0), 0u) << errm();

  // The four rows differ in just what the patterns must tell apart: a literal underscore, another
  // character in its place, capitals, and a backslash. Ids from 100 up keep them separate from the
  // rows the database came with.
  for (int id : {100, 101, 102, 103}) {
    char info[16];
    std::snprintf(info, sizeof info, "%s", id == 100 ? "a_b%" : id == 101 ? "aXb%" : id == 102 ? "A_B%" : "a\\b");
    OraVar in[] = {{ORA_INT, &id, 4, nullptr}, {ORA_STRING, info, sizeof info, nullptr}};
    ASSERT_EQ(Ora_write("insert into control ( id , nextid , info ) values ( :v1 , 0 , :v2 )", 2, in), 0) << errm();
  }
  // With the escape, a\_b\% means the literal a_b% and finds row 100 alone. Unescaped, a_b%
  // matches rows 100, 101 and 103 but not the capitals of 102. Without an escape clause the
  // backslash is an ordinary character, so a\b finds row 103.
  const struct {
    const char *text, *value;
    int want;
  } cases[] = {
      {"select count ( * ) from control where id >= 100 and info like :v1 escape '\\'", "a\\_b\\%", 1},
      {"select count ( * ) from control where id >= 100 and info like :v1 escape '\\'", "a_b%", 3},
      {"select count ( * ) from control where id >= 100 and info like :v1", "a\\b", 1},
      {"select count ( * ) from control where id >= 100 and info not like :v1 escape '\\'", "a%", 1},
      {"select count ( * ) from control where id >= 100 and regexp_like ( info , :v1 , 'cn' )", "^a.b%$", 2},
      {"select count ( * ) from control where id >= 100 and regexp_like ( info , :v1 , 'i' )", "^a.b%", 3},
      {"select count ( * ) from control where id >= 100 and regexp_like ( info , :v1 )", "^a[\\]b$", 1},
      {"select count ( * ) from control where id >= 100 and info like :v1 escape '\\'", "a\\b", -1424},
      {"select count ( * ) from control where id >= 100 and regexp_like ( info , :v1 )", "^[a", -12726},
      {"select count ( * ) from control where id >= 100 and regexp_like ( info , :v1 )", "(a|b)", -600},
  };
  // For the expressions, ^a.b%$ with case kept finds rows 100 and 101, and ignoring case adds 102.
  // Inside brackets the backslash is literal, which gives row 103. The last three must fail: an
  // escape before an ordinary letter, an unclosed bracket, and a group with alternatives.
  for (const auto &c : cases) {
    EXPECT_EQ(count(c.text, c.value), c.want) << c.text << " with " << c.value << ": " << errm();
    if (c.want < 0) { EXPECT_EQ(errm().rfind("ORA-", 0), 0u) << errm(); }
  }

  // The statistics: the procedure commits the session's work first, as the server's does.
  EXPECT_EQ(Ora_exec_immediate("call dbms_stats.gather_schema_stats ( ownname => 'OTHER' )"), -20000);
  EXPECT_EQ(Ora_exec_immediate("call dbms_stats.gather_schema_stats ( ownname => sys_context ( 'USERENV' , "
                               "'CURRENT_SCHEMA' ) , method_opt => 'FOR ALL COLUMNS SIZE AUTO' )"),
            0)
      << errm();
  EXPECT_EQ(Ora_rollback(), 0);
  // The four rows were not committed by the test itself, so they outlast the rollback only because
  // the procedure committed them.
  EXPECT_EQ(count("select count ( * ) from control where id >= :v1", "100"), 4) << "committed by the call";
  // A second, read-only connection to the file sees committed data alone. SQLite creates
  // sqlite_stat1 when it analyzes, so without the statistics call this statement could not even be
  // prepared.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((root + "/data/projdb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'compver'", -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_GT(sqlite3_column_int(st, 0), 0) << "the tables and indexes were analyzed";
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Makes the first statement containing this text fail with the given code.
  Ora_hook_fail("gather_schema_stats", 1, -20000);
  EXPECT_EQ(Ora_exec_immediate("call dbms_stats.gather_schema_stats ( 'projdb' )"), -20000);
}

TEST_F(OracleClient, hooks_fail_the_nth_statement_with_a_code) {
  ASSERT_EQ(Ora_connect("/"), 0) << errm();
  // The hook counts only statements containing the fragment: the first runs normally, the second
  // fails with -60, which is ORA_DEADLOCK, and the third succeeds because the hook fires once.
  Ora_hook_fail("from control", 2, -60);
  char info[64];
  int id = 1;
  OraVar in[] = {{ORA_INT, &id, 4, nullptr}};
  OraVar out[] = {{ORA_STRING, info, sizeof info, nullptr}};
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, out), 0);
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, out), ORA_DEADLOCK);
  // The injected code also gets its message in sqlca, as a real failure would.
  EXPECT_EQ(errm().rfind("ORA-00060: deadlock", 0), 0u) << errm();
  EXPECT_EQ(Ora_select("select info from control where id = :v1", 1, in, 1, out), 0);
}

}  // namespace
