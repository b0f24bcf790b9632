/*
 * qvd_server - stand-in for the Java runtime running the product's server class with
 * the operation "getServerProtocol" (see README.md): prints the protocol on the first
 * line of its standard output.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 5 || (strcmp(argv[1], "-classpath") != 0 && strcmp(argv[1], "-cp") != 0) ||
        strcmp(argv[3], "com.brevandor.cm.server.QvdServer") != 0 || strcmp(argv[4], "getServerProtocol") != 0) {
        fprintf(stderr, "qvd_server: usage: java -classpath PATH com.brevandor.cm.server.QvdServer "
                        "getServerProtocol\n");
        return 2;
    }
    const char *protocol = getenv("QVD_SERVER_PROTOCOL");
    printf("%s\n", protocol != nullptr ? protocol : "http");
    const char *status = getenv("QVD_SERVER_PROTOCOL_EXIT");
    return status != nullptr ? atoi(status) : 0;
}
