// pg_store_env.cpp - the suites' programs on the PostgreSQL store. Linked into every
// program of the suites; it does nothing unless QVD_TEST_PG_STATE names the state file
// of the run's cluster (pg_cluster_ctl start, the CTest fixture `pg_cluster`). Then,
// before any test runs, the process gets a database of its own in that cluster, and
// TESSARON_STORE names it for the process and every program it starts; the database is
// dropped when the process ends. A cluster that cannot be reached fails the process.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "store.h"

namespace {

struct PgStoreEnv {
  std::string admin, name;
  pid_t owner = 0;

  PgStoreEnv() {
    const char *state = getenv("QVD_TEST_PG_STATE");
    if (!state || !*state) return;
    std::ifstream in(state);
    if (!std::getline(in, admin) || admin.empty()) {
      fprintf(stderr, "pg_store_env: no cluster in %s\n", state);
      _exit(2);
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    name = "t" + std::to_string(getpid()) + "_" + std::to_string(ts.tv_nsec % 1000000);
    std::string err;
    if (!tessaron::postgresql_database(admin + "postgres", name, false, err)) {
      fprintf(stderr, "pg_store_env: cannot make database %s: %s\n", name.c_str(), err.c_str());
      _exit(2);
    }
    owner = getpid();
    setenv("TESSARON_STORE", (admin + name).c_str(), 1);
    // Children started by a test inherit the store; only this process drops it.
    unsetenv("QVD_TEST_PG_STATE");
  }
  ~PgStoreEnv() {
    if (owner != getpid()) return;
    std::string err;
    tessaron::postgresql_database(admin + "postgres", name, true, err);
  }
};

PgStoreEnv env;

}  // namespace
