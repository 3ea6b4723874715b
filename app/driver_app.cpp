/*
 * Starts the application: installs the dialog log, then runs CheckStartup over the command line.
 * CheckStartup gets callbacks that test the installer file and read its trailer. Any failure's
 * message is shown; otherwise control passes to RunSequence. OnInit returns false on every path,
 * so the program ends once the run or the failed check is over. The stub_released flag lets every
 * path release the waiting stub at most once.
 */
#include "app/driver_app.h"

#include <memory>
#include <vector>

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include "app/dialog_log.h"
#include "app/run_sequence.h"
#include "app/startup.h"
#include "app/stub_semaphore.h"
#include "package/files.h"
#include "package/package_trailer.h"

CDriverApp::~CDriverApp()
{
    delete locale;
}

void CDriverApp::ReleaseStubOnce()
{
    // The flag makes a second call do nothing, so the run's callback and the exception handler can
    // both call this.
    if (stub_released)
        return;
    stub_released = true;
    ReleaseStubSemaphore();
}

void CDriverApp::ShowCorruptInstallerMessage()
{
    wxMessageDialog dlg(nullptr, CorruptInstallerText(), _("Setup"), wxICON_EXCLAMATION);
    dlg.ShowModal();
}

bool CDriverApp::OnInit()
{
    wxImage::AddHandler(new wxPNGHandler);
    InstallDialogLogHook();

    std::vector<std::string> args;
    std::vector<const char*> ptrs;
    for (int i = 0; i < argc; ++i)
        args.push_back(std::string(argv[i].utf8_str()));
    for (const std::string& a : args)
        ptrs.push_back(a.c_str());

    // From here on a stub with a valid command line waits for its release, whatever fails.
    arguments_valid = (argc == 4 || argc == 6);
    std::unique_ptr<package_trailer> trailer;
    CStartupOutcome out = CheckStartup(
        ptrs, [](const std::string& path) { return wxFileExists(wxString::FromUTF8(path)); },
        [&](const std::string& path) {
            trailer.reset(new package_trailer(path));
            return trailer->read();
        });

    if (out.kind == CStartupOutcome::kBadArgumentCount) {
        wxMessageDialog dlg(nullptr, out.text, out.caption, out.style);
        dlg.ShowModal();
        return false;
    }
    program_path() = out.driver_path;

    switch (out.kind) {
    case CStartupOutcome::kMissingInstallerPath:
    case CStartupOutcome::kInstallerNotFound:
        // These two failures release the stub before their message box, while a corrupt installer
        // releases it only after its dialog closes.
        ReleaseStubOnce();
        wxMessageBox(out.text, out.caption, out.style, nullptr);
        return false;
    case CStartupOutcome::kCorruptInstaller:
        ShowCorruptInstallerMessage();
        ReleaseStubOnce();
        return false;
    default:
        break;
    }

    // trailer is set by now: the trailer callback ran and passed, since every earlier failure has
    // already returned above.
    RunSequence(locale, *trailer, out.driver_path, out.installer_path, out.stub_major, out.stub_minor,
                out.settings_file, out.program_folder, [this] { ReleaseStubOnce(); });
    return false;
}

void CDriverApp::OnUnhandledException()
{
    wxMessageDialog dlg(nullptr, UnhandledExceptionText(), _("Setup"), wxOK | wxICON_HAND);
    dlg.ShowModal();
    // A stub whose arguments were valid must not be left waiting on a run that ended.
    if (arguments_valid)
        ReleaseStubOnce();
}
