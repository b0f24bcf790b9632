// Converts cells with Dutl_convert and checks the value, type, flags and owning context of each
// result. Two contexts are at work: most sources that have a body are made in other and results
// are wanted in ctx, so closing other shows whether a result really has its own copy. The large
// matrix test builds a source and a prototype per row and passes them to expect, which judges the
// result by the row's Want. The later tests cover what one row cannot show: reuse of result cells
// between calls, sources being changed or left alone, and cleanup when an allocation fails.
// Results live in shared cells, so a test copies a cell by value before a further conversion can
// overwrite it.
#define QVD_SRC "tests/acc/convert_test"
/* Value conversion: the matrix of base-type pairs, the result cells and the copy flag,
 * generic casts, and composites re-labelled or spread into arrays and tables. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "acc/cpst.h"
#include "acc/dary.h"
#include "acc/dutl.h"
#include "acc/tabl.h"
#include "acc_fixture.h"

namespace {

constexpr int32_t I32MAX = std::numeric_limits<int32_t>::max();
constexpr int32_t I32MIN = std::numeric_limits<int32_t>::min();

/* What a conversion should deliver. */
struct Want {
    // The kind decides which of the other fields expect reads; those it does not read keep their
    // defaults.
    enum Kind {
        Word,    /* a scalar of base type bt holding word */
        Float,   /* a float holding f (NaN compares as NaN) */
        Text,    /* a string in the target context holding bytes */
        Bytes,   /* a binary in the target context holding bytes */
        Itself,  /* the source cell itself, with the generic bit `word` */
        Count,   /* a temporary array or table (bt) with `word` elements */
        Unset,   /* a cell of base type bt without a value */
        Refused, /* null, nothing pushed */
        Message, /* null after message `word` */
    } kind;
    int bt = 0;
    // Has four uses, depending on the kind: the scalar value, the generic bit, the element count
    // or the message number.
    int32_t word = 0;
    float f = 0;
    std::string bytes;
};

// The short makers below fill in just the fields their kind needs, which keeps each row of the
// matrix on a line or two.
Want want(Want::Kind k, int bt = 0, int32_t v = 0, float f = 0, std::string b = {}) { return {k, bt, v, f, std::move(b)}; }
Want word(int bt, int32_t v) { return want(Want::Word, bt, v); }
Want flt(float f) { return want(Want::Float, BT_FLOAT, 0, f); }
Want text(const std::string &s) { return want(Want::Text, BT_STRING, 0, 0, s); }
Want bytes(const std::string &s) { return want(Want::Bytes, BT_BINARY, 0, 0, s); }
Want itself(int generic) { return want(Want::Itself, 0, generic); }
Want count(int bt, int32_t n) { return want(Want::Count, bt, n); }
Want unset(int bt) { return want(Want::Unset, bt); }
const Want refused = want(Want::Refused);
Want message(int msgno) { return want(Want::Message, 0, msgno); }

class ConvertTest : public acc_test::AccTest {
  protected:
    /* Element, key and value prototypes of the array and table types. */
    Dval int_proto = uninit(BT_INTEGER);
    Dval str_proto = uninit(BT_STRING);
    Dval gen_proto = unassigned_generic();
    // Key prototype first, value prototype next to it: table_of stores a pointer to the first and
    // the second is found behind it. Array and table cells point at these prototypes, so they are
    // members that outlive the cells.
    Dval int_str[2] = {uninit(BT_INTEGER), uninit(BT_STRING)};

    void SetUp() override
    {
        AccTest::SetUp();
        /* Time texts are local time: fix the zone. */
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ value, on which the expected time texts depend.
        tzset();
        // Starts each test at the first temporary cell, whatever earlier tests have used.
        Dval_tmpclear();
    }

