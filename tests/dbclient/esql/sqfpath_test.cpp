/* Fast-path routine calls against scripted replies: look-up with and without the
 * routine's description, a failed look-up, calls whose results fit, do not fit, or come
 * back NULL into a variable without a buffer. */
#include "dbclient/esql/sqwire_fixture.h"

#include <stdlib.h>

#include <string>

#include "esql/sqfpath.h"
#include "types/int8.h"

using sqfake::Bytes;
using sqfake::Wire;

namespace {

// The tests feed a scripted server reply, call the look-up or the fast-path call, and then check
// the return code, the caller's variables and often the request bytes. The reply is fed first
// because the call reads it before it returns. A look-up turns a routine name into a handle, and a
// call sends such a handle with its arguments. Returned values go through an sqlda into host
// variables and their indicators.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the 10-byte stored form that the descriptions carry: the number is converted to a
// tqz_int8_t, which stint8 then writes out as bytes.
Bytes int8(int64_t v)
{
    tqz_int8_t x;
    biginttotqz_int8(v, &x);
    char b[10];
    stint8(&x, b);
    return Bytes(b, b + 10);
}

struct SqFpath : SqWire {};

TEST_F(SqFpath, a_lookup_without_description_returns_only_the_handle)
{
    feed(cat({Wire().i16(101).i32(77), Wire().i16(12)}));
    int32_t handle = 0;
    EXPECT_EQ(_sqgetroutine("tsr_add", nullptr, &handle, tcb), 0);
    EXPECT_EQ(handle, 77);
    Bytes sent = fake.take();
    EXPECT_EQ(sent, cat({Wire().i16(101).text("tsr_add").i16(0), Wire().i16(12)}));
}

TEST_F(SqFpath, a_lookup_with_description_fills_it)
{
    /* The flag byte and the kinds are single bytes on the wire. */
    Bytes d;
    // The description comes before the handle. Each of the two entries is a kind byte, a 16-bit
    // word and a 32-bit word, and the final zero is the count of the second list. The single bytes
    // have no padding, so the fields after them start at once.
    d = cat({Wire().i16(104), int8(5), Wire().i32(11), Bytes{3}, Wire().i32(22), int8(33), Wire().i32(44).i16(2),
             Bytes{1}, Wire().i16(-7).i32(100), Bytes{2}, Wire().i16(8).i32(200), Wire().i16(0)});
    feed(cat({d, Wire().i16(101).i32(9), Wire().i16(12)}));
    RoutineDesc rd{};
    int32_t handle = 0;
    ASSERT_EQ(_sqgetroutine("tsr_add", &rd, &handle, tcb), 0) << sqlca.sqlerrm;
    EXPECT_EQ(handle, 9);
    EXPECT_EQ(rd.tag, SQ_FPDESC_TAG);
    EXPECT_EQ(rd.routine_id, 5);
    EXPECT_EQ(rd.word1, 11);
    EXPECT_EQ(rd.flag, 3);
    EXPECT_EQ(rd.word2, 22);
    EXPECT_EQ(rd.word3, 33);
    EXPECT_EQ(rd.word4, 44);
    ASSERT_EQ(rd.count1, 2);
    EXPECT_EQ(rd.kinds1[0], 1);
    EXPECT_EQ(rd.entries1[0].w0, -7) << "sign-extended";
    EXPECT_EQ(rd.entries1[1].w1, 200);
    EXPECT_EQ(rd.count2, 0);
    Bytes sent = fake.take();
    EXPECT_EQ(Bytes(sent.end() - 4, sent.end()), (Bytes{0, 1, 0, 12})) << "description flag 1, end";
    // Pairs with the successful look-up that filled the description.
    sq_fpdesc_free(&rd);
}

TEST_F(SqFpath, a_failed_lookup_leaves_the_targets_alone)
{
    feed(cat({Wire().i16(13).i16(-674).i16(0).i16(0).text("nosuch"), Wire().i16(12)}));
    RoutineDesc rd{};
    // Marker values: a failed look-up must not clear or half fill its targets.
    rd.word1 = 1234;
    int32_t handle = -5;
    EXPECT_EQ(_sqgetroutine("nosuch", &rd, &handle, tcb), -674);
    EXPECT_EQ(handle, -5);
    EXPECT_EQ(rd.word1, 1234);
}

TEST_F(SqFpath, results_go_into_the_result_variables)
{
    int a = 20, b = 22;
    sqlvar in[2] = {};
    in[0].sqltype = CINTTYPE;
    in[0].sqllen = 4;
    in[0].sqldata = reinterpret_cast<char *>(&a);
    // The copy takes over type and length, so only the data pointer has to change.
    in[1] = in[0];
    in[1].sqldata = reinterpret_cast<char *>(&b);
    int sum = 0;
    // Room for three characters and the NUL: "forty" is stored as "for", and its indicator gets
    // the full length of 5.
    char text[4] = {};
    // The 9s make a stored 0 differ from an indicator that was never written.
    int16_t ind[2] = {9, 9};
    sqlvar out[2] = {};
    out[0].sqltype = CINTTYPE;
    out[0].sqllen = 4;
    out[0].sqldata = reinterpret_cast<char *>(&sum);
    out[0].sqlind = &ind[0];
    out[1].sqltype = CCHARTYPE;
    out[1].sqllen = sizeof text;
    out[1].sqldata = text;
    out[1].sqlind = &ind[1];
    sqlda args{2, in, {}, 1, 0, 0}, res{2, out, {}, 1, 0, 0};
    // After the count of 2, each value brings its type, an indicator, one more word and then its
    // data.
    feed(cat({Wire().i16(103).i16(2).i16(2).i16(0).i16(0).i32(42), Wire().i16(0).i16(0).i16(0).text("forty"),
              Wire().i16(12)}));
    EXPECT_EQ(_sqfastpath(9, &args, &res, nullptr, tcb), 0) << sqlca.sqlerrm;
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(ind[0], 0);
    EXPECT_STREQ(text, "for");
    EXPECT_EQ(ind[1], 5) << "cut: the full length";
    Bytes sent = fake.take();
    ASSERT_GE(sent.size(), 10u);
    // These 10 bytes are the message number 102, the handle 9 as 32 bits, the argument count 2 and
    // a zero word.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), (Wire().i16(102).i32(9).i16(2).i16(0).b));
}

TEST_F(SqFpath, more_values_than_results_store_nothing)
{
    int x = 7, y = 8;
    sqlvar out[2] = {};
    for (int i = 0; i < 2; i++) {
        out[i].sqltype = CINTTYPE;
        out[i].sqllen = 4;
    }
    out[0].sqldata = reinterpret_cast<char *>(&x);
    out[1].sqldata = reinterpret_cast<char *>(&y);
    sqlda res{2, out, {}, 1, 0, 0};
    // Three values for two results. All must be read although none is stored, or the closing 12
    // would be taken for something else.
    Wire three = Wire().i16(103).i16(3);
    for (int i = 0; i < 3; i++)
        three.i16(2).i16(0).i16(0).i32(100 + i);
    feed(cat({three, Wire().i16(12)}));
    EXPECT_EQ(_sqfastpath(9, nullptr, &res, nullptr, tcb), -254);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_TRUE(connected()) << "the values were read in step";
}

TEST_F(SqFpath, a_null_into_a_character_variable_without_buffer)
{
    int16_t ind = 0;
    sqlvar out[1] = {};
    // sqldata stays null from the initialiser and the length is 0, so the call has to supply a
    // buffer itself.
    out[0].sqltype = CVCHARTYPE;
    out[0].sqllen = 0;
    out[0].sqlind = &ind;
    sqlda res{1, out, {}, 1, 0, 0};
    // The indicator of -1 marks the NULL, and no data follows it.
    feed(cat({Wire().i16(103).i16(1).i16(13).i16(-1).i16(0), Wire().i16(12)}));
    EXPECT_EQ(_sqfastpath(3, nullptr, &res, nullptr, tcb), 0);
    EXPECT_EQ(ind, -1);
    ASSERT_NE(out[0].sqldata, nullptr);
    EXPECT_EQ(out[0].sqllen, 1);
    EXPECT_EQ(out[0].sqldata[0], 0);
    // The one-byte buffer, holding just the NUL, came from the call and belongs to the caller, who
    // frees it.
    free(out[0].sqldata);
}

TEST_F(SqFpath, no_connection_is_an_error)
{
    unbind();
    int32_t h = 0;
    EXPECT_EQ(_sqgetroutine("x", nullptr, &h, tcb), -1803);
    // Bound again, so that the fixture is torn down in its usual state.
    bind();
}

} // namespace
