#include "engine/ftp_keep_aside.h"

#include <curl/curl.h>

#include "engine/ftp_upload_thread.h"
#include "engine/job_steps.h"
#include "engine/local_copies.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

NamePresence PresenceOnServer(CTransferSession& session, const std::string& url, const wxString& path)
{
    const std::string bytes = BytesOf(path);
    if (session.FTPFileIsMissing(url.c_str(), bytes.c_str(), true))
        return NamePresence::Missing;
    long long size = -1;
    if (session.FTPFileSize(url.c_str(), bytes.c_str(), size, true) == CURLE_OK)
        return NamePresence::There;
    return NamePresence::Unknown;
}

KeptHow KeepFileAside(CTransferSession& session, const std::string& url, const wxString& path_text, int size,
                      const CKeepAsideSteps& steps)
{
    const std::string path = BytesOf(path_text);
    if (steps.renames) {
        const wxString aside = steps.kept_name(path_text);
        if (aside.empty())
            return KeptHow::Failed;  // reported by kept_name
        const int j = steps.journal_kept(path_text, aside, size);
        if (j == -2)
            return KeptHow::Failed;  // no record of it: nothing is moved
        // Renamed from the file's own folder (the kept-aside name is in the same folder), where the
        // upload that follows puts the connection too: no change of folder before or after.
        std::string folder_url, name;
        const int rc = FolderAddressOf(url, path, folder_url, name)
                           ? session.FTPRename(folder_url.c_str(), name.c_str(),
                                               BytesOf(job_steps::FileNamePart(aside)).c_str(), true)
                           : session.FTPRename(url.c_str(), path.c_str(), BytesOf(aside).c_str(), true);
        if (rc == CURLE_OK) {
            steps.journal_done(j);
            return KeptHow::Moved;
        }
        const wxString reply = session.GetLastFTPResponse();
        if (session.FTPCommandMayHaveActed()) {
            // The rename went out and its answer never came: the server may have done it. What
            // the folder holds tells, and only that: moved, not moved, or the caller stops and
            // the record (which names the move) is left to the next start.
            const NamePresence at_aside = PresenceOnServer(session, url, aside);
            const NamePresence at_path =
                at_aside == NamePresence::Unknown ? NamePresence::Unknown : PresenceOnServer(session, url, path_text);
            if (at_aside == NamePresence::There && at_path == NamePresence::Missing) {
                steps.log("The move of " + path_text + " aside got no answer; it is at " + aside + "\n");
                steps.journal_done(j);
                return KeptHow::Moved;
            }
            if (at_aside != NamePresence::Missing || at_path != NamePresence::There) {
                steps.log("Error in CFTPThread::Entry: moving aside " + path_text + "\nNo answer to the rename, and " +
                          "whether the server made it cannot be told\nLast response from FTP server: " + reply + "\n");
                steps.report(TranslateUploadText("The FTP server did not answer whether it moved this file "
                                                 "aside:\n") +
                             path_text +
                             TranslateUploadText("\nThe installation stops here; the next start puts "
                                                 "the file back."));
                return KeptHow::Failed;
            }
            // Not moved: as if it was refused.
        } else if (session.FTPFileIsMissing(url.c_str(), path.c_str(), true)) {
            // Refused, and nothing of that name after all (a name that differs in case only, or
            // gone meanwhile).
            return KeptHow::Gone;
        }
        // A server may refuse renames in some folders only: this file is copied instead.
        steps.log("Unable to move " + path_text + " aside: " + reply + "\n");
    }
    if (steps.copy_folder.empty()) {
        steps.log("Writing over " + path_text + ", which was there before\n");
        steps.journal_in_place(path_text);
        return KeptHow::WrittenOver;
    }
    // The server will not move it aside: a copy on this computer keeps its bytes until the
    // installation is finished or taken back. Without a whole copy the file is not replaced. The
    // bytes go straight to the copy's file, so that a file of any size is copied whole.
    // A copy that cannot be written on this computer (its folder, a full disk) is the user's to
    // know of: the file stays as it is and the caller stops.
    auto copy_failed = [&](const wxString& why) {
        steps.log("Error in CFTPThread::Entry: copying to this computer " + path_text + "\n" + why + "\n");
        steps.report(TranslateUploadText("A file that is on the server could not be copied to this computer "
                                         "before the installation replaces it:\n") +
                     path_text + "\n" + why);
        return KeptHow::Failed;
    };
    std::string encoded;
    CLocalCopyWriter copy;
    if (!copy.Open(steps.copy_folder, steps.copy_owner))
        return copy_failed(copy.Error());
    int rc = kTransferBadName;
    if (EncodeURLPath(path, encoded))
        rc = session.GetURLToSink((url + encoded).c_str(), &copy, nullptr, true);
    if (rc != CURLE_OK) {
        const wxString reply = session.GetLastFTPResponse();
        const wxString written = copy.Error();
        copy.Discard();
        if (rc == CURLE_ABORTED_BY_CALLBACK || steps.stopping())
            return KeptHow::Failed;  // stopped, not failed
        if (rc == CURLE_WRITE_ERROR && !written.empty())
            return copy_failed(written);
        if (rc != kTransferBadName && session.FTPFileIsMissing(url.c_str(), path.c_str(), true))
            return KeptHow::Gone;
        steps.fail(session, "Error in CFTPThread::Entry: copying to this computer", path_text, rc, reply);
        return KeptHow::Failed;
    }
    if (!copy.Finish())
        return copy_failed(copy.Error());
    if (!steps.journal_copied(path_text, copy.Path(), size)) {
        DeleteLocalCopy(copy.Path());  // no record names it: the file stays as it is
        return KeptHow::Failed;
    }
    return KeptHow::Copied;
}
