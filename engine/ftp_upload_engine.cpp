#include "engine/ftp_upload_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/installer_log.h"
#include "engine/job_steps.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "package/entry_names.h"
#include "transfer/server_text.h"
#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

namespace {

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

wxString FileNamePart(const wxString& path)
{
    if (path.EndsWith("/"))
        return wxString();
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

} // namespace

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

bool CFTPUploadManager::BeginFirstReading()
{
    total_bytes = 0;
    file_count = 0;
    queue_error.clear();
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        ClearQueue();
        first_reading = kReadingNone;
    }
    std::string why;
    if (!root_path.empty() && !IsSafeEntryName(BytesOf(root_path) + "/", &why)) {
        queue_error = "package folder name '" + root_path + "': " + TextFromBytes(why);
        return false;
    }
    return true;
}

bool CFTPUploadManager::QueueArchive(const CInstallTargetSettings& settings, archive& reader)
{
    if (!BeginFirstReading())
        return false;
    // Nothing is done with the data while the entries are counted: no thread inflates ahead.
    reader.ReadOnCallersThread();
    if (ReadEntries(CTargetRef(settings), reader, false))  // one copy of the settings for every item
        return true;
    std::lock_guard<std::mutex> lock(queue_lock);
    ClearQueue();
    return false;
}

bool CFTPUploadManager::ReadAhead(const CInstallTargetSettings& settings, std::unique_ptr<archive> side)
{
    if (!BeginFirstReading())
        return false;
    side->ReadOnCallersThread();
    ahead_reader = std::move(side);
    ahead_settings = CTargetRef(settings);
    return true;
}

bool CFTPUploadManager::ReadEntries(const CTargetRef& shared_settings, archive& reader, bool ahead)
{
    // The totals are the walk's own until it ends: the FTP threads read them meanwhile.
    int bytes = 0;
    int files = 0;
    std::string why;
    archive_entry e;
    while (!(ahead && finishing) && reader.Next(e)) {
        const std::string name = e.name;
        if (!IsSafeEntryName(name, &why)) {
            queue_error = TextFromBytes(EscapedName(name)) + ": " + TextFromBytes(why);
            return false;
        }
        if (!IsFileOrFolder(e)) {
            Log("Skipped " + TextFromBytes(EscapedName(name)) + ": a link or special entry\n");
            reader.SkipEntryData(e);
            continue;
        }
        bytes = AddSaturated(bytes, std::max<int32_t>(e.size, 0));
        if (name.back() != '/')
            ++files;
        const wxString path = ItemPathOf(name, root_path);
        if (!path.empty()) {
            CUploadItem item;
            item.settings = shared_settings;
            item.path = path;
            item.permission = TextFromBytes(e.perm_text);
            item.custom_permissions = std::strlen(e.mode_text) >= 10 && (e.mode_text[9] == 't' || e.mode_text[9] == 'T');
            item.size = item.IsFolder() ? 0 : std::max<int32_t>(e.size, 0);
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(queue_lock);
                PushQueued(item);
                wake = queue_takers > 0;
            }
            // One thread for the one new item, and only when one waits: waking every waiting
            // thread for each entry cost the reading a lock hand-off per entry.
            if (wake)
                queue_changed.notify_one();
        }
        reader.SkipEntryData(e);
    }
    if (reader.Failed()) {
        queue_error = TextFromBytes(reader.Error());
        return false;
    }
    std::lock_guard<std::mutex> lock(queue_lock);
    total_bytes = bytes;
    file_count = files;
    return !(ahead && finishing);
}

void CFTPUploadManager::ReadAheadEntries()
{
    const bool good = ReadEntries(ahead_settings, *ahead_reader, true);
    ahead_reader->Close();
    if (good) {
        // The totals of the progress, before any report is let through.
        if (progress_listener) {
            std::lock_guard<std::mutex> lock(journal_lock);
            progress_listener->overall_total = total_bytes;
        }
        EndReadingAhead(kReadingGood);
    } else if (!queue_error.empty()) {
        Log("The package archive is damaged or refused: " + queue_error + "\n");
        // The transfers in flight end, none of them with its file's last bytes: the pass is
        // finishing before anyone learns the reading's end.
        failed = true;
        FinishAll();
        EndReadingAhead(kReadingBad);
    } else {
        EndReadingAhead(kReadingStopped);
    }
}

