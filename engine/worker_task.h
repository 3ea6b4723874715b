// Worker tasks: one thread per task, running one job chosen by its task code and reporting its
// end to the windows through the installer context's listeners. The thread is joinable: the
// context joins and deletes an ended task, since a detached thread that deletes itself cannot be
// waited for (its deletion does not wait on Linux).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "engine/listeners.h"
#include "engine/pausable_thread.h"
#include "engine/task_jobs.h"

class CInstaller;
class CServerTransferProgress;
class CTransferSession;
class package_config;
class package_trailer;

enum WorkerTaskCode {
    TaskUploadPackage = 0,
    TaskExtractLocally = 1,
    TaskCheckNetwork = 2,
    TaskRollback = 3,
    TaskInstallLoader = 4,
    TaskTidy = 5,
    TaskTestServer = 6,
    TaskNothing = 7,
    TaskRetrieveConfigFiles = 8,
    TaskSaveConfigFiles = 9,
    TaskRunPostInstallScript = 10,
};

// The context's four step flags, copied by a task when it starts.
struct CStepFlags {
    bool package_uploaded = false;
    bool product_verified = false;
    bool post_install_script = false;
    bool product_configured = false;
};

class InstallerWorkerThread : public CPausableThread {
public:
    InstallerWorkerThread(CInstaller* installer, package_config* config, package_trailer* trailer);
    ~InstallerWorkerThread() override;

    // Stores the task code and creates the thread (not yet running). False when the thread
    // cannot be created; the task then is not listed and the caller reports and deletes it.
    bool Start(int code);

    bool PauseWork() override;
    bool ResumeWork() override;
    // GUI thread: ends the task and returns when it has ended. An attached upload pass is aborted
    // first; a pause is opened and a waiting question is answered "cancel".
    bool Stop();
    void SetUploadSpeed(int kib_per_s);
    // GUI thread: answers the task's open question; dropped when the task has none open.
    void SetAnswer(int answer);

    // Task thread: the question handshake. AskUser forwards to the context's listener; with
    // retry_mode it first opens a question, which WaitForAnswer then waits for (0 go on,
    // 2 cancel; a stop answers 2, and 2 also comes back when no question is open).
    bool AskUser(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index);
    int WaitForAnswer();
    // Task thread: a yes/no question through the listener (kYesNoQuestionCode); true for yes.
    // A stop answers no.
    bool AskYesNo(const wxString& text);

    // Task thread: the running job's upload pass, while it runs. A pass still attached when the
    // job returns is deleted by the task.
    void AttachUploadManager(CUploadPassControl* manager);
    void DetachUploadManager();

    // Set by the start operation before the thread runs.
    void SetTransferListener(CTransferListener* l) { transfer_listener = l; }
    void SetExtractListener(CExtractListener* l) { extract_listener = l; }
    void SetCheckListener(CCheckListener* l) { check_listener = l; }
    void SetRollbackListener(CRollbackListener* l) { rollback_listener = l; }
    void SetDeleteListener(CDeleteListener* l) { delete_listener = l; }
    void SetPermissionListener(CPermissionListener* l) { permission_listener = l; }
    void SetConfigTexts(const std::vector<wxString>& texts) { config_texts = texts; }
    void SetJobs(std::shared_ptr<CTaskJobs> j) { jobs = std::move(j); }

    CInstaller* GetInstaller() const { return hInstaller; }
    package_config* GetPackageConfig() const { return config; }
    package_trailer* GetPackageTrailer() const { return trailer; }
    CTransferListener* GetTransferListener() const { return transfer_listener; }
    CExtractListener* GetExtractListener() const { return extract_listener; }
    CCheckListener* GetCheckListener() const { return check_listener; }
    CDeleteListener* GetDeleteListener() const { return delete_listener; }
    CPermissionListener* GetPermissionListener() const { return permission_listener; }
    const std::vector<wxString>& GetConfigTexts() const { return config_texts; }
    const CStepFlags& GetStepFlags() const { return step_flags; }

    // Task thread: a job says that no check point follows for a while (false) or again (true),
    // so that a pause does not keep the GUI thread waiting meanwhile.
    using CPausableThread::SetCheckpointsAhead;

    // The follower of a server-to-server loader transfer's streamed reply, reporting to the
    // listener that was registered when the task started. Made when the task starts.
    CServerTransferProgress* GetServerTransferProgress() const { return server_progress.get(); }

    // Task thread (the tidy-up): on a remote target whose server takes "SITE chmod", gives the
    // loader folder its final mode through the given session: the one recorded for it when it was
    // there before the run (engine/folder_modes.h), else 755. False only when a recorded mode
    // could not be set (the record then keeps it for a later start).
    bool SetLoaderFolderPermissions(CTransferSession& session);

    // Reports that the task could not do its work, on the task's own channel: the message that
    // its window waits for, a failed check, or a failed roll-back. Not for a running roll-back
    // task, which reports its result when it exits.
    void ReportFailure(const wxString& text);

    // The message of a failed HTTP test (task 6) for the status of the ping's reply.
    // folder names the package folder (or the work path), host the web address's host part.
    static wxString HTTPTestFailureText(int http_status, const wxString& folder, const wxString& host);

protected:
    void* Entry() override;
    void OnExit() override;
    // Creates the thread; a separate step so that a failure can be tested.
    virtual bool CreateTaskThread();

private:
    friend class CInstaller;

    void RunJob();
    CUploadPassControl* HoldManager();
    void ReleaseManager();

    CInstaller* hInstaller;
    package_config* config;
    package_trailer* trailer;
    CTransferListener* transfer_listener = nullptr;
    CExtractListener* extract_listener = nullptr;
    CCheckListener* check_listener = nullptr;
    CRollbackListener* rollback_listener = nullptr;
    CDeleteListener* delete_listener = nullptr;
    CPermissionListener* permission_listener = nullptr;
    std::shared_ptr<CTaskJobs> jobs;
    int task_code = TaskNothing;
    std::vector<wxString> config_texts;
    CStepFlags step_flags;
    bool rollback_result = false;
    std::unique_ptr<CServerTransferProgress> server_progress;

    // The attached upload pass; controls hold it while they call it, and a detach waits for them.
    std::mutex manager_mutex;
    std::condition_variable manager_released;
    CUploadPassControl* upload_manager = nullptr;
    int manager_users = 0;
    // A pause given to the task and not yet resumed: a pass attached meanwhile (the next pass of
    // the same job) starts with its gate closed, so that the pause is not lost between passes.
    bool pass_paused = false;

    // Guarded by the context's task lock: controls that hold the task across the lock release;
    // an ended task is joined and deleted only when none holds it.
    int holds = 0;
};

// A check point that only tells whether the task was asked to stop and never waits at a pause:
// for the FTP work that a task does after it said that no check point follows
// (SetCheckpointsAhead false), so that a stop still ends a command waiting on a silent server.
class CStopOnlyCheckpoint : public CTaskCheckpoint {
public:
    explicit CStopOnlyCheckpoint(InstallerWorkerThread& task) : task(task) {}
    bool KeepGoing() override { return !task.StopRequested(); }

private:
    InstallerWorkerThread& task;
};
