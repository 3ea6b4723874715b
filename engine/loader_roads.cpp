// The loader roads' shared parts, and the download of the archive to this computer with its check,
// which the road through this computer and the local road share.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/byte_strings.h"
#include "engine/installer.h"
#include "engine/listeners.h"
#include "engine/loader_install.h"
#include "engine/loader_roads.h"
#include "engine/server_caps.h"
#include "engine/server_probe.h"
#include "engine/vendor_hosts.h"
#include "engine/worker_task.h"
#include "package/archive.h"
#include "package/entry_names.h"
#include "package/tgz_archive.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

namespace loader_roads {

// libcurl's text for a result, or the HTTP status of a reply that came as an error page.
wxString FailureText(int result, long http_status)
{
    // A request that succeeded at the transfer level but returned a page with status 400 or more
    // is shown as libcurl's text for CURLE_HTTP_RETURNED_ERROR followed by the status, for example
    // " (404)".
    if (result == 0 && http_status >= 400)
        return wxString::Format("%s (%ld)", curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR), http_status);
    return wxString::FromUTF8(curl_easy_strerror(CURLcode(result)));
}

// Writes bytes into a new, exclusively created file in the system's temporary folder; the path,
// or "" when the file could not be written whole (nothing is left behind then).
std::string WriteTemporaryArchive(const std::string& data)
{
    // The suffix length 7 passed to mkstemps is the length of ".tar.gz". Only the six X's before
    // it are replaced, and the file is created exclusively.
    std::string name = BytesOf(wxFileName::GetTempDir()) + "/quor-bix-loaders-XXXXXX.tar.gz";
    const int fd = mkstemps(name.data(), 7);
    if (fd < 0)
        return std::string();
    bool ok = true;
    for (size_t written = 0; ok && written < data.size();) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        // EINTR is retried. A write of 0 or less ends the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += size_t(n);
    }
    // A failing close also counts as an incomplete file.
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        // The partial file is removed, so a failure leaves nothing behind.
        unlink(name.c_str());
        return std::string();
    }
    return name;
}

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The folders above a relative path ("a/b/c" gives "a" and "a/b").
std::vector<std::string> ParentFolders(const std::string& rel)
{
    std::vector<std::string> out;
    // A slash at position 0 gives no parent, so "/a/b" yields only "/a". A trailing slash, as in
    // "a/b/", also yields "a/b".
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
        if (slash > 0)
            out.push_back(rel.substr(0, slash));
    return out;
}

std::string WithoutTrailingSlash(std::string name)
{
    // Every trailing slash is removed, so "/" becomes an empty name.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

}  // namespace loader_roads

using namespace loader_roads;

