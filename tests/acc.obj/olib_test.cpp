// Runs the library writer and the Olib_traverse and Olib_nextmod walk over three library forms: a
// single module file, an ar archive and an offset-chained archive. Libraries come from the writer
// or from byte builders such as ar_member and big_archive, so the reader also meets input the
// writer did not make. The walk helper drives a traversal to its end and gathers names and, on
// request, images. The end closes the traversal's context, so the library object must not be used
// once Olib_nextmod has returned null. A regular end and a failure both give null; only the
// message stack tells them apart, with 0 for no message.
#define QVD_SRC "tests/acc.obj/olib_test"
#include "util/qvd.h"

#include "objimg_fixture.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace objimg_test;

namespace {

constexpr const char *MEM = "$_754_$olib_test";

/* An ar member made by hand: the 60-byte header (name, date, uid, gid, mode, size,
 * "`\n"), the data, and a pad byte after data of odd length. */
Bytes ar_member(const std::string &name, const Bytes &data, const char *fmag = "`\n")
{
    char h[200];
    // The fields fill 16 + 12 + 6 + 6 + 8 + 10 = 58 bytes and the terminator makes 60. A name
    // above 16 characters would widen its field and shift the others, so callers must stay within
    // that. The size counts the data without the pad byte.
    snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10zu%s", name.c_str(), "0", "0", "0", "644", data.size(), fmag);
    Bytes out = cat({T(std::string(h, 60)), data});
    if (data.size() % 2 != 0)
        out.push_back('\n');
    return out;
}

struct BigMember {
    std::string name;
    Bytes data;
};

/* An offset-chained archive made by hand: the 68-byte fixed header with the first
 * member at 68, then each member's 88-byte header (size, next, previous, date, uid, gid,
 * mode, name length), the name padded to even length, "`\n" and the data, each member
 * at an even position. The last member's next offset is 0 unless a nameless member
 * ends the chain. */
Bytes big_archive(const std::vector<BigMember> &members, bool nameless_end)
{
    std::vector<Bytes> parts;
    // pos is where the current member's header starts, and prev is the start of the member before
    // it, 0 for the first.
    std::size_t pos = 68, prev = 0;
    Bytes body;
    for (std::size_t i = 0; i < members.size(); i++) {
        const BigMember &m = members[i];
        std::size_t namepad = m.name.size() + m.name.size() % 2;
        // For hello.ao with its 737-byte module, end is 68 + 88 + 8 + 2 + 737 = 903, and next is
        // rounded up to 904.
        std::size_t end = pos + 88 + namepad + 2 + m.data.size();
        std::size_t next = end + end % 2;
        bool last = i + 1 == members.size();
        char h[200];
        // Size and name length are written without padding, so a reader has to round them up
        // itself to find the next part.
        snprintf(h, sizeof h, "%-12zu%-12zu%-12zu%-12s%-12s%-12s%-12s%-4zu", m.data.size(),
                 last && !nameless_end ? 0 : next, prev, "0", "0", "0", "644", m.name.size());
        body = cat({body, T(std::string(h, 88)), T(m.name), Z(namepad - m.name.size()), T("`\n"), m.data});
        if (end % 2 != 0)
            body.push_back(0);
        prev = pos;
        pos = next;
    }
    if (nameless_end) {
        char h[200];
        snprintf(h, sizeof h, "%-12d%-12d%-12zu%-12s%-12s%-12s%-12s%-4d", 0, 0, prev, "0", "0", "0", "0", 0);
        body = cat({body, T(std::string(h, 88)), T("`\n")});
    }
    char fixed[200];
    // The fixed header is made last, because pos and prev are final only after the loop: pos is
    // the nameless member or the end of the archive, prev the last named member. The 8-byte magic
    // and five fields of 12 give 68 bytes, with the first member's offset at 32.
    snprintf(fixed, sizeof fixed, "<aiaff>\n%-12zu%-12d%-12d%-12zu%-12d", pos, 0, 68, prev, 0);
    return cat({T(std::string(fixed, 68)), body});
}

/* A module as libraries hold it: module header and the hand-worked image. */
Bytes golden_module(const std::string &name) { return cat({module_header(name), golden_image(1)}); }

class OlibTest : public ObjTest {
  protected:
    /* Walks the library, reading every module's image whole; the names in order. */
    std::vector<std::string> walk(const char *path, std::vector<Oimg *> *images = nullptr)
    {
        std::vector<std::string> names;
        Olib *lib = Olib_traverse(ctx, path);
        // A library that cannot be opened gives the same empty list as one without modules, so
        // callers look at estk_top for the difference.
        if (lib == nullptr)
            return names;
        Mfil *stream = nullptr;
        // Olib_nextmod leaves the stream at the start of the module's image, where Oimg_read can
        // begin at once. The images are made in ctx and so outlive the traversal. A null image is
        // kept in the list, so that images and names stay in step.
        while (const char *name = Olib_nextmod(lib, &stream)) {
            names.push_back(name);
            if (images != nullptr)
                images->push_back(Oimg_read(ctx, stream, 1));
        }
        return names;
    }
};

TEST_F(OlibTest, every_form_writes_and_reads_back_the_same_records)
{
    // The process id keeps runs that share the temporary directory from writing the same file.
    const std::string realpath = ::testing::TempDir() + "olib_test_" + std::to_string(getpid()) + ".a";
    struct Case {
        int form;
        std::vector<const char *> modules;
        std::string path;
    } cases[] = {
        {OLIB_FORM_SINGLE, {"hello"}, MEM},
        {OLIB_FORM_AR, {"hello", "world", "x"}, MEM},
        {OLIB_FORM_AIAFF, {"hello", "world", "x"}, MEM},
        {OLIB_FORM_AR, {"a_module_name_longer_than_sixteen", "b"}, realpath},
        {OLIB_FORM_AIAFF, {"odd", "even"}, realpath},
        {OLIB_FORM_AR, {}, MEM},
        {OLIB_FORM_AIAFF, {}, MEM},
    };
    // The cases share two paths, so each save has to replace what was there. The empty ar archive
    // must give no names, although MEM held three modules before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.form) + " " + c.path);
        std::vector<Oimg *> written;
        for (const char *m : c.modules)
            written.push_back(make_tiny(ctx, m));
        // For the empty cases the count is 0 and data() may be null; that still counts as a
        // successful save.
        ASSERT_EQ(Olib_savlib(written.data(), static_cast<int32_t>(written.size()), c.path.c_str(), c.form), 1);
        std::vector<Oimg *> read;
        std::vector<std::string> names = walk(c.path.c_str(), &read);
        ASSERT_EQ(names.size(), c.modules.size());
        for (std::size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(names[i], c.modules[i]);
            ASSERT_NE(read[i], nullptr);
            expect_same_segments(written[i], read[i]);
        }
        // An empty stack shows that the walk came to the real end and did not break off on damage.
        EXPECT_EQ(estk_top(0), 0);
    }
    unlink(realpath.c_str());
}

