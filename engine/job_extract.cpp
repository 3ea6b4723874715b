// Task 1: extracts the package's archive into the local installation folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "package/files.h"
#include "package/package_trailer.h"
#include "transfer/text_bytes.h"

namespace {

// The kept names tried for one file before the last is taken (its rename then fails if that one is
// taken too).
const int kMostKeptNameChoices = 1000;

const size_t kPieceSize = 8192;
// The most steps kept back while the totals are being counted; past it the extraction waits for
// the totals.
const size_t kMaxDeferred = 1 << 18;
// A wait for the totals looks at the task's stop and pause this often.
const std::chrono::milliseconds kWaitSlice(50);

// Counts the archive's entries and the sum of their sizes on a thread of its own, with a side
// reader of the same kind over the same section: the same walk (Next, then SkipEntryData) as a
// first reading on the task's thread would make, with the same result and the same failure.
class CTotalsCounter {
public:
    ~CTotalsCounter() { Stop(); }

    // False when the reader's kind has no side reader, or the side reader cannot open the section
    // or start its thread: the totals must then be counted in line.
    bool Start(const archive& reader, const std::string& path, int64_t offset, int64_t length) {
        side = reader.NewSideReader();
        if (!side || !side->OpenSection(path, offset, length)) return false;
        try {
            worker = std::thread(&CTotalsCounter::Count, this);
        } catch (const std::exception&) {
            side->Close();
            return false;
        }
        return true;
    }
    bool Ready() const { return ready.load(std::memory_order_acquire); }
    // Waits at most bound; true when the totals are ready (the fields below are then settled).
    bool WaitFor(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [this] { return Ready(); });
    }
    // Ends the count (at the next entry) and its thread.
    void Stop() {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    long long sum = 0;
    int count = 0;
    std::string error;  // empty unless the archive is damaged or refused

private:
    void Count() {
        archive_entry entry;
        long long s = 0;
        int n = 0;
        while (!stop && side->Next(entry)) {
            if (IsFileOrFolder(entry)) {
                s += entry.size;
                ++n;
            }
            if (!side->SkipEntryData(entry)) break;
        }
        const std::string why = side->Failed() ? side->Error() : std::string();
        side->Close();
        {
            std::lock_guard<std::mutex> lock(mutex);
            sum = s;
            count = n;
            error = why;
            ready.store(true, std::memory_order_release);
        }
        changed.notify_all();
    }

    std::unique_ptr<archive> side;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::condition_variable changed;
};

// The extraction does not wait for the totals of the progress: while they are being counted it
// goes on and keeps back what depends on them or could not be taken back, the progress reports
// and the journal entries, as a list of steps. Files made meanwhile are only new ones (an existing
// file waits for the totals), so they and the new folders can be removed again. When the totals
// are there, the steps are replayed in order with the check points where they were, and the
// extraction goes on as usual: the journal, the reports, the messages and what a stop leaves
// behind are those of an extraction that counted first. A stop seen during the replay removes
// what was made after that check point; a stop before the totals, or an archive that the count
// finds damaged, removes all of it, as a stop or a failure of the first reading leaves nothing.
struct CDeferredStep {
    enum Kind : uint8_t { kFolderCheck, kFolder, kFile, kPiece, kFileDone, kLogLine } kind;
    int32_t value = 0;   // kFile: the entry's size; kPiece: the bytes of the file written so far
    long long done = 0;  // kPiece: the bytes of the archive done so far
    uint32_t path = 0;   // kFolder, kFile: index in the list of paths; kLogLine: in the list of texts
};

class CExtraction {
public:
    CExtraction(InstallerWorkerThread& task, archive& reader)
        : task(task), reader(reader), installer(*task.GetInstaller()), log(installer.GetLog()), settings(CInstallTargetSettings(installer)) {}

