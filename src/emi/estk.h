/*
 * estk.h - the process-wide error stack and error tags.
 *
 * Every failure of the engine is an entry {severity, source file, line, reserved word,
 * message number, string arguments}; the text is made only when the entry is printed,
 * through the handler of its severity (emi/hndl.h), from the catalogue (emi/emi.h).
 *
 * The C-callable variadic forms end their string arguments with a null pointer. C++
 * callers use the macros ESTK_PUSH / ESTK_APPEND instead: they add the terminator, take
 * the source file from QVD_SRC and the line from __LINE__, and accept integers as well
 * as texts (each integer is formatted into storage of its own, so two numbers in one
 * push never share the Sdl_itoa buffer).
 *
 * Entries and tags are allocated with the C library directly, not in memory contexts:
 * the memory contexts report their own failures through this stack.
 */
#ifndef QVD_EMI_ESTK_H
#define QVD_EMI_ESTK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* EMI_SEV */
enum {
    EMI_FATAL = 0,
    EMI_SERIOUS = 1,
    EMI_WARNING = 2, /* the usual error */
    EMI_INFO = 3,
    EMI_MESSAGE = 4,
    EMI_NOSEV = 5 /* estk_topsev on a stack with nothing visible */
};
typedef int32_t EMI_SEV;

typedef struct Estk Estk; /* one entry; opaque outside src/emi */

void estk_push(EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...);
void estk_append(int tag, EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...);
/* Links the entry in below the `below` newest entries: on top for 0, at the bottom when
 * the stack holds fewer. An account of a failure goes under the entries of its cause. */
void estk_insert(int below, EMI_SEV sev, const char *file, int line, int rsv, int msgno, ...);
/* The number of entries on the stack, tags ignored. */
int estk_depth(void);
/* A count that moves whenever an entry is linked in or taken out: two equal readings
 * mean the stack did not change between them. */
unsigned long estk_changes(void);
int estk_pop(int tag);
int estk_top(int tag);
EMI_SEV estk_topsev(int tag);
int estk_empty(int tag);
int estk_clear(int tag);
int estk_pnp(int tag);
int estk_flush(int tag);
const char *estk_gettop(int tag);
Estk *estk_curtop(void);

int etag_tag(void);
void etag_untag(int tag);
int etag_tagged(int tag);
Estk *etag_tagpos(int tag);
void etag_clean(Estk *entry);

#ifdef __cplusplus
}

#include <concepts>
#include <string>
#include <charconv>

namespace qvd {

/* One string argument of a push: a text, a std::string, or an integer formatted into
 * the argument's own buffer. Lives until the end of the full expression that pushes. */
class EstkArg {
  public:
    EstkArg(const char *s) : p_(s) {}
    EstkArg(const std::string &s) : p_(s.c_str()) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    EstkArg(T v)
    {
        auto r = std::to_chars(buf_, buf_ + sizeof buf_ - 1, v);
        *r.ptr = '\0';
        p_ = buf_;
    }
    EstkArg(const EstkArg &) = delete;
    EstkArg &operator=(const EstkArg &) = delete;
    const char *c_str() const { return p_; }

  private:
    const char *p_;
    char buf_[24];
};

template <typename... A>
inline void estk_push_args(EMI_SEV sev, const char *file, int line, int msgno, const A &...a)
{
    estk_push(sev, file, line, 0, msgno, EstkArg(a).c_str()..., static_cast<const char *>(nullptr));
}

template <typename... A>
inline void estk_insert_args(int below, EMI_SEV sev, const char *file, int line, int msgno, const A &...a)
{
    estk_insert(below, sev, file, line, 0, msgno, EstkArg(a).c_str()..., static_cast<const char *>(nullptr));
}

template <typename... A>
inline void estk_append_args(int tag, EMI_SEV sev, const char *file, int line, int msgno, const A &...a)
{
    estk_append(tag, sev, file, line, 0, msgno, EstkArg(a).c_str()..., static_cast<const char *>(nullptr));
}

} // namespace qvd

#define ESTK_PUSH(sev, msgno, ...)                                                        \
    ::qvd::estk_push_args((sev), QVD_SRC, __LINE__, (msgno) __VA_OPT__(, ) __VA_ARGS__)
#define ESTK_INSERT(below, sev, msgno, ...)                                               \
    ::qvd::estk_insert_args((below), (sev), QVD_SRC, __LINE__, (msgno) __VA_OPT__(, ) __VA_ARGS__)
#define ESTK_APPEND(tag, sev, msgno, ...)                                                 \
    ::qvd::estk_append_args((tag), (sev), QVD_SRC, __LINE__, (msgno) __VA_OPT__(, ) __VA_ARGS__)

#endif /* __cplusplus */

#endif
