#include "engine/ftp_upload_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/installer_log.h"
#include "engine/text_bytes.h"
#include "package/entry_names.h"

namespace {

// Files of this size and more pass START only when their last bytes are being read.
constexpr int kLargeFile = 16384;

wxString TranslateText(const char* text)
{
    // The library's set of texts without a translation is changed without a lock.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return wxString(wxGetTranslation(wxString::FromUTF8(text), wxString("driver")));
}

int AddSaturated(int a, int b)
{
    const long long sum = static_cast<long long>(a) + b;
    if (sum > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(sum);
}

// The item path of an archive name: the archive's top folder becomes root_path (the "/" is
// dropped too when root_path is empty); a name without "/" stays as it is.
wxString ItemPathOf(const std::string& name, const wxString& root_path)
{
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return TextFromBytes(name);
    if (root_path.empty())
        return TextFromBytes(name.substr(slash + 1));
    return root_path + TextFromBytes(name.substr(slash));
}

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

wxString FileNamePart(const wxString& path)
{
    if (path.EndsWith("/"))
        return wxString();
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

} // namespace

// ---- semaphore ----

void CCountingSemaphore::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

void CCountingSemaphore::Post()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    posted_.notify_one();
}

int UploadChunkSize(int kib_per_s)
{
    if (kib_per_s <= 12)
        return 1024;
    if (kib_per_s <= 24)
        return 4096;
    return 8192;
}

// ---- the data source of one file upload ----

// Reads the file's bytes from the archive stream that the threads of the pass share. The first
// read waits for the thread's READ token; once the file's data is read, READ goes on to the next
// thread while the transfer may still be finishing. A large file passes START to the next thread
// when fewer than 16384 of its bytes remain, a small one before its first read (by its thread).
class CSharedStreamSource : public CUploadSource {
public:
    CSharedStreamSource(CFTPUploadManager* manager, CFTPThread* thread, int size, const wxString& path,
                        int journal_index, bool wake_early, bool counts, int chunk)
        : manager(manager), thread(thread), index(thread->GetIndex()), size(size), path(path),
          journal_index(journal_index), wake_early(wake_early), counts(counts), chunk(chunk)
    {
    }

    int BytesConsumed() override { return consumed; }

    size_t Read(void* buffer, size_t item_size, size_t count) override
    {
        if (finished)
            return 0;
        if (!started) {
            thread->WaitReadToken();
            started = true;
            manager->BecomeReader(index);
        }
        if (manager->IsFinishing()) {
            manager->Log(wxString::Format("Thread %i is aborting its read op (path %s)\n", index, path));
            return CURL_READFUNC_ABORT;
        }
        if (!Position())
            return CURL_READFUNC_ABORT;
        const size_t want = std::min(static_cast<size_t>(chunk), item_size * count);
        const size_t n = want ? stream->read(buffer, want) : 0;
        if (n == 0 && want != 0 && (stream->failed() || consumed < size)) {
            stream_error = stream->failed() ? TextFromBytes(stream->error())
                                            : wxString("the entry's data ends before its size");
            return CURL_READFUNC_ABORT;
        }
        consumed += static_cast<int>(n);
        if (wake_early && !woke_next && consumed + kLargeFile > size) {
            manager->WakeNext(index);
            woke_next = true;
        }
        // libcurl asks for nothing beyond the declared size, so the end of the data is reached
        // either by a read that returns 0 or by the last byte of the size.
        if (counts && !finished && (n == 0 || consumed >= size))
            Finish();
        return n;
    }

    // After a successful transfer: makes sure that the file's turn at the stream is over (a
    // transfer that never asked for data still moves the stream past the entry) and that the
    // tokens have gone on. False when the pass is finishing or the stream failed.
    bool Complete()
    {
        if (!counts || finished)
            return stream_error.empty();
        if (!started) {
            thread->WaitReadToken();
            started = true;
            if (manager->IsFinishing())
                return false;
            manager->BecomeReader(index);
        }
        if (!Position())
            return false;
        manager->SkipCurrentEntry();
        if (wake_early && !woke_next) {
            manager->WakeNext(index);
            woke_next = true;
        }
        Finish();
        return true;
    }