    static Dval fl(float f)
    {
        Dval c;
        Dval_fill(&c, BT_FLOAT, DVF_INIT, MTXID_BAD, 0);
        // The cell is filled with the integer word 0 first, because Dval_fill takes an integer;
        // the float is then stored over it.
        Dval_set_fval(&c, f);
        return c;
    }
    static Dval generic_of(Dval held)
    {
        // The argument is a copy, so the caller's cell keeps its bit, but a string body is still
        // shared between the two.
        Dval_set_generic(&held, 1);
        return held;
    }
    static Dval unassigned_generic()
    {
        Dval c;
        // Without DVF_INIT the generic holds nothing yet, which is also the form used as a
        // prototype for wrapping.
        Dval_fill(&c, BT_GENERIC, 0, MTXID_BAD, 0);
        return c;
    }
    /* A composite with a body of its own in owner; members copied in as given. */
    static Dval cpst(MTXID owner, const std::vector<Dval> &members)
    {
        // Counts the slots: one for the leading size cell, one for each plain member, and for a
        // nested composite its own cell plus its whole body. An integer and a string need 1 + 1 +
        // 1 = 3; a composite holding one integer needs 1 + (1 + 2) = 4 when nested.
        size_t size = 1;
        for (const Dval &m : members)
            size += Dval_get_basetype(&m) == BT_COMP ? 1 + Cpst_bodysize(&m) : 1;
        auto *body = static_cast<Dval *>(Mtx_alloc(owner, size * sizeof(Dval)));
        // The first slot holds the total number of slots, itself included, so the members start at
        // index 1.
        Dval_fill(&body[0], BT_INTEGER, DVF_INIT, MTXID_BAD, static_cast<int32_t>(size));
        Dval *at = body + 1;
        for (const Dval &m : members) {
            if (Dval_get_basetype(&m) == BT_COMP) {
                int32_t n = Cpst_bodysize(&m);
                // The nested body follows directly behind its cell, so the cell holds the relative
                // offset 1 instead of an address.
                Dval_fill(at, BT_COMP, DVF_INIT | DVF_RELP, owner, 1);
                // Copies the nested size cell along with the members. Composites deeper inside use
                // relative offsets too, so they stay valid at the new place; string bodies are not
                // copied and remain in their own contexts.
                memcpy(at + 1, Cpst_getbody(&m), static_cast<size_t>(n) * sizeof(Dval));
                at += 1 + n;
            } else {
                *at++ = m;
            }
        }
        Dval cell;
        // The outer cell is not part of the body, so it refers to it by absolute address.
        Dval_fill(&cell, BT_COMP, DVF_INIT | DVF_ABSP, owner, 0);
        Dval_set_ptr(&cell, body);
        return cell;
    }
    /* An uninitialised array cell of the given element prototype. */
    static Dval array_of(MTXID owner, const Dval *eproto)
    {
        Dval c;
        // With no DVF_INIT the pointer refers to the element prototype, not to any elements. It is
        // stored as given, so the prototype must live as long as the cell is used.
        Dval_fill(&c, BT_ARRAY, DVF_ABSP, owner, 0);
        Dval_set_ptr(&c, eproto);
        return c;
    }
    /* An uninitialised table cell: protos[0] the key prototype, protos[1] the value's. */
    static Dval table_of(MTXID owner, const Dval *protos)
    {
        Dval c;
        Dval_fill(&c, BT_TABLE, DVF_ABSP, owner, 0);
        // The pointer is stored as given, so both prototypes must stay alive and side by side.
        Dval_set_ptr(&c, protos);
        return c;
    }
    static std::string body_bytes(const Dval *c)
    {
        // Anything that is not a string is read as a binary, so this must be called for these two
        // types alone. Lengths come from the body, so embedded NUL bytes are compared too.
        if (Dval_get_basetype(c) == BT_STRING) {
            auto *d = static_cast<const Dstr *>(Dval_get_ptr(c));
            return std::string(Dstr_getstr(d), static_cast<size_t>(Dstr_length(d)));
        }
        auto *b = static_cast<const Bnry *>(Dval_get_ptr(c));
        return std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), static_cast<size_t>(Bnry_length(b)));
    }

    /* Checks one conversion against what it should deliver. */
    void expect(const char *what, Dval *src, const Dval *proto, int copy, const Want &w)
    {
        // Cleared first, so that a message found afterwards comes from this conversion.
        estk_clear(0);
        Dval_tmpclear();
        Dval *r = Dutl_convert(ctx, src, proto, copy);
        // The two kinds that expect null are settled first; the rest share the checks for a result
        // and an empty message stack. A refusal is silent, whereas a message must be on top of the
        // stack as a warning.
        switch (w.kind) {
        case Want::Refused:
            EXPECT_EQ(r, nullptr) << what;
            EXPECT_TRUE(estk_empty(0)) << what;
            return;
        case Want::Message:
            EXPECT_EQ(r, nullptr) << what;
            EXPECT_EQ(estk_top(0), w.word) << what;
            EXPECT_EQ(estk_topsev(0), EMI_WARNING) << what;
            return;
        default:
            break;
        }
        // Leaves this function only, so the caller goes on with its next row after a failure.
        ASSERT_NE(r, nullptr) << what;
        EXPECT_TRUE(estk_empty(0)) << what;
        switch (w.kind) {
        case Want::Itself:
            // Same address, not just same value: no copy may be made here.
            EXPECT_EQ(r, src) << what;
            EXPECT_EQ(Dval_is_generic(r), w.word) << what;
            return;
        case Want::Count:
            EXPECT_EQ(Dval_get_basetype(r), w.bt) << what;
            // The base type picks the size function, since arrays and tables are counted by
            // different calls.
            EXPECT_EQ(w.bt == BT_ARRAY ? Dary_size(r) : Tabl_size(r), w.word) << what;
            EXPECT_EQ(Dval_get_utlval(r), ctx) << what;
            return;
        case Want::Unset:
            EXPECT_EQ(Dval_get_basetype(r), w.bt) << what;
            // A source without a value still gives a cell of the target type, rather than null.
            EXPECT_FALSE(Dval_is_init(r)) << what;
            return;
        default:
            break;
        }
        EXPECT_NE(r, src) << what;
        EXPECT_EQ(Dval_get_basetype(r), w.bt) << what;
        EXPECT_FALSE(Dval_is_generic(r)) << what;
        if (w.kind == Want::Word || w.kind == Want::Float) {
            // Flags and context are compared exactly: a scalar has no body, so it must carry
            // neither a pointer flag nor an owning context.
            EXPECT_EQ(Dval_get_dvflags(r), DVF_INIT) << what;
            EXPECT_EQ(Dval_get_utlval(r), MTXID_BAD) << what;
            // NaN is unequal even to itself, so it gets a check of its own; an equality check
            // would fail on a correct result.
            if (w.kind == Want::Word)
                EXPECT_EQ(Dval_get_ival(r), w.word) << what;
            else if (isnan(w.f))
                EXPECT_TRUE(isnan(Dval_get_fval(r))) << what;
            else
                EXPECT_EQ(Dval_get_fval(r), w.f) << what;
            return;
        }
        EXPECT_EQ(Dval_get_dvflags(r), DVF_INIT | DVF_ABSP) << what;
        // The body must belong to the target context, not to the one the source came from.
        EXPECT_EQ(Dval_get_utlval(r), ctx) << what;
        EXPECT_EQ(body_bytes(r), w.bytes) << what;
    }
};

