/*
 * Builds the review and done pages' texts and decisions from plain input structs, so no window or
 * installer is touched here. ReviewSummary turns the target settings and server capabilities into
 * the review text. DonePageViewFor picks the done page's body, checkboxes and permissions box.
 * FinishActionsFor turns the ticked boxes into what Finish does and which step flags to record.
 * DoneExitStepFor orders a way out against the tidy-up, and WriteReadmeCopy writes the readme to a
 * private file for opening.
 */
#include "wizard/review_done_logic.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <wx/intl.h>

#include "engine/config_file_io.h"
#include "transfer/text_bytes.h"

namespace {

// Both words go through the catalog, so the summary reads in the user's language.
wxString YesNo(bool flag)
{
    return flag ? _("yes") : _("no");
}

}  // namespace

// Each section ends with a blank line. The directory line joins ftp_dir (or local_dir) and
// package_folder with no separator, so any "/" between them must come from the end of the first.
// Example: host text H and port 2121 give "H:2121".
wxString ReviewSummary(const CReviewInputs& in)
{
    wxString s;
    s << _("Installation type:\n") << "\t" << (in.remote ? _("Remote install") : _("Local install")) << "\n\n";
    if (in.remote) {
        s << _("FTP settings:\n");
        s << _("\tHost:\t\t") << in.ftp_host << ":" << wxString::Format("%d", in.ftp_port) << "\n";
        s << _("\tUser:\t\t") << in.ftp_user << "\n";
        // One "*" per character of the stored password; a six-character password shows as
        // "******".
        s << _("\tPassword:\t") << wxString('*', in.ftp_password.length()) << "\n";
        s << _("\tDirectory:\t") << in.ftp_dir << in.package_folder << "\n\n";
        s << _("FTP Server Attributes:\n");
        s << _("\tSet Permissions:\t") << YesNo(in.caps.chmod_works) << "\n\n";
    } else {
        s << _("Destination Location:\n") << "\t" << in.local_dir << in.package_folder << "\n\n";
    }
    if (in.http_enabled) {
        s << _("HTTP Settings:\n");
        s << _("\tDirectory URL:\t") << in.http_url << "\n\n";
        s << _("Web Server Attributes:\n");
        // server_software and extensions_dir are byte strings from the capability test and are
        // decoded as UTF-8 here.
        s << _("\tServer Software:\t") << wxString::FromUTF8(in.caps.server_software) << "\n" << "\n";
        s << _("Server PHP Attributes:\n");
        s << _("\tPHP Version:\t")
          << wxString::Format("%i.%i.%i\n", int(in.caps.php_major), int(in.caps.php_minor), int(in.caps.php_patch));
        s << _("\tExt Folder:\t") << wxString::FromUTF8(in.caps.extensions_dir) << "\n";
        s << _("\tQuorbix Loaders\n\tInstalled:\t\t");
        // A second, run-time line appears only when the loader was found; otherwise the installed
        // line just reads "no".
        if (in.caps.loader_present) {
            s << wxString::Format("%i.%i\n", int(in.caps.loader_major), int(in.caps.loader_minor));
            s << _("\tRun-time Loading:\t") << (in.caps.loaders_loaded ? _("no") : _("yes"));
        } else {
            s << _("no");
        }
        // Ends the loader line in both branches.
        s << "\n";
    }
    return s;
}

wxString DonePageDefaultBody()
{
    return _("This wizard has successfully completed all installation tasks.\n\nClick Finish to exit the wizard.");
}