    const wxString& StreamError() const { return stream_error; }

private:
    bool Position()
    {
        if (positioned)
            return stream != nullptr;
        positioned = true;
        stream = manager->PositionStream(path, stream_error);
        return stream != nullptr;
    }

    void Finish()
    {
        manager->CountProgress(size, path, journal_index);
        finished = true;
        manager->PassReadToken(index);
    }

    CFTPUploadManager* manager;
    CFTPThread* thread;
    int index;
    int size;
    wxString path;
    int journal_index;
    bool wake_early;
    bool counts;
    int chunk;
    archive_stream* stream = nullptr;
    bool started = false;
    bool positioned = false;
    bool woke_next = false;
    bool finished = false;
    int consumed = 0;
    wxString stream_error;
};

// ---- CFTPThread ----

CFTPThread::CFTPThread(bool use_server_perms, CFTPUploadManager* manager, const CServerCaps& caps, archive* shared,
                       int index, const wxString& root_path, int mode, bool delete_before_upload)
    : wxThread(wxTHREAD_JOINABLE), index(index), root_path(root_path), manager(manager), shared_archive(shared),
      mode(mode), delete_before_upload(delete_before_upload), use_server_perms(use_server_perms), server_caps(caps)
{
}

CFTPThread::~CFTPThread() = default;

void CFTPThread::ReleaseTokens()
{
    start_token.Post();
    read_token.Post();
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
    const CInstallTargetSettings& s = item.settings;
    std::string dir;
    if (!EncodeURLPath(BytesOf(s.ftp_dir), dir))
        return wxString();  // a folder with a line break: every operation is refused
    wxString url = s.GetFTPLoginURL() + wxString::Format(":%d/", static_cast<int>(s.ftp_port)) +
                   wxString::FromUTF8(dir.c_str());
    if (!url.EndsWith("/"))
        url += "/";
    return url;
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
    return target ? target->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, file, file_no, file_count) : false;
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
    if (session.CreateHandle()) {
        switch (mode) {
        case kPassDelete: DeleteItems(session); break;
        case kPassPermissions: ChangePermissions(session); break;
        default: UploadLoop(session); break;
        }
    } else {
        Log(wxString::Format("Thread %i could not make its FTP connection handle\n", index));
        manager->ReportError(mode, CURLE_FAILED_INIT, TranslateText("Out of memory."));
    }
    session.DestroyHandle();
    return nullptr;
}

void CFTPThread::Fail(CTransferSession& session, const wxString& operation, const wxString& path, int code,
                      const wxString& detail, bool with_code_line)
{
    wxString text = operation + " " + path + "\n" + wxString::FromUTF8(session.GetErrorText()) + "\n" +
                    "Last response from FTP server: " + session.GetLastFTPResponse() + "\n";
    if (with_code_line)
        text += wxString::Format("FTP response code : %i\n", static_cast<int>(session.GetResponseCode()));
    Log(text);
    manager->ReportError(mode, code, detail);
}

