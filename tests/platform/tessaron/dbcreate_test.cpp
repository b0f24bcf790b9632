// qvd_dbcreate: the tables sqlite3 sees, the first rows found the way the object model
// finds them, the database directory's files, and refusing to overwrite.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tsr_fixture.h"

using namespace tsrtest;

namespace {

// Adds two ways to look at the created database from outside the client library: running shell
// commands, among them sqlite3 and the creating program itself, and reading the files of its
// directory whole.
class TsrDbcreateTest : public TsrTest {
 protected:
  // Run a shell command; its exit status and output (stdout and stderr).
  int run(const std::string &cmd, std::string &out) {
    // Tests reuse one string for several runs. Without this, a search for "in use" could find
    // words left by an earlier command.
    out.clear();
    // popen passes on standard output alone, so standard error is joined to it; the messages the
    // tests search for arrive whichever stream they were written to.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char b[512];
    while (std::fgets(b, sizeof b, p)) out += b;
    // pclose waits for the command and returns a wait status, not an exit code. A command ended by
    // a signal gives -1, which cannot be taken for the expected 0, 1 or 2.
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // A file that cannot be opened reads as an empty string, so the comparison fails and the test
  // goes on.
  static std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// The lookups of the object model: a CV by its four name parts, the root of a model
// (the child bound with the model as its own parent), a child by name.
std::string cvid(const char *s, const char *t, const char *n, const char *v) {
  // No match gives "", and several matches would come back joined by ";", so a duplicate name
  // shows up as a mismatch too.
  return query("select id from compver where subsystem = ? and cvtype = ? \t\t and name = ? and version = ?",
               {S(s), S(t), S(n), S(v)}, 1);
}
std::string asm_root(long model) {
  return query("select has_child from bind where has_asm = ? and has_parent = ?", {I(model), I(model)}, 1);
}
std::string child_by_name(long model, long parent, const char *name) {
  // has_child = compver.id ties each binding to its child's row, and the name is then tested on
  // that row.
  return query("select has_child from bind, compver where has_asm = ? and has_parent = ? \t\t and has_child = "
               "compver.id and name = ?",
               {I(model), I(parent), S(name)}, 1);
}
// Type lookup: model -> root -> container -> type.
std::string type_by_name(long model, const char *container, const char *name) {
  // For (100, "cvtypes", "project") the root is "101", the container below it "102" and the type
  // "110". A model without a root makes std::stol throw, while an unknown container gives "".
  long root = std::stol(asm_root(model));
  std::string c = child_by_name(model, root, container);
  if (c.empty()) return "";
  return child_by_name(model, std::stol(c), name);
}

TEST_F(TsrDbcreateTest, sqlite3_lists_all_eight_tables_and_the_directory_files_are_written) {
  std::string out;
  ASSERT_EQ(run("sqlite3 " + dir + "/data/proj.db .tables", out), 0) << out;
  // The names are printed in columns, so each one is searched for by itself and the layout does
  // not matter.
  for (const char *t : {"acckeys", "attrib", "bind", "bsite", "compver", "control", "relate", "release"})
    EXPECT_NE(out.find(t), std::string::npos) << t;
  // SQLite stores write-ahead logging in the database file, so a separate process that sets
  // nothing still sees it.
  ASSERT_EQ(run("sqlite3 " + dir + "/data/proj.db 'pragma journal_mode'", out), 0);
  EXPECT_EQ(out, "wal\n");
  EXPECT_EQ(slurp(dir + "/proj/db/tessarondb"), "proj\n");
  std::string info = slurp(dir + "/proj/db/DBINFO");
  EXPECT_NE(info.find("DBPATH=" + dir + "/proj\n"), std::string::npos) << info;
  // gethostname may leave a cut name without its NUL. The zero fill and the length of one less
  // keep the text terminated.
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_NE(info.find(std::string("HOSTNAME=") + host + "\n"), std::string::npos) << info;
  EXPECT_EQ(slurp(dir + "/proj/db/dbmode.inf"), "CASE=PRESERVE\nFILELIMIT=\n");
}

TEST_F(TsrDbcreateTest, the_root_and_demo_models_are_found_by_name_and_through_their_containers) {
  EXPECT_EQ(cvid("AC", "model", "basic", "1"), "1");
  EXPECT_EQ(cvid("demo", "model", "demo", "1"), "100");
  EXPECT_EQ(asm_root(1), "2");
  EXPECT_EQ(asm_root(100), "101");
  // The demo model is an assembly and a model at once, and its has_model names its own row.
  EXPECT_EQ(query("select is_asm, is_model, has_model from compver where id = ?", {I(100)}, 3), "1|1|100");
  // One expected type: the model and container it is reached through, the name it is bound under,
  // and the four name parts that must lead to the same row.
  struct Type {
    long model;
    const char *container, *name, *full[4];
    const char *super;  // the super type's CVID, "~" for none
  };
  const Type types[] = {
      {1, "cvtypes", "cvtype", {"AC", "cvtype", "cvtype", "1"}, "~"},
      {1, "cvtypes", "attype", {"AC", "cvtype", "attype", "1"}, "~"},
      {1, "cvtypes", "bstype", {"AC", "cvtype", "bstype", "1"}, "~"},
      {1, "cvtypes", "model", {"AC", "cvtype", "model", "1"}, "~"},
      {1, "cvtypes", "root", {"AC", "cvtype", "root", "1"}, "~"},
      {1, "cvtypes", "container", {"AC", "cvtype", "container", "1"}, "~"},
      {1, "cvtypes", "admin", {"AC", "cvtype", "admin", "1"}, "~"},
      {1, "attypes", "boolean", {"AC", "attype", "boolean", "1"}, "~"},
      {1, "attypes", "integer", {"AC", "attype", "integer", "1"}, "~"},
      {1, "attypes", "float", {"AC", "attype", "float", "1"}, "~"},
      {1, "attypes", "string", {"AC", "attype", "string", "1"}, "~"},
      {1, "attypes", "text", {"AC", "attype", "text", "1"}, "~"},
      {1, "attypes", "time", {"AC", "attype", "time", "1"}, "~"},
      {1, "attypes", "acc_method", {"AC", "attype", "acc_method", "1"}, "~"},
      {1, "attypes", "acc_data", {"AC", "attype", "acc_data", "1"}, "~"},
      {1, "bstypes", "site", {"AC", "bstype", "site", "1"}, "~"},
      {100, "cvtypes", "project", {"demo", "cvtype", "project", "1"}, "~"},
      {100, "cvtypes", "module", {"demo", "cvtype", "module", "1"}, "~"},
      {100, "cvtypes", "file", {"demo", "cvtype", "file", "1"}, "~"},
      {100, "bstypes", "slot", {"demo", "bstype", "slot", "1"}, "30"},
      {100, "attypes", "note", {"demo", "attype", "note", "1"}, "23"},
      {100, "attypes", "count", {"demo", "attype", "count", "1"}, "21"},
  };
  // Each type is looked up twice, directly by its four name parts and by walking down from its
  // model. Both ways must end at the same id.
  for (const Type &t : types) {
    SCOPED_TRACE(t.name);
    std::string id = cvid(t.full[0], t.full[1], t.full[2], t.full[3]);
    // This has to stop the test, because std::stol below throws on an empty string.
    ASSERT_FALSE(id.empty());
    // Rows inserted later are numbered from 600, so ids below 500 keep the first rows clear of
    // them.
    EXPECT_LT(std::stol(id), 500);
    EXPECT_EQ(type_by_name(t.model, t.container, t.name), id);
    EXPECT_EQ(query("select has_model, has_super_type from compver where id = ?", {I(std::stol(id))}, 2),
              std::to_string(t.model) + "|" + t.super);
    // The type of a type CV is the built-in type cvtype of its kind.
    std::string kind = std::string(t.full[1]);
    // For demo/bstype/slot the kind is bstype, so has_cvtype must be the id of AC/cvtype/bstype.
    // AC/cvtype/cvtype is therefore its own type.
    EXPECT_EQ(query("select has_cvtype from compver where id = ?", {I(std::stol(id))}, 1),
              cvid("AC", "cvtype", kind.c_str(), "1"));
  }
  // Row 40 is not the type admin but a CV of that type, bound under the same name directly below
  // root 2.
  EXPECT_EQ(query("select has_cvtype from compver where id = ?", {I(40)}, 1), cvid("AC", "cvtype", "admin", "1"));
  EXPECT_EQ(child_by_name(1, 2, "admin"), "40");
  // Each owner's binding sites form one chain ending in a negative marker.
  EXPECT_EQ(query("select count(*) from bsite where has_next_bs < 0", {}, 1),
            query("select count(unique is_bsite_of) from bsite", {}, 1));
}

TEST_F(TsrDbcreateTest, control_rows_hold_the_versions_and_the_nine_acceleration_names) {
  EXPECT_EQ(query("select id, info from control where id < 10", {}, 2), "1|1.0;2|" + dir + "/proj;3|0112;5|2");
  // The nine names fill ids 10 to 18 without a gap, and their order is part of what is checked.
  EXPECT_EQ(query("select info from control where id >= 10 and id < 50", {}, 1),
            "member_status;created_in;local_to;modifiable_in;platform;completed_in;crstatus;automatic_task_key;"
            "case_preserved_name");
  // New rows of every serial table are numbered from 600 on.
  EXPECT_EQ(exec("insert into attrib (name, is_attr_of) values (?, ?)", {S("a"), I(40)}), 0);
  // After an insert sqlerrd[1] holds the new serial. Each table counts for itself, so the first
  // bsite row below gets 600 as well.
  EXPECT_EQ(sqlca.sqlerrd[1], 600);
  EXPECT_EQ(exec("insert into bsite (is_bsite_of, tag) values (?, ?)", {I(40), S("t")}), 0);
  EXPECT_EQ(sqlca.sqlerrd[1], 600);
}

TEST_F(TsrDbcreateTest, creating_twice_fails_clearly_and_keeps_the_first_until_told_to_replace) {
  // Row 77 marks the first database: it must outlive the refused runs and be gone after the
  // replacement.
  ASSERT_EQ(exec("insert into control ( id , info ) values ( ? , ? )", {I(77), S("kept")}), 0);
  // Closed first, so that the refusal comes from the existing files and not from the database
  // being in use.
  ASSERT_EQ(sqli_db_close(), 0);
  std::string out;
  std::string cmd = std::string(QVD_DBCREATE_PROGRAM) + " " + dir + "/proj proj";
  EXPECT_EQ(run(cmd, out), 1);
  EXPECT_NE(out.find("already exists"), std::string::npos) << out;
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  EXPECT_EQ(query("select info from control where id = 77", {}, 1), "kept");
  // Not while the database is in use, even when told to replace it.
  EXPECT_EQ(run(std::string(QVD_DBCREATE_PROGRAM) + " --replace " + dir + "/proj proj", out), 1);
  EXPECT_NE(out.find("in use"), std::string::npos) << out;
  // The replacement can go ahead only once this process has let go of the database.
  ASSERT_EQ(sqli_db_close(), 0);
  EXPECT_EQ(run(std::string(QVD_DBCREATE_PROGRAM) + " --replace " + dir + "/proj proj", out), 0) << out;
  ASSERT_EQ(sqli_db_open("proj", 0), 0);
  // An empty result means that no row 77 exists, so the replacement started from new tables.
  EXPECT_EQ(query("select info from control where id = 77", {}, 1), "");
  EXPECT_EQ(query("select count(*) from compver", {}, 1), "33");
  // A slash in the database name is refused with 1, like the other refusals; a call without
  // arguments ends with 2.
  EXPECT_EQ(run(std::string(QVD_DBCREATE_PROGRAM) + " " + dir + "/other bad/name", out), 1);
  EXPECT_EQ(run(std::string(QVD_DBCREATE_PROGRAM), out), 2);
}

}  // namespace
