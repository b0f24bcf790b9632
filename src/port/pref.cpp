// Keeps settings in memory as a list of sections, each with its own list of named text values, and
// reads and writes them as INI-style text. The public calls find or create a section by name, then
// work on its members; a name is cut to a fixed length and compared without regard to case.
// Reading turns physical lines into logical ones and stores each through the same setter that
// callers use. Each member carries a mark, and only marked members are written out or merged into
// another list. All records and values come from one replaceable heap kept in the module's state,
// and lookups return pointers into the stored records.
#define QVD_SRC "src/port/pref"
#include "port/pref.h"
#include "port/path.h"
#include "port/str.h"
#include "util/qvd.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The heap under every list (replaceable by tests). */
struct pref_heap_t {
    // Called with at least 1 byte; the block need not be zeroed, as pref_zalloc clears it.
    void *(*alloc)(size_t size);
    // Must accept the blocks of the alloc beside it; it is never handed null, since pref_release
    // filters that out.
    void (*release)(void *block);
};

/* Process-wide state of the module: its heap and the buffer of
 * Pref_Member_GetOffset. */
struct pref_state_t {
    pref_heap_t heap = {malloc, free};
    // One buffer for the whole process: the next call that fills it overwrites the text returned
    // before.
    char offset[PREF_OFFSETLEN + 1] = {};
};
pref_state_t pref_state;

/* White space that begins a continuation line; name and value edges use it too. */
constexpr const char *pref_space = " \t\n\v\f\r";

// The zero fill is relied on elsewhere: a new member starts with mark 0 and no value, a new
// section with no list, and an array of texts ends in null. Size 0 is raised to 1, so that null
// can only mean no memory.
void *pref_zalloc(size_t size)
{
    void *block = pref_state.heap.alloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    memset(block, 0, size == 0 ? 1 : size);
    return block;
}

void pref_release(void *block)
{
    if (block != nullptr)
        pref_state.heap.release(block);
}

// Only the characters are copied; the terminating NUL is the last byte of the zeroed block.
char *pref_strdup(const char *text)
{
    size_t length = strlen(text);
    auto *copy = static_cast<char *>(pref_zalloc(length + 1));
    if (copy != nullptr)
        memcpy(copy, text, length);
    return copy;
}

/* A name as stored: cut to PREF_NAMELEN characters. */
struct pref_name_t {
    char text[PREF_NAMELEN + 1];
    explicit pref_name_t(const char *name) { String_Assign(text, name, sizeof text); }
};

// The name asked for is cut just as the stored one was. Without that, an overlong name would never
// match its own record and each set would add another one. Two names that differ only beyond
// PREF_NAMELEN characters are therefore the same name.
bool pref_same_name(const char *stored, const char *name)
{
    pref_name_t key(name);
    return String_IsEqualMode(stored, key.text, COMPARISON_NOCASE) == 1;
}

// Comment lines are kept as members under the reserved name PREF_COMMENT, with the whole line, its
// leading character included, as the value.
bool pref_is_comment(const char *name)
{
    return String_IsEqualMode(name, PREF_COMMENT, COMPARISON_NOCASE) == 1;
}

// A record without its section list is reported as EEXIST, the code this module uses for "no such
// preferences" as well as for "already there" in Pref_Create.
bool pref_exists(const Pref_t *pref)
{
    QVD_NIL(pref);
    if (!Linklist_IsCreated(pref->sections)) {
        errno = EEXIST;
        return false;
    }
    return true;
}

/* The node of a list that holds the element, or null. */
Linklist_node_t *pref_node_of(Linklist_t *list, const void *element)
{
    for (Linklist_node_t *n = list->head; n != nullptr; n = n->next)
        if (n->data == element)
            return n;
    return nullptr;
}

// The index counts from 0 in list order and includes comment members. Because pref_Member_Set
// moves a member to the tail, an index holds only until the next set or destroy in that section.
Pref_Member_t *pref_member_at(Pref_t *pref, const char *section, int index)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    if (s == nullptr || index < 0)
        return nullptr;
    int i = 0;
    for (Linklist_node_t *n = s->members->head; n != nullptr; n = n->next, ++i)
        if (i == index)
            return static_cast<Pref_Member_t *>(n->data);
    return nullptr;
}

// Does not touch the list: the caller has to unlink the node first or be about to destroy the
// whole list.
void pref_member_free(Pref_Member_t *member)
{
    pref_release(member->value);
    pref_release(member);
}