struct Case {
    const char *what;
    // Functions rather than finished cells, so a source is built when its row runs and a row
    // cannot see changes an earlier one made.
    std::function<Dval()> source;
    std::function<Dval()> proto;
    // With 0 the source itself may be returned; with 1 a separate copy is wanted where the types
    // already agree.
    int copy;
    Want want;
};

TEST_F(ConvertTest, matrix_of_base_type_pairs)
{
    // Each of these makes a function that builds a cell later. Strings and binaries are made in
    // other, so a result that merely pointed at the source body would show the wrong context.
    auto I = [](int32_t v) { return [v] { return integer(v); }; };
    auto S = [this](const char *s) { return [this, s] { return string(other, s); }; };
    // Takes a std::string because some inputs contain NUL bytes; from a plain literal they would
    // be cut off at the first one.
    auto B = [this](std::string b) { return [this, b] { return binary(other, b); }; };
    auto F = [](float f) { return [f] { return fl(f); }; };
    auto X = [](int bt, int32_t v) { return [bt, v] { return scalar(bt, v); }; };
    auto P = [](int bt) { return [bt] { return uninit(bt); }; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats out of integer range end at the nearest limit. 2147483520 is 2^31 - 128, the largest
    // float below 2^31, and must still convert exactly, while 1e10 and infinity give the maximum.
    const float inf = std::numeric_limits<float>::infinity();

    // Some rows worked out: 16777217 is 2^24 + 1, which a float cannot hold, so it becomes
    // 16777216. 258 is 0x102 and is written high byte first as 00 00 01 02; the same order makes
    // the single byte 01 read back as 0x01000000. 1.0f has the bits 3F800000. String numbers
    // follow the C prefixes, so 017 is 15 and 0x1F is 31. 0.1f prints as 0.1000000014901161
    // because it is widened to double first.
    std::vector<Case> cases = {
        {"integer 5 to boolean", I(5), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 1)},
        {"integer -1 to boolean", I(-1), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 1)},
        {"integer 0 to boolean", I(0), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 0)},
        {"integer to float", I(3), P(BT_FLOAT), 0, flt(3.0f)},
        {"integer to float rounds", I(16777217), P(BT_FLOAT), 0, flt(16777216.0f)},
        {"integer to string", I(-42), P(BT_STRING), 1, text("-42")},
        {"smallest integer to string", I(I32MIN), P(BT_STRING), 0, text("-2147483648")},
        {"integer 258 to binary", I(258), P(BT_BINARY), 0, bytes(std::string("\x00\x00\x01\x02", 4))},
        {"integer -1 to binary", I(-1), P(BT_BINARY), 0, bytes("\xff\xff\xff\xff")},
        {"boolean 5 to string", X(BT_BOOLEAN, 5), P(BT_STRING), 0, text("TRUE")},
        {"boolean 0 to string", X(BT_BOOLEAN, 0), P(BT_STRING), 0, text("FALSE")},
        {"time 0 to string", X(BT_TIME, 0), P(BT_STRING), 0, text("Thu Jan  1 00:00:00 1970")},
        {"time to string", X(BT_TIME, 1000000000), P(BT_STRING), 0, text("Sun Sep  9 01:46:40 2001")},
        {"time -1 to string", X(BT_TIME, -1), P(BT_STRING), 0, text("Wed Dec 31 23:59:59 1969")},
        {"float -2.7 to integer", F(-2.7f), P(BT_INTEGER), 0, word(BT_INTEGER, -2)},
        {"float 2.7 to integer", F(2.7f), P(BT_INTEGER), 0, word(BT_INTEGER, 2)},
        {"largest float below 2^31 to integer", F(2147483520.0f), P(BT_INTEGER), 0, word(BT_INTEGER, 2147483520)},
        {"float -2^31 to integer", F(-2147483648.0f), P(BT_INTEGER), 0, word(BT_INTEGER, I32MIN)},
        {"huge float saturates", F(1e10f), P(BT_INTEGER), 0, word(BT_INTEGER, I32MAX)},
        {"huge negative float saturates", F(-1e10f), P(BT_INTEGER), 0, word(BT_INTEGER, I32MIN)},
        {"infinity saturates", F(inf), P(BT_INTEGER), 0, word(BT_INTEGER, I32MAX)},
        {"NaN to integer gives 0", F(nan), P(BT_INTEGER), 0, word(BT_INTEGER, 0)},
        {"float to string", F(1.5f), P(BT_STRING), 0, text("1.5")},
        {"float 0.1 to string widened", F(0.1f), P(BT_STRING), 0, text("0.1000000014901161")},
        {"float to binary", F(1.0f), P(BT_BINARY), 0, bytes(std::string("\x3f\x80\x00\x00", 4))},
        {"string 0x1F to integer", S("0x1F"), P(BT_INTEGER), 0, word(BT_INTEGER, 31)},
        {"string 017 to integer", S("017"), P(BT_INTEGER), 0, word(BT_INTEGER, 15)},
        {"string ' 42abc' to integer", S(" 42abc"), P(BT_INTEGER), 0, word(BT_INTEGER, 42)},
        {"string -12 to integer", S("-12"), P(BT_INTEGER), 0, word(BT_INTEGER, -12)},
        {"string abc to integer", S("abc"), P(BT_INTEGER), 0, word(BT_INTEGER, 0)},
        {"empty string to integer", S(""), P(BT_INTEGER), 0, word(BT_INTEGER, 0)},
        {"string beyond 32 bits saturates", S("99999999999"), P(BT_INTEGER), 0, word(BT_INTEGER, I32MAX)},
        {"string 0xFFFFFFFF saturates", S("0xFFFFFFFF"), P(BT_INTEGER), 0, word(BT_INTEGER, I32MAX)},
        {"string below 32 bits saturates", S("-99999999999"), P(BT_INTEGER), 0, word(BT_INTEGER, I32MIN)},
        {"string to float", S(" 3.25x"), P(BT_FLOAT), 0, flt(3.25f)},
        {"string abc to float", S("abc"), P(BT_FLOAT), 0, flt(0.0f)},
        {"string beyond float range", S("1e39"), P(BT_FLOAT), 0, flt(inf)},
        {"string below float range", S("-1e39"), P(BT_FLOAT), 0, flt(-inf)},
        {"string yes to boolean", S("yes"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 1)},
        {"string 1 to boolean", S("1"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 1)},
        {"string T to boolean", S("T"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 1)},
        {"string Yes to boolean", S("Yes"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 0)},
        {"string on to boolean", S("on"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 0)},
        {"empty string to boolean", S(""), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 0)},
        {"string ' yes' to boolean", S(" yes"), P(BT_BOOLEAN), 0, word(BT_BOOLEAN, 0)},
        {"string raw count to time", S("i1000"), P(BT_TIME), 0, word(BT_TIME, 1000)},
        {"ISO string to time", S("1970-01-02T00:00:00Z"), P(BT_TIME), 0, word(BT_TIME, 86400)},
        {"string that is no date to time", S("no date at all"), P(BT_TIME), 0, word(BT_TIME, -1)},
        {"string to binary", S("ab"), P(BT_BINARY), 0, bytes("ab")},
        {"empty string to binary", S(""), P(BT_BINARY), 0, bytes("")},
        {"binary 258 back to integer", B(std::string("\x00\x00\x01\x02", 4)), P(BT_INTEGER), 0,
         word(BT_INTEGER, 258)},
        {"binary reads its first four bytes", B("\x01\x02\x03\x04\x05"), P(BT_INTEGER), 0,
         word(BT_INTEGER, 0x01020304)},
        {"short binary reads as zero-padded", B("\x01"), P(BT_INTEGER), 0, word(BT_INTEGER, 0x01000000)},
        {"empty binary to integer", B(""), P(BT_INTEGER), 0, word(BT_INTEGER, 0)},
        {"binary to float", B(std::string("\x3f\x80\x00\x00", 4)), P(BT_FLOAT), 0, flt(1.0f)},
        {"binary to string", B("hi"), P(BT_STRING), 0, text("hi")},
        {"binary with a NUL to string", B(std::string("a\0b", 3)), P(BT_STRING), 0, text(std::string("a\0b", 3))},
        {"integer to itself", I(7), P(BT_INTEGER), 0, itself(0)},
        {"integer to generic", I(7), [] { return unassigned_generic(); }, 0, itself(1)},
        {"string to generic", S("x"), [] { return unassigned_generic(); }, 0, itself(1)},
        {"generic integer to integer", [] { return generic_of(integer(3)); }, P(BT_INTEGER), 0, itself(0)},
        {"generic integer to string", [] { return generic_of(integer(3)); }, P(BT_STRING), 0, message(5001)},
        {"generic to generic", [] { return generic_of(integer(3)); }, [] { return unassigned_generic(); }, 0,
         itself(1)},
        {"unassigned generic to integer", [] { return unassigned_generic(); }, P(BT_INTEGER), 0, refused},
        {"uninitialised string to integer", P(BT_STRING), P(BT_INTEGER), 0, unset(BT_INTEGER)},
        {"uninitialised integer to string", P(BT_INTEGER), P(BT_STRING), 1, unset(BT_STRING)},
        {"uninitialised binary to float", P(BT_BINARY), P(BT_FLOAT), 0, unset(BT_FLOAT)},
        /* Pairs outside the matrix. */
        {"enum to boolean", X(BT_ENUM, 1), P(BT_BOOLEAN), 0, refused},
        {"enum to compver", X(BT_ENUM, 1), P(BT_CV), 0, refused},
        {"compver to string", X(BT_CV, 1), P(BT_STRING), 0, refused},
        {"boolean to float", X(BT_BOOLEAN, 1), P(BT_FLOAT), 0, refused},
        {"boolean to binary", X(BT_BOOLEAN, 1), P(BT_BINARY), 0, refused},
        {"time to float", X(BT_TIME, 1), P(BT_FLOAT), 0, refused},
        {"time to binary", X(BT_TIME, 1), P(BT_BINARY), 0, refused},
        {"float to boolean", F(1.0f), P(BT_BOOLEAN), 0, refused},
        {"float to time", F(1.0f), P(BT_TIME), 0, refused},
        {"string to enum", S("1"), P(BT_ENUM), 0, refused},
        {"binary to boolean", B("\x01"), P(BT_BOOLEAN), 0, refused},
        {"binary to time", B("\x01"), P(BT_TIME), 0, refused},
        {"integer to void", I(1), P(BT_VOID), 0, refused},
        {"void to integer", P(BT_VOID), P(BT_INTEGER), 0, refused},
        {"void to generic", P(BT_VOID), [] { return unassigned_generic(); }, 0, refused},
        {"generic to void", [] { return generic_of(integer(3)); }, P(BT_VOID), 0, refused},
        {"pointer to generic", X(BT_PTR, 0), [] { return unassigned_generic(); }, 0, refused},
        {"integer to pointer", I(1), P(BT_PTR), 0, refused},
        {"pointer copied", X(BT_PTR, 0), P(BT_PTR), 1, refused},
        {"bad type", P(BT_BAD), P(BT_INTEGER), 0, refused},
        {"integer to composite", I(1), [this] { return cpst(ctx, {integer(0)}); }, 0, refused},
        {"composite to string", [this] { return cpst(other, {integer(1)}); }, P(BT_STRING), 0, refused},
        {"integer to array", I(1), [this] { return array_of(ctx, &int_proto); }, 0, refused},
        {"array to string", [this] { return array_of(other, &int_proto); }, P(BT_STRING), 0, refused},
        {"array of integers to array of strings", [this] { return array_of(other, &int_proto); },
         [this] { return array_of(ctx, &str_proto); }, 0, refused},
        {"table to array", [this] { return table_of(other, int_str); }, [this] { return array_of(ctx, &int_proto); },
         0, refused},
        /* Composites. */
        {"composite to a composite of its shape", [this] { return cpst(other, {integer(1), string(other, "a")}); },
         [this] { return cpst(ctx, {integer(0), uninit(BT_STRING)}); }, 0, itself(0)},
        {"composite to a larger composite", [this] { return cpst(other, {integer(1), integer(2)}); },
         [this] { return cpst(ctx, {integer(0), integer(0), integer(0)}); }, 0, message(4900)},
        {"composite of two integers to integer and string", [this] { return cpst(other, {integer(1), integer(2)}); },
         [this] { return cpst(ctx, {integer(0), uninit(BT_STRING)}); }, 0, message(4901)},
        {"nested member types differ", [this] { return cpst(other, {cpst(other, {integer(1)})}); },
         [this] { return cpst(ctx, {cpst(ctx, {uninit(BT_STRING)})}); }, 1, message(4901)},
        {"composite of two integers to array of integers", [this] { return cpst(other, {integer(1), integer(2)}); },
         [this] { return array_of(ctx, &int_proto); }, 0, count(BT_ARRAY, 2)},
        {"empty composite to array", [this] { return cpst(other, {}); }, [this] { return array_of(ctx, &int_proto); },
         0, count(BT_ARRAY, 0)},
        {"composite with a string to array of integers", [this] { return cpst(other, {integer(1), string(other, "a")}); },
         [this] { return array_of(ctx, &int_proto); }, 0, message(4403)},
        {"composite of integers to array of generics", [this] { return cpst(other, {integer(1)}); },
         [this] { return array_of(ctx, &gen_proto); }, 0, message(4403)},
        {"composite of keys and values to table",
         [this] { return cpst(other, {integer(1), string(other, "a"), integer(2), string(other, "b")}); },
         [this] { return table_of(ctx, int_str); }, 0, count(BT_TABLE, 2)},
        {"odd member count to table", [this] { return cpst(other, {integer(1), string(other, "a"), integer(2)}); },
         [this] { return table_of(ctx, int_str); }, 0, message(4502)},
        {"string in a key position to table", [this] { return cpst(other, {string(other, "a"), string(other, "b")}); },
         [this] { return table_of(ctx, int_str); }, 0, message(4503)},
    };
    /* Integers re-typed as the identifier and time types and back. */
    static const char *names[] = {"enum", "bindsite", "collector", "connector", "compver", "processor", "product", "time"};
    // Relies on the types from BT_ENUM to BT_TIME being consecutive and in the order of the eight
    // names; a type added between them needs a name here, or the index runs past the array.
    for (int bt = BT_ENUM; bt <= BT_TIME; bt++) {
        cases.push_back({names[bt - BT_ENUM], I(77), P(bt), 0, word(bt, 77)});
        // Uses a negative value to show that the word is carried over unchanged, without a range
        // check.
        cases.push_back({names[bt - BT_ENUM], X(bt, -5), P(BT_INTEGER), 0, word(BT_INTEGER, -5)});
    }
    // A boolean's word is passed on as it is, so 5 stays 5, while the opposite direction turns 5
    // into 1.
    cases.push_back({"boolean 5 to integer", X(BT_BOOLEAN, 5), P(BT_INTEGER), 0, word(BT_INTEGER, 5)});

    for (const Case &c : cases) {
        // The conversion may return this very cell or change its generic bit, so each row gets one
        // of its own.
        Dval src = c.source();
        Dval proto = c.proto();
        expect(c.what, &src, &proto, c.copy, c.want);
    }
}

