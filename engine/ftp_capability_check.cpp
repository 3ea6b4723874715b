#include "engine/ftp_capability_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/folder_modes.h"
#include "engine/ftp_keep_aside.h"
#include "engine/installer.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/listeners.h"
#include "engine/local_copies.h"
#include "engine/put_back.h"
#include "engine/script_secret.h"
#include "engine/target_settings.h"
#include "package/entry_names.h"
#include "package/package_config.h"
#include "transfer/ftp_list_parser.h"
#include "transfer/server_text.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

// libcurl results.
const int kCouldNotResolve = 6;
const int kAcceptFailed = 10;
const int kAcceptTimeout = 12;
const int kWeirdPasvReply = 13;
const int kWeird227Format = 14;
const int kCannotGetHost = 15;
const int kTimedOut = 28;
const int kPortFailed = 30;

// Seconds: the whole listing of the clash test; the connect time-outs of the fallbacks.
const int kListingTimeout = 30;
const int kUploadTestConnectTimeout = 5;
const int kFallbackConnectTimeout = 15;

// The kept-aside names of the package folder's ".htaccess" tried before the check gives up.
const int kKeptNameChoices = 20;

// Passwords shorter than this are not searched for in log lines: too many false hits.
const size_t kMinMaskedPasswordLength = 4;

const package_file& EmptyFile() {
    static const package_file kEmpty;
    return kEmpty;
}

// A utility file's name must stay a plain name inside the work folder.
bool IsPlainFileName(const std::string& name) {
    return IsSafeEntryName(name) && name.find('/') == std::string::npos && name != ".";
}

wxString SystemErrorText(int error_no) { return wxString::FromUTF8(std::strerror(error_no)); }

}  // namespace

CNetworkCheck::CNetworkCheck(CInstaller& installer, const package_config* config, CTaskCheckpoint* task,
                             CCheckListener* listener)
    : installer(installer), config(config), task(task), listener(listener) {}

CNetworkCheck::~CNetworkCheck() = default;

bool CNetworkCheck::RecordTemporary(const wxString& path, bool folder)
{
    wxString why;
    if (RecordTemporaryItem(installer, config, path, folder, &why))
        return true;
    if (stop_text.empty())
        stop_text = RecordFailureText(why);
    return false;
}

bool CNetworkCheck::RecordFolder(const wxString& path, bool of_login)
{
    wxString why;
    if (RecordFolderOfThisRun(installer, config, path, of_login, &why))
        return true;
    if (stop_text.empty())
        stop_text = RecordFailureText(why);
    return false;
}

bool CNetworkCheck::KeepGoing() { return task == nullptr || task->KeepGoing(); }

wxString CNetworkCheck::Masked(const wxString& text) const {
    wxString out = MaskURLLogins(text);
    for (const wxString& secret : {installer.GetFTPPassword(), installer.GetHTTPPassword()})
        if (secret.length() >= kMinMaskedPasswordLength) out.Replace(secret, "***");
    return out;
}

void CNetworkCheck::Log(const wxString& text) { installer.Log(Masked(text)); }

// Addresses -----------------------------------------------------------------------------------

wxString CNetworkCheck::ServerAddress() const {
    const CInstallTargetSettings target(installer);
    return TextFromBytes(::FTPAddress(BytesOf(target.ftp_user), BytesOf(target.ftp_password), BytesOf(target.ftp_host),
                                      int(target.ftp_port), "/"));
}

wxString CNetworkCheck::FTPAddress() const {
    return TextFromBytes(CInstallTargetSettings(installer).GetFTPPathURL(""));
}

wxString CNetworkCheck::LocalPath(const wxString& relative) const {
    wxString folder = installer.GetLocalDir();
    if (!folder.empty() && !folder.EndsWith("/")) folder += "/";
    return folder + relative;
}

bool CNetworkCheck::IsDataConnectionFailure(int code) {
    switch (code) {
    case kTransferCouldNotConnect:
    case kTimedOut:
    case kAcceptFailed:     // active: the server did not connect back
    case kAcceptTimeout:
    case kPortFailed:       // active: PORT/EPRT refused
    case kWeirdPasvReply:   // passive: PASV/EPSV refused
    case kWeird227Format:
    case kCannotGetHost:
        return true;
    default:
        return false;
    }
}

// The check -----------------------------------------------------------------------------------

