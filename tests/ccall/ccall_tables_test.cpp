// Checks the built-in tables as data and then through the callers in their rows. Each table has a
// list of declarations and a shorter list of rows, and the two are matched by position: walking
// both together and stepping the row only at a live declaration pairs them up. live_rows builds
// these pairs, and the two refusal tests call each row's caller with deliberately wrong counts or
// codes. All of them share error stack 0, so a test pops or clears what it caused before it
// expects an empty stack. The last tests run real functions through their rows and check the
// result record.
#define QVD_SRC "tests/ccall/ccall_tables_test"
/*
 * Tests of the built-in tables: their search order and sizes, the agreement between
 * the tables and their declarations, and the argument checks of every live row's
 * caller, driven by the same declarations the callers are made from.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ccall/ccall_tables.h"
#include "emi/emi.h"
#include "emi/estk.h"

namespace {

struct TableCase {
    const char *table;
    // Counts all declarations of the table, live or not, so it can exceed the number of rows.
    int32_t declared;
};

/* The tables in search order with the number of rows each declares. */
const TableCase table_cases[] = {
    {"accio_ccalls", 30},  {"acclib_ccalls", 85}, {"clib_ccalls", 11},   {"emi_ccalls", 10},
    {"rfc_ccalls", 34},    {"unix_ccalls", 28},   {"options_ccalls", 7}, {"FileSys_ccalls", 7},
    {"Path_ccalls", 55},   {"RPath_ccalls", 11},  {"Env_ccalls", 15},    {"Net_ccalls", 3},
    {"pref_ccalls", 12},   {"prod_ccalls", 14},   {"res_ccalls", 1},     {"dbutils_ccalls", 4},
    {"dbi_ccalls", 42},    {"acs_ccalls", 14},
};

// Gives the part after the first colon, the form the messages and CCALL_RET use: "emi:Emi_top"
// becomes "Emi_top". A name without a colon comes back whole.
std::string bare_name(const char *fullname)
{
    const char *colon = strchr(fullname, ':');
    return colon != nullptr ? colon + 1 : fullname;
}

/* The text the catalogue gives a message with one argument. */
std::string message_text(int msgno, const std::string &arg)
{
    // Starts as null so that a failed lookup yields an empty string; free accepts null as well.
    char *text = nullptr;
    EMI_GET(&text, 0, msgno, arg);
    std::string s = text != nullptr ? text : "";
    free(text);
    return s;
}

/* Every live row with its declaration. */
struct LiveRow {
    const CCALL_ENTRY *entry;
    const CCALL_DECL *decl;
};
// Pairs rows with declarations by position. With declarations A (live), B (not live) and C (live),
// the rows are A and C, and e advances past A and C but not at B. The pairs are right only while
// the rows keep the order of the declarations, which
// each_table_holds_exactly_its_live_declared_rows_in_order checks.
std::vector<LiveRow> live_rows()
{
    std::vector<LiveRow> rows;
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++) {
        const CCALL_ENTRY *e = t->rows;
        for (const CCALL_DECL *d = t->decls; d->name != nullptr; d++)
            if (d->live)
                rows.push_back({e++, d});
    }
    return rows;
}

class CcallTables : public ::testing::Test {
  protected:
    void TearDown() override { estk_clear(0); }
};

TEST_F(CcallTables, tables_are_listed_in_search_order_with_their_declared_sizes)
{
    int32_t total = 0;
    size_t i = 0;
    for (; ccall_table_info[i].table != nullptr; i++) {
        // Must stop the test before the indexing below, or a surplus table would read past the end
        // of table_cases.
        ASSERT_LT(i, std::size(table_cases));
        EXPECT_STREQ(ccall_table_info[i].table, table_cases[i].table);
        EXPECT_EQ(ccall_table_info[i].declared, table_cases[i].declared) << table_cases[i].table;
        // The search walks ccall_tables, so both lists must hold the same row arrays at the same
        // index for the order checked here to be the search order.
        EXPECT_EQ(ccall_tables[i], ccall_table_info[i].rows) << table_cases[i].table;
        total += ccall_table_info[i].declared;
    }
    EXPECT_EQ(i, std::size(table_cases));
    EXPECT_EQ(ccall_tables[i], nullptr);
    EXPECT_EQ(total, 383);
}

