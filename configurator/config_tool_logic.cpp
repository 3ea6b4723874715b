/*
 * Implements the configuration tool's display-free rules. These cover state texts, the digest
 * comparison that tells configured files from unconfigured ones, list labels, the Launch address
 * and its precondition, line-end merging for the editor, and the after-save decisions. Each
 * function takes all it needs as parameters and keeps no state.
 */
#include "configurator/config_tool_logic.h"

#include <wx/intl.h>

#include "package/md5.h"
#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

wxString ConfigItemStateText(ConfigItemState state)
{
    switch (state) {
    case ConfigItemState::Downloading:
        return _("downloading...");
    case ConfigItemState::Saving:
        return _("saving...");
    case ConfigItemState::Unsaved:
        return _("unsaved");
    case ConfigItemState::Configured:
        return _("configured");
    case ConfigItemState::Unconfigured:
        return _("unconfigured");
    }
    // Reached only with a value outside the enum's listed states.
    return wxString();
}

bool IsConfiguredText(const std::string& stored_bytes, const std::vector<std::string>& digests, size_t index)
{
    if (index >= digests.size())
        return true;
    // Example: a file stored unchanged hashes to digests[index] and counts as unconfigured; any
    // changed byte makes it configured.
    return Md5Hex(stored_bytes.data(), stored_bytes.size()) != digests[index];
}

ConfigItemState IdleItemState(const wxString& edited, const std::string& stored_bytes,
                              const std::vector<std::string>& digests, size_t index)
{
    // The unsaved check comes before the digest rule: the edited text is compared with the stored
    // bytes as they are displayed.
    if (edited != DisplayTextFromBytes(stored_bytes))
        return ConfigItemState::Unsaved;
    return IsConfiguredText(stored_bytes, digests, index) ? ConfigItemState::Configured
                                                          : ConfigItemState::Unconfigured;
}

wxString ConfigItemLabel(const std::string& path)
{
    // Example: "etc\app.conf" and "etc/app.conf" both give "app.conf"; a path without a separator
    // is used whole.
    const size_t cut = path.find_last_of("/\\");
    return DisplayTextFromBytes(cut == std::string::npos ? path : path.substr(cut + 1));
}

namespace {

// The package folder as a part of a web address: each name encoded as the server's paths are.
wxString FolderPart(const wxString& package_folder)
{
    return package_folder.empty() ? wxString() : EncodeURLPathText(package_folder) + "/";
}

wxString WithoutCarriageReturns(const wxString& text)
{
    wxString out = text;
    out.Replace("\r\n", "\n");
    return out;
}

}  // namespace

wxString LaunchAddress(const wxString& http_url, const wxString& package_folder, const wxString& launch_page)
{
    if (http_url.empty())
        return wxString();
    return http_url + FolderPart(package_folder) + launch_page;
}

bool LaunchAllowed(const wxString& launch_page, bool http_enabled, const wxString& http_url)
{
    return !launch_page.empty() && http_enabled && !http_url.empty();
}

wxString MergeEditorText(const wxString& given, const wxString& from_editor)
{
    const wxString plain = WithoutCarriageReturns(from_editor);
    // Example: given "a\r\nb", an editor text "a\nb" returns the given text unchanged, while
    // "a\nc" returns "a\r\nc".
    if (plain == WithoutCarriageReturns(given))
        return given;
    // When the given text had no "\r\n", the editor's text is returned exactly as it came back.
    if (given.Find("\r\n") == wxNOT_FOUND)
        return from_editor;
    wxString out = plain;
    out.Replace("\n", "\r\n");
    return out;
}

wxString WelcomeText(const wxString& translated, const wxString& package_name)
{
    wxString out = translated;
    out.Replace("***", package_name);
    return out;
}

CAfterSave AfterSave(bool script_set, bool interactive, bool run_after_save, bool http_enabled, bool script_flag,
                     bool recorded)
{
    CAfterSave after;
    // Opening the script needs all four conditions. The script counts as run when the installer's
    // flag says so or it is opened now. The record is written only when the script ran and the
    // record does not hold the flag yet.
    after.open_script = script_set && interactive && run_after_save && http_enabled;
    after.script_ran = script_flag || after.open_script;
    after.save_record = after.script_ran && !recorded;
    return after;
}
