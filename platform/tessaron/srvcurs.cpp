// srvcurs.cpp - cursors of a session: the OPEN markers (HOLD, SCROLL, AUTOFREE), OPEN,
// FETCH, the scroll fetch, PUT into an insert cursor, and CLOSE.
//
// Rows per fetch: as many whole rows as the client's buffer size holds (at least one),
// so the client's buffer never overflows. A select cursor steps the executor's cursor; a
// scroll cursor reads its rows at OPEN and keeps them, numbered from 1, and answers
// every orientation from them: the rows from the target on that fit the buffer, then
// the tuple-id reply (25) with the target's number; a target outside the rows gives
// only a done reply and the cursor keeps its place. NEXT follows the last row sent,
// PREVIOUS precedes the first row sent, CURRENT is the last row sent, RELATIVE counts
// from it. A held cursor (HOLD before OPEN) survives COMMIT and ROLLBACK, the others are
// closed by them. A client that sent OPTOFC in its environment closes no cursor it has
// read to the end: after the done reply of the last block the cursor closes itself and
// the close notice (10) follows; an autofree cursor's statement is released with it. The
// BYTE and TEXT values of that block stay with the statement for the client's requests
// until it is opened again, closed or released. Scroll cursors stay open.
//
// PUT: int16 row size, int16 row count, the rows (each padded to an even size) in the
// row form of the insert's description; after the block, the data of each non-NULL
// BYTE or TEXT value as a segment stream, row by row and column by column. The rows are
// inserted in order; the reply is a done reply with the rows inserted, or 18 with the
// rows inserted before the one that failed and its error. A block of row size 0 inserts
// COUNT rows of a statement without marks. The insert cursor's OPEN and CLOSE need
// nothing more: its rows are inserted as their blocks arrive.
#include <algorithm>
#include <string>
#include <vector>

#include "srvstate.h"
#include "values.h"