void CFTPUploadManager::EndReadingAhead(int state)
{
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        first_reading = state;
    }
    queue_changed.notify_all();
    reading_ended.notify_all();
}

bool CFTPUploadManager::FirstReadingFailed()
{
    return first_reading == kReadingBad;
}

bool CFTPUploadManager::WaitFirstReading()
{
    // Every transfer's end asks: once the reading has ended, without a lock. The wait is woken
    // when the reading ends or the pass finishes, not by each entry that the reading queues.
    if (first_reading == kReadingRunning && !finishing) {
        std::unique_lock<std::mutex> lock(queue_lock);
        reading_ended.wait(lock, [&] { return first_reading != kReadingRunning || finishing; });
    }
    return (first_reading == kReadingNone || first_reading == kReadingGood) && !finishing;
}

int CFTPUploadManager::GetTotalBytes()
{
    std::lock_guard<std::mutex> lock(queue_lock);
    return total_bytes;
}

void CFTPUploadManager::SetTotalBytes(int bytes)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    total_bytes = bytes;
}

int CFTPUploadManager::GetFileCount()
{
    std::lock_guard<std::mutex> lock(queue_lock);
    return file_count;
}

void CFTPUploadManager::SetFileCount(int count)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    file_count = count;
}

void CFTPUploadManager::GetUploadedItems(std::vector<CUploadItem>& list)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    list.clear();
    list.reserve(queue.size());
    for (size_t i = 0; i < queue.size(); ++i)
        list.push_back(QueuedAt(i));
}

void CFTPUploadManager::ClearQueue()
{
    // Swapped with empty ones, so that the memory goes too.
    std::vector<CQueuedItem>().swap(queue);
    std::string().swap(queue_text);
    std::vector<CTargetRef>().swap(queue_targets);
    queue_target_index.clear();
    queue_odd.clear();
    queue_head = 0;
}

void CFTPUploadManager::PushQueued(const CUploadItem& item)
{
    CQueuedItem q;
    q.size = item.size;
    q.custom_permissions = item.custom_permissions;
    const CInstallTargetSettings* target = item.settings.operator->();
    auto known = queue_target_index.find(target);
    if (known == queue_target_index.end()) {
        known = queue_target_index.emplace(target, static_cast<uint32_t>(queue_targets.size())).first;
        queue_targets.push_back(item.settings);
    }
    q.target = known->second;
    const std::string path = BytesOf(item.path);
    const std::string permission = BytesOf(item.permission);
    if (queue_text.size() + path.size() + permission.size() > UINT32_MAX || TextFromBytes(path) != item.path ||
        TextFromBytes(permission) != item.permission) {
        queue_odd.emplace(queue.size(), item);
    } else {
        q.text_start = static_cast<uint32_t>(queue_text.size());
        q.path_length = static_cast<uint32_t>(path.size());
        q.permission_length = static_cast<uint32_t>(permission.size());
        queue_text += path;
        queue_text += permission;
    }
    queue.push_back(q);
}

