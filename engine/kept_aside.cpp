#include "engine/kept_aside.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/installer.h"
#include "engine/script_secret.h"
#include "transfer/ftp_list_parser.h"
#include "transfer/text_bytes.h"

namespace {

const char kKeptMark[] = ".kept-";

}  // namespace

std::string FoldedName(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

wxString KeptAsideStamp(const CInstaller& installer)
{
    const wxString name = installer.GetWorkFolderName();
    if (IsKeptAsideStamp(name))
        return name;
    return NewWorkFolderName(static_cast<long long>(std::time(nullptr)));
}

namespace {

// The length of the stamp that begins at from in text (a work folder's name, in either of its
// forms: WorkFolderNameLength), 0 when none begins there.
size_t StampLength(const wxString& text, size_t from)
{
    return from <= text.length() ? WorkFolderNameLength(text.Mid(from)) : 0;
}

// The length of the tag that begins at from in text: "~" with "d" and/or a choice of 2 or more
// (no leading zero); 0 when none begins there. dotted: set to whether it has the "d".
size_t TagLength(const wxString& text, size_t from, bool& dotted, int& choice)
{
    dotted = false;
    choice = 1;
    if (from >= text.length() || text[from] != '~')
        return 0;
    size_t end = from + 1;
    if (end < text.length() && text[end] == 'd') {
        dotted = true;
        ++end;
    }
    const size_t digits = end;
    while (end < text.length() && text[end] >= '0' && text[end] <= '9' && end - digits < 9)
        ++end;
    if (end > digits) {
        if (text[digits] == '0')
            return 0;
        choice = std::atoi(text.Mid(digits, end - digits).utf8_str());
        if (choice < 2)
            return 0;
    } else if (!dotted) {
        return 0;  // "~" alone
    }
    return end - from;
}

// Whether text from from on is an extension ("." and at least one character, no further ".") or
// nothing.
bool IsExtensionOrNothing(const wxString& text, size_t from)
{
    if (from == text.length())
        return true;
    return text[from] == '.' && from + 1 < text.length() && text.find('.', from + 1) == wxString::npos;
}

// path split into its folder (with its "/") and its name.
void SplitPath(const wxString& path, wxString& folder, wxString& name)
{
    const int slash = path.Find('/', true);
    folder = slash == wxNOT_FOUND ? wxString() : path.Left(slash + 1);
    name = slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

// A file name's parts: the extension (from the last "." on, when that is not the name's first
// character and something follows it) and the rest.
void SplitName(const wxString& name, wxString& stem, wxString& extension)
{
    const int dot = name.Find('.', true);
    const bool has_extension = dot != wxNOT_FOUND && dot > 0 && static_cast<size_t>(dot) + 1 < name.length();
    stem = has_extension ? name.Left(dot) : name;
    extension = has_extension ? name.Mid(dot) : wxString();
}

}  // namespace

bool IsKeptAsideStamp(const wxString& text)
{
    return !text.empty() && StampLength(text, 0) == text.length();
}

wxString KeptAsideName(const wxString& path, const wxString& stamp, int choice)
{
    wxString folder, name, stem, extension;
    SplitPath(path, folder, name);
    SplitName(name, stem, extension);
    const bool dotted = name.StartsWith(".");
    wxString tag = dotted ? "~d" : "";
    if (choice >= 2)
        tag += wxString::Format(dotted ? "%d" : "~%d", choice);
    return folder + (dotted ? "" : ".") + stem + kKeptMark + stamp + tag + extension;
}

wxString LegacyKeptAsideName(const wxString& path, const wxString& stamp)
{
    wxString folder, name;
    SplitPath(path, folder, name);
    return folder + "." + name + kKeptMark + stamp;
}

bool IsKeptAsideNameOf(const wxString& path, const wxString& aside, const wxString& stamp)
{
    if (path.empty() || path.EndsWith("/") || !IsKeptAsideStamp(stamp))
        return false;
    if (aside == LegacyKeptAsideName(path, stamp))
        return true;
    wxString folder, name, stem, extension;
    SplitPath(path, folder, name);
    SplitName(name, stem, extension);
    const bool dotted = name.StartsWith(".");
    // The drivers in between gave a name that begins with "." no tag.
    if (dotted && aside == folder + stem + kKeptMark + stamp + extension)
        return true;
    const wxString head = folder + (dotted ? "" : ".") + stem + kKeptMark + stamp;
    if (aside.length() < head.length() + extension.length() || !aside.StartsWith(head) || !aside.EndsWith(extension))
        return false;
    const size_t tag_end = aside.length() - extension.length();
    bool tag_dotted = false;
    int choice = 1;
    const size_t tag = TagLength(aside, head.length(), tag_dotted, choice);
    return head.length() + tag == tag_end && tag_dotted == dotted;
}

bool IsKeptAsideName(const wxString& name)
{
    if (!name.StartsWith("."))
        return false;
    // Every mark counts: a kept file's own name may hold the mark too.
    const size_t mark_length = std::strlen(kKeptMark);
    for (size_t mark = name.find(kKeptMark, 2); mark != wxString::npos; mark = name.find(kKeptMark, mark + 1)) {
        const size_t stamp_at = mark + mark_length;
        const size_t stamp = StampLength(name, stamp_at);
        if (stamp == 0)
            continue;
        bool dotted = false;
        int choice = 1;
        const size_t tag_at = stamp_at + stamp;
        if (IsExtensionOrNothing(name, tag_at + TagLength(name, tag_at, dotted, choice)))
            return true;
    }
    return false;
}

std::vector<std::pair<wxString, wxString>> KeptAsideOriginals(const wxString& name)
{
    std::vector<std::pair<wxString, wxString>> found;
    if (!name.StartsWith("."))
        return found;
    const size_t mark_length = std::strlen(kKeptMark);
    for (size_t mark = name.find(kKeptMark, 2); mark != wxString::npos; mark = name.find(kKeptMark, mark + 1)) {
        const size_t stamp_at = mark + mark_length;
        const size_t stamp_length = StampLength(name, stamp_at);
        if (stamp_length == 0)
            continue;
        bool dotted = false;
        int choice = 1;
        const size_t tag_at = stamp_at + stamp_length;
        const size_t extension_at = tag_at + TagLength(name, tag_at, dotted, choice);
        if (!IsExtensionOrNothing(name, extension_at))
            continue;
        const wxString stamp = name.Mid(stamp_at, stamp_length);
        const wxString extension = name.Mid(extension_at);
        // The name without its leading "." (this driver's form of a name without one, and the
        // legacy form), and with it (a name that begins with "."), each as the forms allow.
        for (const wxString& candidate : {name.Mid(1, mark - 1) + extension, name.Left(mark) + extension}) {
            if (candidate.empty() || candidate == "." || candidate.Find('/') != wxNOT_FOUND)
                continue;
            bool known = false;
            for (const auto& [original, its_stamp] : found)
                known = known || (original == candidate && its_stamp == stamp);
            if (!known && IsKeptAsideNameOf(candidate, name, stamp))
                found.emplace_back(candidate, stamp);
        }
    }
    return found;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that kind of rename: a link (which never replaces), then the old
    // name goes; without links either, a rename to a name that is free just before.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
        struct stat taken;
        if (::lstat(to.c_str(), &taken) == 0) {
            errno = EEXIST;
            return false;
        }
        return errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool ListedFileNames(const std::string& reply, std::set<std::string>& names, std::set<std::string>* taken)
{
    bool complete = true;
    ForEachListingLine(reply, [&](std::string& line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            return;
        // The block count of a UNIX listing.
        if (line.compare(0, 6, "total ") == 0)
            return;
        FTPListLine parsed;
        if (line.size() > size_t(INT_MAX) || !ParseFTPListLine(parsed, line.data(), int(line.size()))) {
            complete = false;
            return;
        }
        std::string name(parsed.name, size_t(parsed.name_length));
        if (name.empty() || name == "." || name == "..")
            return;
        if (taken)
            taken->insert(FoldedName(name));
        if (parsed.type_char == 'd' || (parsed.type_char == 0 && parsed.may_change_into && !parsed.may_retrieve))
            return;  // a folder
        if (IsKeptAsideName(TextFromBytes(name)))
            return;
        names.insert(FoldedName(name));
    });
    return complete;
}
