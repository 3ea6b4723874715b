// A real C FTP server for tests that measure how commands follow each other: Debian's proftpd
// (/usr/sbin/proftpd, package proftpd-core) in the foreground on an ephemeral 127.0.0.1 port,
// with a temporary home and one virtual user from an AuthUserFile. Every command it answers is
// logged with its time (milliseconds), its reply code and the control connection that carried it.
//
//     ProftpdServer server;                               // user "user", password "secret"
//     session.PutFile(server.Url("/a/b.txt").c_str(), ...);
//     EXPECT_LT(LongestCommandGap(server.Commands()).seconds, 0.5);
//
// The server runs as the user of the test (as root it keeps root and allows the root login of
// the virtual user); each control connection is a process of its own, and Stop ends the whole
// process group. A test that dies without stopping it leaves nothing behind (see
// server_process.h). After a connection ends, the server takes about 0.4 s before it accepts
// the next one: measure pauses between commands, not the time to the first.
#pragma once

#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

// One logged command.
struct ProftpdCommand {
    double time = 0;    // seconds since the epoch, millisecond resolution, when it was answered
    int session = 0;    // process id of the control connection's server process
    int reply = 0;      // the reply code it got
    std::string user;   // "-" before login
    std::string line;   // the command line; PASS shows "(hidden)"
};

// The longest pause between two commands that follow each other on one control connection.
struct CommandGap {
    double seconds = 0;
    std::string before;  // the command answered before the pause
    std::string after;   // the command answered after it
};
CommandGap LongestCommandGap(const std::vector<ProftpdCommand>& commands);

class ProftpdServer {
public:
    struct Options {
        std::string user = "user";
        std::string password = "secret";
        double start_timeout = 15;  // seconds to wait for the port
        bool deny_renames = false;  // RNFR and RNTO refused (<Limit RNFR RNTO> DenyAll)
        bool allow_overwrite = true;
        // Folders below the home that the user may not enter (CWD refused with 550).
        std::vector<std::string> no_entry_folders;
        // A path below the home whose upload the server holds (CProftpdSetup::held_store): the
        // file appears as its STOR begins, and that STOR then lasts minutes, so a test that sees
        // the file stops the server while the upload is certainly under way. Held by the first
        // run only: after Restart the server takes the file at full speed.
        std::string held_store;
    };

    ProftpdServer();
    explicit ProftpdServer(const Options& options);
    ~ProftpdServer();
    ProftpdServer(const ProftpdServer&) = delete;
    ProftpdServer& operator=(const ProftpdServer&) = delete;

    // True when the server program is installed (scripts/setup.sh installs it).
    static bool Installed();

    int Port() const { return port; }
    // The server's process id (it leads its own process group); -1 once stopped.
    int Pid() const { return process.pid; }
    // The user's home, which the FTP paths are relative to.
    const std::string& Home() const { return home.Path(); }
    std::string HomePath(const std::string& relative) const { return home.Path() + "/" + relative; }

    // "ftp://user:password@127.0.0.1:port" + path (path is used as given; start it with "/").
    std::string Url(const std::string& path = "/") const;

    // The commands answered so far, in the order they were logged.
    std::vector<ProftpdCommand> Commands() const;
    std::vector<std::string> CommandLines() const;
    int CountCommands(const std::string& prefix) const;
    // Number of control connections that sent at least one command.
    int SessionCount() const;
    void ClearLog();

    // Ends the server's process group (by its process id) and waits, at most a few seconds.
    void Stop();
    // Starts the server again after Stop, on the same port with the same home and user (a server
    // that went down and came back), holding no upload; throws when it does not come up in time.
    void Restart();

private:
    bool TryStart(const Options& options, std::string& error);
    // Starts the program over the configuration written by TryStart, holding held_store when
    // hold is set; true once the port answers.
    bool Launch(double timeout, bool hold);

    std::string config_path;
    double start_timeout = 15;

    TempDir work;
    TempDir home;
    ServerProcess process;
    int port = 0;
    std::string user;
    std::string password;
    std::string log_path;
};
