// srvlog.cpp - the server's log line (srvlog.h).
#include "srvlog.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace tessaron {

void srv_log(const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  fprintf(stderr, "tessaron_server[%d]: %s\n", (int)getpid(), line);
}

}  // namespace tessaron