TEST_F(CcallTables, each_table_holds_exactly_its_live_declared_rows_in_order)
{
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++) {
        // Cuts the suffix from the table name: "emi_ccalls" has 10 characters, less 7 leaves
        // "emi", the prefix each full name in that table must carry.
        std::string module(t->table, strlen(t->table) - strlen("_ccalls"));
        const CCALL_ENTRY *e = t->rows;
        int32_t declared = 0, live = 0;
        for (const CCALL_DECL *d = t->decls; d->name != nullptr; d++, declared++) {
            // rfind with start 0 can match only at the beginning, so this is a prefix test.
            EXPECT_EQ(std::string(d->name).rfind(module + ":", 0), 0u) << d->name;
            EXPECT_LE(d->nargs, CCALL_MAXARGS);
            EXPECT_LE(d->npass, d->nargs);
            EXPECT_NE(d->result, CCT_DVAL) << d->name;
            if (!d->live)
                continue;
            live++;
            ASSERT_NE(e->name, nullptr) << d->name;
            EXPECT_STREQ(e->name, d->name);
            EXPECT_NE(e->caller, nullptr);
            e++;
        }
        // After the last live declaration e must stand on the terminator; a row without a live
        // declaration would show up here.
        EXPECT_EQ(e->name, nullptr) << t->table;
        EXPECT_EQ(e->caller, nullptr) << t->table;
        EXPECT_EQ(declared, t->declared);
        EXPECT_EQ(live, t->live);
    }
}

TEST_F(CcallTables, no_full_name_is_declared_twice)
{
    std::set<std::string> names;
    // insert reports false for a name already in the set, and the set spans all tables, so a clash
    // between two tables is found too.
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++)
        for (const CCALL_DECL *d = t->decls; d->name != nullptr; d++)
            EXPECT_TRUE(names.insert(d->name).second) << d->name;
}

TEST_F(CcallTables, the_built_ins_of_this_engine_are_live)
{
    for (const CCALL_TABLE_INFO *t = ccall_table_info; t->table != nullptr; t++)
        if (strcmp(t->table, "emi_ccalls") == 0 || strcmp(t->table, "FileSys_ccalls") == 0) {
            EXPECT_EQ(t->live, t->declared) << t->table;
        }
}

/* A count other than the declared one is refused with 3900 naming the bare function,
 * one argument too many as well as one too few. */
TEST_F(CcallTables, every_live_row_refuses_a_wrong_argument_count_with_3900)
{
    for (const LiveRow &row : live_rows()) {
        const CCALL_DECL *d = row.decl;
        // The declared codes come first, so the count is the only thing wrong with the call.
        std::vector<int32_t> codes(d->argt, d->argt + d->nargs);
        std::vector<int32_t> counts = {d->nargs + 1};
        if (d->nargs > 0)
            counts.push_back(d->nargs - 1);
        for (int32_t n : counts) {
            // Pads the codes to one more than the maximum, so that even a row with CCALL_MAXARGS
            // arguments can be called with one too many without reading past the vectors.
            codes.resize(CCALL_MAXARGS + 1, CCT_INT);
            std::vector<intptr_t> words(CCALL_MAXARGS + 1, 0);
            // The name starts as null, so finding it set afterwards shows that the caller names
            // the function even when it refuses.
            CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
            EXPECT_EQ(row.entry->caller(&ret, n, codes.data(), words.data()), 0) << d->name << " n=" << n;
            EXPECT_EQ(estk_top(0), CCALL_MSG_BADARGC) << d->name;
            EXPECT_EQ(std::string(estk_gettop(0)), message_text(CCALL_MSG_BADARGC, bare_name(d->name)));
            EXPECT_EQ(estk_topsev(0), EMI_SERIOUS);
            ASSERT_NE(ret.name, nullptr);
            EXPECT_EQ(std::string(ret.name), bare_name(d->name));
            EXPECT_EQ(ret.type, CCT_NONE);
            estk_pop(0);
            EXPECT_TRUE(estk_empty(0)) << d->name << ": the function ran or pushed more";
        }
    }
}

