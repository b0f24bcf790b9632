// pg_cluster_ctl - the CTest fixture of the suites on PostgreSQL: one private cluster for
// a whole run.
//
//   pg_cluster_ctl start STATEFILE   make and start a cluster (pg_cluster.h); STATEFILE
//                                    gets its URL without a database name, then its
//                                    directory and port; a cluster an earlier state
//                                    file names is stopped and removed first
//   pg_cluster_ctl stop STATEFILE    stop and remove the cluster STATEFILE names
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include "peers/pg_cluster.h"

namespace {

void stop(const char *state) {
  std::ifstream in(state);
  std::string url, root;
  int port = 0;
  if (!std::getline(in, url) || !std::getline(in, root) || !(in >> port)) return;
  pg_cluster::Cluster adopted(root, port);  // stopped and removed at the end of scope
  unlink(state);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "start") != 0 && strcmp(argv[1], "stop") != 0)) {
    fprintf(stderr, "usage: pg_cluster_ctl start|stop STATEFILE\n");
    return 2;
  }
  stop(argv[2]);
  if (strcmp(argv[1], "stop") == 0) return 0;
  pg_cluster::Cluster c;
  if (!c.ok()) {
    fprintf(stderr, "pg_cluster_ctl: %s\n", c.why().c_str());
    return 1;
  }
  std::string url = c.url("");
  std::ofstream(argv[2]) << url << "\n" << c.root() << "\n" << c.port() << "\n";
  printf("cluster %s at %s\n", url.c_str(), c.root().c_str());
  c.detach();
  return 0;
}
