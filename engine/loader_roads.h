// The parts that the loader installation's roads share (engine/loader_install.h): the bounds of
// a transfer, the check points of FTP commands, the archive downloaded to this computer and the
// names of its entries. The roads run on the loader task's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/string.h>

#include "engine/worker_task.h"
#include "transfer/transfer_session.h"

namespace loader_roads {

constexpr size_t kPieceSize = 8192;

// libcurl's text for a result, or the HTTP status of a reply that came as an error page.
wxString FailureText(int result, long http_status);

// Passes a transfer's progress on and stops it when it grows beyond a limit (or when its task is
// stopped, for a transfer without another listener).
class CBoundedTransfer : public CTransferListener {
public:
    CBoundedTransfer(CTransferListener* inner, CTaskCheckpoint& task, long long limit, const std::string& received)
        : inner(inner), task(task), limit(limit), received(received)
    {}
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override
    {
        if (dltotal > double(limit) || dlnow > double(limit) || received.size() > size_t(limit)) {
            too_long = true;
            return true;
        }
        if (inner)
            return inner->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, file, file_no, file_count);
        return !task.KeepGoing();
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}

    bool too_long = false;

private:
    CTransferListener* inner;
    CTaskCheckpoint& task;
    long long limit;
    const std::string& received;
};

// FTP commands without a progress callback follow: a pause must not wait for them, it holds the
// task at its next check point instead.
class CNoCheckpoints {
public:
    explicit CNoCheckpoints(InstallerWorkerThread& worker) : task(worker) { worker.SetCheckpointsAhead(false); }
    ~CNoCheckpoints() { task.SetCheckpointsAhead(true); }
    CNoCheckpoints(const CNoCheckpoints&) = delete;
    CNoCheckpoints& operator=(const CNoCheckpoints&) = delete;

private:
    InstallerWorkerThread& task;
};

// The downloaded archive on this computer: a unique file, removed when this goes.
class CTemporaryArchive {
public:
    explicit CTemporaryArchive(const std::string& path) : path(path) {}
    ~CTemporaryArchive()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    CTemporaryArchive(const CTemporaryArchive&) = delete;
    CTemporaryArchive& operator=(const CTemporaryArchive&) = delete;

private:
    std::string path;
};

// Writes bytes into a new, exclusively created file in the system's temporary folder; the path,
// or "" when the file could not be written whole (nothing is left behind then).
std::string WriteTemporaryArchive(const std::string& data);

// The size of a file, or -1 when it cannot be read.
long long FileSize(const std::string& path);

// The folders above a relative path ("a/b/c" gives "a" and "a/b").
std::vector<std::string> ParentFolders(const std::string& rel);

// The name without the "/" at its end (a folder entry's name).
std::string WithoutTrailingSlash(std::string name);

}  // namespace loader_roads