void CNetworkCheck::CheckNetwork() {
    auto step = [&](int code) {
        if (listener) listener->OnCheckStep(code);
    };
    CTransferSession session;
    session.CreateHandle();
    // A stop of the task also ends a command that waits on a silent server, and once the server
    // has not answered in time nothing more is asked of it: the check fails at its next step
    // instead of waiting for the same server once per command.
    session.stop_point = task;
    session.give_up_when_silent = true;
    auto fail = [&](const wxString& text) {
        session.DestroyHandle();
        // A stopped task reports nothing: the window that stopped it waits for no result.
        if (!KeepGoing()) return;
        // A stop of the check's own (see stop_text) is no transfer's failure: its text is shown as
        // it is.
        if (listener)
            listener->OnCheckFailed(stop_text.empty() ? int(session.GetResponseCode()) : 0,
                                    stop_text.empty() ? session.GetResult() : 0, stop_text.empty() ? text : stop_text);
    };
    const bool remote = installer.IsRemote();

    // Without a secret the scripts on the server would answer anyone: nothing is placed there.
    if (installer.GetScriptSecret().empty()) {
        Log("No random numbers for the scripts' secret\n");
        fail(_("This computer gave no random numbers, which the installation needs\nto keep its scripts on "
               "the server to itself."));
        return;
    }

    const std::string package_folder = BytesOf(installer.GetPackageFolderName());
    if (!package_folder.empty() && !IsSafeEntryName(package_folder)) {
        Log("Refused package folder name: " + installer.GetPackageFolderName() + "\n");
        fail(_("The package folder name is not a valid folder name."));
        return;
    }

    if (remote) {
        step(kCheckCapabilities);
        wxString error;
        bool connected = false, cancelled = false;
        if (!TestFTPCapabilities(session, error, connected, cancelled)) {
            wxString text = TransferErrorText(session.GetResult());
            if (text.empty()) text = wxString::FromUTF8(session.GetErrorText());
            if (connected && !session.ServerWentSilent())
                text = "CAPS:" + ServerReplyText(error);
            if (cancelled) {
                session.DestroyHandle();
                return;
            }
            fail(text);
            return;
        }
    }

    // A stopped task ends here without a report: the window that stopped it waits for none.
    auto stopped = [&] {
        if (KeepGoing()) return false;
        session.DestroyHandle();
        return true;
    };
    if (stopped()) return;

    if (!remote && !PutBackEarlierRun(nullptr)) {
        fail(stop_text);
        return;
    }
    if (stopped())
        return;
    step(kCheckWorkFolders);
    wxString error, last_reply;
    if (!CreateWorkFolders(session, error, last_reply)) {
        Log(error + "\n");
        Log(last_reply + "\n");
        fail(error);
        return;
    }
    if (remote) CreateModeTestFolder(session);
    if (stopped()) return;

    step(kCheckHelperUpload);
    // The secret first: the scripts that follow refuse every command until it is there.
    error.clear();
    if (!UploadScriptSecret(session, error)) {
        Log(error + "\n");
        fail(error);
        return;
    }
    int result_code = 0;
    if (!UploadHelperScript(session, error, true, result_code)) {
        Log(error + "\n");
        fail(error);
        return;
    }
    if (stopped()) return;

    step(kCheckUntarUpload);
    wxString log_text;
    error.clear();
    if (!UploadUntarHelper(session, error, log_text)) {
        Log(log_text + "\n");
        fail(error);
        return;
    }

    session.DestroyHandle();
    if (listener) listener->OnCheckPassed();
    if (!remote) {
        if (listener) listener->OnWebServerFound(false);
        return;
    }
    step(kCheckWebAddress);
    FindWebAddress();
}

