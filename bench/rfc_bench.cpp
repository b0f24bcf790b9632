/* Round trips of remote calls between two processes on loopback: a child engine serves
 * an echo hook; the benchmark process calls it with 64-byte and 64 KB bodies over one
 * TCP connection, and with 64-byte bodies as datagrams to a second child it never
 * connects to, and waits for each reply. */
#define QVD_SRC "bench/rfc_bench"
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "acc/rfcconn.h"
#include "acc/rfcid.h"
#include "acc/rfcinit.h"
#include "acc/rfcloop.h"

namespace {

bool g_stop = false;

int echo_hook(MTXID ctx, char *body, int len, char **reply, int *rlen)
{
    if (len == 4 && memcmp(body, "stop", 4) == 0)
        g_stop = true;
    *reply = static_cast<char *>(Mtx_alloc(ctx, static_cast<size_t>(len) + 1));
    memcpy(*reply, body, static_cast<size_t>(len));
    (*reply)[len] = '\0';
    *rlen = len;
    return 1;
}

[[noreturn]] void serve(int to_parent)
{
    if (!Rfc_init(0, 0, 8) || !Rfc_listen(0, nullptr, nullptr))
        _exit(1);
    Rfc_set_exec_func(echo_hook);
    std::string self = std::string(Rfc_get_self()) + "\n";
    if (write(to_parent, self.data(), self.size()) < 0)
        _exit(1);
    close(to_parent);
    while (!g_stop)
        Rfc_event_wait(RFC_ANY_EVENT, 0, 60);
    _exit(0);
}

/* One serving child. */
struct Child {
    pid_t pid = -1;
    std::string address;
    void start()
    {
        int p[2];
        if (pipe(p) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); /* never outlive the benchmark */
            close(p[0]);
            serve(p[1]);
        }
        close(p[1]);
        char buf[600];
        pollfd pf{p[0], POLLIN, 0};
        ssize_t n = poll(&pf, 1, 10000) == 1 ? read(p[0], buf, sizeof buf - 1) : -1;
        close(p[0]);
        if (n <= 0)
            abort();
        address.assign(buf, static_cast<size_t>(n));
        address.erase(address.find('\n'));
    }
    void stop()
    {
        char word[] = "stop";
        char *r = nullptr;
        int l = 0;
        Rfc_direct(MTX_OPEN(), address.c_str(), -1, word, 4, &r, &l);
        int st;
        waitpid(pid, &st, 0);
    }
};

/* The two children for the whole run, started before this process sets up its own
 * remote calls so that neither inherits them: calls to tcp go over one connection,
 * calls to udp, which is never connected, as datagrams. */
struct Servers {
    Child tcp, udp;
    Servers()
    {
        setenv("QVD_IP_ALT", "127.0.0.1", 1);
        setenv("QVD_IP_IGNORE", "", 1);
        tcp.start();
        udp.start();
        if (!Rfc_init(0, 0, 8) || !Rfc_connect(tcp.address.c_str(), nullptr, nullptr))
            abort();
    }
    ~Servers()
    {
        tcp.stop();
        udp.stop();
    }
};

Servers &servers()
{
    static Servers s;
    return s;
}

void round_trips(benchmark::State &state, const Child &s)
{
    std::string body(static_cast<size_t>(state.range(0)), 'x');
    MTXID ctx = MTX_OPEN();
    for (auto _ : state) {
        char *reply = nullptr;
        int rlen = 0;
        if (!Rfc_direct(ctx, s.address.c_str(), 10, body.data(), static_cast<int>(body.size()), &reply, &rlen) ||
            rlen != static_cast<int>(body.size())) {
            state.SkipWithError("call failed");
            break;
        }
        Mtx_free(ctx, reply);
    }
    Mtx_close(ctx);
    state.SetItemsProcessed(state.iterations());
}
void BM_rfc_round_trip(benchmark::State &state) { round_trips(state, servers().tcp); }
BENCHMARK(BM_rfc_round_trip)->Arg(64)->Arg(64 * 1024)->UseRealTime();

void BM_rfc_udp_round_trip(benchmark::State &state) { round_trips(state, servers().udp); }
BENCHMARK(BM_rfc_udp_round_trip)->Arg(64)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