// Also takes a half-built section, whose member list may not have been created. The members go
// first, because the list's nodes are the only way to reach them.
void pref_section_free(Pref_Section_t *section)
{
    if (Linklist_IsCreated(section->members)) {
        for (Linklist_node_t *n = section->members->head; n != nullptr; n = n->next)
            pref_member_free(static_cast<Pref_Member_t *>(n->data));
        Linklist_Destroy(&section->members);
    }
    pref_release(section);
}

/* In-place edges of a text. */
char *pref_strip(char *text, const char *set)
{
    // The test for the NUL is needed because strchr finds the terminator of the set too, so the
    // loop would otherwise run past the end of the text.
    while (*text != '\0' && strchr(set, *text) != nullptr)
        ++text;
    size_t length = strlen(text);
    while (length > 0 && strchr(set, text[length - 1]) != nullptr)
        text[--length] = '\0';
    // The result may point into the middle of the buffer, so callers must go on with it and not
    // with the pointer they passed.
    return text;
}

void pref_strip_end(char *text, const char *set)
{
    size_t length = strlen(text);
    while (length > 0 && strchr(set, text[length - 1]) != nullptr)
        text[--length] = '\0';
}

bool pref_begins_with_space(const char *line)
{
    return line[0] != '\0' && strchr(pref_space, line[0]) != nullptr;
}

/* Reading a file ------------------------------------------------------------------ */

/* A physical line of at most PREF_LINELEN characters, newline included (a longer line
 * comes as several); *pos is where it began. 0 at the end of the file. */
int ReadLine(FILE *file, char *line, int size, long *pos)
{
    *pos = ftell(file);
    return fgets(line, size, file) != nullptr ? 1 : 0;
}

/* Back to a position that ReadLine remembered. */
int UnReadLine(FILE *file, long pos)
{
    // A negative position is what ftell gives for a stream that cannot seek, such as a pipe.
    return pos >= 0 && fseek(file, pos, SEEK_SET) == 0 ? 1 : 0;
}

/* The reader's walk: one logical line at a time. */
struct pref_reader_t {
    FILE *file;
    char physical[PREF_LINELEN + 1];
    // pref_read_logical joins a piece only while the result stays within PREF_LINELEN characters,
    // so this size is never reached.
    char logical[2 * PREF_LINELEN + 2];
};

enum pref_next_t { PREF_LINE, PREF_EOF, PREF_SEEK_FAILED };

/* A line whose text (without its newline) is longer than PREF_LINELEN - 1 characters
 * is dropped whole: what fgets left of it is read past, so that its tail is not taken
 * for a line of its own. */
bool pref_too_long(pref_reader_t *reader)
{
    size_t length = strlen(reader->physical);
    bool newline = length > 0 && reader->physical[length - 1] == '\n';
    // fgets stores up to PREF_LINELEN characters. A text of PREF_LINELEN - 1 characters plus its
    // newline just fills the buffer and is kept; a full buffer without a newline is too long. A
    // short text without a newline is the last line of the file and is kept.
    if (length - (newline ? 1 : 0) <= PREF_LINELEN - 1)
        return false;
    if (!newline) {
        int c;
        while ((c = fgetc(reader->file)) != EOF && c != '\n') {
        }
    }
    return true;
}

/* The next logical line into reader->logical: a non-empty physical line (stripped of
 * blanks, tabs and newlines) and the indented lines that follow it, each stripped and
 * joined with one blank. Lines longer than PREF_LINELEN - 1 characters are dropped. */
pref_next_t pref_read_logical(pref_reader_t *reader)
{
    // Where the line just read began, so that a line read too far can be given back.
    long pos;
    for (;;) {
        if (!ReadLine(reader->file, reader->physical, sizeof reader->physical, &pos))
            return PREF_EOF;
        if (pref_too_long(reader))
            continue;
        char *text = pref_strip(reader->physical, STRING_WHITE);
        // Indentation has no meaning here: with no line before it to continue, an indented line
        // starts a logical line itself.
        if (*text == '\0')
            continue;
        // The text has to leave the physical buffer, which the look-ahead below reuses.
        memmove(reader->logical, text, strlen(text) + 1);
        break;
    }
    for (;;) {
        // The end of the file still completes the line collected so far; the next call then finds
        // the end at once and returns PREF_EOF.
        if (!ReadLine(reader->file, reader->physical, sizeof reader->physical, &pos))
            return PREF_LINE;
        // The end of a logical line shows only in the line after it, which is read and then given
        // back. An empty line is just "\n", which counts as white space, so it does not end the
        // logical line: "a = 1", an empty line and "  2" give "a = 1 2".
        if (!pref_begins_with_space(reader->physical)) {
            if (!UnReadLine(reader->file, pos))
                return PREF_SEEK_FAILED;
            return PREF_LINE;
        }
        // The overlong line is already read past. It ends the logical line here, so an indented
        // line after it begins a new one.
        if (pref_too_long(reader))
            return PREF_LINE;
        char *piece = pref_strip(reader->physical, STRING_WHITE);
        if (*piece == '\0')
            continue;
        size_t have = strlen(reader->logical), add = strlen(piece);
        // The joined text has have + 1 + add characters, which this test holds to PREF_LINELEN at
        // most. A piece that does not fit is left out, while a shorter one after it may still be
        // joined.
        if (have + add < PREF_LINELEN) {
            reader->logical[have] = ' ';
            memcpy(reader->logical + have + 1, piece, add + 1);
        }
    }
}

