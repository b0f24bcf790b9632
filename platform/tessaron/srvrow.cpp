// srvrow.cpp - the fixed-size row forms of the network server (srvwire.h): columns of a
// description, values into tuple rows, insert rows into values, BYTE/TEXT descriptors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "srvwire.h"
#include "values.h"

namespace tessaron {

// Translates between Value objects and the fixed-width big-endian fields of a row. wire_column
// settles a column's type, length and width, and put_value and get_value then work on one field at
// the pointer they are given, so both sides must use the same WireColumn. NULL has no separate
// marker: each type reserves a byte pattern that the writer and the reader must agree on. BYTE and
// TEXT fields hold only a descriptor, written and checked by the functions at the end.
WireColumn wire_column(const std::string &name, const std::string &decl) {
  WireColumn w;
  w.name = name;
  ColumnType t = column_type(name, decl);
  w.type = t.code;
  switch (t.code) {
    case ColumnType::integer: w.len = 4; break;
    case ColumnType::real: w.len = 8; break;
    case ColumnType::text:
    case ColumnType::byte: w.len = blob_descriptor_size; break;
    default: w.len = t.len; break;
  }
  // A varchar field starts with a count byte, and only the low byte of len adds to the width: a
  // len of 20 gives 21 bytes.
  w.width = w.type == sql_varchar ? (w.len & 0xff) + 1 : w.len;
  return w;
}

// Writes one non-blob field and returns 0 or a negative SQL code; BYTE and TEXT columns end in the
// default case, as their fields are made by put_blob_descriptor.
int put_value(const WireColumn &c, const Value &v, uint8_t *p) {
  bool null = v.type == Value::null;
  switch (c.type) {
    case sql_integer: {
      int64_t x = 0;
      if (!null) {
        if (v.type == Value::blob) return -1260;
        if (int rc = value_integer(v, x)) return rc;
        // INT32_MIN is refused too, since its bit pattern 0x80000000 means NULL: -2147483647 is
        // the lowest value that passes.
        if (x <= INT32_MIN || x > INT32_MAX) return -1215;
      }
      put_be32(p, null ? 0x80000000u : (uint32_t)(int32_t)x);
      return 0;
    }
    case sql_float: {
      if (null) {
        std::memset(p, 0xff, 8);
        return 0;
      }
      double d = v.type == Value::real ? v.d : v.type == Value::integer ? (double)v.i : 0;
      if (v.type == Value::text || v.type == Value::blob) {
        char *end;
        d = std::strtod(v.s.c_str(), &end);
        // The whole text must be a number, so "12x" fails; empty text needs its own test because
        // strtod then stops at the terminator.
        if (*end || v.s.empty()) return -1213;
      }
      uint64_t u;
      std::memcpy(&u, &d, sizeof u);
      put_be32(p, (uint32_t)(u >> 32));
      put_be32(p + 4, (uint32_t)u);
      return 0;
    }
    case sql_varchar: {
      if (null) {
        // Count 1 with a zero byte means NULL, which keeps it apart from empty text, whose count
        // is 0.
        p[0] = 1;
        p[1] = 0;
        return 0;
      }
      std::string s = value_text(v);
      if ((int)s.size() > c.len) return -1260;
      p[0] = (uint8_t)s.size();
      std::memcpy(p + 1, s.data(), s.size());
      std::memset(p + 1 + s.size(), 0, (size_t)c.width - 1 - s.size());
      return 0;
    }
    case sql_char: {
      if (null) {
        std::memset(p, 0, (size_t)c.width);
        return 0;
      }
      std::string s = value_text(v);
      if ((int)s.size() > c.len) return -1260;
      // Blank padding also keeps empty text distinct from NULL, whose first byte is zero.
      std::memset(p, ' ', (size_t)c.width);
      std::memcpy(p, s.data(), s.size());
      return 0;
    }
    default: return -1260;
  }
}

// Read a 64-bit IEEE double stored big-endian.
static double get_double(const uint8_t *p) {
  uint64_t u = (uint64_t)get_be32(p) << 32 | get_be32(p + 4);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

static bool all_ff(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xff) return false;
  return true;
}

void get_value(const WireColumn &c, const uint8_t *p, Value &v, bool &blob_follows) {
  v = Value{};
  blob_follows = false;
  switch (c.type) {
    case sql_integer: {
      uint32_t u = get_be32(p);
      if (u != 0x80000000u) v = Value::of_int((int32_t)u);
      return;
    }
    case sql_float:
      if (!all_ff(p, 8)) v = Value::of_real(get_double(p));
      return;
    case sql_varchar: {
      int n = std::min<int>(p[0], c.len);
      if (p[0] == 1 && p[1] == 0) return;  // NULL
      v = Value::of_text(std::string((const char *)p + 1, (size_t)n));
      return;
    }
    case sql_char: {
      if (p[0] == 0) return;  // NULL
      // Trailing blanks are taken as padding, so "ab   " reads as "ab" and an all-blank field as
      // empty text.
      size_t n = (size_t)c.width;
      while (n > 0 && p[n - 1] == ' ') --n;
      v = Value::of_text(std::string((const char *)p, n));
      return;
    }
    case sql_byte:
    case sql_text:
      if (!blob_descriptor_null(p)) {
        // The value stays empty here; the flag tells the caller that its bytes come separately.
        blob_follows = true;
        v = c.type == sql_text ? Value::of_text({}) : Value::of_blob({});
      }
      return;
    default: return;
  }
}

// The descriptor's check word: a handle of this server carries it beside the handle, so
// a zeroed or foreign descriptor names nothing.
static uint32_t check_word(int32_t handle) { return (uint32_t)handle * 2654435761u ^ 0x7e55a40du; }

void put_blob_descriptor(uint8_t *p, bool null, int64_t size, int32_t handle) {
  std::memset(p, 0, blob_descriptor_size);
  if (null) {
    put_be16(p + 38, blob_null_flag);
    return;
  }
  put_be32(p + 8, 0);
  // Holds the size less one: 1024 is stored as 1023, and an empty value as -1.
  put_be32(p + 12, (uint32_t)(int32_t)(size - 1));
  put_be32(p + 16, (uint32_t)handle);
  put_be32(p + 20, check_word(handle));
}

int32_t blob_handle(const uint8_t *p) {
  int32_t h = (int32_t)get_be32(p + 16);
  // Answers 0 for a descriptor that fails the check; keep_lob hands out handles from 1 up, so 0
  // finds no value.
  if (h <= 0 || get_be32(p + 20) != check_word(h)) return 0;
  return h;
}

bool blob_descriptor_null(const uint8_t *p) { return (get_be16(p + 38) & blob_null_flag) != 0; }

}  // namespace tessaron
