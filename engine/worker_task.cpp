/*
 * Runs one installer task on its own joinable thread. Start stores the task code; Entry copies the
 * context's step flags and calls RunJob, which passes the code to the matching CTaskJobs job and
 * reports the outcome through the task's listeners; OnExit then unregisters the task from the
 * context. While a job runs an FTP upload pass, the pass's controls are attached to the task.
 * Pause, resume, stop and speed calls from other threads reach the pass through HoldManager and
 * ReleaseManager, which count users under manager_mutex, so detaching and deleting the pass wait
 * until no caller is using it.
 */
#include "engine/worker_task.h"

#include <wx/intl.h>

#include "engine/folder_modes.h"
#include "engine/installer.h"
#include "engine/progress_relay.h"
#include "engine/server_transfer_progress.h"
#include "engine/target_settings.h"
#include "package/archive.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

InstallerWorkerThread::InstallerWorkerThread(CInstaller* installer, package_config* config,
                                             package_trailer* trailer)
    : CPausableThread(wxTHREAD_JOINABLE), hInstaller(installer), config(config), trailer(trailer) {}

InstallerWorkerThread::~InstallerWorkerThread() = default;

bool InstallerWorkerThread::CreateTaskThread() { return Create() == wxTHREAD_NO_ERROR; }

bool InstallerWorkerThread::Start(int code) {
    // The code is stored before the thread is created because Entry reads it to choose the job.
    task_code = code;
    return CreateTaskThread();
}

void* InstallerWorkerThread::Entry() {
    // The step flags are copied once, at task start, so later changes in the context do not alter
    // this task's choices.
    step_flags = hInstaller->GetStepFlags();
    server_progress = std::make_unique<CServerTransferProgress>(hInstaller->GetListener(), this);
    try {
        RunJob();
        SetCheckpointsAhead(false);
    } catch (...) {
        SetCheckpointsAhead(false);
        hInstaller->Log("Task " + wxString::Format("%i", task_code) + " ended by an unexpected error\n");
        // A rollback's failure is not reported here: OnExit sends rollback_result to the rollback
        // listener.
        if (task_code == TaskRollback)
            rollback_result = false;  // reported when the task exits
        else
            ReportFailure(_("The task ended because of an unexpected error."));
    }
    // A pass that the job left attached belongs to the task now.
    CUploadPassControl* left = nullptr;
    {
        std::unique_lock<std::mutex> lock(manager_mutex);
        // Waits until every caller that got the pass from HoldManager has released it; only then
        // is the pass taken and deleted.
        manager_released.wait(lock, [&] { return manager_users == 0; });
        left = upload_manager;
        upload_manager = nullptr;
    }
    delete left;
    return nullptr;
}

void InstallerWorkerThread::RunJob() {
    // A state report ends the task: no check point follows it.
    auto state = [&](int code, const wxString& text) {
        SetCheckpointsAhead(false);
        if (CInstallerListener* listener = hInstaller->GetListener()) listener->OnState(code, text);
    };
    // The jobs come from the context unless they were set on the task beforehand.
    if (!jobs) jobs = hInstaller->GetJobs();
    CTaskJobs& job = *jobs;

    switch (task_code) {
    case TaskUploadPackage:
        if (transfer_listener) transfer_listener->OnTransferStart();
        // An upload already recorded in the step flags skips the job and reports the transfer as
        // done at once.
        if (step_flags.package_uploaded || job.UploadPackage(*this)) {
            SetCheckpointsAhead(false);
            if (transfer_listener) transfer_listener->OnTransferDone();
        }
        break;
    case TaskExtractLocally: {
        if (extract_listener) extract_listener->OnExtractStart();
        bool ok = true;
        // Extraction runs only when the step flags do not record the package as uploaded;
        // otherwise ok stays true and the end is reported without extracting.
        if (!step_flags.package_uploaded) {
            std::unique_ptr<archive> reader;
            switch (hInstaller->GetArchiveFormat()) {
            case kArchiveZip: reader = std::make_unique<zip_archive>(); break;
            case kArchiveTarGz: reader = std::make_unique<tgz_archive>(); break;
            default: break;
            }
            if (reader) {
                ok = job.ExtractPackage(*this, *reader);
            } else {
                // No reader for the package: say so instead of leaving the page waiting.
                SetCheckpointsAhead(false);
                hInstaller->Log("Extract Package :: unknown archive format\n");
                // With retry_mode false no question is opened, so nothing waits for an answer.
                AskUser(kMessageExtract, _("The package's archive format is not recognised."), false, false,
                        kNoHelpPage);
                ok = false;
            }
        }
        if (ok) {
            SetCheckpointsAhead(false);
            if (extract_listener) extract_listener->OnExtractDone();
        }
        break;
    }
    case TaskCheckNetwork:
        job.CheckNetwork(*this);
        break;
    case TaskRollback:
        rollback_result = job.Rollback(*this);
        break;
    case TaskInstallLoader:
        if (job.InstallLoader(*this)) state(kStateLoaderInstalled, wxString());
        break;
    case TaskTidy:
        job.Tidy(*this);
        state(kStateTidied, wxString());
        break;
    case TaskTestServer: {
        int result_code = 0, http_status = 0;
        if (job.TestHTTP(*this, result_code, http_status)) {
            if (check_listener) check_listener->OnWebServerFound(true);
            // The probe's result is stored in the context, and the server-tested state is reported
            // whether or not the probe ran to its end.
            hInstaller->SetProbeComplete(job.ProbeServer(*this));
            state(kStateServerTested, wxString());
        } else {
            SetCheckpointsAhead(false);
            wxString folder = hInstaller->GetPackageFolderName();
            // Without a package folder, the failure text names the work path instead.
            if (folder.empty()) folder = hInstaller->GetWorkPath(false);
            const wxString host = CInstallTargetSettings(*hInstaller).GetHTTPHost();
            AskUser(kMessageHTTPTest, HTTPTestFailureText(http_status, folder, host), false, false, kNoHelpPage);
        }
        break;
    }
    case TaskRetrieveConfigFiles:
        if (job.RetrieveConfigFiles(*this)) state(kStateConfigRetrieved, wxString());
        break;
    case TaskSaveConfigFiles:
        if (job.SaveConfigFiles(*this)) {
            wxString reply;
            // When no script is to run after saving, the saved state is reported with an empty
            // reply.
            if (!hInstaller->RunScriptAfterSave() || job.RunPostInstallScript(*this, reply))
                state(kStateConfigSaved, reply);
        }
        break;
    case TaskRunPostInstallScript: {
        wxString reply;
        if (job.RunPostInstallScript(*this, reply)) state(kStatePostInstallRan, reply);
        break;
    }
    default:  // TaskNothing and unknown codes
        break;
    }
}

