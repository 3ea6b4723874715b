// Writes the files of a loopback proftpd with one virtual user, for scripts that start the
// server themselves (the end-to-end roads):
//
//     proftpd_files WORK HOME PORT USER PASSWORD
//
// prints "CONFIG <file>" and "LOG <file>"; start the server with
// /usr/sbin/proftpd --nodaemon --config <file>. Exit status 1 when a file cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/lib/proftpd_config.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: proftpd_files WORK HOME PORT USER PASSWORD\n");
        return 2;
    }
    CProftpdSetup setup;
    setup.work = argv[1];
    setup.home = argv[2];
    setup.port = std::atoi(argv[3]);
    setup.user = argv[4];
    setup.password = argv[5];
    std::string error;
    if (setup.port <= 0 || !WriteProftpdFiles(setup, error)) {
        std::fprintf(stderr, "proftpd_files: %s\n", error.empty() ? "bad port" : error.c_str());
        return 1;
    }
    std::printf("CONFIG %s\nLOG %s\n", ProftpdConfigPath(setup).c_str(), ProftpdCommandLog(setup).c_str());
    return 0;
}
