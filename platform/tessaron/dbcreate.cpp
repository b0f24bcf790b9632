// dbcreate.cpp - the schema and first rows of a new project database, and the files of
// its database directory.
#include "dbcreate.h"

#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbcreate_data.h"
#include "executor.h"
#include "store.h"

namespace {

// Carries a failure's message from any helper up to created, which turns it into the C entries' -1
// and error text. It does not derive from std::exception, so it needs a catch of its own.
struct Failure {
  std::string text;
};

// Formats the message and throws it, so callers need no code for the path after it. Text beyond
// 511 characters is cut. The arguments are copied into the message before unwinding starts and may
// therefore belong to objects the throw destroys.
[[noreturn]] void failf(const char *fmt, ...) {
  char b[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  throw Failure{b};
}

// One cv row, its fields in the order parse_rows reads them except that both flags come last.
// type, model and super hold names of other rows, which fill turns into ids; a super of "-" means
// none.
struct Cv {
  int id;
  std::string name, type, model, super;
  int is_asm, is_model;
};
// One bind row, made of names. A parent of "=" stands for the model itself.
struct Bind {
  std::string model, parent, child;
};
// Rows keep the order of the text, which matters for binds: their site ids and chains follow it.
struct Rows {
  std::vector<std::pair<int, std::string>> control;
  std::vector<Cv> cvs;
  std::vector<Bind> binds;
};

// Reads one row per line, chosen by its first word. Blank lines and lines starting with # are
// skipped but still counted, so the line number in a message matches the text. Any malformed or
// unknown row ends the whole creation.
Rows parse_rows(const char *text) {
  Rows r;
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    std::istringstream ls(line);
    std::string word;
    if (!(ls >> word) || word[0] == '#') continue;
    if (word == "control") {
      int id;
      std::string rest;
      if (!(ls >> id)) failf("first rows line %d: bad control row", lineno);
      // The info is the rest of the line, inner spaces included; only the blanks before it are
      // dropped.
      std::getline(ls >> std::ws, rest);
      r.control.emplace_back(id, rest);
    } else if (word == "cv") {
      Cv c;
      // Fields are separated by white space, so no name may contain a blank. Words after the
      // seventh field are ignored.
      if (!(ls >> c.id >> c.name >> c.type >> c.model >> c.super >> c.is_asm >> c.is_model))
        failf("first rows line %d: bad cv row", lineno);
      r.cvs.push_back(c);
    } else if (word == "bind") {
      Bind b;
      if (!(ls >> b.model >> b.parent >> b.child)) failf("first rows line %d: bad bind row", lineno);
      r.binds.push_back(b);
    } else {
      failf("first rows line %d: unknown row kind '%s'", lineno, word.c_str());
    }
  }
  return r;
}

// Splits at each slash and insists on four parts: "AC/bstype/site/1" gives AC, bstype, site and 1.
// Empty parts count, so "a//b/1" also passes as four.
std::vector<std::string> split_name(const std::string &full) {
  std::vector<std::string> parts;
  size_t b = 0;
  for (;;) {
    size_t s = full.find('/', b);
    parts.push_back(full.substr(b, s == std::string::npos ? std::string::npos : s - b));
    if (s == std::string::npos) break;
    b = s + 1;
  }
  if (parts.size() != 4) failf("first rows: '%s' is not a four-part name", full.c_str());
  return parts;
}

// The new database: a SQLite file, or a schema of the PostgreSQL store being made.
class Db {
 public:
  explicit Db(std::unique_ptr<tessaron::StoreMaker> pg) : pg_(std::move(pg)) {}
  explicit Db(const std::string &file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      failf("cannot create %s: %s", file.c_str(), db_ ? sqlite3_errmsg(db_) : "out of memory");
  }
  // If a failure unwinds between BEGIN and COMMIT, closing the connection rolls the open
  // transaction back.
  ~Db() {
    if (db_) sqlite3_close(db_);
  }
  bool postgresql() const { return pg_ != nullptr; }
  void exec(const char *sql) {
    std::string err;
    if (pg_) {
      if (!pg_->exec(sql, err)) failf("%s", err.c_str());
      return;
    }
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      // The message is copied first because it must be freed before failf throws.
      std::string m = msg ? msg : "error";
      sqlite3_free(msg);
      failf("%s", m.c_str());
    }
  }
  // Run SQL with the values (ints as int64, "\x01NULL" as NULL, else text).
  void run(const char *sql, const std::vector<std::string> &vals) {
    std::string err;
    if (pg_) {
      if (!pg_->run(sql, vals, err)) failf("%s", err.c_str());
      return;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) failf("%s", sqlite3_errmsg(db_));
    // SQLite numbers parameters from 1, so vals[0] goes to the first question mark. Every value
    // other than NULL is bound as text here, numbers too; a column with integer affinity converts
    // "12" to a number when it is stored.
    for (size_t i = 0; i < vals.size(); ++i) {
      const std::string &v = vals[i];
      if (v == null_value)
        sqlite3_bind_null(st, (int)i + 1);
      else
        sqlite3_bind_text(st, (int)i + 1, v.c_str(), (int)v.size(), SQLITE_TRANSIENT);
    }
    // A single step completes a statement that returns no rows; one that did return a row would be
    // reported as a failure. The statement is finalized before the check so that a throw does not
    // leave it open.
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) failf("%s", sqlite3_errmsg(db_));
  }
  // Commit the PostgreSQL store's transaction.
  void finish() {
    // Does nothing for SQLite, where create sends BEGIN and COMMIT itself.
    std::string err;
    if (pg_ && !pg_->finish(err)) failf("%s", err.c_str());
  }
  // Compared by content in run, so a real value equal to this marker would be stored as NULL.
  static inline const std::string null_value = tessaron::StoreMaker::null_value;

 private:
  sqlite3 *db_ = nullptr;
  std::unique_ptr<tessaron::StoreMaker> pg_;
};