namespace tessaron {

namespace {

// Orientations of the scroll fetch.
enum : int { fetch_next = 1, fetch_previous, fetch_first, fetch_last, fetch_current, fetch_absolute, fetch_relative };

}  // namespace

// One row as a tuple reply; false (with the error replied) when a value has no row form.
bool SqliSession::tuple(Stmt &s, const Row &row) {
  std::vector<uint8_t> b((size_t)s.rowsize, 0);
  static const Value null_value;
  for (size_t k = 0; k < s.cols.size(); ++k) {
    const WireColumn &c = s.cols[k];
    const Value &v = k < row.size() ? row[k] : null_value;
    uint8_t *p = b.data() + c.start;
    if (c.type == sql_byte || c.type == sql_text) {
      if (v.type == Value::null) {
        put_blob_descriptor(p, true, 0, 0);
        continue;
      }
      std::string bytes = v.type == Value::text || v.type == Value::blob ? v.s : value_text(v);
      int64_t size = (int64_t)bytes.size();
      int32_t h = keep_lob(s.id, std::move(bytes));
      if (!h) return error(-406, 0, "the server holds too much BYTE and TEXT data"), false;
      put_blob_descriptor(p, false, size, h);
      continue;
    }
    if (int rc = put_value(c, v, p)) return error(rc, 0, c.name), false;
  }
  out_->u16(msg_tuple);
  out_->i16(0);
  out_->i16((int16_t)s.rowsize);
  out_->raw(b.data(), b.size());
  if (b.size() & 1) out_->raw("", 1);
  return true;
}

void SqliSession::close_cursor(Stmt &s) {
  if (s.cursor) ex_.close_cursor(s.cursor);
  s.cursor = 0;
  s.fetched = 0;
  s.at_end = false;
  s.scroll = false;
  s.rows.clear();
  s.rows.shrink_to_fit();
  s.first_sent = s.last_sent = 0;
  drop_lobs(s.id, true);
}

// The end of a cursor read to its last row under OPTOFC: the executor's cursor closes,
// the rows' BYTE and TEXT values stay with the statement (close_cursor or release drops
// them), and the client hears of it.
void SqliSession::end_cursor(Stmt &s) {
  if (s.cursor) ex_.close_cursor(s.cursor);
  s.cursor = 0;
  out_->u16(msg_close_notice);
  if (s.autofree) release(s.id);
}

bool SqliSession::on_hold(SrvIn &, bool run) {
  if (run) hold_ = true;
  return true;
}

bool SqliSession::on_scroll(SrvIn &, bool run) {
  if (run) scroll_ = true;
  return true;
}

bool SqliSession::on_autofree(SrvIn &, bool run) {
  if (run) autofree_ = true;
  return true;
}

bool SqliSession::on_open(SrvIn &, bool run) {
  bool hold = hold_, scroll = scroll_, autofree = autofree_;
  hold_ = scroll_ = autofree_ = false;
  if (!run) return true;
  Stmt *s = current();
  Row in;
  if (!take_values(in, s ? s->kind : Kind::select)) return true;
  if (!s) return error(-410, 0, "statement not prepared"), true;
  Outcome o;
  if (!describe(*s, o)) return error(o), true;
  if (s->kind == Kind::insert) return true;  // an insert cursor: its rows come with PUT
  if (s->kind != Kind::select) return error(-400, 0, "not a select"), true;
  close_cursor(*s);
  int cursor = ex_.open_cursor(s->exec, in, hold, o);
  if (!cursor) return error(o), true;
  s->cursor = cursor;
  s->hold = hold;
  s->autofree = autofree;
  if (scroll) {
    s->scroll = true;
    for (;;) {
      Row row;
      int rc = ex_.fetch(cursor, row, o);
      if (rc == 100) break;
      if (rc < 0) {
        close_cursor(*s);
        return error(o), true;
      }
      s->rows.push_back(std::move(row));
    }
  }
  return true;
}

bool SqliSession::on_reopt_open(SrvIn &in, bool run) { return on_open(in, run); }

// The rows of a scroll cursor from row FROM on that fit ROOM bytes (at least one), then
// the tuple-id reply; only a done reply when FROM names no row.
bool SqliSession::send_block(Stmt &s, int64_t from, int room) {
  int64_t n = (int64_t)s.rows.size();
  drop_lobs(s.id);
  if (from < 1 || from > n) return done(0, 0), true;
  int want = s.rowsize > 0 ? std::max(1, room / s.rowsize) : 1;
  int64_t k = 0;
  while (k < want && from + k <= n) {
    if (!tuple(s, s.rows[(size_t)(from + k - 1)])) return false;
    ++k;
  }
  out_->u16(msg_tuple_id);
  out_->i32((int32_t)from);
  s.first_sent = from;
  s.last_sent = from + k - 1;
  return true;
}

// FETCH: as many rows as the client's buffer of SIZE bytes holds (at least one), and the
// done reply once the cursor has no more.
bool SqliSession::on_fetch(SrvIn &in, bool run) {
  int16_t size;
  if (!in.i16(size)) return false;
  if (!run) return true;
  Stmt *s = current();
  if (s && s->kind == Kind::insert) return error(-488, 0, "an insert cursor is not fetched"), true;
  if (!s || !s->cursor || !ex_.cursor_open(s->cursor)) return error(-400, 0, "cursor not open"), true;
  int room = (uint16_t)size;
  if (s->scroll) return send_block(*s, s->last_sent + 1, room), true;
  if (s->at_end) return done(s->fetched, 0), true;
  drop_lobs(s->id);
  int want = s->rowsize > 0 ? std::max(1, room / s->rowsize) : 1;
  for (int n = 0; n < want; ++n) {
    Row row;
    Outcome o;
    int rc = ex_.fetch(s->cursor, row, o);
    if (rc == 100) {
      s->at_end = true;
      done(s->fetched, 0);
      if (optofc_) end_cursor(*s);
      break;
    }
    if (rc < 0) return error(o), true;
    if (!tuple(*s, row)) return true;
    ++s->fetched;
  }
  return true;
}

// The scroll fetch: int16 orientation, int32 position (ABSOLUTE's row, RELATIVE's
// offset), int16 buffer size.
bool SqliSession::on_scroll_fetch(SrvIn &in, bool run) {
  int16_t dir, size;
  int32_t pos;
  if (!in.i16(dir) || !in.i32(pos) || !in.i16(size)) return false;
  if (!run) return true;
  Stmt *s = current();
  if (!s || !s->cursor || !ex_.cursor_open(s->cursor)) return error(-400, 0, "cursor not open"), true;
  if (!s->scroll) return error(-482, 0, "not a scroll cursor"), true;
  int64_t target;
  switch (dir) {
    case fetch_next: target = s->last_sent + 1; break;
    case fetch_previous: target = s->first_sent - 1; break;
    case fetch_first: target = 1; break;
    case fetch_last: target = (int64_t)s->rows.size(); break;
    case fetch_current: target = s->last_sent; break;
    case fetch_absolute: target = pos; break;
    case fetch_relative: target = s->last_sent + pos; break;
    default: return error(-1224, 0, "fetch orientation " + std::to_string(dir)), true;
  }
  send_block(*s, target, (uint16_t)size);
  return true;
}

bool SqliSession::on_close(SrvIn &, bool) {
  Stmt *s = current();
  if (!s) return true;
  if (s->autofree && s->cursor) return release(cur_), true;
  close_cursor(*s);
  return true;
}

// The rows of one PUT block (ROWSIZE bytes each, COUNT of them), their BYTE and TEXT
// data, and their insertion.
bool SqliSession::put_rows(SrvIn &in, bool run, int rowsize, int count) {
  if (rowsize < 0 || count < 0) return protocol(in);
  size_t padded = (size_t)rowsize + (rowsize & 1);
  if (padded * (size_t)count > max_values_bytes) return protocol(in);
  std::vector<uint8_t> bytes(padded * (size_t)count);
  if (!bytes.empty() && !in.bytes(bytes.data(), bytes.size())) return false;
  Stmt *s = current();
  Outcome described;
  bool fits = s && s->kind == Kind::insert && describe(*s, described) && rowsize == s->rowsize;
  std::vector<Row> rows((size_t)count);
  int bad = 0;
  size_t budget = max_lob_;
  if (fits && rowsize > 0) {
    for (int r = 0; r < count; ++r) {
      const uint8_t *row = bytes.data() + padded * (size_t)r;
      Row &values = rows[(size_t)r];
      for (const WireColumn &c : s->cols) {
        Value v;
        bool follows = false;
        get_value(c, row + c.start, v, follows);
        values.push_back(std::move(v));
        // The data of a non-NULL BYTE or TEXT value follows the block.
        if (follows && !read_lob(in, values.back().s, run && !bad, bad, budget)) return false;
      }
    }
  }
  if (!run) return true;
  if (!s) return error(-410, 0, "statement not prepared"), true;
  if (s->kind != Kind::insert) return error(-488, 0, "not an insert cursor"), true;
  if (!fits) return error(-254, 0, "the rows do not have the insert's row size"), true;
  if (bad == lob_over_limit) return lob_limit_error(Kind::insert), true;
  if (bad) return error(bad, 0, "the client abandoned a BYTE or TEXT value"), true;
  Outcome o;
  if (insert_rows(ex_, s->exec, rows, o)) return error_rows(o.rows, o), true;
  done(o.rows, o.serial);
  return true;
}

bool SqliSession::on_put(SrvIn &in, bool run) {
  int16_t rowsize, count;
  if (!in.i16(rowsize) || !in.i16(count)) return false;
  return put_rows(in, run, rowsize, count);
}

// Rows of varying size, each with its int32 length: each is taken as a block of one.
bool SqliSession::on_put_lengths(SrvIn &in, bool run) {
  int16_t count;
  if (!in.i16(count)) return false;
  if (count < 0) return protocol(in);
  for (int r = 0; r < count; ++r) {
    int32_t len;
    if (!in.i32(len)) return false;
    if (len < 0 || len > max_rowsize) return protocol(in);
    if (!put_rows(in, run && !failed_, len, 1)) return false;
  }
  return true;
}

}  // namespace tessaron
