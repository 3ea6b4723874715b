// The jobs of this build, one file each (engine/job_*.cpp); the default job set forwards to them.
#pragma once

#include <wx/string.h>

class InstallerWorkerThread;
class archive;

bool UploadPackageJob(InstallerWorkerThread& task);
// The same with the package read through reader (of the package's archive kind).
bool UploadPackageJob(InstallerWorkerThread& task, archive& reader);
bool ExtractPackageJob(InstallerWorkerThread& task, archive& reader);
void CheckNetworkJob(InstallerWorkerThread& task);
bool RollbackJob(InstallerWorkerThread& task);
bool InstallLoaderJob(InstallerWorkerThread& task);
void TidyJob(InstallerWorkerThread& task);
// The tidy-up's warning: the working folder to clear by hand (as GetTargetFolderText gives it)
// and, when known (above 0), how many items are left in it.
wxString TidyWarningText(const wxString& folder, int items_left);
bool TestHTTPJob(InstallerWorkerThread& task, int& result_code, int& http_status);
bool ProbeServerJob(InstallerWorkerThread& task);
bool RetrieveConfigFilesJob(InstallerWorkerThread& task);
bool SaveConfigFilesJob(InstallerWorkerThread& task);
bool RunPostInstallScriptJob(InstallerWorkerThread& task, wxString& reply);

// What a job that this build does not carry yet does: says so on its task's own channel.
bool ReportJobUnavailable(InstallerWorkerThread& task);
