#define QVD_SRC "tests/dbi/dbs_test"
/*
 * The database session: reading KEY=value mode files, and closing with nothing open.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "dbi/dbs.h"

namespace {

/* A temporary mode file with the text, positioned at its end as a writer leaves it. */
class ModeFile : public ::testing::Test {
  protected:
    FILE *file = nullptr;
    void TearDown() override
    {
        if (file != nullptr)
            fclose(file);
    }
    FILE *with(const std::string &text)
    {
        if (file != nullptr)
            fclose(file);
        file = tmpfile();
        fputs(text.c_str(), file);
        return file;
    }
    std::string value(const std::string &text, const char *key)
    {
        const char *v = Dbs_ReadModeFromFile(with(text), key);
        return v != nullptr ? v : "<none>";
    }
};

TEST_F(ModeFile, value_follows_the_first_equals_of_the_first_line_with_the_key)
{
    struct {
        const char *text, *key, *value;
    } cases[] = {
        {"DBPATH=/data/p1\n", "DBPATH", "/data/p1"},
        {"HOSTNAME=h1\nDBPATH=/data/p1\n", "HOSTNAME", "h1"},
        {"  DB PATH =  /data/my proj \t\r\n", "DBPATH", "/data/myproj"}, /* white space anywhere goes */
        {"DBPATH=/first\nDBPATH=/second\n", "DBPATH", "/first"},
        {"DBPATH=a=b\n", "DBPATH", "a=b"},
        {"DBPATH=\n", "DBPATH", ""},
        {"DBPATH\nDBPATH=/x\n", "DBPATH", "/x"}, /* a line without "=" is no KEY=value line */
        {"# DBPATH=/commented\n", "DBPATH", "<none>"},
        {"HOSTNAME=h1\n", "DBPATH", "<none>"},
        {"", "DBPATH", "<none>"},
        {"CASE=lower", "CASE", "lower"}, /* no final newline */
    };
    for (const auto &c : cases)
        EXPECT_EQ(value(c.text, c.key), c.value) << c.text;
}

TEST_F(ModeFile, every_call_reads_from_the_start)
{
    FILE *f = with("CASE=LOWER\nFILELIMIT=12345678\n");
    ASSERT_STREQ(Dbs_ReadModeFromFile(f, "FILELIMIT"), "12345678");
    EXPECT_STREQ(Dbs_ReadModeFromFile(f, "CASE"), "LOWER");
}

TEST_F(ModeFile, long_lines_are_read_in_pieces_without_overflow)
{
    std::string line = "DBPATH=" + std::string(5000, 'x') + "\n";
    std::string v = value(line, "DBPATH");
    EXPECT_EQ(v.size(), static_cast<size_t>(DBS_MODELINE - 7));
}

TEST(DbsSession, close_with_nothing_open_answers_1_silently)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dbs_is_open(), 0);
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(Dbs_close(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