    bool Run();

private:
    bool Open();
    bool CountInLine();
    bool ReportArchiveFailure(const std::string& reason);
    bool ReportFolderFailure(const wxString& path, int error);
    bool ReportWriteFailure(const wxString& path, int error);
    bool Fail(const wxString& message);
    bool MakeFolders(const std::string& rel);
    bool ExtractFile(const archive_entry& entry, const std::string& rel);
    int OpenTarget(const std::string& full, int32_t size);

    // The check point before a folder is made; false when the extraction must end.
    bool FolderCheck();
    void FolderMade(const std::string& full, const wxString& full_text);
    void FileOpened(const std::string& full, const wxString& full_text, int32_t size);
    // The check point after a piece of a file, then its progress report.
    bool Piece(long long file_done, int32_t size, const wxString& file_name);
    void FileDone(const std::string& full);
    // A line of the log that belongs between the journal's lines.
    void LogLine(const wxString& text);
    bool IsFileDone(const std::string& full, const wxString& full_text) const;
    void Report(long long file_done, long long done_then, int32_t size, const wxString& file_name, int number);

    // While steps are kept back: replays them once the totals are there (waiting for them when
    // asked to or when the list is full). False when the extraction must end; any message is sent.
    bool Settle(bool wait);
    bool WaitForTotals();
    // Removes what the kept-back steps from first on made, newest first.
    void TakeBack(size_t first);

    InstallerWorkerThread& task;
    archive& reader;
    CInstaller& installer;
    CInstallerLog& log;
    const CTargetRef settings;  // shared by the journal entries
    // On disk, what a later start needs to put back the files moved aside should this process die.
    CKeptRecord record = ThisRunsRecord(installer, task.GetPackageConfig());
    // The file being written was in the way of one from before the run, which went aside.
    bool writing_over_kept = false;
    std::string base;
    std::set<std::string> handled_prefixes;
    long long done = 0;
    int total = 0;
    int count = 0;
    int file_number = 0;
    int file_journal = -1;  // the journal entry of the file being written