CDonePageView DonePageViewFor(const CDonePageInputs& in)
{
    CDonePageView view;
    // Configure mode returns before the permissions and abort checks. Its body is fixed, the
    // readme box is hidden, and the tool box shows only when there are config files, but disabled.
    if (in.mode == kInstallConfigure) {
        view.body = wxString(_("Please click Finish to exit this wizard and configure the application.")) + "\n";
        view.show_readme = false;
        view.config_tool_enabled = false;
        view.show_config_tool = in.has_config_files;
        return view;
    }
    // All four must hold for the box. Each (path, permission) pair becomes one "path permission"
    // line after the header text.
    if (!in.chmod_works && in.enable_perms_warning && !in.manual_permissions.empty() && in.remote) {
        wxString text = wxString(_("The FTP server does not support the setting\nof file or folder permissions.")) +
                        "\n\n" +
                        _("The following permissions can be set manually\nin order to secure this product.") +
                        "\n\n" + _("Permissions are given in the format of the UNIX\n'chmod' command:") + "\n\n";
        for (const auto& entry : in.manual_permissions)
            text << TextFromBytes(entry.first) << " " << TextFromBytes(entry.second) << "\n";
        view.permissions_message = text;
    }
    // The permissions message built above is kept on an aborted run. Only the body and the two
    // boxes change, and the tool box is also unticked.
    if (in.install_aborted) {
        view.body = wxString(_("A problem occured during installation.")) + "\n\n" +
                    _("You may run this installer again to complete the tasks.") + "\n";
        view.show_readme = false;
        view.show_config_tool = false;
        view.untick_config_tool = true;
        return view;
    }
    view.show_config_tool = in.has_config_files;
    // With neither case the body stays empty, and the page falls back to DonePageDefaultBody.
    if (in.has_post_install_script && in.post_install_interactive && !in.run_script_after_save) {
        view.body = wxString(_("This wizard has successfully completed all installation tasks.")) + "\n\n" +
                    wxString::Format(in.http_enabled ? _("Click Finish to configure\n%s.\n")
                                                     : _("You may need to run this installer again to complete "
                                                         "configuration of\n%s using the target web server.\n"),
                                     in.package_name);
    } else if (in.has_config_files) {
        view.body = wxString(_("This wizard has successfully completed all installation tasks.")) + "\n" +
                    _("The application must be configured before use.") + "\n\n" +
                    wxString::Format(_("Click Finish to exit the wizard and configure\n%s.\n"), in.package_name);
    }
    view.show_readme = in.has_readme;
    return view;
}

CFinishActions FinishActionsFor(const CFinishInputs& in)
{
    CFinishActions out;
    // The flags are copied before any return, so an aborted run records them unchanged and takes
    // no action.
    out.flags = in.flags;
    if (in.install_aborted)
        return out;
    // All four conditions must hold, so Back (forward false) or an unticked box never starts the
    // configurator.
    out.run_configurator = in.forward &&
                           (in.mode == kInstallFresh || in.mode == kInstallContinue || in.mode == kInstallConfigure) &&
                           in.has_config_files && in.config_tool_ticked;
    out.write_readme = !in.readme_text_empty && in.readme_ticked;
    // The post_install_script flag is set without a script as well. The address also needs a
    // script and a fresh or continued install.
    if (in.post_install_interactive && !in.run_script_after_save) {
        if (in.http_enabled)
            out.flags.post_install_script = true;
        if (!in.script.empty() && in.http_enabled && (in.mode == kInstallFresh || in.mode == kInstallContinue))
            out.script_address = InteractiveScriptAddress(in.http_url, in.package_folder, in.script, in.locale);
    }
    return out;
}

DoneExitStep DoneExitStepFor(const CDoneExitInputs& in)
{
    // A running tidy-up wins over every other input, even when tidy_done is also set.
    if (in.tidy_running)
        return DoneExitStep::AfterTidy;
    // With nothing left to tidy, or another path already covering it, the way out goes at once.
    if (in.tidy_done || in.rollback_started || in.task_running || !in.temporary_items)
        return DoneExitStep::Go;
    return DoneExitStep::TidyFirst;
}

std::string WriteReadmeCopy(const std::string& folder, const std::string& bytes)
{
    // An empty folder gives an empty result, and nothing is created.
    if (folder.empty())
        return std::string();
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    // For folder "dir" the template becomes "dir/Installer-Readme-XXXXXX.txt".
    path += "Installer-Readme-XXXXXX.txt";
    // mkostemps creates the file exclusively with mode 0600 under a name no one else holds.
    const int fd = mkostemps(&path[0], 4, O_CLOEXEC);
    if (fd < 0)
        return std::string();
    size_t done = 0;
    bool ok = true;
    // Partial writes go on from where they stopped, and an interrupted write is retried. A zero or
    // failing write ends the loop as a failure.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Close can report a failed write, so it counts toward the result too.
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(path.c_str());
        return std::string();
    }
    return path;
}
