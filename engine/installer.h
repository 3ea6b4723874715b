// The installer context: the state of one run, the start operations of the worker tasks and the
// controls through which windows pause, resume, stop and answer them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "engine/install_mode.h"
#include "engine/installer_log.h"
#include "engine/listeners.h"
#include "engine/progress_relay.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "engine/task_jobs.h"
#include "engine/worker_task.h"

class CKeptRecords;
class CShellOpener;
class locale_files;
class option_registry;
class package_config;
class package_trailer;
struct CContactDetails;
struct package_file;

// The package's archive as DetectArchiveFormat recognised it (GetArchiveFormat).
enum ArchiveFormat {
    kArchiveUnknown = 0,
    kArchiveTarGz = 1,
    kArchiveZip = 2,
};

// Whether this run made the loader folder (GetLoaderFolderState); set the first time the loader
// installation looks at the folder.
enum LoaderFolderState {
    kLoaderFolderUnknown = -1,  // not looked at yet
    kLoaderFolderCreated = 0,   // this run created it
    kLoaderFolderExisted = 1,   // it was there already
};

// What the checks and the tasks of this run have established about the target.
struct CWorkState {
    bool clash_accepted = false;
    bool network_check_passed = false;
    bool work_folders_created = false;
    bool server_probed = false;
    bool loader_relay_failed = false;
    // The put-back of what an earlier run on the target left aside (the network check's, the
    // configuration files' fetch's): the files back under their own names, and those that stay.
    // The window that shows them clears them.
    int kept_put_back = 0;
    // ... of which came back from their copies on this computer (the server refused renames).
    int kept_put_back_copies = 0;
    // What an earlier run left was looked for by name too: its record did not name all of it, or
    // was damaged.
    bool kept_found_by_name = false;
    bool kept_record_damaged = false;
    // What could not be put back, a line each ("<path>: why").
    std::vector<wxString> kept_left;
};

// Threads: the GUI thread builds and destroys the context, starts and controls the tasks, registers
// the listener and edits the target. The start operations, SetListener and the target's setters
// are the GUI thread's alone and assert it in debug builds (wxIsMainThread); the task controls
// work under task_lock and are safe on any thread. Worker tasks read the target and write their
// results while they run; the windows read those results only after the task reported its end
// (CONTRIBUTING, "Who owns which field"). The fields carry no lock of their own, except the task
// list (task_lock), the jobs (jobs_lock), the listener and probe_complete (atomic), and the log
// and the relays, which lock themselves.
class CInstaller : public CExtractListener, public CDeleteListener, public CPermissionListener {
public:
    // ---- GUI thread -------------------------------------------------------------------------

    // settings_file_path is empty when start-up got no one-shot settings file.
    CInstaller(package_config* config, package_trailer* trailer, const wxString& driver_path,
               const wxString& installation_file_path, const wxString& stub_major, const wxString& stub_minor,
               const wxString& settings_file_path);
    // Stops every task and waits until each has ended before anything is freed.
    ~CInstaller() override;
    CInstaller(const CInstaller&) = delete;
    CInstaller& operator=(const CInstaller&) = delete;

    // Start operations: each posts one worker task; a task whose thread cannot be created
    // reports its failure on its own channel. Each returns true.
    bool StartUpload();
    bool StartLocalInstall();
    bool StartNetworkCheck(CCheckListener* check_listener);
    bool StartRollback(CRollbackListener* rollback_listener);
    bool StartLoaderInstall();
    bool StartTidy();
    bool StartServerTest(CCheckListener* check_listener);
    bool StartRetrieveConfigFiles();
    bool StartSaveConfigFiles(const std::vector<wxString>& texts);
    bool StartPostInstallScript();

    // Task controls (the windows', under task_lock: safe on any thread). Pause, resume and stop act
    // on the newest task; StopTask returns when that task has ended. AnswerTasks answers the
    // question that a task waits on in AskUser.
    bool PauseTask();
    bool ResumeTask();
    bool StopTask();
    void AnswerTasks(int answer);
    void SetTransferSpeed(int kib_per_s);

    // The window that receives every report from now on (and through both relays).
    void SetListener(CInstallerListener* l);

