/*
 * qvd_datetime.cpp - command-line driver of the date and time parser.
 *
 *   qvd_datetime                     read test lines from standard input
 *   qvd_datetime -t date [date...]   parse each date, print its ctime text
 *   qvd_datetime -l start end incr   round-trip ctime texts of a range of times
 *   qvd_datetime -d [...]            trace the parser (as QVD_DTP_DEBUG does)
 *   qvd_datetime file                read test lines from a file
 *
 * A test line is a date; "#" lines are comments, "debug" toggles the trace, a line
 * beginning with "q" ends the input. Exit status 0, or 1 when a date was refused,
 * the loop test failed or the input could not be read.
 */
#define QVD_SRC "src/util/qvd_datetime"
#include "util/datetime.h"

#include <stdio.h>
#include <string.h>

namespace {

bool qvd_datetime_failed(const char *answer)
{
    return strncmp(answer, "***", 3) == 0 || strcmp(answer, "Failed looptest") == 0 ||
           strcmp(answer, "Cannot open file") == 0;
}

void qvd_datetime_print(const char *answer)
{
    size_t len = strlen(answer);
    if (len == 0)
        return;
    fputs(answer, stdout);
    if (answer[len - 1] != '\n')
        fputc('\n', stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : "qvd_datetime";
    int first = 1;
    if (argc > first && strcmp(argv[first], "-d") == 0) {
        const char *toggle[] = {prog, "-d"};
        Testdatetime(2, toggle);
        first++;
    }

    int status = 0;
    if (argc <= first) {
        const char *args[] = {prog, "/dev/stdin"};
        const char *answer = Testdatetime(2, args);
        qvd_datetime_print(answer);
        status = qvd_datetime_failed(answer);
    } else if (strcmp(argv[first], "-t") == 0) {
        if (argc == first + 1) {
            fprintf(stderr, "Usage: %s -t date [date...]\n", prog);
            return 1;
        }
        for (int i = first + 1; i < argc; i++) {
            const char *args[] = {prog, "-t", argv[i]};
            const char *answer = Testdatetime(3, args);
            qvd_datetime_print(answer);
            if (qvd_datetime_failed(answer))
                status = 1;
        }
    } else {
        argv[first - 1] = const_cast<char *>(prog);
        const char *answer = Testdatetime(argc - first + 1, argv + first - 1);
        qvd_datetime_print(answer);
        status = qvd_datetime_failed(answer);
    }
    fflush(stdout);
    return status;
}