bool CNetworkCheck::TestFTPCapabilities(CTransferSession& session, wxString& error, bool& connected,
                                        bool& cancelled) {
    CServerCaps caps = installer.GetServerCaps();
    auto end = [&](bool passed) {
        installer.SetServerCaps(caps);
        return passed;
    };
    auto step = [&](int code) {
        if (listener) listener->OnCheckStep(code);
    };
    auto checkpoint = [&] {
        if (KeepGoing()) return true;
        cancelled = true;
        return false;
    };

    // 1. Login, and an existing installation in the way.
    if (!installer.GetWorkState().clash_accepted) {
        if (session.FTPChDir(BytesOf(ServerAddress()).c_str(), "/", true) != 0) {
            error = session.GetLastFTPResponse();
            return end(false);
        }
        connected = true;
        if (!PutBackEarlierRun(&session))
            return end(false);
        installer.SetTargetClash(false);
        if (!CheckTargetClash(session)) {
            error = "CLASH";
            Log("Install target clash. Prompting whether to continue.\n");
            installer.SetTargetClash(true);
            return end(false);
        }
    } else {
        connected = true;
        if (!PutBackEarlierRun(&session))
            return end(false);
    }
    if (!checkpoint()) return end(false);

    // 2. Folders.
    step(kCheckMkdir);
    wxString step_error, last_reply;
    if (!CreateFolderChain(session, step_error, last_reply)) {
        error = stop_text;
        return end(false);
    }
    if (!CreateWorkFolders(session, step_error, last_reply)) {
        caps.mkdir_ok = false;
        error = last_reply;
        Log("FTP Test : mkdir FAILED. Curl Error: " + error + "\n");
        return end(false);
    }
    caps.mkdir_ok = true;

    // 3. Upload, falling back between passive and active mode when no data connection comes up.
    step(kCheckUpload);
    session.connect_timeout = std::min(kUploadTestConnectTimeout, GetTransferTimeouts().connect);
    SetFTPActiveMode(false);
    int result_code = 0;
    wxString upload_error;
    bool uploaded = UploadHelperScript(session, upload_error, false, result_code);
    // A server that stopped answering is not asked again in another mode.
    if (!uploaded && IsDataConnectionFailure(result_code) && !session.ServerWentSilent()) {
        Log("Unable to connect. Firewall problem? Switching mode\n");
        SetFTPActiveMode(true);
        uploaded = UploadHelperScript(session, upload_error, false, result_code);
        if (!uploaded) {
            Log("Unable to connect. Increasing timeout, switching mode\n");
            session.connect_timeout = std::min(kFallbackConnectTimeout, GetTransferTimeouts().connect);
            SetFTPActiveMode(false);
            uploaded = UploadHelperScript(session, upload_error, false, result_code);
        }
        if (!uploaded) {
            Log("Switching mode again, last try.\n");
            SetFTPActiveMode(true);
            uploaded = UploadHelperScript(session, upload_error, false, result_code);
        }
        if (!uploaded) Log("Unable to connect in either active or passive mode.\n");
    }
    if (!uploaded) {
        caps.upload_ok = false;
        error = upload_error;
        Log("FTP Test : upload file FAILED. CURL error: " + error + "\n");
        return end(false);
    }
    caps.upload_ok = true;
    if (!checkpoint()) return end(false);

    // 4. Overwrite our own file; a refusal does not fail the test.
    step(kCheckOverwrite);
    wxString overwrite_error;
    caps.overwrite_ok = UploadHelperScript(session, overwrite_error, true, result_code);
    if (!caps.overwrite_ok) Log("FTP Test : overwrite FAILED\n");
    if (!checkpoint()) return end(false);

    // Whether the server renames a file (RNFR/RNTO): the upload then moves a file that is in the
    // way aside instead of writing over it. A refusal does not fail the test.
    const wxString helper_path =
        installer.GetWorkPath(false) + "/" + TextFromBytes(config ? config->helper_script.name : "");
    {
        const std::string address = BytesOf(FTPAddress());
        const std::string helper = BytesOf(helper_path);
        const std::string renamed = helper + ".renamed";
        caps.rename_ok = session.FTPRename(address.c_str(), helper.c_str(), renamed.c_str(), true) == 0;
        if (caps.rename_ok && session.FTPRename(address.c_str(), renamed.c_str(), helper.c_str(), true) != 0) {
            // Renamed one way only: the test file goes under its own name again.
            caps.rename_ok = false;
            session.FTPDelete(address.c_str(), renamed.c_str(), true);
            wxString again;
            UploadHelperScript(session, again, true, result_code);
        }
        Log(caps.rename_ok ? "FTP Test : rename works\n" : "FTP Test : rename FAILED\n");
        if (!checkpoint())
            return end(false);
    }

    // 5. Delete it again.
    step(kCheckDelete);
    if (session.FTPDelete(BytesOf(FTPAddress()).c_str(), BytesOf(helper_path).c_str(), true) != 0) {
        caps.delete_ok = false;
        error = session.GetLastFTPResponse();
        Log("FTP Test : remove file FAILED\n");
        return end(false);
    }
    caps.delete_ok = true;
    installer.RemoveCreatedFile(helper_path);
    if (installer.HasTargetClash() && config && config->relay_loaders_via_client &&
        !KeepAndRemoveHtaccess(session, caps.rename_ok)) {
        error = stop_text;
        return end(false);
    }

    // 6. Remove a folder.
    step(kCheckRmdir);
    if (!RemoveTmpFolder(session)) {
        caps.rmdir_ok = false;
        error = session.GetLastFTPResponse();
        Log("FTP Test : remove dir FAILED\n");
        return end(false);
    }
    caps.rmdir_ok = true;
    return end(true);
}