TEST_F(OlibTest, single_module_file_is_the_module_header_and_the_image)
{
    Oimg *img = make_tiny(ctx);
    ASSERT_EQ(Olib_savmod(img, MEM), 1);
    // Header worked out by hand: "!<oimg>\n", "std3.0  ", name length 6, "hello\0".
    Bytes want = cat({T("!<oimg>\n"), T("std3.0  "), W(6), T(std::string("hello", 6)),
                      golden_image(static_cast<uint32_t>(ctx))});
    // The image has the same bytes as one written at position 0, since its slot offsets count from
    // its own start and not from that of the file.
    EXPECT_EQ(memfile_bytes(MEM), want);
    // The image starts behind the 26-byte module header.
    EXPECT_EQ(img->start, 26);
}

TEST_F(OlibTest, fixture_file_is_the_hand_worked_table_and_reads_as_the_module)
{
    const std::string path = std::string(OBJIMG_FIXTURES) + "/hello.ao";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    Bytes file;
    // c is an int, so that EOF stays distinct from a byte of 0xff.
    for (int c; (c = fgetc(f)) != EOF;)
        file.push_back(static_cast<uint8_t>(c));
    fclose(f);
    // The bytes are compared first, so that a failure further down points at the reader and not at
    // the fixture file.
    EXPECT_EQ(file, cat({module_header("hello"), golden_image(0)}));

    // Through a real-file stream this time.
    std::vector<Oimg *> images;
    EXPECT_EQ(walk(path.c_str(), &images), std::vector<std::string>{"hello"});
    ASSERT_EQ(images.size(), 1u);
    ASSERT_NE(images[0], nullptr);
    expect_same_segments(make_tiny(ctx), images[0]);
}

