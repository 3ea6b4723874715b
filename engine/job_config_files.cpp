// Tasks 8, 9 and 10: the package's configuration files fetched from the target and saved back,
// and the post-install script run through the web server.
#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/byte_strings.h"
#include "engine/config_file_io.h"
#include "engine/installer.h"
#include "engine/jobs.h"
#include "engine/kept_record.h"
#include "engine/put_back.h"
#include "engine/target_settings.h"
#include "engine/worker_task.h"
#include "package/entry_names.h"
#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

void Message(InstallerWorkerThread& task, int code, const wxString& text) {
    task.AskUser(code, text, false, false, kNoHelpPage);
}

// The text that says why a configuration path of the package is not used.
wxString UnsafeNameText(const std::string& name, const std::string& why) {
    return wxString::Format(_("The configuration file name '%s' cannot be used: %s"),
                            TextFromBytes(PrintableName(name)), TextFromBytes(why));
}

// Why a fetch failed: libcurl's text, or the size limit that ended it.
wxString FetchErrorText(const CTransferSession& session, const CFetchLimit& limit, size_t body_size) {
    if (limit.Exceeded(body_size))
        return wxString::Format(_("The reply is longer than %lu bytes."), static_cast<unsigned long>(limit.Limit()));
    return wxString::FromUTF8(session.GetErrorText());
}

// A failed FTP operation in the log: the path without any login, libcurl's text and the
// server's last reply.
void LogFailure(CInstaller& installer, const wxString& operation, const CInstallTargetSettings& target,
                const std::string& rel, const CTransferSession& session) {
    wxString reply = MaskURLLogins(session.GetLastFTPResponse());
    reply.Trim();
    wxString line = "Config Files :: " + operation + " " + target.GetFTPDisplayURL();
    line += TextFromBytes(PrintableName(rel));
    line += " : " + wxString::FromUTF8(session.GetErrorText());
    if (!reply.empty()) line += " (" + reply + ")";
    installer.Log(line + "\n");
}

// Sets a saved file's permission. Whether this server wants the path of SITE CHMOD quoted is
// learnt by the network check, which a run that only configures an installation never makes: when
// the form in use is refused, the other form is tried once and kept for the run if it works.
bool SetConfigFilePermission(CTransferSession& session, const std::string& ftp_url, const std::string& rel,
                             const std::string& mode) {
    if (session.FTPSetPermission(ftp_url.c_str(), rel.c_str(), mode.c_str(), true) == CURLE_OK) return true;
    const bool quoted = QuoteChmodPath.load();
    QuoteChmodPath = !quoted;
    if (session.FTPSetPermission(ftp_url.c_str(), rel.c_str(), mode.c_str(), true) == CURLE_OK) return true;
    QuoteChmodPath = quoted;
    return false;
}

}  // namespace