/* A wrong code at any position is refused with 3901; the earlier positions pass and the
 * function does not run (null words would crash most of them). */
TEST_F(CcallTables, every_live_row_refuses_a_wrong_argument_type_with_3901)
{
    for (const LiveRow &row : live_rows()) {
        const CCALL_DECL *d = row.decl;
        for (int32_t pos = 0; pos < d->nargs; pos++) {
            std::vector<int32_t> codes(d->argt, d->argt + d->nargs);
            // Swaps in a code that surely differs: an integer becomes a text and anything else an
            // integer. For a text and an integer, position 1 gives two texts, so the caller must
            // accept the first before it refuses.
            codes[pos] = codes[pos] == CCT_INT ? CCT_STRING : CCT_INT;
            std::vector<intptr_t> words(d->nargs, 0);
            CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
            EXPECT_EQ(row.entry->caller(&ret, d->nargs, codes.data(), words.data()), 0) << d->name << " @" << pos;
            EXPECT_EQ(estk_top(0), CCALL_MSG_BADARGT) << d->name;
            EXPECT_EQ(std::string(estk_gettop(0)), message_text(CCALL_MSG_BADARGT, bare_name(d->name)));
            EXPECT_EQ(ret.type, CCT_NONE);
            estk_pop(0);
            EXPECT_TRUE(estk_empty(0)) << d->name;
        }
    }
}

/* A row hands its words to the function unchanged and stores the result under its
 * declared code; a row that passes only its first argument drops the second. */
TEST_F(CcallTables, a_live_row_runs_its_function_with_the_words_and_stores_the_result)
{
    auto find = [](const char *name) -> const CCALL_ENTRY * {
        for (const CCALL_ENTRY *const *t = ccall_tables; *t != nullptr; t++)
            for (const CCALL_ENTRY *e = *t; e->name != nullptr; e++)
                if (strcmp(e->name, name) == 0)
                    return e;
        return nullptr;
    };
    std::string dir = ::testing::TempDir() + "ccall_tables_" + std::to_string(getpid());
    const int32_t codes[] = {CCT_STRING, CCT_INT};
    const intptr_t words[] = {reinterpret_cast<intptr_t>(dir.c_str()), 0};

    const CCALL_ENTRY *mk = find("FileSys:Fs_mksecuredir");
    ASSERT_NE(mk, nullptr);
    CCALL_RET ret = {nullptr, CCT_NONE, 0, MTXID_BAD};
    ASSERT_EQ(mk->caller(&ret, 2, codes, words), 1);
    EXPECT_STREQ(ret.name, "Fs_mksecuredir");
    EXPECT_EQ(ret.type, CCT_INT);
    EXPECT_EQ(ret.value, 1);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Removing the directory here lets the next call ask about a path that no longer exists.
    rmdir(dir.c_str());

    const CCALL_ENTRY *secure = find("FileSys:Fs_IsDirSecure");
    ASSERT_NE(secure, nullptr);
    // The value starts at 7, so the 0 expected below must have been stored by the call.
    ret = {nullptr, CCT_NONE, 7, MTXID_BAD};
    ASSERT_EQ(secure->caller(&ret, 2, codes, words), 1);
    EXPECT_EQ(ret.type, CCT_INT);
    EXPECT_EQ(ret.value, 0);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(CcallTables, arg_ret_stores_the_code_and_the_whole_word)
{
    CCALL_RET ret = {"f", CCT_NONE, 0, MTXID_BAD};
    // Needs the full width of a 64-bit word: cut to 32 bits it would come back as -6.
    intptr_t word = INTPTR_MAX - 5;
    EXPECT_EQ(Ccall_arg_ret(&ret, CCT_STRARRAY, &word), 1);
    EXPECT_EQ(ret.type, CCT_STRARRAY);
    EXPECT_EQ(ret.value, word);
}

} // namespace
