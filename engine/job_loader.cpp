// Task 4: the loader installation (engine/loader_install.h says what it sends and waits for).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/loader_install.h"
#include "engine/server_probe.h"
#include "engine/server_transfer_progress.h"
#include "engine/target_settings.h"
#include "engine/text_bytes.h"
#include "engine/vendor_hosts.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "package/package_config.h"
#include "package/tgz_archive.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

const size_t kPieceSize = 8192;
// The longest server-to-server report that is read; its marks are a few bytes per 64 KiB.
const size_t kMaxReportBytes = 4 * 1024 * 1024;
const char kCancelled[] = "CURLE_ABORTED_BY_CALLBACK";

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::string WithSlash(const std::string& text)
{
    return !text.empty() && text.back() == '/' ? text : text + "/";
}

// libcurl's text for a result, or the HTTP status of a reply that came as an error page.
wxString FailureText(int result, long http_status)
{
    if (result == 0 && http_status >= 400)
        return wxString::Format("%s (%ld)", curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR), http_status);
    return wxString::FromUTF8(curl_easy_strerror(CURLcode(result)));
}

// The target's addresses; without the HTTP login for log lines and texts that the user sees.
CInstallTargetSettings Target(const CInstaller& installer, bool with_login)
{
    CInstallTargetSettings target(installer);
    if (!with_login) {
        target.http_user.clear();
        target.http_password.clear();
        target.http_url = RemoveURLLogin(target.http_url);
    }
    return target;
}

// The host part of "host[:port]".
std::string HostName(const std::string& host)
{
    return host.substr(0, host.find(':'));
}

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
    explicit CNoCheckpoints(InstallerWorkerThread& task) : task(task) { task.SetCheckpointsAhead(false); }
    ~CNoCheckpoints() { task.SetCheckpointsAhead(true); }
    CNoCheckpoints(const CNoCheckpoints&) = delete;
    CNoCheckpoints& operator=(const CNoCheckpoints&) = delete;

private:
    InstallerWorkerThread& task;
};

// Uploads one archive entry, consulting the task's check point before every read. Data that ends
// before the entry's size, or a stop, aborts the upload instead of leaving a cut file behind.
class CArchiveEntrySource : public CUploadSource {
public:
    CArchiveEntrySource(archive_stream& stream, CTaskCheckpoint& task, long long size)
        : stream(stream), task(task), size(size)
    {}
    int BytesConsumed() override { return int(std::min<long long>(INT_MAX, consumed)); }
    size_t Read(void* buffer, size_t item_size, size_t count) override
    {
        if (!task.KeepGoing())
            return CURL_READFUNC_ABORT;
        const size_t wanted = std::min<size_t>(item_size * count, kPieceSize);
        if (wanted == 0 || consumed >= size)
            return 0;
        const size_t n = stream.read(buffer, size_t(std::min<long long>(wanted, size - consumed)));
        if (n == 0) {
            cut = true;
            return CURL_READFUNC_ABORT;
        }
        consumed += static_cast<long long>(n);
        return n;
    }
    bool cut = false;

private:
    archive_stream& stream;
    CTaskCheckpoint& task;
    long long size;
    long long consumed = 0;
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
std::string WriteTemporaryArchive(const std::string& data)
{
    std::string name = BytesOf(wxFileName::GetTempDir()) + "/quor-bix-loaders-XXXXXX.tar.gz";
    const int fd = mkstemps(name.data(), 7);
    if (fd < 0)
        return std::string();
    bool ok = true;
    for (size_t written = 0; ok && written < data.size();) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += size_t(n);
    }
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(name.c_str());
        return std::string();
    }
    return name;
}

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The folders above a relative path ("a/b/c" gives "a" and "a/b").
std::vector<std::string> ParentFolders(const std::string& rel)
{
    std::vector<std::string> out;
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
        if (slash > 0)
            out.push_back(rel.substr(0, slash));
    return out;
}

std::string WithoutTrailingSlash(std::string name)
{
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

}  // namespace

wxString LoaderSiteUnreachableText()
{
    return wxString(_("An Quorbix Loader is required to complete installation.\n")) +
           _("A temporary problem has prevented a connection to the Quorbix download site.\n\n") +
           _("Please check your internet connection and try again later.\n");
}

CLoaderInstall::CLoaderInstall(InstallerWorkerThread& task) : task(task) {}

