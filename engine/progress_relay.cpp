/*
 * Passes transfer-library progress callbacks on to the registered installer listener, and lets a
 * transfer be stopped through a task check point. The listener, task and download mode are
 * atomics, so transfer threads read them while other threads replace them. The current file's done
 * and total come from TransferCount; the running bases are added with saturation.
 */
#include "engine/progress_relay.h"

#include <cmath>
#include <limits>

int32_t TransferCount(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

namespace {

// Adds in 64 bits and then saturates: INT32_MAX plus 1 stays INT32_MAX instead of wrapping to a
// negative number.
int32_t AddCounts(int32_t a, int32_t b)
{
    int64_t sum = int64_t(a) + int64_t(b);
    if (sum > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}

} // namespace

CProgressRelay::CProgressRelay(bool download_mode, bool whole_transfer, int code)
    : download_mode(download_mode), whole_transfer(whole_transfer), code(code)
{
}

// Returns true, which asks the library to abort, only when a task is set and its KeepGoing returns
// false; with no task the transfer goes on. In whole-transfer mode the per-file fields are 0, and
// the overall count is given as both done and moved.
bool CProgressRelay::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                        const wxString& file, int file_no, int file_count)
{
    const bool download = download_mode.load();
    const int32_t done = TransferCount(download ? dlnow : ulnow);
    const int32_t total = TransferCount(download ? dltotal : ultotal);
    // Moved before done: the bases grow done first (CFTPUploadManager::CountProgress), so what is
    // read here never shows more moved than done while another thread adds a file.
    const int32_t moved = AddCounts(moved_base.load(), done);
    const int32_t overall = AddCounts(done_base.load(), done);
    last_done = done;

    if (CInstallerListener* target = listener.load()) {
        if (whole_transfer)
            target->OnProgress(code, 0, overall, 0, overall_total.load(), overall, file, file_no, file_count);
        else
            target->OnProgress(code, done, overall, total, overall_total.load(), moved, file, file_no, file_count);
    }
    CTaskCheckpoint* checkpoint = task.load();
    return checkpoint && !checkpoint->KeepGoing();
}

void CProgressRelay::OnTransferDone()
{
    if (CInstallerListener* target = listener.load())
        target->OnState(code, wxString());
}

void CProgressRelay::OnTransferStart()
{
    if (CInstallerListener* target = listener.load())
        target->OnStep(code);
}

void CProgressRelay::SetDownloadMode(bool download)
{
    download_mode = download;
}

void CProgressRelay::SetListener(CInstallerListener* new_listener)
{
    listener = new_listener;
}

void CProgressRelay::SetTask(CTaskCheckpoint* new_task)
{
    task = new_task;
}

void CProgressRelay::ClearTask(CTaskCheckpoint* ended)
{
    CTaskCheckpoint* expected = ended;
    task.compare_exchange_strong(expected, nullptr);
}
