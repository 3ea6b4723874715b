#include "engine/ftp_upload_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/ftp_keep_aside.h"
#include "engine/ftp_upload_engine.h"
#include "engine/job_steps.h"
#include "engine/kept_aside.h"
#include "engine/shared_stream_source.h"
#include "transfer/server_text.h"
#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

const char kServerSilentLine[] = "The FTP server does not answer: the remaining items are not deleted\n";

namespace {

// Seconds that the listing of a folder from before the run may take.
const int kFolderListTimeout = 60;

bool IsOctalPermission(const wxString& text)
{
    if (text.empty() || text.length() > 4)
        return false;
    for (wxUniChar c : text) {
        if (c < '0' || c > '7')
            return false;
    }
    return true;
}

} // namespace

wxString TranslateUploadText(const char* text)
{
    // The library's set of texts without a translation is changed without a lock.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return wxString(wxGetTranslation(wxString::FromUTF8(text), wxString("driver")));
}

CFTPThread::CFTPThread(bool use_server_perms, CFTPUploadManager* manager, const CServerCaps& caps, archive* shared,
                       int index, const wxString& root_path, UploadPassMode mode, bool delete_before_upload)
    : wxThread(wxTHREAD_JOINABLE), index(index), root_path(root_path), manager(manager), shared_archive(shared),
      mode(mode), delete_before_upload(delete_before_upload), use_server_perms(use_server_perms), server_caps(caps)
{
}

CFTPThread::~CFTPThread() = default;

void CFTPThread::WaitStartToken()
{
    manager->TakeStart(index);
}

void CFTPThread::WaitReadToken()
{
    manager->TakeReadTurn(read_ticket);
}

void CFTPThread::Join() { Wait(); }

void CFTPThread::SetNoMoreWork(bool none)
{
    std::lock_guard<std::mutex> lock(state_lock);
    out_of_work = none;
}

bool CFTPThread::HasNoMoreWork()
{
    std::lock_guard<std::mutex> lock(state_lock);
    return out_of_work;
}

void CFTPThread::Log(const wxString& text) { manager->Log(text); }

wxString CFTPThread::GetItemURL(const CUploadItem& item)
{
    // A copy: the settings are shared by the items of every thread, and a text conversion of a
    // wxString writes the string's own conversion buffer, even through a const reference.
    // A folder with a line break stays as it is in the address, and every operation refuses it.
    const CInstallTargetSettings s = item.settings.Get();
    return TextFromBytes(s.GetFTPPathURL(std::string()));
}

bool CFTPThread::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                                    int file_no, int file_count)
{
    if (manager->IsFinishing())
        return true;
    manager->PassPauseGate();
    if (manager->IsFinishing())
        return true;
    CTransferListener* target = progress_target.load();
    if (!target) {
        ReleaseCount();  // another thread reports now: this file's bytes are no longer shown on top
        return false;
    }
    return target->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, file, file_no, file_count);
}

void CFTPThread::HoldCount(int size, const wxString& path, int journal_index)
{
    ReleaseCount();
    count_held = true;
    held_size = size;
    held_path = path;
    held_journal_index = journal_index;
}

void CFTPThread::ReleaseCount()
{
    if (!count_held)
        return;
    count_held = false;
    manager->CountProgress(held_size, held_path, held_journal_index);
}

void CFTPThread::OnTransferDone()
{
    if (CTransferListener* target = progress_target.load())
        target->OnTransferDone();
}

void CFTPThread::OnTransferStart()
{
    if (CTransferListener* target = progress_target.load())
        target->OnTransferStart();
}

void* CFTPThread::Entry()
{
    CTransferSession session;
    // An abort of the pass also ends a command that waits on a silent server; once the server
    // has not answered in time, the thread's further commands (a MKD after its CWD, the questions
    // about a file in the way) end at once, so that the error is reported after one time-out.
    session.abort_flag = manager->FinishingFlag();
    session.give_up_when_silent = true;
    if (session.CreateHandle()) {
        switch (mode) {
        case UploadPassMode::Delete: DeleteItems(session); break;
        case UploadPassMode::Permissions: ChangePermissions(session); break;
        default: UploadLoop(session); break;
        }
    } else {
        Log(wxString::Format("Thread %i could not make its FTP connection handle\n", index));
        manager->ReportError(mode, CURLE_FAILED_INIT, TranslateUploadText("Out of memory."));
    }
    session.DestroyHandle();
    return nullptr;
}

