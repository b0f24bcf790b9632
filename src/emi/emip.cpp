#define QVD_SRC "src/emi/emip"
/*
 * emip.cpp - message texts: catalogue lookup, placeholder filling, the location prefix,
 * the internal-error channel and emi_get.
 *
 * Every text this file answers is one block from emip_alloc, released with free() by
 * the caller. Nothing here uses memory contexts: the contexts report their own failures
 * through the error stack, which formats through this file.
 */
#include "emi/emi.h"
#include "emi/hndl.h"
#include "util/qvd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int EMIP_MAXARGS = 25;       // placeholders %1 .. %25 can be filled
constexpr size_t EMIP_FNLEN = 255;     // characters of the location's file name kept
constexpr size_t EMIP_DBBUF = 512;     // first size of the lookup buffer
constexpr size_t EMIP_MARKSIZE = 13;   // room reserved for a placeholder without argument
constexpr size_t EMIP_PREFIXBUF = 300; // the location prefix: 255 + "(" + line + "): "

constexpr const char EMIP_BADARG[] = "<BAD ARG>";
constexpr const char EMIP_NEGARG[] = "<NEG ARG>";
constexpr const char EMIP_TOOBIG[] = "<ARG TOOBIG>";
static_assert(sizeof EMIP_TOOBIG - 1 < EMIP_MARKSIZE);

/* Process-wide state of the message texts. The current location is the file and line of
 * the entry printed or read last; only the location prefix uses it. */
struct EmipState {
    char fn[EMIP_FNLEN + 1]; // NUL-terminated, empty at start
    int ln;
    void *(*alloc)(size_t); // null: the C library's malloc
};
constinit EmipState emip_state = {{0}, 0, nullptr};

/* One walk over a catalogue text, shared by the size bound and the formatter so that
 * the bound can never fall short of what is written. The sink receives plain
 * characters, argument texts and the marks of placeholders that name no argument. */
template <typename Sink>
void emip_walk(const char *text, int argc, const char *const *argv, Sink &sink)
{
    bool escaped = false;
    const char *p = text;
    while (*p != '\0') {
        char c = *p++;
        if (escaped) {
            sink.put(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '%') {
            char *end = nullptr;
            long n = std::strtol(p, &end, 10);
            p = end; // right after the '%' when no digits were read
            if (n == 0)
                sink.mark(EMIP_BADARG);
            else if (n < 0)
                sink.mark(EMIP_NEGARG);
            else if (n > argc)
                sink.mark(EMIP_TOOBIG);
            else
                sink.arg(argv[n - 1]);
        } else {
            sink.put(c);
        }
    }
}

struct EmipCounter {
    size_t size = 0;
    void put(char) { ++size; }
    void arg(const char *s) { size += std::strlen(s); }
    void mark(const char *) { size += EMIP_MARKSIZE; }
};

struct EmipWriter {
    char *out;
    void put(char c) { *out++ = c; }
    void arg(const char *s)
    {
        size_t n = std::strlen(s);
        std::memcpy(out, s, n);
        out += n;
    }
    void mark(const char *s) { arg(s); }
};

int emip_collect(const EmiArg *args, const char *argv[EMIP_MAXARGS])
{
    int argc = 0;
    for (; args != nullptr && argc < EMIP_MAXARGS; args = args->next)
        argv[argc++] = args->text;
    return argc;
}

} // namespace

extern "C" void *emip_alloc(size_t size)
{
    return emip_state.alloc != nullptr ? emip_state.alloc(size) : std::malloc(size);
}

extern "C" void emip_set_sysalloc(void *(*alloc)(size_t size))
{
    emip_state.alloc = alloc;
}

extern "C" char *emip_db(int32_t msgno)
{
    const EMI_DB_ROW *row = emi_db;
    while (row->msgno != 0 && row->msgno != msgno)
        ++row;
    if (row->msgno == 0 || row->text == nullptr)
        return nullptr;

    size_t cap = EMIP_DBBUF;
    char *tmpstr = static_cast<char *>(emip_alloc(cap));
    QVD_ASSERT(tmpstr != NULL);
    size_t n = 0;
    for (const char *s = row->text; *s != '\0' && *s != '\n';) {
        // An escaped character travels with its backslash, so "\\n" stays an escaped
        // backslash followed by n; only a bare backslash-n is a line break.
        char pair[2];
        size_t take = 1;
        if (s[0] == '\\' && s[1] == 'n') {
            pair[0] = '\n';
            s += 2;
        } else if (s[0] == '\\' && s[1] != '\0' && s[1] != '\n') {
            pair[0] = s[0];
            pair[1] = s[1];
            take = 2;
            s += 2;
        } else {
            pair[0] = *s++;
        }
        if (n + take + 1 > cap) {
            size_t ncap = 2 * cap + 1;
            char *grown = static_cast<char *>(emip_alloc(ncap));
            if (grown != nullptr)
                std::memcpy(grown, tmpstr, n);
            std::free(tmpstr);
            tmpstr = grown;
            QVD_ASSERT(tmpstr != NULL);
            cap = ncap;
        }
        std::memcpy(tmpstr + n, pair, take);
        n += take;
    }
    tmpstr[n] = '\0';
    if (n == 0) {
        std::free(tmpstr);
        return nullptr;
    }
    return tmpstr;
}

