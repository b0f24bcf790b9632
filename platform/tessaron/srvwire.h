// srvwire.h - the network server's forms of values on the wire (private to srv*.cpp):
// message codes, the SQL type codes of descriptions, the fixed-size row forms of tuple
// replies and insert rows, and the 56-byte descriptor that stands for a BYTE or TEXT
// value inside a row or a value list.
//
// Row forms (integers big-endian):
//   INTEGER 4 bytes, NULL 0x80000000        SMALLINT 2 bytes, NULL -32768
//   FLOAT 8 bytes IEEE, NULL all 0xff       SMALLFLOAT 4 bytes IEEE, NULL all 0xff
//   BIGINT 8 bytes, NULL 0x8000000000000000
//   VARCHAR(n) a length byte and n bytes (the value takes (n & 0xff) + 1 bytes), NULL
//     length 1 and a 0 byte
//   CHAR(n) n bytes blank-padded, NULL a first byte 0
//   BYTE, TEXT the descriptor: int16, int16, seven int32, four int16, four int32; the
//     int32 at bytes 8 and 12 are the first and last byte offset of the value (its size
//     is last - first + 1), the int16 at byte 38 its flags (0x1 NULL). This server keeps
//     the value's handle in the int32 at byte 16 and a check word at byte 20; a client
//     hands descriptors back unchanged.
#ifndef TESSARON_SRVWIRE_H
#define TESSARON_SRVWIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "executor.h"

namespace tessaron {

// Reply codes.
enum : uint16_t {
  msg_description = 8,
  msg_close_notice = 10,
  msg_end = 12,
  msg_error = 13,
  msg_tuple = 14,
  msg_done = 15,
  msg_error_rows = 18,
  msg_tuple_id = 25,
  msg_database_list = 26,
  msg_blob_data = 39,
  msg_blob_abort = 40,
  msg_exit = 56,
  msg_info = 81,
  msg_tx_check = 84,
  msg_capabilities = 126,
  msg_input_description = 125,
};

// The server information the information request's kind 1 asks for (srvsess.cpp): the
// version and text of the server, and the feature word A, in which this server sets
// feature_one_writer when its store lets one writer in at a time (store_one_writer).
constexpr int32_t server_info_version = 940;
constexpr const char *server_info_text = "Tessaron stand-in server 9.40";
constexpr int32_t feature_one_writer = 0x1;

// Request codes the loop itself looks at: the requests a client sends to fetch the
// BYTE and TEXT values of rows it has (srvlob.cpp), and those that may run behind writes
// that wait only for some statements (srvsess.cpp).
enum : uint16_t {
  req_statement_id = 4,
  req_open = 6,
  req_release = 11,
  req_end = 12,
  req_reopt_open = 87,
  req_blob_request = 38,
  req_fetch_blobs = 92,
};

// SQL type codes of descriptions, value lists and rows.
enum : int {
  sql_char = 0,
  sql_smallint = 1,
  sql_integer = 2,
  sql_float = 3,
  sql_smallfloat = 4,
  sql_decimal = 5,
  sql_serial = 6,
  sql_date = 7,
  sql_money = 8,
  sql_datetime = 10,
  sql_byte = 11,
  sql_text = 12,
  sql_varchar = 13,
  sql_interval = 14,
  sql_nchar = 15,
  sql_nvarchar = 16,
  sql_int8 = 17,
  sql_serial8 = 18,
  sql_lvarchar = 43,
  sql_boolean = 45,
  sql_bigint = 52,
  sql_bigserial = 53,
};

constexpr int max_varchar = 255;
constexpr int max_rowsize = 32767;
constexpr int blob_descriptor_size = 56;
constexpr uint16_t blob_null_flag = 0x1;

// A column of a description: its type and length on the wire and its place in a row.
struct WireColumn {
  std::string name;
  int type = sql_varchar;
  int len = max_varchar;
  int start = 0;  // offset in the row
  int width = 0;  // bytes the value takes in the row
};

// The wire column for a column name and declared type: integers as INTEGER, floating
// types as FLOAT, TEXT as TEXT, BLOB as BYTE, VARCHAR(n) up to 255 as VARCHAR(n), longer
// character types as CHAR(n); an expression (no declared type) as INTEGER when it is a
// count, else as VARCHAR(255), which the client converts to its host variable's type.
WireColumn wire_column(const std::string &name, const std::string &decl);

// Store V in column C's row form at P (C.width bytes); 0 or an error code. BYTE and TEXT
// columns are not stored here (their descriptor names a handle: see srvlob.cpp).
int put_value(const WireColumn &c, const Value &v, uint8_t *p);
// Read column C's row form at P (C.width bytes) into V. A BYTE or TEXT column gives a
// NULL value or, in BLOB_FOLLOWS, true: its data follows the row in a segment stream.
void get_value(const WireColumn &c, const uint8_t *p, Value &v, bool &blob_follows);

// A descriptor: NULL, or a value of SIZE bytes kept under HANDLE.
void put_blob_descriptor(uint8_t *p, bool null, int64_t size, int32_t handle);
// The handle of a descriptor a client sent back; 0 when it names none of this server's.
int32_t blob_handle(const uint8_t *p);
bool blob_descriptor_null(const uint8_t *p);

inline uint32_t get_be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline uint16_t get_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
inline void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i));
}
inline void put_be16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

}  // namespace tessaron

#endif