namespace {

// Why an operation on path was refused before anything was sent: a line break in the name, or
// else in the folder of the target.
wxString BadNameText(const wxString& path)
{
    const std::string bytes = BytesOf(path);
    if (bytes.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        return TranslateUploadText("The name of the FTP folder contains a line break.");
    return wxString::Format(TranslateUploadText("The name \"%s\" contains a line break."),
                            TextFromBytes(EscapedName(bytes)));
}

}  // namespace

void CFTPThread::Fail(CTransferSession& session, const wxString& operation, const wxString& path, int code,
                      const wxString& detail, bool with_code_line)
{
    wxString text = operation + " " + path + "\n" + wxString::FromUTF8(session.GetErrorText()) + "\n" +
                    "Last response from FTP server: " + session.GetLastFTPResponse() + "\n";
    if (with_code_line)
        text += wxString::Format("FTP response code : %i\n", static_cast<int>(session.GetResponseCode()));
    Log(text);
    wxString reason = detail;
    if (code == kTransferBadName)
        reason = BadNameText(path);
    else if (ServerReplyText(reason).empty())  // no reply came: libcurl says why
        reason = wxString::FromUTF8(session.GetErrorText());
    manager->ReportError(mode, code, reason);
}

bool CFTPThread::MakeFolders(CTransferSession& session, const wxString& url, const wxString& path)
{
    std::vector<wxString> claimed;
    for (size_t pos = 1; pos < path.length(); ++pos) {
        if (path[pos] != '/')
            continue;
        const wxString prefix = path.Left(pos + 1);
        for (;;) {
            const FolderClaim state = manager->ClaimFolder(prefix);
            if (state == FolderClaim::Claimed) {
                claimed.push_back(prefix);
                break;
            }
            if (state == FolderClaim::Exists)
                break;
            if (manager->IsFinishing())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const std::string url_bytes = BytesOf(url);
    for (const wxString& prefix : claimed) {
        const std::string folder = BytesOf(prefix);
        const int cwd = session.FTPChDir(url_bytes.c_str(), folder.c_str(), true);
        if (cwd == CURLE_OK) {
            // It exists: nothing to journal. One that an earlier pass of this run made keeps the
            // entry of that pass, and stays the run's own.
            manager->MarkFolderCreated(prefix);
            continue;
        }
        // Only the server's refusal says that the folder may be missing; without an answer (a
        // lost connection, a time-out) a folder from before the run must not pass for the run's.
        if (!session.FTPChDirRefused()) {
            Fail(session, "Error in CFTPThread::Entry: FTPChDir", prefix, cwd, session.GetLastFTPResponse(), false);
            return false;
        }
        // The folder is the run's own once MKD made it (which it cannot when the folder was
        // there), or when MKD went out and got no answer, so that it may have made it. A folder
        // whose MKD the server refused (4xx or 5xx: not carried out) or never received (the
        // connection or the login failed first) is not journaled, so the roll-back never sends
        // RMD for it.
        const int rc = session.FTPMkDir(url_bytes.c_str(), folder.c_str(), true);
        if (rc != CURLE_OK) {
            const wxString reply = session.GetLastFTPResponse();
            if (session.FTPCommandMayHaveActed())
                manager->JournalFolder(prefix);
            Fail(session, "Error in CFTPThread::Entry: FTPMkDir", prefix, rc, reply, false);
            return false;
        }
        manager->JournalDone(manager->JournalFolder(prefix));
        manager->MarkFolderNew(prefix);
        manager->MarkFolderCreated(prefix);
    }
    if (!path.EndsWith("/"))
        return LearnFolderFiles(session, url, path);
    return true;
}

bool CFTPThread::LearnFolderFiles(CTransferSession& session, const wxString& url, const wxString& path)
{
    const wxString folder = job_steps::FolderPart(path);
    for (;;) {
        const FolderFilesClaim state = manager->ClaimFolderFiles(folder);
        if (state == FolderFilesClaim::Known)
            return true;
        if (state == FolderFilesClaim::Claimed)
            break;
        if (manager->IsFinishing())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (manager->FolderIsNew(folder)) {
        manager->MarkFolderNew(folder);
        return true;
    }
    // A folder from before the run: one listing tells which package files are in the way.
    std::string encoded;
    std::string listing;
    std::set<std::string> names;
    std::set<std::string> taken;
    bool listed = false;
    if (EncodeURLPath(BytesOf(folder), encoded)) {
        const int rc = session.FTPList((BytesOf(url) + encoded).c_str(), listing, kFolderListTimeout, true);
        listed = rc == CURLE_OK && ListedFileNames(listing, names, &taken);
        if (rc != CURLE_OK)
            Log("Unable to list " + folder + ": " + wxString::FromUTF8(session.GetErrorText()) + "\n");
        else if (!listed)
            Log("The listing of " + folder + " could not be read; each file is asked about\n");
    }
    manager->SetFolderFiles(folder, listed, std::move(names), std::move(taken));
    return true;
}

KeptHow CFTPThread::KeepAside(CTransferSession& session, const std::string& url, const CUploadItem& item)
{
    CKeepAsideSteps steps;
    steps.renames = manager->RenamesFiles();
    steps.kept_name = [&](const wxString& path) { return manager->KeptNameFor(path); };
    steps.journal_kept = [&](const wxString& path, const wxString& aside, int size) {
        return manager->JournalKept(path, aside, size);
    };
    steps.journal_done = [&](int j) { manager->JournalDone(j); };
    steps.copy_folder = manager->LocalCopyFolderPath();
    steps.copy_owner = manager->LocalCopyOwner();
    steps.journal_in_place = [&](const wxString& path) { manager->JournalInPlace(path); };
    steps.journal_copied = [&](const wxString& path, const wxString& copy, int size) {
        return manager->JournalCopied(path, copy, size);
    };
    steps.stopping = [&] { return manager->IsFinishing(); };
    steps.log = [&](const wxString& text) { Log(text); };
    steps.report = [&](const wxString& text) { manager->ReportError(mode, -1, text); };
    steps.fail = [&](CTransferSession& own, const wxString& operation, const wxString& path, int code,
                     const wxString& reply) { Fail(own, operation, path, code, reply, true); };
    return KeepFileAside(session, url, item.path, item.size, steps);
}

void CFTPThread::UploadLoop(CTransferSession& session)
{
    for (;;) {
        WaitStartToken();
        if (manager->IsFinishing())
            return;

        CUploadItem item;
        int number = 0;
        uint64_t mark = 0;
        bool have = manager->TakeNextItem(item, number, &mark);
        wxString url;
        // Folder items and the folders above a file are made while this thread holds START.
        while (have) {
            // Nothing of an item is done before its line (and its folders') is on the disk.
            if (!manager->RecordOnDisk(mark))
                return;
            url = GetItemURL(item);
            if (url.empty()) {
                Fail(session, "Error in CFTPThread::Entry: FTP folder of", item.path, kTransferBadName, wxString(),
                     false);
                return;
            }
            if (!MakeFolders(session, url, item.path))
                return;
            if (!item.IsFolder())
                break;
            have = manager->TakeNextItem(item, number, &mark);
        }

        if (!have) {
            // Out of work. The last thread to find the queue empty ends the pass; the others
            // hand START on (a thread still busy finds the queue empty in its turn) and wait.
            SetNoMoreWork(true);
            if (manager->AllOutOfWork()) {
                manager->FinishAll();
                return;
            }
            manager->WakeNext(index);
            manager->WaitUntilFinishing();
            return;
        }
        SetReadTicket(number);

        const bool already = manager->IsAlreadyUploaded(item.path);
        const bool large = item.size >= kLargeUploadFile && !already;
        const bool counts = !already;
        if (!large)
            manager->WakeNext(index);

        if (already) {
            // Done by an earlier pass of this run: no FTP command, its data is skipped.
            WaitReadToken();
            if (manager->IsFinishing())
                return;
            manager->BecomeReader(index);
            wxString error;
            if (!manager->PositionStream(item.path, error)) {
                StreamFailed(item.path, error);
                return;
            }
            manager->SkipCurrentEntry();
            manager->CountProgress(item.size, item.path, -1);
        } else {
            const std::string path_bytes = BytesOf(item.path);
            const std::string url_bytes = BytesOf(url);
            // A small file's bytes are read at its turn before anything is done about it on the
            // server, so that the turn goes on to the next file at once, and never waits for this
            // file's commands (moving a file aside, the wait for the package's end).
            CSharedStreamSource source(manager, this, item.size, item.path, -1, large, counts);
            if (!large && counts && !source.Prefetch()) {
                if (!source.StreamError().empty())
                    StreamFailed(item.path, source.StreamError());
                return;  // the pass is finishing, or the error is reported
            }
            // A file from before the run is moved aside (or journaled as written over) first.
            bool moved = false;
            bool over = false;
            bool copied = false;
            const InTheWay in_way = manager->FileInTheWay(item.path);
            if (in_way == InTheWay::Yes || (in_way == InTheWay::Unknown &&
                                            !session.FTPFileIsMissing(url_bytes.c_str(), path_bytes.c_str(), true))) {
                const KeptHow how = KeepAside(session, url_bytes, item);
                if (how == KeptHow::Failed)
                    return;
                moved = how == KeptHow::Moved;
                copied = how == KeptHow::Copied;
                over = copied || how == KeptHow::WrittenOver;
            }
            // What cannot be taken back (a file from before the run written over or deleted)
            // waits until the package is known good.
            if ((over || delete_before_upload) && !manager->WaitFirstReading())
                return;
            if (delete_before_upload && !moved) {
                const int rc = session.FTPDelete(url_bytes.c_str(), path_bytes.c_str(), true);
                // A file that is not on the server yet is nothing to delete: the 550 that refuses
                // DELE for it is no error.
                if (rc != CURLE_OK) {
                    const wxString reply = session.GetLastFTPResponse();
                    if (!session.FTPFileIsMissing(url_bytes.c_str(), path_bytes.c_str(), true)) {
                        Fail(session, "Error in CFTPThread::Entry: FTPDelete", item.path, rc, reply, true);
                        return;
                    }
                }
            }
            const int j = manager->JournalFile(item.size, item.path);
            source.SetJournalIndex(j);
            session.progress_text = item.path;
            session.progress_index = number;
            session.progress_count = manager->GetFileCount();
            session.upload_buffer_size = large ? kLargeUploadBuffer : 0;
            // An empty file's transfer has no last bytes to hold back (see CSharedStreamSource):
            // it waits whole.
            if (item.size == 0 && !manager->WaitFirstReading())
                return;
            std::string encoded;
            int rc = kTransferBadName;
            if (EncodeURLPath(path_bytes, encoded))
                rc = session.PutFile((url_bytes + encoded).c_str(), &source, this, item.size, true);
            if (!source.StreamError().empty()) {
                StreamFailed(item.path, source.StreamError());
                return;
            }
            if (rc == CURLE_OK) {
                if (!source.Complete()) {
                    if (!source.StreamError().empty())
                        StreamFailed(item.path, source.StreamError());
                    return;
                }
                manager->JournalDone(j);
                // Where a file from before the run was kept aside or copied, what the run wrote
                // there: a later start puts the user's file back over it, and over nothing else.
                if (moved || copied)
                    manager->RecordWritten(session, url_bytes, item.path, item.size);
            } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
                // Stopped, not failed. A stop that reached the transfer through the task's own
                // check point ends the pass as an abort does.
                if (!manager->IsFinishing()) {
                    manager->MarkFailed();
                    manager->FinishAll();
                }
                return;
            } else {
                wxString detail;
                if (session.GetResponseCode() >= 400)
                    detail = session.GetLastFTPResponse();
                else if (rc == CURLE_SEND_ERROR)
                    detail = TranslateUploadText("Perhaps the connection has failed, or the FTP server disk is full.");
                else
                    detail = wxString::FromUTF8(session.GetErrorText());
                Fail(session, "Error in CFTPThread::Entry: PutFile", item.path, rc, detail, true);
                return;
            }
        }
        if (!counts)
            manager->PassReadToken(index);
    }
}

void CFTPThread::StreamFailed(const wxString& path, const wxString& error)
{
    // A first reading beside the pass reads the same bytes and finds the same damage: its report
    // (and the taking back of the pass) is the package's, not this one.
    if (manager->ReadingAhead() && !manager->WaitFirstReading())
        return;
    Log("Error in CFTPThread::Entry: reading the package for " + path + "\n" + error + "\n");
    manager->ReportError(mode, -1, TranslateUploadText("The package archive could not be read.\n") + error);
}

void CFTPThread::DeleteItems(CTransferSession& session)
{
    CUploadItem item;
    int number = 0;
    while (!manager->IsServerLost() && manager->TakeNextItem(item, number)) {
        const std::string url = BytesOf(GetItemURL(item));
        manager->PassPauseGate();
        if (manager->IsFinishing())
            return;
        const std::string path = BytesOf(item.path);
        const int rc = item.IsFolder() ? session.FTPRmDir(url.c_str(), path.c_str(), true)
                                       : session.FTPDelete(url.c_str(), path.c_str(), true);
        if (rc == CURLE_OK) {
            manager->ReportItemDone(index, UploadPassMode::Delete, item.path, 0);
            continue;
        }
        const long code = session.GetResponseCode();
        const wxString reply = session.GetLastFTPResponse();
        // The server refused the command (550 answers a missing name and a refusal alike): what
        // is gone already is deleted; what is still there stays, and the pass goes on.
        if (rc == CURLE_QUOTE_ERROR) {
            std::string name = path;
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            if (session.FTPFileIsMissing(url.c_str(), name.c_str(), true)) {
                manager->ReportItemDone(index, UploadPassMode::Delete, item.path, 0);
                continue;
            }
        } else {
            // No answer (connection lost, time-out): every further command would wait for the
            // same, so the pass stops; what it did not reach stays.
            manager->MarkServerLost();
        }
        Log(wxString::Format("Error deleting %s, FTP response %i\n", item.path, static_cast<int>(code)) +
            wxString::FromUTF8(session.GetErrorText()) + "\n" + "Last response from FTP server: " + reply + "\n");
    }
}

void CFTPThread::ChangePermissions(CTransferSession& session)
{
    const wxString file_mode = ServerFileMode;
    const wxString folder_mode = ServerFolderMode;
    CUploadItem item;
    int number = 0;
    while (manager->TakeNextItem(item, number)) {
        const std::string url = BytesOf(GetItemURL(item));
        const bool is_root = item.path == root_path + "/";
        const wxString& server_mode = item.IsFolder() ? folder_mode : file_mode;
        if (manager->IsFinishing())
            return;

        wxString permission = item.permission;
        if (is_root && use_server_perms)
            permission = wxString::FromUTF8(server_caps.folder_perms);
        bool skip = !is_root && (item.permission == server_mode || (use_server_perms && !item.custom_permissions));
        // An entry without a permission of its own (a zip package) has nothing to set.
        if (!IsOctalPermission(permission))
            skip = true;
        if (skip) {
            manager->ReportItemDone(index, UploadPassMode::Permissions, item.path, 0);
        } else {
            Log("CHMOD " + wxString(item.custom_permissions ? "(custom) " : "") + permission + " " + item.path + "\n");
            const std::string path = BytesOf(item.path);
            const std::string mode_text = BytesOf(permission);
            const int rc = url.empty() ? kTransferBadName
                                       : session.FTPSetPermission(url.c_str(), path.c_str(), mode_text.c_str(), true);
            if (rc == CURLE_OK) {
                manager->ReportItemDone(index, UploadPassMode::Permissions, item.path, 0);
            } else {
                Log("Error in CFTPThread::ChangePermissions " + item.path + "\n" +
                    wxString::FromUTF8(session.GetErrorText()) + "\n" +
                    "Last response from FTP server: " + session.GetLastFTPResponse() + "\n");
                manager->ReportError(UploadPassMode::Permissions, rc,
                                     rc == kTransferBadName ? BadNameText(item.path) : session.GetLastFTPResponse());
                manager->PassPauseGate();  // waits until the task is resumed or stopped
                return;
            }
        }
        manager->PassPauseGate();
    }
}