bool CLoaderInstall::Stopped() const
{
    return task.TestDestroy();
}

void CLoaderInstall::Step(int code)
{
    if (CInstallerListener* listener = task.GetInstaller()->GetListener())
        listener->OnStep(code);
}

void CLoaderInstall::Log(const wxString& text)
{
    task.GetInstaller()->Log(text);
}

bool CLoaderInstall::AskAgain(const wxString& text, bool offer_send_log)
{
    task.AskUser(5, text, offer_send_log, true, -1);
    return task.WaitForAnswer() != CPausableThread::AnswerCancel && !Stopped();
}

std::string CLoaderInstall::RelativeToTarget(const std::string& name) const
{
    const std::string folder = BytesOf(task.GetInstaller()->GetPackageFolderName());
    return folder.empty() ? name : folder + "/" + name;
}

bool CLoaderInstall::InstallLoader()
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    Log("CheckLoaders\n");
    switch (DecideLoader(installer.IsHTTPEnabled(), config && config->encoded_files, config && config->all_binary,
                         installer.server_caps)) {
    case LoaderDecision::HTTPDisabled:
        Log("HTTP not enabled\n");
        return true;
    case LoaderDecision::AutoInstallDisabled:
        Log("Auto Loader install disabled\n");
        return true;
    case LoaderDecision::AlreadyInstalled:
        Log("Suitable Loaders already installed\n");
        return true;
    case LoaderDecision::Install:
        break;
    }
    Log("Suitable Loaders not currently installed: checking caps\n");
    Step(kStepLoaderInstall);
    Log("Loaders helper script URL:\n");
    Log(Target(installer, false).GetLoaderHelperURL() + "\n");

    {
        CTransferSession session;
        // A server that did not answer one folder command in time is not asked the others.
        session.give_up_when_silent = true;
        session.CreateHandle();
        const CNoCheckpoints folder_commands(task);
        CreateLoaderFolder(session);
        session.DestroyHandle();
    }

    std::string host;
    for (;;) {
        if (Stopped())
            return false;
        const CVendorHosts hosts = GetVendorHosts();
        if (TestLoaderController(hosts.download_primary)) {
            host = hosts.download_primary;
            break;
        }
        if (Stopped())
            return false;
        if (TestLoaderController(hosts.download_secondary)) {
            host = hosts.download_secondary;
            break;
        }
        if (Stopped())
            return false;
        const wxString text = LoaderSiteUnreachableText();
        Log(text);
        if (!AskAgain(text, false))
            return false;
    }
    return TransferLoaders(host);
}

void CLoaderInstall::CreateLoaderFolder(CTransferSession& session)
{
    CInstaller& installer = *task.GetInstaller();
    const wxString path = wxString::FromUTF8(RelativeToTarget(kLoaderFolderName).c_str());
    Log("Creating loader folder at " + path + "\n");
    const std::string rel = BytesOf(path);
    if (installer.remote) {
        const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
        if (session.FTPChDir(url.c_str(), rel.c_str(), true) != 0) {
            if (session.FTPMkDir(url.c_str(), rel.c_str(), true) != 0) {
                Log("Creation failed : " + path + "\n");
            } else {
                if (installer.loader_folder_state == -1)
                    installer.loader_folder_state = 0;
                installer.AddCreatedFolder(path, false);
            }
        } else {
            if (installer.loader_folder_state == -1)
                installer.loader_folder_state = 1;
            Log("Directory already exists : " + path + "\n");
        }
        if (installer.server_caps.chmod_works)
            session.FTPSetPermission(url.c_str(), rel.c_str(), "777", true);
        return;
    }
    const std::string full = WithSlash(BytesOf(installer.GetLocalDir())) + rel;
    if (mkdir(full.c_str(), 0777) == 0) {
        if (installer.loader_folder_state == -1)
            installer.loader_folder_state = 0;
        installer.AddCreatedFolder(path, false);
        return;
    }
    struct stat st;
    if (errno == EEXIST && lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (installer.loader_folder_state == -1)
            installer.loader_folder_state = 1;
        return;
    }
    Log("Creation failed : " + path + "\n");
}