TEST_F(ConvertTest, value_results_share_one_static_cell_and_own_their_bodies)
{
    Dval s = string(other, "12");
    Dval to_int = uninit(BT_INTEGER), to_str = uninit(BT_STRING);
    // The string 12 becomes an integer in the shared result cell; the next conversion of this kind
    // overwrites it.
    Dval *a = Dutl_convert(ctx, &s, &to_int, 1);
    Dval i = integer(5);
    Dval *b = Dutl_convert(ctx, &i, &to_str, 1);
    ASSERT_NE(a, nullptr);
    // From here on a no longer shows the integer, since both pointers name the cell that now holds
    // the string.
    EXPECT_EQ(a, b); /* the same cell on every call */
    // Copies the cell out of shared storage; the body it points at is not copied.
    Dval keep = *b;
    Mtx_close(other); /* the source's context goes; the new string lives in ctx */
    EXPECT_EQ(text_of(keep), "5");
    EXPECT_EQ(Dval_get_utlval(&keep), ctx);
}

TEST_F(ConvertTest, copy_flag_gives_the_source_or_a_separate_temporary_copy)
{
    Dval s = string(other, "abc");
    Dval proto = uninit(BT_STRING);
    // The types agree and no copy is asked for, so the source comes back untouched.
    EXPECT_EQ(Dutl_convert(ctx, &s, &proto, 0), &s);

    Dval *first = Dutl_convert(ctx, &s, &proto, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &s);
    // A different cell is not enough: the text itself must have been copied as well.
    EXPECT_NE(Dval_get_ptr(first), Dval_get_ptr(&s));
    EXPECT_EQ(Dval_get_utlval(first), ctx);
    Dval *second = Dutl_convert(ctx, &s, &proto, 1);
    EXPECT_NE(second, first); /* each copying cast takes the next temporary cell */
    Dval_tmpclear();
    // After the clear the first temporary cell is handed out again, so a pointer kept from before
    // now sees the new value.
    EXPECT_EQ(Dutl_convert(ctx, &s, &proto, 1), first);
    Mtx_close(other);
    EXPECT_EQ(text_of(*first), "abc");
}

