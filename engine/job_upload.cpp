// Task 0: uploads the package archive to the FTP server over several connections, then sets the
// permissions of what it uploaded.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include <wx/intl.h>

#include "engine/ftp_upload_engine.h"
#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/kept_aside.h"
#include "engine/local_copies.h"
#include "engine/kept_record.h"
#include "engine/worker_task.h"
#include "package/package_config.h"
#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"

namespace {

int ConnectionCount(const CInstaller& installer)
{
    return installer.IsMultiConnection() ? installer.GetConnectionCount() : 1;
}

bool SameFTPTarget(const CInstallTargetSettings& a, const CInstallTargetSettings& b)
{
    return a.ftp_dir == b.ftp_dir && a.ftp_host == b.ftp_host && a.ftp_password == b.ftp_password &&
           a.ftp_user == b.ftp_user && a.ftp_port == b.ftp_port;
}

std::unique_ptr<CFTPUploadManager> NewManager(InstallerWorkerThread& task)
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    return std::make_unique<CFTPUploadManager>(config && config->use_server_perms, config && config->chmod_in_one_pass,
                                               installer.GetServerCaps(), task.GetTransferListener(),
                                               installer.GetListener(), &installer.GetLog(),
                                               installer.GetPackageFolderName());
}

// Runs a delete or permission pass with the manager attached to the task, so that pause, resume
// and stop reach it; detached again before it goes.
bool RunAttached(InstallerWorkerThread& task, CFTPUploadManager& manager, const std::vector<CUploadItem>& items,
                 UploadPassMode mode)
{
    task.AttachUploadManager(&manager);
    bool ok = false;
    if (task.KeepGoing())
        ok = manager.RunPass(ConnectionCount(*task.GetInstaller()), items, mode);
    task.DetachUploadManager();
    return ok;
}

// Puts the files that entries moved aside back where they were, over a connection of its own.
void PutBackOnNewSession(InstallerWorkerThread& task, const std::vector<CJournalEntry>& entries)
{
    CTransferSession session;
    session.CreateHandle();
    job_steps::PutBackRemoteFiles(task, session, entries);
    session.DestroyHandle();
}

// Deletes from the server what entries of the journal made with other settings created there
// (newest targets' files first, folders after their content).
void DeleteOtherTargetFiles(InstallerWorkerThread& task, const CInstallTargetSettings& settings)
{
    CInstaller& installer = *task.GetInstaller();
    std::vector<CJournalEntry> entries;
    installer.GetLog().CollectEntries(kJournalFTP, entries);
    // Only the other targets' entries: what this target's entries list stays on the server,
    // since those entries stay in the journal and a later pass skips what they flag done.
    std::vector<CJournalEntry> others;
    for (const CJournalEntry& entry : entries)
        if (!SameFTPTarget(entry.target, settings))
            others.push_back(entry);
    const std::vector<CUploadItem> items = job_steps::RemoteDeleteItems(others);
    std::unique_ptr<CFTPUploadManager> manager = NewManager(task);
    manager->SetDeleteListener(task.GetDeleteListener());
    manager->SetTotalBytes(task.GetPackageTrailer() ? task.GetPackageTrailer()->archive_length : 0);
    manager->SetFileCount(installer.GetPassTotalItems());
    // The files from before the run go back where they were on those targets.
    if (RunAttached(task, *manager, items, UploadPassMode::Delete))
        PutBackOnNewSession(task, others);
}

// Takes back what an upload pass did on the server, given as the journal's FTP entries from first
// on: the files and folders it created go (deepest first), the files from before the run that it
// moved aside go back. Nothing of it is reported to the window.
void TakeBackPass(InstallerWorkerThread& task, size_t first)
{
    CInstaller& installer = *task.GetInstaller();
    std::vector<CJournalEntry> entries;
    installer.GetLog().CollectEntries(kJournalFTP, entries);
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min(first, entries.size())));
    if (entries.empty())
        return;
    installer.Log("Taking back what the upload did\n");
    std::unique_ptr<CFTPUploadManager> manager = NewManager(task);
    task.AttachUploadManager(manager.get());
    const bool deleted =
        manager->RunPass(ConnectionCount(installer), job_steps::RemoteDeleteItems(entries), UploadPassMode::Delete);
    task.DetachUploadManager();
    if (!deleted)
        return;
    // Only what was moved aside or copied goes back: a file from before the run that would have
    // been written over was not touched, since that waits until the package is known good.
    std::vector<CJournalEntry> kept;
    for (const CJournalEntry& entry : entries)
        if (entry.item_type == kJournalKept || entry.item_type == kJournalCopied)
            kept.push_back(entry);
    if (!kept.empty())
        PutBackOnNewSession(task, kept);
}