bool CFTPThread::MakeFolders(CTransferSession& session, const wxString& url, const wxString& path)
{
    std::vector<wxString> claimed;
    for (size_t pos = 1; pos < path.length(); ++pos) {
        if (path[pos] != '/')
            continue;
        const wxString prefix = path.Left(pos + 1);
        for (;;) {
            const int state = manager->ClaimFolder(prefix);
            if (state == 0) {
                claimed.push_back(prefix);
                break;
            }
            if (state == 1)
                break;
            if (manager->IsFinishing())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const std::string url_bytes = BytesOf(url);
    for (const wxString& prefix : claimed) {
        const std::string folder = BytesOf(prefix);
        if (session.FTPChDir(url_bytes.c_str(), folder.c_str(), true) == CURLE_OK) {
            manager->MarkFolderCreated(prefix);  // it exists already: nothing to journal
            continue;
        }
        const int j = manager->JournalFolder(prefix);
        const int rc = session.FTPMkDir(url_bytes.c_str(), folder.c_str(), true);
        if (rc != CURLE_OK) {
            Fail(session, "Error in CFTPThread::Entry: FTPMkDir", prefix, rc, session.GetLastFTPResponse(), false);
            return false;
        }
        manager->MarkFolderCreated(prefix);
        manager->JournalDone(j);
    }
    return true;
}

void CFTPThread::UploadLoop(CTransferSession& session)
{
    for (;;) {
        WaitStartToken();
        if (manager->IsFinishing())
            return;

        CUploadItem item;
        int number = 0;
        bool have = manager->TakeNextItem(item, number);
        wxString url;
        // Folder items and the folders above a file are made while this thread holds START.
        while (have) {
            url = GetItemURL(item);
            if (!MakeFolders(session, url, item.path))
                return;
            if (!item.IsFolder())
                break;
            have = manager->TakeNextItem(item, number);
        }

        if (!have) {
            // Out of work: keep both tokens going round until every thread is out of work.
            SetNoMoreWork(true);
            for (;;) {
                WaitReadToken();
                if (manager->IsFinishing())
                    return;
                manager->WakeNext(index);
                manager->PassReadToken(index);
                WaitStartToken();
                if (manager->IsFinishing())
                    return;
            }
        }

        const bool already = manager->IsAlreadyUploaded(item.path);
        const bool large = item.size >= kLargeFile && !already;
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
                Log("Error in CFTPThread::Entry: reading the package at " + item.path + "\n" + error + "\n");
                manager->ReportError(mode, -1, TranslateText("The package archive could not be read.\n") + error);
                return;
            }
            manager->SkipCurrentEntry();
            manager->CountProgress(item.size, item.path, -1);
        } else {
            const std::string path_bytes = BytesOf(item.path);
            const std::string url_bytes = BytesOf(url);
            if (delete_before_upload) {
                const int rc = session.FTPDelete(url_bytes.c_str(), path_bytes.c_str(), true);
                if (rc != CURLE_OK) {
                    Fail(session, "Error in CFTPThread::Entry: FTPDelete", item.path, rc,
                         session.GetLastFTPResponse(), true);
                    return;
                }
            }
            const int j = manager->JournalFile(item.size, item.path);
            CSharedStreamSource source(manager, this, item.size, item.path, j, large, counts,
                                       UploadChunkSize(manager->GetSpeed()));
            session.progressText = item.path;
            session.progressIndex = number;
            session.progressCount = manager->GetPassFileCount();
            std::string encoded;
            int rc = kTransferBadName;
            if (EncodeURLPath(path_bytes, encoded))
                rc = session.PutFile((url_bytes + encoded).c_str(), &source, this, item.size, true);
            if (!source.StreamError().empty()) {
                Log("Error in CFTPThread::Entry: reading the package for " + item.path + "\n" +
                    source.StreamError() + "\n");
                manager->ReportError(mode, -1,
                                     TranslateText("The package archive could not be read.\n") + source.StreamError());
                return;
            }
            if (rc == CURLE_OK) {
                if (!source.Complete()) {
                    if (!source.StreamError().empty())
                        manager->ReportError(mode, -1, TranslateText("The package archive could not be read.\n") +
                                                           source.StreamError());
                    return;
                }
                manager->JournalDone(j);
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
                    detail = TranslateText("Perhaps the connection has failed, or the FTP server disk is full.");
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

void CFTPThread::DeleteItems(CTransferSession& session)
{
    CUploadItem item;
    int number = 0;
    while (manager->TakeNextItem(item, number)) {
        const std::string url = BytesOf(GetItemURL(item));
        manager->PassPauseGate();
        if (manager->IsFinishing())
            return;
        const std::string path = BytesOf(item.path);
        const int rc = item.IsFolder() ? session.FTPRmDir(url.c_str(), path.c_str(), true)
                                       : session.FTPDelete(url.c_str(), path.c_str(), true);
        if (rc == CURLE_OK)
            manager->ReportItemDone(index, kPassDelete, item.path, 0);
        // A delete that fails is left as it is; the roll-back goes on.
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
            manager->ReportItemDone(index, kPassPermissions, item.path, 0);
        } else {
            Log("CHMOD " + wxString(item.custom_permissions ? "(custom) " : "") + permission + " " + item.path + "\n");
            const std::string path = BytesOf(item.path);
            const std::string mode_text = BytesOf(permission);
            const int rc = session.FTPSetPermission(url.c_str(), path.c_str(), mode_text.c_str(), true);
            if (rc == CURLE_OK) {
                manager->ReportItemDone(index, kPassPermissions, item.path, 0);
            } else {
                Log("Error in CFTPThread::ChangePermissions " + item.path + "\n" +
                    wxString::FromUTF8(session.GetErrorText()) + "\n" +
                    "Last response from FTP server: " + session.GetLastFTPResponse() + "\n");
                manager->ReportError(kPassPermissions, rc, session.GetLastFTPResponse());
                manager->PassPauseGate();  // waits until the task is resumed or stopped
                return;
            }
        }
        manager->PassPauseGate();
    }
}

// ---- CFTPUploadManager ----

CFTPUploadManager::CFTPUploadManager(bool use_server_perms, bool chmod_in_one_pass, const CServerCaps& caps,
                                     CTransferListener* progress_listener, CInstallerListener* installer_listener,
                                     CInstallerLog* log, const wxString& root_path)
    : use_server_perms(use_server_perms), chmod_in_one_pass(chmod_in_one_pass), server_caps(caps),
      progress_listener(progress_listener), installer_listener(installer_listener), log(log), root_path(root_path)
{
    std::memset(&entry, 0, sizeof(entry));
}

CFTPUploadManager::~CFTPUploadManager()
{
    // A pass always joins its threads before it returns; this only guards against misuse.
    FinishAll();
    JoinThreads();
}

bool CFTPUploadManager::QueueArchive(const CInstallTargetSettings& settings, archive& reader)
{
    total_bytes = 0;
    file_count = 0;
    queue_error.clear();
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        queue.clear();
        queue_head = 0;
    }
    std::string why;
    if (!root_path.empty() && !is_safe_entry_name(BytesOf(root_path) + "/", &why)) {
        queue_error = "package folder name '" + root_path + "': " + TextFromBytes(why);
        return false;
    }
    archive_entry e;
    while (reader.Next(e)) {
        const std::string name = e.name;
        if (!is_safe_entry_name(name, &why)) {
            queue_error = TextFromBytes(printable_name(name)) + ": " + TextFromBytes(why);
            std::lock_guard<std::mutex> lock(queue_lock);
            queue.clear();
            return false;
        }
        total_bytes = AddSaturated(total_bytes, std::max<int32_t>(e.size, 0));
        if (name.back() != '/')
            ++file_count;
        const wxString path = ItemPathOf(name, root_path);
        if (!path.empty()) {
            CUploadItem item;
            item.settings = settings;
            item.path = path;
            item.permission = TextFromBytes(e.perm_text);
            item.custom_permissions = std::strlen(e.mode_text) >= 10 && (e.mode_text[9] == 't' || e.mode_text[9] == 'T');
            item.size = item.IsFolder() ? 0 : std::max<int32_t>(e.size, 0);
            std::lock_guard<std::mutex> lock(queue_lock);
            queue.push_back(item);
        }
        reader.SkipEntryData(e);
    }
    if (reader.failed()) {
        queue_error = TextFromBytes(reader.error());
        std::lock_guard<std::mutex> lock(queue_lock);
        queue.clear();
        return false;
    }
    return true;
}

void CFTPUploadManager::GetUploadedItems(std::vector<CUploadItem>& list)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    list = queue;
}

bool CFTPUploadManager::BeginPass()
{
    std::lock_guard<std::mutex> lock(pass_mutex);
    if (pass_running || finishing)
        return false;
    pass_running = true;
    return true;
}

void CFTPUploadManager::EndPass()
{
    std::lock_guard<std::mutex> lock(pass_mutex);
    pass_running = false;
    pass_ended.notify_all();
}

bool CFTPUploadManager::StartThreads(int count, int mode, bool delete_before_upload)
{
    count = std::max(count, 1);
    for (int i = 0; i < count; ++i) {
        auto* thread = new CFTPThread(use_server_perms, this, server_caps, shared_archive, i, root_path, mode,
                                      delete_before_upload);
        if (thread->Create() != wxTHREAD_NO_ERROR) {
            delete thread;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(threads_lock);
            if (finishing) {
                delete thread;  // created, never run
                break;
            }
            threads.push_back(thread);
        }
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            // It never runs: take it out again; the ring is the threads that do.
            std::lock_guard<std::mutex> lock(threads_lock);
            threads.pop_back();
            delete thread;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(threads_lock);
    if (threads.empty() && !finishing)
        Log("The FTP threads of the pass could not be started\n");
    return !threads.empty();
}

void CFTPUploadManager::JoinThreads()
{
    std::vector<CFTPThread*> joined;
    {
        std::lock_guard<std::mutex> lock(threads_lock);
        joined = threads;
    }
    for (CFTPThread* thread : joined)
        thread->Join();
    {
        std::lock_guard<std::mutex> lock(threads_lock);
        threads.clear();
    }
    for (CFTPThread* thread : joined)
        delete thread;
}

CFTPThread* CFTPUploadManager::ThreadAt(int index)
{
    // threads_lock is held by the caller.
    if (threads.empty())
        return nullptr;
    return threads[static_cast<size_t>(index) % threads.size()];
}

bool CFTPUploadManager::Run(int count, const CInstallTargetSettings& settings, int kind, bool delete_before_upload)
{
    if (!BeginPass())
        return false;
    template_settings = settings;
    target_kind = kind;
    next_file_number = 0;
    std::memset(&entry, 0, sizeof(entry));
    stream_ended = false;
    {
        std::lock_guard<std::mutex> lock(folder_lock);
        folder_states.clear();
    }
    if (StartThreads(count, kPassUpload, delete_before_upload)) {
        {
            std::lock_guard<std::mutex> lock(threads_lock);
            if (CFTPThread* first = ThreadAt(0)) {
                first->StartReporting(this);
                first->GiveStartToken();
                first->GiveReadToken();
            }
        }
        JoinThreads();
    } else {
        failed = true;
    }
    const bool ok = !failed && !ErrorReported();
    EndPass();
    return ok;
}

bool CFTPUploadManager::RunWave(int count, int mode)
{
    if (StartThreads(count, mode, false))
        JoinThreads();
    else
        failed = true;
    return true;
}

bool CFTPUploadManager::RunPass(int count, const std::vector<CUploadItem>& items, int mode)
{
    if (!BeginPass())
        return false;
    {
        std::lock_guard<std::mutex> lock(report_lock);
        pass_items = static_cast<int>(items.size());
        done_items = 0;
        done_bytes = 0;
    }
    std::vector<CUploadItem> remaining;
    remaining.reserve(items.size());
    for (const CUploadItem& item : items) {
        // Paths come from this run's own queue and journal; a path that could leave the FTP
        // folder is never acted on all the same.
        if (is_safe_entry_name(BytesOf(item.path)))
            remaining.push_back(item);
        else
            Log("Skipping an unsafe path: " + TextFromBytes(printable_name(BytesOf(item.path))) + "\n");
    }

    auto run_wave = [&](std::vector<CUploadItem> wave) {
        {
            std::lock_guard<std::mutex> lock(queue_lock);
            queue = std::move(wave);
            queue_head = 0;
            next_file_number = 0;
        }
        RunWave(count, mode);
    };

    if (mode == kPassPermissions && chmod_in_one_pass) {
        if (!finishing && !remaining.empty())
            run_wave(remaining);
    } else {
        while (!finishing && !remaining.empty()) {
            // This wave: the items with nothing else of the remaining ones inside them. In path
            // order, whatever lies inside folder P follows P (and its duplicates) directly.
            std::vector<size_t> order(remaining.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](size_t a, size_t b) { return remaining[a].path < remaining[b].path; });
            std::vector<bool> innermost(remaining.size(), true);
            for (size_t k = 0; k < order.size(); ++k) {
                const wxString& p = remaining[order[k]].path;
                if (!p.EndsWith("/"))
                    continue;
                size_t m = k + 1;
                while (m < order.size() && remaining[order[m]].path == p)
                    ++m;
                if (m < order.size() && remaining[order[m]].path.StartsWith(p))
                    innermost[order[k]] = false;
            }
            std::vector<CUploadItem> wave, rest;
            for (size_t i = 0; i < remaining.size(); ++i)
                (innermost[i] ? wave : rest).push_back(remaining[i]);
            remaining.swap(rest);
            run_wave(std::move(wave));
        }
    }
    const bool ok = !failed && !ErrorReported();
    EndPass();
    return ok;
}

void CFTPUploadManager::Abort()
{
    failed = true;
    FinishAll();
    std::unique_lock<std::mutex> lock(pass_mutex);
    pass_ended.wait(lock, [&] { return !pass_running; });
}

void CFTPUploadManager::ClosePauseGate()
{
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_closed = true;
}

void CFTPUploadManager::OpenPauseGate()
{
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_closed = false;
        gate_opened.notify_all();
    }
    // After an error the pass cannot go on (the failed thread's tokens are gone): resuming it
    // ends it, so that nothing waits for tokens that never come.
    if (ErrorReported())
        FinishAll();
}