/* One logical line into the list; false on no memory. */
bool pref_take_line(Pref_t *pref, Pref_Section_t **current, char *line, int mode)
{
    // The reader hands over non-empty lines only, which makes length - 1 a valid index below.
    size_t length = strlen(line);
    if (line[0] == ';' || line[0] == '!' || line[0] == '#') {
        // There is no section to hold a comment that comes before the first header, so it is
        // dropped, as are members in that place.
        if (*current == nullptr)
            return true;
        return pref_Member_Set(*current, PREF_COMMENT, line, mode) != nullptr;
    }
    if (line[0] == '[' && line[length - 1] == ']') {
        // "[]" names no section and is skipped; the lines after it still go to the section that
        // was current.
        if (length < 3)
            return true;
        // With the brackets turned into blanks, one strip removes them and any padding inside
        // them: "[ A ]" becomes "  A  " and then "A".
        line[0] = ' ';
        line[length - 1] = ' ';
        char *name = pref_strip(line, STRING_WHITE);
        if (*name == '\0')
            return true;
        // An existing section is returned as it is, so a header that occurs twice continues the
        // same section.
        Pref_Section_t *s = pref_Section_Create(pref, name);
        if (s == nullptr)
            return false;
        *current = s;
        return true;
    }
    if (*current == nullptr)
        return true;
    // The first of the two separators ends the name and later ones belong to the value: "a: b=c"
    // gives the name "a" and the value "b=c". A line without either is ignored.
    size_t cut = strcspn(line, "=:");
    if (line[cut] == '\0')
        return true;
    line[cut] = '\0';
    pref_strip_end(line, pref_space);
    char *value = line + cut + 1;
    // Only the front needs trimming, since the reader has already stripped the end of the line.
    // "name =" stores an empty value, which is a member that exists.
    value += strspn(value, pref_space);
    return pref_Member_Set(*current, line, value, mode) != nullptr;
}

/* Writing a file ------------------------------------------------------------------ */

/* The text written for the member "database" of "Options": the path without its last
 * component when that is "db" (the reader's side appends it again). A value that is
 * "db" alone has no separator to drop and is written as it is. */
void pref_database_text(const char *value, char *out, size_t size)
{
    String_Assign(out, value, static_cast<int>(size));
    const char *last = Path_GetNameLast(out);
    if (last == nullptr || strcmp(last, "db") != 0)
        return;
    size_t length = strlen(out);
    /* Trailing separators are no part of the last component. */
    while (length > 1 && (out[length - 1] == '/' || out[length - 1] == '\\'))
        --length;
    // Drops the separator and "db": "/data/db" has 8 characters, so the NUL goes to index 5 and
    // leaves "/data". "db" alone has 2 and stays.
    if (length >= 3) {
        out[length - 3] = '\0';
    }
}