void ReportDamage(InstallerWorkerThread& task, const wxString& error)
{
    const wxString message =
        _("The package archive is damaged or holds a file name that cannot be installed:\n") + error;
    task.GetInstaller()->Log("Error uploading package : " + message + "\n");
    task.AskUser(kMessageOpenPackage, message, false, false, kNoHelpPage);
}

void ReportOpenFailure(InstallerWorkerThread& task, const wxString& path, const package_trailer* trailer)
{
    const wxString message = wxString::Format(_("Unable to open package.\nFile: %s\nPosition: %i\nSize: %i"), path,
                                              trailer ? static_cast<int>(trailer->archive_offset) : 0,
                                              trailer ? static_cast<int>(trailer->archive_length) : 0);
    task.GetInstaller()->Log("Error uploading package : " + message + "\n");
    task.AskUser(kMessageOpenPackage, message, false, false, kNoHelpPage);
}

bool OpenArchive(InstallerWorkerThread& task, archive& reader)
{
    const package_trailer* trailer = task.GetPackageTrailer();
    const wxString path = task.GetInstaller()->GetInstallationFilePath();
    if (trailer && reader.OpenSection(path.utf8_string(), trailer->archive_offset, trailer->archive_length))
        return true;
    ReportOpenFailure(task, path, trailer);
    return false;
}

// The upload pass; uploaded receives every queued item when the pass succeeded.
bool UploadWithManager(InstallerWorkerThread& task, archive& reader, std::vector<CUploadItem>& uploaded)
{
    CInstaller& installer = *task.GetInstaller();
    const CInstallTargetSettings settings(installer);

    if (installer.GetLog().HasOtherTargetEntries(kJournalFTP, settings)) {
        if (task.AskYesNo(_("Settings changed.\nDelete installation files created with previous settings?")))
            DeleteOtherTargetFiles(task, settings);
    }
    installer.GetLog().DeleteOtherTargetEntries(kJournalFTP, settings);
    if (!task.KeepGoing())
        return false;

    if (!OpenArchive(task, reader))
        return false;
    std::unique_ptr<CFTPUploadManager> manager = NewManager(task);
    task.AttachUploadManager(manager.get());
    auto finish = [&](bool result) {
        task.DetachUploadManager();
        return result;
    };

    // The first reading of the package (every entry listed, inflated and checked) runs beside the
    // upload on a second reader when the archive's kind has one, else before it.
    const package_trailer* trailer = task.GetPackageTrailer();
    std::unique_ptr<archive> side = reader.NewSideReader();
    const bool ahead = side && side->OpenSection(installer.GetInstallationFilePath().utf8_string(),
                                                 trailer->archive_offset, trailer->archive_length);
    bool queued = false;
    if (ahead) {
        queued = manager->ReadAhead(settings, std::move(side));
    } else {
        queued = manager->QueueArchive(settings, reader);
        reader.Close();
    }
    if (!queued) {
        // A damaged package, or a name that would land outside the package folder: nothing of
        // it is uploaded.
        reader.Close();
        ReportDamage(task, manager->GetQueueError());
        uploaded.clear();
        return finish(false);
    }

    if (!ahead && !OpenArchive(task, reader))
        return finish(false);
    manager->SetStream(&reader);

    if (CTransferListener* progress = task.GetTransferListener()) {
        progress->overall_total = ahead ? 0 : manager->GetTotalBytes();
        progress->last_done = 0;
        progress->done_base = 0;
        progress->moved_base = 0;
    }
    installer.SetPassTotalItems(manager->GetFileCount());
    installer.SetPassTotalBytes(manager->GetTotalBytes());
    // Where this pass's journal entries begin, for taking them back.
    size_t journal_mark = 0;
    if (ahead) {
        std::vector<CJournalEntry> before;
        installer.GetLog().CollectEntries(kJournalFTP, before);
        journal_mark = before.size();
    }

    // The folders that the network check created (the package folder) hold nothing from before.
    std::set<wxString> new_folders;
    const wxString target_url = settings.GetFTPURL();
    for (const CCreatedItem& folder : installer.GetCreatedFolders()) {
        if (!folder.target.remote || folder.target.GetFTPURL() != target_url)
            continue;
        wxString path = folder.path;
        if (!path.EndsWith("/"))
            path += "/";
        new_folders.insert(path);
    }
    manager->SetFilesInTheWay(installer.GetServerCaps().rename_ok, KeptAsideStamp(installer), new_folders);
    // What the pass moves aside and creates is written down before it is done, so that a run that
    // dies in the middle leaves the next start for this target what it needs to put things back.
    CKeptRecord record = ThisRunsRecord(installer, task.GetPackageConfig());
    manager->SetLocalCopyFolder(LocalCopyFolderFor(record.GetFile().GetPath()), record.GetFile().GetOwner());
    manager->SetKeptRecord(&record);

    const bool delete_before_upload = !installer.GetServerCaps().overwrite_ok && installer.HasTargetClash();
    bool result = false;
    if (task.KeepGoing())
        result = manager->Run(ConnectionCount(installer), settings, kJournalFTP, delete_before_upload);
    reader.Close();
    if (ahead) {
        installer.SetPassTotalItems(manager->GetFileCount());
        installer.SetPassTotalBytes(manager->GetTotalBytes());
    }
    if (manager->FirstReadingFailed()) {
        // The package is damaged or names a file that cannot be installed: what the pass did
        // goes again before the failure is reported, so that nothing of the package remains.
        task.DetachUploadManager();
        TakeBackPass(task, journal_mark);
        ReportDamage(task, manager->GetQueueError());
        uploaded.clear();
        return false;
    }
    // Taken from the manager's compact queue only now, for the permission pass, so that the
    // items are not held twice while the files go up.
    if (result)
        manager->GetUploadedItems(uploaded);
    return finish(result);
}