bool CFTPUploadManager::PassPauseGate()
{
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_opened.wait(lock, [&] { return !gate_closed || finishing; });
    return true;
}

bool CFTPUploadManager::ErrorReported()
{
    std::lock_guard<std::mutex> lock(error_lock);
    return error_reported;
}

void CFTPUploadManager::Log(const wxString& text)
{
    std::lock_guard<std::mutex> lock(log_lock);
    if (log)
        log->WriteString(text);
}

bool CFTPUploadManager::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                           const wxString& file, int file_no, int file_count_)
{
    return progress_listener ? progress_listener->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, file, file_no,
                                                                     file_count_)
                             : false;
}

void CFTPUploadManager::OnTransferDone()
{
    if (progress_listener)
        progress_listener->OnTransferDone();
}

void CFTPUploadManager::OnTransferStart()
{
    if (progress_listener)
        progress_listener->OnTransferStart();
}

bool CFTPUploadManager::TakeNextItem(CUploadItem& item, int& number)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    if (queue_head >= queue.size())
        return false;
    item = queue[queue_head++];
    number = next_file_number;
    if (!item.IsFolder())
        ++next_file_number;
    return true;
}

int CFTPUploadManager::ClaimFolder(const wxString& path)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    auto found = folder_states.find(path);
    if (found == folder_states.end()) {
        folder_states[path] = 2;
        return 0;
    }
    return found->second;
}

