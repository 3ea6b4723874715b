// Steps that several jobs share: the deletion of what the run created on the target and of the
// files that a local extraction wrote, and the request that asks the server's configuration
// script to delete its own files. All run on a worker task's thread.
#pragma once

#include <vector>

#include <wx/string.h>

#include "engine/ftp_upload_thread.h"
#include "engine/installer_log.h"

class CInstallTargetSettings;
class CTransferSession;
class InstallerWorkerThread;

namespace job_steps {

// Deletes the items on the context's created-item lists, newest first: the temporary ones, or
// all when all is set. Remote items go through session on their own target's FTP address, local
// ones are removed from their target's local folder. Deleted items leave the lists; an item that
// could not be deleted stays. An item that the server (or the local disk) says is not there is
// deleted; once the server gives no answer, the remote items that follow are not tried. True when
// every selected item was deleted; left, when given, receives how many selected items remain.
// server_lost, when given, carries that state between the steps of one job: true on entry, no
// remote item is tried; set when the server gave no answer (the log then says so once).
bool DeleteCreatedItems(InstallerWorkerThread& task, CTransferSession& session, bool all, int* left = nullptr,
                        bool* server_lost = nullptr);

// Asks the configuration script to delete the context's helper_delete_paths (the server probe's
// request). True when there was nothing to ask or the request was answered.
bool RequestHelperDelete(InstallerWorkerThread& task);

// Deletes what the journal's local entries name, newest first, reporting each file to the task's
// delete listener. With only_other_than given, entries made with exactly that target are kept (and
// with them their files). A stop ends the pass at once with true. False when an entry could not be
// deleted; the others are still deleted. left, when given, receives how many entries remain (those
// that failed, and after a stop those not tried).
bool DeleteLocalItems(InstallerWorkerThread& task, const CInstallTargetSettings* only_other_than = nullptr,
                      int* left = nullptr);

// The tidy-up of an installation whose package is in place: deletes the files from before the run
// that the upload or the extraction moved aside (the journal's done kJournalKept entries), local
// ones from their folder, remote ones through session on their own target, and the copies on this
// computer of those the server would not move (kJournalCopied entries) with the copy folder. An
// installation whose package did not arrive keeps them. True when every such file was deleted or
// was gone already.
// server_lost as for DeleteCreatedItems (kServerSilentLine is the log's line).
bool DeleteKeptFiles(InstallerWorkerThread& task, CTransferSession& session, bool* server_lost = nullptr);

// The items of a remote delete pass over journal entries: the folders and files, each path of a
// target once (its newest entry counts), in the journal's order, each on the target it was made on.
// A path that holds a file from before the run (a kJournalInPlace entry) is never deleted, nor is
// one whose earlier file is in a copy on this computer (a done kJournalCopied entry): the copy's
// upload writes over the run's file in place, and a copy that cannot go back leaves the run's
// file there rather than nothing.
std::vector<CUploadItem> RemoteDeleteItems(const std::vector<CJournalEntry>& entries);

// After the delete pass over the same entries: uploads the copies of the files that were copied
// to this computer over what the run wrote at their names (over the run's connection count, each
// failure logged with its own reply; each copy deleted once it is back), then puts the files that
// were moved aside back under their own names (RNTO over what may be left there), newest first,
// through session, each on its own target, and settles their journal entries. Every file from
// before the run that is not back as it was (written over, still under its kept-aside name, or
// only in its copy, whose path is then given) is added to the context's rollback_left_files. True
// when there is none.
bool PutBackRemoteFiles(InstallerWorkerThread& task, CTransferSession& session,
                        const std::vector<CJournalEntry>& entries);

// The file-name part of a path ("/" separated).
wxString FileNamePart(const wxString& path);

// The folder part of a path, with its "/" ("" for a name at the top): "a/b/c.php" -> "a/b/".
wxString FolderPart(const wxString& path);

}  // namespace job_steps
