/*
 * CInstaller is the installer context: it holds the install target (FTP, HTTP or local folder),
 * the options, the log and the record of created items, and it runs each installer task on an
 * InstallerWorkerThread. The GUI thread posts a task through PostTask, which builds the thread
 * with the current job set, lets the caller wire its listeners, then starts and runs it. Live
 * tasks sit in tasks under task_lock; TaskEnded moves a task into ended_tasks, and ReapEndedTasks
 * joins and deletes only those that no caller holds. Callers reach the newest task between
 * HoldNewestTask and ReleaseTask, so it cannot be deleted under them.
 */
#include "engine/installer.h"
#include "package/files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "engine/kept_record.h"
#include "engine/script_secret.h"
#include "package/locale_files.h"
#include "package/option_registry.h"
#include "package/package_trailer.h"
#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

// The methods that only the GUI thread may call (see the header) check it in debug builds.
#define ASSERT_GUI_THREAD() wxASSERT_MSG(wxIsMainThread(), "CInstaller: GUI thread only")

CInstaller::CInstaller(package_config* config, package_trailer* trailer, const wxString& driver_program,
                       const wxString& installation_file_path, const wxString& stub_major,
                       const wxString& stub_minor, const wxString& settings_file_path)
    : config(config), trailer(trailer), driver_path(driver_program), installation_file_path(installation_file_path) {
    PrepareTaskThreads();
    kept_records = std::make_unique<CKeptRecords>();
    jobs = NewDefaultTaskJobs();
    locales = std::make_unique<locale_files>();
    options = std::make_unique<option_registry>();
    loader_folder_state = kLoaderFolderUnknown;
    multi_connection = true;
    connection_count = 5;
    NewWorkDirName();
    target_clash = false;
    ResetServerCaps();
    work_state = CWorkState();
    step_flags = CStepFlags();
    target.ftp_port = 21;
    target.http_url = "http://";
    target.http_enabled = true;
    // The settings file is read after the defaults above are set, so its values override them.
    if (!settings_file_path.empty()) ReadSettingsFile(settings_file_path);
    // The driver folder keeps the driver path up to and including its last "/", e.g.
    // "/opt/x/driver" gives "/opt/x/"; a bare name gives an empty folder, and the log folder is
    // then "../".
    const int separator = driver_program.Find('/', true);
    driver_folder = separator == wxNOT_FOUND ? wxString() : driver_program.Left(separator + 1);
    // The log lives in the folder above the driver's own.
    const wxString log_folder = driver_folder + "../";
    DeleteOldLogs(log_folder);
    // This run's log is named from the current time in seconds.
    log.Open(log_folder + LogFileName(static_cast<long long>(time(nullptr))));
    target.remote = true;
    pass_total_bytes = 0;
    pass_total_items = 0;
    // The package is loaded last, once the target defaults, the settings file and the log are in
    // place.
    LoadPackage(stub_major, stub_minor);
}

CInstaller::~CInstaller() {
    // Tasks use everything below: they end first.
    StopAllTasks();
    locales.reset();
    options.reset();
    log.Close();
}

// Tasks ------------------------------------------------------------------------------------------

InstallerWorkerThread* CInstaller::NewTask() { return new InstallerWorkerThread(this, config, trailer); }