bool CNetworkCheck::KeepAndRemoveHtaccess(CTransferSession& session, bool renames)
{
    Log("Removing previous .htaccess\n");
    wxString htaccess = installer.GetPackageFolderName();
    if (!htaccess.empty())
        htaccess += "/";
    htaccess += ".htaccess";
    const std::string address = BytesOf(FTPAddress());
    // Nothing there (or kept aside already by an earlier check of this run): nothing to keep.
    if (PresenceOnServer(session, address, htaccess) == NamePresence::Missing)
        return true;

    const CInstallTargetSettings target(installer);
    const CTargetRef target_ref(target);
    CKeptRecord record = ThisRunsRecord(installer, config);
    CInstallerLog& journal = installer.GetLog();
    wxString failure;
    auto record_failed = [&] {
        Log("Unable to write the record of kept files: " + record.GetError() + "\n");
        failure = RecordFailureText(record.GetError());
    };
    CKeepAsideSteps steps;
    steps.renames = renames;
    const wxString stamp = KeptAsideStamp(installer);
    steps.kept_name = [&](const wxString& path) {
        // The first choice that nothing holds in the folder: no rename lands on a file.
        for (int choice = 1; choice <= kKeptNameChoices; ++choice) {
            const wxString aside = KeptAsideName(path, stamp, choice);
            const NamePresence there = PresenceOnServer(session, address, aside);
            if (there == NamePresence::Missing)
                return aside;
            if (there == NamePresence::Unknown)
                break;
        }
        Log("No free name to keep " + path + " aside: " + session.GetLastFTPResponse() + "\n");
        failure = _("The FTP server did not tell whether a name is free to keep this file aside:\n") + path;
        return wxString();
    };
    steps.journal_kept = [&](const wxString& path, const wxString& aside, int size) {
        if (!record.AddKept(path, aside, size)) {
            record_failed();
            return -2;
        }
        return journal.AddKeptEntry(kJournalFTP, path, aside, target_ref);
    };
    steps.journal_done = [&](int j) { journal.SetDone(j); };
    steps.copy_folder = LocalCopyFolderFor(record.GetFile().GetPath());
    steps.copy_owner = record.GetFile().GetOwner();
    steps.journal_in_place = [&](const wxString&) {};  // a copy folder is always given
    steps.journal_copied = [&](const wxString& path, const wxString& copy, int size) {
        if (!record.AddCopy(path, copy, size)) {
            record_failed();
            return false;
        }
        journal.SetDone(journal.AddCopiedEntry(kJournalFTP, path, copy, target_ref));
        return true;
    };
    steps.stopping = [&] { return !KeepGoing(); };
    steps.log = [&](const wxString& text) { Log(text); };
    steps.report = [&](const wxString& text) { failure = text; };
    steps.fail = [&](CTransferSession& own, const wxString& operation, const wxString& path, int, const wxString&) {
        Log(operation + " " + path + "\n" + wxString::FromUTF8(own.GetErrorText()) +
            "\nLast response from FTP server: " + own.GetLastFTPResponse() + "\n");
        failure = _("A file that is on the server could not be copied to this computer before the installation "
                    "replaces it:\n") +
                  path + "\n" + own.GetLastFTPResponse();
    };
    // The check writes nothing of its own at that name (-1, no size): a later start puts the file
    // back over what is there only when those bytes prove to be the package's.
    switch (KeepFileAside(session, address, htaccess, -1, steps)) {
    case KeptHow::Moved:
    case KeptHow::Gone:
        return true;
    case KeptHow::Copied:
    case KeptHow::WrittenOver:
        break;
    case KeptHow::Failed:
        // A stop of the task leaves no text: nothing is reported then.
        if (stop_text.empty())
            stop_text = failure;
        return false;
    }
    if (session.FTPDelete(address.c_str(), BytesOf(htaccess).c_str(), true) != 0)
        Log("Unable to remove .htaccess: " + session.GetLastFTPResponse() + "\n");
    return true;
}

bool CNetworkCheck::PutBackEarlierRun(CTransferSession* session)
{
    const CPutBackOutcome outcome = PutBackForCurrentTarget(
        installer, config, task,
        [&] {
            if (listener)
                listener->OnCheckStep(kCheckPutBack);
        },
        session);
    if (outcome.busy_pid >= 0)
        stop_text = TargetBusyText(outcome.busy_pid);
    else if (!outcome.error.empty())
        stop_text = RecordFailureText(outcome.error);
    return stop_text.empty();
}

bool CNetworkCheck::ListFTPFolder(CTransferSession& session, std::string& listing) {
    const std::string address = BytesOf(FTPAddress());
    int rc = session.FTPList(address.c_str(), listing, kListingTimeout, true);
    if (rc != 0 && IsDataConnectionFailure(rc) && !session.ServerWentSilent()) {
        Log("FTP test listing unable to connect. Firewall problem? Switching mode\n");
        SetFTPActiveMode(true);
        rc = session.FTPList(address.c_str(), listing, kListingTimeout, true);
        if (rc != 0) {
            Log("FTP test listing: Unable to connect. Increasing timeout, switching mode\n");
            session.connect_timeout = std::min(kFallbackConnectTimeout, GetTransferTimeouts().connect);
            SetFTPActiveMode(false);
            rc = session.FTPList(address.c_str(), listing, kListingTimeout, true);
        }
    }
    return rc == 0;
}

