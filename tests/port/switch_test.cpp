// Command-line switches: the engine's switch syntax, what stays in the vector, errors.
#include "port/switch.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<int, std::string>>;

// An argument vector the parser may rearrange, null-terminated like a real one.
struct Argv {
    // The pointers are taken only once texts has all its strings, because growing the vector could
    // move them. For the same reason a copied Argv would still point into the texts of the first.
    // The closing null is not counted in argc.
    explicit Argv(const std::vector<std::string> &args) : texts(args)
    {
        for (std::string &t : texts)
            ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
        argc = static_cast<int>(texts.size());
    }
    // Reads through ptrs and the lowered argc, which the parser changes. The texts vector still
    // holds every argument and would not show what was taken out.
    std::vector<std::string> remaining() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.emplace_back(ptrs[static_cast<size_t>(i)]);
        return out;
    }
    std::vector<std::string> texts;
    std::vector<char *> ptrs;
    int argc = 0;
};

// The engine's own descriptors.
int parse_engine(Argv &av, char **err, char **dbpath)
{
    // Each switch is a group of four: id, name, flags and where to put a pointer to its value, or
    // null when nobody wants one. SWITCH_END closes the groups. A switch without SWITCH_VALUE,
    // like "t", gets an entry with the value "".
    return Switch_Parse(&av.argc, av.ptrs.data(), 1, err,
                        4, "ls", SWITCH_VALUE, nullptr,
                        1, "l", SWITCH_VALUE, nullptr,
                        2, "t", SWITCH_UNIQUE, nullptr,
                        3, "d", SWITCH_VALUE | SWITCH_UNIQUE, dbpath,
                        5, "esd", SWITCH_VALUE | SWITCH_UNIQUE, nullptr,
                        SWITCH_END);
}

// Copies the list through the walking calls, which answer 0 at the end or at once when the list is
// empty. The walk starts from the first entry each time, so it does not depend on where an earlier
// one stopped.
Entries parsed_entries()
{
    Entries out;
    int id = 0;
    char *value = nullptr;
    for (int ok = Switch_GoFirstGet(&id, &value); ok; ok = Switch_GoNextGet(&id, &value))
        out.emplace_back(id, value);
    return out;
}

// The fields remaining and entries are compared for failing rows too, since a failed parse keeps
// what it did before the error.
struct ParseCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> remaining;
    Entries entries;
    int rc;
    int err;             // errno after a failure
    const char *message; // error text after a failure
};

// Without this function the test library would print a parameter as raw bytes. It finds the
// function because it stands in the same namespace as the type.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

// The parsed list is the process's: each test starts without the entries of the others.
class SwitchLists : public ::testing::Test {
  protected:
    void SetUp() override { switch_forget(); }
};
class SwitchRepeat : public SwitchLists {};
class SwitchGet : public SwitchLists {};

// TestWithParam is a fixture of its own, so the clearing of the list is repeated here.
class SwitchParse : public ::testing::TestWithParam<ParseCase> {
  protected:
    void SetUp() override { switch_forget(); }
};

TEST_P(SwitchParse, engine_switches)
{
    const ParseCase &c = GetParam();
    Argv av(c.args);
    char *err = nullptr;
    char *dbpath = nullptr;
    errno = 0;
    EXPECT_EQ(parse_engine(av, &err, &dbpath), c.rc);
    // Taken at once, because the comparisons below allocate memory and may change errno.
    int saved = errno;
    EXPECT_EQ(av.remaining(), c.remaining);
    // The closing null has to move down with argc, also after a failure.
    EXPECT_EQ(av.ptrs[static_cast<size_t>(av.argc)], nullptr);
    EXPECT_EQ(parsed_entries(), c.entries);
    if (c.rc == 0) {
        EXPECT_EQ(saved, c.err);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err, c.message);
    }
}

// The two value lengths stand on either side of the limit: 259 characters are kept and 260 are
// refused.
const std::string letters33(33, 'q');
const std::string value259(259, 'v');
const std::string value260(260, 'v');