bool RetrieveConfigFilesJob(InstallerWorkerThread& task) {
    CInstaller& installer = *task.GetInstaller();
    package_config* config = task.GetPackageConfig();
    {
        // A run on this target that died in the middle of its upload left the user's files aside
        // (the configuration files among them): they go back before anything is read. A stop
        // (the tool closed) ends it at its next step.
        const CPutBackOutcome outcome = PutBackForCurrentTarget(installer, config, &task);
        if (!task.KeepGoing())
            return false;
        if (outcome.busy_pid >= 0) {
            Message(task, kMessageConfigRetrieve, TargetBusyText(outcome.busy_pid));
            return false;
        }
        if (!outcome.error.empty()) {
            Message(task, kMessageConfigRetrieve, RecordFailureText(outcome.error));
            return false;
        }
    }
    if (!config || config->config_files.empty()) return true;

    const CInstallTargetSettings target(installer);
    const std::string ftp_url = target.GetFTPPathURL(std::string());
    const std::string folder = BytesOf(installer.GetPackageFolderName());
    const std::string local_prefix = LocalFolderPrefix(BytesOf(installer.GetLocalDir()));

    for (auto& entry : config->config_files) {
        if (!task.KeepGoing()) return false;
        const std::string name = ConfigFileName(entry.first);
        if (name.empty()) continue;
        std::string why;
        if (!IsSafeEntryName(name, &why)) {
            installer.Log("Config Files :: refused the name " + TextFromBytes(PrintableName(name)) + "\n");
            Message(task, kMessageConfigRetrieve, UnsafeNameText(name, why));
            return false;
        }
        const std::string rel = ConfigRelativePath(folder, name);
        std::string text;

        if (installer.IsRemote()) {
            CTransferSession session;
            // A server that did not answer the fetch in time is not asked about the folders.
            session.give_up_when_silent = true;
            session.CreateHandle();
            CFetchLimit limit(&task, kMaxConfigFileBytes);
            std::string encoded;
            int code = kTransferBadName;
            if (EncodeURLPath(rel, encoded))
                code = session.GetURLWithProgress((ftp_url + encoded).c_str(), &limit, text, true);
            if (limit.Stopped()) return false;
            if (code == CURLE_OK && limit.Exceeded(text.size())) code = CURLE_ABORTED_BY_CALLBACK;
            if (code == CURLE_LOGIN_DENIED) {
                Message(task, kMessageRetrieveLoginRefused, wxString());
                return false;
            }
            if (code != CURLE_OK) {
                LogFailure(installer, "fetch", target, rel, session);
                const wxString noted = _("An error occured while retrieving the configuration files:\n") +
                                       FetchErrorText(session, limit, text.size());
                if (session.FTPChDir(ftp_url.c_str(), "/", true) != CURLE_OK) {
                    Message(task, kMessageConfigRetrieve,
                            _("An error occured while connecting to the FTP server:\n") +
                                wxString::FromUTF8(session.GetErrorText()));
                    return false;
                }
                if (session.FTPChDir(ftp_url.c_str(), folder.c_str(), true) != CURLE_OK) {
                    Message(task, kMessageConfigRetrieve,
                            wxString::Format(_("The package folder '%s'\ncould not be found on the FTP server.\n\n"
                                               "It may be necessary to reinstall the application."),
                                             DisplayTextFromBytes(folder)));
                    return false;
                }
                Message(task, kMessageConfigRetrieve, noted);
                return false;
            }
        } else {
            const std::string path = local_prefix + rel;
            const wxString shown = DisplayTextFromBytes(path);
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) {
                Message(task, kMessageConfigRetrieve, _("Configuration file not found at:\n") + shown);
                return false;
            }
            if (!ReadLocalConfigFile(path, text)) {
                Message(task, kMessageConfigRetrieve, _("Unable to open configuration file at:\n") + shown);
                return false;
            }
        }
        entry.second = UpToFirstZero(text);
    }
    return true;
}

bool SaveConfigFilesJob(InstallerWorkerThread& task) {
    CInstaller& installer = *task.GetInstaller();
    package_config* config = task.GetPackageConfig();
    const std::vector<wxString>& texts = task.GetConfigTexts();
    if (!config || config->config_files.empty()) return true;
    const bool apply_permissions = texts.size() == config->config_file_perms.size();

    const CInstallTargetSettings target(installer);
    const std::string ftp_url = target.GetFTPPathURL(std::string());
    const std::string folder = BytesOf(installer.GetPackageFolderName());
    const std::string local_prefix = LocalFolderPrefix(BytesOf(installer.GetLocalDir()));

    bool result = true;
    for (size_t i = 0; i < config->config_files.size() && i < texts.size(); ++i) {
        if (!task.KeepGoing()) return false;
        // Saved under the same name as it was fetched, so that the edit reaches the file that was shown.
        const std::string name = ConfigFileName(config->config_files[i].first);
        if (name.empty()) continue;
        std::string why;
        if (!IsSafeEntryName(name, &why)) {
            installer.Log("Config Files :: refused the name " + TextFromBytes(PrintableName(name)) + "\n");
            Message(task, kMessageConfigSave, UnsafeNameText(name, why));
            result = false;
            continue;
        }
        const std::string rel = ConfigRelativePath(folder, name);
        const std::string bytes = BytesForEditedText(texts[i], config->config_files[i].second);

        if (installer.IsRemote()) {
            CTransferSession session;
            // A stop (the window closing) also ends a save that waits on a silent server.
            CStopOnlyCheckpoint stop_only(task);
            session.stop_point = &stop_only;
            session.CreateHandle();
            std::string encoded;
            int code = kTransferBadName;
            if (EncodeURLPath(rel, encoded)) {
                const std::string url = ftp_url + encoded;
                code = session.PutDataRetrying(url.c_str(), bytes.data(), static_cast<int>(bytes.size()), true);
            }
            if (code == CURLE_LOGIN_DENIED) {
                Message(task, kMessageSaveLoginRefused, wxString());
                return false;
            }
            if (code != CURLE_OK) {
                LogFailure(installer, "save", target, rel, session);
                Message(task, kMessageConfigSave,
                        _("There was an error saving the configuration files:\n") +
                            wxString::FromUTF8(session.GetErrorText()));
                // A server that stopped answering would keep each further file waiting as long.
                if (session.ServerWentSilent())
                    return false;
                result = false;
                continue;
            }
            if (apply_permissions && i < config->config_file_perms.size() && !config->config_file_perms[i].empty()) {
                const std::string& mode = config->config_file_perms[i];
                if (!IsPermissionText(mode))
                    installer.Log("Config Files :: ignored the permission text " + TextFromBytes(PrintableName(mode)) +
                                  "\n");
                else if (!SetConfigFilePermission(session, ftp_url, rel, mode))
                    LogFailure(installer, "chmod", target, rel, session);  // the file is saved all the same
            }
            config->config_files[i].second = bytes;
        } else {
            const std::string path = local_prefix + rel;
            const std::string data = UpToFirstZero(bytes);
            std::string error;
            const LocalWriteResult written = ReplaceLocalFile(path, data, error);
            if (written != LocalWriteResult::Written)
                installer.Log("Config Files :: cannot write " + TextFromBytes(PrintableName(path)) + " : " +
                              TextFromBytes(error) + "\n");
            switch (written) {
            case LocalWriteResult::Written:
                config->config_files[i].second = data;
                break;
            case LocalWriteResult::OpenFailed:
                Message(task, kMessageConfigSave,
                        _("Unable to open configuration file for writing at:\n") + TextFromBytes(path));
                return false;
            case LocalWriteResult::WriteFailed:
                Message(task, kMessageConfigSave,
                        _("There was an error saving the configuration files:\n") + TextFromBytes(error));
                result = false;
                break;
            }
        }
    }
    return result;
}

