// The local loader road: the archive is downloaded here and its entries are written into the local
// folder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/byte_strings.h"
#include "engine/installer.h"
#include "engine/loader_install.h"
#include "engine/loader_roads.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/tgz_archive.h"
#include "transfer/text_bytes.h"

using namespace loader_roads;

// Returns Done only after every entry has been written. A download result other than Done is
// passed on unchanged. A stop gives Cancelled, and any failure gives Failed with its text in
// error.
LoaderRoadResult CLoaderInstall::InstallLoadersLocally(const std::string& host, int attempt, wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    std::string path;
    const LoaderRoadResult download = DownloadLoaders(host, attempt, path, error);
    if (download != LoaderRoadResult::Done)
        return download;
    // From here on, every return (done, failed or cancelled) removes the downloaded archive file.
    const CTemporaryArchive remove_later(path);

    const wxString open_error = _("Unable to open the Loader archive.");
    long long sum = 0;
    // The whole archive is checked before anything is written, so an archive holding anything but
    // plain files and folders leaves the local folder untouched.
    if (!CheckArchive(path, sum, error, open_error))
        return LoaderRoadResult::Failed;
    tgz_archive reader;
    // A second reader is opened for the extraction pass, since CheckArchive closes its own reader.
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return LoaderRoadResult::Failed;
    }
    // base ends in a slash, so base + rel is a full path.
    const std::string base = WithSlash(BytesOf(installer.GetLocalDir()));
    const wxString write_error = _("Unable to write Loader to disk.\n\n");
    // Each folder is tried once per run, so the shared parents of many files cost a single mkdir.
    std::set<std::string> folders_seen;
    auto fail = [&](const wxString& text) {
        error = text;
        reader.Close();
        return LoaderRoadResult::Failed;
    };
    // A folder of the archive: made unless it is there (a link in its place is refused, since
    // it could lead out of the installation folder); a folder made here is registered.
    auto make_folder = [&](const std::string& rel) {
        if (!folders_seen.insert(rel).second)
            return true;
        const std::string full = base + rel;
        // Only a folder made here is registered, so a roll-back never removes a folder that was
        // already there.
        if (mkdir(full.c_str(), 0777) == 0) {
            installer.AddCreatedFolder(wxString::FromUTF8(rel.c_str()), false);
            return true;
        }
        struct stat st;
        // lstat does not follow links, so a link to a folder fails S_ISDIR and is refused. When
        // lstat succeeds, errno still holds mkdir's EEXIST.
        if (errno == EEXIST && lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        // Something that is not a folder stands at that name, and strerror then reports it as "not
        // a directory".
        if (errno == EEXIST)
            errno = ENOTDIR;
        return false;
    };
    // The package folder is seeded as seen, so it is never made or registered here.
    folders_seen.insert(BytesOf(installer.GetPackageFolderName()));

    archive_entry entry;
    char piece[kPieceSize];
    while (reader.Next(entry)) {
        if (!task.KeepGoing()) {
            reader.Close();
            return LoaderRoadResult::Cancelled;
        }
        const bool folder = entry.mode_text[0] == 'd';
        // Without the trailing slash, a folder entry "x/" and the parent "x" of "x/y" share one
        // key in folders_seen.
        const std::string rel = RelativeToTarget(WithoutTrailingSlash(entry.name));
        // Parents are made first, so an archive that lists a file before its folder still unpacks.
        for (const std::string& parent : ParentFolders(rel))
            if (!make_folder(parent))
                return fail(write_error + wxString(strerror(errno)));
        if (folder) {
            if (!make_folder(rel))
                return fail(write_error + wxString(strerror(errno)));
            continue;
        }
        const std::string full = base + rel;
        struct stat st;
        // The file's existence is tested before open creates it. Only a file that was new is
        // registered, so a roll-back never deletes a file that was merely overwritten. O_NOFOLLOW
        // makes open fail on a link rather than write through it.
        const bool existed = lstat(full.c_str(), &st) == 0;
        const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(write_error + wxString(strerror(errno)));
        if (!existed)
            installer.AddCreatedFile(wxString::FromUTF8(rel.c_str()), false);
        archive_stream* stream = reader.GetEntryStream();
        long long done = 0;
        while (done < entry.size) {
            // Example: a 20000-byte entry is read as 8192, 8192 and then 3616 bytes.
            const size_t wanted = size_t(std::min<long long>(kPieceSize, entry.size - done));
            const size_t n = stream ? stream->read(piece, wanted) : 0;
            // Data ending before entry.size, or a missing stream, is a read failure of the
            // archive, not of the disk.
            if (n == 0) {
                close(fd);
                return fail(open_error + "\n" + TextFromBytes(stream ? stream->Error() : std::string()));
            }
            // Short writes are continued and EINTR is retried.
            for (size_t written = 0; written < n;) {
                const ssize_t w = write(fd, piece + written, n - written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    // A write that returns 0 sets no errno, so ENOSPC is reported for it.
                    const int code = w < 0 ? errno : ENOSPC;
                    close(fd);
                    return fail(write_error + wxString(strerror(code)));
                }
                written += size_t(w);
            }
            done += n;
            // A stop is honoured after each piece. A new file cut off here stays registered, so a
            // roll-back removes it.
            if (!task.KeepGoing()) {
                close(fd);
                reader.Close();
                return LoaderRoadResult::Cancelled;
            }
        }
        // close can report a delayed write failure, which counts as a write error.
        if (close(fd) != 0)
            return fail(write_error + wxString(strerror(errno)));
    }
    // Next returns false both at the end and on an error; Failed tells the two apart.
    if (reader.Failed())
        return fail(open_error + "\n" + TextFromBytes(reader.Error()));
    reader.Close();
    return LoaderRoadResult::Done;
}