bool CNetworkCheck::CheckTargetClash(CTransferSession& session) {
    const wxString package_folder = installer.GetPackageFolderName();
    if (session.FTPChDir(BytesOf(FTPAddress()).c_str(), BytesOf(package_folder).c_str(), true) != 0)
        return true;  // no such folder: nothing in the way

    std::string listing;
    if (!ListFTPFolder(session, listing)) {
        // The folder is there but its contents cannot be seen: installing into it could replace
        // the user's files, so the user decides.
        Log("FTP test listing failed; treating the install folder as taken.\n");
        return false;
    }
    FTPListEntries entries;
    ParseListReply(TextFromBytes(listing), entries);
    bool listed = false;
    for (const FTPListEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..") continue;
        if (package_folder.empty() || entry.name.CmpNoCase(package_folder) == 0) {
            listed = true;
            break;
        }
    }
    if (!listed && !package_folder.empty()) {
        // The folder change into it succeeded, so it exists even though the listing does not
        // show it (a nested name, a listing format we cannot read): still a clash.
        Log("Package folder exists but is not listed; treating it as a clash.\n");
        return false;
    }
    return !listed;
}

bool CNetworkCheck::CreateFolderChain(CTransferSession& session, wxString& error, wxString& last_reply) {
    if (!installer.IsRemote())
        return true;
    wxString folder = installer.GetFTPDir();
    if (!folder.EndsWith("/")) folder += "/";
    Log("Creating install directory " + CInstallTargetSettings(installer).GetFTPDisplayURL() + "\n");
    const std::string server = BytesOf(ServerAddress());
    // The levels are paths on the server address: their items carry the target without its FTP
    // folder, so that the roll-back finds them there.
    CInstallTargetSettings root(installer);
    root.ftp_dir.clear();
    for (size_t i = 0; i < folder.length(); ++i) {
        if (folder[i] != '/') continue;
        const wxString path = folder.Left(i);
        if (path.empty())
            continue;  // the root is always there
        const std::string bytes = BytesOf(path);
        // A level that can be entered was there before the run (or an earlier check of this run
        // made it, and listed it then): it is not taken as made now. Without the server's
        // refusal nothing is known, and nothing is made.
        if (session.FTPChDir(server.c_str(), bytes.c_str(), true) == 0)
            continue;
        bool made = false;
        if (session.FTPChDirRefused()) {
            // Written down first: a run that dies after the MKD leaves the level to the next start.
            if (!RecordFolder(path, true))
                return false;
            made = session.FTPMkDir(server.c_str(), bytes.c_str(), true) == 0;
            // The run's own when MKD made it, or may have made it (it went out and no answer
            // came); the roll-back removes it, deepest first. A level whose MKD was refused
            // (4xx or 5xx) or never went out (the connection or the login failed first) is left
            // to whoever made it: it may have been there all along, only not to be entered.
            if (made || session.FTPCommandMayHaveActed()) {
                CCreatedItem item;
                item.target = root;
                item.path = path;
                item.folder = true;
                installer.AddCreatedItem(item);
            }
        }
        if (!made) {
            Log("Directory creation failed : " + path + "\n");
            error = wxString::FromUTF8(session.GetErrorText());
            last_reply = session.GetLastFTPResponse();
            Log(last_reply + "\n");
        }
    }
    return true;
}

bool CNetworkCheck::SetPermissionProbe(CTransferSession& session) {
    CServerCaps caps = installer.GetServerCaps();
    const std::string address = BytesOf(FTPAddress());
    const std::string tmp = BytesOf(installer.GetWorkPath(false) + "/tmp");
    if (!caps.chmod_tested) {
        caps.chmod_tested = true;
        QuoteChmodPath = true;
        if (session.FTPSetPermission(address.c_str(), tmp.c_str(), "777", true) == 0) {
            caps.chmod_quote_path = true;
            caps.chmod_works = true;
            Log("CHMOD successful - using double quotes for path.\n");
        } else {
            QuoteChmodPath = false;
            if (session.FTPSetPermission(address.c_str(), tmp.c_str(), "777", true) == 0) {
                caps.chmod_quote_path = false;
                caps.chmod_works = true;
                Log("CHMOD successful - not using quotes for path.\n");
            } else {
                caps.chmod_works = false;
                Log("Unable to set write permission on tmp directory.\n");
            }
        }
    }
    // The probe opened the folder to every account: it stays open only while the loader
    // installation's server-to-server transfer needs it (CLoaderInstall's road opens it again).
    if (caps.chmod_works)
        session.FTPSetPermission(address.c_str(), tmp.c_str(), BytesOf(ClosedFolderMode(caps)).c_str(), true);
    installer.SetServerCaps(caps);
    return true;
}

bool CNetworkCheck::MadeByThisRun(const wxString& path) const {
    const CInstallTargetSettings now(installer);
    for (const CCreatedItem& item : installer.GetCreatedFolders()) {
        if (item.path != path || item.target.remote != now.remote) continue;
        if (now.remote ? item.target.GetFTPURL() == now.GetFTPURL() : item.target.local_dir == now.local_dir)
            return true;
    }
    return false;
}

