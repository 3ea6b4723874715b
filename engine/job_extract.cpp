// Task 1: extracts the package's archive into the local installation folder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/text_bytes.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "package/files.h"
#include "package/package_trailer.h"

namespace {

const size_t kPieceSize = 8192;

class CExtraction {
public:
    CExtraction(InstallerWorkerThread& task, archive& reader)
        : task(task), reader(reader), installer(*task.GetInstaller()), log(installer.GetLog()), settings(CInstallTargetSettings(installer)) {}

    bool Run();

private:
    bool Open();
    bool ReportArchiveFailure(const std::string& reason);
    bool ReportFolderFailure(const wxString& path, int error);
    bool ReportWriteFailure(const wxString& path, int error);
    bool Fail(const wxString& message);
    bool MakeFolders(const std::string& rel);
    bool ExtractFile(const archive_entry& entry, const std::string& rel);

    InstallerWorkerThread& task;
    archive& reader;
    CInstaller& installer;
    CInstallerLog& log;
    const CTargetRef settings;  // shared by the journal entries
    std::string base;
    std::set<std::string> handled_prefixes;
    long long done = 0;
    int total = 0;
    int count = 0;
    int file_number = 0;
};

bool CExtraction::Fail(const wxString& message) {
    task.SetCheckpointsAhead(false);
    installer.Log(message);
    if (CInstallerListener* listener = installer.GetListener()) listener->OnMessage(2, message, false, false, -1);
    return false;
}

bool CExtraction::ReportArchiveFailure(const std::string& reason) {
    reader.Close();
    installer.Log("Error in archive: " + TextFromBytes(reason) + "\n");
    return Fail(_("Unable to read the package archive.") + "\n" + TextFromBytes(reason) + "\n");
}

bool CExtraction::ReportFolderFailure(const wxString& path, int error) {
    reader.Close();
    installer.Log("Unable to create folder " + path + "\n");
    return Fail(_("The following error occured when creating a package folder:\n") + wxString(strerror(error)) + "\n");
}

bool CExtraction::ReportWriteFailure(const wxString& path, int error) {
    reader.Close();
    installer.Log("Unable to write file " + path + "\n");
    return Fail(_("The following error occured while trying to write a package file to disk:\n") +
                TextFromBytes(open_error_text(error)) + "\n");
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
            if (!task.KeepGoing()) {
                reader.Close();
                return false;
            }
            if (mkdir(full.c_str(), 0777) == 0) {
                log.SetDone(log.AddJournalEntry(kJournalLocal, kJournalFolder, full_text, settings, 0));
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
    if (log.IsDone(kJournalLocal, full_text)) {
        done += entry.size;
        if (!reader.SkipEntryData(entry)) return ReportArchiveFailure(reader.error());
        return true;
    }
    // An existing link is never followed, a FIFO or a device is refused without waiting on it, and
    // nothing is journaled for a file that could not be opened, so that a roll-back never deletes
    // what was there before.
    const int fd = open_regular(full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0) return ReportWriteFailure(full_text, errno);
    const int journal_index = log.AddJournalEntry(kJournalLocal, kJournalFile, full_text, settings, entry.size);
    archive_stream* stream = reader.GetEntryStream();
    const wxString file_name = job_steps::FileNamePart(full_text);
    CExtractListener* listener = task.GetExtractListener();
    char piece[kPieceSize];
    long long file_done = 0;
    while (file_done < entry.size) {
        const size_t wanted = std::min<long long>(kPieceSize, entry.size - file_done);
        const size_t n = stream ? stream->read(piece, wanted) : 0;
        if (n == 0) {
            close(fd);
            std::string reason = reader.error();
            if (reason.empty()) reason = "the data of \"" + printable_name(entry.name) + "\" is cut short";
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
        if (!task.KeepGoing()) {
            close(fd);
            reader.Close();
            return false;
        }
        if (listener)
            listener->OnExtractProgress(static_cast<int>(file_done), static_cast<int>(done), entry.size, total,
                                        file_name, file_number, count);
    }
    // The stream must end where the entry's size says, and whole.
    if (stream && (stream->read(piece, sizeof piece) != 0 || stream->failed())) {
        close(fd);
        std::string reason = stream->error();
        if (reason.empty()) reason = "the data of \"" + printable_name(entry.name) + "\" is longer than its size";
        return ReportArchiveFailure(reason);
    }
    if (close(fd) != 0) return ReportWriteFailure(full_text, errno);
    log.SetDone(journal_index);
    ++file_number;
    return true;
}

bool CExtraction::Run() {
    if (log.HasOtherTargetEntries(kJournalLocal, settings)) {
        // Only the other targets' files go: this target's done entries must keep naming files that
        // are there, or the extraction below would skip them.
        if (task.AskYesNo(_("Settings changed.\n") + _("Delete installation files created with previous settings?")))
            job_steps::DeleteLocalItems(task, &settings.get());
        log.DeleteOtherTargetEntries(kJournalLocal, settings);
    }

    wxString base_text = installer.GetLocalDir();
    base_text.Replace("\\", "/");
    if (!base_text.EndsWith("/")) base_text += "/";
    base = BytesOf(base_text);
    const std::string package_folder = BytesOf(installer.GetPackageFolderName());

    // First reading: the totals for the progress.
    if (!Open()) return false;
    archive_entry entry;
    long long sum = 0;
    while (reader.Next(entry)) {
        if (is_file_or_folder(entry)) {
            sum += entry.size;
            ++count;
        }
        if (!reader.SkipEntryData(entry)) break;
    }
    if (reader.failed()) return ReportArchiveFailure(reader.error());
    reader.Close();
    total = static_cast<int>(std::min<long long>(sum, 0x7fffffff));
    installer.pass_total_bytes = total;

    if (!Open()) return false;
    while (reader.Next(entry)) {
        const std::string name = entry.name;
        std::string why;
        if (!is_safe_entry_name(name, &why)) return ReportArchiveFailure(printable_name(name) + ": " + why);
        if (!is_file_or_folder(entry)) {
            installer.Log("Skipped " + TextFromBytes(printable_name(name)) + ": a link or special entry\n");
            continue;
        }
        // The archive's top folder becomes the package folder.
        std::string rel = name;
        const size_t slash = name.find('/');
        if (slash != std::string::npos)
            rel = package_folder.empty() ? name.substr(slash + 1) : package_folder + name.substr(slash);
        if (rel.empty()) continue;
        if (entry.mode_text[0] == 'd' && rel.back() != '/') rel += '/';
        if (!is_safe_entry_name(rel, &why)) return ReportArchiveFailure(printable_name(rel) + ": " + why);
        if (!MakeFolders(rel)) return false;
        if (rel.back() == '/') continue;
        if (!ExtractFile(entry, rel)) return false;
    }
    if (reader.failed()) return ReportArchiveFailure(reader.error());
    reader.Close();
    return true;
}

}  // namespace

bool ExtractPackageJob(InstallerWorkerThread& task, archive& reader) {
    CExtraction extraction(task, reader);
    return extraction.Run();
}