TEST_F(ConvertTest, wrapping_in_a_generic_marks_the_source_or_a_copy)
{
    Dval gen = unassigned_generic();
    Dval s = string(other, "abc");
    // With the copy flag the generic bit goes on the copy, and the source stays a plain string.
    Dval *copy = Dutl_convert(ctx, &s, &gen, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &s);
    EXPECT_FALSE(Dval_is_generic(&s));
    EXPECT_EQ(Dval_get_basetype(copy), BT_GENERIC);
    // A generic reports BT_GENERIC as its base type; the type it holds has to be asked for
    // separately.
    EXPECT_EQ(Dval_get_gnrcbt(copy), BT_STRING);
    EXPECT_EQ(Dval_get_utlval(copy), ctx);
    Mtx_close(other);
    // The bit is taken off a local cell so that the content can be read as an ordinary string.
    Dval held = *copy;
    Dval_set_generic(&held, 0);
    EXPECT_EQ(text_of(held), "abc");

    /* An inline composite is part of its container: it is wrapped as a copy. */
    Dval outer = cpst(ctx, {cpst(ctx, {integer(4)})});
    // Slot 0 of the body is the size cell, so the first member is one further on.
    Dval *inner = Cpst_getbody(&outer) + 1;
    Dval saved = *inner;
    // No copy is asked for, but setting the generic bit on this cell would change the composite
    // that contains it.
    Dval *wrapped = Dutl_convert(ctx, inner, &gen, 0);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(wrapped, inner);
    EXPECT_EQ(memcmp(inner, &saved, sizeof saved), 0);
    // A relative offset has meaning only inside the container, so the wrapped copy must use an
    // absolute address.
    EXPECT_TRUE(Dval_is_absp(wrapped));
    EXPECT_EQ(Dval_get_gnrcbt(wrapped), BT_COMP);
}