// The marks are read but not cleared, so a later write puts out the same members again.
bool pref_write_list(Pref_t *pref, FILE *out)
{
    bool first_section = true;
    for (Linklist_node_t *sn = pref->sections->head; sn != nullptr; sn = sn->next) {
        auto *s = static_cast<Pref_Section_t *>(sn->data);
        bool header_written = false;
        // This test and the one for "database" below are exact in case, unlike the lookups by
        // name.
        bool database_member = strcmp(s->name, "Options") == 0;
        for (Linklist_node_t *mn = s->members->head; mn != nullptr; mn = mn->next) {
            auto *m = static_cast<Pref_Member_t *>(mn->data);
            if (m->mark != 1)
                continue;
            // The header waits for the first marked member, so a section without one leaves no
            // trace in the file. The blank line goes between written sections only, never at the
            // top.
            if (!header_written) {
                if (!first_section && fputs("\n", out) == EOF)
                    return false;
                if (fprintf(out, "[%s]\n", s->name) < 0)
                    return false;
                header_written = true;
                first_section = false;
            }
            int rc;
            if (pref_is_comment(m->name)) {
                // The stored line still has its own comment character, so it goes out without a
                // name or "=".
                rc = fprintf(out, "%s\n", m->value);
            } else if (database_member && strcmp(m->name, "database") == 0) {
                char path[PREF_NAMELEN + 1];
                pref_database_text(m->value, path, sizeof path);
                rc = fprintf(out, "%s = %s\n", m->name, path);
            } else {
                rc = fprintf(out, "%s = %s\n", m->name, m->value);
            }
            if (rc < 0)
                return false;
        }
    }
    return true;
}

/* The file that a write replaces: a symbolic link's target, so that the link stays. */
bool pref_target_path(const char *path, char *target, size_t size)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        // A link that cannot be resolved falls through to the code below and is treated under its
        // own path.
        if (realpath(path, resolved) != nullptr) {
            String_Assign(target, resolved, static_cast<int>(size));
            return strlen(resolved) < size;
        }
    }
    String_Assign(target, path, static_cast<int>(size));
    // String_Assign cuts a path that is too long; returning false keeps the caller from writing to
    // the shortened name.
    return strlen(path) < size;
}

