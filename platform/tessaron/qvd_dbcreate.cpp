// qvd_dbcreate - make a project database on the stand-in server.
//   qvd_dbcreate [--replace] DBDIR DBNAME
//   qvd_dbcreate [--replace] --oracle SID [--user NAME [--password-stdin] [--sysdba]]
//                [--authent database|external HOMEDIR] DBDIR DBNAME
// The second form makes the Oracle build's database (schema DBNAME in $ORACLE_DATA);
// --user registers NAME with the schema DBNAME as its default, identified by the
// operating system unless --password-stdin gives the password as the first line of
// standard input (never on the command line); --authent writes HOMEDIR/etc/DBMS_AUTHENT.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbcreate.h"
#include "oraclient.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qvd_dbcreate [--replace] DBDIR DBNAME\n"
               "       qvd_dbcreate [--replace] --oracle SID [--user NAME [--password-stdin] [--sysdba]]\n"
               "                    [--authent database|external HOMEDIR] DBDIR DBNAME\n"
               "  makes database DBNAME in $TESSARON_DATA ($ORACLE_DATA with --oracle) and its files in DBDIR/db\n");
  return 2;
}

bool write_authent(const char *home, const char *mode) {
  std::string etc = std::string(home) + "/etc";
  mkdir(home, 0755);
  mkdir(etc.c_str(), 0755);
  std::FILE *f = std::fopen((etc + "/DBMS_AUTHENT").c_str(), "w");
  if (!f) return false;
  bool ok = std::fputs(mode, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  int replace = 0, sysdba = 0;
  bool password_stdin = false;
  const char *sid = nullptr, *user = nullptr, *authent = nullptr, *home = nullptr;
  const char *args[2];
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](const char *&to) {
      if (i + 1 >= argc) return false;
      to = argv[++i];
      return true;
    };
    if (!std::strcmp(argv[i], "--replace") || !std::strcmp(argv[i], "-r")) {
      replace = 1;
    } else if (!std::strcmp(argv[i], "--oracle")) {
      if (!value(sid)) return usage();
    } else if (!std::strcmp(argv[i], "--user")) {
      if (!value(user)) return usage();
    } else if (!std::strcmp(argv[i], "--password-stdin")) {
      password_stdin = true;
    } else if (!std::strcmp(argv[i], "--sysdba")) {
      sysdba = 1;
    } else if (!std::strcmp(argv[i], "--authent")) {
      if (!value(authent) || !value(home)) return usage();
      if (std::strcmp(authent, "database") && std::strcmp(authent, "external")) return usage();
    } else if (n < 2) {
      args[n++] = argv[i];
    } else {
      n = 3;
    }
  }
  if (n != 2 || (!sid && (user || authent || password_stdin || sysdba))) return usage();
  char err[512];
  int rc = sid ? Tsr_dbcreate_oracle(args[0], args[1], sid, replace, err, sizeof err)
               : Tsr_dbcreate(args[0], args[1], replace, err, sizeof err);
  if (rc != 0) {
    std::fprintf(stderr, "qvd_dbcreate: %s\n", err);
    return 1;
  }
  if (user) {
    std::string password = "EXTERNAL";
    if (password_stdin) {
      char line[256] = "";
      if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
      line[std::strcspn(line, "\r\n")] = '\0';
      password = line;
    }
    if (Ora_set_user(user, password.c_str(), args[1], sysdba) != 0) {
      std::fprintf(stderr, "qvd_dbcreate: cannot register user %s\n", user);
      return 1;
    }
  }
  if (authent && !write_authent(home, authent)) {
    std::fprintf(stderr, "qvd_dbcreate: cannot write %s/etc/DBMS_AUTHENT\n", home);
    return 1;
  }
  std::printf("created database %s for %s\n", args[1], args[0]);
  return 0;
}
