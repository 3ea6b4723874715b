// Task 4: the loader installation (engine/loader_install.h says what it sends and waits for): the
// decision, the loader folder, the download host, the choice of road and the test of the result.
// Each road has its own file (loader_server_to_server.cpp, loader_via_client.cpp, loader_local.cpp)
// over the parts in loader_roads.h.
#include <cerrno>
#include <string>

#include <sys/stat.h>

#include <wx/intl.h>

#include "engine/byte_strings.h"
#include "engine/folder_modes.h"
#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/listeners.h"
#include "engine/loader_install.h"
#include "engine/loader_roads.h"
#include "engine/server_caps.h"
#include "engine/server_probe.h"
#include "engine/server_transfer_progress.h"
#include "engine/target_settings.h"
#include "engine/vendor_hosts.h"
#include "engine/worker_task.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

using namespace loader_roads;

// Builds the message shown when neither download host passes the controller test; InstallLoader
// logs it and offers it to the user as a retry prompt.
wxString LoaderSiteUnreachableText()
{
    return wxString(_("An Quorbix Loader is required to complete installation.\n")) +
           _("A temporary problem has prevented a connection to the Quorbix download site.\n\n") +
           _("Please check your internet connection and try again later.\n");
}

// Keeps only a reference to the worker thread, and every installer, config, listener and prompt is
// reached through it, so the thread must outlive this object.
CLoaderInstall::CLoaderInstall(InstallerWorkerThread& task) : task(task) {}

// A stop request is the worker thread's destroy flag; the steps below check it between network
// calls, so a stop ends the job at the next check rather than mid-request.
bool CLoaderInstall::Stopped() const
{
    return task.TestDestroy();
}

void CLoaderInstall::Step(int code)
{
    // Without a listener the step code is dropped and nothing else happens.
    if (CInstallerListener* listener = task.GetInstaller()->GetListener())
        listener->OnStep(code);
}

void CLoaderInstall::Log(const wxString& text)
{
    task.GetInstaller()->Log(text);
}

bool CLoaderInstall::AskAgain(const wxString& text, bool offer_send_log)
{
    task.AskUser(kMessageLoaderOrScript, text, offer_send_log, true, kNoHelpPage);
    // True only when the user answered with something other than cancel and no stop arrived during
    // the wait; callers loop and ask again on true and give up on false.
    return task.WaitForAnswer() != CPausableThread::kAnswerCancel && !Stopped();
}

std::string CLoaderInstall::RelativeToTarget(const std::string& name) const
{
    // For example, folder "app" and name "loaders" give "app/loaders"; an empty folder name
    // returns the name unchanged, relative to the target root.
    const std::string folder = BytesOf(task.GetInstaller()->GetPackageFolderName());
    return folder.empty() ? name : folder + "/" + name;
}

// Runs a fixed order: decide whether loaders are needed, create the loader folder, find a download
// host that answers, then transfer and test. True means nothing was needed or the loaders work;
// false means a stop, a cancel or a failure.
bool CLoaderInstall::InstallLoader()
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    Log("CheckLoaders\n");
    // A missing package config counts as no encoded files and not all binary.
    switch (DecideLoader(installer.IsHTTPEnabled(), config && config->encoded_files, config && config->all_binary,
                         installer.GetServerCaps())) {
    // The three cases that return true are not errors: the installation carries on without
    // installing loaders.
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
        // The session serves folder creation only, and its handle is destroyed at the end of the
        // block, before the HTTP probes below run.
        CTransferSession session;
        // A server that did not answer one folder command in time is not asked the others.
        session.give_up_when_silent = true;
        const CNoCheckpoints folder_commands(task);
        // A stop ends a folder command that waits on a silent server; a pause does not hold them.
        CStopOnlyCheckpoint stop_only(task);
        session.stop_point = &stop_only;
        session.CreateHandle();
        CreateLoaderFolder(session);
        // Read before DestroyHandle, while the session still holds the silence state.
        ftp_silent = session.ServerWentSilent();
        session.DestroyHandle();
    }
    if (Stopped())
        return false;

    std::string host;
    // Each pass fetches the host list again, tries the primary host and then the secondary, and
    // asks the user before the next pass; the loop ends only with a host that passed the test, a
    // stop or a cancel.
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

