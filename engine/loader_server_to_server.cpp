// The loader road from server to server: the package's configuration script on the target fetches
// the archive from the download host and unpacks it.
#include <algorithm>
#include <string>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/folder_modes.h"
#include "engine/installer.h"
#include "engine/kept_record.h"
#include "engine/listeners.h"
#include "engine/loader_install.h"
#include "engine/loader_roads.h"
#include "engine/script_secret.h"
#include "engine/server_probe.h"
#include "engine/server_transfer_progress.h"
#include "engine/target_settings.h"
#include "engine/worker_task.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

using namespace loader_roads;

namespace {

// The longest server-to-server report that is read; its marks are a few bytes per 64 KiB.
const size_t kMaxReportBytes = 4 * 1024 * 1024;

// The host part of "host[:port]".
std::string HostName(const std::string& host)
{
    return host.substr(0, host.find(':'));
}

// The work folder's "tmp" folder, into which the configuration script downloads: open to every
// account (the web server's may not be the FTP user's) while this lives, then closed again.
class COpenTmpFolder {
public:
    explicit COpenTmpFolder(CInstaller& context) : installer(context)
    {
        opened = installer.IsRemote() && installer.GetServerCaps().chmod_works;
        if (opened)
            Set("777");
    }
    ~COpenTmpFolder()
    {
        if (opened)
            Set(ClosedFolderMode(installer.GetServerCaps()));
    }
    COpenTmpFolder(const COpenTmpFolder&) = delete;
    COpenTmpFolder& operator=(const COpenTmpFolder&) = delete;

private:
    void Set(const wxString& mode)
    {
        CTransferSession session;
        const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
        const std::string tmp = BytesOf(installer.GetWorkPath(false) + "/tmp");
        if (session.FTPSetPermission(url.c_str(), tmp.c_str(), BytesOf(mode).c_str(), false) != 0)
            installer.Log("Unable to set " + mode +
                          " permissions on the tmp folder: " + session.GetLastFTPResponse().Trim() + "\n");
    }

    CInstaller& installer;
    bool opened = false;
};

}  // namespace

LoaderRoadResult CLoaderInstall::TransferLoadersServerToServer(const std::string& host, int attempt, wxString& error)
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
    wxString record_error;
    if (!RecordTemporaryItem(installer, task.GetPackageConfig(), download_file, false, &record_error)) {
        // The script would make a file that nothing names should this process die.
        error = RecordFailureText(record_error);
        return LoaderRoadResult::Failed;
    }
    installer.AddCreatedFile(download_file, true);
    // The script removes its download file itself; one left behind by a request that ended early
    // goes with the helper's delete request of the tidy-up or the roll-back.
    auto forget_download = [&](bool ask_helper) {
        installer.RemoveCreatedFile(download_file);
        const wxString name = wxString::FromUTF8(download_name.c_str());
        if (ask_helper)
            installer.AddHelperDeletePath(name);
    };
    // Later attempts go through this computer.
    auto mark_relay_failed = [&] {
        CWorkState state = installer.GetWorkState();
        state.loader_relay_failed = true;
        installer.SetWorkState(state);
    };

    CTransferSession session;
    // The configuration script answers only with the run's secret.
    session.script_secret = installer.GetScriptSecret();
    // The configuration script downloads and unpacks the loaders before it answers.
    session.stall_timeout = GetTransferTimeouts().script_stall;
    session.CreateHandle();
    CServerTransferProgress* follower = task.GetServerTransferProgress();
    if (follower)
        follower->SetReplyText(&session.GetResponse());
    CBoundedTransfer guard(follower, task, kMaxReportBytes, session.GetResponse());
    struct CCleanup {
        CTransferSession& session;
        CServerTransferProgress* follower;
        ~CCleanup()
        {
            if (follower)
                follower->SetReplyText(nullptr);
            session.DestroyHandle();
        }
    } cleanup{session, follower};

    for (;;) {
        guard.too_long = false;
        std::string out;
        int result = 0;
        {
            const COpenTmpFolder open_tmp(installer);
            result = session.GetURLWithProgress(url.c_str(), &guard, out, true);
        }
        const long status = session.GetResponseCode();
        const std::string report = session.GetResponse();
        if (result == kTransferAborted && guard.too_long)
            result = CURLE_FILESIZE_EXCEEDED;
        Log(wxString::Format("SERVER TO SERVER TRANSFER REPORT, attempt %i::\n", attempt) + TextFromBytes(report) +
            "\n\n");
        switch (ClassifyTransferReport(result, status, report)) {
        case TransferReport::Cancelled:
            forget_download(true);
            return LoaderRoadResult::Cancelled;
        case TransferReport::Refused:
            error = ScriptRefusalText() + _("Clicking Cancel will use an alternative method.\n");
            Log(ScriptRefusalText());
            mark_relay_failed();
            if (!AskAgain(error, true)) {
                forget_download(true);
                return LoaderRoadResult::Shown;
            }
            continue;
        case TransferReport::TarError:
            forget_download(true);
            error =
                wxString(_("An unexpected error occured during extraction of the Loaders\non the remote server.\n")) +
                _("After closing this dialog an alternative method will be tried.\n");
            mark_relay_failed();
            task.AskUser(kMessageLoaderOrScript, error, true, false, kNoHelpPage);
            return LoaderRoadResult::Shown;
        case TransferReport::RequestFailed:
            error = _("An error occured in calling the PHP setup script on the remote server:\n") + shown + "\n(" +
                    FailureText(result, status) + ").\n" + _("Clicking Cancel will use an alternative method.\n");
            mark_relay_failed();
            if (!AskAgain(error, true)) {
                forget_download(true);
                return LoaderRoadResult::Shown;
            }
            continue;
        case TransferReport::NotAvailable:
            forget_download(true);
            Log("No Loader available for this platform.\n");
            error = LoaderIncompatibilityText(attempt);
            return LoaderRoadResult::Failed;
        case TransferReport::NoURLOpen:
            forget_download(true);
            Log("Probably failed to detect that fopen is disabled for URLs\n");
            mark_relay_failed();
            return LoaderRoadResult::OtherRoad;
        case TransferReport::InstallerFail:
            forget_download(true);
            error = wxString(_("A problem occured during Loader installation.\n")) +
                    _("An alternative Loader transfer method will be tried.\n");
            Log("Server to server transfer error. PHP response:\n" + TextFromBytes(report) + "\n");
            mark_relay_failed();
            return LoaderRoadResult::Failed;
        case TransferReport::ScriptNotFound:
            error = _("PHP setup script not found on the remote server.\n") + shown + "\n" +
                    _("Clicking Cancel will use an alternative method.\n");
            mark_relay_failed();
            if (!AskAgain(error, true)) {
                forget_download(true);
                return LoaderRoadResult::Shown;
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
            return LoaderRoadResult::Done;
        }
    }
}