// A rename lasts through a crash only once the directory itself is on disk. "/etc/x" leads to
// "/etc", "/x" to "/" and "x" to ".". A failure here is not reported, as the file is already in
// place.
void pref_sync_directory(const char *file)
{
    char dir[PATH_MAX];
    String_Assign(dir, file, sizeof dir);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr)
        strcpy(dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    int fd = open(dir, O_RDONLY);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

/* Writes to an open stream and closes it; false with errno on any failure. */
bool pref_write_and_close(Pref_t *pref, FILE *out, bool sync)
{
    // The flush has to come before fsync, which knows nothing of text still held in the stream's
    // own buffer.
    bool ok = pref_write_list(pref, out) && fflush(out) == 0;
    if (ok && sync)
        ok = fsync(fileno(out)) == 0;
    int saved = errno;
    // The stream is closed whatever happened before. A close error counts only if all went well
    // until then, so errno tells of the first failure.
    if (fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

} // namespace

/* Lookups ------------------------------------------------------------------------- */

extern "C" Pref_Section_t *pref_Section_Get(Pref_t *pref, const char *section)
{
    QVD_NIL(section);
    if (!pref_exists(pref))
        return nullptr;
    // Walks the nodes directly and leaves the list's cursor where it is.
    for (Linklist_node_t *n = pref->sections->head; n != nullptr; n = n->next) {
        auto *s = static_cast<Pref_Section_t *>(n->data);
        if (pref_same_name(s->name, section))
            return s;
    }
    return nullptr;
}

// Finds or creates: an existing section is returned with its members untouched, so callers need
// not look first.
extern "C" Pref_Section_t *pref_Section_Create(Pref_t *pref, const char *section)
{
    QVD_NIL(section);
    if (!pref_exists(pref))
        return nullptr;
    Pref_Section_t *s = pref_Section_Get(pref, section);
    if (s != nullptr)
        return s;
    s = static_cast<Pref_Section_t *>(pref_zalloc(sizeof(Pref_Section_t)));
    if (s == nullptr)
        return nullptr;
    String_Assign(s->name, section, sizeof s->name);
    // If either step fails, the section is not in the list yet and can be freed whole.
    if (!Linklist_Create(&s->members, s->name) || !Linklist_Add(pref->sections, s)) {
        int saved = errno;
        pref_section_free(s);
        errno = saved;
        return nullptr;
    }
    return s;
}

// Returns the first match. All comments share one name, so asking for PREF_COMMENT gives the
// earliest of them.
extern "C" Pref_Member_t *pref_Member_Get(Pref_Section_t *section, const char *member)
{
    QVD_NIL(section);
    QVD_NIL(member);
    for (Linklist_node_t *n = section->members->head; n != nullptr; n = n->next) {
        auto *m = static_cast<Pref_Member_t *>(n->data);
        if (pref_same_name(m->name, member))
            return m;
    }
    return nullptr;
}

/* Everything that can fail (the value's copy, a new record, the new tail node) is done
 * before the section changes, so a failed set leaves the old member as it was. */
extern "C" Pref_Member_t *pref_Member_Set(Pref_Section_t *section, const char *member,
                                          const char *value, int mode)
{
    QVD_NIL(section);
    QVD_NIL(member);
    QVD_NIL(value);
    // A comment is never looked up, so each one becomes a record of its own instead of replacing
    // the last.
    Pref_Member_t *m = pref_is_comment(member) ? nullptr : pref_Member_Get(section, member);
    // Copied before the old value is released, so value may be the member's own current text.
    char *copy = pref_strdup(value);
    if (copy == nullptr)
        return nullptr;
    bool fresh = m == nullptr;
    if (fresh) {
        m = static_cast<Pref_Member_t *>(pref_zalloc(sizeof(Pref_Member_t)));
        if (m == nullptr) {
            pref_release(copy);
            return nullptr;
        }
        String_Assign(m->name, member, sizeof m->name);
    }
    // An existing member is added a second time at the tail and its old node removed below.
    // Setting a member therefore moves it to the end of its section, while its record keeps its
    // address.
    if (!Linklist_Add(section->members, m)) {
        int saved = errno;
        pref_release(copy);
        if (fresh)
            pref_release(m);
        errno = saved;
        return nullptr;
    }
    bool changed = false;
    if (!fresh) {
        /* The old node comes before the new tail, so it is the first that holds m. */
        Linklist_node_t *old = pref_node_of(section->members, m);
        QVD_ASSERT(old != nullptr && old != section->members->tail);
        // Linklist_Remove acts on the cursor, so the cursor is lent to the old node and then put
        // back, or set to the head if it stood on that very node.
        Linklist_node_t *keep = section->members->current;
        section->members->current = old;
        Linklist_Remove(section->members);
        section->members->current = keep == old ? section->members->head : keep;
        // Compared exactly, case included, and before the old value is released.
        changed = strcmp(m->value, copy) != 0;
        pref_release(m->value);
    }
    m->value = copy;
    switch (mode) {
    case PREF_MARK_CLEAR:
        m->mark = 0;
        break;
    case PREF_MARK_SET:
        m->mark = 1;
        break;
    // A newly made member does not count as changed and keeps mark 0; a mark that is already set
    // stays set when the value is the same.
    case PREF_MARK_CHANGED:
        if (changed)
            m->mark = 1;
        break;
    default:
        break;
    }
    return m;
}

// A member that is not there counts as success. For PREF_COMMENT only the first comment is
// removed.
extern "C" int pref_Member_Destroy(Pref_Section_t *section, const char *member)
{
    QVD_NIL(section);
    QVD_NIL(member);
    Pref_Member_t *m = pref_Member_Get(section, member);
    if (m == nullptr)
        return 1;
    Linklist_node_t *keep = section->members->current;
    Linklist_node_t *old = pref_node_of(section->members, m);
    section->members->current = old;
    Linklist_Remove(section->members);
    section->members->current = keep == old ? section->members->head : keep;
    pref_member_free(m);
    return 1;
}

// A null argument brings back the standard function for that half. Blocks are released through
// whatever function is set at that time, so change the pair only while no preferences or section
// arrays are alive.
extern "C" void Pref_set_sysalloc(void *(*alloc)(size_t), void (*release)(void *))
{
    pref_state.heap.alloc = alloc != nullptr ? alloc : malloc;
    pref_state.heap.release = release != nullptr ? release : free;
}

/* Life ---------------------------------------------------------------------------- */

extern "C" int Pref_Create(Pref_t **pref, ...)
{
    QVD_NIL(pref);
    // *pref is examined here, so it must be null or point to a record before the call.
    if (*pref != nullptr && Linklist_IsCreated((*pref)->sections)) {
        errno = EEXIST;
        return 0;
    }
    auto *p = static_cast<Pref_t *>(pref_zalloc(sizeof(Pref_t)));
    if (p == nullptr)
        return 0;
    if (!Linklist_Create(&p->sections, "Pref")) {
        pref_release(p);
        errno = ENOMEM;
        return 0;
    }
    va_list args;
    va_start(args, pref);
    int ok = 1;
    for (;;) {
        // The arguments come in threes (section, member, value) and end with a null pointer in a
        // section's place. A null value makes the section alone.
        const char *section = va_arg(args, const char *);
        if (section == nullptr)
            break;
        const char *member = va_arg(args, const char *);
        const char *value = va_arg(args, const char *);
        // Starting values are stored unmarked, so Pref_List_Write leaves them out until something
        // marks them.
        if (!Pref_Member_Set(p, section, member, value, PREF_MARK_CLEAR)) {
            ok = 0;
            break;
        }
    }
    va_end(args);
    if (!ok) {
        int saved = errno;
        // Frees what was built so far; the caller's pointer is assigned only after everything has
        // succeeded.
        Pref_Destroy(&p);
        errno = saved;
        return 0;
    }
    *pref = p;
    return 1;
}

extern "C" int Pref_Destroy(Pref_t **pref)
{
    QVD_NIL(pref);
    if (*pref == nullptr) {
        errno = EEXIST;
        return 0;
    }
    // From here the order is sections, their list, then the record. The caller's pointer is
    // cleared, so a second call returns 0 with EEXIST instead of freeing again.
    if (!pref_exists(*pref))
        return 0;
    Pref_t *p = *pref;
    for (Linklist_node_t *n = p->sections->head; n != nullptr; n = n->next)
        pref_section_free(static_cast<Pref_Section_t *>(n->data));
    Linklist_Destroy(&p->sections);
    pref_release(p);
    *pref = nullptr;
    return 1;
}

/* Files --------------------------------------------------------------------------- */

extern "C" int Pref_List_Read(Pref_t *pref, const char *path, const char *section, int mode)
{
    QVD_NIL(path);
    if (!pref_exists(pref))
        return 0;
    Pref_Section_t *current = nullptr;
    if (section != nullptr) {
        // Made even if the file cannot be opened. It receives the lines that come before the
        // file's first header.
        current = pref_Section_Create(pref, section);
        if (current == nullptr)
            return 0;
    }
    auto *reader = static_cast<pref_reader_t *>(pref_zalloc(sizeof(pref_reader_t)));
    if (reader == nullptr)
        return 0;
    reader->file = fopen(path, "r");
    if (reader->file == nullptr) {
        int saved = errno;
        pref_release(reader);
        errno = saved;
        return 0;
    }
    int result = 1;
    for (;;) {
        pref_next_t next = pref_read_logical(reader);
        if (next == PREF_EOF)
            break;
        // Looking ahead needs a file that can seek, so a pipe ends here. Lines taken before a
        // failure stay in the list.
        if (next == PREF_SEEK_FAILED) {
            result = 0;
            break;
        }
        if (!pref_take_line(pref, &current, reader->logical, mode)) {
            result = 0;
            break;
        }
    }
    int saved = errno;
    fclose(reader->file);
    pref_release(reader);
    errno = saved;
    return result;
}

/* The new text goes to a temporary file in the same directory (made with O_EXCL, so
 * nothing that already exists is followed or overwritten), is flushed to disk and is
 * renamed over the old file, which keeps its permission bits. A directory that does
 * not let us make the temporary file is no reason to refuse a file we may write: that
 * file is then rewritten in place. */
extern "C" int Pref_List_Write(Pref_t *pref, const char *path)
{
    QVD_NIL(path);
    if (!pref_exists(pref))
        return 0;
    char target[PATH_MAX];
    if (!pref_target_path(path, target, sizeof target)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // Seven characters for ".XXXXXX" and the NUL fit behind the longest target that
    // pref_target_path accepts.
    char temp[PATH_MAX + 8];
    snprintf(temp, sizeof temp, "%s.XXXXXX", target);
    int fd = mkstemp(temp);
    if (fd < 0) {
        if (errno != EACCES && errno != EPERM)
            return 0;
        FILE *out = fopen(target, "w");
        if (out == nullptr)
            return 0;
        return pref_write_and_close(pref, out, true) ? 1 : 0;
    }
    struct stat old;
    // mkstemp makes the file for its owner alone, so the permission bits are set here for a
    // replaced file as for a new one.
    if (stat(target, &old) == 0) {
        (void)fchmod(fd, old.st_mode & 07777);
        // Giving a file to another owner generally takes root; for other users the new file stays
        // their own.
        if (geteuid() == 0)
            (void)fchown(fd, old.st_uid, old.st_gid);
    } else {
        // The mask can only be read by setting it, hence the second call that puts it back. A new
        // file gets the bits fopen would give it: with mask 022, 0666 becomes 0644.
        mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        int saved = errno;
        // Once fdopen succeeds the stream owns fd and closes it; only on this path must it be
        // closed by hand.
        close(fd);
        unlink(temp);
        errno = saved;
        return 0;
    }
    // The text is on disk before the rename, so the name leads to either the whole old file or the
    // whole new one.
    if (!pref_write_and_close(pref, out, true) || rename(temp, target) != 0) {
        int saved = errno;
        unlink(temp);
        errno = saved;
        return 0;
    }
    pref_sync_directory(target);
    return 1;
}

extern "C" int Pref_List_Add(Pref_t *pref, Pref_t *source)
{
    if (!pref_exists(pref) || !pref_exists(source))
        return 0;
    for (Linklist_node_t *sn = source->sections->head; sn != nullptr; sn = sn->next) {
        auto *s = static_cast<Pref_Section_t *>(sn->data);
        for (Linklist_node_t *mn = s->members->head; mn != nullptr; mn = mn->next) {
            auto *m = static_cast<Pref_Member_t *>(mn->data);
            if (m->mark != 1)
                continue;
            // Marked in the receiving list too, so its next write includes them. Comments are
            // added anew on each call, and a failure leaves the members copied so far.
            if (!Pref_Member_Set(pref, s->name, m->name, m->value, PREF_MARK_SET))
                return 0;
        }
    }
    return 1;
}

/* Setting ------------------------------------------------------------------------- */

extern "C" int Pref_Member_Set(Pref_t *pref, const char *section, const char *member,
                               const char *value, int mode)
{
    QVD_NIL(section);
    Pref_Section_t *s = pref_Section_Create(pref, section);
    if (s == nullptr)
        return 0;
    // A null value asks for the section only; the member name is not looked at.
    if (value == nullptr)
        return 1;
    return pref_Member_Set(s, member, value, mode) != nullptr ? 1 : 0;
}

extern "C" int Pref_Member_SetInteger(Pref_t *pref, const char *section, const char *member,
                                      int value, int mode)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    return Pref_Member_Set(pref, section, member, text, mode);
}

extern "C" int Pref_Member_SetFloat(Pref_t *pref, const char *section, const char *member,
                                    float value, int mode)
{
    // The largest float takes 39 digits before the point, so the buffer is ample. "%f" keeps six
    // decimals: 0.0000001 is stored as "0.000000".
    char text[512];
    snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return Pref_Member_Set(pref, section, member, text, mode);
}

extern "C" int Pref_Member_SetBoolean(Pref_t *pref, const char *section, const char *member,
                                      int flag, int mode)
{
    return Pref_Member_Set(pref, section, member, flag ? "TRUE" : "FALSE", mode);
}

/* Reading ------------------------------------------------------------------------- */

extern "C" char *Pref_Member_Get(Pref_t *pref, const char *section, const char *member)
{
    QVD_NIL(member);
    Pref_Section_t *s = pref_Section_Get(pref, section);
    if (s == nullptr)
        return nullptr;
    Pref_Member_t *m = pref_Member_Get(s, member);
    // This is the stored text itself, not a copy: it is valid until the member is set again or
    // destroyed.
    return m != nullptr ? m->value : nullptr;
}

extern "C" char *Pref_Member_GetDefault(Pref_t *pref, const char *section, const char *member,
                                        char *dflt)
{
    char *value = Pref_Member_Get(pref, section, member);
    return value != nullptr ? value : dflt;
}

namespace {

/* The leading decimal part of a text, 0 for other text; out of range is clamped. */
int pref_to_integer(const char *text)
{
    // "12abc" gives 12 and "abc" gives 0. Where long is wider than int, "99999999999" gets past
    // strtol and is clamped to INT_MAX below.
    long n = strtol(text, nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

} // namespace

extern "C" int Pref_Member_GetInteger(Pref_t *pref, const char *section, const char *member)
{
    // An absent member and a stored "0" look the same here; the call with a default can tell them
    // apart.
    return Pref_Member_GetIntegerDefault(pref, section, member, 0);
}

extern "C" int Pref_Member_GetIntegerDefault(Pref_t *pref, const char *section,
                                             const char *member, int dflt)
{
    const char *value = Pref_Member_Get(pref, section, member);
    return value != nullptr ? pref_to_integer(value) : dflt;
}

extern "C" float Pref_Member_GetFloat(Pref_t *pref, const char *section, const char *member)
{
    return Pref_Member_GetFloatDefault(pref, section, member, 0.0f);
}

extern "C" float Pref_Member_GetFloatDefault(Pref_t *pref, const char *section,
                                             const char *member, float dflt)
{
    const char *value = Pref_Member_Get(pref, section, member);
    // The default stands in for an absent member only; a text that is no number gives 0.
    return value != nullptr ? static_cast<float>(strtod(value, nullptr)) : dflt;
}

extern "C" int Pref_Member_GetBoolean(Pref_t *pref, const char *section, const char *member)
{
    return Pref_Member_GetBooleanDefault(pref, section, member, 0);
}

extern "C" int Pref_Member_GetBooleanDefault(Pref_t *pref, const char *section,
                                             const char *member, int dflt)
{
    const char *value = Pref_Member_Get(pref, section, member);
    if (value == nullptr)
        return dflt;
    // Any present value other than TRUE, such as "yes" or "1", is false and does not fall back to
    // the default.
    return String_IsEqualMode(value, "TRUE", COMPARISON_NOCASE);
}

/* Presence and kind --------------------------------------------------------------- */

extern "C" int Pref_Section_IsThere(Pref_t *pref, const char *section)
{
    return pref_Section_Get(pref, section) != nullptr ? 1 : 0;
}

extern "C" int Pref_Member_IsThere(Pref_t *pref, const char *section, const char *member)
{
    return Pref_Member_Get(pref, section, member) != nullptr ? 1 : 0;
}

extern "C" int Pref_Member_GetType(Pref_t *pref, const char *section, const char *member)
{
    const char *value = Pref_Member_Get(pref, section, member);
    if (value == nullptr)
        return PREF_TYPE_NONE;
    if (String_IsEqualMode(value, "TRUE", COMPARISON_NOCASE) ||
        String_IsEqualMode(value, "FALSE", COMPARISON_NOCASE))
        return PREF_TYPE_BOOLEAN;
    // strtod gives 0 both for "0.0" and for plain words, so zero is recognised by its first
    // character. A number at the front is enough: "12 px" is of the number type.
    if (strtod(value, nullptr) != 0.0 || value[0] == '0' || value[0] == '.')
        return PREF_TYPE_NUMBER;
    return PREF_TYPE_TEXT;
}

/* By place ------------------------------------------------------------------------ */

extern "C" int Pref_Member_Count(Pref_t *pref, const char *section)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    // Comments are counted as members, which matches the indexes of the calls below.
    return s != nullptr ? Linklist_Count(s->members) : 0;
}

extern "C" char *Pref_Member_GetOffsetName(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = pref_member_at(pref, section, index);
    return m != nullptr ? m->name : nullptr;
}

extern "C" char *Pref_Member_GetOffsetValue(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = pref_member_at(pref, section, index);
    return m != nullptr ? m->value : nullptr;
}

extern "C" char *Pref_Member_GetOffset(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = pref_member_at(pref, section, index);
    if (m == nullptr)
        return nullptr;
    // A text longer than PREF_OFFSETLEN characters is cut here; Pref_Member_GetSection returns it
    // whole.
    snprintf(pref_state.offset, sizeof pref_state.offset, "%s=%s", m->name, m->value);
    return pref_state.offset;
}

extern "C" char **Pref_Member_GetSection(Pref_t *pref, const char *section)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    int count = s != nullptr ? Linklist_Count(s->members) : 0;
    // The extra slot stays null and ends the array. An absent section gives an array with that
    // null alone, so a null result means no memory.
    size_t slots = static_cast<size_t>(count) + 1;
    auto **texts = static_cast<char **>(pref_zalloc(slots * sizeof(char *)));
    if (texts == nullptr)
        return nullptr;
    int i = 0;
    for (Linklist_node_t *n = s != nullptr ? s->members->head : nullptr; n != nullptr;
         n = n->next, ++i) {
        auto *m = static_cast<Pref_Member_t *>(n->data);
        // Two more for "=" and the NUL: "a" and "1" need 4 bytes for "a=1".
        size_t size = strlen(m->name) + strlen(m->value) + 2;
        texts[i] = static_cast<char *>(pref_zalloc(size));
        if (texts[i] == nullptr) {
            // The slots not yet filled are still null, so the partial array can be freed like a
            // whole one.
            Pref_Member_FreeSection(texts);
            errno = ENOMEM;
            return nullptr;
        }
        snprintf(texts[i], size, "%s=%s", m->name, m->value);
    }
    return texts;
}

// Takes back an array from Pref_Member_GetSection, texts first; the texts are copies, so the
// preferences are not affected.
extern "C" int Pref_Member_FreeSection(char **texts)
{
    if (texts == nullptr)
        return 1;
    for (char **t = texts; *t != nullptr; ++t)
        pref_release(*t);
    pref_release(texts);
    return 1;
}