bool CLoaderInstall::TestLoaderController(const std::string& host)
{
    Step(kStepLoaderConnected);
    const wxString url = wxString::FromUTF8(VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=test").c_str());
    Log("Testing loader controller script at URL: " + url + "\n");
    std::string body;
    long status = 0;
    const int result = ProbeRequest(url, &task, body, status);
    return result == 0 && status < 400 && body == "OK";
}

bool CLoaderInstall::TransferLoaders(const std::string& host)
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    const bool server_to_server = UseServerToServer(installer.server_caps, installer.work_state.loader_relay_failed,
                                                    config && config->relay_loaders_via_client);
    Log("Attempting to transfer Loaders from domain " + wxString::FromUTF8(host.c_str()) +
        (server_to_server ? " [server --> server]\n" : " [server --> client --> server]\n"));
    if (CServerTransferProgress* progress = task.GetServerTransferProgress())
        progress->SetFileText("Loader Package");
    wxString error;
    Step(kStepLoaderAttempt);
    const int attempt = 0;

    auto fail = [&] {
        if (Stopped())
            return false;
        Log("Loader Transfer Error : " + error);
        task.AskUser(5, error, true, false, -1);
        return false;
    };
    if (!installer.remote) {
        if (!InstallLoadersLocally(host, attempt, error))
            return fail();
    } else if (server_to_server) {
        if (!TransferLoadersServerToServer(host, attempt, error)) {
            if (error == "DONE")
                return false;
            return fail();
        }
    } else {
        if (!UploadLoadersViaClient(host, attempt, error))
            return fail();
    }
    if (!error.empty() || Stopped())
        return false;  // cancelled

    Log("Loader transfer successful from domain " + wxString::FromUTF8(host.c_str()) + "\n");
    bool reported = false;
    if (TestEncodedFile(reported)) {
        Log("Loaders functioning correctly\n");
        return true;
    }
    if (reported || Stopped())
        return false;
    Log("Loaders transferred, but they did not work.\n");
    const wxString output = RunLoaderSelfTest();
    if (Stopped())
        return false;
    Log("Output from RTL tester follows:\n");
    Log(output + "\n");
    ShowManualLoaderMessage();
    return false;
}