// Returns true in every case; a thread that cannot be created or run is reported through the
// task's ReportFailure rather than by the return value.
template <class Setup>
bool CInstaller::PostTask(int code, Setup setup) {
    ASSERT_GUI_THREAD();
    // Tasks that ended since the last call are joined and deleted before a new one is made.
    ReapEndedTasks();
    InstallerWorkerThread* task = NewTask();
    // The task takes the job set current at posting; a later SetJobs does not change it.
    task->SetJobs(GetJobs());
    setup(*task);
    if (!task->Start(code)) {
        Log(wxString::Format("Unable to create the thread of task %i\n", code));
        task->ReportFailure(_("Unable to start a worker thread."));
        // setup may have pointed a relay at this task; both relays drop it before the task is
        // deleted, so neither keeps a pointer to freed memory.
        upload_relay.ClearTask(task);
        download_relay.ClearTask(task);
        delete task;
        return true;
    }
    // The task is listed and counted in live_tasks before Run, so the count already includes it by
    // the time the thread can end and call TaskEnded.
    AddTask(task);
    if (task->Run() != wxTHREAD_NO_ERROR) {
        // The thread exists but never runs: take it off the list and report as above.
        Log(wxString::Format("Unable to run the thread of task %i\n", code));
        {
            std::lock_guard<std::mutex> lock(task_lock);
            // This undoes AddTask by hand: the count drops and waiters are woken, so StopAllTasks
            // never waits for a thread that will never run.
            for (auto it = tasks.begin(); it != tasks.end(); ++it)
                if (*it == task) {
                    tasks.erase(it);
                    break;
                }
            --live_tasks;
            task_released.notify_all();
        }
        task->ReportFailure(_("Unable to start a worker thread."));
    }
    return true;
}

bool CInstaller::StartUpload() {
    // The upload relay carries this task's transfer progress to the listener; the context itself
    // takes the permission reports.
    return PostTask(TaskUploadPackage, [&](InstallerWorkerThread& task) {
        task.SetTransferListener(&upload_relay);
        upload_relay.SetTask(&task);
        task.SetPermissionListener(this);
    });
}

bool CInstaller::StartLocalInstall() {
    return PostTask(TaskExtractLocally, [&](InstallerWorkerThread& task) { task.SetExtractListener(this); });
}

bool CInstaller::StartNetworkCheck(CCheckListener* check_listener) {
    return PostTask(TaskCheckNetwork, [&](InstallerWorkerThread& task) { task.SetCheckListener(check_listener); });
}

bool CInstaller::StartRollback(CRollbackListener* rollback_listener) {
    // Deletion steps and progress of the roll-back come back to this context as OnDeleteStep and
    // OnDeleteProgress.
    return PostTask(TaskRollback, [&](InstallerWorkerThread& task) {
        task.SetRollbackListener(rollback_listener);
        task.SetDeleteListener(this);
    });
}

bool CInstaller::StartLoaderInstall() {
    return PostTask(TaskInstallLoader, [&](InstallerWorkerThread& task) {
        task.SetTransferListener(&download_relay);
        download_relay.SetTask(&task);
    });
}

// Tidy-up needs no listener.
bool CInstaller::StartTidy() {
    return PostTask(TaskTidy, [](InstallerWorkerThread&) {});
}

bool CInstaller::StartServerTest(CCheckListener* check_listener) {
    return PostTask(TaskTestServer, [&](InstallerWorkerThread& task) { task.SetCheckListener(check_listener); });
}

bool CInstaller::StartRetrieveConfigFiles() {
    return PostTask(TaskRetrieveConfigFiles, [](InstallerWorkerThread&) {});
}

bool CInstaller::StartSaveConfigFiles(const std::vector<wxString>& texts) {
    return PostTask(TaskSaveConfigFiles, [&](InstallerWorkerThread& task) { task.SetConfigTexts(texts); });
}

bool CInstaller::StartPostInstallScript() {
    return PostTask(TaskRunPostInstallScript, [](InstallerWorkerThread&) {});
}

// live_tasks counts the tasks added and not yet ended; StopAllTasks waits for it to reach zero.
void CInstaller::AddTask(InstallerWorkerThread* task) {
    std::lock_guard<std::mutex> lock(task_lock);
    tasks.push_back(task);
    ++live_tasks;
}

// Only the list entry is removed; live_tasks and ended_tasks are left as they are.
void CInstaller::RemoveTask(InstallerWorkerThread* task) {
    std::lock_guard<std::mutex> lock(task_lock);
    for (auto it = tasks.begin(); it != tasks.end(); ++it)
        if (*it == task) {
            tasks.erase(it);
            break;
        }
}

