#define QVD_SRC "src/util/qvd_regexp"
/*
 * qvd_regexp - tries a regular expression on texts.
 *
 *     qvd_regexp PATTERN TEXT...
 *
 * For each text, one line: the text, then "match [s,e)" with the offsets of the whole
 * match and the matched text, or "no match"; after a match one indented line per group
 * that was matched: "group N [s,e) "text"". A pattern that does not compile has its
 * error printed (message 4100 on standard error) and nothing else.
 *
 * Exit status: 0 when every text matched, 1 when one did not, 2 for a pattern that
 * does not compile or a wrong command line.
 */
#include <stdio.h>

#include "util/mtx.h"
#include "util/qvd.h"
#include "util/regexp.h"

static void print_span(const char *text, const char *s, const char *e)
{
    printf("[%td,%td) \"%.*s\"", s - text, e - text, static_cast<int>(e - s), s);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s PATTERN TEXT...\n", argv[0]);
        return 2;
    }
    MTXID mtx = MTX_OPEN();
    Regexp *prog = Regexp_compile(mtx, argv[1]);
    if (prog == nullptr) {
        Mtx_close(mtx);
        return 2;
    }

    int status = 0;
    for (int i = 2; i < argc; i++) {
        const char *text = argv[i];
        printf("\"%s\": ", text);
        if (!Regexp_execute(prog, text)) {
            printf("no match\n");
            status = 1;
            continue;
        }
        const char *s;
        const char *e;
        Regexp_getmatch(prog, &s, &e);
        printf("match ");
        print_span(text, s, e);
        printf("\n");
        for (int g = 0; g < NSUBEXP - 1; g++) {
            if (Regexp_getsubstr(prog, g, &s, &e) < 0)
                continue;
            printf("  group %d ", g + 1);
            print_span(text, s, e);
            printf("\n");
        }
    }
    Mtx_close(mtx);
    return status;
}
