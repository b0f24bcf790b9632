// tessaron_server.cpp - the network database server (server.h).
#include "server.h"

int main(int argc, char **argv) { return Tsr_server_main(argc, argv); }
