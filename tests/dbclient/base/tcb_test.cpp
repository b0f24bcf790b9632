// Control blocks and error slots: creation on first use, the flag setters, the scratch
// buffer's growth, out of memory, and the thread primitives.
#define QVD_SRC "tests/dbclient/base/tcb_test"
#include "base/tcb.h"

#include "base/bmem.h"
#include "base/gstr.h"
#include "dbbase_fixture.h"

#include <unistd.h>

namespace {

using Tcb = DbBaseTest;

TEST_F(Tcb, error_slots_create_the_general_block_on_first_use)
{
    // This holds only because nothing has touched the general block yet: the get_toerrno call on
    // the next line creates it.
    EXPECT_EQ(gentcb, nullptr);
    EXPECT_EQ(get_toerrno(), 0);
    ASSERT_NE(gentcb, nullptr);
    EXPECT_EQ(gentcb->msg_fd, -1);
    EXPECT_EQ(set_toerrno(-1213), -1213);
    EXPECT_EQ(get_toerrno(), -1213);
    EXPECT_EQ(set_glserror(-23101), -23101);
    EXPECT_EQ(get_glserror(), -23101);
    EXPECT_EQ(getgenerr(), 0);
}

TEST_F(Tcb, flags_and_float_format)
{
    EXPECT_EQ(tqzGEN_getFloatType(), 0);
    EXPECT_EQ(tqzGEN_setFloatType(1), 1);
    EXPECT_EQ(tqzGEN_getFloatType(), 1);
    EXPECT_EQ(gget_dbver(), 0);
    EXPECT_EQ(gset_dbver(0), 0);
    // Setting 0 returns the argument, yet the getter then answers 0x10, so a version set to 0
    // differs from one never set.
    EXPECT_EQ(gget_dbver(), 0x10);
    EXPECT_EQ(gen_setansidb(0x10001), 0x10001);
    // The full argument is returned, but ansidb itself ends up as 1 and not 0x10001.
    EXPECT_EQ(ansidb, 1);
    EXPECT_EQ(AllDestructor(7), 7);
    EXPECT_EQ(FreeAllTcbs(8), 8);
}

TEST_F(Tcb, out_of_memory_answers_the_documented_fallbacks_and_retries)
{
    // While allocation fails, the getters answer fixed codes and set_toerrno still returns its
    // argument, although there is no block to keep it in.
    dbb_fail_allocs(1);
    EXPECT_EQ(CheckGenInit(), nullptr);
    EXPECT_EQ(get_toerrno(), TCB_NOMEM);
    EXPECT_EQ(set_toerrno(-5), -5);
    EXPECT_EQ(get_glserror(), TCB_NOMEM);
    EXPECT_EQ(tqzGEN_getFloatType(), -1);
    EXPECT_EQ(CheckOsInit(), nullptr);
    EXPECT_EQ(gentcb, nullptr);
    EXPECT_EQ(ostcb, nullptr);
    dbb_fail_allocs(0);
    // The failure is not remembered: both pointers stayed null, so the next call tries again and
    // succeeds.
    EXPECT_NE(CheckGenInit(), nullptr);
    EXPECT_NE(CheckOsInit(), nullptr);
}

TEST_F(Tcb, os_block_copies_the_character_tables)
{
    Ostcb *o = CheckOsInit();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->be_fd[0], -1);
    EXPECT_EQ(o->be_fd[1], -1);
    EXPECT_EQ(o->conn_id, -1);
    // The block starts with its own copy of the global class and case tables.
    EXPECT_EQ(memcmp(o->ctype, _zqctype, 258), 0);
    EXPECT_EQ(memcmp(o->upmap, _zq2upmap, 256), 0);
    // The argument is not echoed: the answer is -1 until a connection is set, then that
    // connection.
    EXPECT_EQ(tqz_osgetconn(-9), -1);
    EXPECT_EQ(tqz_ossetconn(4), 4);
    EXPECT_EQ(tqz_osgetconn(-9), 4);
    EXPECT_EQ(getoserr(), 0);
}

TEST_F(Tcb, scratch_buffer_grows_in_steps_of_128_and_is_reused)
{
    char *a = getosbuf(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ostcb->scratch_size, 128);
    // One byte more than 128 rounds up to 256. A later request for 100 fits into that and gets the
    // same pointer back, so its content replaces the earlier one.
    char *b = getosbuf(129);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ostcb->scratch_size, 256);
    EXPECT_EQ(getosbuf(100), b);
    EXPECT_EQ(ostcb->scratch_size, 256);
    dbb_fail_allocs(1);
    EXPECT_EQ(getosbuf(1000), nullptr);
    dbb_fail_allocs(0);
    // After a failed growth the size is 0, so the old buffer no longer counts and the next request
    // starts afresh.
    EXPECT_EQ(ostcb->scratch_size, 0);
}

TEST_F(Tcb, allocation_wrappers_and_empty_primitives)
{
    char *p = static_cast<char *>(meAlloc(nullptr, 16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0);
    p = static_cast<char *>(meRealloc(nullptr, p, 32));
    EXPECT_EQ(meFree(nullptr, p), 0);
    EXPECT_EQ(meFree(nullptr, nullptr), -1);
    // The 5 shows that the call really writes the 0. The mutex calls below accept even a null
    // pointer and answer 0.
    int cond = 5;
    EXPECT_EQ(tqzOS_condInit(&cond), 0);
    EXPECT_EQ(cond, 0);
    EXPECT_EQ(tqzOS_mutexLock(nullptr), 0);
    EXPECT_EQ(tqzOS_mutexTryLock(nullptr), 0);
    EXPECT_EQ(checkOsApi(), 0);
}

TEST_F(Tcb, ggetcwd_without_a_converter_is_getcwd)
{
    char buf[1026];
    char want[1026];
    ASSERT_NE(getcwd(want, sizeof want), nullptr);
    EXPECT_EQ(ggetcwd(buf), 0);
    EXPECT_STREQ(buf, want);
}

TEST_F(Tcb, sqlidebug_of_a_bad_binary_form_is_reported)
{
    setenv("SQLIDEBUG", "2", 1);
    // Capture has to start before CheckOsInit, since that call reads SQLIDEBUG and reports the bad
    // value. The block is made all the same.
    testing::internal::CaptureStderr();
    ASSERT_NE(CheckOsInit(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid syntax for SQLIDEBUG environment variable.\n");
}

} // namespace
