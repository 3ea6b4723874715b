// Task 5: removes the work folders and the other temporary items from the target once the
// installation is over, and gives the loader folder its final permissions.
#include <wx/intl.h>

#include "engine/installer.h"
#include "engine/job_steps.h"
#include "engine/jobs.h"
#include "engine/kept_record.h"
#include "engine/worker_task.h"
#include "transfer/transfer_session.h"

void TidyJob(InstallerWorkerThread& task) {
    CInstaller& installer = *task.GetInstaller();
    // FTP operations follow, without check points.
    task.SetCheckpointsAhead(false);
    installer.Log("Starting tidy\n");
    // From here on the installation stays: the record says so, on the disk, before anything is
    // deleted, so that a start after a kill in the middle of the tidy-up deletes what is still
    // kept aside instead of putting it back over the installation. Without that line nothing
    // kept aside is deleted.
    const bool finished = installer.GetStepFlags().package_uploaded;
    wxString record_error;
    const bool marked = finished && MarkThisRunFinished(installer, task.GetPackageConfig(), &record_error);
    job_steps::RequestHelperDelete(task);  // its result does not matter here

    CTransferSession session;
    session.give_up_when_silent = true;
    // A stop ends a command that waits on a silent server; a pause does not hold the tidy-up.
    CStopOnlyCheckpoint stop_only(task);
    session.stop_point = &stop_only;
    session.CreateHandle();
    int left = 0;
    // Once the server gives no answer, nothing more is asked of it.
    bool server_lost = false;
    // The helper scripts and the work folder first (the request above was the last use of the
    // script), then the files kept from before the run, which may be many.
    const bool temporary_ok = job_steps::DeleteCreatedItems(task, session, false, &left, &server_lost);
    const bool kept_ok = (finished && !marked) || job_steps::DeleteKeptFiles(task, session, &server_lost);
    // The loader folder's mode before the record forgets the run: a mode that the record keeps
    // for it goes back now, or with a later start.
    const bool modes_ok = !server_lost && task.SetLoaderFolderPermissions(session);
    // Everything this run kept aside is gone: the record is done with it. Otherwise (a stop, a
    // silent server, a file that would not go) the record keeps the run's lines, finished, and a
    // later start deletes what is still aside.
    if (marked && kept_ok && temporary_ok && modes_ok)
        ForgetThisRun(installer, task.GetPackageConfig(), true);
    const bool ok = temporary_ok && kept_ok;
    session.DestroyHandle();
    installer.SetItemsLeft(left);

    if (!ok || (finished && !marked)) {
        installer.Log("Can't delete temp files.\n");
        wxString text = TidyWarningText(installer.GetTargetFolderText(installer.GetWorkPath(false)), left);
        if (finished && !marked)
            text += "\n" + RecordFailureText(record_error);
        if (CInstallerListener* listener = installer.GetListener())
            listener->OnMessage(kMessageTidy, text, false, false, kNoHelpPage);
    }
}

wxString TidyWarningText(const wxString& folder, int items_left) {
    wxString message = wxString::Format(
        _("It was not possible to delete some temporary files or folders\nin the server's working folder '%s'.\n\n"),
        folder);
    if (items_left > 0)
        message += wxString::Format(
            wxPLURAL("%i item is left there.\n\n", "%i items are left there.\n\n", items_left), items_left);
    return message + _("You may need to delete these items manually.\n");
}
