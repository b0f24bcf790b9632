// values.h - what both run times do alike with executor values: the in-process
// embedded-SQL calls (inproc.cpp) and the network server (srv*.cpp) hand a value to a
// character or integer target the same way and insert the rows of an insert cursor the
// same way.
#ifndef TESSARON_VALUES_H
#define TESSARON_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "executor.h"

namespace tessaron {

// A value as text: integers in decimal, reals with 17 significant digits, texts and
// byte strings as they are, NULL as "".
std::string value_text(const Value &v);
// A value as a 64-bit integer: 0, -1213 for a text that is not a whole number (trailing
// blanks allowed), -1260 for a byte string or NULL. Reals are cut toward zero.
int value_integer(const Value &v, int64_t &out);

// The type a result column is described in to a client, from its name and declared
// type: integers as INTEGER, floating types as FLOAT, TEXT as TEXT, BLOB as BYTE, a
// character type of length n up to 255 as VARCHAR(n) and a longer one as CHAR(n); an
// expression (no declared type) as INTEGER when it is a count, else as VARCHAR(255).
// Both run times hand a column's value to a host variable as a column of this type.
struct ColumnType {
  enum Code { chars = 0, integer = 2, real = 3, byte = 11, text = 12, varchar = 13 };
  Code code = varchar;
  int len = 255;  // the character length of CHAR and VARCHAR
};
ColumnType column_type(const std::string &name, const std::string &decl);

// Run the prepared insert STMT once per row of ROWS, in order, stopping at the first
// failure: 0 or its SQL code, with the failure in OUT; either way the rows inserted
// are in OUT.rows, and after a success the last row's new serial in OUT.serial. The insert cursors of both
// run times send their buffered rows through it.
int insert_rows(Session &ex, int stmt, const std::vector<Row> &rows, Outcome &out);

}  // namespace tessaron

#endif
