// The decisions of the remote road's pages, kept free of windows so that tests call them directly:
// how the FTP account page reads and checks its fields, which failure text a network check gives,
// what the step label says, the overwrite question and the folder texts; how the web server page
// reads the address, counts the server test's steps and decides what Next does.
//
// Every text that the user sees is looked up in the message catalog "driver" here, except where a
// comment says it is used unchanged. No function here touches the installer context or a window.
#pragma once

#include <vector>

#include <wx/string.h>

#include "engine/install_mode.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"

// ---- FTP account page ----

// The five fields as typed.
struct CFtpAccountInput {
    wxString password, host, folder, user, port_text;
};

// The fields as stored in the installer context.
struct CFtpAccountFields {
    wxString password, host, folder, user;
    int port = 21;
};

// The port text: 21 when empty; otherwise its leading decimal digits (0 when there are none).
// A number too long for a port stops growing above 65535, so it stays out of range instead of
// wrapping round into a valid port.
int ReadPortText(const wxString& text);
// "\" becomes "/", and a folder that is not empty ends with "/".
wxString NormaliseFTPFolder(const wxString& folder);
// Every field trimmed (TrimText), the port read and the folder normalised.
CFtpAccountFields NormaliseAccountFields(const CFtpAccountInput& input);

// Begins with "/" or "\", or has ":" as its second character.
bool IsAbsoluteFTPFolder(const wxString& folder);

// The checks that need no network, in their order. The password and the port are not checked.
enum class AccountProblem { None, NoUser, NoHost, AbsoluteFolder };
AccountProblem CheckAccount(const wxString& password, const wxString& host, const wxString& folder,
                            const wxString& user, int port);
// The warning for a problem; empty for None.
wxString AccountProblemText(AccountProblem problem);

// Whether the target now differs from the one saved at the last reset or change of account: the
// port, the package folder name, the password, the host, the user name or the folder.
bool AccountChanged(const CInstallTargetSettings& saved, const CInstallTargetSettings& now);

// The message for a failed network check (built from the check's text, libcurl's result and what
// the capability test found). "CAPS:CLASH" comes back unchanged.
wxString CheckFailureMessage(int transfer_result, const wxString& text, const CServerCaps& caps);
// The warning that shows a failure message.
wxString CheckFailureWarning(const wxString& message);
extern const char* const kClashToken;  // "CAPS:CLASH"

// The field to correct after the network check failed with this libcurl result: it gets the focus
// with its text selected. The password after a refused login; None leaves the focus where it is.
enum class AccountField { None, Password };
AccountField FieldToCorrect(int transfer_result);

// The step label for a network check step: "Please wait: " and the step's text, or empty for a
// step without text (84, the web-address search, and unknown codes).
wxString CheckStepLabel(int step);

// The question when the package folder (or, without a package folder name, files in the upload
// folder) is already on the server.
wxString ClashQuestion(const wxString& package_folder_name);
// What the put-back of an earlier, interrupted run's kept-aside files did, for a message box:
// put_back files are back under their own names; left names each file that is not (a line each,
// "<path>: why"; the first kNamedLeftFiles of them, then how many more). Empty when there is
// nothing to tell.
wxString PutBackNote(int put_back, int from_copies, const std::vector<wxString>& left, bool found_by_name = false,
                     bool record_damaged = false);
constexpr size_t kNamedLeftFiles = 10;

// The texts of the install-location box.
struct CFolderTexts {
    wxString description;
    wxString label;
    bool hide_change = false;  // the Change button goes (and stays hidden)
};
CFolderTexts FolderTexts(const wxString& package_folder_name, const wxString& default_name,
                         bool folder_name_changeable);

// The folder field for a folder chosen in the folder browser: without its leading "/".
wxString BrowsedFolderField(const wxString& path);

// The header's subtitle of the FTP account page in an installation mode.
wxString AccountSubtitle(int mode);

// ---- Web server page ----

// The address trimmed; one that is not empty ends with "/" and, when it names neither "http://"
// nor "https://" anywhere (in any letter case), gets "http://" in front.
wxString NormaliseWebAddress(const wxString& text);

// The instructions above the address field.
wxString WebInstructions(bool remote, const wxString& ftp_dir, const wxString& local_dir);

// The question when the user says that the web server is not running yet.
wxString NotRunningQuestion(const wxString& package_name);
// The warning for an empty address.
wxString InvalidAddressWarning();
// The warning when the server test ended before the probe finished.
wxString ProbeIncompleteWarning();
// The warning when a check or a test did not end within the page's bound.
wxString NoAnswerWarning();

// What Next on the web server page does once any not-running question has been answered OK.
struct CWebNextInputs {
    bool use = true;            // the not-running box is not ticked
    wxString url;               // the normalised address
    wxString old_url;           // the address stored before
    int mode = kInstallFresh;
    bool uploaded = false, verified = false;
    bool server_probed = false;
};
enum class WebNextAction { Allow, WarnInvalidAddress, StartTest };
struct CWebNextDecision {
    WebNextAction action = WebNextAction::Allow;
    bool address_changed = false;  // clear post_install_script, product_configured, server_probed
};
CWebNextDecision DecideWebNext(const CWebNextInputs& in);

// The server test's step count, kept for the whole run: the probe's first step starts it again,
// kStepRollbackFTP and kStepRollbackLocal (the roll-back's deletion) leave it and the label alone,
// every other step counts one.
class CServerTestCounter {
public:
    // False when the label stays as it is; else label is the new status text.
    bool Step(int code, wxString& label);
    int Number() const { return number; }

private:
    int number = 0;
};