    CTotalsCounter counter;
    bool deferring = false;
    std::vector<CDeferredStep> deferred;
    std::vector<std::string> deferred_paths;
    std::vector<wxString> deferred_texts;
    std::unordered_set<std::string> deferred_done_files;
};

bool CExtraction::Fail(const wxString& message) {
    task.SetCheckpointsAhead(false);
    installer.Log(message);
    if (CInstallerListener* listener = installer.GetListener())
        listener->OnMessage(kMessageExtract, message, false, false, kNoHelpPage);
    return false;
}

bool CExtraction::ReportArchiveFailure(const std::string& reason) {
    if (deferring && !Settle(true)) return false;
    reader.Close();
    installer.Log("Error in archive: " + TextFromBytes(reason) + "\n");
    return Fail(_("Unable to read the package archive.") + "\n" + TextFromBytes(reason) + "\n");
}

bool CExtraction::ReportFolderFailure(const wxString& path, int error) {
    if (deferring && !Settle(true)) return false;
    reader.Close();
    installer.Log("Unable to create folder " + path + "\n");
    return Fail(_("The following error occured when creating a package folder:\n") + wxString(strerror(error)) + "\n");
}

bool CExtraction::ReportWriteFailure(const wxString& path, int error) {
    if (deferring && !Settle(true)) return false;
    reader.Close();
    installer.Log("Unable to write file " + path + "\n");
    return Fail(_("The following error occured while trying to write a package file to disk:\n") +
                TextFromBytes(OpenErrorText(error)) + "\n");
}

bool CExtraction::Open() {
    const package_trailer* trailer = task.GetPackageTrailer();
    if (trailer &&
        reader.OpenSection(BytesOf(installer.GetInstallationFilePath()), trailer->archive_offset, trailer->archive_length))
        return true;
    installer.Log("Error in archive::OpenSection \n");
    return Fail(_("Unable to read the package archive."));
}

// Creates the folders above a path relative to the base, each once. A folder that exists
// already is accepted when it is a real folder; a link there could lead the files out of the
// installation folder and is refused.
bool CExtraction::MakeFolders(const std::string& rel) {
    for (size_t slash = rel.find('/', 1); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        const std::string prefix = rel.substr(0, slash + 1);
        if (!handled_prefixes.insert(prefix).second) continue;
        const std::string full = base + prefix;
        const wxString full_text = TextFromBytes(full);
        if (!log.IsDone(kJournalLocal, full_text)) {
            if (!FolderCheck()) {
                reader.Close();
                return false;
            }
            if (mkdir(full.c_str(), 0777) == 0) {
                FolderMade(full, full_text);
                continue;
            }
            if (errno != EEXIST) return ReportFolderFailure(full_text, errno);
        }
        // Without the trailing "/", which would make lstat follow a link.
        struct stat st;
        if (lstat(full.substr(0, full.size() - 1).c_str(), &st) != 0) return ReportFolderFailure(full_text, errno);
        if (S_ISLNK(st.st_mode)) return ReportFolderFailure(full_text, ELOOP);
        if (!S_ISDIR(st.st_mode)) return ReportFolderFailure(full_text, ENOTDIR);
    }
    return true;
}

bool CExtraction::ExtractFile(const archive_entry& entry, const std::string& rel) {
    const std::string full = base + rel;
    const wxString full_text = TextFromBytes(full);
    if (IsFileDone(full, full_text)) {
        done += entry.size;
        if (!reader.SkipEntryData(entry)) return ReportArchiveFailure(reader.Error());
        return true;
    }
    const int fd = OpenTarget(full, entry.size);
    if (fd == -2) return false;
    if (fd < 0) return ReportWriteFailure(full_text, errno);
    FileOpened(full, full_text, entry.size);
    archive_stream* stream = reader.GetEntryStream();
    const wxString file_name = job_steps::FileNamePart(full_text);
    char piece[kPieceSize];
    long long file_done = 0;
    while (file_done < entry.size) {
        const size_t wanted = std::min<long long>(kPieceSize, entry.size - file_done);
        const size_t n = stream ? stream->read(piece, wanted) : 0;
        if (n == 0) {
            close(fd);
            std::string reason = reader.Error();
            if (reason.empty()) reason = "the data of \"" + EscapedName(entry.name) + "\" is cut short";
            return ReportArchiveFailure(reason);
        }
        file_done += n;
        done += n;
        for (size_t written = 0; written < n;) {
            const ssize_t w = write(fd, piece + written, n - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int error = w < 0 ? errno : ENOSPC;
                close(fd);
                return ReportWriteFailure(full_text, error);
            }
            written += static_cast<size_t>(w);
        }
        if (!Piece(file_done, entry.size, file_name)) {
            close(fd);
            reader.Close();
            return false;
        }
    }
    // The stream must end where the entry's size says, and whole.
    if (stream && (stream->read(piece, sizeof piece) != 0 || stream->Failed())) {
        close(fd);
        std::string reason = stream->Error();
        if (reason.empty()) reason = "the data of \"" + EscapedName(entry.name) + "\" is longer than its size";
        return ReportArchiveFailure(reason);
    }
    if (close(fd) != 0) return ReportWriteFailure(full_text, errno);
    if (writing_over_kept) {
        // What the run wrote where it kept a file aside: a later start puts the user's file back
        // over this, and over nothing else.
        writing_over_kept = false;
        struct stat st;
        if (lstat(full.c_str(), &st) == 0 &&
            !record.AddWrote(full_text, st.st_size, LocalWriteTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)))
            installer.Log("Unable to write the record of kept files: " + record.GetError() + "\n");
    }
    FileDone(full);
    return true;
}