void CFTPUploadManager::MarkFolderCreated(const wxString& path)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    folder_states[path] = 1;
}

int CFTPUploadManager::JournalFolder(const wxString& path)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    return log ? log->AddJournalEntry(target_kind, kJournalFolder, path, template_settings, 0) : -1;
}

void CFTPUploadManager::JournalDone(int index)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    if (log && index != -1)
        log->SetDone(index);
}

int CFTPUploadManager::JournalFile(int size, const wxString& path)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    if (!log || log->IsDone(target_kind, path))
        return -1;
    return log->AddJournalEntry(target_kind, kJournalFile, path, template_settings, size);
}

bool CFTPUploadManager::IsAlreadyUploaded(const wxString& path)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    return log && log->IsDone(target_kind, path);
}

void CFTPUploadManager::CountProgress(int size, const wxString&, int index)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    if (!progress_listener)
        return;
    if (index != -1)
        progress_listener->moved_base = AddSaturated(progress_listener->moved_base, size);
    progress_listener->done_base = AddSaturated(progress_listener->done_base, size);
}

archive_stream* CFTPUploadManager::PositionStream(const wxString& expected_path, wxString& error)
{
    // Only the holder of READ gets here, so the archive and entry need no lock of their own.
    if (!shared_archive) {
        error = "no package stream";
        return nullptr;
    }
    for (;;) {
        if (stream_ended || !shared_archive->Next(entry)) {
            stream_ended = true;
            error = shared_archive->failed() ? TextFromBytes(shared_archive->error())
                                             : wxString("the package archive ends before ") + expected_path;
            return nullptr;
        }
        const size_t length = std::strlen(entry.name);
        if (length == 0 || entry.name[length - 1] != '/')
            break;
    }
    // The queue was made from the same archive; a stream that does not agree with it is refused
    // rather than uploaded under another file's name.
    if (ItemPathOf(entry.name, root_path) != expected_path) {
        stream_ended = true;
        error = "the package archive does not match its first reading at " + expected_path;
        return nullptr;
    }
    return shared_archive->GetEntryStream();
}