    // The target. Tasks read it after the page that started them set it. SetHTTPURL is also the
    // network check's, when it finds the web address of the target.
    bool SetFTPAccount(const wxString& host, const wxString& dir, const wxString& user, const wxString& password);
    void SetFTPPassword(const wxString& password);
    void SetFTPDir(const wxString& dir);
    void SetFTPPort(int port);
    void SetHTTPURL(const wxString& url);
    void SetHTTPUser(const wxString& user);
    void SetHTTPPassword(const wxString& password);
    void SetHTTPEnabled(bool enabled);
    void SetRemote(bool flag);
    void SetLocalDir(const wxString& dir);
    void SetPackageFolderName(const wxString& name);
    void SetMultiConnection(bool flag);
    void SetConnectionCount(int count);
    // Copies the target from a recorded installation; passwords and the HTTP user stay.
    void ApplyTargetSettings(const CInstallTargetSettings& settings);
    // The one-shot settings file: applied and deleted; false when it cannot be opened.
    bool ReadSettingsFile(const wxString& path);

    // ---- any thread: the target (written by the GUI thread, see above) ----------------------

    bool IsRemote() const { return target.remote; }
    wxString GetFTPHost() const { return target.ftp_host; }
    wxString GetFTPUser() const { return target.ftp_user; }
    wxString GetFTPPassword() const { return target.ftp_password; }
    wxString GetFTPDir() const { return target.ftp_dir; }
    int GetFTPPort() const { return target.ftp_port; }
    wxString GetLocalDir() const { return target.local_dir; }
    wxString GetHTTPURL() const { return target.http_url; }
    wxString GetHTTPUser() const { return target.http_user; }
    wxString GetHTTPPassword() const { return target.http_password; }
    bool IsHTTPEnabled() const { return target.http_enabled; }
    wxString GetPackageFolderName() const { return target.package_folder_name; }
    bool IsMultiConnection() const { return multi_connection; }
    int GetConnectionCount() const { return connection_count; }
    // work_folder_name: set by the pages when the target changes, and by the network check when
    // another run holds that folder on the target.
    wxString GetWorkFolderName() const { return work_folder_name; }
    void SetWorkFolderName(const wxString& name) { work_folder_name = name; }
    // work_folder_name := "qvt-work-dir-" + the time in seconds (or the number after the last one
    // this process gave out when that is not smaller, so no two calls give the same name) + "-" and
    // a random part (NewWorkFolderName, engine/script_secret.h); and a new script secret with it.
    void NewWorkDirName();
    // The secret that the installer's scripts in this work folder ask for (engine/script_secret.h):
    // new with each work folder name; "" when the system gave no random bytes.
    std::string GetScriptSecret() const { return script_secret; }
    // [package folder + "/"] + work folder name; with escape, the package folder's names are
    // percent-encoded for an address path (EncodeURLPathText).
    wxString GetWorkPath(bool escape) const;
    wxString GetModeTestPath() const;
    // Where a path relative to the target's folder lies, as a person finds it: the FTP address
    // without the login ("ftp://host[:port]/folder/path"), or the local folder joined with path.
    wxString GetTargetFolderText(const wxString& path) const;

    // ---- results: written by the running task, read by the GUI thread after its end ----------

    CStepFlags GetStepFlags() const { return step_flags; }
    void SetStepFlags(const CStepFlags& flags) { step_flags = flags; }
    // The six flags are read and written as one record.
    CWorkState GetWorkState() const { return work_state; }
    void SetWorkState(const CWorkState& state) { work_state = state; }
    CServerCaps GetServerCaps() const { return server_caps; }
    void SetServerCaps(const CServerCaps& caps) { server_caps = caps; }
    void ResetServerCaps();
    // Whether the last server test's probe ran to its end (written by the test's thread before it
    // reports kStateServerTested). A probe that stopped early leaves the address unproven.
    bool IsProbeComplete() const { return probe_complete.load(); }
    void SetProbeComplete(bool flag) { probe_complete.store(flag); }
    bool HasTargetClash() const { return target_clash; }
    void SetTargetClash(bool flag) { target_clash = flag; }
    LoaderFolderState GetLoaderFolderState() const { return loader_folder_state; }
    void SetLoaderFolderState(LoaderFolderState state) { loader_folder_state = state; }
    // Server paths that the helper script is asked to delete at the tidy-up or roll-back; a path
    // that is on the list already is not added again.
    const std::vector<wxString>& GetHelperDeletePaths() const { return helper_delete_paths; }
    void AddHelperDeletePath(const wxString& path);
    void SetHelperDeletePaths(std::vector<wxString> paths) { helper_delete_paths = std::move(paths); }
    // Totals that the last upload or extraction pass left for a later deletion pass.
    int GetPassTotalBytes() const { return pass_total_bytes; }
    void SetPassTotalBytes(int bytes) { pass_total_bytes = bytes; }
    int GetPassTotalItems() const { return pass_total_items; }
    void SetPassTotalItems(int items) { pass_total_items = items; }
    // How many items that the last roll-back or tidy-up meant to delete remain on the target.
    int GetItemsLeft() const { return items_left; }
    void SetItemsLeft(int count) { items_left = count; }
    // Written by the roll-back: the files that were there before the run and that it could not put
    // back as they were (left as the run changed them, or still under their kept-aside name).
    const std::vector<wxString>& GetRollbackLeftFiles() const { return rollback_left_files; }
    void AddRollbackLeftFile(const wxString& path) { rollback_left_files.push_back(path); }
    void SetRollbackLeftFiles(std::vector<wxString> paths) { rollback_left_files = std::move(paths); }

