// inproc.cpp - the embedded-SQL calls of esql/esql.h, in-process over one executor
// session (the process's one connection).
//
// Host variables are turned into executor values here and back: the NULL rules (an empty
// input string unless BLANK_STRINGS_NOT_NULL is set, an input integer 0x80000000, a
// negative indicator), indicators, cut texts, and large-object locators that the run time
// allocates when their size is -1. A value goes to a text variable as the network client
// gives the same column from its row form (values.h: column_type). Statement and cursor entries are kept by name per
// connection and never freed, so a caller's kept pointer stays valid; an entry's server
// statement belongs to one connection generation and is void after DATABASE or CLOSE
// DATABASE. Insert cursors buffer their rows here and send them at FLUSH (a full
// buffer), CLOSE and COMMIT.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "esql/esql.h"
#include "types/rval.h"
#include "types/sqltypes.h"
#include "executor.h"
#include "inproc.h"
#include "store.h"
#include "values.h"

using tessaron::Kind;
using tessaron::Outcome;
using tessaron::Row;
using tessaron::Value;
using tessaron::value_integer;
using tessaron::value_text;

struct sqlca_s sqlca;

// A statement or cursor entry. Statement entries use the first group of fields, cursor
// entries the second.
struct sqli_curs {
  std::string name;
  bool is_cursor = false;
  // statement
  int stmt = 0;           // executor statement id, valid while gen is the session's
  uint32_t gen = 0;
  Kind kind = Kind::select;
  // cursor
  sqli_curs *on = nullptr;  // the statement entry it was declared on
  bool declared = false;
  bool hold = false;
  bool insert = false;      // an insert cursor (PUT)
  bool open = false;
  int cursor = 0;           // executor cursor id while open
  uint32_t cgen = 0;
  std::vector<Row> put_rows;
};

namespace {

constexpr size_t put_buffer_rows = 64;

struct Runtime {
  tessaron::Session session;
  std::unordered_map<std::string, std::unique_ptr<sqli_curs>> stmts, cursors;
};

Runtime &rt() {
  static Runtime *r = new Runtime;  // lives to the process end; its session closes with it
  return *r;
}

void clear_sqlca() {
  std::memset(&sqlca, 0, sizeof sqlca);
  std::memset(&sqlca.sqlwarn, ' ', sizeof sqlca.sqlwarn);
  std::memset(sqlca.sqlerrp, ' ', sizeof sqlca.sqlerrp);
}

int finish(const Outcome &o) {
  sqlca.sqlcode = o.sqlcode;
  if (o.sqlcode < 0) {
    sqlca.sqlerrd[1] = o.isam;
    std::strncpy(sqlca.sqlerrm, o.errm.c_str(), sizeof sqlca.sqlerrm - 1);
  } else {
    sqlca.sqlerrd[1] = (int32_t)o.serial;
    sqlca.sqlerrd[2] = (int32_t)o.rows;
  }
  return sqlca.sqlcode;
}

int fail(int code, const char *text = "") {
  Outcome o;
  o.fail(code, 0, text);
  return finish(o);
}

bool prepared(const sqli_curs *e) { return e && e->stmt && e->gen == rt().session.generation(); }
bool is_open(const sqli_curs *c) { return c->open && c->cgen == rt().session.generation(); }

bool identifier(const char *s) {
  if (!s || !(std::isalpha((unsigned char)*s) || *s == '_')) return false;
  size_t n = 0;
  for (; *s; ++s, ++n)
    if (!(std::isalnum((unsigned char)*s) || *s == '_') || n >= 128) return false;
  return true;
}

// ---- host variables to values ---------------------------------------------------

bool indicator_null(const sqlvar &v) {
  if (v.sqlind) return *v.sqlind < 0;
  if (v.sqlidata && v.sqlitype == CSHORTTYPE) {
    int16_t i;
    std::memcpy(&i, v.sqlidata, sizeof i);
    return i < 0;
  }
  return false;
}

bool all_bits(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0xff) return false;
  return true;
}

