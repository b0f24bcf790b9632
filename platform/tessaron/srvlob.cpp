// srvlob.cpp - BYTE and TEXT data of a session, which never travels inside a value list
// or a row: there a 56-byte descriptor stands for it (srvwire.h).
//
// Incoming: after a value list, 41 and the count of non-NULL BYTE and TEXT values of
// the list, then one stream per value in list order; after a PUT block the streams of
// its values without a header. A stream is segments {39, int16 n, n bytes padded to
// even} ended by one with n = 0, or cut short by 40 (the client could not read its
// source: the statement is refused). A value longer than TESSARON_MAX_LOB bytes (64 MB
// when unset) is read to its end and dropped, and the statement that would take it
// fails with its kind's storage code and ISAM -131; so does a value list or PUT block
// whose values together pass that limit.
//
// Outgoing: a row's descriptor carries a handle of the value, kept until the next block
// of rows of that statement, or, once the statement is closed or released (a singleton
// select is released in the batch that sends its row), until a batch asks for anything
// but blob requests. The client asks with 38 and the descriptor;
// the answer is the value's stream in segments of 1024 bytes. Inside an array-fetch
// group (92 and the count of requests that follow) each value's stream ends with its
// own END, as the client reads it.
#include <algorithm>
#include <string>

#include "srvstate.h"

namespace tessaron {

namespace {

constexpr int16_t segment_size = 1024;
constexpr uint16_t msg_blob_values_end = 0;  // the zero-length segment that ends a stream

// The SQL code a storage limit gives a statement of kind K.
int storage_code(Kind k) {
  switch (k) {
    case Kind::select: return -244;
    case Kind::insert: return -271;
    case Kind::update: return -346;
    case Kind::del: return -240;
    default: return -271;
  }
}

}  // namespace

// One stream into OUT (kept only while KEEP and within the limit, which BUDGET, the
// bytes the other values of the same request left, bounds too); BAD gets
// lob_over_limit or lob_abandoned. False when the stream cannot be read in step.
bool SqliSession::read_lob(SrvIn &in, std::string &out, bool keep, int &bad, size_t &budget) {
  out.clear();
  std::string seg;
  for (;;) {
    uint16_t code;
    if (!in.u16(code)) return false;
    if (code == msg_blob_abort) {
      if (!bad) bad = lob_abandoned;
      out.clear();
      return true;
    }
    if (code != msg_blob_data) return protocol(in);
    int16_t n;
    if (!in.i16(n)) return false;
    if (n < 0) return protocol(in);
    if (n == 0) return true;
    if (!keep || bad) {
      if (!in.skip((size_t)n + (n & 1))) return false;
      continue;
    }
    if (out.size() + (size_t)n > max_lob_ || (size_t)n > budget) {
      bad = lob_over_limit;
      out.clear();
      out.shrink_to_fit();
      if (!in.skip((size_t)n + (n & 1))) return false;
      continue;
    }
    if (!in.padded(seg, (size_t)n)) return false;
    out += seg;
    budget -= (size_t)n;
  }
}

void SqliSession::lob_limit_error(Kind k) {
  error(storage_code(k), -131,
        "a BYTE or TEXT value is longer than the server's limit of " + std::to_string(max_lob_) + " bytes");
}

// 41: int16 count, then that many streams for the BYTE and TEXT values of the last list.
bool SqliSession::on_blob_values(SrvIn &in, bool run) {
  int16_t n;
  if (!in.i16(n)) return false;
  if (n < 0 || n > max_values) return protocol(in);
  size_t budget = max_lob_;
  for (int k = 0; k < n; ++k) {
    bool mine = run && (size_t)k < value_lobs_.size();
    std::string data;
    int bad = 0;
    if (!read_lob(in, data, mine, bad, budget)) return false;
    if (!mine) continue;
    if (bad && !values_bad_) values_bad_ = bad;
    values_[value_lobs_[(size_t)k]].s = std::move(data);
  }
  if (run) value_lobs_.erase(value_lobs_.begin(), value_lobs_.begin() + std::min<size_t>((size_t)n, value_lobs_.size()));
  return true;
}

int32_t SqliSession::keep_lob(int stmt, std::string data) {
  if (lob_bytes_ + data.size() > max_kept_lob_bytes) return 0;
  while (lobs_.count(next_lob_) || next_lob_ <= 0) next_lob_ = next_lob_ <= 0 ? 1 : next_lob_ + 1;
  int32_t h = next_lob_++;
  lob_bytes_ += data.size();
  lobs_[h] = Lob{stmt, std::make_shared<const std::string>(std::move(data))};
  return h;
}

void SqliSession::drop_lobs(int stmt, bool left) {
  for (auto it = lobs_.begin(); it != lobs_.end();) {
    if (it->second.stmt == stmt && left) {
      it->second.stmt = 0;
      lobs_left_ = true;
      ++it;
    } else if (it->second.stmt == stmt) {
      lob_bytes_ -= it->second.data->size();
      it = lobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void SqliSession::drop_left_lobs() {
  if (lobs_left_) drop_lobs(0);
  lobs_left_ = false;
}

// The stream of the value kept under HANDLE (an empty one for a NULL descriptor).
bool SqliSession::send_lob(int32_t handle, bool null) {
  std::shared_ptr<const std::string> data;
  if (!null) {
    auto it = lobs_.find(handle);
    if (it == lobs_.end()) return error(-608, 0, "no such BYTE or TEXT value"), false;
    data = it->second.data;
  }
  size_t size = data ? data->size() : 0;
  for (size_t off = 0; off < size; off += segment_size) {
    size_t n = std::min<size_t>(segment_size, size - off);
    out_->u16(msg_blob_data);
    out_->i16((int16_t)n);
    out_->raw(data->data() + off, n);
    if (n & 1) out_->raw("", 1);
  }
  out_->u16(msg_blob_data);
  out_->i16((int16_t)msg_blob_values_end);
  return true;
}

// 38: the descriptor of a value a row carried.
bool SqliSession::on_blob_request(SrvIn &in, bool run) {
  uint8_t d[blob_descriptor_size];
  if (!in.bytes(d, sizeof d)) return false;
  bool grouped = lob_group_ > 0;
  if (grouped) --lob_group_;
  if (!run) return true;
  send_lob(blob_handle(d), blob_descriptor_null(d));
  if (grouped) out_->u16(msg_end);
  return true;
}

// 92: int16 count of the blob requests of an array fetch that follow.
bool SqliSession::on_fetch_blobs(SrvIn &in, bool) {
  int16_t n;
  if (!in.i16(n)) return false;
  if (n < 0) return protocol(in);
  lob_group_ = n;
  return true;
}

}  // namespace tessaron