TEST_F(ConvertTest, generic_cast_unwraps_or_keeps_the_generic_bit)
{
    Dval to_str = uninit(BT_STRING), to_int = uninit(BT_INTEGER);
    Dval g = generic_of(integer(3));
    // The generic holds an integer, so asking for a string fails with 5001; no conversion of the
    // held value is tried, and the bit must survive for the cast further down.
    EXPECT_EQ(Gnrc_cast(ctx, &g, &to_str, 0), nullptr);
    EXPECT_EQ(estk_top(0), 5001);
    EXPECT_TRUE(Dval_is_generic(&g));

    Dval gs = generic_of(string(other, "x"));
    Dval *copy = Gnrc_cast(ctx, &gs, &to_str, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &gs);
    EXPECT_TRUE(Dval_is_generic(&gs)); /* the source stays a generic */
    EXPECT_FALSE(Dval_is_generic(copy));
    EXPECT_EQ(Dval_get_utlval(copy), ctx);
    EXPECT_NE(Dval_get_ptr(copy), Dval_get_ptr(&gs));

    // Without the copy flag the cast works on the cell itself: g loses its generic bit here and is
    // a plain integer afterwards.
    Dval *same = Gnrc_cast(ctx, &g, &to_int, 0);
    EXPECT_EQ(same, &g);
    EXPECT_FALSE(Dval_is_generic(&g));
    EXPECT_EQ(Dval_get_basetype(&g), BT_INTEGER);
    EXPECT_EQ(Dval_get_ival(&g), 3);
}

