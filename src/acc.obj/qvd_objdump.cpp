#define QVD_SRC "src/acc.obj/qvd_objdump"
/*
 * qvd_objdump - prints the modules of DIzidu object libraries.
 *
 *     qvd_objdump library...
 *
 * For every module of every library: a line "Module %s in %s:\n", then the module's
 * eleven segments in segment-id order, each with the dump of its record kind. The
 * strings segment has no dump of its own kind; it is printed as one line per text,
 * "    str(%d): %s\n" with the text's offset. Errors of the library and image readers
 * are flushed from the error stack to standard error; the exit status is 0 when every
 * library could be read, 1 otherwise, 2 for a bad command line.
 */
#include <cstdio>
#include <cstring>

#include "acc.obj/oimg.h"
#include "acc.obj/olib.h"
#include "acc.obj/oseg.h"
#include "acc.tree/orec.h"
#include "acc/dval.h"
#include "emi/estk.h"
#include "util/mtx.h"
#include "util/qvd.h"

namespace {

void objdump_strings(const Oseg *seg, FILE *out)
{
    fprintf(out, "  Dump of STR segment (%d):\n", seg->segid);
    const char *p = static_cast<const char *>(seg->data);
    int32_t n = seg->numused;
    int32_t at = 0;
    while (at < n) {
        const void *nul = memchr(p + at, '\0', static_cast<size_t>(n - at));
        int32_t len = nul ? static_cast<int32_t>(static_cast<const char *>(nul) - (p + at)) : n - at;
        fprintf(out, "    str(%d): %.*s\n", at, static_cast<int>(len), p + at);
        at += len + 1;
    }
}

void objdump_dvals(const Oseg *seg, FILE *out)
{
    fprintf(out, "  Dump of DVAL segment (%d):\n", seg->segid);
    const Dval *cells = static_cast<const Dval *>(seg->data);
    for (int32_t i = 0; i < seg->numused; i++)
        Dval_dumpcell(&cells[i], i, out);
}

void objdump_image(Oimg *img, FILE *out)
{
    const Oseg *str = img->segs[OSID_STR].seg;
    for (int id = OSID_MIN; id <= OSID_MAX; id++) {
        const Oseg *seg = img->segs[id].seg;
        if (!seg)
            continue;
        switch (id) {
        case OSID_MSYM: Msym_dump(seg, str, out); break;
        case OSID_DSYM: Dsym_dump(seg, str, out); break;
        case OSID_FSYM: Fsym_dump(seg, str, out); break;
        case OSID_TSYM: Tsym_dump(seg, str, out); break;
        case OSID_TSPC: Tspc_dump(seg, str, out); break;
        case OSID_STR: objdump_strings(seg, out); break;
        case OSID_ILST: Ilst_dump(seg, out); break;
        case OSID_DVAL: objdump_dvals(seg, out); break;
        case OSID_INST: Inst_dump(seg, out); break;
        case OSID_LINK: Link_dump(seg, out); break;
        case OSID_SREF: Sref_dump(seg, str, out); break;
        }
    }
}

/* 1 when the library was read to its end. */
int objdump_library(MTXID ctx, const char *path, FILE *out)
{
    Olib *olib = Olib_traverse(ctx, path);
    if (!olib)
        return 0;
    Mfil *stream = nullptr;
    while (const char *name = Olib_nextmod(olib, &stream)) {
        fprintf(out, "Module %s in %s:\n", name, path);
        Oimg *img = Oimg_read(ctx, stream, 1);
        if (!img) {
            olib_endt(olib);
            return 0;
        }
        objdump_image(img, out);
        Oimg_free(img);
    }
    /* The traversal closed itself; an error ending it is on the error stack. */
    return estk_empty(0) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: qvd_objdump library...\n");
        return 2;
    }
    MTXID ctx = MTX_OPEN();
    if (ctx == MTXID_BAD) {
        estk_flush(0);
        return 1;
    }
    int ok = 1;
    for (int i = 1; i < argc; i++) {
        if (!objdump_library(ctx, argv[i], stdout)) {
            fflush(stdout);
            estk_flush(0);
            ok = 0;
        }
    }
    Mtx_close(ctx);
    return ok ? 0 : 1;
}
