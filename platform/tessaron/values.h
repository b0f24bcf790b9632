// values.h - conversions of executor values that both run times make: the in-process
// embedded-SQL calls (inproc.cpp) and the network server (srv*.cpp) hand a value to a
// character or integer target the same way.
#ifndef TESSARON_VALUES_H
#define TESSARON_VALUES_H

#include <cstdint>
#include <string>

#include "executor.h"

namespace tessaron {

// A value as text: integers in decimal, reals with 17 significant digits, texts and
// byte strings as they are, NULL as "".
std::string value_text(const Value &v);
// A value as a 64-bit integer: 0, -1213 for a text that is not a whole number (trailing
// blanks allowed), -1260 for a byte string or NULL. Reals are cut toward zero.
int value_integer(const Value &v, int64_t &out);

}  // namespace tessaron

#endif