// What differs in the Oracle build's database: the data directory and the SID named in
// the name file; no serial columns (sequences instead) and large-object column types.
struct Flavour {
  bool oracle = false;
  // Read only when oracle is set.
  std::string sid;
};

// The schema in the Oracle build's form: ids are plain integer keys, new ones come from
// the sequences; long texts are CLOBs.
std::string oracle_schema(std::string text) {
  auto replace_all = [&](const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  };
  replace_all("INTEGER PRIMARY KEY AUTOINCREMENT", "INT NOT NULL PRIMARY KEY");
  replace_all(" TEXT", " CLOB");
  // Unique keys clash as the Oracle server's do: rows whose key columns are all NULL never
  // clash, rows with equal non-NULL parts and NULL in the same other parts do.
  replace_all("(attr_name, ifnull(attr_value, x''))", "(attr_name, attr_value)");
  std::string out;
  std::istringstream lines(text);
  // The loop's step appends the line, so each continue below still copies it to the output
  // unchanged.
  for (std::string line; std::getline(lines, line); out += line + "\n") {
    size_t open = line.find('('), close = line.rfind(')');
    // Only an index whose whole statement stands on one line is rewritten.
    if (line.rfind("CREATE UNIQUE INDEX", 0) != 0 || open == std::string::npos || close < open) continue;
    std::vector<std::string> cols;
    std::istringstream list(line.substr(open + 1, close - open - 1));
    // Splitting at commas needs plain column names. The replacement above has already unwrapped
    // the ifnull key, whose own comma would otherwise be taken for a separator.
    for (std::string c; std::getline(list, c, ',');) cols.push_back(c.substr(c.find_first_not_of(' ')));
    // A single-column unique index already lets NULL rows repeat in SQLite, so it stays as it is.
    if (cols.size() < 2) continue;
    std::string keys, any;
    for (const std::string &c : cols) {
      keys += (keys.empty() ? "" : ", ") + ("ifnull(" + c + ", x'00')");
      any += (any.empty() ? "" : " OR ") + c + " IS NOT NULL";
    }
    // The expression index serves no lookup by the plain columns: a plain index of the
    // same columns beside it does.
    std::string name = line.substr(20, line.find(' ', 20) - 20), plain = line.substr(open);
    // The offset 20 is the length of "CREATE UNIQUE INDEX ". For an index i on t (a, b), the
    // second statement becomes CREATE INDEX i_cols ON t (a, b). The right side is built completely
    // before line is assigned, so the offsets still refer to the old text.
    line = line.substr(0, open + 1) + keys + ") WHERE " + any + ";\n" + "CREATE INDEX " + name + "_cols" +
           line.substr(20 + name.size(), open - 20 - name.size()) + plain;
  }
  return out;
}