CUploadItem CFTPUploadManager::QueuedAt(size_t index) const
{
    const auto odd = queue_odd.find(index);
    if (odd != queue_odd.end())
        return odd->second;
    const CQueuedItem& q = queue[index];
    CUploadItem item;
    item.settings = queue_targets[q.target];
    item.path = TextFromBytes(queue_text.substr(q.text_start, q.path_length));
    item.permission = TextFromBytes(queue_text.substr(q.text_start + q.path_length, q.permission_length));
    item.custom_permissions = q.custom_permissions;
    item.size = q.size;
    return item;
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

bool CFTPUploadManager::StartThreads(int count, UploadPassMode mode, bool delete_before_upload)
{
    count = std::max(count, 1);
    for (int i = 0; i < count; ++i) {
        // Created, put on the ring and started under the ring's lock: a pass that is finishing
        // (FinishAll takes the same lock) starts no thread, and every thread that was created is
        // run, so that none is deleted while its new system thread still waits to be started
        // (that waiter would use the destroyed start signal).
        std::lock_guard<std::mutex> lock(threads_lock);
        if (finishing)
            break;
        auto* thread = new CFTPThread(use_server_perms, this, server_caps, shared_archive, i, root_path, mode,
                                      delete_before_upload);
        if (thread->Create() != wxTHREAD_NO_ERROR) {
            delete thread;
            break;
        }
        threads.push_back(thread);
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            // It never runs: take it out again; the ring is the threads that do.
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
        // The kept-aside names of this run's earlier passes on the target are taken.
        std::set<std::string> earlier;
        if (log && rename_files) {
            std::vector<CJournalEntry> entries;
            log->CollectEntries(kind, entries);
            for (const CJournalEntry& journaled : entries)
                if (journaled.item_type == kJournalKept && journaled.target->GetFTPURL() == settings.GetFTPURL())
                    earlier.insert(FoldedName(BytesOf(journaled.aside)));
        }
        std::lock_guard<std::mutex> lock(folder_lock);
        folder_states.clear();
        folder_files.clear();
        kept_taken.swap(earlier);
        kept_names.clear();
    }
    {
        std::lock_guard<std::mutex> lock(turn_lock);
        start_free = false;
        first_round_next = 0;
        read_turn = 0;
    }
    if (ahead_reader) {
        {
            std::lock_guard<std::mutex> lock(queue_lock);
            first_reading = kReadingRunning;
        }
        try {
            ahead_thread = std::thread(&CFTPUploadManager::ReadAheadEntries, this);
        } catch (const std::exception&) {
            ReadAheadEntries();  // no thread for it: read first, as without a side reader
        }
    }
    if (first_reading != kReadingBad && StartThreads(count, UploadPassMode::Upload, delete_before_upload)) {
        {
            std::lock_guard<std::mutex> lock(threads_lock);
            if (CFTPThread* first = ThreadAt(0))
                first->StartReporting(this);
        }
        WakeNext(-1);  // START for the first thread ready; READ is file 0's
        JoinThreads();
    } else {
        failed = true;
        FinishAll();  // a first reading beside the pass stops
    }
    if (ahead_thread.joinable())
        ahead_thread.join();
    ahead_reader.reset();
    const bool ok = !failed && !ErrorReported() && !FirstReadingFailed();
    EndPass();
    return ok;
}

bool CFTPUploadManager::RunWave(int count, UploadPassMode mode)
{
    if (StartThreads(count, mode, false))
        JoinThreads();
    else
        failed = true;
    return true;
}

bool CFTPUploadManager::RunPass(int count, const std::vector<CUploadItem>& items, UploadPassMode mode)
{
    {
        std::lock_guard<std::mutex> lock(report_lock);
        pass_items = static_cast<int>(items.size());
        done_items = 0;
        done_bytes = 0;
    }
    if (!BeginPass())
        return false;
    // The items still to do, as places in items (the list outlives the pass).
    std::vector<size_t> remaining;
    remaining.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Paths come from this run's own queue and journal; a path that could leave the FTP
        // folder is never acted on all the same.
        if (IsSafeEntryName(BytesOf(items[i].path)))
            remaining.push_back(i);
        else
            Log("Skipping an unsafe path: " + TextFromBytes(EscapedName(BytesOf(items[i].path))) + "\n");
    }

    auto run_wave = [&](const std::vector<size_t>& wave) {
        {
            std::lock_guard<std::mutex> lock(queue_lock);
            ClearQueue();
            for (size_t i : wave)
                PushQueued(items[i]);
            next_file_number = 0;
        }
        RunWave(count, mode);
    };

    if (mode == UploadPassMode::Permissions && chmod_in_one_pass) {
        if (!finishing && !remaining.empty())
            run_wave(remaining);
    } else {
        while (!finishing && !server_lost && !remaining.empty()) {
            // This wave: the items with nothing else of the remaining ones inside them. In path
            // order, whatever lies inside folder P follows P (and its duplicates) directly.
            auto path_of = [&](size_t k) -> const wxString& { return items[remaining[k]].path; };
            std::vector<size_t> order(remaining.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return path_of(a) < path_of(b); });
            std::vector<bool> innermost(remaining.size(), true);
            for (size_t k = 0; k < order.size(); ++k) {
                const wxString& p = path_of(order[k]);
                if (!p.EndsWith("/"))
                    continue;
                size_t m = k + 1;
                while (m < order.size() && path_of(order[m]) == p)
                    ++m;
                if (m < order.size() && path_of(order[m]).StartsWith(p))
                    innermost[order[k]] = false;
            }
            std::vector<size_t> wave, rest;
            for (size_t i = 0; i < remaining.size(); ++i)
                (innermost[i] ? wave : rest).push_back(remaining[i]);
            remaining.swap(rest);
            run_wave(wave);
        }
        if (server_lost && mode == UploadPassMode::Delete)
            Log(kServerSilentLine);
    }
    const bool ok = !failed && !ErrorReported();
    EndPass();
    return ok;
}

