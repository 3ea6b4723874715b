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

#include "engine/installer_log.h"
#include "engine/listeners.h"
#include "engine/progress_relay.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "engine/task_jobs.h"
#include "engine/worker_task.h"

class CShellOpener;
class locale_files;
class option_registry;
class package_config;
class package_trailer;
struct CContactDetails;
struct package_file;

// What the checks and the tasks of this run have established about the target.
struct CWorkState {
    bool clash_accepted = false;
    bool network_check_passed = false;
    bool web_server_found = false;
    bool work_folders_created = false;
    bool server_probed = false;
    bool loader_relay_failed = false;
};

class CInstaller : public CExtractListener, public CDeleteListener, public CPermissionListener {
public:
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

    // Task controls (GUI thread). Pause, resume and stop act on the newest task; StopTask returns
    // when that task has ended.
    bool PauseTask();
    bool ResumeTask();
    bool StopTask();
    void AnswerTasks(int answer);
    void SetTransferSpeed(int kib_per_s);
    void AddTask(InstallerWorkerThread* task);
    void RemoveTask(InstallerWorkerThread* task);
    virtual InstallerWorkerThread* NewTask();
    bool AskUser(int code, const wxString& text, bool offer_send_log, bool retry_mode, int help_index);
    size_t TaskCount();

    // The jobs that tasks run; tasks posted later use the new ones.
    void SetJobs(std::shared_ptr<CTaskJobs> jobs);
    std::shared_ptr<CTaskJobs> GetJobs();

    // Reporting.
    void SetListener(CInstallerListener* l);
    CInstallerListener* GetListener() const { return listener.load(); }
    void Log(const wxString& text);
    CInstallerLog& GetLog() { return log; }

    // CExtractListener, CDeleteListener, CPermissionListener: forwarded to the listener.
    void OnExtractStart() override;
    bool OnExtractProgress(int fileDone, int overallDone, int fileTotal, int overallTotal, const wxString& file,
                           int file_no, int file_count) override;
    void OnExtractDone() override;
    void OnDeleteStep(int code) override;
    void OnDeleteProgress(int code, int done, int total, const wxString& file, int file_no,
                          int file_count) override;
    void OnPermissionStep(int code) override;
    void OnPermissionProgress(int code, const wxString& file, int file_no, int file_count) override;

    // The target.
    bool SetFTPAccount(const wxString& host, const wxString& dir, const wxString& user, const wxString& password);
    void SetHTTPURL(const wxString& url) { http_url = url; }
    void SetHTTPEnabled(bool enabled) { http_enabled = enabled; }
    bool IsHTTPEnabled() const { return http_enabled; }
    void SetPackageFolderName(const wxString& name);
    wxString GetPackageFolderName() const { return package_folder_name; }
    wxString GetFTPHost() const { return ftp_host; }
    wxString GetFTPUser() const { return ftp_user; }
    wxString GetFTPPassword() const { return ftp_password; }
    wxString GetFTPDir() const { return ftp_dir; }
    wxString GetLocalDir() const { return local_dir; }
    wxString GetHTTPURL() const { return http_url; }
    wxString GetHTTPUser() const { return http_user; }
    wxString GetHTTPPassword() const { return http_password; }
    wxString GetProgramFolder() const { return driver_folder; }
    wxString GetInstallationFilePath() const { return installation_file_path; }
    // [package folder + "/"] + work folder name; with escape, the package folder's names are
    // percent-encoded for an address path (EncodeURLPathText).
    wxString GetWorkPath(bool escape) const;
    wxString GetModeTestPath() const;
    // Where a path relative to the target's folder lies, as a person finds it: the FTP address
    // without the login ("ftp://host[:port]/folder/path"), or the local folder joined with path.
    wxString GetTargetFolderText(const wxString& path) const;
    // work_folder_name := "qvt-work-dir-" + the time in seconds, or the number after the last one
    // this process gave out when that is not smaller (so no two calls give the same name).
    void NewWorkDirName();
    wxString GetWorkFolderName() const { return work_folder_name; }
    int GetArchiveFormat() const { return archive_format; }
    void DetectArchiveFormat();
    static wxString YesNo(bool flag);
    // Copies the target from a recorded installation; passwords and the HTTP user stay.
    void ApplyTargetSettings(const CInstallTargetSettings& settings);
    void ResetServerCaps();