// Folder state is set only while still unknown, so a state recorded earlier in this run is kept. A
// failure is only logged, and InstallLoader goes on to the transfer either way.
void CLoaderInstall::CreateLoaderFolder(CTransferSession& session)
{
    CInstaller& installer = *task.GetInstaller();
    const wxString path = wxString::FromUTF8(RelativeToTarget(kLoaderFolderName).c_str());
    Log("Creating loader folder at " + path + "\n");
    const std::string rel = BytesOf(path);
    if (installer.IsRemote()) {
        const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
        // A successful change into the folder shows that it already exists; only when that fails
        // is the folder created.
        if (session.FTPChDir(url.c_str(), rel.c_str(), true) != 0) {
            if (session.FTPMkDir(url.c_str(), rel.c_str(), true) != 0) {
                Log("Creation failed : " + path + "\n");
            } else {
                if (installer.GetLoaderFolderState() == kLoaderFolderUnknown)
                    installer.SetLoaderFolderState(kLoaderFolderCreated);
                installer.AddCreatedFolder(path, false);
            }
        } else {
            if (installer.GetLoaderFolderState() == kLoaderFolderUnknown)
                installer.SetLoaderFolderState(kLoaderFolderExisted);
            Log("Directory already exists : " + path + "\n");
        }
        // Permissions are opened only on the remote road and only when the server caps say chmod
        // works.
        if (installer.GetServerCaps().chmod_works)
            OpenLoaderFolder(session, path);
        return;
    }
    const std::string full = WithSlash(BytesOf(installer.GetLocalDir())) + rel;
    // Created with mode 0777, which the process umask can narrow.
    if (mkdir(full.c_str(), 0777) == 0) {
        if (installer.GetLoaderFolderState() == kLoaderFolderUnknown)
            installer.SetLoaderFolderState(kLoaderFolderCreated);
        installer.AddCreatedFolder(path, false);
        return;
    }
    struct stat st;
    // EEXIST is accepted only when the entry is a directory itself; lstat does not follow links,
    // so a link to a directory falls through to the failure log. errno is read straight after
    // mkdir, before any call that could change it.
    if (errno == EEXIST && lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (installer.GetLoaderFolderState() == kLoaderFolderUnknown)
            installer.SetLoaderFolderState(kLoaderFolderExisted);
        return;
    }
    Log("Creation failed : " + path + "\n");
}

// Records the mode to restore later, then sets the folder to 777; the record always comes first,
// so the folder is never opened without a mode on file.
void CLoaderInstall::OpenLoaderFolder(CTransferSession& session, const wxString& path)
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    // The mode the folder gets back is on the record before it is opened; a folder opened before
    // in this run keeps the mode recorded then.
    if (RecordedFolderMode(installer, config, path).empty()) {
        const CInstallTargetSettings target(installer);
        // A folder that already existed has its current mode read from the server; one this run
        // created records the fixed loader mode instead.
        const wxString mode = installer.GetLoaderFolderState() == kLoaderFolderExisted
                                  ? LearnFolderMode(session, target, path, true)
                                  : wxString(kLoaderFolderMode);
        if (mode.empty()) {
            Log("Unable to read the permissions of " + path + ": they stay as they are\n");
            return;
        }
        // If the mode cannot be recorded, the folder is left as it is rather than opened.
        if (!RecordFolderMode(installer, config, path, mode))
            return;
    }
    const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
    // The result of the permission change is not checked.
    session.FTPSetPermission(url.c_str(), BytesOf(path).c_str(), "777", true);
}

