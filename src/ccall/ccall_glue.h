/*
 * ccall_glue.h - the caller every built-in row instantiates, and the compile-time check
 * that a C function fits its row's declaration. Private to src/ccall: included by the
 * glue sources ZRF_<module>.cpp through ccall_table.inc.
 *
 * The caller of a row (Ccall_caller<function, result, npass, codes...>):
 *   1. stores the bare C function name in the result record;
 *   2. refuses a count other than the declared one (3900);
 *   3. compares the codes in order and refuses at the first difference (3901);
 *   4. calls the function with the first npass words (all of them for npass -1),
 *      each turned into the parameter's C type without conversion of the value;
 *   5. stores the return value under the declared code unless the result is none;
 *   6. answers 1.
 * It never converts, copies or frees an argument and never pushes anything else.
 *
 * Parameter and result types a code admits (anything else fails to compile):
 *   INT       integral types of at most 32 bits (int, int32_t, unsigned)
 *   FLOAT     float
 *   STRING    char *, const char *
 *   BINARY    Bnry *, const Bnry *
 *   INTARRAY  int32_t *, const int32_t *
 *   FLTARRAY  float *, const float *
 *   STRARRAY  char **, const char **, char *const *, const char *const *
 *   DVAL      Dval *, const Dval * (arguments only)
 *   BNYARRAY  Bnry **, Bnry *const * (and the const-body forms)
 * A result declared none ignores what the function returns, void included.
 */
#ifndef QVD_CCALL_CCALL_GLUE_H
#define QVD_CCALL_CCALL_GLUE_H

#include <stdint.h>
#include <string.h>

#include <concepts>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ccall/ccall_tables.h"

struct Bnry;
struct Dval;

namespace ccall_glue {

/* The short code names the row lists use. */
#define CCALL_GLUE_SHORT(no, c, shortname) constexpr int32_t shortname = c;
CCALL_TYPES(CCALL_GLUE_SHORT)
#undef CCALL_GLUE_SHORT

template <typename... A> constexpr int32_t nargs(A...) { return static_cast<int32_t>(sizeof...(A)); }

template <typename T, typename... U> constexpr bool one_of = (std::is_same_v<T, U> || ...);

/* Whether a C type is the C form of a code (see above). */
template <int32_t Code, typename T> constexpr bool fits()
{
    if constexpr (Code == INT)
        return std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4;
    else if constexpr (Code == FLOAT)
        return std::is_same_v<T, float>;
    else if constexpr (Code == STRING)
        return one_of<T, char *, const char *>;
    else if constexpr (Code == BINARY)
        return one_of<T, Bnry *, const Bnry *>;
    else if constexpr (Code == INTARRAY)
        return one_of<T, int32_t *, const int32_t *>;
    else if constexpr (Code == FLTARRAY)
        return one_of<T, float *, const float *>;
    else if constexpr (Code == STRARRAY)
        return one_of<T, char **, const char **, char *const *, const char *const *>;
    else if constexpr (Code == DVAL)
        return one_of<T, Dval *, const Dval *>;
    else if constexpr (Code == BNYARRAY)
        return one_of<T, Bnry **, Bnry *const *, const Bnry **, const Bnry *const *>;
    else
        return false;
}

/* A word as the parameter's C type: integers keep their low 32 bits, floats travel as
 * their bit pattern, pointers as the whole word. */
template <typename T> T from_word(intptr_t word)
{
    if constexpr (std::is_same_v<T, float>) {
        uint32_t bits = static_cast<uint32_t>(word);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(static_cast<uint32_t>(word));
    } else {
        return reinterpret_cast<T>(word);
    }
}

/* A return value as a word: integers sign-extended from 32 bits, floats as their bit
 * pattern, pointers whole. */
template <typename R> intptr_t to_word(R value)
{
    if constexpr (std::is_same_v<R, float>) {
        uint32_t bits;
        memcpy(&bits, &value, sizeof bits);
        return static_cast<intptr_t>(bits);
    } else if constexpr (std::is_integral_v<R>) {
        return static_cast<intptr_t>(static_cast<int32_t>(value));
    } else {
        return reinterpret_cast<intptr_t>(const_cast<std::remove_const_t<std::remove_pointer_t<R>> *>(value));
    }
}

template <typename F> struct fn_traits;
template <typename R, typename... P> struct fn_traits<R (*)(P...)> {
    using result = R;
    static constexpr int arity = sizeof...(P);
    template <int I> using param = std::tuple_element_t<I, std::tuple<P...>>;
};
template <typename R, typename... P> struct fn_traits<R (*)(P...) noexcept> : fn_traits<R (*)(P...)> {};

template <auto Fn, int32_t... Codes, std::size_t... I>
constexpr bool params_fit(std::index_sequence<I...>)
{
    using T = fn_traits<decltype(Fn)>;
    [[maybe_unused]] constexpr int32_t codes[] = {Codes..., 0};
    return (fits<codes[I], typename T::template param<static_cast<int>(I)>>() && ...);
}

template <auto Fn, int32_t Result, int NPass, int32_t... Codes> struct Row {
    using T = fn_traits<decltype(Fn)>;
    static constexpr int declared = sizeof...(Codes);
    static constexpr int passed = NPass < 0 ? declared : NPass;

    static_assert(passed <= declared, "a row passes more arguments than it declares");
    static_assert(declared <= CCALL_MAXARGS, "a row declares more than ten arguments");
    static_assert(T::arity == passed, "the C function's parameter count differs from the row");
    static_assert(params_fit<Fn, Codes...>(std::make_index_sequence<passed>{}),
                  "a parameter of the C function does not fit its declared code");
    static_assert(Result != DVAL, "a value cell is not a result code");
    static_assert(Result == NONE || fits<Result, typename T::result>(),
                  "the C function's result does not fit its declared code");

    template <std::size_t... I> static auto invoke(const intptr_t *argv, std::index_sequence<I...>)
    {
        return Fn(from_word<typename T::template param<static_cast<int>(I)>>(argv[I])...);
    }

    static int call(const char *fname, CCALL_RET *ret, int32_t argc, const int32_t *argt, const intptr_t *argv)
    {
        static constexpr int32_t codes[] = {Codes..., 0};
        ret->name = fname;
        if (argc != declared) {
            Ccall_badargc(fname);
            return 0;
        }
        for (int i = 0; i < declared; i++) {
            if (argt[i] != codes[i]) {
                Ccall_badargt(fname);
                return 0;
            }
        }
        if constexpr (Result == NONE || std::is_void_v<typename T::result>) {
            invoke(argv, std::make_index_sequence<passed>{});
        } else {
            intptr_t word = to_word(invoke(argv, std::make_index_sequence<passed>{}));
            Ccall_arg_ret(ret, Result, &word);
        }
        return 1;
    }
};

} // namespace ccall_glue

#endif