TEST_F(OlibTest, single_module_library_yields_its_module_once)
{
    put_memfile(MEM, golden_module("hello"));
    Olib *lib = Olib_traverse(ctx, MEM);
    ASSERT_NE(lib, nullptr);
    // Taken now, because the second Olib_nextmod closes the context that lib lives in.
    MTXID own = lib->mtxid;
    Mfil *stream = nullptr;
    EXPECT_STREQ(Olib_nextmod(lib, &stream), "hello");
    // The stream stands on the first byte of the image, behind 8 + 8 + 4 + 6 bytes of module
    // header.
    EXPECT_EQ(Mfil_tell(stream), 26);
    EXPECT_EQ(Olib_nextmod(lib, nullptr), nullptr);
    EXPECT_EQ(Mtx_is_open(own), 0); /* the end closed the traversal */
    EXPECT_EQ(estk_top(0), 0);
}

TEST_F(OlibTest, ar_archive_passes_over_long_name_members_and_odd_padding)
{
    // The members named // are no modules; one stands before the modules and one between them. All
    // four data lengths are odd (5, 737, 1 and 737), so a pad byte follows each, and a reader that
    // forgot it would miss the next header. Both modules hold the same image, named hello inside,
    // so the name "again" cannot come from the image.
    Bytes lib = cat({T("!<arch>\n"), ar_member("//", T("x.ao/")), ar_member("hello.ao/", golden_module("hello")),
                     ar_member("//", T("y")), ar_member("again.ao/", golden_module("again"))});
    put_memfile(MEM, lib);
    std::vector<Oimg *> images;
    EXPECT_EQ(walk(MEM, &images), (std::vector<std::string>{"hello", "again"}));
    Oimg *made = make_tiny(ctx);
    for (Oimg *img : images) {
        ASSERT_NE(img, nullptr);
        expect_same_segments(made, img);
    }
    EXPECT_EQ(estk_top(0), 0);
}

TEST_F(OlibTest, offset_chained_archive_ends_at_a_nameless_member_or_a_zero_offset)
{
    // Names of 8, 1 and 5 characters take the reader through names with and without a pad byte.
    std::vector<BigMember> members = {{"hello.ao", golden_module("hello")}, {"b", golden_module("b")},
                                      {"third", golden_module("third")}};
    // Both ends are regular and leave no message. A reader without the nameless case would report
    // damage there, and one without the zero case would follow offset 0 back into the fixed
    // header.
    for (bool nameless : {true, false}) {
        SCOPED_TRACE(nameless);
        put_memfile(MEM, big_archive(members, nameless));
        std::vector<Oimg *> images;
        EXPECT_EQ(walk(MEM, &images), (std::vector<std::string>{"hello", "b", "third"}));
        for (Oimg *img : images)
            ASSERT_NE(img, nullptr);
        EXPECT_EQ(estk_top(0), 0);
    }
}

/* A damaged library: its bytes, and the message the traversal ends with. */
struct Damage {
    const char *what;
    std::function<Bytes()> bytes;
    int msgno;
};