// Taken switches leave the vector and the rest closes up in order. A lone "-" goes as well, but
// what follows it stays even if it looks like a switch. When "esd" fails on its long value, the
// switch is gone while the value remains as an ordinary argument.
const ParseCase parse_cases[] = {
    {"switches_anywhere_leave_the_rest_in_order",
     {"engine", "-l", "lib1", "-t", "-l", "lib2", "mod", "fn", "x"},
     {"engine", "mod", "fn", "x"},
     {{1, "lib1"}, {2, ""}, {1, "lib2"}}, 1, 0, nullptr},
    {"unique_switch_without_value_is_kept_once",
     {"engine", "-t", "m", "-t", "f"}, {"engine", "m", "f"}, {{2, ""}}, 1, 0, nullptr},
    {"names_compare_whole",
     {"engine", "-ls", "clib", "-lsx", "-L", "m"}, {"engine", "-lsx", "-L", "m"}, {{4, "clib"}}, 1, 0, nullptr},
    {"unknown_and_overlong_names_stay",
     {"engine", "-x", "-" + letters33, "-t", "m"}, {"engine", "-x", "-" + letters33, "m"}, {{2, ""}}, 1, 0, nullptr},
    {"lone_minus_ends_the_switches",
     {"engine", "-t", "-", "-l", "lib", "m"}, {"engine", "-l", "lib", "m"}, {{2, ""}}, 1, 0, nullptr},
    {"a_value_is_taken_whatever_it_looks_like",
     {"engine", "-l", "-t", "m"}, {"engine", "m"}, {{1, "-t"}}, 1, 0, nullptr},
    {"value_switch_at_the_end_fails",
     {"engine", "-t", "m", "-l"}, {"engine", "m"}, {{2, ""}}, 0, ENOENT, "Switch 'l' requires a value!"},
    {"value_of_259_characters_is_kept",
     {"engine", "-esd", value259, "m"}, {"engine", "m"}, {{5, value259}}, 1, 0, nullptr},
    {"value_too_long_for_its_field_is_refused",
     {"engine", "-esd", value260, "m"}, {"engine", value260, "m"}, {}, 0, E2BIG, "Switch 'esd' value is too long!"},
    {"program_name_alone", {"engine"}, {"engine"}, {}, 1, 0, nullptr},
};

// The test library takes only letters, digits and underscores in these names and wants each one
// different, which binds the name field of every row.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchParse, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// The second "-d" does not overwrite the first in its place: the entry for "a" goes and "b" is
// added at the end, after "lib".
TEST_F(SwitchRepeat, unique_value_switch_keeps_the_last_and_points_at_it)
{
    Argv av({"engine", "-d", "a", "-l", "lib", "-d", "b", "m"});
    char *dbpath = nullptr;
    ASSERT_EQ(parse_engine(av, nullptr, &dbpath), 1);
    EXPECT_EQ(parsed_entries(), (Entries{{1, "lib"}, {3, "b"}}));
    ASSERT_NE(dbpath, nullptr);
    EXPECT_STREQ(dbpath, "b");
    EXPECT_EQ(av.remaining(), (std::vector<std::string>{"engine", "m"}));
}

// The list lives on between parses. Repeatable "l" entries pile up, x then y, while the second "d"
// removes the entry of the first parse and joins at the end.
TEST_F(SwitchRepeat, a_later_parse_adds_after_the_earlier_and_replaces_its_unique_ids)
{
    Argv first({"engine", "-d", "a", "-l", "x"});
    char *dbpath = nullptr;
    ASSERT_EQ(parse_engine(first, nullptr, &dbpath), 1);
    Argv second({"engine", "-l", "y", "-d", "b"});
    char *dbpath2 = nullptr;
    ASSERT_EQ(parse_engine(second, nullptr, &dbpath2), 1);
    EXPECT_EQ(parsed_entries(), (Entries{{1, "x"}, {1, "y"}, {3, "b"}}));
    EXPECT_STREQ(dbpath2, "b");

    // A parse of other descriptors sees no raw entry of the engine's.
    Argv third({"prog", "-l", "z"});
    ASSERT_EQ(Switch_Parse(&third.argc, third.ptrs.data(), 1, nullptr, 9, "q", 0, nullptr, SWITCH_END), 1);
    EXPECT_EQ(third.remaining(), (std::vector<std::string>{"prog", "-l", "z"}));
}

TEST_F(SwitchGet, walks_the_parsed_list)
{
    int id = 0;
    char *value = nullptr;
    EXPECT_EQ(Switch_GoFirstGet(&id, &value), 0); // nothing parsed yet
    Argv av({"engine", "-ls", "s", "-t"});
    ASSERT_EQ(parse_engine(av, nullptr, nullptr), 1);
    // The value pointer may be null when only the id is wanted. Switch_Get then reads the same
    // entry again without moving on.
    ASSERT_EQ(Switch_GoFirstGet(&id, nullptr), 1);
    EXPECT_EQ(id, 4);
    ASSERT_EQ(Switch_Get(&id, &value), 1);
    EXPECT_EQ(id, 4);
    EXPECT_STREQ(value, "s");
    ASSERT_EQ(Switch_GoNextGet(&id, &value), 1);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(Switch_GoNextGet(&id, &value), 0);
}

} // namespace
