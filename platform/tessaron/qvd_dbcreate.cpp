// qvd_dbcreate - make a project database on the stand-in server.
//   qvd_dbcreate [--replace] DBDIR DBNAME
#include <cstdio>
#include <cstring>

#include "dbcreate.h"

int main(int argc, char **argv) {
  int replace = 0;
  const char *args[2];
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--replace") || !std::strcmp(argv[i], "-r"))
      replace = 1;
    else if (n < 2)
      args[n++] = argv[i];
    else
      n = 3;
  }
  if (n != 2) {
    std::fprintf(stderr, "usage: qvd_dbcreate [--replace] DBDIR DBNAME\n"
                         "  makes database DBNAME in $TESSARON_DATA and its files in DBDIR/db\n");
    return 2;
  }
  char err[512];
  if (Tsr_dbcreate(args[0], args[1], replace, err, sizeof err) != 0) {
    std::fprintf(stderr, "qvd_dbcreate: %s\n", err);
    return 1;
  }
  std::printf("created database %s for %s\n", args[1], args[0]);
  return 0;
}
