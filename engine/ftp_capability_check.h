// The network check of task 2: what the FTP account allows (the capability test), the work
// folders and the two utility files on the target, and the web address under which the web server
// serves the install folder. A local target gets the same folders and files in its folder.
//
// Every path named here is relative to the target's FTP folder (remote) or to the local
// installation folder (local). Everything the check creates is registered as a created item, so
// the tidy-up and the roll-back find it, and its temporary items are written to the target's kept
// record before they are made, so that the next start removes them when this process dies; it
// only ever creates, replaces or deletes files of its own inside its own work folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

class CCheckListener;
class CInstaller;
class CTaskCheckpoint;
class CTransferSession;
class package_config;
struct package_file;

class CNetworkCheck {
public:
    // task may be null (nothing pauses or stops the check) and so may listener.
    CNetworkCheck(CInstaller& installer, const package_config* config, CTaskCheckpoint* task,
                  CCheckListener* listener);
    ~CNetworkCheck();
    CNetworkCheck(const CNetworkCheck&) = delete;
    CNetworkCheck& operator=(const CNetworkCheck&) = delete;

    // The whole check; reports through the check listener.
    void CheckNetwork();

    // The capability test. connected: the FTP server accepted the login; cancelled: the task
    // was told to stop. True when every step passed.
    bool TestFTPCapabilities(CTransferSession& session, wxString& error, bool& connected, bool& cancelled);
    // True when the package folder does not exist yet in the FTP folder.
    bool CheckTargetClash(CTransferSession& session);
    // Before anything else is done on the target: puts back the files that a run on it moved
    // aside and that its record still lists (a run that died in the middle). What it did goes to
    // the log and to the work state, which the page shows; what such a run left that its record
    // does not name is looked for by name, over session (the check's, logged in; none for a local
    // target). False when another live run works on the target, or its record cannot be taken:
    // the check then fails with stop_text, and does nothing on the target.
    bool PutBackEarlierRun(CTransferSession* session);
    // Creates the FTP folder's chain of parents, each level's line in the record of kept files
    // (at the folder the login gives) before its MKD; a MKD that fails is only logged (one
    // without an answer registers its level, which it may have made). False only when a line
    // cannot be written (stop_text says why): nothing more is made then.
    bool CreateFolderChain(CTransferSession& session, wxString& error, wxString& last_reply);
    // True when the package, work and tmp folders exist. Each folder's line (a temporary one for
    // the work and tmp folders) is in the record of kept files before its MKD, and a MKD without
    // an answer registers the folder as the run's, since it may have made it. The work folder is this run's alone: when
    // one of its name is on the target already and this run did not make it (another run of the
    // installer took the same name), the run takes a new work folder name and makes that instead,
    // so that neither run's tidy-up or roll-back deletes the other's files.
    bool CreateWorkFolders(CTransferSession& session, wxString& error, wxString& last_reply);
    // Whether this run made the folder at path (relative to the target) on the current target.
    bool MadeByThisRun(const wxString& path) const;
    // A package with relayed loaders takes the user's ".htaccess" of the package folder away from
    // its name once the clash is accepted, but keeps it first, as the upload keeps a file it
    // replaces (KeepFileAside): moved aside when renames is set, else copied to this computer and
    // then deleted, its line in the record of kept files on the disk before, so that the
    // roll-back and a later start put it back and the tidy-up deletes it. A refused delete is only
    // logged. False when it could not be kept (the record, the copy, a rename without an answer
    // that the folder cannot tell): the file stays where it is and the check fails with stop_text.
    bool KeepAndRemoveHtaccess(CTransferSession& session, bool renames);
    // libcurl's result of the folder creation (0 also when the folder was there).
    int CreateModeTestFolder(CTransferSession& session);
    // True when removed or nothing to remove.
    bool RemoveTmpFolder(CTransferSession& session);
    bool UploadHelperScript(CTransferSession& session, wxString& error, bool retry, int& result_code);
    bool UploadUntarHelper(CTransferSession& session, wxString& error, wxString& log_text);
    // Writes the run's script secret file into the work folder (engine/script_secret.h) and
    // registers it as a utility file; true when written.
    bool UploadScriptSecret(CTransferSession& session, wxString& error);
    // Registers work folder + "/" + name as a created, temporary file.
    void RegisterUtilityFile(const wxString& name);
    // Searches the web address of the install folder; reports OnWebServerFound. A stopped task
    // ends its request at once and stores no address.
    void FindWebAddress();

    // Writes text to path ("wb"); true when the file was opened and every byte written.
    // error_no receives errno of a failure.
    static bool WriteLocalFile(const wxString& path, const std::string& text, int* error_no = nullptr);
    // True unless the host cannot be resolved, reached or answered in time. With stop_point, a
    // stop of that task ends the request within about a second (false then).
    static bool TestWebHost(const wxString& base, CTaskCheckpoint* stop_point = nullptr);
    // True when the helper at address answered exactly "pong" to "?cmd=ping". stop_point as above.
    static bool PingHelper(const wxString& address, int& result_code, int& http_status, bool retry,
                           CTaskCheckpoint* stop_point = nullptr);

    // The web host that goes with an FTP host: the labels up to and including the first that is
    // "ftp", or the first label when it ends with "ftp", are dropped (ftp.example.com and
    // myftp.example.com give example.com, www.ftp.example.com gives example.com); the host stays
    // as it is when no label is so, when "ftp" is only inside a word (files.myftpsite.com,
    // upload.swiftpages.net), and when fewer than two labels would be left (ftp.com).
    static wxString WebHostOf(const wxString& ftp_host);
    // The bases tried in order: "http://", "http://www." and "http://ns." + host.
    static std::vector<wxString> WebBasesOf(const wxString& host);
    // The folder without its leading component: /home/site/www/ gives /site/www/, /www/ gives "/".
    static wxString DropLeadingFolder(const wxString& folder);

    // The check's addresses (built from the context's current target).
    wxString FTPAddress() const;      // with login, port and FTP folder; ends with "/"
    wxString ServerAddress() const;   // with login and port, without the FTP folder
    wxString LocalPath(const wxString& relative) const;

    // True when a libcurl result says that no data connection could be made in the current mode,
    // so that the other mode may work.
    static bool IsDataConnectionFailure(int code);

private:
    bool KeepGoing();
    void Log(const wxString& text);
    wxString Masked(const wxString& text) const;
    // Uploads file into the work folder as UploadUtility does and registers it for the tidy-up;
    // error says why not.
    bool UploadWorkFile(CTransferSession& session, const package_file& file, bool retry, int& result_code,
                        wxString& error);
    bool UploadUtility(CTransferSession& session, const package_file& file, bool retry, int& result_code,
                       int& error_no);
    bool SetPermissionProbe(CTransferSession& session);
    bool ListFTPFolder(CTransferSession& session, std::string& listing);
    // Writes a temporary item (path relative to the target) to the target's kept record before it
    // is made, so that the next start removes it when this process dies before its tidy-up.
    // False when it could not be written: the item must not be made (stop_text says why).
    bool RecordTemporary(const wxString& path, bool folder);
    // The same for a folder the run may make that stays (the package folder; with of_login a
    // level of the FTP folder, relative to the folder the login gives).
    bool RecordFolder(const wxString& path, bool of_login);

    CInstaller& installer;
    const package_config* config;
    CTaskCheckpoint* task;
    CCheckListener* listener;
    // Why the check must stop before it does anything more on the target: the record of kept
    // files cannot be written, or another run works on the target. Shown instead of the step's
    // own failure text.
    wxString stop_text;
};
