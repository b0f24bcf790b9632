// The stand-in's LIKE and REGEXP_LIKE: what each matches, and what each refuses with the
// server's code.
#include <gtest/gtest.h>

#include <string>

#include "oramatch.h"

namespace {

// Runs two tables of rows through oramatch::like and oramatch::regexp_like and compares the int
// each returns: 1 for a match, 0 for no match, a negative ORA number for a refusal. The rows are
// independent, each with a fresh message string, and the EXPECT checks let the loop go on after a
// failing row. A refusal must also leave a message in errm that starts with the code's prefix.
TEST(OracleMatch, like_with_and_without_an_escape) {
  const struct {
    // A null escape stands for a LIKE with no ESCAPE clause; "" is a clause with an empty string,
    // which must give -1425.
    const char *text, *pattern, *escape;
    int want;
  } cases[] = {
      {"alpha.c", "alpha%", nullptr, 1},
      {"Alpha.c", "alpha%", nullptr, 0},  // case-sensitive
      {"beta", "_eta", nullptr, 1},
      {"eta", "_eta", nullptr, 0},
      {"a\\b", "a\\b", nullptr, 1},  // no escape: "\" is itself
      {"100%", "100\\%", "\\", 1},
      {"1000", "100\\%", "\\", 0},
      {"a_b", "a\\_b", "\\", 1},
      {"axb", "a\\_b", "\\", 0},
      {"a\\b", "a\\\\b", "\\", 1},
      {"a%b", "a!%b", "!", 1},
      {"x\ny", "x%y", nullptr, 1},
      {"aXbXc", "%b%c", nullptr, 1},
      {"", "%", nullptr, 1},
      {"abc", "a%c%", "\\", 1},
      {"abc", "%%%d", nullptr, 0},
      {"a", "a\\x", "\\", -1424},  // the escape before an ordinary character
      {"a", "a\\", "\\", -1424},   // ... or at the end
      {"a", "a", "", -1425},
      {"a", "a", "ab", -1425},
  };
  for (const auto &c : cases) {
    std::string errm;
    // A std::string can't be built from a null pointer, so a null escape goes in as "" and the
    // bool tells the two cases apart.
    EXPECT_EQ(oramatch::like(c.text, c.pattern, c.escape ? c.escape : "", c.escape != nullptr, errm), c.want)
        << c.text << " like " << c.pattern;
    // rfind from position 0 tests the start of the message only. "ORA-0142" is cut one digit short
    // so that it fits both 01424 and 01425.
    if (c.want < 0) { EXPECT_EQ(errm.rfind("ORA-0142", 0), 0u) << errm; }
  }
}

TEST(OracleMatch, regexp_like_over_the_subset_it_reads) {
  // One character over the limit, and all plain letters, so only the length can cause the refusal.
  // The table keeps its c_str(), so this string must outlive the loop.
  const std::string too_long(oramatch::max_regexp + 1, 'a');
  const struct {
    const char *source, *pattern, *flags;
    int want;
  } cases[] = {
      {"alpha.c", "^[ab].*\\.c$", "c", 1},
      {"gamma.c", "^[ab].*\\.c$", "c", 0},
      {"alphaxc", "^[ab].*\\.c$", "", 0},
      {"xabcx", "abc", "", 1},  // unanchored: some part matches
      {"xabcx", "^abc", "", 0},
      {"ABC", "^abc$", "i", 1},
      {"ABC", "^abc$", "ic", 0},  // the last of "i" and "c" counts
      {"ABC", "^[a-c]*$", "i", 1},
      {"b", "^[^a-c]$", "", 0},
      {"B", "^[^a-c]$", "i", 0},
      {"d", "^[^a-c]$", "", 1},
      {"\n", "^.$", "", 0},
      {"\n", "^.$", "n", 1},
      {"\n", "^[^a]$", "", 1},
      {"]", "^[]a]$", "", 1},
      {"-", "^[a-]$", "", 1},
      {"-", "^[-a]$", "", 1},
      {"b", "^[a-]$", "", 0},
      {"\\", "^[\\]$", "", 1},  // "\" in a bracket stands for itself
      {"^", "^[]^-]$", "", 1},
      {"x", "^[]^-]$", "", 0},
      {"a*b", "^a\\*b$", "", 1},
      {"aab", "^a*b$", "", 1},
      {"b", "^a*b$", "", 1},
      {"", "^$", "", 1},
      {"", "^a*$", "", 1},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", "^a*a*a*a*a*a*a*a*a*a*a*a*b$", "", 0},
      {"a", "^[a", "", -12726},
      {"a", "^[z-a]$", "", -12728},
      {"a", "a|b", "", -600},
      {"a", "(a)", "", -600},
      {"a", "a+", "", -600},
      {"a", "a?", "", -600},
      {"a", "a{2}", "", -600},
      {"1", "\\d", "", -600},
      {"a", "[[:alpha:]]", "", -600},
      {"a", "*a", "", -600},
      {"a", "a**", "", -600},
      {"a", "a\\", "", -600},
      {"a", "a", "m", -600},
      {"a", "a", "q", -1760},
      {"a", too_long.c_str(), "", -12733},
  };
  for (const auto &c : cases) {
    std::string errm;
    EXPECT_EQ(oramatch::regexp_like(c.source, c.pattern, c.flags, errm), c.want)
        << "regexp_like(" << c.source << ", " << c.pattern << ", " << c.flags << ")";
    if (c.want < 0) { EXPECT_EQ(errm.rfind("ORA-", 0), 0u) << errm; }
  }
}

}  // namespace