bool CExtraction::Run() {
    if (log.HasOtherTargetEntries(kJournalLocal, settings)) {
        // Only the other targets' files go: this target's done entries must keep naming files that
        // are there, or the extraction below would skip them.
        if (task.AskYesNo(_("Settings changed.\n") + _("Delete installation files created with previous settings?")))
            job_steps::DeleteLocalItems(task, &settings.Get());
        log.DeleteOtherTargetEntries(kJournalLocal, settings);
    }

    wxString base_text = installer.GetLocalDir();
    base_text.Replace("\\", "/");
    if (!base_text.EndsWith("/")) base_text += "/";
    base = BytesOf(base_text);
    const std::string package_folder = BytesOf(installer.GetPackageFolderName());

    // The totals for the progress: counted on a thread of their own while the extraction starts,
    // or, where the archive's kind has no side reader, by a first reading.
    if (!Open()) return false;
    const package_trailer* trailer = task.GetPackageTrailer();
    deferring = counter.Start(reader, BytesOf(installer.GetInstallationFilePath()), trailer->archive_offset,
                              trailer->archive_length);
    if (!deferring && !CountInLine()) return false;

    archive_entry entry;
    while (reader.Next(entry)) {
        const std::string name = entry.name;
        std::string why;
        if (!IsSafeEntryName(name, &why)) return ReportArchiveFailure(EscapedName(name) + ": " + why);
        if (!IsFileOrFolder(entry)) {
            LogLine("Skipped " + TextFromBytes(EscapedName(name)) + ": a link or special entry\n");
            continue;
        }
        // The archive's top folder becomes the package folder.
        std::string rel = name;
        const size_t slash = name.find('/');
        if (slash != std::string::npos)
            rel = package_folder.empty() ? name.substr(slash + 1) : package_folder + name.substr(slash);
        if (rel.empty()) continue;
        if (entry.mode_text[0] == 'd' && rel.back() != '/') rel += '/';
        if (!IsSafeEntryName(rel, &why)) return ReportArchiveFailure(EscapedName(rel) + ": " + why);
        if (!MakeFolders(rel)) return false;
        if (rel.back() == '/') continue;
        if (!ExtractFile(entry, rel)) return false;
    }
    if (deferring && !Settle(true)) return false;
    if (reader.Failed()) return ReportArchiveFailure(reader.Error());
    reader.Close();
    return true;
}

// The first reading on the task's thread; the archive is open and is opened again after it.
bool CExtraction::CountInLine() {
    archive_entry entry;
    long long sum = 0;
    while (reader.Next(entry)) {
        if (IsFileOrFolder(entry)) {
            sum += entry.size;
            ++count;
        }
        if (!reader.SkipEntryData(entry)) break;
    }
    if (reader.Failed()) return ReportArchiveFailure(reader.Error());
    reader.Close();
    total = static_cast<int>(std::min<long long>(sum, 0x7fffffff));
    installer.SetPassTotalBytes(total);
    return Open();
}