// The newest task is the last one added; null when none is listed. Each call must be paired with
// ReleaseTask, since a task whose holds count is above zero is never reaped.
InstallerWorkerThread* CInstaller::HoldNewestTask() {
    std::lock_guard<std::mutex> lock(task_lock);
    if (tasks.empty()) return nullptr;
    InstallerWorkerThread* task = tasks.back();
    ++task->holds;
    return task;
}

void CInstaller::ReleaseTask(InstallerWorkerThread* task) {
    std::lock_guard<std::mutex> lock(task_lock);
    --task->holds;
    task_released.notify_all();
}

// The task is queued for reaping and the count drops; once it reaches zero, StopAllTasks stops
// waiting.
void CInstaller::TaskEnded(InstallerWorkerThread* task) {
    std::lock_guard<std::mutex> lock(task_lock);
    ended_tasks.push_back(task);
    --live_tasks;
    task_released.notify_all();
}

// Ended tasks are picked under the lock, but Wait and delete run outside it, because joining
// blocks until the thread exits. For example, with ended tasks A (holds 0) and B (holds 1), A is
// deleted and B waits for a later call.
void CInstaller::ReapEndedTasks() {
    std::vector<InstallerWorkerThread*> done;
    {
        std::lock_guard<std::mutex> lock(task_lock);
        for (auto it = ended_tasks.begin(); it != ended_tasks.end();) {
            if ((*it)->holds == 0) {
                done.push_back(*it);
                it = ended_tasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (InstallerWorkerThread* task : done) {
        task->Wait();
        delete task;
    }
}

// Pause, resume and stop act only on the newest task and always return true, even when no task
// exists.
bool CInstaller::PauseTask() {
    if (InstallerWorkerThread* task = HoldNewestTask()) {
        task->PauseWork();
        ReleaseTask(task);
    }
    ReapEndedTasks();
    return true;
}

bool CInstaller::ResumeTask() {
    if (InstallerWorkerThread* task = HoldNewestTask()) {
        task->ResumeWork();
        ReleaseTask(task);
    }
    ReapEndedTasks();
    return true;
}

bool CInstaller::StopTask() {
    if (InstallerWorkerThread* task = HoldNewestTask()) {
        task->Stop();
        ReleaseTask(task);
    }
    ReapEndedTasks();
    return true;
}

// Every listed task is held first, so none is deleted while it is being stopped, and each one gets
// RequestStop before Stop is called on any of them.
void CInstaller::StopAllTasks() {
    std::vector<InstallerWorkerThread*> held;
    {
        std::lock_guard<std::mutex> lock(task_lock);
        for (InstallerWorkerThread* task : tasks) {
            ++task->holds;
            held.push_back(task);
        }
    }
    for (InstallerWorkerThread* task : held) task->RequestStop();
    for (InstallerWorkerThread* task : held) {
        task->Stop();
        ReleaseTask(task);
    }
    {
        std::unique_lock<std::mutex> lock(task_lock);
        // Waits until every added task has ended (or was taken off after a failed Run), then
        // deletes those no longer held.
        task_released.wait(lock, [&] { return live_tasks == 0; });
    }
    ReapEndedTasks();
}

// The answer goes to every listed task under the lock, so the list cannot change meanwhile.
void CInstaller::AnswerTasks(int answer) {
    std::lock_guard<std::mutex> lock(task_lock);
    for (InstallerWorkerThread* task : tasks) task->SetAnswer(answer);
}

void CInstaller::SetTransferSpeed(int kib_per_s) {
    std::lock_guard<std::mutex> lock(task_lock);
    for (InstallerWorkerThread* task : tasks) task->SetUploadSpeed(kib_per_s);
}

size_t CInstaller::TaskCount() {
    std::lock_guard<std::mutex> lock(task_lock);
    return tasks.size();
}

// Always returns true; with no listener set the message is dropped.
bool CInstaller::AskUser(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index) {
    if (CInstallerListener* l = GetListener()) l->OnMessage(code, text, offer_send_log, retry_mode, help_index);
    return true;
}

// The job set is swapped under its own lock; a task that already holds the old set keeps it.
void CInstaller::SetJobs(std::shared_ptr<CTaskJobs> new_jobs) {
    std::lock_guard<std::mutex> lock(jobs_lock);
    jobs = std::move(new_jobs);
}

std::shared_ptr<CTaskJobs> CInstaller::GetJobs() {
    std::lock_guard<std::mutex> lock(jobs_lock);
    return jobs;
}

// Reporting --------------------------------------------------------------------------------------

void CInstaller::SetListener(CInstallerListener* l) {
    // The listener is stored atomically, so the reporting methods below can read it from worker
    // threads; both relays get the same listener.
    ASSERT_GUI_THREAD();
    listener.store(l);
    upload_relay.SetListener(l);
    download_relay.SetListener(l);
}

void CInstaller::Log(const wxString& text) { log.WriteString(text); }

void CInstaller::OnExtractStart() {
    if (CInstallerListener* l = GetListener()) l->OnStep(kStepExtract);
}

bool CInstaller::OnExtractProgress(int fileDone, int overallDone, int fileTotal, int overallTotal,
                                   const wxString& file, int file_no, int file_count) {
    // Extraction passes overallDone both as the overall count and as the value shown.
    if (CInstallerListener* l = GetListener())
        l->OnProgress(kProgressExtract, fileDone, overallDone, fileTotal, overallTotal, overallDone, file, file_no,
                      file_count);
    return true;
}

void CInstaller::OnExtractDone() {
    if (CInstallerListener* l = GetListener()) l->OnState(kStateExtracted, wxString());
}

void CInstaller::OnDeleteStep(int code) {
    if (CInstallerListener* l = GetListener()) l->OnStep(code);
}

void CInstaller::OnDeleteProgress(int code, int done, int total, const wxString& file, int file_no,
                                  int file_count) {
    // A deletion has no byte counts: the per-file fields are zero and done items stand for the
    // overall progress.
    if (CInstallerListener* l = GetListener()) l->OnProgress(code, 0, done, 0, total, done, file, file_no, file_count);
}

void CInstaller::OnPermissionStep(int code) {
    if (CInstallerListener* l = GetListener()) l->OnStep(code);
}

void CInstaller::OnPermissionProgress(int code, const wxString& file, int file_no, int file_count) {
    // A permission pass reports by item: file_no serves as the done count against file_count.
    if (CInstallerListener* l = GetListener())
        l->OnProgress(code, 0, file_no, 0, file_count, file_no, file, file_no, file_count);
}

// Target -----------------------------------------------------------------------------------------

bool CInstaller::SetFTPAccount(const wxString& host, const wxString& dir, const wxString& user,
                               const wxString& password) {
    // Always returns true; the values are only stored here.
    ASSERT_GUI_THREAD();
    target.ftp_host = host;
    target.ftp_dir = dir;
    target.ftp_user = user;
    target.ftp_password = password;
    return true;
}

void CInstaller::SetFTPPassword(const wxString& password) {
    ASSERT_GUI_THREAD();
    target.ftp_password = password;
}

void CInstaller::SetFTPDir(const wxString& dir) {
    ASSERT_GUI_THREAD();
    target.ftp_dir = dir;
}

void CInstaller::SetFTPPort(int port) {
    ASSERT_GUI_THREAD();
    target.ftp_port = port;
}

void CInstaller::SetHTTPURL(const wxString& url) {
    target.http_url = url;
}

void CInstaller::SetHTTPUser(const wxString& user) {
    ASSERT_GUI_THREAD();
    target.http_user = user;
}

void CInstaller::SetHTTPPassword(const wxString& password) {
    ASSERT_GUI_THREAD();
    target.http_password = password;
}

void CInstaller::SetHTTPEnabled(bool enabled) {
    ASSERT_GUI_THREAD();
    target.http_enabled = enabled;
}

void CInstaller::SetRemote(bool flag) {
    ASSERT_GUI_THREAD();
    target.remote = flag;
}

void CInstaller::SetLocalDir(const wxString& dir) {
    ASSERT_GUI_THREAD();
    target.local_dir = dir;
}

void CInstaller::SetMultiConnection(bool flag) {
    ASSERT_GUI_THREAD();
    multi_connection = flag;
}

void CInstaller::SetConnectionCount(int count) {
    ASSERT_GUI_THREAD();
    connection_count = count;
}

void CInstaller::SetPackageFolderName(const wxString& name) {
    ASSERT_GUI_THREAD();
    target.package_folder_name = name;
    Log("Package Folder Name: " + name + "\n");
}

// Example: package folder "app" and work folder "W" give "app/W"; an empty package folder gives
// "W". With no work folder name the result is empty. Escaping applies only to the package folder
// part.
wxString CInstaller::GetWorkPath(bool escape) const {
    if (work_folder_name.empty()) return wxString();
    wxString path = target.package_folder_name;
    if (escape)
        path = EncodeURLPathText(path);
    if (!path.empty()) path += "/";
    return path + work_folder_name;
}

wxString CInstaller::GetTargetFolderText(const wxString& path) const {
    wxString folder;
    if (target.remote) {
        folder = "ftp://" + target.ftp_host;
        if (target.ftp_port != 21) folder += wxString::Format(":%d", target.ftp_port);
        folder += "/";
        wxString dir = target.ftp_dir;
        while (dir.StartsWith("/")) dir.erase(0, 1);
        folder += dir;
    } else {
        folder = target.local_dir;
    }
    if (path.empty()) return folder;
    if (!folder.empty() && !folder.EndsWith("/") && !folder.EndsWith("\\")) folder += "/";
    return folder + path;
}

// True when any created file or folder is marked temporary.
bool CInstaller::HasTemporaryItems() const {
    for (const std::vector<CCreatedItem>* list : {&created_files, &created_folders})
        for (const CCreatedItem& item : *list)
            if (item.temporary) return true;
    return false;
}

wxString CInstaller::GetModeTestPath() const { return GetWorkPath(false) + "/modetestdir"; }

void CInstaller::NewWorkDirName() {
    // The time in seconds, but never a number that this process gave out before: a name asked for
    // twice in one second (a target changed, or a work folder found taken) is still a new one.
    static std::atomic<long long> last_number{0};
    const long long now = static_cast<long long>(time(nullptr));
    long long previous = last_number.load();
    long long number = 0;
    // The number is the later of now and one past the last number given out; e.g. last 100 and now
    // 100 gives 101. When another thread changed last_number first, the exchange fails, previous
    // is reloaded and the loop tries again.
    do {
        number = std::max(now, previous + 1);
    } while (!last_number.compare_exchange_weak(previous, number));
    work_folder_name = NewWorkFolderName(number);
    // Each new work folder name comes with a new script secret.
    script_secret = NewScriptSecret();
}

wxString CInstaller::YesNo(bool flag) { return flag ? "yes" : "no"; }

// The archive type is judged by its first two bytes: the gzip signature means tar.gz and "PK"
// means zip. A trailer shorter than 2 bytes, a file that cannot be opened or a failed read leaves
// archive_format unchanged.
void CInstaller::DetectArchiveFormat() {
    if (!trailer || trailer->archive_length < 2) return;
    FILE* file = FopenRegular(BytesOf(installation_file_path), "rb");
    if (!file) return;
    unsigned char magic[2];
    if (fseek(file, trailer->archive_offset, SEEK_SET) == 0 && fread(magic, 1, 2, file) == 2) {
        if (magic[0] == 0x1F && magic[1] == 0x8B)
            archive_format = kArchiveTarGz;
        else if (magic[0] == 'P' && magic[1] == 'K')
            archive_format = kArchiveZip;
        else
            archive_format = kArchiveUnknown;
    }
    fclose(file);
}

// Each line is "key value": the key runs to the first space, and the value is the rest, trimmed of
// surrounding whitespace. For example, "ftp-dir  /www \r" sets ftp_dir to "/www". Lines without a
// space and unknown keys are skipped. Returns false, and keeps the file, when it is not a regular
// file or cannot be opened.
bool CInstaller::ReadSettingsFile(const wxString& path) {
    ASSERT_GUI_THREAD();
    const std::string file_path = BytesOf(path);
    // Only a file: a folder of that name is neither read nor removed.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(file_path), error)) return false;
    std::ifstream in(file_path, std::ios::binary);
    if (!in) return false;
    // Whole lines, however long: a long value is never split into lines of its own.
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank);
        const char* space = " \t\r\n\v\f";
        const size_t first = line.find_first_not_of(space, blank + 1);
        const std::string value =
            first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(space) + 1 - first);
        const wxString text = TextFromBytes(value);
        if (key == "ftp-host")
            target.ftp_host = text;
        else if (key == "ftp-user")
            target.ftp_user = text;
        else if (key == "ftp-dir")
            target.ftp_dir = text;
        else if (key == "http-url")
            target.http_url = text;
        else if (key == "local-dir")
            target.local_dir = text;
    }
    // No password is kept from earlier input; the file is deleted once it has been read.
    target.ftp_password.clear();
    in.close();
    std::remove(file_path.c_str());
    return true;
}