// The context is touched last, by TaskEnded, after the task has been removed, the rollback result
// sent and the task marked as ended.
void InstallerWorkerThread::OnExit() {
    if (auto* relay = dynamic_cast<CProgressRelay*>(transfer_listener)) relay->ClearTask(this);
    hInstaller->RemoveTask(this);
    if (task_code == TaskRollback && rollback_listener) rollback_listener->OnRollbackDone(rollback_result);
    MarkEnded();
    hInstaller->TaskEnded(this);  // the last touch of the context
}

// Picks the text by status: 500 to 599 give a server error, 403 access denied, 404 folder not
// found, and 401 the bare marker "ACCESS". Anything else, including 0 for no reply, gives a
// connection failure that names the host. For example, 503 gives the server-error text with code
// 503.
wxString InstallerWorkerThread::HTTPTestFailureText(int status, const wxString& folder, const wxString& host) {
    if (status >= 500 && status <= 599)
        return wxString::Format(_("A server error (code %i) was encountered\nwhile testing HTTP settings.\n\n"),
                                status) +
               _("Please check settings, then click Next to try again.");
    if (status == 403)
        return wxString::Format(
                   _("The folder '%s' has been created, but access was denied to the folder\nby the web server.\n\n"),
                   folder) +
               _("Please check folder permissions on the target web server,\nthen click Next to retry.");
    if (status == 404)
        return wxString::Format(_("A folder '%s' has been created, but cannot be located\non the web server.\n\n"),
                                folder) +
               _("Please adjust the URL so that it points to the location\nof the package install folder on the "
                 "web, then click \nNext to retry.");
    if (status == 401) return "ACCESS";
    return wxString::Format(_("Unable to connect to the host '%s'\n"), host) +
           _("Please check settings, check whether the server is available,\nand click Next to try again.");
}

bool InstallerWorkerThread::SetLoaderFolderPermissions(CTransferSession& session) {
    // Nothing to do, and success, when the server cannot change modes or the target is local.
    if (!hInstaller->GetServerCaps().chmod_works || !hInstaller->IsRemote())
        return true;
    wxString folder = hInstaller->GetPackageFolderName();
    if (!folder.empty()) folder += "/";
    // The loader folder is "quorbix" below the package folder, e.g. "pkg/quorbix", or at the top
    // when there is no package folder.
    folder += "quorbix";
    // A folder that was there before the run gets its own mode back (the loader installation
    // recorded it before it opened the folder).
    const wxString recorded = RecordedFolderMode(*hInstaller, config, folder);
    const wxString mode = recorded.empty() ? wxString(kLoaderFolderMode) : recorded;
    wxString why;
    const bool set = SetFolderMode(session, CInstallTargetSettings(*hInstaller), folder, mode, why);
    hInstaller->Log("Set " + mode + " permissions on Loader directory.\n");
    // Only a recorded mode that did not go back keeps the record: a later start sets it.
    return set || recorded.empty();
}