TEST_F(ConvertTest, composite_casts_copy_into_the_context)
{
    Dval src = cpst(other, {integer(1), string(other, "m")});
    Dval proto = cpst(ctx, {integer(0), uninit(BT_STRING)});
    Dval *copy = Dutl_convert(ctx, &src, &proto, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &src);
    EXPECT_EQ(Dval_get_utlval(copy), ctx);

    Dval eproto = uninit(BT_STRING);
    Dval arr = array_of(ctx, &eproto);
    Dval strs = cpst(other, {string(other, "a"), string(other, "b")});
    Dval *spread = Dutl_convert(ctx, &strs, &arr, 0);
    ASSERT_NE(spread, nullptr);
    // The elements have a context of their own below ctx, so closing that one context releases
    // them together.
    EXPECT_EQ(Mtx_parent(Dary_elmtmtxid(spread)), ctx);
    // Frees the source texts before anything is read, so the comparisons below succeed only if the
    // strings were copied.
    Mtx_close(other);
    // Index 2, since slot 0 is the size cell and slot 1 the integer.
    EXPECT_EQ(text_of(Cpst_getbody(copy)[2]), "m");
    ASSERT_EQ(Dary_size(spread), 2);
    EXPECT_EQ(text_of(*Dary_index(spread, 0, 0)), "a");
    EXPECT_EQ(text_of(*Dary_index(spread, 1, 0)), "b");
    EXPECT_EQ(Dval_get_utlval(Dary_index(spread, 1, 0)), Dary_elmtmtxid(spread));
}

TEST_F(ConvertTest, spreading_into_an_initialised_array_type_leaves_it_alone)
{
    Dval type = array_of(ctx, &int_proto);
    Dval one = integer(9);
    // The insert gives the array a value, so its pointer no longer refers to a bare prototype and
    // the conversion has to find the element type from a filled array.
    ASSERT_EQ(Dary_insert(&type, 0, &one), 1);
    Dval comp = cpst(ctx, {integer(1), integer(2), integer(3)});
    Dval *r = Dutl_convert(ctx, &comp, &type, 0);
    ASSERT_NE(r, nullptr);
    // The three elements must go into a new array; the one used as the type keeps its single
    // element.
    EXPECT_NE(Dval_get_ptr(r), Dval_get_ptr(&type));
    EXPECT_EQ(Dary_size(r), 3);
    EXPECT_EQ(Dary_size(&type), 1);
    EXPECT_EQ(Dval_get_ival(Dary_index(r, 2, 0)), 3);
}