bool RunPostInstallScriptJob(InstallerWorkerThread& task, wxString& reply) {
    CInstaller& installer = *task.GetInstaller();
    package_config* config = task.GetPackageConfig();
    reply.clear();
    const std::string script = config ? ConfigFileName(config->post_install_script) : std::string();
    if (script.empty()) {  // nothing to run
        CStepFlags flags = installer.GetStepFlags();
        flags.post_install_script = true;
        installer.SetStepFlags(flags);
    }
    if ((config && config->post_install_interactive) || !installer.IsHTTPEnabled()) return true;

    auto fail = [&](const wxString& why) {
        const wxString text = _("Unable to execute post-install script:\n") + why;
        installer.Log(MaskURLLogins(text) + "\n");
        Message(task, kMessageLoaderOrScript, text);
        return false;
    };
    std::string why;
    if (!script.empty() && !IsSafeEntryName(script, &why))
        return fail(wxString::Format(_("The script name '%s' cannot be used: %s"), TextFromBytes(PrintableName(script)),
                                     TextFromBytes(why)));

    const CInstallTargetSettings target(installer);
    std::string address;
    if (!PostInstallScriptAddress(BytesOf(target.GetHTTPURL()), BytesOf(installer.GetPackageFolderName()), script,
                                  BytesOf(installer.GetLocaleName()), address))
        return fail(wxString::FromUTF8(curl_easy_strerror(CURLE_URL_MALFORMAT)));
    installer.Log("Executing non-interactive post-install script at " + TextFromBytes(RemoveURLLogin(address)) + "\n");

    CTransferSession session;
    // The script may work for a while before its first byte.
    session.stall_timeout = GetTransferTimeouts().script_stall;
    CFetchLimit limit(&task, kMaxScriptReplyBytes);
    std::string body;
    const int code = session.GetURLWithProgress(address.c_str(), &limit, body, false);
    if (limit.Stopped()) return false;
    const bool fetched = code == CURLE_OK && !limit.Exceeded(body.size());
    const long status = fetched ? session.GetResponseCode() : 0;
    if (script.empty()) {
        // Only the package folder's own address was asked for: there is no script that could have
        // failed, and a folder without an index page may well answer 403 or 404.
        if (!fetched || status >= 400) {
            installer.Log("The package folder's address gave no page (" +
                          (fetched ? wxString::Format("status %ld", status) : FetchErrorText(session, limit, body.size())) +
                          "); there is no post-install script to run.\n");
            return true;
        }
        reply = DisplayTextFromBytes(body);
        return true;
    }
    if (!fetched) return fail(FetchErrorText(session, limit, body.size()));
    if (status >= 400) return fail(wxString::Format(_("The web server answered with status %ld."), status));

    CStepFlags flags = installer.GetStepFlags();
    flags.post_install_script = true;
    installer.SetStepFlags(flags);
    reply = DisplayTextFromBytes(body);
    return true;
}
