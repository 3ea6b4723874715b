// Work on a list of FTP items spread over several connections at once: each of up to a given
// number of threads opens a connection of its own (a kept CTransferSession handle) and takes the
// next index until the list is done. Used where a list of independent commands (renames, deletes,
// uploads of small files) would otherwise go one after another on one connection.
//
// Threads: RunOnFTPConnections blocks its caller until every thread has ended; work is called on
// those threads (and on the caller's) at once, each call with its own session.
#pragma once

#include <cstddef>
#include <functional>

class CTaskCheckpoint;
class CTransferSession;

// What a run over the connections came to.
struct CConnectionsOutcome {
    bool stopped = false;  // the task was stopped: the indices not reached were not tried
    bool lost = false;     // a server went silent: the indices not reached were not tried
};

// Calls work(session, i) for each i below count, on up to connections threads. Each session gives
// up once its server went silent and asks stop (when given) about once a second; once stop says to
// end, or a call returned false with its session's server silent, no further index is taken.
CConnectionsOutcome RunOnFTPConnections(int connections, size_t count, CTaskCheckpoint* stop,
                                        const std::function<bool(CTransferSession&, size_t)>& work);