bool CLoaderInstall::TransferLoadersServerToServer(const std::string& host, int attempt, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    Step(kStepLoaderDirect);
    const CServerProbe probe(task);
    const std::string query = "?cmd=transfer-loader&domain=" + LoaderQueryValue(host) +
                              "&work-dir=" + LoaderQueryValue(BytesOf(installer.GetWorkPath(false))) +
                              "&attempt=" + std::to_string(attempt) +
                              "&package-folder=" + LoaderQueryValue(BytesOf(installer.GetPackageFolderName()));
    const std::string url = BytesOf(probe.ConfigScriptAddress(true)) + query;
    const wxString shown = probe.ConfigScriptAddress(false) + wxString::FromUTF8(query.c_str());

    // The file that the script downloads into, in the work folder's "tmp" folder.
    const std::string download_name = HostName(host) + ".tmp";
    const wxString download_file = installer.GetWorkPath(false) + "/tmp/" + wxString::FromUTF8(download_name.c_str());
    installer.AddCreatedFile(download_file, true);
    // The script removes its download file itself; one left behind by a request that ended early
    // goes with the helper's delete request of the tidy-up or the roll-back.
    auto forget_download = [&](bool ask_helper) {
        installer.RemoveCreatedFile(download_file);
        const wxString name = wxString::FromUTF8(download_name.c_str());
        if (ask_helper && std::find(installer.helper_delete_paths.begin(), installer.helper_delete_paths.end(), name) ==
                              installer.helper_delete_paths.end())
            installer.helper_delete_paths.push_back(name);
    };

    CTransferSession session;
    // The configuration script downloads and unpacks the loaders before it answers.
    session.stallTimeout = GetTransferTimeouts().script_stall;
    session.CreateHandle();
    CServerTransferProgress* follower = task.GetServerTransferProgress();
    if (follower)
        follower->SetReplyText(&session.GetResponse());
    CBoundedTransfer guard(follower, task, kMaxReportBytes, session.GetResponse());
    struct Cleanup {
        CTransferSession& session;
        CServerTransferProgress* follower;
        ~Cleanup()
        {
            if (follower)
                follower->SetReplyText(nullptr);
            session.DestroyHandle();
        }
    } cleanup{session, follower};

    for (;;) {
        guard.too_long = false;
        std::string out;
        int result = session.GetURLWithProgress(url.c_str(), &guard, out, true);
        const long status = session.GetResponseCode();
        const std::string report = session.GetResponse();
        if (result == 42 && guard.too_long)
            result = CURLE_FILESIZE_EXCEEDED;
        Log(wxString::Format("SERVER TO SERVER TRANSFER REPORT, attempt %i::\n", attempt) + TextFromBytes(report) +
            "\n\n");
        switch (ClassifyTransferReport(result, status, report)) {
        case TransferReport::Cancelled:
            forget_download(true);
            error = kCancelled;
            return true;
        case TransferReport::TarError:
            forget_download(true);
            error =
                wxString(_("An unexpected error occured during extraction of the Loaders\non the remote server.\n")) +
                _("After closing this dialog an alternative method will be tried.\n");
            installer.work_state.loader_relay_failed = true;
            task.AskUser(5, error, true, false, -1);
            error = "DONE";
            return false;
        case TransferReport::RequestFailed:
            error = _("An error occured in calling the PHP setup script on the remote server:\n") + shown + "\n(" +
                    FailureText(result, status) + ").\n" + _("Clicking Cancel will use an alternative method.\n");
            installer.work_state.loader_relay_failed = true;
            if (!AskAgain(error, true)) {
                forget_download(true);
                error = "DONE";
                return false;
            }
            continue;
        case TransferReport::NotAvailable:
            forget_download(true);
            Log("No Loader available for this platform.\n");
            error = LoaderIncompatibilityText(attempt);
            return false;
        case TransferReport::NoURLOpen:
            forget_download(true);
            Log("Probably failed to detect that fopen is disabled for URLs\n");
            installer.work_state.loader_relay_failed = true;
            error = "SKIP";
            return false;
        case TransferReport::InstallerFail:
            forget_download(true);
            error = wxString(_("A problem occured during Loader installation.\n")) +
                    _("An alternative Loader transfer method will be tried.\n");
            Log("Server to server transfer error. PHP response:\n" + TextFromBytes(report) + "\n");
            installer.work_state.loader_relay_failed = true;
            return false;
        case TransferReport::ScriptNotFound:
            error = _("PHP setup script not found on the remote server.\n") + shown + "\n" +
                    _("Clicking Cancel will use an alternative method.\n");
            installer.work_state.loader_relay_failed = true;
            if (!AskAgain(error, true)) {
                forget_download(true);
                error = "DONE";
                return false;
            }
            continue;
        case TransferReport::Success:
            error.clear();  // a question asked before the try that succeeded
            forget_download(false);
            // What the script unpacked that was not there before goes with a roll-back; folders
            // come before what they hold.
            for (const std::string& item : NewItemsInReport(report)) {
                const wxString rel = wxString::FromUTF8(RelativeToTarget(WithoutTrailingSlash(item)).c_str());
                if (item.back() == '/')
                    installer.AddCreatedFolder(rel, false);
                else
                    installer.AddCreatedFile(rel, false);
            }
            return true;
        }
    }
}

bool CLoaderInstall::DownloadLoaders(const std::string& host, int attempt, std::string& archive_path, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    archive_path.clear();
    Step(kStepLoaderDownload);
    const CServerCaps caps = installer.server_caps;
    const std::string query =
        LoaderQuery(BytesOf(CapsText(caps.uname)), BytesOf(CapsText(caps.php_version)), caps.thread_safe, attempt);
    const std::string info_url = VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=info&" + query);
    const wxString info_text = wxString::FromUTF8(info_url.c_str());

    std::string reply;
    long status = 0;
    int result = ProbeRequest(info_text, &task, reply, status);
    if (Stopped()) {
        error = kCancelled;
        return true;
    }
    int32_t size = 0;
    if (result != 0 || status >= 400 || !ParseLoaderInfo(reply, size)) {
        if (Contains(reply, "LOADERS NOT AVAILABLE"))
            error = LoaderIncompatibilityText(attempt);
        else
            error = _("Error downloading Loaders from:\n") + info_text + "\n" + _("Response:\n\n") +
                    (result != 0 || status >= 400 ? FailureText(result, status) : TextFromBytes(reply)) + "\n\n";
        return false;
    }

    CTransferListener* relay = task.GetTransferListener();
    if (relay) {
        relay->SetDownloadMode(true);
        relay->last_done = 0;
        relay->done_base = 0;
        relay->moved_base = 0;
        relay->overall_total = size;
    }
    const std::string dl_url = VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=dl&" + query);
    const wxString dl_text = wxString::FromUTF8(dl_url.c_str());
    std::string data;
    CTransferSession session;
    session.CreateHandle();
    CBoundedTransfer guard(relay, task, size, session.GetResponse());
    result = session.GetURLWithProgress(dl_url.c_str(), &guard, data, true);
    status = session.GetResponseCode();
    session.DestroyHandle();
    if (result == 42 && !guard.too_long) {
        error = kCancelled;
        return true;
    }
    wxString problem;
    if (guard.too_long)
        problem = wxString::Format(_("The download is longer than the %i bytes announced."), int(size));
    else if (result != 0 || status >= 400)
        problem = FailureText(result, status);
    else if (data.size() != size_t(size))
        problem = wxString::Format(_("%lu of the %i bytes announced arrived."), static_cast<unsigned long>(data.size()),
                                   int(size));
    if (!problem.empty()) {
        error = _("Error downloading Loaders from:\n") + dl_text + "\n" + problem + "\n";
        return false;
    }
    archive_path = WriteTemporaryArchive(data);
    if (archive_path.empty()) {
        error = _("Unable to create temporary file for Loaders.\n");
        return false;
    }
    return true;
}