// Inserts the first rows into a database that already has its schema, then sets the id counters.
// It opens no transaction itself; create wraps it in one for SQLite and calls finish afterwards
// for PostgreSQL.
void fill(Db &db, const Rows &rows, const std::string &dbdir, const Flavour &fl) {
  const std::string now = std::to_string((long long)std::time(nullptr));
  std::map<std::string, int> ids;
  // All names get their ids before the first insert, so a cv row may refer to one further down.
  // Ids run from 1 to 499, below the 600 where later rows start.
  for (const Cv &c : rows.cvs) {
    if (c.id <= 0 || c.id >= 500) failf("first rows: CVID %d of %s is not below 500", c.id, c.name.c_str());
    if (!ids.emplace(c.name, c.id).second) failf("first rows: %s twice", c.name.c_str());
  }
  // An unknown name stops the creation, so no row is stored with a reference that leads nowhere.
  auto id_of = [&](const std::string &name) {
    auto it = ids.find(name);
    if (it == ids.end()) failf("first rows: %s is not a row", name.c_str());
    return std::to_string(it->second);
  };
  const std::string &N = Db::null_value;
  for (auto &[id, info] : rows.control) {
    std::string text = info;
    db.run("INSERT INTO control (id, info, nextid) VALUES (?, ?, 0)", {std::to_string(id), text});
  }
  // Row 2 holds the database directory's resolved path and comes from the argument, not from the
  // first rows' text.
  db.run("INSERT INTO control (id, info, nextid) VALUES (2, ?, 0)", {dbdir});
  for (const Cv &c : rows.cvs) {
    // The four parts fill subsystem, cvtype, name and version in that order. The two NULLs in the
    // statement are release and is_product.
    auto p = split_name(c.name);
    db.run("INSERT INTO compver (id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, "
           "cvtype, name, version, release, is_product, has_cvtype, has_model, has_super_type) "
           "VALUES (?, '225', ?, ?, 'qvd_root', ?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?, ?)",
           {std::to_string(c.id), now, now, std::to_string(c.is_asm), std::to_string(c.is_model), p[0], p[1], p[2],
            p[3], id_of(c.type), id_of(c.model), c.super == "-" ? N : id_of(c.super)});
  }
  // One binding site per binding, owned by the parent and chained per owner.
  std::map<int, std::vector<int>> chains;
  int bsid = 0;
  // The type given to each site is itself one of the first rows and must be present, even when
  // there are no bindings.
  const std::string site = id_of("AC/bstype/site/1");
  for (const Bind &b : rows.binds) {
    std::string parent = b.parent == "=" ? b.model : b.parent;
    auto cp = split_name(b.child);
    ++bsid;
    chains[std::stoi(id_of(parent))].push_back(bsid);
    // The tag is the child's third name part cut to 32 bytes, and info is its name without the
    // version. has_next_bs starts as the site's own id negated; the loop after this one replaces
    // it wherever a next site exists.
    db.run("INSERT INTO bsite (id, tag, info, is_bsite_of, has_bstype, has_next_bs) VALUES (?, ?, ?, ?, ?, ?)",
           {std::to_string(bsid), cp[2].substr(0, 32), cp[0] + "/" + cp[1] + "/" + cp[2], id_of(parent), site,
            std::to_string(-bsid)});
    db.run("INSERT INTO bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time) "
           "VALUES (?, ?, ?, ?, ?, 0, 0)",
           {id_of(b.model), std::to_string(bsid), id_of(parent), id_of(b.child), now});
  }
  // Links each owner's sites in row order. If an owner has sites 1, 2 and 5, then 1 points to 2
  // and 2 to 5, while 5 keeps -5 as the end of its chain.
  for (auto &[owner, list] : chains)
    for (size_t i = 0; i + 1 < list.size(); ++i)
      db.run("UPDATE bsite SET has_next_bs = ? WHERE id = ?", {std::to_string(list[i + 1]), std::to_string(list[i])});
  // New rows of every table with a serial column are numbered from 600 on.
  if (fl.oracle) {
    // The table stands in for server sequences: each row holds a sequence's name and starting
    // value.
    db.exec("CREATE TABLE ora_sequences (name VARCHAR(30) NOT NULL PRIMARY KEY, value INT NOT NULL)");
    for (const char *q : {"COMPVER_SEQ", "BSITE_SEQ", "RELEASE_SEQ", "ATTRIB_SEQ", "ACCKEYS_SEQ"})
      db.run("INSERT INTO ora_sequences (name, value) VALUES (?, 599)", {q});
    return;
  }
  if (db.postgresql()) {
    // setval marks 599 as already used, so the next nextval gives 600.
    for (const char *q : {"compver_id_seq", "bsite_id_seq", "attrib_id_seq", "release_id_seq", "acckeys_acc_key_seq"})
      db.run("SELECT setval(?, 599)", {q});
    return;
  }
  // The inserts with explicit ids have already left their own highest values here. Clearing them
  // first leaves exactly one row per table, with 599 as the last number used.
  db.exec("DELETE FROM sqlite_sequence");
  for (const char *t : {"compver", "bsite", "attrib", "release", "acckeys"})
    db.run("INSERT INTO sqlite_sequence (name, seq) VALUES (?, 599)", {t});
}

