#define QVD_SRC "tests/emi/emi_db_test"
#include "emi/emi.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <cctype>
#include <map>
#include <string>

namespace {

/* The numbers the catalogue holds, each range complete. 14528-14531 are the engine's
 * own: the dbi built-ins' refusals of arguments that would end the process; so are
 * 14532-14535, a transaction kept to the client that began it, 14613, an acceleration key
 * that could not be made, 14614, a refused query text, and 14616, a value longer than its
 * column. */
struct Range {
    int32_t first;
    int32_t last;
};

constexpr Range catalogue_ranges[] = {
    {100, 101},     {1200, 1203},   {1400, 1405},   {1500, 1503},   {2500, 2500},
    {2900, 2913},   {3000, 3005},   {3900, 3907},   {4100, 4100},   {4300, 4310},
    {4400, 4405},   {4500, 4504},   {4900, 4902},   {5000, 5001},   {5300, 5301},
    {5400, 5400},   {6500, 6554},   {7100, 7125},   {7200, 7214},   {7220, 7220},   {7700, 7724},
    {7800, 7808},   {8500, 8501},   {10500, 10500}, {10502, 10542}, {10544, 10545},
    {13500, 13511}, {13600, 13605}, {13700, 13710}, {13900, 13972}, {14100, 14114},
    {14200, 14202}, {14300, 14322}, {14500, 14535}, {14600, 14616}, {14700, 14703},
    {14800, 14805}, {15400, 15400}, {15800, 15802}, {17000, 17005}, {17300, 17300},
};

bool in_ranges(int32_t n)
{
    for (const Range &r : catalogue_ranges)
        if (n >= r.first && n <= r.last)
            return true;
    return false;
}

/* The catalogue as a map; every row is visited once, up to the ending zero row. */
std::map<int32_t, std::string> catalogue()
{
    std::map<int32_t, std::string> rows;
    for (const EMI_DB_ROW *row = emi_db; row->msgno != 0; ++row) {
        EXPECT_NE(row->text, nullptr) << "message " << row->msgno;
        EXPECT_TRUE(rows.emplace(row->msgno, row->text ? row->text : "").second)
            << "message " << row->msgno << " listed twice";
    }
    return rows;
}

std::string placeholder(int32_t n) { return "message " + std::to_string(n) + ": %1 %2 %3"; }

TEST(EmiDb, every_number_of_every_range_has_a_nonempty_text)
{
    const auto rows = catalogue();
    for (const Range &r : catalogue_ranges) {
        for (int32_t n = r.first; n <= r.last; ++n) {
            auto it = rows.find(n);
            ASSERT_NE(it, rows.end()) << "message " << n << " missing";
            EXPECT_FALSE(it->second.empty()) << "message " << n;
        }
    }
}

TEST(EmiDb, holds_no_number_outside_the_ranges)
{
    size_t expected = 0;
    for (const Range &r : catalogue_ranges)
        expected += static_cast<size_t>(r.last - r.first + 1);
    const auto rows = catalogue();
    for (const auto &[n, text] : rows)
        EXPECT_TRUE(in_ranges(n)) << "message " << n << " is outside the catalogue's ranges";
    EXPECT_EQ(rows.size(), expected);
    // The gaps inside the ranges stay gaps.
    EXPECT_EQ(rows.count(10501), 0u);
    EXPECT_EQ(rows.count(10543), 0u);
    EXPECT_EQ(rows.count(400), 0u);
}

/* Texts the system fixes, from every part of the engine: the two characters backslash-n
 * stand for a line break, tabs and trailing blanks belong to the text. */
TEST(EmiDb, texts_read_as_the_system_fixes_them)
{
    struct Case {
        int32_t msgno;
        const char *text;
    };
    const Case cases[] = {
        {1203, R"(Cannot read Dizidu library.\nLibrary file was probably updated since your interface started.\nPlease restart your interface.)"},
        {2906, R"(Unable to set user ID to 'qvd_root':\n set-user-id bit not set on engine executable)"},
        {6500, "accept failed (%1)"},
        {6517, "gethostbyname failed (%2) for host %1"},
        {6523, R"(RFC address exceeds its maximun size of %1 bytes.\n   (%2).)"},
        {6552, R"(ESD unable to start engine. \n%1)"},
        {7115, "Don't have '%1' access to object version: %2."},
        {7118, R"(Operation '%1' on '%2' not allowed:\n%3)"},
        {7124, "Unrecognized privilege '%1' in security rule: '%2'. Rule skipped!!"},
        {7205, "Object version already exists: %3,%4:%2:%1"},
        {7704, "Update for '%1' complete with %2 out of %3 bindings changed."},
        {7807, "Cannot bind, unbind, or delete a binding site in the built-in model."},
        {13511, "Can't modify a built-in attribute on a cv that is a part of the root model!"},
        {13700, "Invalid attribute type defined:  does not have a valid 'super_type'."},
        {14202, "Date (%1) not in allowed range (1970-2037)"},
        {14313, "Exported %1 object version(s) with %2 error(s)."},
        {14500, R"(Unable to open out-of-date database.\n Expected database version:  '%1'\n Actual database version:    '%2')"},
        {14517, R"(Tessaron:  %1\n           (Function %2, Tessaron %3, ISAM %4).)"},
        {14518, "Oracle:  %1\t\t(Function %2)."},
        {14612, "Object version '%1' too long, use version less than %2 characters long."},
        {14702, "Invalid Textval for attribute id: %1"},
        {14803, "The bind record is not found.  "},
        {14804, "The index of wa_time is less than 0."},
        {14805, "The index of sync_time is less than 0. "},
        {15400, "Transaction canceled: Commit not allowed because nested transaction was canceled."},
    };
    const auto rows = catalogue();
    for (const Case &c : cases) {
        auto it = rows.find(c.msgno);
        ASSERT_NE(it, rows.end()) << "message " << c.msgno;
        EXPECT_EQ(it->second, c.text) << "message " << c.msgno;
    }
}

TEST(EmiDb, numbers_without_a_fixed_text_carry_the_placeholder)
{
    const int32_t cases[] = {6510, 7700, 7703, 10500, 10545, 13900, 13972, 14100, 14300, 17000, 17300};
    const auto rows = catalogue();
    for (int32_t n : cases) {
        auto it = rows.find(n);
        ASSERT_NE(it, rows.end()) << "message " << n;
        EXPECT_EQ(it->second, placeholder(n));
    }
    // A number with a text of its own never falls back to the placeholder.
    EXPECT_NE(rows.at(7704), placeholder(7704));
}

/* Every unescaped '%' must name an argument 1 to 25 and no text may hold a real line break
 * (it would end the text early); a printf directive would print as "<BAD ARG>". */
TEST(EmiDb, every_placeholder_names_an_argument_and_no_text_breaks_early)
{
    for (const auto &[n, text] : catalogue()) {
        EXPECT_EQ(text.find('\n'), std::string::npos) << "message " << n;
        bool escaped = false;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '%') {
                size_t j = i + 1;
                int arg = 0;
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                    arg = arg * 10 + (text[j++] - '0');
                EXPECT_TRUE(arg >= 1 && arg <= 25)
                    << "message " << n << ": bad placeholder at offset " << i;
            }
        }
    }
}

TEST(EmiDb, severity_is_given_where_every_site_agrees)
{
    struct Case {
        int32_t msgno;
        int severity; // -1: none fixed
    };
    const Case cases[] = {
        {100, 0},   {101, 1},   {1203, 0},  {1401, 2},   {2913, 2},   {3906, 0},
        {3907, 2},  {4100, 4},  {4301, 4},  {4308, 1},   {4500, 2},   {6512, 4},
        {6522, 4},  {6533, 1},  {7108, 3},  {7125, 3},   {7201, 1},   {7205, 2},
        {8501, 4},  {13700, 1}, {14701, 1}, {14803, 2},  {15400, 2},
        {4402, -1},  // raised with severity 1 and with 2
        {14517, -1}, // raised with severity 2 and, for one server error, 1
        {2902, -1},  // nothing in the engine raises it
        {13900, -1}, // raised by DIzidu code with its own severity
        {400, -1},   // not in the catalogue
    };
    for (const Case &c : cases)
        EXPECT_EQ(emi_db_severity(c.msgno), c.severity) << "message " << c.msgno;
}

} // namespace
