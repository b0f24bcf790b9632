/*
 * glext_test.cpp - the hook slots, their dispatchers and the dynamic-loader wrappers.
 * Each test runs in a process of its own, so the process-wide slots start empty.
 */
#define QVD_SRC "tests/dbclient/gls/glext_test"
#include "gls/glext.h"
#include "fresh_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// The error number is the single field, so the tests can compare the address _gl_ext_errno returns
// with &h.err and read what gl_setextfunc leaves behind.
struct Handle {
    int32_t err;
};

// Nothing resets this counter. The expected count of 1 therefore holds for one run of the hook
// test in a process.
int malloc_calls = 0;
void *counting_malloc(size_t n)
{
    malloc_calls++;
    return malloc(n);
}

// The name is ignored, so a result of "hooked" proves the hook ran. The array is static because
// the caller reads it after the return.
char *fixed_getenv(const char *)
{
    static char value[] = "hooked";
    return value;
}

TEST(GlsHooks, before_any_hook_the_defaults_serve)
{
    QVD_FRESH_PROCESS(); /* what the process reads once */
    Handle h{0};
    EXPECT_EQ(_gl_ext_func, 0);
    EXPECT_EQ(_gl_ext_errno(&h), &h.err);
    void *p = _gl_ext_malloc(16);
    ASSERT_NE(p, nullptr);
    _gl_ext_free(p);
    EXPECT_EQ(_gl_ext_UCA(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(GlsHooks, setting_a_slot_to_null_sets_the_flag_and_keeps_the_default)
{
    Handle h{0};
    EXPECT_EQ(gl_setextfunc(&h, GL_EXT_MALLOC, nullptr), 0);
    // A null registration still raises the flag, so the dispatcher has to cope with a raised flag
    // and an empty slot.
    EXPECT_EQ(_gl_ext_func, 1);
    void *p = _gl_ext_malloc(8);
    EXPECT_NE(p, nullptr);
    _gl_ext_free(p);
}

TEST(GlsHooks, slots_outside_the_table_are_refused_with_error_9)
{
    struct Case {
        int slot;
        int rc;
        int32_t err;
    };
    // Valid slots run from 0 to 20. The cases take both ends and the first number beyond each.
    const Case cases[] = {{21, -1, 9}, {-1, -1, 9}, {20, 0, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        Handle h{0};
        EXPECT_EQ(gl_setextfunc(&h, c.slot, nullptr), c.rc) << c.slot;
        EXPECT_EQ(h.err, c.err) << c.slot;
    }
}

TEST(GlsHooks, a_registered_hook_is_called_with_the_dispatchers_arguments)
{
    Handle h{0};
    ASSERT_EQ(gl_setextfunc(&h, GL_EXT_MALLOC, reinterpret_cast<GlExtFunc>(counting_malloc)), 0);
    ASSERT_EQ(gl_setextfunc(&h, GL_EXT_GETENV, reinterpret_cast<GlExtFunc>(fixed_getenv)), 0);
    void *p = _gl_ext_malloc(4);
    EXPECT_EQ(malloc_calls, 1);
    // The hook took this block from plain malloc, so plain free is its match.
    free(p);
    EXPECT_STREQ(_gl_ext_getenv("ANY"), "hooked");
    EXPECT_EQ(_gl_get_ext_funcptr(GL_EXT_MALLOC), reinterpret_cast<GlExtFunc>(counting_malloc));
}

TEST(GlsHooks, the_default_date_and_time_are_todays_local_ones)
{
    // Only year and month are compared below, so passing midnight between the two clock readings
    // matters just at the end of a month.
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    GlDate d{};
    EXPECT_EQ(_gl_ext_currdate(&d), 0);
    EXPECT_EQ(d.year, lt.tm_year + 1900);
    EXPECT_EQ(d.month, lt.tm_mon + 1);
    GlTm t{};
    // A nonzero start value shows that the call clears the field.
    t.tm_spare1 = 7;
    EXPECT_EQ(_gl_ext_currtime(&t), 0);
    EXPECT_EQ(t.tm_usec, 0);
    EXPECT_EQ(t.tm_year, lt.tm_year);
    EXPECT_EQ(t.tm_spare1, 0);
}

TEST(GlsDynamicLoading, a_missing_library_keeps_the_loader_message_and_the_path)
{
    GlDllHandle h{};
    EXPECT_EQ(tqzx_dlopen(&h, "/nonexistent/libnothing.so", GL_DL_NOW_GLOBAL), -1);
    // A failure reported by the loader gives code -1, while a handle with no library gives -2 in
    // the next test.
    EXPECT_EQ(h.code, -1);
    ASSERT_NE(h.errtext, nullptr);
    EXPECT_NE(strstr(h.errtext, "libnothing"), nullptr);
    ASSERT_NE(h.path, nullptr);
    EXPECT_STREQ(h.path, "/nonexistent/libnothing.so");
    // Both strings belong to the caller after a failed open.
    free(h.errtext);
    free(h.path);
}

TEST(GlsDynamicLoading, lookups_without_a_library_answer_internal_error)
{
    GlDllHandle h{};
    // Starting from a non-null pointer proves that a failed lookup stores null.
    void *fn = reinterpret_cast<void *>(1);
    EXPECT_EQ(tqzx_dlsym(&h, &fn, "x"), -1);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(h.code, -2);
    EXPECT_STREQ(h.errtext, "Internal Error");
    free(h.errtext);
    EXPECT_EQ(tqzx_dlsym(nullptr, &fn, "x"), -1);
    EXPECT_EQ(tqzx_dlclose(&h), -1);
    EXPECT_EQ(tqzx_dlerror(nullptr), -1);
}

TEST(GlsDynamicLoading, a_loaded_library_answers_its_symbols)
{
    GlDllHandle h{};
    ASSERT_EQ(tqzx_dlopen(&h, "libc.so.6", GL_DL_NOW_GLOBAL), 0) << h.errtext;
    void *fn = nullptr;
    EXPECT_EQ(tqzx_dlsym(&h, &fn, "strlen"), 0);
    EXPECT_NE(fn, nullptr);
    // A failed lookup leaves the library open, since the close below still succeeds.
    EXPECT_EQ(tqzx_dlsym(&h, &fn, "no_such_symbol_here"), -1);
    EXPECT_EQ(h.code, -1);
    EXPECT_EQ(tqzx_dlclose(&h), 0);
    // Closing clears the path, which leaves just the message of the failed lookup to free.
    EXPECT_EQ(h.path, nullptr);
    free(h.errtext);
}

} // namespace
