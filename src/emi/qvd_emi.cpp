#define QVD_SRC "src/emi/qvd_emi"
/*
 * qvd_emi - prints one catalogue message through the severity handlers.
 *
 *     qvd_emi NUMBER [ARG ...]
 *
 * Pushes one entry with the message's own severity (the usual error, 2, when the
 * catalogue fixes none) and up to 25 string arguments, then flushes the stack. Exit
 * status: 0 when printed, 1 when the flush failed (for instance an unknown number),
 * 2 on a usage error.
 */
#include "emi/emi.h"
#include "emi/estk.h"
#include "util/qvd.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int QVD_EMI_MAXARGS = 25; // the placeholders a message can fill

/* Argument slots of the push; the slots after the last argument are null, and the
 * list passed to estk_push ends at the first of them. */
using QvdEmiSlots = std::array<const char *, QVD_EMI_MAXARGS + 1>;

template <size_t... I>
void qvd_emi_push(EMI_SEV sev, int line, int msgno, const QvdEmiSlots &slots, std::index_sequence<I...>)
{
    estk_push(sev, QVD_SRC, line, 0, msgno, slots[I]...);
}

int qvd_emi_usage()
{
    std::fputs("usage: qvd_emi NUMBER [ARG ...]  (at most 25 arguments)\n", stderr);
    return 2;
}

bool qvd_emi_number(const char *text, int *out)
{
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX)
        return false;
    *out = static_cast<int>(n);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int msgno = 0;
    if (argc < 2 || argc - 2 > QVD_EMI_MAXARGS || !qvd_emi_number(argv[1], &msgno))
        return qvd_emi_usage();

    QvdEmiSlots slots{};
    for (int i = 2; i < argc; ++i)
        slots[i - 2] = argv[i];
    int fixed = emi_db_severity(msgno);
    EMI_SEV sev = fixed >= 0 ? fixed : EMI_WARNING;

    qvd_emi_push(sev, __LINE__, msgno, slots, std::make_index_sequence<QVD_EMI_MAXARGS + 1>{});
    return estk_flush(0) == -1 ? 1 : 0;
}
