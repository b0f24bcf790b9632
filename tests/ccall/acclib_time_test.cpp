// Builds the text of one DIzidu module whose functions mostly wrap a single acclib built-in, and
// checks what those built-ins return. Each fixture set-up loads that module and makes an empty
// scratch directory; derived fixtures add files and links, or point the product home at the
// directory. A test passes C++ values to call(), which runs the wrapper through Interp_exec, and
// text(), integer() and texts() turn the result cell into a C++ value, or into a marker if its
// type is not the expected one. The environment (TZ, QVD_DATETIME_FMT, HOME, QVD_HOME) belongs to
// the whole process, so a test sets what it depends on before the call.
#define QVD_SRC "tests/ccall/acclib_time_test"
/*
 * Tests of the time, file-information and text built-ins of acclib, called from
 * assembled DIzidu programs run through the instruction loop.
 */
#include "ccall/ccall_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "acc/dary.h"
#include "acc/interp.h"
#include "fresh_process.h"

namespace {

namespace fs = std::filesystem;
using ccall_test::Arg;
using ccall_test::CcallTest;

/* One DIzidu function per built-in: its formals are pushed in order, the built-in is
 * called and its result returned. */
struct Wrapper {
    const char *func;    /* the DIzidu function */
    // Copied into the function header and also searched for the names to push, so it must keep the
    // exact form "name : type, name : type". A type that itself contains ", " would be split in
    // the wrong place.
    const char *formals; /* its formals */
    // The empty text selects pccall with "void" and leaves out the fret of a result.
    const char *result;  /* its result type, "" for none */
    const char *builtin; /* acclib:<builtin> */
};
const Wrapper wrappers[] = {
    {"get_time", "", "integer", "Acclib_get_time"},
    {"get_time_ms", "", "integer", "Acclib_get_time_ms"},
    {"time2string", "t : integer, f : string", "string", "Acclib_time2string"},
    {"string2time", "s : string", "integer", "Acclib_string2time"},
    {"dtptest", "a : array<string>", "string", "Acclib_dtptest"},
    {"file_mtime", "p : string", "integer", "Acclib_file_mtime"},
    {"file_atime", "p : string", "integer", "Acclib_file_atime"},
    {"file_size", "p : string", "integer", "Acclib_file_size"},
    {"file_size_str", "p : string", "string", "Acclib_file_size_str"},
    {"file_mode", "p : string", "integer", "Acclib_file_mode"},
    {"file_owner", "p : string", "string", "Acclib_file_owner"},
    {"file_group", "p : string", "string", "Acclib_file_group"},
    {"file_info", "p : string", "string", "Acclib_file_info"},
    {"scan_dir", "d : string, p : string", "array<string>", "Acclib_scan_dir"},
    {"scan_dir_ext", "d : string, p : string", "array<string>", "Acclib_scan_dir_ext"},
    {"lscan_dir_ext", "d : string, p : string", "array<string>", "Acclib_lscan_dir_ext"},
    {"mapfilename", "p : string", "string", "Acclib_mapfilename"},
    {"rpath", "t : string, b : string", "string", "Acclib_rpath"},
    {"host_id", "", "string", "Acclib_host_id"},
    {"nfs_sync", "p : string", "", "Acclib_NFS_sync"},
    {"is_local_file", "p : string", "integer", "Acclib_is_local_file"},
    {"create_signed", "k : string, m : string", "string", "Acclib_create_signed_message"},
    {"read_signed", "k : string, s : string, n : integer", "string", "Acclib_read_signed_message"},
};

// Serves as a table key in the module and as a keyword in the templates, with and without braces,
// so the two spellings must stay identical.
const std::string long_key(200, 'k');

/* The wrappers, and keyword replacement over tables held as module data. */
std::string module_text()
{
    // The key "empty" is present with an empty value, which is a different case from a key that is
    // absent. The table of integers supplies a value that is found but is not a text.
    std::string text = ".module t\n"
                       ".data private var names : table<string, string> = "
                       "[\"name\": \"world\", \"a_1\": \"X\", \"empty\": \"\", \"" +
                       long_key +
                       "\": \"long\"]\n"
                       ".data private var counts : table<string, integer> = [\"n\": 5]\n"
                       ".func public kw(tpl : string) : string\n"
                       "    push %tpl\n"
                       "    push @names\n"
                       "    ccall:2 acclib:Acclib_keyword_replace -> string\n"
                       "    fret stk\n"
                       ".end\n"
                       ".func public kw_counts(tpl : string) : string\n"
                       "    push %tpl\n"
                       "    push @counts\n"
                       "    ccall:2 acclib:Acclib_keyword_replace -> string\n"
                       "    fret stk\n"
                       ".end\n";
    // For time2string this appends the header "time2string(t : integer, f : string) : string",
    // then push %t, push %f, "ccall:2 acclib:Acclib_time2string -> string" and "fret stk".
    for (const Wrapper &w : wrappers) {
        std::string formals = w.formals;
        std::vector<std::string> names;
        // Cuts out the name before each " :". With "t : integer, f : string" it takes "t", finds
        // the comma at 11, goes on at 13, takes "f" and stops at the length, 23. Empty formals
        // skip the loop, so the call gets a count of 0.
        for (size_t at = 0; at < formals.size();) {
            size_t colon = formals.find(" :", at);
            names.push_back(formals.substr(at, colon - at));
            size_t comma = formals.find(", ", colon);
            at = comma == std::string::npos ? formals.size() : comma + 2;
        }
        // A call spells an array result "string[]" where a function header spells it
        // "array<string>", so the type from the table needs translating here.
        std::string ccall_result = std::string(w.result) == "array<string>" ? "string[]"
                                   : *w.result == '\0'                      ? "void"
                                                                            : w.result;
        text += std::string(".func public ") + w.func + "(" + formals + ")" +
                (*w.result != '\0' ? std::string(" : ") + w.result : "") + "\n";
        // The push order is the argument order of the built-in, so it has to follow the formals
        // from left to right.
        for (const std::string &n : names)
            text += "    push %" + n + "\n";
        text += (*w.result != '\0' ? "    ccall:" : "    pccall:") + std::to_string(names.size()) + " acclib:" +
                w.builtin + " -> " + ccall_result + "\n";
        if (*w.result != '\0')
            text += "    fret stk\n";
        text += ".end\n";
    }
    return text;
}

// Runs the wrappers and owns the scratch directory. The helpers that return a value use EXPECT,
// because the ASSERT macros of GoogleTest work only in functions returning void.
class AcclibTime : public CcallTest {
  protected:
    fs::path dir;