// Takes the bytes by value, so the shared archives in damages() stay whole. The word replaces four
// bytes in place, and at + 4 must not pass the end.
Bytes with_word(Bytes b, std::size_t at, uint32_t v)
{
    Bytes w = W(v);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Replaces exactly text.size() bytes and leaves the rest of a field as it was. Numbers therefore
// need trailing blanks where the old one was longer: a bare "12" over "737" would read as 127.
Bytes with_text(Bytes b, std::size_t at, const std::string &text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// n has to be below the size, as it is in each use here; a larger n would append zero bytes.
Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

// A module file has its magic at 0, the version at 8, the name length at 16 and the name at 20. In
// ar the first member header is at 8, with the size at +48, the terminator at +58 and the data at
// +60. In big the first offset is at 32, and a member header has the next offset at +12 and the
// name length at +84. 1503 means a complete version text that differs; a version cut short gives
// 1502.
const std::vector<Damage> &damages()
{
    // Being static, the archives can be used by the lambdas below without a capture.
    static const Bytes ar = cat({T("!<arch>\n"), ar_member("hello.ao/", golden_module("hello"))});
    static const Bytes big = big_archive({{"hello.ao", golden_module("hello")}, {"b", golden_module("b")}}, true);
    /* positions in big: member 1 at 68, its data at 68 + 88 + 8 + 2 = 166 */
    static const std::size_t big2 = 166 + golden_module("hello").size() + golden_module("hello").size() % 2;
    // A next offset of 68 in the member at 68 makes it its own successor; if that were not
    // refused, the walk would never end.
    static const std::vector<Damage> table = {
        {"unknown magic", [] { return with_text(golden_module("m"), 0, "!<oimx>"); }, 1502},
        {"shorter than a magic", [] { return T("!<arc"); }, 1500},
        /* Opened and read, but empty: said so, not "Unable to open file". */
        {"empty file", [] { return Bytes{}; }, 1502},
        {"format version one character off", [] { return with_text(golden_module("m"), 13, "1"); }, 1503},
        {"cut inside the version", [] { return cut(golden_module("m"), 12); }, 1502},
        {"cut inside the name", [] { return cut(golden_module("hello"), 22); }, 1502},
        {"name length 0", [] { return with_word(golden_module("m"), 16, 0); }, 1502},
        {"name length huge", [] { return with_word(golden_module("m"), 16, 0x7ffffff0); }, 1502},
        {"name without its NUL", [] { return with_text(golden_module("m"), 21, "x"); }, 1502},
        {"ar member terminator wrong", [] { return with_text(ar, 8 + 58, "`x"); }, 1502},
        {"ar size not a number", [] { return with_text(ar, 8 + 48, "12ab      "); }, 1502},
        {"ar size past the file", [] { return with_text(ar, 8 + 48, "99999999  "); }, 1502},
        {"ar cut inside a member header", [] { return cut(ar, 8 + 30); }, 1502},
        {"ar member that is no module",
         [] { return cat({T("!<arch>\n"), ar_member("/", T("symbol table"))}); }, 1502},
        {"ar member with another version",
         [] { return with_text(ar, 8 + 60 + 8, "std2.0  "); }, 1503},
        {"aiaff first offset not a number", [] { return with_text(big, 32, "6x"); }, 1502},
        {"aiaff first offset inside the header", [] { return with_text(big, 32, "20  "); }, 1502},
        {"aiaff first offset past the file", [] { return with_text(big, 32, "99999999"); }, 1502},
        {"aiaff next offset pointing back", [] { return with_text(big, 68 + 12, "68          "); }, 1502},
        {"aiaff next offset past the file", [] { return with_text(big, 68 + 12, "999999999   "); }, 1502},
        {"aiaff name length huge", [] { return with_text(big, 68 + 84, "9999"); }, 1502},
        {"aiaff cut inside the second member header", [] { return cut(big, big2 + 40); }, 1502},
        {"aiaff second member that is no module",
         [] { return with_text(big, big2 + 88 + 2 + 2, "!<oimx>"); }, 1502},
    };
    return table;
}

TEST_F(OlibTest, damaged_libraries_end_the_traversal_with_their_message)
{
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.what);
        estk_clear(0);
        // Removes the memory files of the case before, so that nothing of them can be read in this
        // one.
        Mfil_unlinkall();
        Bytes bytes = d.bytes();
        put_memfile(MEM, bytes);
        // The names are ignored, because a library with a damaged second member gives its first
        // module before it fails. No image is read, so the message comes from the traversal
        // itself.
        walk(MEM);
        EXPECT_EQ(estk_top(0), d.msgno);
    }
}

