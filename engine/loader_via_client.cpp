// The loader road through this computer: the archive is downloaded here and its entries are
// uploaded over FTP.
#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include <curl/curl.h>
#include <wx/intl.h>

#include "engine/installer.h"
#include "engine/listeners.h"
#include "engine/loader_install.h"
#include "engine/loader_roads.h"
#include "engine/server_probe.h"
#include "engine/target_settings.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/tgz_archive.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

using namespace loader_roads;

namespace {

// Uploads one archive entry, consulting the task's check point before every read. Data that ends
// before the entry's size, or a stop, aborts the upload instead of leaving a cut file behind.
class CArchiveEntrySource : public CUploadSource {
public:
    CArchiveEntrySource(archive_stream& stream, CTaskCheckpoint& task, long long size)
        : stream(stream), task(task), size(size)
    {}
    int BytesConsumed() override { return int(std::min<long long>(INT_MAX, consumed)); }
    size_t Read(void* buffer, size_t item_size, size_t count) override
    {
        if (!task.KeepGoing())
            return CURL_READFUNC_ABORT;
        const size_t wanted = std::min<size_t>(item_size * count, kPieceSize);
        if (wanted == 0 || consumed >= size)
            return 0;
        const size_t n = stream.read(buffer, size_t(std::min<long long>(wanted, size - consumed)));
        if (n == 0) {
            cut = true;
            return CURL_READFUNC_ABORT;
        }
        consumed += static_cast<long long>(n);
        return n;
    }
    bool cut = false;

private:
    archive_stream& stream;
    CTaskCheckpoint& task;
    long long size;
    long long consumed = 0;
};

}  // namespace

LoaderRoadResult CLoaderInstall::UploadLoadersViaClient(const std::string& host, int attempt, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    const wxString upload_error = _("An error occured while uploading the Loaders to the server:\n");
    if (ftp_silent) {
        // Nothing is downloaded for a server that cannot take it.
        error = upload_error + FailureText(CURLE_OPERATION_TIMEDOUT, 0);
        return LoaderRoadResult::Failed;
    }
    if (installer.GetWorkState().loader_relay_failed) {
        std::string reply;
        long status = 0;
        ScriptRequest(CServerProbe(task).ConfigScriptAddress(true) + "?cmd=empty-loaders-dir", task, reply, status);
        Log("Deleting old loaders... response:" + TextFromBytes(reply) + "\n");
    }
    CWorkState state = installer.GetWorkState();
    state.loader_relay_failed = false;
    installer.SetWorkState(state);

    std::string path;
    const LoaderRoadResult download = DownloadLoaders(host, attempt, path, error);
    if (download != LoaderRoadResult::Done)
        return download;
    const CTemporaryArchive remove_later(path);

    Step(kStepLoaderUpload);
    CTransferListener* relay = task.GetTransferListener();
    if (relay)
        relay->SetDownloadMode(false);
    const wxString open_error = _("Unable to open Loaders temporary file for reading.\n");
    long long sum = 0;
    if (!CheckArchive(path, sum, error, open_error))
        return LoaderRoadResult::Failed;
    if (relay) {
        relay->last_done = 0;
        relay->done_base = 0;
        relay->moved_base = 0;
        relay->overall_total = int32_t(std::min<long long>(sum, INT_MAX));
    }
    tgz_archive reader;
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return LoaderRoadResult::Failed;
    }

    CTransferSession session;
    // Once the server has not answered a command in time, nothing more is asked of it; a stop
    // ends a command that waits on a silent server (a pause holds the uploads at their reads).
    session.give_up_when_silent = true;
    CStopOnlyCheckpoint stop_only(task);
    session.stop_point = &stop_only;
    session.CreateHandle();
    const std::string url = CInstallTargetSettings(installer).GetFTPPathURL(std::string());
    std::set<std::string> folders_seen;
    auto end = [&](LoaderRoadResult result) {
        reader.Close();
        session.DestroyHandle();
        return result;
    };
    auto upload_failed = [&] {
        error = upload_error + wxString::FromUTF8(session.GetErrorText());
        return end(LoaderRoadResult::Failed);
    };
    // A folder of the archive: made unless it is there; a folder made here is registered.
    auto make_folder = [&](const std::string& rel) {
        if (!folders_seen.insert(rel).second)
            return true;
        const CNoCheckpoints folder_commands(task);
        if (session.FTPMkDir(url.c_str(), rel.c_str(), true) == 0) {
            installer.AddCreatedFolder(wxString::FromUTF8(rel.c_str()), false);
            return true;
        }
        return session.FTPChDir(url.c_str(), rel.c_str(), true) == 0;
    };
    folders_seen.insert(BytesOf(installer.GetPackageFolderName()));

    archive_entry entry;
    while (reader.Next(entry)) {
        if (!task.KeepGoing()) {
            return end(LoaderRoadResult::Cancelled);
        }
        const bool folder = entry.mode_text[0] == 'd';
        const std::string rel = RelativeToTarget(WithoutTrailingSlash(entry.name));
        for (const std::string& parent : ParentFolders(rel))
            if (!make_folder(parent))
                return upload_failed();
        if (folder) {
            if (!make_folder(rel))
                return upload_failed();
            continue;
        }
        if (relay)
            relay->last_done = 0;
        session.progress_text = wxString::FromUTF8(entry.name);
        bool existed = false;
        {
            const CNoCheckpoints delete_command(task);
            existed = session.FTPDelete(url.c_str(), rel.c_str(), true) == 0;
        }
        if (Stopped())
            return end(LoaderRoadResult::Cancelled);  // stopped before this file was sent
        std::string encoded;
        int result = kTransferBadName;
        archive_stream* stream = reader.GetEntryStream();
        bool cut = false;
        if (stream && EncodeURLPath(rel, encoded)) {
            CArchiveEntrySource source(*stream, task, entry.size);
            result = session.PutFile((url + encoded).c_str(), &source, relay, entry.size, true);
            cut = source.cut;
        }
        // Stopped (kTransferAborted): what part of the file arrived is registered like a whole one, and the
        // roll-back that follows a stop removes it (a file that never arrived counts as gone
        // there). Deleting it here would keep the stop waiting on a server that no longer answers.
        if ((result == 0 || result == kTransferAborted) && !existed)
            installer.AddCreatedFile(wxString::FromUTF8(rel.c_str()), false);
        if (cut || (stream && stream->Failed())) {
            error = open_error + TextFromBytes(stream ? stream->Error() : std::string());
            return end(LoaderRoadResult::Failed);
        }
        if (result == kTransferAborted) {
            return end(LoaderRoadResult::Cancelled);
        }
        if (result != 0)
            return upload_failed();
        if (relay) {
            relay->done_base = relay->done_base + relay->last_done;
            relay->moved_base = relay->moved_base + relay->last_done;
        }
    }
    if (reader.Failed()) {
        error = open_error + TextFromBytes(reader.Error());
        return end(LoaderRoadResult::Failed);
    }
    return end(LoaderRoadResult::Done);
}
