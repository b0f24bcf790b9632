// srvfile.h - the file requests the server sends its client in the middle of a reply
// sequence (reply 98): open a file of the client's machine, write bytes into it, close
// it. Each request is flushed at once and the client's answer read before the replies
// go on; the client answers 12 alone, 13 with an error number (a system errno or a
// negative client error) and 12, or 107 with the file's size and 12.
//
// The server's capability bytes (srvsess.h) carry neither 64-bit file sizes nor int8
// amounts, so offsets and sizes travel as int32 and data messages as int16 lengths.
// A client whose file service is off takes a file request for a protocol error and
// drops the connection; the server then sees the end of the stream.
#ifndef TESSARON_SRVFILE_H
#define TESSARON_SRVFILE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "srvio.h"

namespace tessaron {

// Open modes of the request.
constexpr int32_t file_create_write = 0x20, file_truncate = 0x04;

// The client's answer: ok, or err the number it sent; false when the stream broke.
struct FileAnswer {
  bool ok = false;
  int err = 0;
  int64_t size = -1;  // the size a write answer carries
};

bool file_open(SrvIn &in, SrvOut &out, std::string_view name, int32_t mode, int32_t perm, FileAnswer &a);
bool file_write(SrvIn &in, SrvOut &out, std::string_view data, FileAnswer &a);
bool file_close(SrvIn &in, SrvOut &out, FileAnswer &a);

}  // namespace tessaron

#endif