int CFTPUploadManager::GetItemsLeft()
{
    std::lock_guard<std::mutex> lock(report_lock);
    return pass_items - done_items;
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
                                           const wxString& file, int file_no, int file_total)
{
    // Kept back until the first reading beside the pass has the totals.
    const int reading = first_reading.load();
    if (reading != kReadingNone) {
        if (reading != kReadingGood)
            return false;
        file_total = GetFileCount();
    }
    return progress_listener ? progress_listener->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, file, file_no,
                                                                     file_total)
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

bool CFTPUploadManager::TakeNextItem(CUploadItem& item, int& number, uint64_t* record_mark)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    // While the first reading goes on beside the pass, an empty queue is not the end yet.
    auto ready = [&] { return queue_head < queue.size() || first_reading != kReadingRunning || finishing; };
    if (!ready()) {
        ++queue_takers;
        queue_changed.wait(lock, ready);
        --queue_takers;
    }
    if (queue_head >= queue.size() || first_reading == kReadingBad)
        return false;
    const size_t taken = queue_head++;
    item = QueuedAt(taken);
    number = next_file_number;
    if (!item.IsFolder())
        ++next_file_number;
    if (record_mark) {
        *record_mark = 1;
        if (kept_record) {
            // The lines of this item and of the items after it that are queued already, each
            // with the folders above it, in one batch: they go to the disk with one sync, long
            // before most of their items are taken.
            const size_t batch = 256;
            if (!record_ahead_failed && recorded_through <= taken) {
                const size_t end = std::min(queue.size(), taken + batch);
                auto line = [&](const wxString& path, bool folder) {
                    const uint64_t mark = kept_record->AddItemAhead(path, folder);
                    if (mark == 0)
                        record_ahead_failed = true;
                    else
                        recorded_mark = mark;
                };
                for (size_t i = recorded_through; i < end && !record_ahead_failed; ++i) {
                    const CUploadItem ahead = i == taken ? item : QueuedAt(i);
                    for (size_t slash = ahead.path.find('/'); slash != wxString::npos && !record_ahead_failed;
                         slash = ahead.path.find('/', slash + 1))
                        if (slash + 1 < ahead.path.length())
                            line(ahead.path.Left(slash + 1), true);
                    if (!record_ahead_failed)
                        line(ahead.path, ahead.IsFolder());
                }
                if (!record_ahead_failed)
                    recorded_through = end;
            }
            *record_mark = record_ahead_failed || recorded_through <= taken ? 0 : recorded_mark;
        }
    }
    return true;
}

bool CFTPUploadManager::RecordOnDisk(uint64_t mark)
{
    if (!kept_record)
        return true;
    if (mark != 0 && kept_record->WaitOnDisk(mark))
        return true;
    ReportRecordFailure();
    return false;
}

void CFTPUploadManager::ReportRecordFailure()
{
    const wxString error = kept_record ? kept_record->GetError() : wxString();
    Log("Unable to write the record of kept files: " + error + "\n");
    ReportError(UploadPassMode::Upload, -1, RecordFailureText(error));
}

FolderClaim CFTPUploadManager::ClaimFolder(const wxString& path)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    auto found = folder_states.find(path);
    if (found == folder_states.end()) {
        folder_states[path] = FolderClaim::Creating;
        return FolderClaim::Claimed;
    }
    return found->second;
}

void CFTPUploadManager::MarkFolderCreated(const wxString& path)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    folder_states[path] = FolderClaim::Exists;
}

void CFTPUploadManager::SetFilesInTheWay(bool rename, const wxString& stamp, const std::set<wxString>& folders)
{
    rename_files = rename;
    kept_stamp = stamp;
    new_folders = folders;
}