void CInstaller::ApplyTargetSettings(const CInstallTargetSettings& settings) {
    ASSERT_GUI_THREAD();
    // The record as a whole, but for what a recorded installation never holds: the passwords and
    // the HTTP user stay as they are.
    CInstallTargetSettings applied = settings;
    applied.ftp_password = target.ftp_password;
    applied.http_user = target.http_user;
    applied.http_password = target.http_password;
    target = applied;
}

void CInstaller::ResetServerCaps() { ::ResetServerCaps(server_caps); }

void CInstaller::AddCreatedFolder(const wxString& path, bool temporary) {
    CCreatedItem item;
    // Each created item carries a snapshot of the target that is current when it is recorded.
    item.target = CInstallTargetSettings(*this);
    item.path = path;
    item.temporary = temporary;
    item.folder = true;
    AddCreatedFolderItem(created_folders, item);
}

bool CInstaller::AddCreatedFile(const wxString& path, bool temporary) {
    CCreatedItem item;
    item.target = CInstallTargetSettings(*this);
    item.path = path;
    item.temporary = temporary;
    item.folder = false;
    // Returns what AddCreatedFileItem reports for the entry.
    return AddCreatedFileItem(created_files, item);
}

void CInstaller::AddCreatedItem(const CCreatedItem& item) {
    if (item.folder)
        AddCreatedFolderItem(created_folders, item);
    else
        AddCreatedFileItem(created_files, item);
}

