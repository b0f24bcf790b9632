#define QVD_SRC "platform/asm/qvd_asm"
/*
 * qvd_asm - assembles a DIzidu assembly text into an object library.
 *
 *     qvd_asm [-a] [-I dir | -Idir]... [-o library] source
 *
 * This is also the command line the engine gives its outside compiler when it compiles
 * an attribute method (-a, the include directories, -o and the output, the source
 * last), so the program can stand in for bin/qvd_acc. -a is accepted and changes
 * nothing: an attribute method assembles like any other text. Without -o the library
 * is the source's name with its extension replaced by ".ao".
 *
 * Diagnostics go to standard error, one per line; the exit status is 0 when the library
 * was written, 1 when the text had errors or the library could not be written, 2 for
 * a bad command line.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asm.h"
#include "emi/estk.h"
#include "util/qvd.h"

namespace {

int qvd_asm_usage()
{
    fprintf(stderr, "usage: qvd_asm [-a] [-I dir]... [-o library] source\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> incdirs;
    std::string out;
    std::string source;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-a") == 0) {
            continue;
        } else if (strncmp(a, "-I", 2) == 0) {
            if (a[2] != '\0') {
                incdirs.emplace_back(a + 2);
            } else if (i + 1 < argc) {
                incdirs.emplace_back(argv[++i]);
            } else {
                return qvd_asm_usage();
            }
        } else if (strcmp(a, "-o") == 0) {
            if (i + 1 >= argc)
                return qvd_asm_usage();
            out = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            fprintf(stderr, "qvd_asm: unknown option %s\n", a);
            return qvd_asm_usage();
        } else if (source.empty()) {
            source = a;
        } else {
            fprintf(stderr, "qvd_asm: more than one source: %s\n", a);
            return qvd_asm_usage();
        }
    }
    if (source.empty())
        return qvd_asm_usage();
    if (out.empty()) {
        size_t slash = source.rfind('/');
        size_t dot = source.rfind('.');
        out =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(0, dot) : source) +
            ".ao";
    }
    std::vector<const char *> dirs;
    for (const std::string &d : incdirs)
        dirs.push_back(d.c_str());
    dirs.push_back(nullptr);
    AsmResult res;
    if (Asm_assemble_file(source.c_str(), dirs.data(), out.c_str(), stderr, &res))
        return 0;
    /* Failures of the library writer itself are on the error stack. */
    estk_flush(0);
    return 1;
}