// Read input variable V into OUT; 0 or an SQL code.
int to_value(const sqlvar &v, Value &out) {
  out = Value{};
  if (indicator_null(v)) return 0;
  if (!v.sqldata) return v.sqltype == CLOCATORTYPE ? -1260 : 0;
  switch (v.sqltype) {
    case CCHARTYPE:
    case CVCHARTYPE: {
      size_t n = (v.sqltype == CCHARTYPE && v.sqllen <= 0) ? std::strlen(v.sqldata)
                                                           : strnlen(v.sqldata, v.sqllen > 0 ? (size_t)v.sqllen : 0);
      if (n == 0 && !std::getenv("BLANK_STRINGS_NOT_NULL")) return 0;
      out = Value::of_text(std::string(v.sqldata, n));
      return 0;
    }
    case CSHORTTYPE: {
      int16_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      if (x != INT16_MIN) out = Value::of_int(x);
      return 0;
    }
    case CINTTYPE: {
      int x;
      std::memcpy(&x, v.sqldata, sizeof x);
      if (x != INT_MIN) out = Value::of_int(x);
      return 0;
    }
    case CLONGTYPE: {
      long x;
      std::memcpy(&x, v.sqldata, sizeof x);
      if (x == INT32_MIN || x == 0x80000000L) return 0;
      if (x < INT32_MIN || x > INT32_MAX) return -1215;
      out = Value::of_int(x);
      return 0;
    }
    case CFLOATTYPE: {
      float x;
      std::memcpy(&x, v.sqldata, sizeof x);
      if (!all_bits(&x, sizeof x)) out = Value::of_real(x);
      return 0;
    }
    case CDOUBLETYPE: {
      double x;
      std::memcpy(&x, v.sqldata, sizeof x);
      if (!all_bits(&x, sizeof x)) out = Value::of_real(x);
      return 0;
    }
    case CLOCATORTYPE: {
      const loc_t *l = (const loc_t *)v.sqldata;
      if (l->loc_indicator < 0) return 0;
      int32_t n = l->loc_size > 0 ? l->loc_size : l->loc_bufsize > 0 ? l->loc_bufsize : 0;
      if (n > 0 && !l->loc_buffer) return -1260;
      std::string bytes(n > 0 ? l->loc_buffer : "", (size_t)n);
      if (l->loc_type == SQLBYTES) {
        out = Value::of_blob(std::move(bytes));
      } else {
        if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
        out = Value::of_text(std::move(bytes));
      }
      return 0;
    }
    default: return -1260;
  }
}

int to_row(int n, const sqlvar *vars, Row &row) {
  row.clear();
  if (n < 0 || (n > 0 && !vars)) return -254;
  row.resize((size_t)n);
  for (int i = 0; i < n; ++i)
    if (int rc = to_value(vars[i], row[(size_t)i])) return rc;
  return 0;
}

int to_row(const sqlda *in, Row &row) {
  if (!in) {
    row.clear();
    return 0;
  }
  return to_row(in->sqld, in->sqlvar, row);
}

// ---- values to host variables ---------------------------------------------------

void set_indicator(sqlvar &v, int16_t value) {
  if (v.sqlind)
    *v.sqlind = value;
  else if (v.sqlidata && v.sqlitype == CSHORTTYPE)
    std::memcpy(v.sqlidata, &value, sizeof value);
}

// X, a value of a column of type T, into the character variable V as the wire client
// stores that column's stored form: numbers are printed blank-padded (FLOAT with the
// value library's 16 decimals), a long character column keeps its blanks to its length
// (up to the variable's room), a large object needs a locator (-608).
int to_chars(const Value &x, const tessaron::ColumnType &t, sqlvar &v) {
  rval_t cell{};
  std::string padded;
  switch (t.code) {
    case tessaron::ColumnType::text:
    case tessaron::ColumnType::byte: return -608;
    case tessaron::ColumnType::integer: {
      int64_t i;
      if (x.type == Value::blob) return -1260;
      if (int rc = value_integer(x, i)) return rc;
      if (i <= INT32_MIN || i > INT32_MAX) return -1215;
      cell.type = SQLINT;
      cell.value.ival = (int32_t)i;
      break;
    }
    case tessaron::ColumnType::real: {
      double d = x.type == Value::real ? x.d : (double)x.i;
      if (x.type == Value::text || x.type == Value::blob) {
        char *end;
        d = std::strtod(x.s.c_str(), &end);
        if (*end || x.s.empty()) return -1213;
      }
      // Printed as the value library prints a FLOAT: 16 decimals; below 1 without the
      // trailing zeros, 0 as "0.00".
      char b[400];
      std::snprintf(b, sizeof b, "%.16f", d);
      if (std::fabs(d) < 1) {
        size_t n = std::strlen(b);
        while (n > 0 && b[n - 1] == '0') --n;
        b[n] = '\0';
        if (d == 0) std::snprintf(b, sizeof b, "0.00");
      }
      padded = b;
      cell.type = SQLVCHAR;  // blank-padded to the variable, as a number is
      if ((size_t)v.sqllen - 1 > padded.size()) padded.resize((size_t)v.sqllen - 1, ' ');
      cell.value.str.length = (int32_t)padded.size();
      cell.value.str.text = padded.data();
      break;
    }
    case tessaron::ColumnType::chars: {
      padded = value_text(x);
      if ((int)padded.size() > t.len) return -1260;
      padded.resize((size_t)t.len, ' ');
      cell.type = SQLCHAR;
      cell.value.str.text = padded.data();
      cell.value.str.length = (int32_t)padded.size();
      break;
    }
    default: return 1;  // a VARCHAR: the plain copy
  }
  int16_t ind = 0;
  int rc = rvalcvar_flag(&cell, v.sqldata, v.sqltype, v.sqllen, &ind, -1);
  if (rc != 0 && rc != -1207) return rc;
  set_indicator(v, ind);
  if (ind > 0) sqlca.sqlwarn.sqlwarn0 = sqlca.sqlwarn.sqlwarn1 = 'W';
  return 0;
}