TEST_F(OlibTest, version_mismatch_names_the_bytes_found_and_the_expected_ones)
{
    put_memfile(MEM, with_text(golden_module("m"), 8, "std3.1  "));
    // The empty list shows that the version is checked before the module is handed out.
    EXPECT_TRUE(walk(MEM).empty());
    EXPECT_EQ(estk_top(0), 1503);
    EXPECT_THAT(estk_gettop(0), ::testing::HasSubstr("std3.1  "));
    EXPECT_THAT(estk_gettop(0), ::testing::HasSubstr("std3.0  "));
}

TEST_F(OlibTest, fifos_and_directories_are_refused_without_waiting_and_an_empty_file_says_so)
{
    const std::string fifo = ::testing::TempDir() + "olib_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = ::testing::TempDir() + "olib_empty_" + std::to_string(getpid()) + ".ao";
    // Opening for writing and closing at once leaves a file of length 0.
    fclose(fopen(empty.c_str(), "w"));
    struct Case {
        std::string path, note;
    };
    /* Opening the FIFO would wait for a writer that never comes. */
    for (const Case &c : {Case{fifo, "(not a regular file)"}, Case{"/tmp", "(not a regular file)"},
                          Case{empty, "(an empty file)"}}) {
        estk_clear(0);
        EXPECT_EQ(Olib_traverse(MTXID_BAD, c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(estk_top(0), 1502) << c.path;
        // All three paths give 1502, so only the note behind the path tells a wrong kind of file
        // from an empty one.
        EXPECT_THAT(estk_gettop(0), ::testing::HasSubstr(c.path + " " + c.note));
    }
    unlink(fifo.c_str());
    unlink(empty.c_str());
}

TEST_F(OlibTest, missing_library_and_unwritable_path_give_the_open_message)
{
    EXPECT_EQ(Olib_traverse(ctx, "$_754_$no_such_library"), nullptr);
    EXPECT_EQ(estk_top(0), 1500);
    estk_clear(0);
    Oimg *img = make_tiny(ctx);
    ::testing::internal::CaptureStderr();
    // The directory does not exist, so the file cannot be created. Text on stderr is captured only
    // to keep it out of the test output.
    EXPECT_EQ(Olib_savmod(img, "/nonexistent-dir/for/sure/lib.ao"), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(estk_top(0), 1500);
}

TEST_F(OlibTest, ending_a_traversal_early_closes_its_stream_and_context)
{
    const std::string path = ::testing::TempDir() + "olib_end_" + std::to_string(getpid()) + ".a";
    Oimg *imgs[] = {make_tiny(ctx, "a"), make_tiny(ctx, "b")};
    ASSERT_EQ(Olib_savlib(imgs, 2, path.c_str(), OLIB_FORM_AR), 1);
    Olib *lib = Olib_traverse(ctx, path.c_str());
    ASSERT_NE(lib, nullptr);
    // Both context numbers are read before olib_endt, after which lib is beyond use. The stream
    // has a context number of its own, so each is checked.
    MTXID own = lib->mtxid;
    MTXID streamctx = lib->stream->mtxid;
    EXPECT_STREQ(Olib_nextmod(lib, nullptr), "a");
    // The expected result is 0, unlike the 1 with which the saving functions report success.
    EXPECT_EQ(olib_endt(lib), 0);
    EXPECT_EQ(Mtx_is_open(own), 0);
    EXPECT_EQ(Mtx_is_open(streamctx), 0);
    unlink(path.c_str());
}

TEST_F(OlibTest, writer_refuses_a_form_it_cannot_hold)
{
    Oimg *imgs[] = {make_tiny(ctx, "a"), make_tiny(ctx, "b")};
    // A single module file holds one module, so a count of 2 is refused before any question of
    // content.
    EXPECT_EQ(Olib_savlib(imgs, 2, MEM, OLIB_FORM_SINGLE), 0);
    EXPECT_EQ(estk_top(0), 1501);
    estk_clear(0);
    // 7 is none of the three forms and gives the same 1501; the stack was cleared so that the
    // first message cannot stand in for this one.
    EXPECT_EQ(Olib_savlib(imgs, 2, MEM, 7), 0);
    EXPECT_EQ(estk_top(0), 1501);
}

} // namespace