bool CLoaderInstall::CheckArchive(const std::string& path, long long& sum, wxString& error, const wxString& open_error)
{
    sum = 0;
    std::string why;
    if (!LoaderArchiveHasOnlyFilesAndFolders(path, why)) {
        Log("Loader archive refused: " + TextFromBytes(why) + "\n");
        error = _("The Loader archive cannot be used:\n") + TextFromBytes(why) + "\n";
        return false;
    }
    tgz_archive reader;
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return false;
    }
    archive_entry entry;
    while (reader.Next(entry)) {
        const char type = entry.mode_text[0];
        if (type != '-' && type != 'd') {
            why = "\"" + printable_name(entry.name) + "\" is not a plain file or folder";
            break;
        }
        sum += entry.size;
        if (!reader.SkipEntryData(entry))
            break;
    }
    if (why.empty() && reader.failed())
        why = reader.error();
    reader.Close();
    if (!why.empty()) {
        Log("Loader archive refused: " + TextFromBytes(why) + "\n");
        error = _("The Loader archive cannot be used:\n") + TextFromBytes(why) + "\n";
        return false;
    }
    return true;
}

bool CLoaderInstall::UploadLoadersViaClient(const std::string& host, int attempt, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    if (installer.work_state.loader_relay_failed) {
        std::string reply;
        long status = 0;
        ProbeRequest(CServerProbe(task).ConfigScriptAddress(true) + "?cmd=empty-loaders-dir", &task, reply, status);
        Log("Deleting old loaders... response:" + TextFromBytes(reply) + "\n");
    }
    installer.work_state.loader_relay_failed = false;

    std::string path;
    if (!DownloadLoaders(host, attempt, path, error))
        return false;
    if (!error.empty())
        return true;
    const CTemporaryArchive remove_later(path);

    Step(kStepLoaderUpload);
    CTransferListener* relay = task.GetTransferListener();
    if (relay)
        relay->SetDownloadMode(false);
    const wxString open_error = _("Unable to open Loaders temporary file for reading.\n");
    long long sum = 0;
    if (!CheckArchive(path, sum, error, open_error))
        return false;
    if (relay) {
        relay->last_done = 0;
        relay->done_base = 0;
        relay->moved_base = 0;
        relay->overall_total = int32_t(std::min<long long>(sum, INT_MAX));
    }
    tgz_archive reader;
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return false;
    }

    CTransferSession session;
    session.CreateHandle();
    const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
    std::set<std::string> folders_seen;
    auto end = [&](bool result) {
        reader.Close();
        session.DestroyHandle();
        return result;
    };
    auto upload_failed = [&] {
        error = _("An error occured while uploading the Loaders to the server:\n") +
                wxString::FromUTF8(session.GetErrorText());
        return end(false);
    };
    // A folder of the archive: made unless it is there; a folder made here is registered.
    auto make_folder = [&](const std::string& rel) {
        if (!folders_seen.insert(rel).second)
            return true;
        const CNoCheckpoints folder_commands(task);
        if (session.FTPMkDir(url.c_str(), rel.c_str(), true) == 0) {
            installer.AddCreatedFolder(wxString::FromUTF8(rel.c_str()), false);
            return true;
        }
        return session.FTPChDir(url.c_str(), rel.c_str(), true) == 0;
    };
    folders_seen.insert(BytesOf(installer.GetPackageFolderName()));

    archive_entry entry;
    while (reader.Next(entry)) {
        if (!task.KeepGoing()) {
            error = kCancelled;
            return end(true);
        }
        const bool folder = entry.mode_text[0] == 'd';
        const std::string rel = RelativeToTarget(WithoutTrailingSlash(entry.name));
        for (const std::string& parent : ParentFolders(rel))
            if (!make_folder(parent))
                return upload_failed();
        if (folder) {
            if (!make_folder(rel))
                return upload_failed();
            continue;
        }
        if (relay)
            relay->last_done = 0;
        session.progressText = wxString::FromUTF8(entry.name);
        bool existed = false;
        {
            const CNoCheckpoints delete_command(task);
            existed = session.FTPDelete(url.c_str(), rel.c_str(), true) == 0;
        }
        std::string encoded;
        int result = kTransferBadName;
        archive_stream* stream = reader.GetEntryStream();
        bool cut = false;
        if (stream && EncodeURLPath(rel, encoded)) {
            CArchiveEntrySource source(*stream, task, entry.size);
            result = session.PutFile((url + encoded).c_str(), &source, relay, entry.size, true);
            cut = source.cut;
        }
        if (result == 42 && !cut && !existed) {
            // Stopped: what part of the file arrived goes at once (a file that never came is no
            // item of the installation's, and a roll-back could not delete it).
            session.DestroyHandle();
            CTransferSession cleanup;
            cleanup.FTPDelete(url.c_str(), rel.c_str(), false);
            error = kCancelled;
            return end(true);
        }
        if ((result == 0 || result == 42) && !existed)
            installer.AddCreatedFile(wxString::FromUTF8(rel.c_str()), false);
        if (cut || (stream && stream->failed())) {
            error = open_error + TextFromBytes(stream ? stream->error() : std::string());
            return end(false);
        }
        if (result == 42) {
            error = kCancelled;
            return end(true);
        }
        if (result != 0)
            return upload_failed();
        if (relay) {
            relay->done_base = relay->done_base + relay->last_done;
            relay->moved_base = relay->moved_base + relay->last_done;
        }
    }
    if (reader.failed()) {
        error = open_error + TextFromBytes(reader.error());
        return end(false);
    }
    return end(true);
}

