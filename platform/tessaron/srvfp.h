// srvfp.h - the routines the server offers to fast-path calls, without a statement:
// a look-up by name gives a handle (and, when asked, a description), a call by handle
// runs the routine on the values sent and answers 103 with the results.
//
// The built-in routines (the README's last section lists them):
//   tsr_add(a INTEGER, b INTEGER) -> INTEGER    a + b (-1215 when it leaves 32 bits)
//   tsr_echo(t VARCHAR) -> VARCHAR              t unchanged
//   tsr_file_put(name VARCHAR, t VARCHAR) -> INTEGER
//       writes t into the file name on the client's machine through the client's file
//       service (srvfile.h): the file's size afterwards; the client's refusal as the
//       call's error (-errno, or the client's own negative number)
#ifndef TESSARON_SRVFP_H
#define TESSARON_SRVFP_H

#include <cstdint>
#include <string>
#include <string_view>

#include "executor.h"
#include "srvio.h"

namespace tessaron {

constexpr uint16_t msg_get_routine = 101, msg_routine_results = 103, msg_routine_desc = 104;

// The handle of a routine (1 and up), 0 when there is none of that name.
int32_t fp_find(std::string_view name);
// The description reply (104) of a routine.
void fp_describe(int32_t handle, SrvOut &out);
// Runs routine HANDLE on ARGS, its result reply (103) into OUT. 0, or the SQL error
// code with TEXT; -1 with nothing written when the stream to the client broke.
int fp_call(int32_t handle, const Row &args, SrvIn &in, SrvOut &out, std::string &text);

}  // namespace tessaron

#endif
