/*
 * Holds the rules behind the FTP account page and the web server page, without any window: reading
 * and checking the typed account fields, turning a failed network check into a message, the labels
 * for check and probe steps, the put-back note, and what Next does on the web page. Every function
 * here works only on its arguments and returns a value. The exception is CServerTestCounter, whose
 * number runs across calls to Step and restarts when the first probe step comes round again.
 */
#include "wizard/remote_page_rules.h"

#include <algorithm>
#include <iterator>

#include <wx/intl.h>

#include "engine/listeners.h"
#include "transfer/transfer_session.h"

// A failure text equal to this token passes through CheckFailureMessage unchanged, so the page can
// tell a clash apart from a failure.
const char* const kClashToken = "CAPS:CLASH";

namespace {

// Digits stop adding once the port reaches this value, so a long run of digits cannot overflow an
// int and still reads as out of range.
const int kPortCeiling = 65536;  // out of range for every port

}  // namespace

int ReadPortText(const wxString& text)
{
    // An empty field means port 21.
    if (text.empty())
        return 21;
    int port = 0;
    // Only the leading digits count: "2121x" gives 2121, "x21" gives 0, and "99999" stops at
    // 65536.
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + int(c.GetValue() - '0');
        if (port >= kPortCeiling)
            port = kPortCeiling;
    }
    return port;
}

wxString NormaliseFTPFolder(const wxString& folder)
{
    wxString out = folder;
    // Every backslash becomes "/", so a folder typed with backslashes reads as a server path; a
    // "/" is then added unless the folder is empty.
    out.Replace("\\", "/");
    if (!out.empty() && !out.EndsWith("/"))
        out += "/";
    return out;
}

CFtpAccountFields NormaliseAccountFields(const CFtpAccountInput& input)
{
    CFtpAccountFields fields;
    fields.password = TrimText(input.password);
    fields.host = TrimText(input.host);
    // The folder is trimmed before the "/" is added, so a trailing blank is not left in front of
    // it.
    fields.folder = NormaliseFTPFolder(TrimText(input.folder));
    fields.user = TrimText(input.user);
    fields.port = ReadPortText(TrimText(input.port_text));
    return fields;
}

bool IsAbsoluteFTPFolder(const wxString& folder)
{
    if (folder.empty())
        return false;
    // A leading "/" or "\" counts as absolute, and so does a drive form such as "C:...", where the
    // second character is ":".
    if (folder[0] == '/' || folder[0] == '\\')
        return true;
    return folder.length() > 1 && folder[1] == ':';
}

AccountProblem CheckAccount(const wxString& password, const wxString& host, const wxString& folder,
                            const wxString& user, int port)
{
    (void)password;
    (void)port;
    // Only user, host and folder are checked, in that order, and the first problem found is the
    // one returned; password and port are never looked at.
    if (user.empty())
        return AccountProblem::NoUser;
    if (host.empty())
        return AccountProblem::NoHost;
    if (IsAbsoluteFTPFolder(folder))
        return AccountProblem::AbsoluteFolder;
    return AccountProblem::None;
}

wxString AccountProblemText(AccountProblem problem)
{
    switch (problem) {
    case AccountProblem::NoUser:
        return _("Please enter a username and password,\nthen try again.");
    case AccountProblem::NoHost:
        return _("Please enter the address of an FTP server,\nthen try again.");
    case AccountProblem::AbsoluteFolder:
        return _("You have entered an absolute path for the install folder,\nbut an absolute path can not be "
                 "used.\n\nPlease enter the path of the install folder relative to\nthe ftp account's home folder, "
                 "then click Next to continue.");
    case AccountProblem::None:
        break;
    }
    // None gives an empty text.
    return wxString();
}

bool AccountChanged(const CInstallTargetSettings& saved, const CInstallTargetSettings& now)
{
    // Any difference in the port, folder name, password, host, user or server folder counts as a
    // change.
    return saved.ftp_port != now.ftp_port || saved.package_folder_name != now.package_folder_name ||
           saved.ftp_password != now.ftp_password || saved.ftp_host != now.ftp_host ||
           saved.ftp_user != now.ftp_user || saved.ftp_dir != now.ftp_dir;
}

