// Fuzzes the conversion-object reader and the kernels: the input is a .cvo file; when
// it loads, its own bytes are converted through it.
#include "gls/glcv.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (fp == nullptr)
        return 0;
    GlConv cv;
    memset(&cv, 0, sizeof cv);
    GlConv *heap = static_cast<GlConv *>(malloc(sizeof(GlConv)));
    *heap = cv;
    if (_gl_cv_read(heap, fp) == 0) {
        unsigned char out[256];
        const unsigned char *in = data;
        unsigned char *op = out;
        int32_t n = static_cast<int32_t>(size < 64 ? size : 64), room = sizeof out, subst = 0;
        gl_miconv(heap, &in, &n, &op, &room, &subst);
        GlCvState st{0, 1, 0, 0};
        in = data;
        n = static_cast<int32_t>(size < 64 ? size : 64);
        room = 1000;
        gl_mconvlen(heap, &st, &in, &n, &room, &subst);
    }
    gl_cv_unload(heap);
    return 0;
}