void CFTPUploadManager::SkipCurrentEntry()
{
    if (shared_archive)
        shared_archive->SkipEntryData(entry);
}

void CFTPUploadManager::BecomeReader(int index)
{
    if (progress_listener)
        progress_listener->last_done = 0;
    std::lock_guard<std::mutex> lock(threads_lock);
    if (CFTPThread* thread = ThreadAt(index))
        thread->StartReporting(this);
}

void CFTPUploadManager::WakeNext(int index)
{
    std::lock_guard<std::mutex> lock(threads_lock);
    if (CFTPThread* next = ThreadAt(index + 1))
        next->GiveStartToken();
}

void CFTPUploadManager::PassReadToken(int index)
{
    if (AllOutOfWork()) {
        FinishAll();
        return;
    }
    std::lock_guard<std::mutex> lock(threads_lock);
    if (CFTPThread* thread = ThreadAt(index))
        thread->StopReporting();
    if (CFTPThread* next = ThreadAt(index + 1))
        next->GiveReadToken();
}

void CFTPUploadManager::FinishAll()
{
    {
        std::lock_guard<std::mutex> lock(threads_lock);
        finishing = true;
        for (CFTPThread* thread : threads)
            thread->ReleaseTokens();
    }
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_opened.notify_all();
}

bool CFTPUploadManager::AllOutOfWork()
{
    std::lock_guard<std::mutex> lock(threads_lock);
    for (CFTPThread* thread : threads) {
        if (!thread->HasNoMoreWork())
            return false;
    }
    return true;
}