wxString CheckFailureMessage(int transfer_result, const wxString& text, const CServerCaps& caps)
{
    // The clash token is returned as it is, so the caller can recognise it.
    if (text == kClashToken)
        return text;
    // Without the capability marker, the transfer library's text for the result code wins, and the
    // task's own text is used only when the library has none.
    if (!text.Contains("CAPS:")) {
        const wxString library_text = TransferErrorText(transfer_result);
        return library_text.empty() ? text : library_text;
    }
    // Drops the first five characters, the length of "CAPS:", leaving the server's last response
    // for the tail.
    const wxString detail = text.Mid(5);
    const wxString tail = wxString("\n\n") + _("Last response from FTP server:\n") + detail;
    const wxString check_permissions = _("Please check permissions on the target FTP server.");
    // The capabilities are read in the order create folder, upload, delete, remove folder, and the
    // first one missing picks the message. The connection-failure case alone gets no server
    // response tail.
    if (!caps.mkdir_ok)
        return wxString(_("Unable to create a folder on the FTP server.\n")) +
               _("Please check the FTP user has write permissions in the target folder.") + tail;
    if (!caps.upload_ok && transfer_result == kTransferCouldNotConnect)
        return wxString(_("The connection failed while trying to transfer a file,\nalthough creation of a "
                          "temporary folder was possible.\n\n")) +
               _("Please check connection settings.\n\n") +
               _("It is possible a firewall is preventing the FTP connection.");
    if (!caps.upload_ok)
        return wxString(_("This program was unable to upload a file to the FTP server,\nalthough creation of a "
                          "temporary folder was possible.\n")) +
               check_permissions + tail;
    if (!caps.delete_ok)
        return wxString(_("Unable to delete a temporary file on the FTP server,\nalthough creation of a temporary "
                          "folder\nand uploading of a test file was possible.\n")) +
               check_permissions + tail;
    if (!caps.rmdir_ok)
        return wxString(_("Unable to delete a temporary folder on the FTP server.\n")) + check_permissions + tail;
    // With every capability present, the text comes back unchanged.
    return text;
}

wxString CheckFailureWarning(const wxString& message)
{
    return message + "\n\n" + _("Please check settings then click Next to try again.");
}

AccountField FieldToCorrect(int transfer_result)
{
    // Only a denied login points the user back to a field, the password.
    return transfer_result == kTransferLoginDenied ? AccountField::Password : AccountField::None;
}

wxString CheckStepLabel(int step)
{
    wxString text;
    switch (step) {
    case kCheckCapabilities: text = _("Checking network settings"); break;
    case kCheckWorkFolders: text = _("Creating work folder"); break;
    case kCheckHelperUpload: text = _("Uploading utility file 1/2"); break;
    case kCheckUntarUpload: text = _("Uploading utility file 2/2"); break;
    case kCheckMkdir: text = _("Checking ability to create folders"); break;
    case kCheckUpload: text = _("Checking ability to upload files"); break;
    case kCheckDelete: text = _("Checking ability to delete files"); break;
    case kCheckRmdir: text = _("Checking ability to remove folders"); break;
    case kCheckOverwrite: text = _("Checking ability to overwrite files"); break;
    case kCheckPutBack:
        text = _("Putting back the files that an interrupted installation kept");
        break;
    // An unknown step gives an empty text and no "Please wait" prefix.
    default: return wxString();
    }
    return wxString(_("Please wait")) + ": " + text;
}

wxString ClashQuestion(const wxString& package_folder_name)
{
    // With a folder name, the question is about overwriting that folder; without one, it is about
    // a non-empty upload folder.
    if (!package_folder_name.empty())
        return wxGetTranslation("The folder '" + package_folder_name + "' already exists on the server.\n") +
               _("Overwrite the previous installation?");
    return wxString(_("The upload folder is not empty.\n")) +
           _("Files in the upload folder may be overwritten during installation.\n") + _("Continue?");
}

wxString PutBackNote(int put_back, int from_copies, const std::vector<wxString>& left, bool found_by_name,
                     bool record_damaged)
{
    // With nothing put back and nothing left, the text is empty, which ShowPutBackNote reads as
    // "no box".
    if (put_back <= 0 && left.empty())
        return wxString();
    wxString text = _("An earlier installation into this folder was interrupted.\n");
    if (record_damaged)
        text += _("Its record on this computer is damaged: what it left was looked for by name.\n");
    else if (found_by_name)
        text += _("Its record on this computer did not name all it left: the rest was looked for by name.\n");
    // What happened to each: moved aside on the server, or copied to this computer (a server that
    // refuses renames).
    from_copies = std::max(0, std::min(from_copies, put_back));
    // After the clamp, moved is never negative: put_back 5 and from_copies 7 become 5 copied and 0
    // moved.
    const int moved = put_back - from_copies;
    if (moved > 0)
        text += wxString::Format(wxPLURAL("%i file that it had moved aside is back under its own name.\n",
                                          "%i files that it had moved aside are back under their own names.\n", moved),
                                 moved);
    if (from_copies > 0)
        text += wxString::Format(
            wxPLURAL("%i file that it had copied to this computer is back under its own name.\n",
                     "%i files that it had copied to this computer are back under their own names.\n", from_copies),
            from_copies);
    if (!left.empty()) {
        const int count = static_cast<int>(left.size());
        text += wxString::Format(
            wxPLURAL("%i file could not be put back:\n", "%i files could not be put back:\n", count), count);
        // At most kNamedLeftFiles names are listed, one per indented line; the rest are counted in
        // an "and N more" line.
        for (size_t i = 0; i < left.size() && i < kNamedLeftFiles; ++i)
            text += "    " + left[i] + "\n";
        if (left.size() > kNamedLeftFiles) {
            const int more = static_cast<int>(left.size() - kNamedLeftFiles);
            text += "    " + wxString::Format(wxPLURAL("and %i more\n", "and %i more\n", more), more);
        }
        text += _("The log names each of them.\n");
    }
    return text;
}

