/*
 * orapat_fuzz.cpp - libFuzzer target for MATCHES patterns in the Oracle server's forms
 * and the Oracle client stand-in's LIKE and REGEXP_LIKE.
 *
 * The input is a pattern, a NUL byte, then a text. The pattern's Oracle form must be one
 * the stand-in reads without an error and must match the text exactly when the Tessaron
 * server's MATCHES does; LIKE and REGEXP_LIKE read the raw input as a pattern too, and
 * every refusal carries an "ORA-" text. A statement text holding the pattern as a mark
 * value is rewritten with its marks in order.
 *
 *     ./fuzz/orapat_fuzz -max_total_time=600 corpus/ ../fuzz/corpus_orapat
 */
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbi/dbpat.h"
#include "match.h"
#include "oramatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t nul = input.find('\0');
  std::string pattern = input.substr(0, nul);
  std::string text = nul == std::string::npos ? "" : input.substr(nul + 1);
  if (pattern.size() > 120) return 0;  // the REGEXP form stays within the server's 512 bytes
  std::string errm;

  dbpat::Oracle o = dbpat::to_oracle(pattern);
  int got = o.form == dbpat::Form::NONE   ? 0
            : o.form == dbpat::Form::LIKE ? oramatch::like(text, o.text, "\\", true, errm)
                                          : oramatch::regexp_like(text, o.text, "cn", errm);
  if (got < 0 || (got == 1) != tessaron::matches(text, pattern)) std::abort();

  for (int rc : {oramatch::like(text, pattern, "\\", true, errm), oramatch::like(text, pattern, "", false, errm),
                 oramatch::regexp_like(text, pattern, "", errm), oramatch::regexp_like(pattern, text, text, errm)})
    if (rc < 0 && errm.rfind("ORA-", 0) != 0) std::abort();

  std::vector<dbpat::Mark> marks{{false, 0, pattern}, {true, 3, ""}};
  std::string rewritten = dbpat::oracle_text("compver where name matches ? and id = ?", marks);
  if (rewritten.find(":v1") == std::string::npos || rewritten.find(":v2") == std::string::npos) std::abort();
  return 0;
}