FolderFilesClaim CFTPUploadManager::ClaimFolderFiles(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    auto found = folder_files.find(folder);
    if (found == folder_files.end()) {
        folder_files[folder];
        return FolderFilesClaim::Claimed;
    }
    return found->second.ready ? FolderFilesClaim::Known : FolderFilesClaim::Listing;
}

void CFTPUploadManager::SetFolderFiles(const wxString& folder, bool listed, std::set<std::string> names,
                                       std::set<std::string> taken)
{
    {
        std::lock_guard<std::mutex> lock(folder_lock);
        CFolderFiles& files = folder_files[folder];
        files.listed = listed;
        files.names = std::move(names);
        files.taken = std::move(taken);
    }
    // The other threads wait for the folder's files until the kept lines below are written, so
    // that none of them writes the line of a file of the folder on its own as well.
    WriteKeptLinesAhead(folder);
    std::lock_guard<std::mutex> lock(folder_lock);
    folder_files[folder].ready = true;
}

void CFTPUploadManager::WriteKeptLinesAhead(const wxString& folder)
{
    if (!kept_record || !rename_files)
        return;
    // The folder's files that are queued next (an archive lists a folder's files together) and
    // that the listing shows in the way.
    std::vector<std::pair<wxString, int>> queued;
    {
        const size_t window = 1024;
        std::lock_guard<std::mutex> lock(queue_lock);
        for (size_t i = queue_head; i < std::min(queue.size(), queue_head + window); ++i) {
            const CUploadItem item = QueuedAt(i);
            if (!item.IsFolder() && job_steps::FolderPart(item.path) == folder)
                queued.emplace_back(item.path, item.size);
        }
    }
    queued.erase(std::remove_if(queued.begin(), queued.end(),
                                [&](const std::pair<wxString, int>& file) {
                                    return FileInTheWay(file.first) != InTheWay::Yes;
                                }),
                 queued.end());
    std::vector<wxString> asides;
    asides.reserve(queued.size());
    for (const auto& file : queued)
        asides.push_back(KeptNameFor(file.first));
    std::lock_guard<std::mutex> lock(kept_ahead_lock);
    for (size_t i = 0; i < queued.size(); ++i) {
        const auto& [path, size] = queued[i];
        if (kept_ahead.count(path))
            continue;
        CKeptAhead ahead;
        ahead.aside = asides[i];
        ahead.size = size;
        ahead.mark = kept_record->AddKeptAhead(path, ahead.aside, size);
        if (ahead.mark == 0)
            break;  // the move's own line fails in its turn, and stops the pass
        kept_ahead[path] = ahead;
    }
}

wxString CFTPUploadManager::KeptNameFor(const wxString& path)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    const auto chosen = kept_names.find(path);
    if (chosen != kept_names.end())
        return chosen->second;
    const auto files = folder_files.find(job_steps::FolderPart(path));
    const std::set<std::string>* listed = files == folder_files.end() ? nullptr : &files->second.taken;
    // A name of this run's stamp is on no other file, unless another file of this run's has it,
    // or something was put there since (the listing shows it): then the next choice.
    wxString aside;
    for (int choice = 1;; ++choice) {
        aside = KeptAsideName(path, kept_stamp, choice);
        const std::string folded = FoldedName(BytesOf(aside));
        if (kept_taken.count(folded) || (listed && listed->count(FoldedName(BytesOf(FileNamePart(aside))))))
            continue;
        kept_taken.insert(folded);
        break;
    }
    kept_names[path] = aside;
    return aside;
}

bool CFTPUploadManager::FolderIsNew(const wxString& folder)
{
    {
        std::lock_guard<std::mutex> lock(folder_lock);
        if (new_folders.count(folder))
            return true;
        auto found = folder_files.find(folder);
        if (found != folder_files.end() && found->second.is_new)
            return true;
    }
    std::lock_guard<std::mutex> lock(journal_lock);
    return !folder.empty() && log && log->IsDone(target_kind, folder);
}

void CFTPUploadManager::MarkFolderNew(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(folder_lock);
    CFolderFiles& files = folder_files[folder];
    files.is_new = true;
    files.ready = true;
}