// Store X into output variable V, a column of type T (null: a VARCHAR); 0 or an SQL code.
int from_value(const Value &x, sqlvar &v, const tessaron::ColumnType *t) {
  if (!v.sqldata) return 0;
  if (t && (t->code == tessaron::ColumnType::text || t->code == tessaron::ColumnType::byte) &&
      (v.sqltype == CCHARTYPE || v.sqltype == CVCHARTYPE))
    return -608;
  if (x.type == Value::null) {
    set_indicator(v, -1);
    if (v.sqltype == CLOCATORTYPE) {
      loc_t *l = (loc_t *)v.sqldata;
      l->loc_indicator = -1;
      l->loc_size = 0;
      if (l->loc_bufsize < 0 || !l->loc_buffer) {
        l->loc_buffer = nullptr;
        l->loc_bufsize = 0;
        l->loc_mflags = 0;
      }
      return 0;
    }
    rsetnull(v.sqltype, v.sqldata);
    return 0;
  }
  set_indicator(v, 0);
  switch (v.sqltype) {
    case CCHARTYPE:
    case CVCHARTYPE: {
      if (v.sqllen <= 0) return -1260;
      if (t) {
        int rc = to_chars(x, *t, v);
        if (rc <= 0) return rc;
      }
      std::string s = value_text(x);
      size_t room = (size_t)v.sqllen - 1;
      size_t n = s.size() < room ? s.size() : room;
      std::memcpy(v.sqldata, s.data(), n);
      v.sqldata[n] = '\0';
      if (n < s.size()) {
        set_indicator(v, (int16_t)(s.size() > 32767 ? 32767 : s.size()));
        sqlca.sqlwarn.sqlwarn0 = sqlca.sqlwarn.sqlwarn1 = 'W';
      }
      return 0;
    }
    case CSHORTTYPE:
    case CINTTYPE:
    case CLONGTYPE: {
      int64_t i;
      if (int rc = value_integer(x, i)) return rc;
      if (v.sqltype == CSHORTTYPE) {
        if (i < INT16_MIN || i > INT16_MAX) return -1214;
        int16_t s = (int16_t)i;
        std::memcpy(v.sqldata, &s, sizeof s);
      } else if (v.sqltype == CINTTYPE) {
        if (i < INT_MIN || i > INT_MAX) return -1215;
        int n = (int)i;
        std::memcpy(v.sqldata, &n, sizeof n);
      } else {
        long l = (long)i;
        std::memcpy(v.sqldata, &l, sizeof l);
      }
      return 0;
    }
    case CFLOATTYPE:
    case CDOUBLETYPE: {
      double d;
      if (x.type == Value::real) {
        d = x.d;
      } else if (x.type == Value::integer) {
        d = (double)x.i;
      } else {
        char *end;
        d = std::strtod(x.s.c_str(), &end);
        if (end == x.s.c_str()) return -1213;
      }
      if (v.sqltype == CFLOATTYPE) {
        float f = (float)d;
        std::memcpy(v.sqldata, &f, sizeof f);
      } else {
        std::memcpy(v.sqldata, &d, sizeof d);
      }
      return 0;
    }
    case CLOCATORTYPE: {
      loc_t *l = (loc_t *)v.sqldata;
      std::string bytes = value_text(x);
      int32_t n = (int32_t)bytes.size();
      l->loc_indicator = 0;
      if (l->loc_bufsize < 0) {
        char *b = (char *)std::malloc(bytes.size() + 1);
        if (!b) return -406;
        std::memcpy(b, bytes.data(), bytes.size());
        b[bytes.size()] = '\0';
        l->loc_buffer = b;
        l->loc_bufsize = n;
        l->loc_mflags = 1;
      } else if (l->loc_buffer) {
        std::memcpy(l->loc_buffer, bytes.data(), (size_t)(n < l->loc_bufsize ? n : l->loc_bufsize));
      }
      l->loc_size = n;
      return 0;
    }
    default: return -1260;
  }
}

