// The configuration tool's decisions, kept apart from its windows so that tests can call them
// without a display: the state of each configuration file, the addresses the tool opens, when
// Launch may be used and how an editor's text is merged back. GUI-free; any thread.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// What the list shows for one configuration file.
enum class ConfigItemState {
    Downloading,   // the fetch has not reported yet
    Saving,        // a save runs
    Unsaved,       // the edited text differs from the text on the target
    Configured,    // the text on the target differs from the packaged file
    Unconfigured,  // the text on the target is still the packaged file
};

// The translated text of a state.
wxString ConfigItemStateText(ConfigItemState state);

// Whether the file's text on the target (its exact bytes) differs from the packaged file whose
// lower-case hexadecimal MD5 is digests[index]. A file without a digest in the list (the package
// gives the two lists their own counts) has nothing to be compared with and counts as configured;
// the list is never read past its end.
bool IsConfiguredText(const std::string& stored_bytes, const std::vector<std::string>& digests, size_t index);

// The state of a file that is neither fetching nor saving: unsaved when the edited text differs
// from the stored text, else configured or unconfigured by the digest rule.
ConfigItemState IdleItemState(const wxString& edited, const std::string& stored_bytes,
                              const std::vector<std::string>& digests, size_t index);

// The list's label of a configuration path: its last component ("/" or "\" separated).
wxString ConfigItemLabel(const std::string& path);

// The address Launch opens: the web address (with its login) + the package folder + "/" (only
// when the folder is not empty) + the launch page. Empty when the web address is empty.
wxString LaunchAddress(const wxString& http_url, const wxString& package_folder, const wxString& launch_page);

// Whether Launch can be used: a launch page, the web address in use, and a web address.
bool LaunchAllowed(const wxString& launch_page, bool http_enabled, const wxString& http_url);

// The text the editor hands back, merged with the text it was given: the text control of the
// toolkit may drop carriage returns, so a text that differs only in its line ends is the one it
// was given, unchanged; a changed text takes the line ends the given text used ("\r\n" when the
// given text had them).
wxString MergeEditorText(const wxString& given, const wxString& from_editor);

// The welcome text with every "***" replaced by the package name.
wxString WelcomeText(const wxString& translated, const wxString& package_name);

// What a successful save (every file written) leads to besides the list.
struct CAfterSave {
    bool open_script = false;  // open the interactive post-install script in the browser
    bool script_ran = false;   // the post-install script has run (the save ran it, or it is opened)
    bool save_record = false;  // write the installation record now: it does not say so yet
};

// script_set: the package names a post-install script; interactive and run_after_save: its flags;
// script_flag: the installer's "post_install_script" step flag after the save; recorded: whether
// the installation record already holds that flag. The wizard saved the record when it finished,
// before the tool ran, so a script that only the tool runs (the package runs it after its
// configuration files are saved) would otherwise stay unrecorded unless every file is
// configured, and a later run would take the installation for unfinished.
CAfterSave AfterSave(bool script_set, bool interactive, bool run_after_save, bool http_enabled, bool script_flag,
                     bool recorded);
