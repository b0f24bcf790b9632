/*
 * asfdbg.cpp - the association debug dump: TESSARONASFDBG chooses the records (letters
 * E C O S A for categories, l and t for options) and, after ':', a file; asfDebug writes
 * one record (comment, buffer, control block, error) when a category is on.
 *
 * Safe forms: a privileged process (set-id, or one that set a trusted product root)
 * ignores the variable, so the environment cannot make it write a file; the dump file
 * is opened without following a symbolic link and a new one is made for the owner only
 * (0600), because it carries the bytes of the association's traffic. The bytes of a
 * buffer are dumped only while the association is associated (state 1): buffers of a
 * connect under way carry the user's password.
 */
#include "net/asf.h"

#include "base/genv.h"
#include "net/netcom.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kEnvRow = 201;
// 'A' sets all four category bits, 0x17. asfDebug compares them with the `cats` mask of its
// caller, so a value changed here must change at the callers too.
constexpr uint32_t kCatErr = 0x01, kCatC = 0x02, kCatO = 0x04, kCatS = 0x10;
constexpr uint32_t kOptLine = 0x02, kOptTime = 0x04;

// Puts the dump back to off, with stderr as output. The test against stderr keeps the process's
// own stream open when asfDbgInit runs again; a dump file from an earlier run is closed.
void reset(ASFGLBCTL *g)
{
    if (g->dbgout != nullptr && g->dbgout != stderr)
        fclose(g->dbgout);
    g->dbgcat = 0;
    g->dbgopt = 0;
    g->dbgout = stderr;
}

bool privileged()
{
    return tqz_trusted_roots() != 0 || getuid() != geteuid() || getgid() != getegid();
}

FILE *open_dump(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    // Once fdopen succeeds the stream owns the descriptor and fclose releases it; only on failure
    // must it be closed here.
    if (f == nullptr)
        close(fd);
    return f;
}

// Sixteen bytes to a row. A length of 0 prints just the final newline, and an exact multiple of 16
// ends in a blank line.
void hex(FILE *f, const uint8_t *p, int n)
{
    if (p == nullptr) {
        fputs("(null)\n", f);
        return;
    }
    for (int i = 0; i < n; i++) {
        fprintf(f, "  %2x", p[i]);
        if ((i + 1) % 16 == 0)
            fputc('\n', f);
    }
    fputc('\n', f);
}

const char *dir_text(int dir)
{
    switch (dir) {
    case 0: return "I";
    case 1: return "O";
    case 2: return "N/A";
    default: return "?";
    }
}

const char *type_text(int type)
{
    // The index is the record type, so the order must match the cases of the switch in asfDebug.
    static const char *const t[] = {"comment", "buffer", "svcexec", "error"};
    return type >= 0 && type <= 3 ? t[type] : "?";
}

// The signature is checked before `alcs` is read. A null association gives false, so its buffers
// are withheld as well.
bool may_dump_bytes(const Assocctl *a)
{
    return asfValidAssoc(a) && a->alcs != nullptr && a->alcs->state == ASF_ST_ASSOC;
}

} // namespace