bool CLoaderInstall::TestLoaderController(const std::string& host)
{
    Step(kStepLoaderConnected);
    const wxString url = wxString::FromUTF8(VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=test").c_str());
    Log("Testing loader controller script at URL: " + url + "\n");
    std::string body;
    long status = 0;
    const int result = ProbeRequest(url, &task, body, status);
    // All three must hold: the request completed, the status is below 400, and the body is exactly
    // "OK"; a 200 reply of "OK\n" fails.
    return result == 0 && status < 400 && body == "OK";
}

bool CLoaderInstall::TransferLoaders(const std::string& host)
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    // A missing package config counts as not asking for the relay through the client.
    const bool server_to_server =
        UseServerToServer(installer.GetServerCaps(), installer.GetWorkState().loader_relay_failed,
                          config && config->relay_loaders_via_client);
    Log("Attempting to transfer Loaders from domain " + wxString::FromUTF8(host.c_str()) +
        (server_to_server ? " [server --> server]\n" : " [server --> client --> server]\n"));
    if (CServerTransferProgress* progress = task.GetServerTransferProgress())
        progress->SetFileText("Loader Package");
    wxString error;
    Step(kStepLoaderAttempt);
    // Every road is called with attempt 0.
    const int attempt = 0;

    // Reports the error text unless a stop arrived, and returns false in both cases.
    auto fail = [&] {
        if (Stopped())
            return false;
        Log("Loader Transfer Error : " + error);
        task.AskUser(kMessageLoaderOrScript, error, true, false, kNoHelpPage);
        return false;
    };
    LoaderRoadResult road = LoaderRoadResult::Failed;
    if (!installer.IsRemote())
        road = InstallLoadersLocally(host, attempt, error);
    else if (server_to_server)
        road = TransferLoadersServerToServer(host, attempt, error);
    else
        road = UploadLoadersViaClient(host, attempt, error);
    switch (road) {
    case LoaderRoadResult::Done:
        break;
    case LoaderRoadResult::Failed:
        return fail();
    case LoaderRoadResult::OtherRoad:
        // The error text is replaced by a fixed token before it is reported.
        error = kLoaderOtherRoadToken;
        return fail();
    case LoaderRoadResult::Shown:
    // These return false with no further message: the road has already shown its own, or the user
    // cancelled.
    case LoaderRoadResult::Cancelled:
        return false;
    }
    if (Stopped())
        return false;  // cancelled

    Log("Loader transfer successful from domain " + wxString::FromUTF8(host.c_str()) + "\n");
    // Set by TestEncodedFile when it ended on a stop or a cancelled prompt, so no manual message
    // follows that.
    bool reported = false;
    if (TestEncodedFile(reported)) {
        Log("Loaders functioning correctly\n");
        return true;
    }
    if (reported || Stopped())
        return false;
    Log("Loaders transferred, but they did not work.\n");
    // Empty when the self test request fails; that failure is logged inside RunLoaderSelfTest.
    const wxString output = RunLoaderSelfTest();
    if (Stopped())
        return false;
    Log("Output from RTL tester follows:\n");
    Log(output + "\n");
    // Loaders that arrived but do not run lead to the helper page prompt, and the job still
    // returns false.
    ShowManualLoaderMessage();
    return false;
}

// Builds the test script address under the loader folder; the address from Target(installer, true)
// is the one requested, while the one from Target(installer, false) is the one written to the log
// and to prompts.
bool CLoaderInstall::TestEncodedFile(bool& reported)
{
    CInstaller& installer = *task.GetInstaller();
    reported = false;
    std::string folder;
    // The folder path is URL-encoded before the file name is added.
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
        ScriptRequest(CServerProbe(task).ConfigScriptAddress(true) + "?cmd=testrtl", task, reply, status);
    // A request error or a status of 400 or above is logged and gives empty output.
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
    // With no package config the package name in the message is empty.
    const wxString name = config ? TextFromBytes(config->get_package_name()) : wxString();
    const wxString text =
        wxString(_("Application files have now been uploaded and installed.\n")) +
        wxGetTranslation("However, an Quorbix Loader is needed by " + name + " in order to run.\n") +
        _("Your server configuration does not permit the automatic installation of this component.\n\n") +
        _("A page has been uploaded to your server which helps install the Loader.\n") +
        _("Click OK to view this page in your web browser.\n");
    task.AskUser(kMessageLoaderOrScript, text, false, false, kLoaderHelperPage);
}

wxString CLoaderInstall::LoaderIncompatibilityText(int attempt)
{
    (void)attempt;  // every road asks with attempt 0
    return wxString::Format(_("Unable to locate Loaders compatible with the \n%s server configuration.\n"),
                            CapsText(task.GetInstaller()->GetServerCaps().os_name));
}

// Entry point of the job: builds a CLoaderInstall over the worker thread for this call and returns
// its result.
bool InstallLoaderJob(InstallerWorkerThread& task)
{
    CLoaderInstall job(task);
    return job.InstallLoader();
}