bool CLoaderInstall::InstallLoadersLocally(const std::string& host, int attempt, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    std::string path;
    if (!DownloadLoaders(host, attempt, path, error))
        return false;
    if (!error.empty())
        return true;
    const CTemporaryArchive remove_later(path);

    const wxString open_error = _("Unable to open the Loader archive.");
    long long sum = 0;
    if (!CheckArchive(path, sum, error, open_error))
        return false;
    tgz_archive reader;
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return false;
    }
    const std::string base = WithSlash(BytesOf(installer.GetLocalDir()));
    const wxString write_error = _("Unable to write Loader to disk.\n\n");
    std::set<std::string> folders_seen;
    auto fail = [&](const wxString& text) {
        error = text;
        reader.Close();
        return false;
    };
    // A folder of the archive: made unless it is there (a link in its place is refused, since
    // it could lead out of the installation folder); a folder made here is registered.
    auto make_folder = [&](const std::string& rel) {
        if (!folders_seen.insert(rel).second)
            return true;
        const std::string full = base + rel;
        if (mkdir(full.c_str(), 0777) == 0) {
            installer.AddCreatedFolder(wxString::FromUTF8(rel.c_str()), false);
            return true;
        }
        struct stat st;
        if (errno == EEXIST && lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        if (errno == EEXIST)
            errno = ENOTDIR;
        return false;
    };
    folders_seen.insert(BytesOf(installer.GetPackageFolderName()));

    archive_entry entry;
    char piece[kPieceSize];
    while (reader.Next(entry)) {
        if (!task.KeepGoing()) {
            error = kCancelled;
            reader.Close();
            return true;
        }
        const bool folder = entry.mode_text[0] == 'd';
        const std::string rel = RelativeToTarget(WithoutTrailingSlash(entry.name));
        for (const std::string& parent : ParentFolders(rel))
            if (!make_folder(parent))
                return fail(write_error + wxString(strerror(errno)));
        if (folder) {
            if (!make_folder(rel))
                return fail(write_error + wxString(strerror(errno)));
            continue;
        }
        const std::string full = base + rel;
        struct stat st;
        const bool existed = lstat(full.c_str(), &st) == 0;
        const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(write_error + wxString(strerror(errno)));
        if (!existed)
            installer.AddCreatedFile(wxString::FromUTF8(rel.c_str()), false);
        archive_stream* stream = reader.GetEntryStream();
        long long done = 0;
        while (done < entry.size) {
            const size_t wanted = size_t(std::min<long long>(kPieceSize, entry.size - done));
            const size_t n = stream ? stream->read(piece, wanted) : 0;
            if (n == 0) {
                close(fd);
                return fail(open_error + "\n" + TextFromBytes(stream ? stream->error() : std::string()));
            }
            for (size_t written = 0; written < n;) {
                const ssize_t w = write(fd, piece + written, n - written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    const int code = w < 0 ? errno : ENOSPC;
                    close(fd);
                    return fail(write_error + wxString(strerror(code)));
                }
                written += size_t(w);
            }
            done += n;
            if (!task.KeepGoing()) {
                close(fd);
                error = kCancelled;
                reader.Close();
                return true;
            }
        }
        if (close(fd) != 0)
            return fail(write_error + wxString(strerror(errno)));
    }
    if (reader.failed())
        return fail(open_error + "\n" + TextFromBytes(reader.error()));
    reader.Close();
    return true;
}

