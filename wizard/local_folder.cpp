/*
 * Decides, without any window, how a typed install folder is stored, whether it names the root,
 * which folders to create along its path and which texts describe where the files go.
 * NormaliseInstallFolder gives the stored form that the other functions read. IsRootFolder works
 * out the depth the path reaches. CreateFolderPath walks FolderPrefixes shortest first, so each
 * mkdir finds its parent already in place.
 */
#include "wizard/local_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include <wx/intl.h>

#include "engine/target_settings.h"
#include "transfer/text_bytes.h"

wxString NormaliseInstallFolder(const wxString& typed)
{
    wxString folder = TrimText(typed);
    // An empty folder stays empty rather than becoming "/", which IsRootFolder would then read as
    // the root.
    if (!folder.empty() && !folder.EndsWith("/"))
        folder += "/";
    return folder;
}

bool IsAbsoluteFolder(const wxString& folder)
{
    return folder.StartsWith("/");
}

bool IsRootFolder(const wxString& folder)
{
    if (!IsAbsoluteFolder(folder))
        return false;
    int depth = 0;
    size_t start = 1;
    // The loop runs while start <= length so the last part is read even without a trailing "/".
    // For "/tmp/.." the part "tmp" raises depth to 1 and ".." lowers it to 0, so the folder counts
    // as the root. Empty parts from "//" and "." parts leave depth alone.
    while (start <= folder.length()) {
        size_t end = folder.find('/', start);
        if (end == wxString::npos)
            end = folder.length();
        const wxString part = folder.substr(start, end - start);
        if (part == "..")
            depth = depth > 0 ? depth - 1 : 0;  // ".." of the root is the root
        else if (!part.empty() && part != ".")
            ++depth;
        start = end + 1;
    }
    return depth == 0;
}

std::vector<wxString> FolderPrefixes(const wxString& typed)
{
    wxString folder = typed;
    // Replace swaps non-overlapping pairs, so one pass turns "///" into "//"; the loop repeats
    // until no pair is left.
    while (folder.Replace("//", "/") > 0) {
    }
    std::vector<wxString> prefixes;
    auto add = [&](wxString prefix) {
        while (prefix.length() > 1 && prefix.EndsWith("/"))
            prefix.RemoveLast();
        if (prefix.empty() || prefix == "/")
            return;
        if (prefixes.empty() || prefixes.back() != prefix)
            prefixes.push_back(prefix);
    };
    // Starting at 1 skips the leading "/", so "/" never becomes a prefix. For "/a/b/" the loop
    // adds "/a" and "/a/b", and add(folder) then drops the repeated "/a/b".
    for (size_t i = 1; i < folder.length(); ++i)
        if (folder[i] == '/')
            add(folder.substr(0, i));
    add(folder);
    return prefixes;
}

bool CreateFolderPath(const wxString& folder, std::vector<wxString>& created, wxString& failed_prefix,
                      wxString& error_text)
{
    for (const wxString& prefix : FolderPrefixes(folder)) {
        const std::string path = BytesOf(prefix);
        // Success means the folder is new, so only these prefixes go into created; the process
        // umask trims the 0777.
        if (mkdir(path.c_str(), 0777) == 0) {
            created.push_back(prefix);
            continue;
        }
        int error = errno;
        // EEXIST alone does not prove a folder. stat follows links, so a link to a folder counts
        // as an existing folder.
        if (error == EEXIST) {
            struct stat info;
            if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            error = ENOTDIR;  // a file (or a dangling link) stands where the folder should be
        }
        failed_prefix = prefix;
        error_text = wxString(std::strerror(error));
        return false;
    }
    return true;
}

CLocationTexts LocationTextsFor(const wxString& name, const wxString& default_name, bool name_changeable)
{
    CLocationTexts texts;
    // A package folder name means the files go into a new folder of that name under the chosen
    // one; without a name they go straight into it.
    if (!name.empty()) {
        texts.description = wxString::Format(_("This installer will create an install folder called '%s'"), name);
        texts.folder_label = _("Create install folder in:");
    } else {
        texts.folder_label = _("Save files into folder:");
        texts.description = _("This installer will save files and folders into the location specified below.");
        // With no name and no default name, the Change button is dropped.
        if (default_name.empty())
            texts.change_button = false;
    }
    // A package that forbids a name change drops the button in either case.
    if (!name_changeable)
        texts.change_button = false;
    return texts;
}