// Sends the failure on the channel that each task's window listens to. A failed tidy still reports
// the tidied state, and a failed check goes to the check listener with both codes 0.
void InstallerWorkerThread::ReportFailure(const wxString& text) {
    CInstallerListener* listener = hInstaller->GetListener();
    auto message = [&](int code, bool offer_send_log) {
        if (listener) listener->OnMessage(code, text, offer_send_log, false, kNoHelpPage);
    };
    switch (task_code) {
    case TaskUploadPackage: message(kMessageOpenPackage, false); break;
    case TaskExtractLocally: message(kMessageExtract, false); break;
    case TaskCheckNetwork:
        if (check_listener) check_listener->OnCheckFailed(0, 0, text);
        break;
    case TaskRollback:
        if (rollback_listener) rollback_listener->OnRollbackDone(false);
        break;
    case TaskInstallLoader: message(kMessageLoaderOrScript, true); break;
    case TaskTidy:
        if (listener) listener->OnState(kStateTidied, wxString());
        break;
    case TaskTestServer: message(kMessageHTTPTest, false); break;
    case TaskRetrieveConfigFiles: message(kMessageConfigRetrieve, false); break;
    case TaskSaveConfigFiles: message(kMessageConfigSave, false); break;
    case TaskRunPostInstallScript: message(kMessageLoaderOrScript, true); break;
    default: break;
    }
}

bool InstallerWorkerThread::PauseWork() {
    {
        std::lock_guard<std::mutex> lock(manager_mutex);
        // pass_paused is set first, so a pass attached after this call starts with its gate
        // closed.
        pass_paused = true;
    }
    // With a pass attached, only its gate is closed and the base pause is not used.
    if (CUploadPassControl* manager = HoldManager()) {
        manager->ClosePauseGate();
        ReleaseManager();
        return true;
    }
    return CPausableThread::PauseWork();
}

bool InstallerWorkerThread::ResumeWork() {
    {
        std::lock_guard<std::mutex> lock(manager_mutex);
        pass_paused = false;
    }
    // Unlike pausing, resuming also calls the base resume after opening the gate.
    if (CUploadPassControl* manager = HoldManager()) {
        manager->OpenPauseGate();
        ReleaseManager();
    }
    return CPausableThread::ResumeWork();
}

bool InstallerWorkerThread::Stop() {
    // The stop request comes before the abort, so the job sees it when the aborted pass returns;
    // Stop then blocks until the task has ended.
    RequestStop();
    if (CUploadPassControl* manager = HoldManager()) {
        manager->Abort();
        ReleaseManager();
    }
    WaitUntilEnded();
    return true;
}

void InstallerWorkerThread::SetUploadSpeed(int kib_per_s) {
    if (CUploadPassControl* manager = HoldManager()) {
        manager->SetSpeed(kib_per_s);
        ReleaseManager();
    }
}

void InstallerWorkerThread::SetAnswer(int given) { DeliverAnswer(given); }

bool InstallerWorkerThread::AskUser(int code, const wxString& text, bool offer_send_log, bool retry_mode,
                                    int help_index) {
    // In retry mode the question is opened before it is posted, so the answer that SetAnswer
    // delivers has an open question for WaitForAnswer to collect.
    if (retry_mode) OpenQuestion();
    return hInstaller->AskUser(code, text, offer_send_log, retry_mode, help_index);
}

int InstallerWorkerThread::WaitForAnswer() { return AwaitAnswer(); }

bool InstallerWorkerThread::AskYesNo(const wxString& text) {
    AskUser(kYesNoQuestionCode, text, false, true, kNoHelpPage);
    // Every answer other than kAnswerGoOn counts as no.
    return WaitForAnswer() == kAnswerGoOn;
}

void InstallerWorkerThread::AttachUploadManager(CUploadPassControl* manager) {
    std::lock_guard<std::mutex> lock(manager_mutex);
    // A pause given before this pass (during the last one, or between the two) holds it too.
    if (manager && pass_paused) manager->ClosePauseGate();
    upload_manager = manager;
}

void InstallerWorkerThread::DetachUploadManager() {
    // Waits until no HoldManager user remains, so the caller may delete the pass once this
    // returns.
    std::unique_lock<std::mutex> lock(manager_mutex);
    manager_released.wait(lock, [&] { return manager_users == 0; });
    upload_manager = nullptr;
}

CUploadPassControl* InstallerWorkerThread::HoldManager() {
    // Each non-null result must be matched by exactly one ReleaseManager; until then the count
    // keeps Entry and DetachUploadManager waiting.
    std::lock_guard<std::mutex> lock(manager_mutex);
    if (upload_manager) ++manager_users;
    return upload_manager;
}

void InstallerWorkerThread::ReleaseManager() {
    std::lock_guard<std::mutex> lock(manager_mutex);
    --manager_users;
    // Wakes every waiter in Entry or DetachUploadManager to check the count again.
    manager_released.notify_all();
}
