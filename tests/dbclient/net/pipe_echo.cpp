/* The program the pipe transport's tests start: it writes back every byte of its
 * standard input, and ends with exit status 7 on SIGTERM (the transport's break), 0 at
 * the end of its input. Argument 1 must be the transport's option. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t broken = 0;
static void on_term(int) { broken = 1; }

int main(int argc, char **argv)
{
    if (argc < 3 || strcmp(argv[1], "--ipcpip") != 0)
        return 4;
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    char buf[4096];
    while (!broken) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        if (write(1, buf, size_t(n)) != n)
            return 5;
    }
    return broken ? 7 : 0;
}