bool CNetworkCheck::CreateWorkFolders(CTransferSession& session, wxString& error, wxString& last_reply) {
    // Names tried before giving up on finding a work folder that no other run uses.
    constexpr int kWorkNameAttempts = 20;
    const wxString package_folder = installer.GetPackageFolderName();
    Log("Creating package folder at " + package_folder + "\n");
    Log("Creating work folder at " + installer.GetWorkPath(false) + "\n");
    Log("Creating tmp folder at " + installer.GetWorkPath(false) + "/tmp" + "\n");

    struct CFolder {
        wxString path;
        bool temporary;
        bool package;
        bool work;
    };
    auto folders_now = [&] {
        const wxString work = installer.GetWorkPath(false);
        std::vector<CFolder> folders;
        if (!package_folder.empty()) folders.push_back({package_folder, false, true, false});
        folders.push_back({work, true, false, true});
        folders.push_back({work + "/tmp", true, false, false});
        return folders;
    };
    // A work folder that is there already but not this run's: another run's, so a new name.
    int attempts = 0;
    auto taken = [&](const CFolder& folder) {
        if (!folder.work || MadeByThisRun(folder.path)) return false;
        if (++attempts >= kWorkNameAttempts) return false;
        installer.NewWorkDirName();
        Log("Work folder " + folder.path + " belongs to another installation: using " + installer.GetWorkPath(false) +
            "\n");
        return true;
    };

    if (installer.IsRemote()) {
        const std::string address = BytesOf(FTPAddress());
        std::vector<CFolder> folders = folders_now();
        for (size_t i = 0; i < folders.size();) {
            const CFolder folder = folders[i];
            const std::string path = BytesOf(folder.path);
            if (session.FTPChDir(address.c_str(), path.c_str(), true) == 0) {
                if (taken(folder)) {
                    folders = folders_now();  // the same step again, with the new name
                    continue;
                }
                Log("Directory already exists : " + folder.path + "\n");
                ++i;
                continue;
            }
            if (folder.temporary ? !RecordTemporary(folder.path, true) : !RecordFolder(folder.path, false)) {
                error = stop_text;
                return false;
            }
            if (session.FTPMkDir(address.c_str(), path.c_str(), true) != 0) {
                // A MKD that went out and got no answer may have made the folder: it is the run's
                // to remove.
                if (session.FTPCommandMayHaveActed())
                    installer.AddCreatedFolder(folder.path, folder.temporary);
                Log("Directory creation failed : " + folder.path + "\n");
                error = wxString::FromUTF8(session.GetErrorText());
                last_reply = session.GetLastFTPResponse();
                return false;
            }
            installer.AddCreatedFolder(folder.path, folder.temporary);
            ++i;
        }
        SetPermissionProbe(session);
        CWorkState state = installer.GetWorkState();
        state.work_folders_created = true;
        installer.SetWorkState(state);
        return true;
    }

    std::vector<CFolder> folders = folders_now();
    for (size_t i = 0; i < folders.size();) {
        const CFolder folder = folders[i];
        const std::string path = BytesOf(LocalPath(folder.path));
        // Only a folder that is not there yet is recorded: one found there is not this run's.
        struct stat before;
        if (::stat(path.c_str(), &before) != 0 &&
            (folder.temporary ? !RecordTemporary(folder.path, true) : !RecordFolder(folder.path, false))) {
            error = stop_text;
            return false;
        }
        if (::mkdir(path.c_str(), 0777) == 0) {
            installer.AddCreatedFolder(folder.path, folder.temporary);
            ++i;
            continue;
        }
        const int error_no = errno;
        struct stat info;
        const bool is_folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (error_no == EEXIST && is_folder) {
            if (taken(folder))
                folders = folders_now();  // the same step again, with the new name
            else
                ++i;
            continue;
        }
        error = folder.package
                    ? _("The following error occured while trying to create the package folder:\n")
                    : _("The following error occured while trying to create a temporary directory:\n");
        error += SystemErrorText(error_no == EEXIST ? ENOTDIR : error_no);
        return false;
    }
    CWorkState state = installer.GetWorkState();
    state.work_folders_created = true;
    installer.SetWorkState(state);
    return true;
}

int CNetworkCheck::CreateModeTestFolder(CTransferSession& session) {
    const wxString path = installer.GetModeTestPath();
    const std::string address = BytesOf(FTPAddress());
    if (session.FTPChDir(address.c_str(), BytesOf(path).c_str(), true) == 0) return 0;
    Log("Creating modetest directory at: " + path + "\n");
    if (!RecordTemporary(path, true))
        return -1;
    const int rc = session.FTPMkDir(address.c_str(), BytesOf(path).c_str(), true);
    if (rc != 0)
        Log("Test directory creation failed : " + path + "\n");
    // Made, or a MKD without an answer that may have made it.
    if (rc == 0 || session.FTPCommandMayHaveActed())
        installer.AddCreatedFolder(path, true);
    return rc;
}

