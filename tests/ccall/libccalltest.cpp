/*
 * libccalltest.cpp - a C library of built-ins for the tests, loaded at run time as the
 * module "libccalltest". Every function takes and returns pointer-sized words; results
 * live in static buffers, which the engine copies at once. It links nothing of the
 * engine: the engine functions it calls are resolved against the test program, which
 * exports them.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {

/* Engine functions, called back by name. */
void estk_push(int32_t sev, const char *file, int line, int rsv, int msgno, ...);
int estk_top(int tag);
extern int trace_abort;

intptr_t ct_add(intptr_t a, intptr_t b) { return static_cast<int32_t>(a) + static_cast<int32_t>(b); }

intptr_t ct_ten(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g, intptr_t h,
                intptr_t i, intptr_t j)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}

/* Half of a float argument, as the float's bit pattern. */
intptr_t ct_half(intptr_t bits)
{
    uint32_t in = static_cast<uint32_t>(bits);
    float f;
    memcpy(&f, &in, sizeof f);
    f /= 2.0f;
    uint32_t out;
    memcpy(&out, &f, sizeof out);
    return static_cast<intptr_t>(out);
}

intptr_t ct_greet(intptr_t text)
{
    static char buf[256];
    snprintf(buf, sizeof buf, "hello, %s", reinterpret_cast<const char *>(text));
    return reinterpret_cast<intptr_t>(buf);
}

/* The squares 1 .. n*n, 0-ended (n at most 9). */
intptr_t ct_squares(intptr_t n)
{
    static int32_t values[10];
    int32_t k = static_cast<int32_t>(n) < 9 ? static_cast<int32_t>(n) : 9;
    for (int32_t i = 0; i < k; i++)
        values[i] = (i + 1) * (i + 1);
    values[k] = 0;
    return reinterpret_cast<intptr_t>(values);
}

intptr_t ct_words(void)
{
    static const char *words[] = {"alpha", "beta", "gamma", nullptr};
    return reinterpret_cast<intptr_t>(words);
}

/* Calls back into the engine: pushes the message and answers the stack's top number. */
intptr_t ct_callback(intptr_t msgno)
{
    estk_push(2, "libccalltest", 1, 0, static_cast<int>(msgno), "from the library", static_cast<const char *>(nullptr));
    return estk_top(0);
}

/* Asks the engine to stop the running program. */
intptr_t ct_abort(void)
{
    trace_abort = 1;
    return 1;
}

}