    // What this run created on the target: written by tasks (and by the install location page
    // for the local folders it creates); read by the roll-back and tidy-up tasks.
    void AddCreatedFolder(const wxString& path, bool temporary);
    bool AddCreatedFile(const wxString& path, bool temporary);
    // An item made by the caller (its own target snapshot), onto the files' or the folders' list.
    void AddCreatedItem(const CCreatedItem& item);
    bool RemoveCreatedFile(const wxString& path);
    const std::vector<CCreatedItem>& GetCreatedFiles() const { return created_files; }
    const std::vector<CCreatedItem>& GetCreatedFolders() const { return created_folders; }
    void SetCreatedFiles(std::vector<CCreatedItem> items) { created_files = std::move(items); }
    void SetCreatedFolders(std::vector<CCreatedItem> items) { created_folders = std::move(items); }
    // Whether a temporary item (work folder, helper script, tmp folder) is still on the lists,
    // that is on the target. Read it while no task runs.
    bool HasTemporaryItems() const;

    // ---- task side: called by the tasks (and by the start operations) -----------------------

    void AddTask(InstallerWorkerThread* task);
    void RemoveTask(InstallerWorkerThread* task);
    virtual InstallerWorkerThread* NewTask();
    // Posts the question to the listener; the task then waits for AnswerTasks.
    bool AskUser(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index);
    size_t TaskCount();
    // The jobs that tasks run; tasks posted later use the new ones.
    void SetJobs(std::shared_ptr<CTaskJobs> jobs);
    std::shared_ptr<CTaskJobs> GetJobs();
    // Upload progress (kProgressUpload, which is also the relay's step and state code) and loader
    // download progress (kProgressLoader, whole transfer).
    CProgressRelay& GetUploadRelay() { return upload_relay; }
    CProgressRelay& GetDownloadRelay() { return download_relay; }

    // Reporting (any thread).
    CInstallerListener* GetListener() const { return listener.load(); }
    void Log(const wxString& text);
    CInstallerLog& GetLog() { return log; }
    // The kept records of the targets this run works on, and its claim on them (any thread; the
    // records lock themselves).
    CKeptRecords& GetKeptRecords() { return *kept_records; }

    // CExtractListener, CDeleteListener, CPermissionListener (task threads): forwarded to the
    // listener.
    void OnExtractStart() override;
    bool OnExtractProgress(int fileDone, int overallDone, int fileTotal, int overallTotal, const wxString& file,
                           int file_no, int file_count) override;
    void OnExtractDone() override;
    void OnDeleteStep(int code) override;
    void OnDeleteProgress(int code, int done, int total, const wxString& file, int file_no, int file_count) override;
    void OnPermissionStep(int code) override;
    void OnPermissionProgress(int code, const wxString& file, int file_no, int file_count) override;

    // ---- the package (any thread; the package is read-only after construction) --------------