bool CNetworkCheck::RemoveTmpFolder(CTransferSession& session) {
    if (!installer.GetWorkState().work_folders_created) {
        Log("No need to delete tmp folder\n");
        return true;
    }
    const wxString tmp = installer.GetWorkPath(false) + "/tmp";
    if (installer.IsRemote()) {
        Log("Deleting tmp folder at " + tmp + "\n");
        if (session.FTPRmDir(BytesOf(FTPAddress()).c_str(), BytesOf(tmp).c_str(), true) != 0) {
            Log("Failed!\n");
            return false;
        }
        CWorkState state = installer.GetWorkState();
        state.work_folders_created = false;
        installer.SetWorkState(state);
        return true;
    }
    Log("Deleting work folder at " + LocalPath(tmp) + "\n");
    const bool removed = ::rmdir(BytesOf(LocalPath(tmp)).c_str()) == 0;
    if (removed) {
        CWorkState state = installer.GetWorkState();
        state.work_folders_created = false;
        installer.SetWorkState(state);
    }
    return removed;
}

// The utility files ---------------------------------------------------------------------------

void CNetworkCheck::RegisterUtilityFile(const wxString& name) {
    installer.AddCreatedFile(installer.GetWorkPath(false) + "/" + name, true);
}

bool CNetworkCheck::UploadUtility(CTransferSession& session, const package_file& file, bool retry,
                                  int& result_code, int& error_no) {
    const wxString path = installer.GetWorkPath(false) + "/" + TextFromBytes(file.name);
    if (!RecordTemporary(path, false)) {
        result_code = kTransferBadName;  // nothing was sent
        error_no = ENOSPC;
        return false;
    }
    if (installer.IsRemote()) {
        const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(BytesOf(path));
        // Registered for the roll-back before the upload begins, so that a stop may cut it short
        // (a server that stopped answering would otherwise hold the stop for its time-outs): a
        // file cut short, or whose upload got no answer, may be on the server. The registration
        // made here goes again only when the server refused the file.
        const bool registered = installer.AddCreatedFile(path, true);
        result_code = session.PutData(url.c_str(), file.content.data(), int(file.content.size()), retry, true);
        const bool maybe_there = result_code == 0 || result_code == kTransferAborted || result_code == kTimedOut;
        if (registered && !maybe_there)
            installer.RemoveCreatedFile(path);
        return result_code == 0;
    }
    return WriteLocalFile(LocalPath(path), file.content, &error_no);
}

bool CNetworkCheck::UploadHelperScript(CTransferSession& session, wxString& error, bool retry, int& result_code) {
    const package_file& file = config ? config->helper_script : EmptyFile();
    result_code = 0;
    if (!IsPlainFileName(file.name)) {
        error = _("The package holds no usable helper script.");
        return false;
    }
    return UploadWorkFile(session, file, retry, result_code, error);
}

bool CNetworkCheck::UploadScriptSecret(CTransferSession& session, wxString& error) {
    package_file file;
    file.name = kScriptSecretFileName;
    file.content = ScriptSecretFileText(installer.GetScriptSecret());
    int result_code = 0;
    return UploadWorkFile(session, file, true, result_code, error);
}

bool CNetworkCheck::UploadWorkFile(CTransferSession& session, const package_file& file, bool retry,
                                   int& result_code, wxString& error) {
    int error_no = 0;
    if (UploadUtility(session, file, retry, result_code, error_no)) {
        RegisterUtilityFile(TextFromBytes(file.name));
        return true;
    }
    if (installer.IsRemote())
        error = wxString::FromUTF8(session.GetErrorText());
    else
        error = "The following error occured while trying to write a file \nto the installation directory:\n" +
                SystemErrorText(error_no);
    return false;
}

bool CNetworkCheck::UploadUntarHelper(CTransferSession& session, wxString& error, wxString& log_text) {
    const package_file& file = config ? config->untar_helper : EmptyFile();
    if (!IsPlainFileName(file.name)) {
        error = _("The package holds no usable untar helper.");
        log_text = "Untar upload error:\n" + error;
        return false;
    }
    int result_code = 0, error_no = 0;
    if (UploadUtility(session, file, true, result_code, error_no)) {
        RegisterUtilityFile(TextFromBytes(file.name));
        return true;
    }
    if (installer.IsRemote()) {
        error = wxString::FromUTF8(session.GetErrorText());
        log_text = "Untar upload error:\n" + error;
    } else {
        error = _("The following error occured while trying to write a file to the installation folder:\n") +
                SystemErrorText(error_no);
        log_text = "Untar upload error:\n" + SystemErrorText(error_no);
    }
    return false;
}

