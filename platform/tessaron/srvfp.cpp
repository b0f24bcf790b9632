// srvfp.cpp - the built-in routines of fast-path calls (srvfp.h).
#include "srvfp.h"

#include "srvfile.h"
#include "srvstate.h"

namespace tessaron {
namespace {

constexpr int no_routine = -674, bad_args = -254, out_of_range = -1215;

struct Routine {
  const char *name;
  int nargs;
  int result_type;  // 2 INTEGER, 13 VARCHAR
};

constexpr Routine routines[] = {
    {"tsr_add", 2, 2},
    {"tsr_echo", 1, 13},
    {"tsr_file_put", 2, 2},
};
constexpr int nroutines = sizeof routines / sizeof routines[0];

void int8_of(int64_t v, SrvOut &out) {
  // The int8 stored form: int16 sign (1 positive, -1 negative), then the magnitude's
  // low and high 32-bit words.
  uint64_t m = v < 0 ? (uint64_t)(-v) : (uint64_t)v;
  out.i16(v < 0 ? -1 : 1);
  out.i32((int32_t)(uint32_t)m);
  out.i32((int32_t)(uint32_t)(m >> 32));
}

void result_int(int64_t v, SrvOut &out) {
  out.u16(msg_routine_results);
  out.i16(1);
  out.i16(2);
  out.i16(0);
  out.i16(0);
  out.i32((int32_t)v);
}

}  // namespace

int32_t fp_find(std::string_view name) {
  for (int i = 0; i < nroutines; ++i)
    if (name == routines[i].name) return i + 1;
  return 0;
}

void fp_describe(int32_t handle, SrvOut &out) {
  const Routine &r = routines[handle - 1];
  out.u16(msg_routine_desc);
  int8_of(handle, out);
  out.i32(r.nargs);
  out.raw("\0", 1);  // the flag byte
  out.i32(1);        // one result
  int8_of(0, out);
  out.i32(0);
  // The first list: the parameters, one entry each {kind, type, length}.
  out.i16((int16_t)r.nargs);
  for (int k = 0; k < r.nargs; ++k) {
    uint8_t kind = 1;
    out.raw(&kind, 1);
    out.i16(r.result_type == 13 || (handle == 3) ? 13 : 2);
    out.i32(r.result_type == 13 || handle == 3 ? 255 : 4);
  }
  // The second list: the result.
  out.i16(1);
  uint8_t kind = 2;
  out.raw(&kind, 1);
  out.i16((int16_t)r.result_type);
  out.i32(r.result_type == 13 ? 255 : 4);
}

int fp_call(int32_t handle, const Row &args, SrvIn &in, SrvOut &out, std::string &text) {
  if (handle < 1 || handle > nroutines) return text = "no routine of that handle", no_routine;
  const Routine &r = routines[handle - 1];
  if ((int)args.size() != r.nargs) return text = r.name, bad_args;
  switch (handle) {
    case 1: {
      if (args[0].type != Value::integer || args[1].type != Value::integer) return text = r.name, bad_args;
      int64_t s = args[0].i + args[1].i;
      if (s < INT32_MIN + 1 || s > INT32_MAX) return text = r.name, out_of_range;
      result_int(s, out);
      return 0;
    }
    case 2: {
      out.u16(msg_routine_results);
      out.i16(1);
      out.i16(13);
      out.i16(args[0].type == Value::null ? -1 : 0);
      out.i16(255);
      if (args[0].type != Value::null) out.text(args[0].s);
      return 0;
    }
    default: {
      if (args[0].type != Value::text || args[1].type == Value::null) return text = r.name, bad_args;
      FileAnswer a;
      if (!file_open(in, out, args[0].s, file_create_write | file_truncate, 0644, a)) return -1;
      if (!a.ok) return text = args[0].s, a.err > 0 ? -a.err : a.err;
      bool wrote = file_write(in, out, args[1].s, a);
      FileAnswer closed;
      if (!wrote) return -1;
      int64_t size = a.size;
      int err = a.ok ? 0 : a.err;
      if (!file_close(in, out, closed)) return -1;
      if (err != 0) return text = args[0].s, err > 0 ? -err : err;
      result_int(size, out);
      return 0;
    }
  }
}

// Fast-path calls (srvfp.h): the look-up, the call (its values follow as a VALUES
// message, which the call reads itself), and the description a call may carry.
bool SqliSession::on_get_routine(SrvIn &in, bool run) {
  std::string name;
  int16_t flag;
  if (!in.text(name, max_name) || !in.i16(flag)) return false;
  if (!run) return true;
  int32_t h = fp_find(name);
  if (h == 0) return error(-674, 0, name), true;
  if (flag == 1) fp_describe(h, *out_);
  out_->u16(msg_get_routine);
  out_->i32(h);
  return true;
}

// A call's batch is 102, its values, perhaps the description, and the END, which the
// call reads itself: the routine may send file requests, whose answers follow the END
// in the client's stream. The call then ends the batch's replies and sends them.
bool SqliSession::on_fast_path(SrvIn &in, bool run) {
  int32_t handle;
  int16_t nargs, flag;
  uint16_t next;
  if (!in.i32(handle) || !in.i16(nargs) || !in.i16(flag) || !in.u16(next)) return false;
  if (next != 5) return protocol(in);
  Row args;
  int bad = 0;
  std::vector<size_t> lobs;
  if (!read_values(in, args, bad, lobs)) return false;
  // No routine here takes a BYTE or TEXT value, whose data would follow the list.
  if (!lobs.empty()) return protocol(in);
  for (;;) {
    if (!in.u16(next)) return false;
    if (next == msg_end) break;
    if (next != msg_routine_desc) return protocol(in);
    if (!on_routine_desc(in, run)) return false;
  }
  if (run && bad) {
    error(bad, 0, "value type");
  } else if (run) {
    std::string text;
    int rc = fp_call(handle, args, in, *out_, text);
    if (rc == -1) return false;  // the client went away in a file request
    if (rc != 0) error(rc, 0, text);
  }
  on_end(in, true);
  return out_->flush();
}

bool SqliSession::on_routine_desc(SrvIn &in, bool) {
  uint8_t b[15];  // int8 routine id, int32 word 1, the flag byte
  return in.bytes(b, sizeof b);
}

}  // namespace tessaron