// Writes beside the target and renames over it, so a reader sees either the old file or the
// complete new one.
void write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".new";
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) failf("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  bool ok = std::fputs(text.c_str(), f) >= 0;
  // fclose stands first so that it runs even after a failed fputs. Its result counts because
  // buffered text may reach the disk only then.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) failf("cannot write %s: %s", path.c_str(), std::strerror(errno));
}

void write_files(const std::string &dbsub, const std::string &dbdir, const std::string &name, const Flavour &fl);

// Checks the arguments, makes the directories, then builds the database in the PostgreSQL store or
// as a SQLite file. The directory's files are written last on both paths, so they are not touched
// when building the database fails.
void create(const char *dbdir_arg, const char *name_arg, bool replace, const Flavour &fl = {}) {
  if (!dbdir_arg || !*dbdir_arg) failf("no database directory given");
  std::string name = name_arg ? name_arg : "";
  if (!tessaron::valid_database_name(name))
    failf("'%s' is not a database name (letters, digits and _, at most 128)", name.c_str());
  std::string file = tessaron::database_file(name);
  bool pg = !fl.oracle && tessaron::postgresql_store();
  // The store needs no file; the dash only gets past the test for an empty path below.
  if (pg) file = "-";
  if (fl.oracle) {
    const char *data = std::getenv("ORACLE_DATA");
    if (!data || !*data) failf("ORACLE_DATA does not name the instance's data directory");
    if (!tessaron::valid_database_name(fl.sid)) failf("'%s' is not a SID", fl.sid.c_str());
    file = std::string(data) + "/" + name + ".db";
  }
  if (file.empty()) failf("TESSARON_DATA does not name the server's data directory");
  // An existing directory is accepted. Only the last path level is made, so its parent must
  // already exist.
  if (mkdir(dbdir_arg, 0777) != 0 && errno != EEXIST) failf("cannot make %s: %s", dbdir_arg, std::strerror(errno));
  char real[PATH_MAX];
  // realpath needs an existing path, so it follows mkdir. The result is absolute, and this is the
  // form stored in control row 2 and in DBINFO.
  if (!realpath(dbdir_arg, real)) failf("cannot find %s: %s", dbdir_arg, std::strerror(errno));
  std::string dbdir = real;
  std::string dbsub = dbdir + "/db";
  if (mkdir(dbsub.c_str(), 0777) != 0 && errno != EEXIST) failf("cannot make %s: %s", dbsub.c_str(), std::strerror(errno));

  if (pg) {
    std::string err;
    auto maker = tessaron::make_postgresql_maker(std::getenv("TESSARON_STORE"), name, replace, err);
    if (!maker) failf("%s", err.c_str());
    Db db(std::move(maker));
    db.exec(tessaron::postgresql_schema(schema_text).c_str());
    fill(db, parse_rows(first_rows_text), dbdir, fl);
    // The commit comes before the name files, so they never announce a store whose commit failed.
    db.finish();
    write_files(dbsub, dbdir, name, fl);
    return;
  }
  int old = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (old >= 0) {
    if (!replace) {
      ::close(old);
      failf("database %s already exists (%s); give --replace to make it anew", name.c_str(), file.c_str());
    }
    // The lock is tried without waiting, so a database locked by another process is refused at
    // once. It is held through this descriptor until after the rename.
    if (::flock(old, LOCK_EX | LOCK_NB) != 0) {
      ::close(old);
      failf("database %s is in use and cannot be replaced", name.c_str());
    }
  }
  // The new file lies in the same directory because rename cannot cross file systems. Leftovers of
  // an interrupted run are removed first, or SQLite would open the old file and might apply its
  // logs.
  std::string tmp = file + ".new";
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((tmp + suffix).c_str());
  try {
    {
      // The inner block closes the connection before the rename. Closing the last connection moves
      // the write-ahead log into the main file, so the file renamed is complete by itself.
      Db db(tmp);
      // The journal mode cannot change inside a transaction, so this precedes BEGIN. WAL mode is
      // recorded in the file and holds for later connections.
      db.exec("PRAGMA journal_mode = WAL");
      db.exec("BEGIN");
      // The temporary string from oracle_schema lives until the end of this statement, long enough
      // for exec to use its pointer.
      db.exec(fl.oracle ? oracle_schema(schema_text).c_str() : schema_text);
      fill(db, parse_rows(first_rows_text), dbdir, fl);
      db.exec("COMMIT");
    }
    // The old database's log files would be replayed into the new file: remove them
    // while the old file is still locked by us.
    ::unlink((file + "-wal").c_str());
    ::unlink((file + "-shm").c_str());
    if (std::rename(tmp.c_str(), file.c_str()) != 0) failf("cannot rename %s: %s", tmp.c_str(), std::strerror(errno));
  } catch (...) {
    // Removes the partly built file and its logs, then passes the same exception on to created.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((tmp + suffix).c_str());
    if (old >= 0) ::close(old);
    throw;
  }
  if (old >= 0) ::close(old);
  write_files(dbsub, dbdir, name, fl);
}