    void SetUp() override
    {
        CcallTest::SetUp();
        // The skip returns from this function before the module is loaded and while dir is still
        // empty. A derived SetUp therefore has to test IsSkipped() before it uses dir.
        if (!ccall_test::dispatch_wired())
            GTEST_SKIP() << "the instruction loop does not dispatch CCALL/PCCALL to exec_ccall yet";
        load(module_text());
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process get the same name, which is why leftovers are removed before the directory is
        // created.
        dir = fs::path(::testing::TempDir()) / ("acclib_time_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The error_code overload reports a failed removal without throwing, so the base class is
        // still torn down.
        std::error_code ec;
        fs::remove_all(dir, ec);
        CcallTest::TearDown();
    }

    /* Runs t:<func>; the result cell (in ctx). */
    Dval call(const char *func, const std::vector<Arg> &args = {})
    {
        ACCARGS *list = accargs(args);
        Dval result;
        // Starts with a type that none of the converting helpers accepts, so a result cell that
        // was not filled in shows up as a marker and not as a plausible value.
        Dval_fill(&result, BT_BAD, 0, MTXID_BAD, 0);
        // A failed expectation is recorded and the function runs on, so the argument list is freed
        // in both cases.
        EXPECT_EQ(Interp_exec(ctx, oset, OBJID_BAD, "t", func, list, 0, &result), 1) << func;
        Interp_freeargs(list);
        return result;
    }
    std::string text(const char *func, const std::vector<Arg> &args = {})
    {
        Dval r = call(func, args);
        // The marker differs from the empty text, which several built-ins give as a real answer.
        if (Dval_get_basetype(&r) != BT_STRING)
            return "<no text>";
        return Dstr_dval2str(&r);
    }
    int32_t integer(const char *func, const std::vector<Arg> &args = {})
    {
        Dval r = call(func, args);
        // Must not be -1, since that is the regular answer for a missing file or an unreadable
        // date.
        if (Dval_get_basetype(&r) != BT_INTEGER)
            return -99999;
        return Dval_get_ival(&r);
    }
    std::vector<std::string> texts(const char *func, const std::vector<Arg> &args = {})
    {
        Dval r = call(func, args);
        std::vector<std::string> out;
        // One marker element keeps a result of the wrong type distinct from an empty array, which
        // tests expect for a missing directory.
        if (Dval_get_basetype(&r) != BT_ARRAY) {
            out.push_back("<no array>");
            return out;
        }
        for (int32_t i = 0; i < Dary_size(&r); i++)
            out.push_back(Dstr_dval2str(Dary_index(&r, i, 0)));
        return out;
    }
    // Directory entries come in no defined order, so listings are compared only after sorting. The
    // vector is taken by value, which leaves the caller's copy as it was.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string make_file(const std::string &name, const std::string &content)
    {
        std::string path = (dir / name).string();
        // Nothing is added to the content, so the file size equals its length. The temporary
        // stream is closed at the end of the statement, and the data is written out before the
        // path is returned.
        std::ofstream(path) << content;
        return path;
    }
};

// An id without an account gives an empty text.
std::string user_name(uid_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : "";
}
std::string group_name(gid_t gid)
{
    struct group *gr = getgrgid(gid);
    return gr != nullptr ? gr->gr_name : "";
}

// The C library need not look at TZ again in localtime_r, so tzset() has to follow the change. The
// setting lasts for the rest of the process.
void set_utc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(AcclibTime, time_texts_follow_the_format)
{
    // Formats without "GMT:" are shown in local time, so expectations such as "01.01.1970" for
    // time 0 hold only in a fixed zone.
    set_utc();
    unsetenv("QVD_DATETIME_FMT");
    // "i" gives the number in decimal and "x" as eight hex digits: 1000 is 000003e8 and -1 is
    // ffffffff. The variable supplies the format when the argument is empty, or empty after its
    // "GMT:" prefix. 86400 * 365 seconds is exactly one year of 365 days, hence the start of 1971.
    struct Case {
        int32_t time;
        std::string format;
        const char *env; /* QVD_DATETIME_FMT, nullptr: unset */
        std::string want;
    } cases[] = {
        {1000, "i", nullptr, "1000"},
        {1000, "x", nullptr, "000003e8"},
        {-1, "x", nullptr, "ffffffff"},
        {0, "GMT:%Y", nullptr, "1970"},
        {86400 * 365, "GMT:%Y-%m-%d %H:%M:%S", nullptr, "1971-01-01 00:00:00"},
        {1000, "GMT:i", nullptr, "1000"},
        {0, "%d.%m.%Y", nullptr, "01.01.1970"},
        {0, "", "%Y/%m", "1970/01"},
        {0, "GMT:", "%H:%M", "00:00"},
        /* a "GMT:" in the variable is an ordinary part of the format */
        {0, "", "GMT:%Y", "GMT:1970"},
        {1000, "", "i", "1000"},
        /* a result longer than the buffer */
        {0, std::string(5000, 'a'), nullptr, ""},
    };
    // The variable is set or removed for each case, because a value left by the case before would
    // change the result of an empty format.
    for (const Case &c : cases) {
        if (c.env != nullptr)
            setenv("QVD_DATETIME_FMT", c.env, 1);
        else
            unsetenv("QVD_DATETIME_FMT");
        // The message shows at most 20 characters of the format, as one case has 5000.
        EXPECT_EQ(text("time2string", {c.time, c.format}), c.want) << c.format.substr(0, 20) << " " << c.time;
    }
    unsetenv("QVD_DATETIME_FMT");
    // With no format in the argument and the variable unset, the expected text is the "%c" form of
    // the local time. A variable that is set but empty must give the same.
    char want[256];
    time_t t = 123456789;
    struct tm parts;
    localtime_r(&t, &parts);
    strftime(want, sizeof want, "%c", &parts);
    EXPECT_EQ(text("time2string", {int32_t{123456789}, std::string()}), want);
    setenv("QVD_DATETIME_FMT", "", 1);
    EXPECT_EQ(text("time2string", {int32_t{123456789}, std::string()}), want);
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibTime, date_texts_become_times_or_minus_one)
{
    set_utc();
    // The first four texts name the same moment: hex 3e8 is 1000, 16 minutes 40 seconds is 16 * 60
    // + 40 = 1000, and 01:16:40 at one hour east of Greenwich is 4600 - 3600 = 1000.
    struct Case {
        const char *text;
        int32_t want;
    } cases[] = {
        {"i1000", 1000},
        {"x3e8", 1000},
        {"1970-01-01T00:16:40Z", 1000},
        {"1970-01-01T01:16:40+01:00", 1000},
        {"not a date at all", -1},
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(integer("string2time", {std::string(c.text)}), c.want) << c.text;
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibTime, clock_built_ins_answer_now)
{
    // The clock is read before and after the call, so the answer is bounded on both sides and a
    // second that ticks over in between does no harm.
    int32_t before = static_cast<int32_t>(time(nullptr));
    int32_t now = integer("get_time");
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int32_t>(time(nullptr)));
    int32_t ms1 = integer("get_time_ms");
    usleep(20000);
    int32_t ms2 = integer("get_time_ms");
    // The sleep lasts at least 20 ms. The lower bound leaves some room for the resolution of the
    // clock, the upper one for a busy machine.
    EXPECT_GE(ms2 - ms1, 15);
    EXPECT_LT(ms2 - ms1, 5000);
}

TEST_F(AcclibTime, date_test_driver_runs_on_the_array)
{
    set_utc();
    // The array is laid out like argv, with a program name in front of the options. "Jan  2" has
    // two spaces because the day is padded to a width of two.
    std::string ok = text("dtptest", {std::vector<std::string>{"dtp", "-t", "1970-01-02T00:00:00Z"}});
    EXPECT_NE(ok.find("Jan  2"), std::string::npos) << ok;
    EXPECT_NE(ok.find("1970"), std::string::npos) << ok;
    EXPECT_NE(text("dtptest", {std::vector<std::string>{"dtp", "-t", "no such date"}}).find("*** input error"),
              std::string::npos);
}

TEST_F(AcclibTime, file_facts_of_a_file_and_of_a_missing_one)
{
    std::string path = make_file("facts.txt", "hello");
    // Sets the mode explicitly, so the umask in force when the file was created does not matter.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // The two times differ, so an exchange of access and modification time would be noticed. They
    // are set after the content is written, because writing would move the modification time
    // again.
    struct timeval tv[2] = {{2000000, 0}, {1000000, 0}}; /* access, modification */
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
    std::string owner = user_name(getuid());
    std::string group = group_name(getgid());
    // The last case gives the order of the facts: mode in decimal, link count, owner, group, size
    // and modification time. Octal 100640 is 33184, so the line starts with "33184 1 ".
    struct Case {
        const char *func;
        int32_t want_int; /* for integer built-ins */
        std::string want_text;
    } cases[] = {
        {"file_mtime", 1000000, ""},
        {"file_atime", 2000000, ""},
        {"file_size", 5, ""},
        {"file_mode", static_cast<int32_t>(S_IFREG | 0640), ""},
        {"file_size_str", 0, "5"},
        {"file_owner", 0, owner},
        {"file_group", 0, group},
        {"file_info", 0, std::to_string(S_IFREG | 0640) + " 1 " + owner + " " + group + " 5 1000000"},
    };
    std::string missing = (dir / "missing").string();
    for (const Case &c : cases) {
        // Decides which helper reads the result. A text built-in added to the cases must be named
        // here too, or it is read as an integer and yields the marker.
        bool is_text = c.func == std::string("file_size_str") || c.func == std::string("file_owner") ||
                       c.func == std::string("file_group") || c.func == std::string("file_info");
        if (is_text) {
            EXPECT_EQ(text(c.func, {path}), c.want_text) << c.func;
            // Of the text built-ins, file_size_str answers "-1" for a missing file; the other
            // three answer an empty text.
            EXPECT_EQ(text(c.func, {missing}), c.func == std::string("file_size_str") ? "-1" : "") << c.func;
        } else {
            EXPECT_EQ(integer(c.func, {path}), c.want_int) << c.func;
            EXPECT_EQ(integer(c.func, {missing}), -1) << c.func;
        }
    }
    // Only the file type is compared, since the permission bits of a new directory depend on the
    // umask.
    EXPECT_EQ(integer("file_mode", {dir.string()}) & S_IFMT, static_cast<int32_t>(S_IFDIR));
    EXPECT_TRUE(estk_empty(0));
}

// 3221225472 is above 2147483647, the largest 32-bit signed integer. The integer built-in
// therefore answers -1, the same as for a missing file, while the texts carry the full size.
TEST_F(AcclibTime, a_sparse_file_above_two_gigabytes_has_its_size_only_as_text)
{
    std::string path = (dir / "sparse.bin").string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 3 << 30 does not fit an int of 32 bits.
    const off_t three_gb = static_cast<off_t>(3) << 30;
    ASSERT_EQ(ftruncate(fd, three_gb), 0);
    close(fd);
    EXPECT_EQ(integer("file_size", {path}), -1);
    EXPECT_EQ(text("file_size_str", {path}), "3221225472");
    std::string info = text("file_info", {path});
    // The spaces on both sides make sure the number is a whole field and not part of a longer one.
    EXPECT_NE(info.find(" 3221225472 "), std::string::npos) << info;
    std::vector<std::string> lines = texts("scan_dir_ext", {dir.string(), std::string("^sparse")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 3221225472 "), std::string::npos) << lines[0];
    // 11 is the length of " sparse.bin" with its leading space, so the name must be the last field
    // of the line.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 11), " sparse.bin");
}

class AcclibListing : public AcclibTime {
  protected:
    void SetUp() override
    {
        AcclibTime::SetUp();
        // The return after a skip leaves only the base SetUp. Without this test the files would be
        // created relative to the current directory, as dir is still empty.
        if (IsSkipped())
            return;
        make_file("a.txt", "aaa");
        make_file("b.txt", "bbbbbb");
        make_file("c.log", "c");
        fs::create_directory(dir / "sub");
        // A relative target is resolved from the directory that holds the link, so "a.txt" means
        // the file beside it. Creating a link does not require its target to exist.
        fs::create_symlink("a.txt", dir / "ln.txt");
        fs::create_symlink("gone", dir / "dangling.txt");
    }
    // Builds the line an ext listing should give for one entry. With follow the facts are those of
    // the link's target, without it those of the link itself; the name is the entry's own in both
    // cases.
    std::string line_of(const std::string &name, bool follow)
    {
        std::string path = (dir / name).string();
        struct stat st;
        EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
        return std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " + user_name(st.st_uid) + " " +
               group_name(st.st_gid) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + " " +
               name;
    }
};

TEST_F(AcclibListing, scan_dir_lists_the_names_the_expression_matches)
{
    // The expression may match anywhere in the name, so "log" finds c.log. The pattern "." matches
    // any name, yet the directory's own "." and ".." entries are not in the result. The dangling
    // link is listed, as only its name is needed.
    struct Case {
        const char *pattern;
        std::vector<std::string> want; /* sorted */
    } cases[] = {
        {"\\.txt$", {"a.txt", "b.txt", "dangling.txt", "ln.txt"}},
        {".", {"a.txt", "b.txt", "c.log", "dangling.txt", "ln.txt", "sub"}},
        {"^[ab]", {"a.txt", "b.txt"}},
        {"log", {"c.log"}},
        {"nothing", {}},
        {"(", {}}, /* does not compile */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sorted(texts("scan_dir", {dir.string(), std::string(c.pattern)})), c.want) << c.pattern;
        // Keeps whatever one case leaves on the error stack from carrying over to the next.
        estk_clear(0);
    }
    // A directory that does not exist gives an empty array; another result type would appear as
    // the marker element.
    EXPECT_TRUE(texts("scan_dir", {(dir / "none").string(), std::string(".")}).empty());
}

TEST_F(AcclibListing, a_listing_grows_past_its_first_hundred_slots)
{
    fs::path big = dir / "big";
    fs::create_directory(big);
    std::vector<std::string> want;
    for (int i = 0; i < 260; i++) {
        want.push_back("f" + std::to_string(i));
        std::ofstream((big / want.back()).string()) << "";
    }
    // Sorted as text, so "f10" comes before "f2", in the same order that sorted() gives the
    // listing.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted(texts("scan_dir", {big.string(), std::string(".")})), want);
    EXPECT_EQ(texts("scan_dir_ext", {big.string(), std::string(".")}).size(), want.size());
}

TEST_F(AcclibListing, ext_listings_give_facts_following_links_or_not)
{
    std::vector<std::string> followed = sorted(texts("scan_dir_ext", {dir.string(), std::string("\\.txt$")}));
    /* the dangling link cannot be followed and is left out */
    EXPECT_EQ(followed, sorted({line_of("a.txt", true), line_of("b.txt", true), line_of("ln.txt", true)}));
    // Not following links, the listing has facts for the dangling link too, so it has one line
    // more than the other.
    std::vector<std::string> links = sorted(texts("lscan_dir_ext", {dir.string(), std::string("\\.txt$")}));
    EXPECT_EQ(links, sorted({line_of("a.txt", false), line_of("b.txt", false), line_of("dangling.txt", false),
                             line_of("ln.txt", false)}));
    // Checks the expected line itself: octal 120777 is 41471, five digits and a space, which makes
    // the six characters compared. It shows that line_of describes the link and not a.txt.
    EXPECT_EQ(line_of("ln.txt", false).substr(0, 6), std::to_string(S_IFLNK | 0777) + " ");
}

TEST_F(AcclibListing, ext_listing_of_a_plain_file_describes_the_file)
{
    std::string path = (dir / "b.txt").string();
    // When the path names a file and not a directory, the expression is not applied and the one
    // line ends in the name without its directory.
    EXPECT_EQ(texts("scan_dir_ext", {path, std::string("no match needed")}),
              std::vector<std::string>{line_of("b.txt", true)});
    // The link given as the path is not followed either, so the line holds the link's own facts.
    EXPECT_EQ(texts("lscan_dir_ext", {(dir / "ln.txt").string(), std::string("x")}),
              std::vector<std::string>{line_of("ln.txt", false)});
    EXPECT_TRUE(texts("scan_dir_ext", {(dir / "none").string(), std::string(".")}).empty());
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibTime, keyword_replacement_fills_in_the_table_values)
{
    // Letters, digits and "_" form a keyword, so "%a_1%name" holds two. Braces end a keyword
    // before a letter that would otherwise belong to it, and the closing one may be absent. "%%"
    // gives one percent sign, and an unknown keyword gives nothing. A "%" or "%{" without a name
    // is dropped and the text after it kept, so "%{}x" becomes "}x".
    struct Case {
        std::string templ;
        std::string want;
    } cases[] = {
        {"hello %name!", "hello world!"},
        {"%{name}s", "worlds"},
        {"%{name!", "world!"},
        {"100%%", "100%"},
        {"%missing.", "."},
        {"end %", "end "},
        {"%{}x", "}x"},
        {"% x", " x"},
        {"%a_1%name", "Xworld"},
        {"[%empty]", "[]"},
        {"%" + long_key + "!", "long!"},
        {"%{" + long_key + "}", "long"},
        {"no keywords", "no keywords"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text("kw", {c.templ}), c.want) << c.templ.substr(0, 30);
    /* a missing key is an answer, not an error */
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibTime, keyword_replacement_output_grows_beyond_its_first_buffer)
{
    // Three rounds of 5000 dots and a five-letter value make an output of 15015 characters, with a
    // replacement after each long stretch of plain text.
    std::string filler(5000, '.');
    std::string templ;
    std::string want;
    for (int i = 0; i < 3; i++) {
        templ += filler + "%name";
        want += filler + "world";
    }
    EXPECT_EQ(text("kw", {templ}), want);
    // A short template after the long one must not show anything of the earlier output.
    EXPECT_EQ(text("kw", {std::string("%name")}), "world");
}

TEST_F(AcclibTime, keyword_replacement_skips_values_that_are_not_texts)
{
    // The key "n" exists but holds the integer 5. It is replaced by nothing, as a missing key
    // would be, and no error is left behind.
    EXPECT_EQ(text("kw_counts", {std::string("<%n>")}), "<>");
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibTime, rpath_makes_the_target_relative_to_the_base)
{
    // Paths are compared by whole components: from /a/b/c to /a/x/y only "a" is shared, so b and c
    // each give "../" and "x/y" follows. For the same reason /a/bc does not lie below /a/b. The
    // target comes back unchanged when only the root is shared or when either path is relative. A
    // trailing slash makes no difference to equal paths, and a target that is the parent of the
    // base gives "../" with its slash.
    struct Case {
        const char *target;
        const char *base;
        const char *want;
    } cases[] = {
        {"/a/b/c", "/a/b", "c"},
        {"/a/b/c/d", "/a/b/", "c/d"},
        {"/a/x/y", "/a/b/c", "../../x/y"},
        {"/a/bc", "/a/b", "../bc"},
        {"/x/y", "/a/b", "/x/y"},
        {"/a/b/", "/a/b", "."},
        {"/a/b", "/a/b/", "."},
        {"a/b", "/a", "a/b"},
        {"/a/b", "a", "/a/b"},
        {"/a/b", "/a/b/c", "../"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text("rpath", {std::string(c.target), std::string(c.base)}), c.want)
            << c.target << " from " << c.base;
}

TEST_F(AcclibTime, mapfilename_expands_home_and_variables)
{
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    setenv("QVD_ACCLIB_T", "/some/where", 1);
    // HOME is set to the directory in the password entry, so the expected path is the same whether
    // "~" is taken from one or the other.
    setenv("HOME", pw->pw_dir, 1);
    // The doubled slash is expected to shrink to one.
    EXPECT_EQ(text("mapfilename", {std::string("${QVD_ACCLIB_T}/x//y")}), "/some/where/x/y");
    EXPECT_EQ(text("mapfilename", {std::string("~/f")}), std::string(pw->pw_dir) + "/f");
}

TEST_F(AcclibTime, host_id_is_lower_case_hex_without_leading_zeros)
{
    std::string id = text("host_id");
    long want = gethostid();
    // Zero without its leading zeros leaves no digits, so the expected text is empty.
    if (want == 0) {
        EXPECT_EQ(id, "");
        return;
    }
    ASSERT_FALSE(id.empty());
    EXPECT_NE(id[0], '0');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // gethostid() returns a long, which may be wider than the 32-bit id and carry its sign
    // upwards. Cutting it to 32 bits makes it comparable with the parsed text.
    EXPECT_EQ(strtoul(id.c_str(), nullptr, 16), static_cast<unsigned long>(static_cast<uint32_t>(want)));
}

TEST_F(AcclibTime, local_files_and_directory_refresh)
{
    std::string path = make_file("local.txt", "x");
    EXPECT_EQ(integer("is_local_file", {path}), 1);
    EXPECT_EQ(integer("is_local_file", {(dir / "missing").string()}), -1);
    call("nfs_sync", {path});
    // The parent directory does not exist here. The call still has to succeed and leave no entry
    // on the error stack.
    call("nfs_sync", {(dir / "missing" / "deeper").string()});
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"local.txt"}) << "the unique file is removed again";
    EXPECT_TRUE(estk_empty(0));
}

/* The signed-message helpers: a product home whose "Java runtime" is a shell script
 * speaking the helpers' frames. */
const char *const fake_java = "#!/bin/sh\n"
                              "# $1 -cp, $2 class path, $3 class, $4 mode\n"
                              "frame() {\n"
                              "  n=$(head -c 5)\n"
                              "  [ -n \"$n\" ] || exit 0\n"
                              "  n=$(expr \"$n\" + 0)\n"
                              "  if [ \"$n\" -gt 0 ]; then head -c \"$n\"; fi\n"
                              "}\n"
                              "reply() { printf '%05d%s' \"${#1}\" \"$1\"; }\n"
                              "while :; do\n"
                              "  key=$(frame) || exit 0\n"
                              "  [ -n \"$key\" ] || exit 0\n"
                              "  text=$(frame)\n"
                              "  if [ \"$4\" = -m ]; then\n"
                              "    reply \"$text\"\n"
                              "  else\n"
                              "    max=$(frame)\n"
                              "    reply \"$$:$key:$text:$max:$3\"\n"
                              "    [ \"$text\" != quit ] || exit 0\n"
                              "  fi\n"
                              "done\n";

// Gives the signing built-ins a product home. Keys, texts and the maximum travel as frames of five
// decimal digits for the length followed by that many bytes, so "key" is "00003key". In mode -m
// the script reads key and text and sends the text back; otherwise it also reads a maximum and
// answers with its process id, the three values and the class name.
class AcclibSigned : public AcclibTime {
  protected:
    void SetUp() override
    {
        AcclibTime::SetUp();
        if (IsSkipped())
            return;
        /* The product home is read once per process; every test runs in its own. */
        setenv("QVD_HOME", dir.string().c_str(), 1);
    }
    // Has to run before the test's first signing call, since that call needs the program in place.
    void install_helper()
    {
        fs::create_directories(dir / "jre" / "bin");
        std::string java = (dir / "jre" / "bin" / "java").string();
        // The stream is closed before the script is run; the system refuses to execute a file that
        // is still open for writing.
        std::ofstream(java) << fake_java;
        ASSERT_EQ(chmod(java.c_str(), 0755), 0);
    }
    // True when the process has no entry under /proc, or is a zombie, which has ended but has not
    // been collected by its parent.
    static bool ended(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        // The state letter follows the command name, as in "123 (sh) Z". The name may itself
        // contain spaces or parentheses, so the search runs from the end of the line.
        size_t paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
    }
};

TEST_F(AcclibSigned, without_the_java_helper_signing_fails_with_an_empty_text)
{
    QVD_FRESH_PROCESS(); /* no signing helper of another test may be running */
    ::testing::internal::CaptureStderr();
    std::string signed_text = text("create_signed", {std::string("key"), std::string("message")});
    std::string read_back = text("read_signed", {std::string("key"), std::string("signed"), int32_t{100}});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(signed_text, "");
    EXPECT_EQ(read_back, "");
    /* which step notices the missing program depends on when the child ends */
    bool create_failed = err.find("attempt to write encrypter failed\n") != std::string::npos ||
                         err.find("attempt to write message failed\n") != std::string::npos ||
                         err.find("attempt to read encrypted message failed\n") != std::string::npos;
    // Reading sends one frame more than creating does, the maximum, so it has one more step at
    // which the failure can show.
    bool read_failed = err.find("attempt to write encrypter failed\n") != std::string::npos ||
                       err.find("attempt to write encrypted message failed\n") != std::string::npos ||
                       err.find("attempt to write max\n") != std::string::npos ||
                       err.find("attempt to read message failed\n") != std::string::npos;
    EXPECT_TRUE(create_failed) << err;
    EXPECT_TRUE(read_failed) << err;
    // The message has to name the program that could not be run.
    EXPECT_NE(err.find("jre/bin/java"), std::string::npos) << err;
    EXPECT_TRUE(estk_empty(0));
}

TEST_F(AcclibSigned, signed_answers_are_reordered_by_the_fixed_rule)
{
    // In the creating mode the script echoes the text unchanged, so the results below show the
    // reordering alone.
    install_helper();
    /* "A1z" reversed is "z1A"; its middle byte '1' (0x31) combined with each byte:
     * 'z' 0x7a -> 0x4b 'K', '1' -> 0 (a control character, so it stays), 'A' 0x41 ->
     * 0x70 'p'. */
    EXPECT_EQ(text("create_signed", {std::string("key"), std::string("A1z")}), "K1p");
    /* "ab" reversed is "ba", middle byte 'a' (index 1): 'b' ^ 'a' = 3 stays, 'a' ^ 'a'
     * stays. */
    EXPECT_EQ(text("create_signed", {std::string("key"), std::string("ab")}), "ba");
    // An empty answer has no middle byte to combine with and stays empty.
    EXPECT_EQ(text("create_signed", {std::string("key"), std::string("")}), "");
}

TEST_F(AcclibSigned, the_reading_helper_is_kept_and_started_again_after_it_ends)
{
    install_helper();
    std::string first = text("read_signed", {std::string("k1"), std::string("sig"), int32_t{42}});
    std::string second = text("read_signed", {std::string("k2"), std::string("sig2"), int32_t{7}});
    // The answer starts with the script's own process id, which tells whether two answers came
    // from the same process.
    size_t colon = first.find(':');
    ASSERT_NE(colon, std::string::npos) << first;
    std::string pid = first.substr(0, colon);
    EXPECT_EQ(first, pid + ":k1:sig:42:com.brevandor.cm.util.MacUtilities");
    EXPECT_EQ(second, pid + ":k2:sig2:7:com.brevandor.cm.util.MacUtilities") << "the same helper answers";

    /* the helper answers "quit" and ends */
    EXPECT_EQ(text("read_signed", {std::string("k"), std::string("quit"), int32_t{0}}),
              pid + ":k:quit:0:com.brevandor.cm.util.MacUtilities");
    pid_t helper = static_cast<pid_t>(std::stoi(pid));
    // Waits at most 200 times 10 ms, about two seconds, for the helper to end.
    for (int i = 0; i < 200 && !ended(helper); i++)
        usleep(10000);
    // The next call must meet a helper that has already ended. Without this check the test would
    // depend on timing.
    ASSERT_TRUE(ended(helper));
    std::string third = text("read_signed", {std::string("k3"), std::string("s3"), int32_t{1}});
    ASSERT_NE(third.find(':'), std::string::npos) << third;
    EXPECT_NE(third.substr(0, third.find(':')), pid) << "a new helper";
    // The new process id is not known beforehand, so the comparison starts at the first colon.
    EXPECT_EQ(third.substr(third.find(':')), ":k3:s3:1:com.brevandor.cm.util.MacUtilities");
}

} // namespace
