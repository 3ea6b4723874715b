// Task 4, the loader installation: decides whether the target's web server needs the vendor's PHP
// loader extension, creates the loader folder, finds a download host that answers, brings the
// loader archive into the package folder by one of three roads and checks that an encoded file
// then runs.
//
// Roads:
//   - server to server: the package's configuration script on the target fetches the archive from
//     the download host and unpacks it ("?cmd=transfer-loader"), streaming "(done/total)" marks;
//   - through this computer: the archive is downloaded here and its entries are uploaded over FTP;
//   - local: the archive is downloaded here and its entries are written into the local folder.
//
// What the job sends to the window (all through the context's registered CInstallerListener,
// from the task thread; the job never opens a window):
//
//   OnStep    kStepLoaderInstall    the loader check begins (a loader is needed)
//             kStepLoaderAttempt    a transfer attempt begins
//             kStepLoaderConnected  a download host is tested
//             kStepLoaderDirect     the server-to-server transfer begins
//             kStepLoaderDownload   the archive is downloaded to this computer
//             kStepLoaderUpload     the loader files are uploaded from this computer
//   OnProgress kind kProgressLoader: the download (download relay, whole-transfer form), the
//             upload (the same relay switched to upload counting) and the server-to-server marks
//             (file text "Loader Package")
//   OnState   kStateLoaderInstalled, ""  the loader is in place or not needed (sent by the task
//             when the job succeeds)
//   OnMessage code kMessageLoaderOrScript only, in these forms (text, offer_send_log, retry_mode,
//   help_index):
//     - question, no download host answered:  (text, false, true, kNoHelpPage)  waits for the answer
//     - question, the configuration script failed
//       or was not found (server to server):  (text, true,  true, kNoHelpPage)  waits for the answer
//     - question, the encoded test file gave no
//       answer:                                (text, true,  true, kNoHelpPage)  waits for the answer
//     - a failure (the task then ends):        (text, true,  false, kNoHelpPage)
//     - "SKIP": the server-to-server road cannot work on this server; the window starts the task
//       again (the road then goes through this computer) without showing anything:
//                                              ("SKIP", true, false, kNoHelpPage)
//     - the manual-install message; the window opens the loader helper page (GetLoaderHelperURL)
//       in the browser after it:               (text, false, false, kLoaderHelperPage)
//   A question is answered with CInstaller::AnswerTasks: kAnswerGoOn try again, kAnswerCancel
//   cancel. A stop answers kAnswerCancel. After a question answered kAnswerCancel, after a stop,
//   and after a cancel through the progress (the window stopped the task), the job ends without
//   any further message and without kStateLoaderInstalled.
//
// Context fields written: work_state.loader_relay_failed (set when the server-to-server road
// failed in a way that the road through this computer may overcome; cleared by that road),
// loader_folder_state, helper_delete_paths, and the created files and folders: every file and
// folder that the loader installation adds to the target is registered, so that the roll-back
// removes it; what existed before is replaced but never registered.
//
// Outside input: the download site's and the server's replies are bounded in size and time;
// numbers in them are read in base 10 with range checks; every archive entry passes the shared
// entry-name rule and must be a plain file or folder before anything is written or sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "engine/server_caps.h"

class CTransferSession;
class InstallerWorkerThread;
class package_config;

// Names on the target, relative to the package folder.
extern const char* const kLoaderFolderName;       // "quorbix"
extern const char* const kLoaderEncodedFileName;  // "quorbix-encoded-file.php"
// The controller script on each download host.
extern const char* const kLoaderControllerPath;  // "/loader-controller-3.php"

// ---- decisions (pure) ----

enum class LoaderDecision { HTTPDisabled, AutoInstallDisabled, AlreadyInstalled, Install };
// Whether task 4 has anything to do: a package with encoded files needs a loader of version 2.4 or
// later, or any loader when all its files are binary.
LoaderDecision DecideLoader(bool http_enabled, bool encoded_files, bool all_binary, const CServerCaps& caps);

// The road: true for server to server.
bool UseServerToServer(const CServerCaps& caps, bool relay_failed, bool relay_via_client);

// The controller's info reply: exactly 300 characters beginning with the archive size in decimal
// and ":". False when the reply has another length or does not begin so, or the size is not
// between 1 and kMaxLoaderArchiveBytes.
constexpr int32_t kMaxLoaderArchiveBytes = 256 * 1024 * 1024;
bool ParseLoaderInfo(const std::string& reply, int32_t& size);

