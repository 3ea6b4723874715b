// A real FTP server for tests: tests/support/ftp_server.py (pyftpdlib) on an ephemeral
// 127.0.0.1 port with a temporary home, virtual users, a connection limit and a table of fault
// rules that can be changed while it runs. Every command it receives is logged, so tests can
// check the exact commands and which control connection carried them.
//
//     FtpServer server;                                  // user "user", password "secret"
//     session.FTPMkDir(server.Url("/").c_str(), "a", false);
//     EXPECT_TRUE(server.HasCommand("MKD a/"));
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

struct FtpUser {
    FtpUser(std::string name, std::string password, std::string perm = "elradfmwMT", std::string home = "")
        : name(std::move(name)), password(std::move(password)), perm(std::move(perm)), home(std::move(home)) {}
    std::string name;
    std::string password;
    std::string perm; // pyftpdlib's letters; M = SITE CHMOD
    std::string home; // relative to the server's home; "" = the home itself
};

// One fault rule; see ftp_server.py for the meaning of each field.
struct FtpRule {
    std::string command;        // "STOR", "PASV", "SITE CHMOD", "*"
    std::string action = "reply";
    int code = 550;
    std::string text = "Refused by test rule.";
    std::string match;          // text the argument must contain
    std::string argument;       // the whole argument, when set
    std::string in_path;        // text the path that the argument names must contain
    std::string user;
    int skip = 0;
    int times = -1;             // -1 = always
    double seconds = 0;
    long after_bytes = 0;
    long bytes_per_second = 0;
    int pid = 0;  // Kill: the process to kill

    static FtpRule Reply(const std::string& command, int code, const std::string& text = "Refused by test rule.");
    static FtpRule Drop(const std::string& command);
    // Answers the command with code and text, then closes the control connection (a server that
    // ends the session after a refusal): the client's next command needs a new connection.
    static FtpRule ReplyAndClose(const std::string& command, int code,
                                 const std::string& text = "Refused by test rule.");
    // The command runs; its reply is lost: the server closes the control connection instead of
    // sending it.
    static FtpRule LoseReply(const std::string& command);
    static FtpRule Delay(const std::string& command, double seconds);
    // The command waits, unanswered, until the rule table is next replaced (SetRules), then runs
    // as usual; the rest of the server goes on meanwhile. A client that gives up on it closes
    // its connection, and the held command never runs.
    static FtpRule Hold(const std::string& command);
    static FtpRule DiskFull(const std::string& command, long after_bytes);
    // The whole server stops answering at that command (the command itself gets no reply): every
    // connection stays open and silent, new ones are accepted and never greeted. Freeze("*")
    // .Skip(n) freezes it after n commands of any session.
    static FtpRule Freeze(const std::string& command);
    // The command (a STOR or APPE) runs; the server freezes once its file has received
    // after_bytes bytes: a transfer whose data stops moving.
    static FtpRule FreezeAfterBytes(const std::string& command, long after_bytes);
    // The whole server goes down at that command, as if killed: the process ends, the command
    // gets no reply, every connection closes and the port refuses new ones. WaitForEnd reaps
    // the process; Restart brings the server back with the same rules (clear them first for a
    // server that stays up).
    static FtpRule GoDown(const std::string& command);
    // The command runs as usual, but its data connection (the file of a STOR or RETR, a listing)
    // moves at most bytes_per_second bytes a second, and the server reads no further ahead than
    // that: a slow link, whose bytes wait on the client's side until they go.
    static FtpRule Throttle(const std::string& command, long bytes_per_second);
    // The client dies at that command: the server kills process pid (SIGKILL) before it answers,
    // and the command never runs. With after_bytes, on a STOR or APPE: the command runs, and the
    // client dies once its file has received after_bytes bytes (an upload cut short).
    static FtpRule Kill(const std::string& command, int pid, long after_bytes = 0);
    FtpRule& Times(int n) { times = n; return *this; }
    FtpRule& Skip(int n) { skip = n; return *this; }
    FtpRule& Match(const std::string& pattern) { match = pattern; return *this; }
    // Only a command whose argument is exactly whole ("CWD www" and not "CWD www/site").
    FtpRule& WithArgument(const std::string& whole)
    {
        argument = whole;
        return *this;
    }
    // Only a command whose argument names a path (from the session's current folder, as the
    // server reads it) that contains pattern: "RNFR a.php" in folder lib/ matches InPath("lib/");
    // a command without an argument (MLSD) names the current folder.
    FtpRule& InPath(const std::string& pattern)
    {
        in_path = pattern;
        return *this;
    }
    FtpRule& ForUser(const std::string& name) { user = name; return *this; }
};

// Passive mode refused: PASV and EPSV answered 502.
std::vector<FtpRule> NoPassiveRules();
// Passive mode answered with a loopback port where nothing listens, so that the client's data
// connection is refused (a firewall that lets the control connection through and nothing else).
std::vector<FtpRule> ClosedPassivePortRules();

// One logged command.
struct FtpCommand {
    int session = 0;    // number of the control connection, from 1
    std::string user;   // "-" before login
    std::string line;   // the command line as received; PASS arguments masked
};

class FtpServer {
public:
    struct Options {
        std::vector<FtpUser> users;  // empty: one user "user" / "secret" with every permission
        int max_cons_per_ip = 0;     // 0 = no limit; more connections get 421
        std::vector<FtpRule> rules;
        double start_timeout = 15;   // seconds to wait for the port
    };

    FtpServer();
    explicit FtpServer(const Options& options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int Port() const { return port; }
    // The server's process id (it leads its own process group); -1 once stopped, or once
    // WaitForEnd has seen it go down.
    int Pid() const { return process.pid; }
    // The served folder (users' homes lie below it).
    const std::string& Home() const { return home.Path(); }
    std::string HomePath(const std::string& relative) const { return home.Path() + "/" + relative; }

    // "ftp://user:password@127.0.0.1:port" + path (path is used as given; start it with "/").
    std::string Url(const std::string& path = "/", const std::string& user = "user",
                    const std::string& password = "secret") const;

    // Replaces the rule table; the server reads it before the next command.
    void SetRules(const std::vector<FtpRule>& rules);

    std::vector<FtpCommand> Commands() const;
    // The command lines only, in order.
    std::vector<std::string> CommandLines() const;
    bool HasCommand(const std::string& line) const;
    int CountCommands(const std::string& prefix) const;
    // Number of control connections that sent at least one command.
    int SessionCount() const;
    // Number of control connections open now (after a client died: 0 once the server has done
    // with all it sent).
    int OpenSessions() const;
    void ClearLog();

    // Kills the server (by process id) and waits for it, at most a few seconds.
    void Stop();
    // Waits until the server's process has ended by itself (a GoDown rule) and reaps it: true,
    // with Pid() -1, once it has ended (or was stopped before); false while it still runs after
    // seconds.
    bool WaitForEnd(double seconds);
    // Starts the server again after Stop, on the same port with the same home, users and rules
    // (a server that went down and came back); throws when it does not come up in time.
    void Restart();

private:
    // Starts the program over config.json; throws when it does not print its port in time, or
    // comes up on another port than the one it had.
    void Start(double timeout);

    double start_timeout = 15;
    TempDir work;
    TempDir home;
    ServerProcess process;
    int port = 0;
};