// The database directory's files: the database's name, DBINFO and dbmode.inf.
void write_files(const std::string &dbsub, const std::string &dbdir, const std::string &name, const Flavour &fl) {
  // The name may be cut without a terminator; the last byte is kept out of the call and stays
  // zero.
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) failf("cannot read the host name: %s", std::strerror(errno));
  if (fl.oracle)
    write_file(dbsub + "/oracledb", "/" + name + "@" + fl.sid + "\n");
  else
    write_file(dbsub + "/tessarondb", name + "\n");
  write_file(dbsub + "/DBINFO", "DBPATH=" + dbdir + "\nHOSTNAME=" + host + "\n");
  write_file(dbsub + "/dbmode.inf", "CASE=PRESERVE\nFILELIMIT=\n");
}

}  // namespace

namespace {

// The C entries' form of a creation: 0 with ERR emptied, or -1 with the failure's text
// in ERR (when ERR has room).
int created(const char *dbdir, const char *dbname, int replace, const Flavour &flavour, char *err, size_t errlen) {
  try {
    create(dbdir, dbname, replace != 0, flavour);
    if (err && errlen) err[0] = '\0';
    return 0;
  } catch (const Failure &f) {
    if (err && errlen) std::snprintf(err, errlen, "%s", f.text.c_str());
    return -1;
  } catch (const std::exception &e) {
    if (err && errlen) std::snprintf(err, errlen, "%s", e.what());
    return -1;
  }
}

}  // namespace

extern "C" int Tsr_dbcreate(const char *dbdir, const char *dbname, int replace, char *err, size_t errlen) {
  return created(dbdir, dbname, replace, Flavour{}, err, errlen);
}

extern "C" int Tsr_dbcreate_oracle(const char *dbdir, const char *dbname, const char *sid, int replace, char *err,
                                   size_t errlen) {
  // A null sid becomes an empty string because std::string cannot be built from a null pointer;
  // create then puts it through the same name check as any other.
  return created(dbdir, dbname, replace, Flavour{true, sid ? sid : ""}, err, errlen);
}
