// Scenarios for the test that searches the put-back for faults (tests/put_back_search_test.cpp),
// as crash tests do for a database: from a seed, a small installation, the user's files before it,
// one to three runs of the driver each killed for real (SIGKILL) at a drawn point, with drawn
// refusals and lost replies from the server and the user's edits between the runs, sometimes a
// start on a second server of the same host; then a last start that cancels or finishes, and the
// check of what must hold after it.
//
//     const PutBackScenario scenario = DrawPutBackScenario(seed);
//     std::printf("%s", scenario.Describe().c_str());
//     const std::vector<std::string> faults = RunPutBackScenario(scenario);  // empty: it held
//
// Every run is a process of its own (tests/put_back_run.cpp, started by fork and exec); it dies
// either at the server (an FtpRule::Kill on the k-th command of a kind), or after the k-th line of
// the record of kept files is on the disk (the record writer's test seam,
// DRIVER_TEST_KILL_AFTER_KEPT_LINES). The same seed draws the same scenario.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ftp_server.h"

// A fault the server answers one kind of command with.
struct PutBackFault {
    std::string command;  // RNFR, RNTO, DELE, MKD, MDTM, STOR
    std::string action;   // "refuse-once", "refuse-always", "lose-once"
    std::string match;    // only commands whose argument contains this ("" = any)
};

// Where a run dies.
struct PutBackKill {
    std::string where;  // "none", "line" (after the k-th record line on the disk), "command"
    int k = 0;
    std::string command;   // "command": the command whose k-th instance kills the run
    long after_bytes = 0;  // a STOR: the run dies once its file has received this many bytes
};

// An edit by the user, between runs, at a name of the installation folder.
struct PutBackEdit {
    std::string path;  // below the package folder
    std::string kind;  // "same-size", "smaller", "larger", "deleted"
    std::string bytes;
};

struct PutBackRun {
    bool other_server = false;  // a whole start on the second server of the same host
    PutBackKill kill;
    std::vector<PutBackFault> faults;
    std::string end;  // "finish" or "cancel", if the run gets that far
    int connections = 3;
    std::vector<PutBackEdit> edits_after;
};

struct PutBackScenario {
    uint64_t seed = 0;
    bool local = false;                          // the local target, else the test FTP server
    bool two_servers = false;                    // a second server on another port, same user and folders
    std::map<std::string, std::string> package;  // below the package folder: bytes
    std::map<std::string, std::string> user;     // the user's files there before the first run
    std::vector<PutBackRun> runs;                // the runs that may die (and the other server's)
    PutBackRun last;                             // the last start (not killed)
    // The scenario as text, enough to write it down as a fixed case.
    std::string Describe() const;
};

PutBackScenario DrawPutBackScenario(uint64_t seed);

// Runs the scenario for real and checks it: the faults found, each a line (empty: it held).
// notes receives what is worth a look but is no fault.
std::vector<std::string> RunPutBackScenario(const PutBackScenario& scenario, std::vector<std::string>* notes = nullptr);
