// Scans, copies, strips, compares and splits zero-terminated texts byte by byte, with character
// sets given as plain strings. The scanning functions share a caller-owned position: they check
// it, work on a local copy and store it back only on success, so a failed step can be followed by
// another from the same place. Text results live in static buffers, one per basic function, and
// wrappers that fix the set to STRING_WHITE share the buffer of the function they call. The case
// and comparison modes are process-wide and steer later calls that don't name a mode of their own.
#define QVD_SRC "src/port/str"
#include "port/str.h"
#include "util/qvd.h"

#include <errno.h>
#include <string.h>

namespace {

/* The module's process-wide state: the two modes and one result buffer per function
 * that returns text. */
struct string_state_t {
    // These starting modes hold until a setter changes them: case is left alone and comparisons
    // are exact.
    int case_mode = CASE_PRESERVE;
    int comparison_mode = COMPARISON_CASE;
    char get_to[STRING_BUFSIZE];
    char get_while[STRING_BUFSIZE];
    char get_rest[STRING_BUFSIZE];
    char strip_to_backwards[STRING_BUFSIZE];
    char strip_while_backwards[STRING_BUFSIZE];
    char strip_to_forwards[STRING_BUFSIZE];
    char strip_while_forwards[STRING_BUFSIZE];
};
string_state_t string_state;

/* Longest text a strip or rest copy takes. */
constexpr size_t string_maxtext = STRING_BUFSIZE - 2;

bool string_in_set(char c, const char *set)
{
    // The zero byte is never a member, so loops that run while characters are in the set stop by
    // themselves at the end of the text. An empty set matches nothing.
    if (c == '\0')
        return false;
    for (const char *s = set; *s != '\0'; ++s)
        if (*s == c)
            return true;
    return false;
}

/* A position must lie inside the text or on its NUL. */
bool string_pos_ok(const char *text, int pos)
{
    // For "abc", position 3 is accepted and 4 is refused; each check measures the whole text with
    // strlen.
    if (pos < 0 || static_cast<size_t>(pos) > strlen(text)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

/* C-locale classes, whatever locale the process has set. */
bool string_is_space(char c)
{
    // Serves String_ToNoWhitespaceWI alone; the functions with White or Color in their names go by
    // STRING_WHITE.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char string_upper(char c)
{
    // Bytes outside a to z pass unchanged, so multi-byte characters such as those of UTF-8 stay
    // intact.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char string_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool string_equal_nocase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (string_lower(*a) != string_lower(*b))
            return false;
    // At least one text has ended here, so equal characters mean that both have; "ab" and "abc"
    // differ at this point.
    return *a == *b;
}

/* Copies a text for stripping; null with E2BIG when it does not fit. */
char *string_strip_copy(char *buffer, const char *text)
{
    QVD_NIL(text);
    size_t len = strlen(text);
    if (len > string_maxtext) {
        errno = E2BIG;
        return nullptr;
    }
    memcpy(buffer, text, len + 1);
    return buffer;
}

char *string_strip_backwards(char *buffer, const char *text, const char *set, bool keep_in_set)
{
    QVD_NIL(set);
    if (string_strip_copy(buffer, text) == nullptr)
        return nullptr;
    // Walk from the end, clearing every character passed over, and stop on the first
    // one to keep: for the To form a set character, for the While form any other.
    for (size_t i = strlen(buffer); i > 0; --i) {
        // With the set "/", the To form turns "a/b/c.txt" into "a/b/". If no character stops the
        // walk, the result is an empty text rather than null.
        if (string_in_set(buffer[i - 1], set) == keep_in_set)
            break;
        buffer[i - 1] = '\0';
    }
    return buffer;
}

char *string_strip_forwards(char *buffer, const char *text, const char *set, bool stop_in_set)
{
    QVD_NIL(set);
    if (string_strip_copy(buffer, text) == nullptr)
        return nullptr;
    char *p = buffer;
    // The end test must come first: the zero byte is in no set, so the To form would otherwise
    // walk past the end.
    while (*p != '\0' && string_in_set(*p, set) != stop_in_set)
        ++p;
    // Points into the buffer, not necessarily at its start; "key=val" stripped to "=" gives
    // "=val".
    return p;
}

/* Start and length of part n (from 1); false when the text has fewer parts. */
bool string_find_part(const char *text, const char *set, int n, size_t *start, size_t *length)
{
    size_t at = 0;
    for (int k = 1; k < n; ++k) {
        // Neighbouring separators enclose an empty part. In "a,b,,c" split at ",", the start moves
        // from 0 to 2 to 4 for part 3, which has length 0; part 4 is "c", and asking for part 5
        // fails.
        size_t len = static_cast<size_t>(string_getPart(text + at, set));
        if (text[at + len] == '\0')
            return false;
        at += len + 1;
    }
    *start = at;
    *length = static_cast<size_t>(string_getPart(text + at, set));
    return true;
}

} // namespace

extern "C" int String_SkipTo(const char *text, int *pos, const char *set)
{
    QVD_NIL(text);
    QVD_NIL(pos);
    QVD_NIL(set);
    if (!string_pos_ok(text, *pos))
        return 0;
    for (int p = *pos; text[p] != '\0'; ++p) {
        if (string_in_set(text[p], set)) {
            *pos = p;
            return 1;
        }
    }
    // Reaching the end is not a hit: the position stays and the caller gets ENOENT.
    errno = ENOENT;
    return 0;
}

extern "C" int String_SkipWhile(const char *text, int *pos, const char *set)
{
    QVD_NIL(text);
    QVD_NIL(pos);
    QVD_NIL(set);
    if (!string_pos_ok(text, *pos))
        return 0;
    // A run of length zero is a success too, with the position unchanged.
    int p = *pos;
    while (string_in_set(text[p], set))
        ++p;
    *pos = p;
    return 1;
}

extern "C" int String_SkipWhite(const char *text, int *pos)
{
    return String_SkipWhile(text, pos, STRING_WHITE);
}

extern "C" int String_SkipColor(const char *text, int *pos)
{
    // Stops on the next white character, and fails when the text ends before one.
    return String_SkipTo(text, pos, STRING_WHITE);
}

extern "C" char *String_GetTo(const char *text, int *pos, const char *set)
{
    QVD_NIL(text);
    QVD_NIL(pos);
    QVD_NIL(set);
    if (!string_pos_ok(text, *pos))
        return nullptr;
    char *buffer = string_state.get_to;
    int p = *pos;
    size_t count = 0;
    while (!string_in_set(text[p], set)) {
        // The closing set character must be there, so a token that runs to the end fails;
        // String_GetWord depends on this. Exactly STRING_MAXCOPY characters still pass if a set
        // character follows. A failure has already overwritten the previous result in the buffer.
        if (text[p] == '\0' || count == STRING_MAXCOPY) {
            errno = ENOENT;
            return nullptr;
        }
        buffer[count++] = text[p++];
    }
    buffer[count] = '\0';
    *pos = p;
    return buffer;
}

extern "C" char *String_GetWhile(const char *text, int *pos, const char *set)
{
    QVD_NIL(text);
    QVD_NIL(pos);
    QVD_NIL(set);
    if (!string_pos_ok(text, *pos))
        return nullptr;
    char *buffer = string_state.get_while;
    int p = *pos;
    size_t count = 0;
    // No matching character gives an empty text, not null.
    while (string_in_set(text[p], set)) {
        if (count == STRING_MAXCOPY) {
            errno = ENOENT;
            return nullptr;
        }
        buffer[count++] = text[p++];
    }
    buffer[count] = '\0';
    *pos = p;
    return buffer;
}

extern "C" char *String_GetWhite(const char *text, int *pos)
{
    return String_GetWhile(text, pos, STRING_WHITE);
}

extern "C" char *String_GetColor(const char *text, int *pos)
{
    return String_GetTo(text, pos, STRING_WHITE);
}

extern "C" char *String_GetWord(const char *text, int *pos)
{
    if (!String_SkipWhite(text, pos))
        return nullptr;
    // In "  one two" the first call skips to 2, returns "one" and leaves the position at 5. The
    // second skips to 6, finds no white character after "two" and takes the rest, ending at 9; a
    // third returns null. The word may therefore lie in the buffer of String_GetTo or of
    // String_GetRest.
    char *word = String_GetColor(text, pos);
    if (word != nullptr)
        return word;
    // The word runs to the end of the text.
    if (text[*pos] == '\0')
        return nullptr;
    return String_GetRest(text, pos);
}

extern "C" char *String_GetRest(const char *text, int *pos)
{
    QVD_NIL(text);
    QVD_NIL(pos);
    if (!string_pos_ok(text, *pos))
        return nullptr;
    const char *rest = text + *pos;
    size_t len = strlen(rest);
    // Unlike the bounded scans, an oversized rest reports E2BIG. At the end of the text the rest
    // is an empty text and counts as success.
    if (len > string_maxtext) {
        errno = E2BIG;
        return nullptr;
    }
    memcpy(string_state.get_rest, rest, len + 1);
    *pos += static_cast<int>(len);
    return string_state.get_rest;
}

extern "C" char *String_StripToBackwards(const char *text, const char *set)
{
    return string_strip_backwards(string_state.strip_to_backwards, text, set, true);
}

extern "C" char *String_StripWhileBackwards(const char *text, const char *set)
{
    return string_strip_backwards(string_state.strip_while_backwards, text, set, false);
}

extern "C" char *String_StripToForwards(const char *text, const char *set)
{
    return string_strip_forwards(string_state.strip_to_forwards, text, set, true);
}

extern "C" char *String_StripWhileForwards(const char *text, const char *set)
{
    return string_strip_forwards(string_state.strip_while_forwards, text, set, false);
}

// Its result can be passed to String_StripWhiteForwards to trim both ends, because the two
// directions use different buffers.
extern "C" char *String_StripWhiteBackwards(const char *text)
{
    return String_StripWhileBackwards(text, STRING_WHITE);
}

extern "C" char *String_StripWhiteForwards(const char *text)
{
    return String_StripWhileForwards(text, STRING_WHITE);
}

extern "C" char *String_StripColorBackwards(const char *text)
{
    return String_StripToBackwards(text, STRING_WHITE);
}

extern "C" char *String_StripColorForwards(const char *text)
{
    return String_StripToForwards(text, STRING_WHITE);
}

extern "C" char String_GetCharacterLast(const char *text)
{
    QVD_NIL(text);
    size_t len = strlen(text);
    return len == 0 ? '\0' : text[len - 1];
}

extern "C" char *String_Assign(char *destination, const char *source, int size)
{
    QVD_NIL(destination);
    if (source == nullptr || size < 1)
        return destination;
    size_t limit = static_cast<size_t>(size) - 1;
    // At most size - 1 bytes of the source are examined, so a longer one is cut: "abcdef" with
    // size 4 gives "abc". Source and destination must not overlap.
    size_t len = strnlen(source, limit);
    memcpy(destination, source, len);
    destination[len] = '\0';
    // The last byte is cleared even after a short text, so the destination must really hold size
    // bytes.
    destination[limit] = '\0';
    return destination;
}

extern "C" char *String_Add(char *destination, const char *source, int size)
{
    QVD_NIL(destination);
    if (source == nullptr || size < 1)
        return destination;
    size_t limit = static_cast<size_t>(size) - 1;
    // The destination's own text may already fill the size; never read past it.
    size_t have = strnlen(destination, limit);
    // Only the room left is filled: "abc" plus "defghi" with size 8 has 7 - 3 = 4 characters free
    // and gives "abcdefg". A full destination takes nothing more.
    size_t len = strnlen(source, limit - have);
    memcpy(destination + have, source, len);
    destination[have + len] = '\0';
    destination[limit] = '\0';
    return destination;
}

extern "C" int String_SetModeComparison(int mode)
{
    if (mode == COMPARISON_NOCASE || mode == COMPARISON_CASE)
        string_state.comparison_mode = mode;
    // An unknown mode is ignored with the same return value, so String_GetModeComparison is the
    // way to see which mode holds.
    return 0;
}

extern "C" int String_GetModeComparison(void)
{
    return string_state.comparison_mode;
}

extern "C" int String_IsEqualMode(const char *a, const char *b, int mode)
{
    QVD_NIL(a);
    QVD_NIL(b);
    // Mode 0 stands for the process-wide setting. Any other unknown mode answers 0, even for
    // identical texts.
    if (mode == 0)
        mode = string_state.comparison_mode;
    switch (mode) {
    case COMPARISON_NOCASE:
        return string_equal_nocase(a, b) ? 1 : 0;
    case COMPARISON_CASE:
        return strcmp(a, b) == 0 ? 1 : 0;
    default:
        return 0;
    }
}

extern "C" int String_IsEqual(const char *a, const char *b)
{
    return String_IsEqualMode(a, b, 0);
}

extern "C" int String_ToUpperWI(char *text)
{
    if (text == nullptr)
        return 0;
    for (char *p = text; *p != '\0'; ++p)
        *p = string_upper(*p);
    return 1;
}

extern "C" int String_ToLowerWI(char *text)
{
    if (text == nullptr)
        return 0;
    for (char *p = text; *p != '\0'; ++p)
        *p = string_lower(*p);
    return 1;
}

extern "C" int String_ToNoWhitespaceWI(char *text)
{
    // Null counts as done here, whereas the upper and lower conversions return 0 for it.
    if (text == nullptr || *text == '\0')
        return 1;
    size_t len = strlen(text);
    size_t first = 0;
    while (first < len && string_is_space(text[first]))
        ++first;
    size_t end = len;
    // Stopping at first keeps an all-white text from being counted twice; it ends up empty. In "
    // a b " first is 2 and end is 5, so the 3 characters "a b" move to the front and the inner
    // space stays.
    while (end > first && string_is_space(text[end - 1]))
        --end;
    memmove(text, text + first, end - first);
    text[end - first] = '\0';
    return 1;
}

extern "C" int string_NormalizeWI(char *text, int mode)
{
    switch (mode) {
    case CASE_LOWER:
        return String_ToLowerWI(text);
    case CASE_UPPER:
        return String_ToUpperWI(text);
    default:
        // Any other mode succeeds without touching the text, even a null one.
        return 1;
    }
}

extern "C" int String_ToNormalWI(char *text)
{
    return string_NormalizeWI(text, string_state.case_mode);
}

extern "C" int String_ToNormalModeWI(char *text, int mode)
{
    // Unknown modes are turned away here, because string_NormalizeWI would report success for
    // them.
    switch (mode) {
    case 0:
        return String_ToNormalWI(text);
    case CASE_PRESERVE:
    case CASE_LOWER:
    case CASE_UPPER:
        return string_NormalizeWI(text, mode);
    default:
        return 0;
    }
}

extern "C" int String_SetCaseMode(int mode)
{
    // A refused mode leaves the current one in force.
    if (mode != CASE_PRESERVE && mode != CASE_LOWER && mode != CASE_UPPER)
        return 0;
    string_state.case_mode = mode;
    return 1;
}

extern "C" int String_GetCaseMode(void)
{
    return string_state.case_mode;
}

extern "C" int string_getPart(const char *text, const char *set)
{
    QVD_NIL(text);
    QVD_NIL(set);
    // The length excludes the separator, and is 0 when the text is empty or starts with one.
    int i = 0;
    while (text[i] != '\0' && !string_in_set(text[i], set))
        ++i;
    return i;
}

extern "C" int String_GetPartId(const char *text, const char *set, int n, char *destination,
                                int size)
{
    QVD_NIL(text);
    QVD_NIL(set);
    QVD_NIL(destination);
    size_t start = 0;
    size_t length = 0;
    if (n < 1 || !string_find_part(text, set, n, &start, &length))
        return 0;
    // The size is tested before the cast, since a negative value would turn into a huge unsigned
    // one. The part must fit whole with its zero byte; otherwise nothing is written.
    if (size < 1 || length + 1 > static_cast<size_t>(size))
        return 0;
    memcpy(destination, text + start, length);
    destination[length] = '\0';
    return 1;
}

extern "C" int String_GetPartRange(const char *text, const char *set, int first, int last,
                                   char *destination, int size)
{
    QVD_NIL(text);
    QVD_NIL(set);
    QVD_NIL(destination);
    size_t start = 0;
    size_t length = 0;
    if (first < 1 || last < first || !string_find_part(text, set, first, &start, &length))
        return 0;
    // Each further part adds one separator and its own length.
    size_t at = start + length;
    for (int k = first + 1; k <= last; ++k) {
        // Here at rests on a separator or on the end, and the end means there are fewer than last
        // parts. For parts 2 to 3 of "a,b,,c", start is 2 and length grows from 1 to 1 + 1 + 0 =
        // 2, so "b," is copied with its separator.
        if (text[at] == '\0')
            return 0;
        size_t len = static_cast<size_t>(string_getPart(text + at + 1, set));
        length += 1 + len;
        at += 1 + len;
    }
    if (size < 1 || length + 1 > static_cast<size_t>(size))
        return 0;
    memcpy(destination, text + start, length);
    destination[length] = '\0';
    return 1;
}