// Paths are kept once each, in the order they were first added.
void CInstaller::AddHelperDeletePath(const wxString& path) {
    if (std::find(helper_delete_paths.begin(), helper_delete_paths.end(), path) == helper_delete_paths.end())
        helper_delete_paths.push_back(path);
}

// Removes only the first entry whose path matches; false when none does.
bool CInstaller::RemoveCreatedFile(const wxString& path) {
    for (auto it = created_files.begin(); it != created_files.end(); ++it)
        if (it->path == path) {
            created_files.erase(it);
            return true;
        }
    return false;
}

// The snapshot of the context's current target: its record, with the work path and the script names.
CInstallTargetSettings::CInstallTargetSettings(const CInstaller& installer) : CInstallTargetSettings(installer.target) {
    work_path = installer.GetWorkPath(false);
    helper_script_name = installer.HelperScriptName();
    config_script_name = installer.ConfigScriptName();
}

// Without login, the HTTP user and password are cleared and the login is taken out of the HTTP
// URL; the FTP account stays in the copy.
CInstallTargetSettings Target(const CInstaller& installer, bool with_login) {
    CInstallTargetSettings target(installer);
    if (!with_login) {
        target.http_user.clear();
        target.http_password.clear();
        target.http_url = RemoveURLLogin(target.http_url);
    }
    return target;
}