// Store ROW, a row of the select STMT, into the N output variables VARS.
int from_row(int stmt, const Row &row, int n, sqlvar *vars) {
  if (n > 0 && !vars) return -254;
  std::vector<tessaron::ColumnType> types;
  for (int i = 0; i < n && (size_t)i < row.size(); ++i)
    if (vars[i].sqltype == CCHARTYPE || vars[i].sqltype == CVCHARTYPE) {
      std::vector<tessaron::Session::Column> cols;
      if (rt().session.columns(stmt, cols))
        for (const auto &c : cols) types.push_back(tessaron::column_type(c.name, c.decl));
      break;
    }
  for (int i = 0; i < n && (size_t)i < row.size(); ++i)
    if (int rc = from_value(row[(size_t)i], vars[i], (size_t)i < types.size() ? &types[(size_t)i] : nullptr))
      return rc;
  return 0;
}

// ---- entries -----------------------------------------------------------------------

sqli_curs *entry(bool cursor, const char *name) {
  auto &map = cursor ? rt().cursors : rt().stmts;
  auto it = map.find(name);
  if (it != map.end()) return it->second.get();
  auto e = std::make_unique<sqli_curs>();
  e->name = name;
  e->is_cursor = cursor;
  sqli_curs *p = e.get();
  map.emplace(name, std::move(e));
  return p;
}

void release_stmt(sqli_curs *e) {
  if (prepared(e)) rt().session.release(e->stmt);
  e->stmt = 0;
}

// Send the buffered rows of insert cursor C; 0 or the first failure (in OUT).
int flush(sqli_curs *c, Outcome &out) {
  std::vector<Row> rows;
  rows.swap(c->put_rows);
  if (rows.empty()) return 0;
  if (!prepared(c->on)) return out.fail(-410, 0, c->on ? c->on->name : "");
  return tessaron::insert_rows(rt().session, c->on->stmt, rows, out);
}

void close_cursor(sqli_curs *c) {
  if (is_open(c) && !c->insert) rt().session.close_cursor(c->cursor);
  c->open = false;
  c->cursor = 0;
  c->put_rows.clear();
}

// Close the open cursors that are not held (COMMIT and ROLLBACK).
void close_unheld() {
  for (auto &[n, c] : rt().cursors)
    if (c->open && !c->hold) close_cursor(c.get());
}

// The static record's statement for TEXT, prepared when the record holds none for this
// text and connection; 0 with the error in O.
int static_stmt(sqli_static *rec, const char *text, Outcome &o) {
  tessaron::Session &s = rt().session;
  if (!rec || !text) return o.fail(-404, 0, "no statement"), 0;
  if (rec->sqs_id && rec->sqs_conn == (int32_t)s.generation() && rec->sqs_text == text) return rec->sqs_id;
  if (rec->sqs_id && rec->sqs_conn == (int32_t)s.generation()) s.release(rec->sqs_id);
  rec->sqs_id = 0;
  int id = s.prepare(text, o);
  if (!id) return 0;
  rec->sqs_id = id;
  rec->sqs_conn = (int32_t)s.generation();
  rec->sqs_text = text;
  return id;
}

}  // namespace

// ---- the calls -------------------------------------------------------------------------