InTheWay CFTPUploadManager::FileInTheWay(const wxString& path)
{
    InTheWay answer = InTheWay::No;
    {
        std::lock_guard<std::mutex> lock(folder_lock);
        auto found = folder_files.find(job_steps::FolderPart(path));
        if (found == folder_files.end() || found->second.is_new)
            return InTheWay::No;
        const std::string name = BytesOf(FileNamePart(path));
        if (found->second.names.count(FoldedName(name)))
            answer = InTheWay::Yes;
        else if (!found->second.listed || name[0] == '.')
            answer = InTheWay::Unknown;  // the listing cannot tell
    }
    // What this run journaled is its own (or was seen and handled by an earlier pass).
    std::lock_guard<std::mutex> lock(journal_lock);
    if (answer != InTheWay::No && log && log->HasFileEntry(target_kind, path))
        return InTheWay::No;
    return answer;
}

int CFTPUploadManager::JournalKept(const wxString& path, const wxString& aside, int size)
{
    // On the disk before the file is moved, and under no lock of the pass: the threads' lines
    // share their syncs, and a line written ahead with its folder's shares one with them.
    uint64_t ahead = 0;
    {
        std::lock_guard<std::mutex> lock(kept_ahead_lock);
        const auto found = kept_ahead.find(path);
        if (found != kept_ahead.end()) {
            if (found->second.aside == aside && found->second.size == size)
                ahead = found->second.mark;
            kept_ahead.erase(found);
        }
    }
    if (kept_record && !(ahead != 0 ? kept_record->WaitOnDisk(ahead) : kept_record->AddKept(path, aside, size))) {
        ReportRecordFailure();
        return -2;
    }
    std::lock_guard<std::mutex> lock(journal_lock);
    return log ? log->AddKeptEntry(target_kind, path, aside, template_settings) : -1;
}

void CFTPUploadManager::JournalInPlace(const wxString& path)
{
    std::lock_guard<std::mutex> lock(journal_lock);
    if (log)
        log->SetDone(log->AddJournalEntry(target_kind, kJournalInPlace, path, template_settings, 0));
}

bool CFTPUploadManager::JournalCopied(const wxString& path, const wxString& copy, int size)
{
    // On the disk before the file is replaced: a run that dies after that leaves the user's bytes
    // in a folder that the next start knows.
    if (kept_record && !kept_record->AddCopy(path, copy, size)) {
        ReportRecordFailure();
        return false;
    }
    std::lock_guard<std::mutex> lock(journal_lock);
    if (log)
        log->SetDone(log->AddCopiedEntry(target_kind, path, copy, template_settings));
    return true;
}

void CFTPUploadManager::RecordWritten(CTransferSession& session, const std::string& url, const wxString& path, int size)
{
    if (!kept_record)
        return;
    std::string time;
    if (asks_times) {
        // Asked from the file's own folder, where its upload left the connection.
        std::string folder_url, name;
        const int rc = FolderAddressOf(url, BytesOf(path), folder_url, name)
                           ? session.FTPModificationTime(folder_url.c_str(), name.c_str(), time, true)
                           : session.FTPModificationTime(url.c_str(), BytesOf(path).c_str(), time, true);
        const long code = session.GetResponseCode();
        if (rc != CURLE_OK && (code == 500 || code == 502 || code == 504))
            asks_times = false;  // a server without MDTM: the size alone tells
    }
    // Evidence for a later start, not the record of an action: a failure here stops nothing.
    if (!kept_record->AddWrote(path, size, wxString::FromUTF8(time.c_str())))
        Log("Unable to write the record of kept files: " + kept_record->GetError() + "\n");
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
    // Done first, then moved: a report that reads moved before done (CProgressRelay) never sees
    // more moved than done.
    progress_listener->done_base = AddSaturated(progress_listener->done_base, size);
    if (index != -1)
        progress_listener->moved_base = AddSaturated(progress_listener->moved_base, size);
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
            error = shared_archive->Failed() ? TextFromBytes(shared_archive->Error())
                                             : wxString("the package archive ends before ") + expected_path;
            return nullptr;
        }
        // Folders and what the queue passed over (links and special entries) have no data to send.
        const size_t length = std::strlen(entry.name);
        if ((length == 0 || entry.name[length - 1] != '/') && IsFileOrFolder(entry))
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
    // Only the last thread to take READ reports: a thread that read its file ahead of its
    // transfer may still be reporting.
    for (CFTPThread* other : threads)
        if (other->GetIndex() != index)
            other->StopReporting();
    if (CFTPThread* thread = ThreadAt(index))
        thread->StartReporting(this);
}