    // What this run created on the target.
    void AddCreatedFolder(const wxString& path, bool temporary);
    bool AddCreatedFile(const wxString& path, bool temporary);
    bool RemoveCreatedFile(const wxString& path);
    // Whether a temporary item (work folder, helper script, tmp folder) is still on the lists,
    // that is on the target. Read it while no task runs.
    bool HasTemporaryItems() const;

    // The one-shot settings file: applied and deleted; false when it cannot be opened.
    bool ReadSettingsFile(const wxString& path);

    // The package.
    bool NeedsWebServer() const;
    // Package name + " Setup", the caption of message boxes and dialogs.
    wxString GetSetupCaption() const;
    option_registry& GetOptions();
    // Option 1: 0 fresh install, 1 continue, 2 uninstall, 3 configure.
    int GetInstallMode() const;
    wxString GetLocaleName() const;
    // The package file's text in the current language, else its packaged content.
    wxString GetLocalizedText(const package_file& file) const;
    wxString GetLicenseText() const;
    wxString GetReadmeText() const;
    wxString GetIntroFileText() const;
    // Shows the intro file: an address is opened as it is, a file is written beside the driver
    // and opened. False when there is none or it cannot be written.
    bool ShowIntroFile();
    bool ShowIntroFile(CShellOpener& opener);
    wxString GetHelpURL(int page) const;
    bool SendErrorReport(const wxString& url, const wxString& text, const CContactDetails& contact);

    CStepFlags GetStepFlags() const { return step_flags; }
    // Whether saving the configuration files runs the post-install script.
    bool RunScriptAfterSave() const;
    // The names of the package's helper and configuration scripts.
    wxString HelperScriptName() const;
    wxString ConfigScriptName() const;

    // Run state; see the comments in the class body.
    bool remote = true;
    wxString ftp_host, ftp_user, ftp_password, ftp_dir;
    int ftp_port = 21;
    wxString http_url = "http://", http_user, http_password;
    wxString local_dir;
    wxString package_folder_name;
    wxString work_folder_name;
    bool http_enabled = true;
    bool multi_connection = true;
    int connection_count = 5;
    CStepFlags step_flags;
    CWorkState work_state;
    // Whether the last server test's probe ran to its end (written by the test's thread before it
    // reports state 7). A probe that stopped early leaves the address unproven.
    std::atomic<bool> probe_complete{false};
    bool target_clash = false;
    int loader_folder_state = -1;
    std::vector<wxString> helper_delete_paths;
    int pass_total_bytes = 0;
    int pass_total_items = 0;
    // How many items that the last roll-back or tidy-up meant to delete remain on the target.
    int items_left = 0;
    CServerCaps server_caps;
    std::vector<CCreatedItem> created_files;
    std::vector<CCreatedItem> created_folders;
    // Written by the roll-back: the files that were there before the run and that it could not put
    // back as they were (left as the run changed them, or still under their kept-aside name).
    std::vector<wxString> rollback_left_files;
    // Upload progress (kind, step and state 1) and loader download progress (5, whole transfer).
    CProgressRelay upload_relay{false, false, kProgressUpload};
    CProgressRelay download_relay{true, true, kProgressLoader};

protected:
    package_config* config;
    package_trailer* trailer;
    wxString driver_path;
    wxString installation_file_path;
    wxString driver_folder;
    int archive_format = 0;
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

    std::mutex task_lock;
    std::condition_variable task_released;
    std::vector<InstallerWorkerThread*> tasks;
    std::vector<InstallerWorkerThread*> ended_tasks;
    int live_tasks = 0;

    std::mutex jobs_lock;
    std::shared_ptr<CTaskJobs> jobs;

    std::atomic<CInstallerListener*> listener{nullptr};
    CInstallerLog log;
};