extern "C" {

sqli_curs *sqli_curs_locate(int, const char *name, int mode) {
  clear_sqlca();
  if (rt().session.broken()) return fail(-25582), nullptr;
  if (!name || !*name) return fail(-481), nullptr;
  if ((mode == SQLI_LOC_DECL_CURSOR || mode == SQLI_LOC_DECL_STMT) && !identifier(name)) return fail(-481, name), nullptr;
  switch (mode) {
    case SQLI_LOC_DECL_CURSOR:
    case SQLI_LOC_CURSOR: return entry(true, name);
    case SQLI_LOC_DECL_STMT:
    case SQLI_LOC_STMT: return entry(false, name);
    case SQLI_LOC_ANY: {
      auto it = rt().cursors.find(name);
      if (it != rt().cursors.end()) return it->second.get();
      return entry(false, name);
    }
    default: return fail(-404), nullptr;
  }
}

sqli_curs *sqli_prep(int, const char *name, const char *text, void *, void *, int, int, int) {
  clear_sqlca();
  if (!name || !*name) return fail(-481), nullptr;
  if (!text) return fail(-201), nullptr;
  sqli_curs *e = entry(false, name);
  release_stmt(e);
  Outcome o;
  int id = rt().session.prepare(text, o);
  if (!id) return finish(o), nullptr;
  e->stmt = id;
  e->gen = rt().session.generation();
  rt().session.kind(id, e->kind);
  return e;
}

int sqli_curs_decl_dynm(int, sqli_curs *curs, const char *, sqli_curs *stmt, int flags, int) {
  clear_sqlca();
  if (!curs || !curs->is_cursor) return fail(-404);
  if (!prepared(stmt)) return fail(-481, stmt ? stmt->name.c_str() : "");
  if (curs->open) close_cursor(curs);
  curs->on = stmt;
  curs->declared = true;
  curs->hold = (flags & SQLI_CURS_HOLD) != 0;
  curs->insert = stmt->kind == Kind::insert;
  return 0;
}

int sqli_curs_open(int, sqli_curs *curs, sqlda *in, void *, void *, int use_in, int) {
  clear_sqlca();
  if (!curs || !curs->is_cursor || !curs->declared) return fail(-404);
  if (!prepared(curs->on)) return fail(-410, curs->on ? curs->on->name.c_str() : "");
  if (curs->open) {
    Outcome o;
    if (curs->insert && flush(curs, o)) return finish(o);
    close_cursor(curs);
  }
  if (curs->insert) {
    curs->open = true;
    curs->cgen = rt().session.generation();
    return 0;
  }
  Row row;
  if (int rc = to_row(use_in ? in : nullptr, row)) return fail(rc);
  Outcome o;
  int id = rt().session.open_cursor(curs->on->stmt, row, curs->hold, o);
  if (!id) return finish(o);
  curs->cursor = id;
  curs->open = true;
  curs->cgen = rt().session.generation();
  return 0;
}

int sqli_curs_fetch(int, sqli_curs *curs, void *, sqlda *out, void *, const sqli_fetch_dir *dir) {
  clear_sqlca();
  if (!curs || !curs->is_cursor) return fail(-404);
  if (curs->insert) return fail(-488);
  if (dir && dir->fd_dir != 0 && dir->fd_dir != SQLI_FETCH_NEXT) return fail(-1224);
  if (!is_open(curs)) {
    curs->open = false;
    return fail(-400, curs->name.c_str());
  }
  Row row;
  Outcome o;
  int rc = rt().session.fetch(curs->cursor, row, o);
  if (rc == -400) curs->open = false;
  if (rc) return finish(o);
  if (out)
    if (int c = from_row(curs->on->stmt, row, out->sqld, out->sqlvar)) return fail(c);
  sqlca.sqlerrd[2] = 1;
  return 0;
}

int sqli_curs_put(int, sqli_curs *curs, sqlda *in, void *) {
  clear_sqlca();
  if (!curs || !curs->is_cursor) return fail(-404);
  if (!curs->insert) return fail(-481, curs->name.c_str());
  if (!is_open(curs)) return fail(-400, curs->name.c_str());
  Row row;
  if (int rc = to_row(in, row)) return fail(rc);
  curs->put_rows.push_back(std::move(row));
  if (curs->put_rows.size() < put_buffer_rows) return 0;
  Outcome o;
  flush(curs, o);
  return finish(o);
}

int sqli_curs_close(int, sqli_curs *curs) {
  clear_sqlca();
  if (!curs || !curs->is_cursor) return fail(-404);
  Outcome o;
  if (curs->insert && is_open(curs)) flush(curs, o);
  close_cursor(curs);
  return finish(o);
}

int sqli_curs_free(int, sqli_curs *e) {
  clear_sqlca();
  if (!e) return fail(-404);
  if (e->is_cursor) {
    Outcome o;
    if (e->insert && is_open(e)) flush(e, o);
    close_cursor(e);
    e->declared = false;
    e->on = nullptr;
    return finish(o);
  }
  for (auto &[n, c] : rt().cursors)
    if (c->on == e && c->open) close_cursor(c.get());
  release_stmt(e);
  return 0;
}

int sqli_exec(int, sqli_curs *stmt, sqlda *in, void *, int, sqlda *out, void *, int, int) {
  clear_sqlca();
  if (!stmt || stmt->is_cursor) return fail(-404);
  if (!prepared(stmt)) return fail(-410, stmt->name.c_str());
  Row row, first;
  if (int rc = to_row(in, row)) return fail(rc);
  Outcome o;
  int rc = rt().session.execute(stmt->stmt, row, out ? &first : nullptr, o);
  finish(o);
  if (rc == 0 && out && stmt->kind == Kind::select)
    if (int c = from_row(stmt->stmt, first, out->sqld, out->sqlvar)) return fail(c);
  return sqlca.sqlcode;
}

int sqli_defprep_set(int) {
  clear_sqlca();
  return 0;
}

int sqli_exec_immed(const char *text) {
  clear_sqlca();
  if (!text) return fail(-201);
  Outcome o;
  rt().session.execute_immediate(text, o);
  return finish(o);
}

int sqli_stmt(int, sqli_stmt_rec *rec, const char *text, int nin, sqlvar *in, void *, void *, void *, void *,
              int, int, int) {
  clear_sqlca();
  Outcome o;
  int id = static_stmt(rec, text, o);
  if (!id) return finish(o);
  Row row;
  if (int rc = to_row(nin, in, row)) return fail(rc);
  rt().session.execute(id, row, nullptr, o);
  if (o.sqlcode == 100) o.sqlcode = 0;
  return finish(o);
}

int sqli_slct(int, sqli_curs_rec *rec, const char *text, int nin, sqlvar *in, int nout, sqlvar *out, int, int,
              void *, int) {
  clear_sqlca();
  Outcome o;
  int id = static_stmt(rec, text, o);
  if (!id) return finish(o);
  Row row, first;
  if (int rc = to_row(nin, in, row)) return fail(rc);
  int rc = rt().session.execute(id, row, &first, o);
  finish(o);
  if (rc == 0)
    if (int c = from_row(id, first, nout, out)) return fail(c);
  return sqlca.sqlcode;
}

int sqli_db_open(const char *name, int exclusive) {
  clear_sqlca();
  if (!name) return fail(-354);
  std::string_view n(name), server;
  if (n.substr(0, 2) == "//") {
    size_t slash = n.find('/', 2);
    if (slash == std::string_view::npos) return fail(-354, name);
    server = n.substr(2, slash - 2);
    n = n.substr(slash + 1);
    if (server.empty()) return fail(-354, name);
  }
  for (auto &[k, c] : rt().cursors) close_cursor(c.get());
  Outcome o;
  rt().session.open_database(server, n, exclusive != 0, o);
  return finish(o);
}

int sqli_db_close(void) {
  clear_sqlca();
  for (auto &[k, c] : rt().cursors) close_cursor(c.get());
  Outcome o;
  rt().session.close_database(o);
  return finish(o);
}

int Tsr_one_writer(void) { return tessaron::store_one_writer() ? 1 : 0; }

int sqli_trans_begin2(int) {
  clear_sqlca();
  Outcome o;
  rt().session.begin(o);
  return finish(o);
}

int sqli_trans_commit(void) {
  clear_sqlca();
  Outcome o;
  for (auto &[k, c] : rt().cursors)
    if (c->insert && is_open(c.get()) && flush(c.get(), o)) return finish(o);
  close_unheld();
  rt().session.commit(o);
  return finish(o);
}

int sqli_trans_rollback(void) {
  clear_sqlca();
  close_unheld();
  Outcome o;
  rt().session.rollback(o);
  return finish(o);
}

// ---- messages and null values ----------------------------------------------------------

// The message texts come from the database client's message files (`rgetmsg` of
// dbclient/base), as they do for the wire-level client.

// `rsetnull` comes from the database client's value types (dbclient/types).

}  // extern "C"