bool CFTPUploadManager::TakeStart(int index)
{
    std::unique_lock<std::mutex> lock(turn_lock);
    turn_changed.wait(lock, [&] {
        return (start_free && (first_round_next < 0 || first_round_next == index)) || finishing;
    });
    if (finishing)
        return false;
    start_free = false;
    if (first_round_next >= 0) {
        // START is first freed once every thread of the pass is on the list. (turn_lock is
        // never taken while threads_lock is held.)
        std::lock_guard<std::mutex> threads_guard(threads_lock);
        if (++first_round_next >= static_cast<int>(threads.size()))
            first_round_next = -1;
    }
    return true;
}

bool CFTPUploadManager::TakeReadTurn(int number)
{
    std::unique_lock<std::mutex> lock(turn_lock);
    turn_changed.wait(lock, [&] { return read_turn == number || finishing; });
    return !finishing;
}

void CFTPUploadManager::WaitUntilFinishing()
{
    std::unique_lock<std::mutex> lock(turn_lock);
    turn_changed.wait(lock, [&] { return finishing.load(); });
}

void CFTPUploadManager::WakeNext(int)
{
    {
        std::lock_guard<std::mutex> lock(turn_lock);
        start_free = true;
    }
    turn_changed.notify_all();
}

void CFTPUploadManager::PassReadToken(int index, bool keep_reporting)
{
    {
        std::lock_guard<std::mutex> lock(threads_lock);
        CFTPThread* thread = ThreadAt(index);
        if (thread && !keep_reporting)
            thread->StopReporting();
    }
    {
        std::lock_guard<std::mutex> lock(turn_lock);
        ++read_turn;
    }
    turn_changed.notify_all();
}

void CFTPUploadManager::FinishAll()
{
    {
        std::lock_guard<std::mutex> lock(threads_lock);
        finishing = true;
    }
    {
        std::lock_guard<std::mutex> lock(turn_lock);
        turn_changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        queue_changed.notify_all();
        reading_ended.notify_all();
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

void CFTPUploadManager::ReportItemDone(int, UploadPassMode mode, const wxString& path, int size)
{
    std::lock_guard<std::mutex> lock(report_lock);
    done_items += 1;
    done_bytes = AddSaturated(done_bytes, size);
    if (mode == UploadPassMode::Delete && delete_listener)
        delete_listener->OnDeleteProgress(kProgressDeleteFTP, pass_items - done_items - 1, file_count,
                                          FileNamePart(path), done_items, pass_items);
    else if (mode == UploadPassMode::Permissions && permission_listener)
        permission_listener->OnPermissionProgress(kProgressPermissions, path, done_items - 1, pass_items);
}

void CFTPUploadManager::ReportError(UploadPassMode mode, int code, const wxString& detail, bool offer_send_log,
                                    bool retry_mode)
{
    // A command that the pass's own abort ended (the threads' sessions watch finishing) is no
    // error of the server's.
    if (code == CURLE_ABORTED_BY_CALLBACK && finishing)
        return;
    {
        std::lock_guard<std::mutex> lock(error_lock);
        if (error_reported)
            return;  // only the first error of a pass reaches the window
        error_reported = true;
    }
    wxString text;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)
        text = TranslateUploadText("The connection with the FTP server has been lost.\n");
    else if (code == CURLE_OPERATION_TIMEDOUT)
        text = TranslateUploadText("The FTP connection timed out.");
    else
        text = TranslateUploadText("An error was encountered while uploading files to the FTP server.\n") + "\n" +
               ServerReplyText(detail);
    ClosePauseGate();
    if (!installer_listener)
        return;
    if (mode == UploadPassMode::Upload)
        installer_listener->OnMessage(kMessageUpload, text, offer_send_log, retry_mode, kNoHelpPage);
    else if (mode == UploadPassMode::Permissions)
        installer_listener->OnMessage(kMessagePermissions, text, offer_send_log, retry_mode, kNoHelpPage);
}
