// The files of a loopback proftpd (Debian's proftpd-core) with one virtual user, for the test
// server fixture and the upload benchmark: its configuration, its user and group files, and the
// command log it writes (one line per answered command, with its time to the millisecond).
#pragma once

#include <string>
#include <vector>

// The server program; present when proftpd-core is installed (scripts/setup.sh installs it).
extern const char kProftpdProgram[];
// The definition (proftpd's -D) under which the server holds CProftpdSetup::held_store.
extern const char kProftpdHoldDefinition[];

struct CProftpdSetup {
    std::string work;  // folder of the configuration, user files, logs and pid file
    std::string home;  // the virtual user's home
    int port = 0;      // on 127.0.0.1
    std::string user = "user";
    std::string password = "secret";
    bool deny_renames = false;    // RNFR and RNTO refused everywhere (a host that forbids renames)
    bool allow_overwrite = true;  // off: a STOR over an existing file is refused
    // Folders below the home (relative paths) that the user may not enter: CWD into them is
    // refused (<Limit CWD XCWD> DenyAll), while every other command on them works.
    std::vector<std::string> no_entry_folders;
    // A file below home whose upload (STOR) the server holds: it takes the data in at a tenth
    // of a byte a second (TransferRate), so an upload of a few bytes lasts minutes, and until it
    // ends that session does not even take a SIGTERM. Held only by a server started with
    // kProftpdHoldDefinition defined; "" holds nothing.
    std::string held_store;
};

// Writes work/proftpd.conf, work/passwd and work/group (the last two readable by the owner
// only, as the server demands) and an empty work/commands.log. The server runs as the calling
// user; the virtual user gets the same user and group ids (as root: root login allowed, and
// the user kept inside the home). False, with error set, when a file cannot be written.
bool WriteProftpdFiles(const CProftpdSetup& setup, std::string& error);

// The command log and the configuration file (start the server with
// kProftpdProgram --nodaemon --config <configuration>).
std::string ProftpdCommandLog(const CProftpdSetup& setup);
std::string ProftpdConfigPath(const CProftpdSetup& setup);

// One line of the command log.
struct CProftpdLogLine {
    double time = 0;    // seconds (the server's local time read as UTC: only differences count)
    int session = 0;    // process id of the control connection's server process
    int reply = 0;      // reply code
    std::string user;   // "-" before login
    std::string command;
};

// False for a line that is not a log line.
bool ParseProftpdLogLine(const std::string& text, CProftpdLogLine& out);