bool CLoaderInstall::TestEncodedFile(bool& reported)
{
    CInstaller& installer = *task.GetInstaller();
    reported = false;
    std::string folder;
    EncodeURLPath(RelativeToTarget(kLoaderFolderName), folder);
    const std::string file = folder + "/" + kLoaderEncodedFileName;
    const wxString with_login = Target(installer, true).GetHTTPURL() + wxString::FromUTF8(file.c_str());
    const wxString shown = Target(installer, false).GetHTTPURL() + wxString::FromUTF8(file.c_str());
    Log("Encoded PHP script URL : " + shown + "\n");
    for (;;) {
        std::string reply;
        long status = 0;
        const int result = ProbeRequest(with_login + "?cmd=version", &task, reply, status);
        if (Stopped()) {
            reported = true;
            return false;
        }
        // Any reply is an answer, an error page included: without "success" the loader does not
        // work there. Only a request that got no reply asks again.
        if (result == 0) {
            if (status >= 400)
                Log(wxString::Format("Testing encoded script. Status: %ld\n", status));
            Log("Testing encoded script. Response: " + TextFromBytes(reply) + "\n");
            return status < 400 && Contains(reply, "success");
        }
        Log("Error testing encoded script - " + shown + "\n");
        const wxString text =
            "An error occured running a test script on the server:\n" + FailureText(result, status) + "\n";
        if (!AskAgain(text, true)) {
            reported = true;
            return false;
        }
    }
}

wxString CLoaderInstall::RunLoaderSelfTest()
{
    std::string reply;
    long status = 0;
    const int result =
        ProbeRequest(CServerProbe(task).ConfigScriptAddress(true) + "?cmd=testrtl", &task, reply, status);
    if (result != 0 || status >= 400) {
        Log("Error testing rtl: ");
        Log(FailureText(result, status));
        Log("\n");
        return wxString();
    }
    return TextFromBytes(reply);
}

void CLoaderInstall::ShowManualLoaderMessage()
{
    const package_config* config = task.GetPackageConfig();
    const wxString name = config ? TextFromBytes(config->get_package_name()) : wxString();
    const wxString text =
        wxString(_("Application files have now been uploaded and installed.\n")) +
        wxGetTranslation("However, an Quorbix Loader is needed by " + name + " in order to run.\n") +
        _("Your server configuration does not permit the automatic installation of this component.\n\n") +
        _("A page has been uploaded to your server which helps install the Loader.\n") +
        _("Click OK to view this page in your web browser.\n");
    task.AskUser(5, text, false, false, 1);
}

wxString CLoaderInstall::LoaderIncompatibilityText(int attempt)
{
    (void)attempt;  // every road asks with attempt 0
    return wxString::Format(_("Unable to locate Loaders compatible with the \n%s server configuration.\n"),
                            CapsText(task.GetInstaller()->server_caps.os_name));
}

bool InstallLoaderJob(InstallerWorkerThread& task)
{
    CLoaderInstall job(task);
    return job.InstallLoader();
}