extern "C" {

// Returns 0 also when the variable is unset or ignored; -1 means no process-wide block, an unknown
// letter or a file that could not be opened.
int asfDbgInit(void)
{
    ASFGLBCTL *g = asfglbctl;
    if (g == nullptr)
        return -1;
    reset(g);
    const char *v = idx_ggetenv("TESSARONASFDBG", kEnvRow);
    if (v == nullptr || *v == '\0' || privileged())
        return 0;
    uint32_t cat = 0, opt = 0;
    const char *p = v;
    // For "ECl:out" the loop leaves cat 0x03 and opt 0x02 and stops at the colon; all that follows
    // it, further colons included, is the file name.
    for (; *p != '\0' && *p != ':'; p++) {
        switch (*p) {
        case 'E': cat |= kCatErr; break;
        case 'C': cat |= kCatC; break;
        case 'O': cat |= kCatO; break;
        case 'S': cat |= kCatS; break;
        case 'A': cat |= kCatErr | kCatC | kCatO | kCatS; break;
        case 'l': opt |= kOptLine; break;
        case 't': opt |= kOptTime; break;
        default:
            fprintf(stderr, "Error: invalid option or category - %c \n", *p);
            fflush(stderr);
            return -1;
        }
    }
    // With nothing after the colon the output stays on stderr.
    if (*p == ':' && p[1] != '\0') {
        FILE *f = open_dump(p + 1);
        if (f == nullptr) {
            fprintf(stderr, "Error: can't open file - %s\n", p + 1);
            fflush(stderr);
            return -1;
        }
        g->dbgout = f;
        time_t now = time(nullptr);
        fprintf(f, "%s  %s\n", "ASF Debug Dump", "version 6.0");
        // The ctime text brings its own newline.
        fprintf(f, "Dump created on: %s", tqz_ctime(&now));
        fprintf(f, "TESSARONASFDBG = %s\n\n", v);
        fflush(f);
    }
    // Stored last, so an error return above leaves the dump switched off as reset left it.
    g->dbgcat = cat;
    g->dbgopt = opt;
    return 0;
}

int asfDbgOn(uint32_t cats)
{
    return asfglbctl != nullptr && (asfglbctl->dbgcat & cats) != 0 ? 1 : 0;
}

// Returns 0 both for a written record and for one whose categories are off; -1 only without the
// process-wide block.
int asfDebug(uint32_t cats, Assocctl *a, int dir, int type, const void *data, const char *file,
             int line)
{
    ASFGLBCTL *g = asfglbctl;
    if (g == nullptr)
        return -1;
    // Only categories both requested and enabled count: dbgcat 0x03 with cats 0x06 gives 0x02, and
    // the record is labelled "C".
    uint32_t on = g->dbgcat & cats;
    if (on == 0)
        return 0;
    FILE *f = g->dbgout != nullptr ? g->dbgout : stderr;
    if (g->dbgopt & kOptTime) {
        time_t now = time(nullptr);
        fputs(tqz_ctime(&now), f);
    }
    if (g->dbgopt & kOptLine)
        fprintf(f, "file: %-24s    line#: %-10d\n", file != nullptr ? file : "", line);
    // Room for one letter per category and the terminator; a new category needs its letter here.
    char catbuf[8];
    int k = 0;
    if (on & kCatC)
        catbuf[k++] = 'C';
    if (on & kCatO)
        catbuf[k++] = 'O';
    if (on & kCatS)
        catbuf[k++] = 'S';
    if (on & kCatErr)
        catbuf[k++] = 'E';
    catbuf[k] = '\0';
    // The length is only reported, it does not bound the output. A comment counts its NUL, so
    // "abc" gives 4; null data gives 0.
    int len = 0;
    if (data != nullptr) {
        switch (type) {
        case 0: len = int(strlen(static_cast<const char *>(data))) + 1; break;
        case 1: len = static_cast<const rscbufctl *>(data)->size; break;
        case 2: len = ASF_CTLSIZE; break;
        case 3: len = 8; break;
        default: break;
        }
    }
    fprintf(f, "ascid: 0x%-8p    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10d\n",
            static_cast<void *>(a), dir_text(dir), catbuf, type_text(type), len);
    switch (type) {
    case 0:
        fprintf(f, "  %s\n", data != nullptr ? static_cast<const char *>(data) : "");
        break;
    case 1: {
        auto *b = static_cast<const rscbufctl *>(data);
        if (b == nullptr) {
            fputs("(null)\n", f);
            break;
        }
        fprintf(f, "rscbufctl: 0x%-8p   p: 0x%-8p    size: %-6d    type: %-4d    next: 0x%-8p\n",
                static_cast<const void *>(b), static_cast<void *>(b->p), b->size, b->type,
                static_cast<void *>(b->next));
        fprintf(f, "                      buff: 0x%-8p    lbuff: %-6d    p_offset: %-4d\n",
                static_cast<void *>(b->buff), b->lbuff, b->p_offset);
        // The descriptor's addresses and sizes are already printed at this point; only the
        // contents are held back.
        if (!may_dump_bytes(a)) {
            fputs("rscbufctl buffer withheld: the association is not associated.\n", f);
            break;
        }
        // Bytes between `buff` and `p` are header: with `p` 6 past `buff`, 6 bytes are dumped
        // before the data. A null pointer on either side makes that length 0.
        if (b->p == b->buff) {
            fputs("Entire rscbufctl buffer is data.\n", f);
        } else {
            fputs("rscbufctl buffer header:\n", f);
            hex(f, b->buff, b->p != nullptr && b->buff != nullptr ? int(b->p - b->buff) : 0);
        }
        fputs("rscbufctl buffer data:\n", f);
        hex(f, b->p, b->size > 0 ? b->size : 0);
        break;
    }
    case 2: {
        auto *c = static_cast<const ASF_Ctl *>(data);
        if (c == nullptr) {
            fputs("(null)\n", f);
            break;
        }
        // The text is copied so that it can be terminated without touching the caller's block,
        // even if all its bytes are in use.
        char text[ASF_ERRSTR];
        memcpy(text, c->errstr, ASF_ERRSTR);
        text[ASF_ERRSTR - 1] = '\0';
        fprintf(f, "  asfcode: %-10d    oserr: %-10d      errstr: %s\n", c->asfcode, c->oserr,
                text[0] != '\0' ? text : "null");
        fprintf(f, "  ascid: 0x%-8p      flags: %-10d      timeout: %-10d\n",
                static_cast<void *>(c->ascid), c->flags, c->timeout);
        fprintf(f, "  asyncfunc: 0x%-8p  asyncid: 0x%-8x\n",
                reinterpret_cast<void *>(c->asyncfunc), unsigned(c->asyncid));
        break;
    }
    case 3: {
        // Expects two adjacent 32-bit words, asfcode then oserr, the order in which ASF_Ctl
        // begins.
        auto *e = static_cast<const int32_t *>(data);
        if (e != nullptr)
            fprintf(f, "  asfcode: %-10d    oserr: %-10d\n", e[0], e[1]);
        break;
    }
    default:
        break;
    }
    fputc('\n', f);
    // Flushed per record, so what was logged is out of the stdio buffer if the process dies
    // afterwards.
    fflush(f);
    return 0;
}

} // extern "C"
