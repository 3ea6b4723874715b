// The interfaces through which worker tasks report to windows. Every operation is called on a
// worker thread: an implementation only queues an event for its window and returns at once.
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

class CInstallerListener {
public:
    virtual ~CInstallerListener() = default;
    virtual void OnStep(int code) = 0;
    virtual void OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal, int moved,
                            const wxString& file, int file_no, int file_count) = 0;
    virtual void OnState(int code, const wxString& text) = 0;
    virtual void OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode,
                           int help_index) = 0;
};

class CCheckListener {
public:
    virtual ~CCheckListener() = default;
    virtual void OnCheckStep(int code) = 0;
    virtual void OnWebServerFound(bool found) = 0;
    virtual void OnCheckFailed(int reply_code, int transfer_code, const wxString& text) = 0;
    virtual void OnCheckPassed() = 0;
};

class CRollbackListener {
public:
    virtual ~CRollbackListener() = default;
    virtual void OnRollbackDone(bool ok) = 0;
};

// Receives a transfer's byte counts from the transfer session. The FTP threads of one upload pass
// share a listener, so its counters are atomic: read and assign them like plain integers.
class CTransferListener {
public:
    virtual ~CTransferListener() = default;
    // True asks the transfer to stop.
    virtual bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                    const wxString& file, int file_no, int file_count) = 0;
    virtual void OnTransferDone() = 0;
    virtual void OnTransferStart() = 0;
    virtual void SetDownloadMode(bool download) {}

    std::atomic<int32_t> last_done{0};
    std::atomic<int32_t> done_base{0};
    std::atomic<int32_t> moved_base{0};
    std::atomic<int32_t> overall_total{0};
};

// Implemented by the installer context: extraction, deletion and permission passes.
class CExtractListener {
public:
    virtual void OnExtractStart() = 0;
    virtual bool OnExtractProgress(int fileDone, int overallDone, int fileTotal, int overallTotal,
                                   const wxString& file, int file_no, int file_count) = 0;
    virtual void OnExtractDone() = 0;
    virtual ~CExtractListener() = default;
};

class CDeleteListener {
public:
    virtual ~CDeleteListener() = default;
    virtual void OnDeleteStep(int code) = 0;
    virtual void OnDeleteProgress(int code, int done, int total, const wxString& file, int file_no,
                                  int file_count) = 0;
};

class CPermissionListener {
public:
    virtual ~CPermissionListener() = default;
    virtual void OnPermissionStep(int code) = 0;
    virtual void OnPermissionProgress(int code, const wxString& file, int file_no, int file_count) = 0;
};
