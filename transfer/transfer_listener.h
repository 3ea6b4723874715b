// The two interfaces through which a transfer talks to its caller: the task's check point, which
// a transfer consults to learn whether it is to stop, and the listener that receives its byte
// counts. Both are called on the thread that runs the transfer.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>

// A worker task's check point, consulted between steps and inside transfer progress.
class CTaskCheckpoint {
public:
    virtual ~CTaskCheckpoint() = default;
    // False when the task was asked to stop; waits here while the task is paused.
    virtual bool KeepGoing() = 0;
};

// Receives a transfer's byte counts from the transfer session. The FTP threads of one upload pass
// share a listener, so its counters are atomic: read and assign them like plain integers.
class CTransferListener {
public:
    virtual ~CTransferListener() = default;
    // True asks the transfer to stop.
    virtual bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                                    int file_no, int file_count) = 0;
    virtual void OnTransferDone() = 0;
    virtual void OnTransferStart() = 0;
    virtual void SetDownloadMode(bool download) {}

    std::atomic<int32_t> last_done{0};
    std::atomic<int32_t> done_base{0};
    std::atomic<int32_t> moved_base{0};
    std::atomic<int32_t> overall_total{0};
};
