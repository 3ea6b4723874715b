// The jobs that worker tasks run, reached through one interface so that the task framework's
// dispatch and end reports stay the same whichever jobs are plugged in.
#pragma once

#include <memory>

#include <wx/string.h>

class InstallerWorkerThread;
class archive;

// A job's results are its return values; a job reports its own failures (messages, check
// failures) through the task's listeners. Every job runs on its task's thread and offers the
// task's check point (KeepGoing) between its steps and inside its transfers.
class CTaskJobs {
public:
    virtual ~CTaskJobs() = default;
    // Task 0: uploads the package; true when it is on the server.
    virtual bool UploadPackage(InstallerWorkerThread& task) = 0;
    // Task 1: extracts the package into the local folder with the reader that the task built for
    // the context's archive format.
    virtual bool ExtractPackage(InstallerWorkerThread& task, archive& reader) = 0;
    // Task 2: the network check; reports through the task's check listener only.
    virtual void CheckNetwork(InstallerWorkerThread& task) = 0;
    // Task 3: deletes what this installation created; the result goes to the roll-back listener.
    virtual bool Rollback(InstallerWorkerThread& task) = 0;
    // Task 4: true when the loader is in place or not needed.
    virtual bool InstallLoader(InstallerWorkerThread& task) = 0;
    // Task 5: removes the work folders.
    virtual void Tidy(InstallerWorkerThread& task) = 0;
    // Task 6: pings the helper script; true when it answered. http_status is 0 without a reply.
    virtual bool TestHTTP(InstallerWorkerThread& task, int& result_code, int& http_status) = 0;
    // Task 6 after a passed ping: true when the probe ran to its end.
    virtual bool ProbeServer(InstallerWorkerThread& task) = 0;
    // Task 8.
    virtual bool RetrieveConfigFiles(InstallerWorkerThread& task) = 0;
    // Task 9, with the task's copy of the edited texts (GetConfigTexts).
    virtual bool SaveConfigFiles(InstallerWorkerThread& task) = 0;
    // Tasks 9 and 10: true when the script ran or nothing had to run; reply is the script's text.
    virtual bool RunPostInstallScript(InstallerWorkerThread& task, wxString& reply) = 0;
};

// The jobs of this build. Each job that is not yet available reports its failure on its task's
// own channel, so that no window waits for an end that never comes.
std::shared_ptr<CTaskJobs> NewDefaultTaskJobs();

// The controls of the FTP upload pass that a job runs, attached to its task while the pass
// exists, so that pause, resume, stop and the measured speed reach the pass's FTP threads.
class CUploadPassControl {
public:
    virtual ~CUploadPassControl() = default;
    // Stops every FTP thread at its next gate pass. Must not block, also when the gate is
    // already closed (after an error report).
    virtual void ClosePauseGate() = 0;
    // Opens a closed gate; does nothing on an open one.
    virtual void OpenPauseGate() = 0;
    // Ends the pass; returns when the running pass has returned.
    virtual void Abort() = 0;
    virtual void SetSpeed(int kib_per_s) = 0;
};