bool SetPackagePermissions(InstallerWorkerThread& task, const std::vector<CUploadItem>& items)
{
    CInstaller& installer = *task.GetInstaller();
    installer.Log("Setting package permissions\n");
    if (CInstallerListener* listener = installer.GetListener())
        listener->OnStep(kStepPermissions);
    std::unique_ptr<CFTPUploadManager> manager = NewManager(task);
    manager->SetPermissionListener(task.GetPermissionListener());
    manager->SetTotalBytes(task.GetPackageTrailer() ? task.GetPackageTrailer()->archive_length : 0);
    manager->SetFileCount(installer.GetPassTotalItems());
    return RunAttached(task, *manager, items, UploadPassMode::Permissions);
}

}  // namespace

bool UploadPackageJob(InstallerWorkerThread& task)
{
    CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    installer.Log("Upload Package\n");

    const int items = config ? config->item_count : 0;
    const int average = items != 0 ? config->total_bytes / items : 0;
    installer.Log(wxString::Format("upload_as_archive: %i\n", config && config->upload_as_archive ? 1 : 0));
    installer.Log(wxString::Format(average > 20480 ? "Average size: %i: large.\n" : "Average size: %i: small.\n",
                                   average));

    switch (installer.GetArchiveFormat()) {
    case kArchiveZip: {
        installer.Log("Upload Package :: Zip Compression - will upload uncompressed\n");
        zip_archive reader;
        return UploadPackageJob(task, reader);
    }
    case kArchiveTarGz: {
        installer.Log("Upload Package :: GZip Compression\n");
        tgz_archive reader;
        return UploadPackageJob(task, reader);
    }
    default:
        // Nothing would be uploaded: say so rather than report the package as uploaded.
        installer.Log("Upload Package :: unknown archive format\n");
        task.AskUser(kMessageOpenPackage, _("The package's archive format is not recognised."), false, false,
                     kNoHelpPage);
        return false;
    }
}

bool UploadPackageJob(InstallerWorkerThread& task, archive& reader)
{
    CInstaller& installer = *task.GetInstaller();
    std::vector<CUploadItem> uploaded;
    bool result = UploadWithManager(task, reader, uploaded);
    if (result && installer.GetServerCaps().chmod_works)
        result = SetPackagePermissions(task, uploaded);
    return result;
}
