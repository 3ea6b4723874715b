/*
 * Holds start-up's checks and texts. CheckStartup tests the argument count, the installer path,
 * the file's existence and the trailer, in that order. It stops at the first failure, filling a
 * CStartupOutcome with the message to show and when to release the stub. File and trailer access
 * come in as callbacks, so the checks run without touching the disk themselves.
 */
#include "app/startup.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

std::string StartupProgramFolder(const std::string& argv0)
{
    // Example: "/opt/app/driver" gives "/opt/app/", "driver" gives "./", and "/driver" gives "/".
    std::string::size_type slash = argv0.rfind('/');
    if (slash == std::string::npos)
        return "./";
    if (slash == 0)
        return "/";
    return argv0.substr(0, slash) + "/";
}

wxString CorruptInstallerText()
{
    return wxString(_("This installer appears to be corrupt.\n\n")) +
           _("Please contact the provider of this product\nto obtain a new copy.\n");
}

wxString UnhandledExceptionText()
{
    return _("This installer has encountered a problem and must close.\n\nPlease contact the provider of this "
             "installer, quoting your\nmachine specification and operating system.");
}

CStartupOutcome CheckStartup(const std::vector<const char*>& argv,
                             const std::function<bool(const std::string&)>& file_exists,
                             const std::function<bool(const std::string&)>& trailer_ok)
{
    CStartupOutcome out;
    const size_t argc = argv.size();
    // Only four or six entries pass; any other count stops here before any entry is read, so even
    // the driver path stays empty.
    if (argc != 4 && argc != 6) {
        out.kind = CStartupOutcome::kBadArgumentCount;
        out.release = CStartupOutcome::kNoRelease;
        out.caption = _("Setup");
        out.text = _("Please specify the correct startup parameters, and retry.");
        out.style = wxICON_EXCLAMATION;
        return out;
    }
    out.driver_path = argv[0] ? argv[0] : "";
    out.stub_major = argv[2] ? argv[2] : "";
    out.stub_minor = argv[3] ? argv[3] : "";
    out.settings_file = (argc == 6 && argv[5]) ? argv[5] : "";

    // A null installer entry stops here, yet the driver path and stub fields above are already
    // filled for the caller.
    if (!argv[1]) {
        out.kind = CStartupOutcome::kMissingInstallerPath;
        out.release = CStartupOutcome::kReleaseBeforeMessage;
        out.caption = "Quorbix Package Vantrel";
        out.text = "Please specify the path of the installation executable on the command line.";
        out.style = wxOK | wxCENTRE;
        out.use_message_box = true;
        return out;
    }
    out.installer_path = argv[1];
    if (!file_exists(out.installer_path)) {
        out.kind = CStartupOutcome::kInstallerNotFound;
        out.release = CStartupOutcome::kReleaseBeforeMessage;
        out.caption = "Quorbix Package Vantrel";
        out.text = wxString::Format(_("Installation file not found at:\n%s"), wxString::FromUTF8(argv[1]));
        out.style = wxOK | wxCENTRE;
        out.use_message_box = true;
        return out;
    }
    // The folder is set before the trailer check, so a corrupt-installer outcome carries it as
    // well.
    out.program_folder = StartupProgramFolder(out.driver_path);
    if (!trailer_ok(out.installer_path)) {
        out.kind = CStartupOutcome::kCorruptInstaller;
        out.release = CStartupOutcome::kReleaseAfterMessage;
        out.caption = _("Setup");
        out.text = CorruptInstallerText();
        out.style = wxICON_EXCLAMATION;
        return out;
    }
    return out;
}
