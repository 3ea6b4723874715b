// Turns a transfer's byte counts into progress, step and state reports for the window that
// registered last. The installer context keeps two: the upload relay and the download relay.
#pragma once

#include <atomic>

#include "engine/listeners.h"

class CProgressRelay : public CTransferListener {
public:
    // code is the progress kind, step code and state code this relay reports with.
    CProgressRelay(bool download_mode, bool whole_transfer, int code);

    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override;
    void OnTransferDone() override;
    void OnTransferStart() override;
    void SetDownloadMode(bool download) override;

    void SetListener(CInstallerListener* listener);
    CInstallerListener* GetListener() const { return listener.load(); }
    // The task whose check point the progress callback consults.
    void SetTask(CTaskCheckpoint* task);
    // Called by a task when it ends: forgets the task unless another one was set meanwhile.
    void ClearTask(CTaskCheckpoint* task);
    CTaskCheckpoint* GetTask() const { return task.load(); }

    std::atomic<CInstallerListener*> listener{nullptr};
    std::atomic<bool> download_mode;
    const bool whole_transfer;
    const int code;
    std::atomic<CTaskCheckpoint*> task{nullptr};
};

// A transfer library count as a 32-bit count: truncated, negative and not-a-number as 0, and
// capped at the largest 32-bit value.
int32_t TransferCount(double value);