CFolderTexts FolderTexts(const wxString& package_folder_name, const wxString& default_name,
                         bool folder_name_changeable)
{
    CFolderTexts texts;
    // Same choice as LocationTextsFor on the local page, with upload wording, and with hide_change
    // set where that function clears change_button.
    if (!package_folder_name.empty()) {
        texts.description =
            wxString::Format(_("This installer will create an install folder called '%s'"), package_folder_name);
        texts.label = _("Create install folder in:");
    } else {
        texts.label = _("Upload files into folder:");
        texts.description = _("This installer will upload files and folders to the location specified below.");
        if (default_name.empty())
            texts.hide_change = true;
    }
    if (!folder_name_changeable)
        texts.hide_change = true;
    return texts;
}

wxString BrowsedFolderField(const wxString& path)
{
    // One leading "/" is dropped, so a browsed "/www/site" is shown as "www/site", relative to the
    // account's home folder.
    if (!path.empty() && path[0] == '/')
        return path.Mid(1);
    return path;
}

wxString AccountSubtitle(int mode)
{
    // These modes reuse the stored account, so the page asks only for the password.
    if (mode == kInstallContinue || mode == kInstallUninstall || mode == kInstallConfigure)
        return _("Enter your FTP account password, then click Next to continue.");
    return _("Enter the details of your FTP account and install location");
}

// ---- Web server page ----

wxString NormaliseWebAddress(const wxString& text)
{
    wxString url = TrimText(text);
    if (url.empty())
        return url;
    if (!url.EndsWith("/"))
        url += "/";
    const wxString lower = url.Lower();
    if (!lower.Contains("http://") && !lower.Contains("https://"))
        url = "http://" + url;
    return url;
}

wxString WebInstructions(bool remote, const wxString& ftp_dir, const wxString& local_dir)
{
    if (remote) {
        const wxString format = wxString(_("You entered %s for the install location on your FTP server.\n")) +
                                _("Please enter the URL of the install location on your web server.");
        // An empty server folder is named as the home folder; otherwise the folder is quoted.
        const wxString place = ftp_dir.empty() ? wxString("your FTP home folder") : "'" + ftp_dir + "'";
        wxString out = format;
        // Only the first "%s" is replaced, so a "%s" inside the folder text is not touched again.
        out.Replace("%s", place, false);
        return out;
    }
    const wxString format =
        wxString(_("You entered the following path for the install location on your computer:\n%s\n\n")) +
        _("Please enter the URL of the install location on your local web server.");
    wxString out = format;
    out.Replace("%s", local_dir, false);
    return out;
}

wxString NotRunningQuestion(const wxString& package_name)
{
    wxString first = _("The %s installer requires access to a\nweb server for some installation tasks.\n\n");
    first.Replace("%s", package_name, false);
    return first + _("Installation can be completed by running this installer\nagain at a later time\n");
}

wxString InvalidAddressWarning()
{
    return wxString(_("Please enter a valid URL for your web server,\n")) +
           _("or tick the box 'My web server is not running yet',\n") + _("then click Next to try again.");
}

wxString ProbeIncompleteWarning()
{
    return wxString(_("The web server answered, but the test of its capabilities\ndid not finish.\n\n")) +
           _("Please check settings, then click Next to try again,\nor tick the box 'My web server is not "
             "running yet'.");
}

wxString NoAnswerWarning()
{
    return wxString(_("The server did not answer in time.\n\n")) +
           _("Please check settings, check whether the server is available,\nand click Next to try again.");
}

CWebNextDecision DecideWebNext(const CWebNextInputs& in)
{
    CWebNextDecision decision;
    // A changed address voids an earlier probe, so the test runs again for the new address.
    decision.address_changed = in.url != in.old_url;
    const bool probed = in.server_probed && !decision.address_changed;
    if (in.mode == kInstallContinue && in.uploaded && in.verified)
        decision.action = WebNextAction::Allow;
    else if (in.use && (in.url.empty() || in.url == "http://"))
        decision.action = WebNextAction::WarnInvalidAddress;
    else if (probed)
        decision.action = WebNextAction::Allow;
    else if (in.use)
        decision.action = WebNextAction::StartTest;
    else
        decision.action = WebNextAction::Allow;
    return decision;
}

bool CServerTestCounter::Step(int code, wxString& label)
{
    // Rollback steps are not counted, and false tells the caller to keep its current label.
    if (code == kStepRollbackFTP || code == kStepRollbackLocal)
        return false;
    // The first probe step resets the count, so a repeated test counts from step 1 again.
    if (code == kProbeStepOrder[0])
        number = 0;
    ++number;
    // The third step of a test reads "step 3 of" followed by the number of entries in
    // kProbeStepOrder.
    label = wxString(_("Please wait")) + ": " +
            wxString::Format("Testing server capabilities (step %i of %i)", number,
                             static_cast<int>(std::size(kProbeStepOrder)));
    return true;
}
