// srvfile.cpp - file requests to the client (srvfile.h).
#include "srvfile.h"

namespace tessaron {
namespace {

constexpr uint16_t msg_end = 12, msg_error = 13, msg_file_request = 98, msg_file_write = 107;
constexpr size_t chunk = 32767;

// Reads the answer up to its 12: false when the stream broke or the answer has a form
// no client sends.
bool answer(SrvIn &in, FileAnswer &a) {
  a = FileAnswer{};
  for (int n = 0; n < 4; ++n) {
    uint16_t code;
    if (!in.u16(code)) return false;
    if (code == msg_end) {
      a.ok = a.err == 0;
      return true;
    }
    if (code == msg_error) {
      int16_t e, x;
      if (!in.i16(e) || !in.i16(x) || !in.i16(x) || !in.i16(x)) return false;
      a.err = e;
    } else if (code == msg_file_write) {
      int32_t size;
      if (!in.i32(size)) return false;
      a.size = size;
    } else {
      in.fail_bounds();
      return false;
    }
  }
  in.fail_bounds();
  return false;
}

}  // namespace

bool file_open(SrvIn &in, SrvOut &out, std::string_view name, int32_t mode, int32_t perm, FileAnswer &a) {
  out.u16(msg_file_request);
  out.i16(0);
  out.text(name);
  out.i32(perm);
  out.i32(mode);
  out.i32(0);
  out.u16(msg_end);
  return out.flush() && answer(in, a);
}

bool file_write(SrvIn &in, SrvOut &out, std::string_view data, FileAnswer &a) {
  out.u16(msg_file_request);
  out.i16(3);
  for (size_t at = 0; at < data.size(); at += chunk) {
    std::string_view piece = data.substr(at, chunk);
    out.u16(msg_file_write);
    out.text(piece);
  }
  out.u16(msg_end);  // the first code that is not 107 ends the data
  return out.flush() && answer(in, a);
}

bool file_close(SrvIn &in, SrvOut &out, FileAnswer &a) {
  out.u16(msg_file_request);
  out.i16(1);
  out.u16(msg_end);
  return out.flush() && answer(in, a);
}

}  // namespace tessaron