// "uname=%s&php=%s&ts=%i&gzip=1&attempt=%i", every value percent-encoded so that it cannot add
// parameters.
std::string LoaderQuery(const std::string& uname, const std::string& php_version, bool thread_safe, int attempt);
// A query value: ASCII letters, digits and "-._~" stay, every other byte is "%XX".
std::string LoaderQueryValue(const std::string& bytes);

// What a finished server-to-server request means, in the order of the checks.
enum class TransferReport {
    Cancelled,       // kTransferAborted: the task was stopped
    Refused,         // the script's refusal (IsScriptRefusal): the request lacked the run's secret
    TarError,        // "TAR ERROR"
    RequestFailed,   // another libcurl failure, or an HTTP status of 400 or more other than 404
    NotAvailable,    // "INSTALLER-FAIL" with "LOADERS NOT AVAILABLE"
    NoURLOpen,       // "INSTALLER-FAIL" with "OPEN-URL-READ"
    InstallerFail,   // "INSTALLER-FAIL" otherwise
    ScriptNotFound,  // "404 Not Found" in the report, or HTTP status 404
    Success,
};
TransferReport ClassifyTransferReport(int result, long http_status, const std::string& report);

// The items that the configuration script reports as new after a successful unpack, one per line
// as "NEW-ITEM: name" ("name/" for a folder); names that the entry-name rule refuses are dropped.
std::vector<std::string> NewItemsInReport(const std::string& report);

// What the members of a loader archive may hold together once unpacked.
constexpr uint64_t kMaxLoaderUnpackedBytes = 256 * 1024 * 1024;

// Checks the raw tar headers of a gzip-compressed tar file: true when every member is a plain
// file or a folder (GNU long names allowed), none is larger than kMaxLoaderArchiveBytes and all of
// them together hold no more than max_total bytes. why receives the reason otherwise. The sizes are
// checked at each header, before any data is read past it.
bool LoaderArchiveHasOnlyFilesAndFolders(const std::string& path, std::string& why,
                                         uint64_t max_total = kMaxLoaderUnpackedBytes);

// ---- the job ----

// How a road, or the download to this computer that two roads share, ended. The error text that
// goes with it is the message to show for Failed; the other results show nothing more.
enum class LoaderRoadResult {
    Done,       // the loader files are in place (the download: the archive is on this computer)
    Cancelled,  // the task was stopped, or cancelled through the progress
    Failed,     // the error text says why
    Shown,      // the road has shown its message already (a failure, or a question answered 2)
    OtherRoad,  // server to server cannot work on this server: the window tries the other road
};
// The message text that asks the window for the other road without showing anything.
constexpr char kLoaderOtherRoadToken[] = "SKIP";

class CLoaderInstall {
public:
    explicit CLoaderInstall(InstallerWorkerThread& task);

    bool InstallLoader();
    void CreateLoaderFolder(CTransferSession& session);
    // Opens the loader folder at path (777) for the server-to-server road, after the mode it gets
    // back is on the record (engine/folder_modes.h); a folder whose mode cannot be told stays as
    // it is.
    void OpenLoaderFolder(CTransferSession& session, const wxString& path);
    bool TestLoaderController(const std::string& host);
    bool TransferLoaders(const std::string& host);
    // The roads. error receives the message to show when the result is Failed.
    LoaderRoadResult TransferLoadersServerToServer(const std::string& host, int attempt, wxString& error);
    // archive_path receives the path of the downloaded archive, a unique file in the system's
    // temporary folder that the caller removes (with a loader_roads::CTemporaryArchive).
    LoaderRoadResult DownloadLoaders(const std::string& host, int attempt, std::string& archive_path, wxString& error);
    LoaderRoadResult UploadLoadersViaClient(const std::string& host, int attempt, wxString& error);
    LoaderRoadResult InstallLoadersLocally(const std::string& host, int attempt, wxString& error);
    bool TestEncodedFile(bool& reported);
    wxString RunLoaderSelfTest();
    void ShowManualLoaderMessage();
    wxString LoaderIncompatibilityText(int attempt);

private:
    bool Stopped() const;
    void Step(int code);
    void Log(const wxString& text);
    // A retry question: true when the answer is "try again".
    bool AskAgain(const wxString& text, bool offer_send_log);
    // Walks the downloaded archive once: every entry must be safe; sum receives the data size.
    bool CheckArchive(const std::string& path, long long& sum, wxString& error, const wxString& open_error);
    std::string RelativeToTarget(const std::string& name) const;

    InstallerWorkerThread& task;
    // The FTP server gave no answer in time to the loader folder's commands: the road through
    // this computer fails at once instead of waiting on the same server again.
    bool ftp_silent = false;
};

// The text "An Quorbix Loader is required ..." shown when no download host answers.
wxString LoaderSiteUnreachableText();