TEST_F(ConvertTest, composite_elements_are_refused_without_ending_the_process)
{
    Dval eproto = cpst(ctx, {integer(0)});
    Dval arr = array_of(ctx, &eproto);
    Dval comp = cpst(other, {cpst(other, {integer(1)}), cpst(other, {integer(2)})});
    // The elements have exactly the shape of the prototype and are refused all the same, with the
    // message for an unsuitable member.
    EXPECT_EQ(Dutl_convert(ctx, &comp, &arr, 0), nullptr);
    EXPECT_EQ(estk_top(0), 4403);
    // A context opened for the elements on the way must have been closed again.
    EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD);
}

TEST_F(ConvertTest, uninitialised_composites_convert_to_nothing)
{
    // Has the composite type but no body to read. Unlike an uninitialised string or integer, it
    // gives null rather than an empty cell of the target type.
    Dval blank = uninit(BT_COMP);
    Dval arr = array_of(ctx, &int_proto);
    Dval proto = cpst(ctx, {integer(0)});
    Dval gen = unassigned_generic();
    EXPECT_EQ(Dutl_convert(ctx, &blank, &arr, 0), nullptr);
    EXPECT_EQ(Dutl_convert(ctx, &blank, &proto, 0), nullptr);
    EXPECT_EQ(Dutl_convert(ctx, &blank, &gen, 1), nullptr);
    Dval full = cpst(ctx, {integer(1)});
    // The same holds when the prototype is the one without a body.
    EXPECT_EQ(Dutl_convert(ctx, &full, &blank, 0), nullptr);
    EXPECT_TRUE(estk_empty(0));
}

/* Every allocation a conversion makes failing in turn: the result is null and the
 * target context holds nothing new. */
TEST_F(ConvertTest, allocation_failure_leaves_nothing_allocated)
{
    // Three strings, so that a failure can also strike after some elements have already been
    // copied.
    Dval strs = cpst(other, {string(other, "a"), string(other, "b"), string(other, "c")});
    Dval eproto = uninit(BT_STRING);
    Dval arr = array_of(ctx, &eproto);
    Dval sproto = uninit(BT_STRING), bproto = uninit(BT_BINARY);
    Dval s = string(other, "text"), i = integer(12);
    Dval cproto = cpst(ctx, {uninit(BT_STRING), uninit(BT_STRING), uninit(BT_STRING)});
    // The cells are reused for every attempt, so this also relies on a failed conversion leaving
    // its source and prototype usable.
    struct Step {
        const char *what;
        Dval *src;
        Dval *proto;
        int copy;
    } steps[] = {
        {"composite to array of strings", &strs, &arr, 0},
        {"integer to string", &i, &sproto, 0},
        {"string to binary", &s, &bproto, 0},
        {"string copied", &s, &sproto, 1},
        {"composite copied", &strs, &cproto, 1},
    };
    /* Closing a context needs the close list, which the first close makes: make it now,
     * so a cleanup after a failed allocation does not itself need memory. */
    Mtx_close(MTX_OPEN());
    for (const Step &st : steps) {
        int blocks = Mtx_block_count(ctx);
        bool succeeded = false;
        int failures = 0;
        // Makes the first allocation fail, then the second, and so on until none is hit. A
        // conversion with three allocations fails for nth 1 to 3 and succeeds at 4, giving three
        // failures. The limit of 50 ends the loop if it never succeeds.
        for (int nth = 1; nth < 50 && !succeeded; nth++) {
            Dval_tmpclear();
            estk_clear(0);
            acc_test::FailingAlloc::arm(nth);
            Dval *r = Dutl_convert(ctx, st.src, st.proto, st.copy);
            // Switched off before any check runs, so that a failure still waiting cannot hit the
            // test's own work.
            acc_test::FailingAlloc::disarm();
            if (r == nullptr) {
                failures++;
                // The count must be back at its starting value after every failure, whichever
                // allocation was hit.
                EXPECT_EQ(Mtx_block_count(ctx), blocks) << st.what << " failing call " << nth;
                EXPECT_EQ(Mtx_first_child(ctx), MTXID_BAD) << st.what << " failing call " << nth;
                continue;
            }
            succeeded = true;
            Dval made = *r;
            // Frees the successful result through a copy of its cell; the block count then shows
            // that everything made belonged to that result.
            Dutl_free(&made);
            EXPECT_EQ(Mtx_block_count(ctx), blocks) << st.what;
        }
        EXPECT_TRUE(succeeded) << st.what;
        // At least one attempt must have failed, or the step would pass without ever testing a
        // cleanup.
        EXPECT_GT(failures, 0) << st.what;
    }
}

} // namespace