// The file's descriptor; -1 with errno when it cannot be opened, -2 when the extraction must end
// (its message, if any, is sent).
int CExtraction::OpenTarget(const std::string& full, int32_t size)
{
    writing_over_kept = false;
    // A new file is made in one call: what O_EXCL creates is a regular file of this run's own, so
    // the checks of OpenRegular (three more calls a file, a good part of a small file's cost)
    // have nothing to find. Only a new file can be taken back while the steps are kept back;
    // anything else there waits for the totals.
    int fd;
    do
        fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (deferring && !Settle(true)) return -2;
    // A file that was there before the run is moved aside (a rename in the same folder), so that a
    // roll-back can put it back with its bytes; a file that this run journaled already is its own.
    // The move is journaled before it is made and flagged done after it.
    const wxString full_text = TextFromBytes(full);
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !log.HasFileEntry(kJournalLocal, full_text)) {
        // The first choice of kept name that nothing holds (a file of the user's may have any
        // name), and a rename that never replaces: a name taken meanwhile fails it.
        const wxString stamp = KeptAsideStamp(installer);
        wxString aside;
        struct stat taken;
        for (int choice = 1;; ++choice) {
            aside = KeptAsideName(full_text, stamp, choice);
            // A name that cannot be looked at is tried: the rename below never replaces.
            if (lstat(BytesOf(aside).c_str(), &taken) != 0 || choice == kMostKeptNameChoices)
                break;
        }
        // The record says first, on the disk, that the file goes aside and how much the run then
        // writes at its name; without that line nothing is moved.
        if (!record.AddKept(full_text, aside, size)) {
            const wxString error = record.GetError();
            installer.Log("Unable to write the record of kept files: " + error + "\n");
            reader.Close();
            Fail(RecordFailureText(error));
            return -2;
        }
        const int kept = log.AddKeptEntry(kJournalLocal, full_text, aside, settings);
        if (!RenameWithoutReplacing(full, BytesOf(aside))) {
            const int error = errno;
            installer.Log("Unable to move " + full_text + " aside : " + wxString(strerror(error)) + "\n");
            errno = error;
            return -1;
        }
        log.SetDone(kept);
        writing_over_kept = true;
    }
    // An existing link is never followed, a FIFO or a device is refused without waiting on it, and
    // nothing is journaled for a file that could not be opened, so that a roll-back never deletes
    // what was there before.
    return OpenRegular(full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

bool CExtraction::FolderCheck() {
    if (!deferring) return task.KeepGoing();
    if (!task.KeepGoing()) {
        TakeBack(0);
        return false;
    }
    deferred.push_back({CDeferredStep::kFolderCheck});
    return Settle(false);
}

void CExtraction::FolderMade(const std::string& full, const wxString& full_text) {
    if (!deferring) {
        log.SetDone(log.AddJournalEntry(kJournalLocal, kJournalFolder, full_text, settings, 0));
        return;
    }
    CDeferredStep step{CDeferredStep::kFolder};
    step.path = static_cast<uint32_t>(deferred_paths.size());
    deferred_paths.push_back(full);
    deferred.push_back(step);
}

void CExtraction::FileOpened(const std::string& full, const wxString& full_text, int32_t size) {
    if (!deferring) {
        file_journal = log.AddJournalEntry(kJournalLocal, kJournalFile, full_text, settings, size);
        return;
    }
    CDeferredStep step{CDeferredStep::kFile};
    step.value = size;
    step.path = static_cast<uint32_t>(deferred_paths.size());
    deferred_paths.push_back(full);
    deferred.push_back(step);
}

bool CExtraction::Piece(long long file_done, int32_t size, const wxString& file_name) {
    if (!deferring) {
        if (!task.KeepGoing()) return false;
        Report(file_done, done, size, file_name, file_number);
        return true;
    }
    if (!task.KeepGoing()) {
        TakeBack(0);
        return false;
    }
    CDeferredStep step{CDeferredStep::kPiece};
    step.value = static_cast<int32_t>(file_done);
    step.done = done;
    deferred.push_back(step);
    return Settle(false);
}

void CExtraction::FileDone(const std::string& full) {
    if (deferring) {
        deferred.push_back({CDeferredStep::kFileDone});
        deferred_done_files.insert(full);
    } else {
        log.SetDone(file_journal);
    }
    ++file_number;
}

void CExtraction::LogLine(const wxString& text) {
    if (!deferring) {
        installer.Log(text);
        return;
    }
    CDeferredStep step{CDeferredStep::kLogLine};
    step.path = static_cast<uint32_t>(deferred_texts.size());
    deferred_texts.push_back(text);
    deferred.push_back(step);
}

bool CExtraction::IsFileDone(const std::string& full, const wxString& full_text) const {
    return log.IsDone(kJournalLocal, full_text) || (deferring && deferred_done_files.count(full) != 0);
}

void CExtraction::Report(long long file_done, long long done_then, int32_t size, const wxString& file_name,
                         int number) {
    if (CExtractListener* listener = task.GetExtractListener())
        listener->OnExtractProgress(static_cast<int>(file_done), static_cast<int>(done_then), size, total, file_name,
                                    number, count);
}

bool CExtraction::WaitForTotals() {
    while (!counter.WaitFor(kWaitSlice)) {
        if (!task.KeepGoing()) {
            TakeBack(0);
            reader.Close();
            return false;
        }
    }
    return true;
}

bool CExtraction::Settle(bool wait) {
    if (!deferring) return true;
    if (!counter.Ready() && !wait && deferred.size() < kMaxDeferred) return true;
    if (!WaitForTotals()) return false;
    if (!counter.error.empty()) {
        TakeBack(0);
        deferring = false;
        return ReportArchiveFailure(counter.error);
    }
    deferring = false;
    count = counter.count;
    total = static_cast<int>(std::min<long long>(counter.sum, 0x7fffffff));
    installer.SetPassTotalBytes(total);

    // The steps as an extraction that had its totals would have taken them.
    std::vector<CDeferredStep> steps;
    steps.swap(deferred);
    std::vector<std::string> paths;
    paths.swap(deferred_paths);
    std::vector<wxString> texts;
    texts.swap(deferred_texts);
    deferred_done_files.clear();
    int number = file_number;
    for (const CDeferredStep& step : steps)
        if (step.kind == CDeferredStep::kFileDone) --number;
    const std::string* file = nullptr;
    wxString file_name;
    int32_t size = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const CDeferredStep& step = steps[i];
        switch (step.kind) {
            case CDeferredStep::kFolderCheck:
            case CDeferredStep::kPiece:
                if (!task.KeepGoing()) {
                    // Back to what this check point saw: the later steps' files and folders go,
                    // and the file being written keeps only the pieces written before it.
                    deferred.swap(steps);
                    deferred_paths.swap(paths);
                    TakeBack(i + 1);
                    if (step.kind == CDeferredStep::kPiece && file) {
                        const int fd = OpenRegular(*file, O_WRONLY | O_NOFOLLOW);
                        if (fd >= 0) {
                            if (ftruncate(fd, step.value) != 0) log.WriteString("Unable to cut back " + TextFromBytes(*file) + "\n");
                            close(fd);
                        }
                    }
                    deferred.clear();
                    deferred_paths.clear();
                    reader.Close();
                    return false;
                }
                if (step.kind == CDeferredStep::kPiece) Report(step.value, step.done, size, file_name, number);
                break;
            case CDeferredStep::kFolder:
                log.SetDone(log.AddJournalEntry(kJournalLocal, kJournalFolder, TextFromBytes(paths[step.path]),
                                                settings, 0));
                break;
            case CDeferredStep::kFile: {
                file = &paths[step.path];
                const wxString text = TextFromBytes(*file);
                file_journal = log.AddJournalEntry(kJournalLocal, kJournalFile, text, settings, step.value);
                file_name = job_steps::FileNamePart(text);
                size = step.value;
                break;
            }
            case CDeferredStep::kFileDone:
                log.SetDone(file_journal);
                ++number;
                break;
            case CDeferredStep::kLogLine:
                installer.Log(texts[step.path]);
                break;
        }
    }
    return true;
}

void CExtraction::TakeBack(size_t first) {
    for (size_t i = deferred.size(); i-- > first;) {
        const CDeferredStep& step = deferred[i];
        if (step.kind == CDeferredStep::kFile) {
            if (unlink(deferred_paths[step.path].c_str()) != 0)
                log.WriteString("Unable to delete " + TextFromBytes(deferred_paths[step.path]) + "\n");
        } else if (step.kind == CDeferredStep::kFolder) {
            if (rmdir(deferred_paths[step.path].c_str()) != 0)
                log.WriteString("Unable to delete " + TextFromBytes(deferred_paths[step.path]) + "\n");
        }
    }
    deferred.resize(std::min(first, deferred.size()));
    if (first == 0) {
        deferred_paths.clear();
        deferred_texts.clear();
        deferred_done_files.clear();
    }
}

}  // namespace

bool ExtractPackageJob(InstallerWorkerThread& task, archive& reader) {
    CExtraction extraction(task, reader);
    return extraction.Run();
}
