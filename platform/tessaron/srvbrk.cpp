// srvbrk.cpp - breaks of the running statement (srvbrk.h).
#include "srvbrk.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Process-wide state of the breaks: the flag the handlers raise and the socket that is
// armed (one session per process at a time).
volatile sig_atomic_t g_break = 0;
int g_armed_fd = -1;

void on_break(int) { g_break = 1; }

void catch_signal(int sig) {
  struct sigaction sa {};
  sa.sa_handler = on_break;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

extern "C" {

void Tsr_break_arm_socket(int fd) {
  if (fd < 0 || fd == g_armed_fd) return;
  catch_signal(SIGURG);
  if (fcntl(fd, F_SETOWN, getpid()) == 0) g_armed_fd = fd;
}

void Tsr_break_arm_signal(int sig) { catch_signal(sig); }

int Tsr_break_pending(void) { return g_break ? 1 : 0; }

void Tsr_break_idle(int fd) {
  Tsr_break_arm_socket(fd);
  // Urgent data raises the signal: without a break there is none to read away.
  if (g_break && fd >= 0 && fd == g_armed_fd) {
    char b;
    ssize_t n;
    do n = recv(fd, &b, 1, MSG_OOB | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
  }
  g_break = 0;
}

int Tsr_break_progress(void *) {
  if (!g_break) return 0;
  g_break = 0;
  return 1;
}

}  // extern "C"