    wxString GetProgramFolder() const { return driver_folder; }
    wxString GetInstallationFilePath() const { return installation_file_path; }
    // Where the package's sections lie in the installation executable (none in some tests).
    const package_trailer* GetPackageTrailer() const { return trailer; }
    ArchiveFormat GetArchiveFormat() const { return archive_format; }
    void DetectArchiveFormat();
    static wxString YesNo(bool flag);
    bool NeedsWebServer() const;
    // Package name + the translation of " Setup": the caption of message boxes and dialogs, built
    // in SetupCaptionOf only, which gives a window without an installer context (null) the
    // translation alone.
    wxString GetSetupCaption() const;
    static wxString SetupCaptionOf(const CInstaller* installer);
    option_registry& GetOptions();
    // The option kInstallModeOption; kInstallFresh when it is missing.
    InstallMode GetInstallMode() const;
    wxString GetLocaleName() const;
    // The package file's text in the current language, else its packaged content.
    wxString GetLocalizedText(const package_file& file) const;
    wxString GetLicenseText() const;
    wxString GetReadmeText() const;
    wxString GetIntroFileText() const;
    wxString GetHelpURL(int page) const;
    // Shows the intro file: an address is opened as it is, a file is written beside the driver
    // and opened. False when there is none or it cannot be written.
    bool ShowIntroFile();
    bool ShowIntroFile(CShellOpener& opener);
    // Posts the log with the text and the contact details (the error dialog, on the GUI thread).
    bool SendErrorReport(const wxString& url, const wxString& text, const CContactDetails& contact);
    // Whether saving the configuration files runs the post-install script.
    bool RunScriptAfterSave() const;
    // The names of the package's helper and configuration scripts.
    wxString HelperScriptName() const;
    wxString ConfigScriptName() const;

protected:
    package_config* config;
    package_trailer* trailer;
    wxString driver_path;
    wxString installation_file_path;
    wxString driver_folder;
    ArchiveFormat archive_format = kArchiveUnknown;
    std::unique_ptr<locale_files> locales;
    std::unique_ptr<option_registry> options;

private:
    // Construction from the package: unpack the store, extract the locale files, load the
    // configuration and write the log header.
    void LoadPackage(const wxString& stub_major, const wxString& stub_minor);
    void WriteLogHeader(const wxString& stub_major, const wxString& stub_minor);
    std::string GetLocalizedBytes(const package_file& file) const;

    // Posts one task: created, set up, thread created, listed, then run.
    template <class Setup> bool PostTask(int code, Setup setup);
    // Holds the newest task across the lock release (nullptr when there is none).
    InstallerWorkerThread* HoldNewestTask();
    void ReleaseTask(InstallerWorkerThread* task);
    // Task thread, at the very end of a task: hands it over to be joined.
    void TaskEnded(InstallerWorkerThread* task);
    // Joins and deletes the ended tasks that no control holds.
    void ReapEndedTasks();
    void StopAllTasks();

    friend class InstallerWorkerThread;
    // The snapshot constructor copies the target record as a whole.
    friend class CInstallTargetSettings;

    // The target: the one record of it, which the target's accessors read and write. Its work path
    // and script names stay unused here; a snapshot (CInstallTargetSettings(*this)) fills them in.
    CInstallTargetSettings target;
    wxString work_folder_name;
    std::string script_secret;
    bool multi_connection = true;
    int connection_count = 5;

    // Results.
    CStepFlags step_flags;
    CWorkState work_state;
    std::atomic<bool> probe_complete{false};
    bool target_clash = false;
    LoaderFolderState loader_folder_state = kLoaderFolderUnknown;
    std::vector<wxString> helper_delete_paths;
    int pass_total_bytes = 0;
    int pass_total_items = 0;
    int items_left = 0;
    CServerCaps server_caps;
    std::vector<CCreatedItem> created_files;
    std::vector<CCreatedItem> created_folders;
    std::vector<wxString> rollback_left_files;

    CProgressRelay upload_relay{false, false, kProgressUpload};
    CProgressRelay download_relay{true, true, kProgressLoader};

    std::mutex task_lock;
    std::condition_variable task_released;
    std::vector<InstallerWorkerThread*> tasks;
    std::vector<InstallerWorkerThread*> ended_tasks;
    int live_tasks = 0;

    std::mutex jobs_lock;
    std::shared_ptr<CTaskJobs> jobs;

    std::atomic<CInstallerListener*> listener{nullptr};
    CInstallerLog log;
    std::unique_ptr<CKeptRecords> kept_records;
};