extern "C" EmiArg *emip_psplit(va_list *ap)
{
    QVD_NIL(ap);
    EmiArg *head = nullptr;
    EmiArg **tail = &head;
    for (;;) {
        const char *s = va_arg(*ap, const char *);
        if (s == nullptr)
            break;
        size_t len = std::strlen(s);
        // The node and its copy are one block: one allocation per argument, one free.
        EmiArg *node = static_cast<EmiArg *>(emip_alloc(sizeof(EmiArg) + len + 1));
        if (node == nullptr) {
            // The list keeps the arguments copied so far; the missing ones print as
            // "<ARG TOOBIG>", which shows that something was lost.
            emip_error("Ran out of memory");
            break;
        }
        node->text = reinterpret_cast<char *>(node + 1);
        std::memcpy(node->text, s, len + 1);
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

extern "C" int emip_pclean(EmiArg *args)
{
    while (args != nullptr) {
        EmiArg *next = args->next;
        std::free(args);
        args = next;
    }
    return 1;
}

extern "C" size_t emip_spsize(const char *text, int argc, const char *const *argv)
{
    QVD_NIL(text);
    EmipCounter counter;
    emip_walk(text, argc, argv, counter);
    return counter.size;
}

extern "C" char *emip_poscan(const char *text, const EmiArg *args)
{
    QVD_NIL(text);
    const char *argv[EMIP_MAXARGS];
    int argc = emip_collect(args, argv);

    char prefix[EMIP_PREFIXBUF];
    size_t plen = static_cast<size_t>(emip_getenv(prefix));
    size_t size = plen + emip_spsize(text, argc, argv) + 1;
    char *out = static_cast<char *>(emip_alloc(size));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, prefix, plen);
    EmipWriter writer{out + plen};
    emip_walk(text, argc, argv, writer);
    *writer.out = '\0';
    return out;
}

extern "C" int emip_getenv(char *buf)
{
    QVD_NIL(buf);
    if (std::getenv("FILELINE") == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    int n = std::snprintf(buf, EMIP_PREFIXBUF, "%s(%d): ", emip_state.fn, emip_state.ln);
    return n < 0 ? 0 : n;
}

extern "C" void emip_error(const char *text)
{
    static constexpr char head[] = "Internal error: ";
    if (text == nullptr)
        text = "";
    char prefix[EMIP_PREFIXBUF];
    size_t plen = static_cast<size_t>(emip_getenv(prefix));
    size_t tlen = std::strlen(text);
    size_t need = plen + (sizeof head - 1) + tlen + 1;

    // Internal errors are often about memory running out: short lines are built on the
    // stack, long ones in one block, and without that block the pieces go out in turn.
    char local[1024];
    char *line = need <= sizeof local ? local : static_cast<char *>(emip_alloc(need));
    if (line == nullptr) {
        std::fputs(prefix, stderr);
        std::fputs(head, stderr);
        emip_perror(text);
        return;
    }
    std::memcpy(line, prefix, plen);
    std::memcpy(line + plen, head, sizeof head - 1);
    std::memcpy(line + plen + sizeof head - 1, text, tlen + 1);
    emip_perror(line);
    if (line != local)
        std::free(line);
}

extern "C" void emip_perror(const char *text)
{
    dflt_serious(EMI_SERIOUS, 0, text);
}

extern "C" char *emip_fnp(void)
{
    return emip_state.fn;
}

extern "C" int *emip_lnp(void)
{
    return &emip_state.ln;
}

extern "C" int emip_ln(void)
{
    return emip_state.ln;
}

extern "C" void emip_resetfn(void)
{
    emip_state.fn[0] = '\0';
}

extern "C" char **emi_get(char **textp, int len, int32_t msgno, ...)
{
    QVD_NIL(textp);
    char *db = emip_db(msgno);
    if (db == nullptr) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Couldn't find message #%d in DB", static_cast<int>(msgno));
        emip_error(msg);
        return nullptr;
    }
    va_list ap;
    va_start(ap, msgno);
    EmiArg *args = emip_psplit(&ap);
    va_end(ap);
    char *text = emip_poscan(db, args);
    std::free(db);
    emip_pclean(args);
    if (text == nullptr) {
        emip_error("Ran out of memory");
        return nullptr;
    }

    if (*textp == nullptr) {
        *textp = text;
        return textp;
    }
    // The caller's buffer holds len characters and the terminator.
    size_t room = len > 0 ? static_cast<size_t>(len) : 0;
    size_t n = std::strlen(text);
    if (n < room) {
        std::memcpy(*textp, text, n + 1);
    } else {
        std::memcpy(*textp, text, room);
        (*textp)[room] = '\0';
    }
    std::free(text);
    return textp;
}