void CFTPUploadManager::ReportItemDone(int, int mode, const wxString& path, int size)
{
    std::lock_guard<std::mutex> lock(report_lock);
    done_items += 1;
    done_bytes = AddSaturated(done_bytes, size);
    if (mode == kPassDelete && delete_listener)
        delete_listener->OnDeleteProgress(kProgressDeleteFTP, pass_items - done_items - 1, file_count,
                                          FileNamePart(path), done_items, pass_items);
    else if (mode == kPassPermissions && permission_listener)
        permission_listener->OnPermissionProgress(kProgressPermissions, path, done_items - 1, pass_items);
}

void CFTPUploadManager::ReportError(int mode, int code, const wxString& detail, bool offer_send_log, bool retry_mode)
{
    {
        std::lock_guard<std::mutex> lock(error_lock);
        if (error_reported)
            return;  // only the first error of a pass reaches the window
        error_reported = true;
    }
    wxString text;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)
        text = TranslateText("The connection with the FTP server has been lost.\n");
    else if (code == CURLE_OPERATION_TIMEDOUT)
        text = TranslateText("The FTP connection timed out.");
    else
        text = TranslateText("An error was encountered while uploading files to the FTP server.\n") + "\n" + detail;
    ClosePauseGate();
    if (!installer_listener)
        return;
    if (mode == kPassUpload)
        installer_listener->OnMessage(kMessageUpload, text, offer_send_log, retry_mode, -1);
    else if (mode == kPassPermissions)
        installer_listener->OnMessage(kMessagePermissions, text, offer_send_log, retry_mode, -1);
}
