/*
 * shown.h - outside text as a log line may quote it.
 *
 * Names, values, addresses and frames that come from peers and clients can be of any
 * length and hold any byte. A log line that quotes one quotes its escaped form: printable
 * ASCII as it is, a backslash as "\\", every other byte as "\xHH", so no terminal escape,
 * line break or NUL reaches the log. Shown_head also bounds it: at most SHOWN_HEAD_MAX
 * characters of the escaped text, then "..." and the text's length in bytes, so a refused
 * megabyte costs the log a line of about a hundred characters.
 *
 * Both write into the caller's buffer, cut only at a whole escape, and answer it. No
 * state; any thread.
 */
#ifndef QVD_UTIL_SHOWN_H
#define QVD_UTIL_SHOWN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of escaped text a bounded quote keeps before "... (N bytes)". */
#define SHOWN_HEAD_MAX 80
/* A buffer that holds any bounded quote: the head, "...", " (", 20 digits, " bytes)". */
#define SHOWN_HEAD_SIZE 128

/* The escaped form of length bytes (null bytes: ""): at most size - 1 characters; when
 * it does not fit, the text is cut at a whole escape and ended by "...". */
char *Shown_escape(const char *bytes, size_t length, char *out, size_t size);
/* The escaped form of length bytes when it has at most SHOWN_HEAD_MAX characters, else
 * its head with "... (LENGTH bytes)". out needs SHOWN_HEAD_SIZE bytes (a smaller buffer
 * cuts the quote as Shown_escape does). */
char *Shown_head(const char *bytes, size_t length, char *out, size_t size);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace qvd {

/* Shown_head of a text, for the error-stack pushes (ESTK_PUSH takes a std::string). */
inline std::string shown(std::string_view text)
{
    char out[SHOWN_HEAD_SIZE];
    return Shown_head(text.data(), text.size(), out, sizeof out);
}
inline std::string shown(const char *text) { return shown(std::string_view(text != nullptr ? text : "")); }

} // namespace qvd

#endif

#endif
