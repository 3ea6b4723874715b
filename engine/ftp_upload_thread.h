// One FTP thread of an upload, delete or permission pass, and the items that its manager queues
// for the threads (see engine/ftp_upload_engine.h for how a pass works).
#pragma once

#include <atomic>
#include <mutex>

#include <wx/string.h>
#include <wx/thread.h>

#include "engine/ftp_keep_aside.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "package/archive.h"
#include "transfer/transfer_session.h"

class CFTPUploadManager;

// The log line of a deletion (delete pass, tidy-up, roll-back) that found the FTP server silent
// (connection lost, or no answer in time): what it had not reached yet is not tried, since each
// item would wait for the same.
extern const char kServerSilentLine[];

// What a pass does with its items (see engine/ftp_upload_engine.h).
enum class UploadPassMode { Upload = 0, Delete = 2, Permissions = 3 };

// One queued item (copied by value).
struct CUploadItem {
    // The target; gives the FTP address, with user and password, of every operation on the item.
    // Shared with the other items and journal entries of the same target.
    CTargetRef settings;
    // Relative to the FTP folder of settings; a path that ends with "/" is a folder.
    wxString path;
    // Octal text such as "755"; empty when the archive gives none (zip).
    wxString permission;
    // The archive entry has the sticky bit: its own permission is applied even when the package
    // keeps the server's permissions.
    bool custom_permissions = false;
    int size = 0;  // bytes of a file, 0 for a folder

    bool IsFolder() const { return path.EndsWith("/"); }
};

// One FTP thread of a pass (joinable; created, started, joined and deleted by its manager).
class CFTPThread : public wxThread, public CTransferListener {
public:
    CFTPThread(bool use_server_perms, CFTPUploadManager* manager, const CServerCaps& caps, archive* shared, int index,
               const wxString& root_path, UploadPassMode mode, bool delete_before_upload);
    ~CFTPThread() override;

    // START and READ are the manager's (see CFTPUploadManager::TakeStart); both waits end, too,
    // when the pass is finishing, which the caller checks next.
    void WaitStartToken();
    // Waits for the READ turn of the file this thread took last (SetReadTicket).
    void WaitReadToken();
    void SetReadTicket(int number) { read_ticket = number; }
    // Waits for the thread to end.
    void Join();

    void SetNoMoreWork(bool none);
    bool HasNoMoreWork();
    void StartReporting(CTransferListener* target) { progress_target = target; }
    void StopReporting() { progress_target = nullptr; }
    void Log(const wxString& text);

    // The FTP address, with user and password, of the item's target; always ends with "/".
    static wxString GetItemURL(const CUploadItem& item);

    // CTransferListener: the progress of this thread's own transfers.
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override;
    void OnTransferDone() override;
    void OnTransferStart() override;
    void SetDownloadMode(bool) override {}

    int GetIndex() const { return index; }

protected:
    void* Entry() override;
    void OnExit() override {}

private:
    void UploadLoop(CTransferSession& session);
    void DeleteItems(CTransferSession& session);
    void ChangePermissions(CTransferSession& session);
    // Claims and creates the folders above path; false when the thread is to end.
    bool MakeFolders(CTransferSession& session, const wxString& url, const wxString& path);
    // Makes sure the files of the folder that holds path are known (listed once, see
    // CFTPUploadManager::ClaimFolderFiles); false when the thread is to end.
    bool LearnFolderFiles(CTransferSession& session, const wxString& url, const wxString& path);
    // A file from before the run is at the item's path: kept aside (KeepFileAside, with this
    // pass's record, journal and reports).
    KeptHow KeepAside(CTransferSession& session, const std::string& url, const CUploadItem& item);
    // Logs a failed operation and reports it; the thread then ends.
    void Fail(CTransferSession& session, const wxString& operation, const wxString& path, int code,
              const wxString& detail, bool with_code_line);
    // A file read whole ahead of its transfer is in memory before a byte of it is sent, while this
    // thread may go on reporting the transfer's own count on top of the finished files' bytes. Its
    // bytes therefore join the pass's count (CFTPUploadManager::CountProgress) only once this
    // thread no longer reports (another thread took READ) or its transfer has ended, so that no
    // file is counted twice and the overall count never passes the pass's total. This thread only.
    void HoldCount(int size, const wxString& path, int journal_index);
    // The shared stream failed at path: reported, unless the first reading beside the pass finds
    // the package damaged (or the pass is finishing).
    void StreamFailed(const wxString& path, const wxString& error);
    void ReleaseCount();

    int index;
    int read_ticket = 0;  // the file number of this thread's current file
    std::mutex state_lock;
    bool out_of_work = false;
    wxString root_path;
    CFTPUploadManager* manager;
    archive* shared_archive;
    std::atomic<CTransferListener*> progress_target{nullptr};
    UploadPassMode mode;
    bool delete_before_upload;
    bool use_server_perms;
    CServerCaps server_caps;
    bool count_held = false;  // HoldCount: this thread's own
    int held_size = 0;
    wxString held_path;
    int held_journal_index = -1;

    friend class CSharedStreamSource;
};

// The program's text for a message of a pass, through the "driver" catalog; safe on any thread.
wxString TranslateUploadText(const char* text);