// The "info" request gives the announced size, and the "dl" request fetches the archive bound to
// that size. archive_path is cleared first and set only on Done, so a caller sees an empty path
// after any failure.
LoaderRoadResult CLoaderInstall::DownloadLoaders(const std::string& host, int attempt, std::string& archive_path,
                                                 wxString& error)
{
    CInstaller& installer = *task.GetInstaller();
    archive_path.clear();
    Step(kStepLoaderDownload);
    const CServerCaps caps = installer.GetServerCaps();
    const std::string query =
        LoaderQuery(BytesOf(CapsText(caps.uname)), BytesOf(CapsText(caps.php_version)), caps.thread_safe, attempt);
    const std::string info_url = VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=info&" + query);
    const wxString info_text = wxString::FromUTF8(info_url.c_str());

    std::string reply;
    long status = 0;
    int result = ProbeRequest(info_text, &task, reply, status);
    if (Stopped())
        return LoaderRoadResult::Cancelled;
    int32_t size = 0;
    // A failed request, an error status, or a reply that does not parse to a size all end the
    // road. A reply naming "LOADERS NOT AVAILABLE" gets the incompatibility text for this attempt
    // instead.
    if (result != 0 || status >= 400 || !ParseLoaderInfo(reply, size)) {
        if (Contains(reply, "LOADERS NOT AVAILABLE"))
            error = LoaderIncompatibilityText(attempt);
        else
            error = _("Error downloading Loaders from:\n") + info_text + "\n" + _("Response:\n\n") +
                    (result != 0 || status >= 400 ? FailureText(result, status) : TextFromBytes(reply)) + "\n\n";
        return LoaderRoadResult::Failed;
    }

    // Progress restarts from zero, measured against the announced size.
    CTransferListener* relay = task.GetTransferListener();
    if (relay) {
        relay->SetDownloadMode(true);
        relay->last_done = 0;
        relay->done_base = 0;
        relay->moved_base = 0;
        relay->overall_total = size;
    }
    const std::string dl_url = VendorURL(host, std::string(kLoaderControllerPath) + "?cmd=dl&" + query);
    const wxString dl_text = wxString::FromUTF8(dl_url.c_str());
    std::string data;
    CTransferSession session;
    session.CreateHandle();
    // The guard aborts the download once the reported total, the progress so far, or the bytes
    // received exceed the announced size.
    CBoundedTransfer guard(relay, task, size, session.GetResponse());
    result = session.GetURLWithProgress(dl_url.c_str(), &guard, data, true);
    status = session.GetResponseCode();
    session.DestroyHandle();
    // An abort by the guard is an oversize failure. Only any other abort is the user's stop.
    if (result == kTransferAborted && !guard.too_long)
        return LoaderRoadResult::Cancelled;
    wxString problem;
    if (guard.too_long)
        problem = wxString::Format(_("The download is longer than the %i bytes announced."), int(size));
    else if (result != 0 || status >= 400)
        problem = FailureText(result, status);
    else if (data.size() != size_t(size))
        problem = wxString::Format(_("%lu of the %i bytes announced arrived."), static_cast<unsigned long>(data.size()),
                                   int(size));
    if (!problem.empty()) {
        error = _("Error downloading Loaders from:\n") + dl_text + "\n" + problem + "\n";
        return LoaderRoadResult::Failed;
    }
    // The archive is written to disk only after all checks on the download have passed.
    archive_path = WriteTemporaryArchive(data);
    if (archive_path.empty()) {
        error = _("Unable to create temporary file for Loaders.\n");
        return LoaderRoadResult::Failed;
    }
    return LoaderRoadResult::Done;
}

// Two passes run: LoaderArchiveHasOnlyFilesAndFolders first, then a walk of every entry with
// tgz_archive. sum gets the total of all entry sizes, which the road through this computer uses as
// its upload total. On refusal the reason is both logged and put into error.
bool CLoaderInstall::CheckArchive(const std::string& path, long long& sum, wxString& error, const wxString& open_error)
{
    sum = 0;
    std::string why;
    if (!LoaderArchiveHasOnlyFilesAndFolders(path, why)) {
        Log("Loader archive refused: " + TextFromBytes(why) + "\n");
        error = _("The Loader archive cannot be used:\n") + TextFromBytes(why) + "\n";
        return false;
    }
    tgz_archive reader;
    if (!reader.OpenSection(path, 0, FileSize(path))) {
        error = open_error;
        return false;
    }
    archive_entry entry;
    while (reader.Next(entry)) {
        const char type = entry.mode_text[0];
        // Only the first mode characters '-' (plain file) and 'd' (folder) pass. Any other type
        // refuses the whole archive.
        if (type != '-' && type != 'd') {
            why = "\"" + EscapedName(entry.name) + "\" is not a plain file or folder";
            break;
        }
        sum += entry.size;
        // The entry's data must be skipped to reach the next header. A failed skip stops the walk,
        // and reader.Failed supplies the reason.
        if (!reader.SkipEntryData(entry))
            break;
    }
    // The reason a refused entry gives takes precedence over a reader error.
    if (why.empty() && reader.Failed())
        why = reader.Error();
    // The reader is closed on both outcomes before returning.
    reader.Close();
    if (!why.empty()) {
        Log("Loader archive refused: " + TextFromBytes(why) + "\n");
        error = _("The Loader archive cannot be used:\n") + TextFromBytes(why) + "\n";
        return false;
    }
    return true;
}
