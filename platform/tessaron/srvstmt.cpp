// srvstmt.cpp - statements of a session: COMMAND and PREPARE, STATEMENT_ID, the
// descriptions (output columns, input columns), value lists, EXECUTE, the singleton
// SELECT, RELEASE, and the requests that carry nothing this server needs (return types,
// collections).
//
// A value list gives one value per "?" mark: int16 type word, int16 indicator (negative
// for NULL, after which only an int16 0 follows), int16 length or precision word, then
// the data by type. The server takes every built-in type: character types as texts;
// SMALLINT, INTEGER, SERIAL, DATE, BIGINT, BIGSERIAL and INT8 as integers; FLOAT and
// SMALLFLOAT as reals; DECIMAL and MONEY as integers when whole and within 64 bits, else
// as reals; DATETIME and INTERVAL as their text forms; BOOLEAN as 1 or 0; LVARCHAR as
// text and the opaque types as byte strings; BYTE and TEXT as a descriptor whose data
// follows the list (41, srvlob.cpp). Collections and ROW values are read and refused
// with -1260: the dialect has none.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "srvstate.h"
#include "types/decimal.h"
#include "types/int8.h"

namespace tessaron {

namespace {

// The statement kinds the client is told in a description.
int wire_kind(Kind k) {
  switch (k) {
    case Kind::select: return 2;
    case Kind::insert: return 6;
    case Kind::del: return 32;
    case Kind::update: return 33;
    case Kind::database: return 1;
    case Kind::close_database: return 31;
    case Kind::commit: return 35;
    case Kind::rollback: return 36;
    case Kind::begin: return 70;
    case Kind::set_isolation: return 71;
    case Kind::set_lock_mode: return 72;
    case Kind::set_explain: return 73;
    case Kind::lock_table: return 74;
    case Kind::unlock_table: return 75;
    case Kind::update_statistics: return 76;
  }
  return 77;
}

// The digits of a decimal as text: its integer part and its fraction part.
void decimal_digits(const dec_t &d, std::string &whole, std::string &fraction) {
  std::string digits;
  for (int i = 0; i < d.ndigits && i < DECSIZE; ++i) {
    digits += (char)('0' + d.digits[i] / 10);
    digits += (char)('0' + d.digits[i] % 10);
  }
  int point = 2 * d.exponent;  // digits before the decimal point
  if (point <= 0) {
    whole = "0";
    fraction = std::string((size_t)-point, '0') + digits;
  } else if ((size_t)point >= digits.size()) {
    whole = digits + std::string((size_t)point - digits.size(), '0');
    fraction.clear();
  } else {
    whole = digits.substr(0, (size_t)point);
    fraction = digits.substr((size_t)point);
  }
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
}

// A DATETIME or INTERVAL value (its digits as a decimal, QUAL its qualifier: digit
// count << 8 | first unit << 4 | last unit) in its text form: the first unit is the
// decimal's integer part, each later unit two digits of its fraction (a fraction of a
// second one digit per place), joined as "2026-12-18 03:24:24.123". Empty when the
// qualifier is not one.
std::string qualified_text(const dec_t &d, int qual, bool interval) {
  int first = (qual >> 4) & 0xf, last = qual & 0xf;
  if (first > last || last > 15 || (first & 1 && first < 11)) return {};
  std::string whole, fraction;
  decimal_digits(d, whole, fraction);
  std::string text = interval && d.sign == 0 ? "-" : "";
  size_t width = first == 0 && !interval ? 4 : first >= 11 ? 1 : 2;
  if (whole.size() < width) whole.insert(0, width - whole.size(), '0');
  text += whole;
  size_t at = 0;
  auto take = [&](size_t n) {
    std::string part = fraction.substr(std::min(at, fraction.size()), n);
    part.resize(n, '0');
    at += n;
    return part;
  };
  static const char seps[] = {'-', 0, '-', 0, ' ', 0, ':', 0, ':', 0, '.'};
  int unit = first == 0 ? 2 : first + (first < 10 ? 2 : 1);
  for (; unit <= std::min(last, 10); unit += 2) text += std::string(1, seps[unit - 2]) + take(2);
  if (last > 10) text += (first <= 10 ? "." : "") + take((size_t)(last - std::max(first, 10)));
  return text;
}

// A decimal in its stored form (N bytes) as a value: an integer when it is whole and
// fits 64 bits, else a real. False for a NULL decimal.
bool decimal_value(const std::string &stored, Value &v) {
  dec_t d{};
  lddecimal((const uint8_t *)stored.data(), (int)stored.size(), &d);
  if (d.sign == -1) return false;
  std::string whole, fraction;
  decimal_digits(d, whole, fraction);
  std::string sign = d.sign == 0 ? "-" : "";
  if (fraction.find_first_not_of('0') == std::string::npos) {
    std::string number = sign + whole;
    errno = 0;
    char *end;
    long long x = std::strtoll(number.c_str(), &end, 10);
    if (!errno && !*end) {
      v = Value::of_int(x);
      return true;
    }
  }
  v = Value::of_real(std::strtod((sign + whole + "." + fraction).c_str(), nullptr));
  return true;
}

}  // namespace

// The next free statement id, or 0 when all are taken.
int SqliSession::new_id() {
  if ((int)stmts_.size() >= max_stmt_id) return 0;
  while (stmts_.count(next_id_)) next_id_ = next_id_ % max_stmt_id + 1;
  int id = next_id_;
  next_id_ = next_id_ % max_stmt_id + 1;
  return id;
}

// COMMAND and PREPARE: int16 count of '?' marks, the statement text.
bool SqliSession::on_prepare(SrvIn &in, bool run) {
  int16_t marks;
  std::string text;
  if (!in.i16(marks) || !in.text(text, max_text)) return false;
  if (!run) return true;
  int cur = cur_;
  int id = new_id();
  if (!id) return error(-404, 0, "too many statements"), true;
  Outcome o;
  int exec = ex_.prepare(text, o);
  if (!exec) return error(o), true;
  if (!waiting_.empty()) made_.push_back({id, cur});
  Stmt s;
  s.id = id;
  s.exec = exec;
  ex_.kind(exec, s.kind);
  s.params = ex_.param_count(exec);
  stmts_[id] = std::move(s);
  cur_ = id;
  return true;
}

bool SqliSession::on_command(SrvIn &in, bool run) { return on_prepare(in, run); }

bool SqliSession::on_statement_id(SrvIn &in, bool) {
  int16_t id;
  if (!in.i16(id)) return false;
  if (made_behind(id)) {
    // An id the client cannot know yet: what the writes that wait undo, it must not see.
    ex_.send_waiting();
    waited_replies();
  }
  cur_ = id;
  return true;
}

bool SqliSession::on_cursor_name(SrvIn &in, bool) {
  std::string name;
  return in.text(name, max_name);
}

// The columns of a select (its output) or an insert (the columns its marks fill, the
// rows of PUT), once per prepared statement.
bool SqliSession::describe(Stmt &s, Outcome &o) {
  if (s.described) return true;
  s.cols.clear();
  s.rowsize = 0;
  std::vector<Session::Column> cols;
  bool have = s.kind == Kind::select ? ex_.columns(s.exec, cols)
              : s.kind == Kind::insert ? ex_.insert_columns(s.exec, cols)
                                       : false;
  if (ex_.waited_failed()) return o.fail(-1, 0, "not described"), false;  // a write before it failed
  if (have) {
    for (const Session::Column &c : cols) {
      WireColumn w = wire_column(c.name, c.decl);
      w.start = s.rowsize;
      s.rowsize += w.width;
      if (s.rowsize > max_rowsize) return o.fail(-1260, 0, "row too long"), false;
      s.cols.push_back(std::move(w));
    }
  }
  s.described = true;
  return true;
}

bool SqliSession::on_describe(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (!describe(*s, o)) return error(o), true;
  std::string names;
  for (const WireColumn &w : s->cols) names += w.name.substr(0, 128) + '\0';
  if (names.size() > 32767) return error(-1260, 0, "column names too long"), true;
  out_->u16(msg_description);
  out_->i16((int16_t)wire_kind(s->kind));
  out_->i16((int16_t)cur_);
  out_->i32(0);
  out_->i16((int16_t)s->rowsize);
  out_->i16((int16_t)s->cols.size());
  out_->u16((uint16_t)names.size());
  size_t off = 0;
  for (const WireColumn &w : s->cols) {
    out_->u16((uint16_t)off);
    out_->i16((int16_t)w.start);
    out_->i16((int16_t)w.type);
    out_->i16((int16_t)w.len);
    off += std::min<size_t>(w.name.size(), 128) + 1;
  }
  out_->raw(names.data(), names.size());
  if (names.size() & 1) out_->raw("", 1);
  return true;
}

bool SqliSession::on_describe_id(SrvIn &in, bool run) { return on_describe(in, run); }

// 125: the statement's input parameters, each with its type word, the extended
// information (none here: zero id, no names, zero words) and its int32 length. An
// insert's marks have their columns' types; other marks travel as VARCHAR(255).
bool SqliSession::on_input_describe(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (!describe(*s, o)) return error(o), true;
  out_->u16(msg_input_description);
  out_->i16((int16_t)std::max(0, s->params));
  for (int k = 0; k < s->params; ++k) {
    WireColumn w;
    if (s->kind == Kind::insert && (size_t)k < s->cols.size()) w = s->cols[(size_t)k];
    out_->i16((int16_t)w.type);
    out_->i32(0);  // extended type id
    out_->i16(0);  // owner name
    out_->i16(0);  // type name
    out_->i16(0);
    out_->i16(0);
    out_->i32(0);  // extended-type code
    out_->i32(w.len);
  }
  return true;
}

bool SqliSession::on_want_done(SrvIn &, bool run) {
  if (run) done(0, 0);
  return true;
}

// One value's data after its three words, by TYPE. BAD gets the error of a value the
// server reads but cannot take; LOB is set for a BYTE or TEXT value whose data follows
// the list. False when the value cannot be read in step.
bool SqliSession::read_value(SrvIn &in, int16_t type, Value &v, int &bad, bool &lob) {
  uint8_t b[56];
  lob = false;
  switch (type & 0xff) {
    case sql_char: case sql_varchar: case sql_nchar: case sql_nvarchar:
      if (!in.text(v.s, max_text)) return false;
      v.type = Value::text;
      return true;
    case sql_smallint: {
      int16_t x;
      if (!in.i16(x)) return false;
      v = Value::of_int(x);
      return true;
    }
    case sql_integer: case sql_serial: case sql_date: {
      int32_t x;
      if (!in.i32(x)) return false;
      v = Value::of_int(x);
      return true;
    }
    case sql_float: case sql_bigint: case sql_bigserial: {
      if (!in.bytes(b, 8)) return false;
      uint64_t u = (uint64_t)get_be32(b) << 32 | get_be32(b + 4);
      if ((type & 0xff) == sql_float) {
        double d;
        std::memcpy(&d, &u, sizeof d);
        v = Value::of_real(d);
      } else {
        v = Value::of_int((int64_t)u);
      }
      return true;
    }
    case sql_smallfloat: {
      if (!in.bytes(b, 4)) return false;
      uint32_t u = get_be32(b);
      float f;
      std::memcpy(&f, &u, sizeof f);
      v = Value::of_real(f);
      return true;
    }
    case sql_decimal: case sql_money: {
      std::string stored;
      if (!in.text(stored, 64)) return false;
      if (!decimal_value(stored, v)) v = Value{};
      return true;
    }
    case sql_int8: case sql_serial8: {
      if (!in.bytes(b, 10)) return false;
      tqz_int8_t x;
      ldint8((const char *)b, &x);
      int64_t i;
      if (x.sign != 0 && bigintcvtqz_int8(&x, &i) == 0) v = Value::of_int(i);
      return true;
    }
    case sql_byte: case sql_text:
      if (!in.bytes(b, blob_descriptor_size)) return false;
      if (!blob_descriptor_null(b)) {
        lob = true;
        v = (type & 0xff) == sql_text ? Value::of_text({}) : Value::of_blob({});
      }
      return true;
    case 19: case 20: case 21: case 22: case 23: {  // collections and ROW
      int32_t len;
      if (!in.i32(len)) return false;
      if (len < 0 || (size_t)len > max_values_bytes) return protocol(in);
      if (!in.skip((size_t)len + (len & 1))) return false;
      bad = -1260;
      return true;
    }
    case 40: case 41: case sql_lvarchar: case sql_boolean: {  // int32 count, padded bytes
      int32_t len;
      if (!in.i32(len)) return false;
      if (len < 0 || (size_t)len > max_text) return protocol(in);
      if (!in.padded(v.s, (size_t)len)) return false;
      if ((type & 0xff) == sql_boolean)
        v = Value::of_int(!v.s.empty() && (v.s[0] == 1 || v.s[0] == 't' || v.s[0] == 'T'));
      else
        v.type = (type & 0xff) == sql_lvarchar ? Value::text : Value::blob;
      return true;
    }
    default:  // a type whose data form is unknown cannot be stepped over
      return protocol(in);
  }
}

// A value list into ROW; BAD gets the error of a value the server reads but cannot
// take, LOBS the places of the BYTE and TEXT values whose data follows the list.
bool SqliSession::read_values(SrvIn &in, Row &row, int &bad, std::vector<size_t> &lobs) {
  int16_t n;
  if (!in.i16(n)) return false;
  if (n < 0 || n > max_values) return protocol(in);
  row.clear();
  lobs.clear();
  size_t total = 0;
  for (int k = 0; k < n; ++k) {
    int16_t type, ind, word;
    if (!in.i16(type) || !in.i16(ind) || !in.i16(word)) return false;
    Value v;
    if (ind < 0) {
      row.push_back(v);
      continue;
    }
    bool lob = false;
    int t = type & 0xff;
    if (t == sql_datetime || t == sql_interval) {
      std::string stored;
      if (!in.text(stored, 64)) return false;
      dec_t d{};
      lddecimal((const uint8_t *)stored.data(), (int)stored.size(), &d);
      if (d.sign != -1) {
        std::string text = qualified_text(d, word, t == sql_interval);
        if (text.empty()) bad = -1268;
        else v = Value::of_text(text);
      }
    } else if (!read_value(in, type, v, bad, lob)) {
      return false;
    }
    if (lob) lobs.push_back(row.size());
    total += v.s.size();
    if (total > max_values_bytes) return protocol(in);
    row.push_back(std::move(v));
  }
  return true;
}

bool SqliSession::on_values(SrvIn &in, bool run) {
  Row row;
  int bad = 0;
  std::vector<size_t> lobs;
  if (!read_values(in, row, bad, lobs)) return false;
  if (!run) return true;
  values_ = std::move(row);
  value_lobs_ = std::move(lobs);
  values_bad_ = bad;
  return true;
}

// Take the values sent for the next run into IN; false (with the error replied) when
// one of them could not be taken or the data of a BYTE or TEXT value never came.
bool SqliSession::take_values(Row &in, Kind k) {
  in = std::move(values_);
  values_.clear();
  int bad = values_bad_;
  values_bad_ = 0;
  bool missing = !value_lobs_.empty();
  value_lobs_.clear();
  if (bad == lob_over_limit) return lob_limit_error(k), false;
  if (bad) return error(bad, 0, bad == lob_abandoned ? "the client abandoned a BYTE or TEXT value" : "value type"), false;
  if (missing) return error(-608, 0, "the data of a BYTE or TEXT value did not follow its value list"), false;
  return true;
}

// A write with more of the batch received behind it may leave its outcome for later: its
// reply keeps its place (srvstate.h).
bool SqliSession::on_execute(SrvIn &in, bool run) {
  if (!run) return true;
  Stmt *s = current();
  Row values;
  if (!take_values(values, s ? s->kind : Kind::select)) return true;
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Kind k = s->kind;
  Outcome o;
  int rc = ex_.execute(s->exec, values, nullptr, o, in.buffered() > 0);
  if (rc == Session::waits) {
    waiting_.push_back({out_->size(), made_.size(), next_id_});
    return true;
  }
  if (k == Kind::commit || k == Kind::rollback) transaction_ended();
  if (rc < 0) return error(o), true;
  // DATABASE and CLOSE DATABASE void every statement, this one too.
  if (k == Kind::database || k == Kind::close_database) drop_statements();
  done(o.rows, o.serial);
  return true;
}

// EXECUTE PROCEDURE runs the current statement; the dialect has no procedures, so a
// text that names one never becomes a statement (-201 at PREPARE).
bool SqliSession::on_exec_procedure(SrvIn &in, bool run) { return on_execute(in, run); }

// SELECT: the singleton select of the current statement with the values sent: its row
// and a done reply, or only the done reply when there is none.
bool SqliSession::on_select(SrvIn &, bool run) {
  if (!run) return true;
  Stmt *s = current();
  Row in;
  if (!take_values(in, Kind::select)) return true;
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (s->kind != Kind::select) return error(-400, 0, "not a select"), true;
  if (!describe(*s, o)) return error(o), true;
  Row first;
  int rc = ex_.execute(s->exec, in, &first, o);
  if (rc < 0) return error(o), true;
  drop_lobs(cur_);
  if (rc == 0 && !tuple(*s, first)) return true;
  done(rc == 0 ? 1 : 0, 0);
  return true;
}

void SqliSession::release(int id) {
  auto it = stmts_.find(id);
  if (it == stmts_.end()) return;
  close_cursor(it->second);
  ex_.release(it->second.exec);
  stmts_.erase(it);
}

bool SqliSession::on_release(SrvIn &, bool) {
  release(cur_);
  return true;
}

// The return types a client with extended types asks for: int16 flag, int16 count, then
// per column the type word, the owner and type names of an extended type, and the int32
// length. This server describes built-in types only and sends its own forms; the
// request is read and kept by nobody.
bool SqliSession::on_return_types(SrvIn &in, bool) {
  int16_t flag, n;
  if (!in.i16(flag) || !in.i16(n)) return false;
  if (n < 0 || n > max_values) return protocol(in);
  for (int k = 0; k < n; ++k) {
    int16_t w;
    if (!in.i16(w)) return false;
    int base = w & 0xff;
    bool builtin = base <= 18 || base == 42 || base == 52 || base == 53 || (w & 0x8ff) == 0x33;
    if ((w & 0x800) || !builtin) {
      for (int name = 0; name < 2; ++name) {
        int16_t len;
        if (!in.i16(len)) return false;
        if (len < 0 || len > 4096) return protocol(in);
        if (!in.skip((size_t)len + (len & 1))) return false;
      }
    }
    int32_t len;
    if (!in.i32(len)) return false;
  }
  return true;
}

// There are no server collections to release.
bool SqliSession::on_release_collection(SrvIn &in, bool) {
  int32_t handle;
  return in.i32(handle);
}

}  // namespace tessaron
