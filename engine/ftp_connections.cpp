/*
 * Spreads the caller's work over several FTP connections at once. The caller's thread and up to
 * connections-1 extra threads each open their own session and take indices from one shared atomic
 * counter. Shared flags end every worker's loop once the task stops or a server goes silent, and
 * all threads are joined before the outcome is returned.
 */
#include "engine/ftp_connections.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "transfer/transfer_session.h"

CConnectionsOutcome RunOnFTPConnections(int connections, size_t count, CTaskCheckpoint* stop,
                                        const std::function<bool(CTransferSession&, size_t)>& work)
{
    CConnectionsOutcome outcome;
    // A count of 0 starts no thread or session and returns both flags false.
    if (count == 0)
        return outcome;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> lost{false};
    auto worker = [&] {
        CTransferSession session;
        session.give_up_when_silent = true;
        session.stop_point = stop;
        session.CreateHandle();
        for (;;) {
            if (stopped || lost)
                break;
            if (stop && !stop->KeepGoing()) {
                stopped = true;
                break;
            }
            // The atomic increment gives each index to exactly one worker.
            const size_t i = next++;
            if (i >= count)
                break;
            // A failed call alone does not end the run; only one whose session's server went
            // silent sets lost.
            if (!work(session, i) && session.ServerWentSilent())
                lost = true;
        }
        session.DestroyHandle();
    };
    // With connections 4 and count 2 this is 2 threads; connections of 0 or less still gives 1.
    const size_t threads = std::min<size_t>(count, size_t(std::max(1, connections)));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
    outcome.stopped = stopped;
    outcome.lost = lost;
    return outcome;
}