bool CNetworkCheck::WriteLocalFile(const wxString& path, const std::string& text, int* error_no) {
    if (error_no) *error_no = 0;
    FILE* file = std::fopen(BytesOf(path).c_str(), "wb");
    if (!file) {
        if (error_no) *error_no = errno;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_error = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (error_no && !(written && closed)) *error_no = write_error ? write_error : (errno ? errno : EIO);
    return written && closed;
}

// The web address ------------------------------------------------------------------------------

wxString CNetworkCheck::WebHostOf(const wxString& ftp_host) {
    std::vector<wxString> labels(1);
    for (const wxUniChar c : ftp_host) {
        if (c == '.')
            labels.emplace_back();
        else
            labels.back() += c;
    }
    // The first label that is "ftp", or the first label when it ends with "ftp".
    size_t ftp_label = labels.size();
    for (size_t i = 0; i < labels.size() && ftp_label == labels.size(); ++i)
        if (labels[i] == "ftp" || (i == 0 && labels[i].EndsWith("ftp"))) ftp_label = i;
    // What follows it must still be a domain: two labels or more, none empty.
    if (ftp_label >= labels.size() || labels.size() - ftp_label - 1 < 2) return ftp_host;
    wxString host;
    for (size_t i = ftp_label + 1; i < labels.size(); ++i) {
        if (labels[i].empty()) return ftp_host;
        host += (host.empty() ? "" : ".") + labels[i];
    }
    return host;
}

std::vector<wxString> CNetworkCheck::WebBasesOf(const wxString& host) {
    return {"http://" + host, "http://www." + host, "http://ns." + host};
}

wxString CNetworkCheck::DropLeadingFolder(const wxString& folder) {
    if (folder.empty()) return "/";
    const wxString rest = folder.Mid(1);
    const size_t slash = rest.find('/');
    return "/" + (slash == wxString::npos ? wxString() : rest.Mid(slash + 1));
}

bool CNetworkCheck::TestWebHost(const wxString& base, CTaskCheckpoint* stop_point) {
    CTransferSession session;
    session.stop_point = stop_point;
    // A host that takes the connection but does not answer within the connect time-out has not
    // answered in time.
    session.stall_timeout = session.connect_timeout;
    std::string out;
    const int rc = session.GetURL(BytesOf(base + "/QUORBIX_INSTALLER_URLTEST").c_str(), out, true);
    if (stop_point && !stop_point->KeepGoing()) return false;
    return rc != kCouldNotResolve && rc != kTransferCouldNotConnect && rc != kTimedOut;
}

bool CNetworkCheck::PingHelper(const wxString& address, int& result_code, int& http_status, bool retry,
                               CTaskCheckpoint* stop_point) {
    CTransferSession session;
    session.stop_point = stop_point;
    std::string out;
    result_code = session.GetURL(BytesOf(address + "?cmd=ping").c_str(), out, retry);
    http_status = int(session.GetResponseCode());
    return result_code == 0 && out == "pong";
}

void CNetworkCheck::FindWebAddress() {
    auto found = [&](bool yes) {
        if (listener) listener->OnWebServerFound(yes);
    };
    if (!KeepGoing()) return found(false);

    const std::vector<wxString> bases = WebBasesOf(WebHostOf(installer.GetFTPHost()));
    wxString base;
    for (size_t i = 0; i < bases.size(); ++i) {
        if (i > 0 && !KeepGoing()) return found(false);
        if (TestWebHost(bases[i], task)) {
            base = bases[i];
            break;
        }
    }
    if (base.empty()) return found(false);
    if (!KeepGoing()) return found(false);

    // The FTP folder as a path below the host: it starts and ends with "/".
    wxString folder = installer.GetFTPDir();
    if (!folder.StartsWith("/")) folder = "/" + folder;
    if (!folder.EndsWith("/")) folder += "/";
    const wxString tail = installer.GetWorkPath(true) + "/" +
                          EncodeURLPathText(TextFromBytes(config ? config->helper_script.name : ""));
    bool first = true;
    for (;;) {
        if (!first && !KeepGoing()) return found(false);
        // The folder's names go into the address by the same rule as the FTP ones, and the web
        // address found keeps them so: the helper and script addresses add to it.
        const wxString address = (first ? base : base + "/") + EncodeURLPathText(folder) + tail;
        int result_code = 0, http_status = 0;
        const bool answered = PingHelper(address, result_code, http_status, false, task);
        // A stopped check stores nothing: the page that stopped it has moved on without an address.
        if (!KeepGoing()) return found(false);
        if (answered) {
            installer.SetHTTPURL(base + EncodeURLPathText(folder));
            return found(true);
        }
        if (folder.empty() || folder == "/") return found(false);
        folder = DropLeadingFolder(folder);
        first = false;
    }
}
