/*
 * Works out, records and sets the modes of folders on the install target. ModeOr and ModeBits turn
 * the probe's texts and listing lines into octal mode texts. LearnFolderMode lists a folder's
 * parent over FTP, and ListedFolderMode picks that folder's line out of the reply.
 * RecordFolderMode and RecordedFolderMode write and read this run's "mode" lines in the kept
 * record. SetFolderMode applies a mode by SITE chmod or by chmod. GiveFolderModesBack replays this
 * run's lines newest first, and SettleFolderMode handles an earlier run's line with a session of
 * its own.
 */
#include "engine/folder_modes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/config_file_io.h"
#include "engine/installer.h"
#include "engine/kept_record.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "transfer/ftp_list_parser.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

const char* const kLoaderFolderMode = "755";

namespace {

// Seconds: the whole listing of a folder's parent.
const int kListingSeconds = 30;

// A probe text that is not three or four octal digits, an empty one included, gives the default
// instead.
wxString ModeOr(const wxString& mode, const char* otherwise)
{
    return IsPermissionText(BytesOf(mode)) ? mode : wxString(otherwise);
}

// The permission bits of "rwxr-x---" (nine characters), with the set-id and sticky bits.
bool ModeBits(const std::string& text, unsigned& bits)
{
    // The triples are read as owner, group and others, with shifts of 6, 3 and 0: "r-x" in the
    // group place adds (4 | 1) << 3 = 050.
    if (text.size() != 9)
        return false;
    bits = 0;
    for (int who = 0; who < 3; ++who) {
        const char r = text[size_t(3 * who)], w = text[size_t(3 * who + 1)], x = text[size_t(3 * who + 2)];
        if ((r != 'r' && r != '-') || (w != 'w' && w != '-'))
            return false;
        const unsigned shift = unsigned(3 * (2 - who));
        bits |= (r == 'r' ? 4u : 0u) << shift;
        bits |= (w == 'w' ? 2u : 0u) << shift;
        // The last place: x, or the set-id (s/S) or sticky (t/T) bit, lower case with x.
        const char special = who == 2 ? 't' : 's';
        // A lower-case s or t sets both the x bit and the special bit, while an upper-case S or T
        // sets only the special bit; subtracting 'a' - 'A' turns 's' into 'S'.
        if (x == 'x' || x == special)
            bits |= 1u << shift;
        else if (x != '-' && x != special - ('a' - 'A'))
            return false;
        if (x == special || x == special - ('a' - 'A'))
            bits |= (who == 0 ? 04000u : who == 1 ? 02000u : 01000u);
    }
    return true;
}

// This run's "mode" lines in the target's record, oldest first.
std::vector<CKeptRecordEntry> OwnModeLines(CInstaller& installer, const package_config* config)
{
    std::vector<CKeptRecordEntry> lines;
    const std::shared_ptr<CKeptRecordFile> file = ThisRunsRecordFile(installer, config);
    std::vector<CKeptRecordEntry> entries;
    // An unreadable record gives no lines, so RecordedFolderMode then returns "" and
    // GiveFolderModesBack sets nothing.
    if (!ReadKeptRecord(file->GetPath(), entries))
        return lines;
    // Entries belong to the Run line before them. mine turns on at a Run line of this file's owner
    // and off at any other owner's, so only mode lines written under this owner's runs are
    // collected.
    bool mine = false;
    for (CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Run)
            mine = entry.owner == file->GetOwner();
        if (mine && entry.kind == KeptEntryKind::Mode)
            lines.push_back(std::move(entry));
    }
    return lines;
}

}  // namespace

wxString ClosedFolderMode(const CServerCaps& caps)
{
    return ModeOr(CapsText(caps.folder_perms), "755");
}

wxString UploadedFileMode(const CServerCaps& caps)
{
    return ModeOr(CapsText(caps.file_perms), "644");
}

bool ListedFolderMode(const std::string& reply, const std::string& name, std::string& mode)
{
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        start = end + 1;
        // Lines are split at LF, and a trailing CR and blanks are trimmed so that the name
        // compares exactly.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        FTPListLine parsed;
        // A line shorter than 10 characters cannot hold the type character and nine mode
        // characters, so it is skipped, as is any line the list parser cannot read.
        if (line.size() < 10 || line.size() > size_t(INT_MAX) ||
            !ParseFTPListLine(parsed, line.data(), int(line.size())))
            continue;
        // Only a folder line whose name matches exactly, case included, is used. The first such
        // line decides: a bad mode text on it returns false rather than trying later lines.
        if (parsed.type_char != 'd' || std::string(parsed.name, size_t(parsed.name_length)) != name)
            continue;
        unsigned bits = 0;
        if (!ModeBits(line.substr(1, 9), bits))
            return false;
        char text[8];
        // Four digits are printed only when a set-id or sticky bit is present: 02750 prints as
        // "2750", and 0750 prints as "750".
        std::snprintf(text, sizeof text, bits > 0777 ? "%04o" : "%03o", bits);
        mode = text;
        return true;
    }
    return false;
}

wxString LearnFolderMode(CTransferSession& session, const CInstallTargetSettings& target, const wxString& path,
                         bool reuse)
{
    // The last slash splits the path: "a/b/c" lists "a/b/" and looks for "c", while a path without
    // a slash lists the FTP folder itself.
    const int slash = path.Find('/', true);
    const wxString parent = slash == wxNOT_FOUND ? wxString() : path.Left(slash);
    const wxString name = slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
    const std::string url = target.GetFTPPathURL(parent.empty() ? std::string() : BytesOf(parent) + "/");
    std::string listing, mode;
    // A failed listing, like a missing line, gives an empty result.
    if (session.FTPList(url.c_str(), listing, kListingSeconds, reuse) != 0)
        return wxString();
    return ListedFolderMode(listing, BytesOf(name), mode) ? TextFromBytes(mode) : wxString();
}

bool RecordFolderMode(CInstaller& installer, const package_config* config, const wxString& path, const wxString& mode,
                      wxString* error)
{
    CKeptRecord record = ThisRunsRecord(installer, config);
    if (record.AddMode(path, mode))
        return true;
    const wxString why = record.GetError();
    installer.Log("Unable to write the record of kept files: " + why + "\n");
    if (error)
        *error = why;
    return false;
}

wxString RecordedFolderMode(CInstaller& installer, const package_config* config, const wxString& path)
{
    // The lines are oldest first, so the first match is the earliest mode recorded for this path.
    for (const CKeptRecordEntry& line : OwnModeLines(installer, config))
        if (line.path == path)
            return line.aside;
    return wxString();
}

bool SetFolderMode(CTransferSession& session, const CInstallTargetSettings& target, const wxString& path,
                   const wxString& mode, wxString& why)
{
    const std::string mode_text = BytesOf(mode);
    // The mode text is checked before anything is sent, so only three or four octal digits reach a
    // SITE command or strtoul.
    if (!IsPermissionText(mode_text)) {
        why = "not a mode: " + mode;
        return false;
    }
    if (target.remote) {
        const std::string url = target.GetFTPPathURL(std::string());
        // With the path as the process quotes it, and then the other way: a start that puts an
        // earlier run's mode back has not yet probed how this server wants the path.
        const std::string bare = BytesOf(path);
        // QuoteChmodPath holds the form the capability probe found working. The loop tries that
        // form, then the other one, but moves on only when the server refused the command; any
        // other failure ends the tries.
        const bool quoted_first = QuoteChmodPath;
        for (const bool quoted : {quoted_first, !quoted_first}) {
            const std::string command = "SITE chmod " + mode_text + " " + (quoted ? "\"" + bare + "\"" : bare);
            if (session.FTPSendCommands(url.c_str(), {command}, session.HasHandle()) == 0)
                return true;
            if (!session.FTPCommandRefused())
                break;
        }
        // The reason is the server's last reply with trailing blanks removed, or the session's
        // error text when that reply is empty.
        why = session.GetLastFTPResponse();
        why.Trim();
        if (why.empty())
            why = wxString::FromUTF8(session.GetErrorText());
        return false;
    }
    // The octal text is parsed in base 8, so "755" becomes 0755.
    if (::chmod(BytesOf(path).c_str(), mode_t(std::strtoul(mode_text.c_str(), nullptr, 8))) == 0)
        return true;
    why = wxString::FromUTF8(std::strerror(errno));
    return false;
}

bool GiveFolderModesBack(CInstaller& installer, const package_config* config, CTransferSession& session)
{
    const std::vector<CKeptRecordEntry> lines = OwnModeLines(installer, config);
    const CInstallTargetSettings target(installer);
    bool all = true;
    // k runs from the last index down to 0. With no lines the body never runs and the result stays
    // true.
    for (size_t k = lines.size(); k-- > 0;) {
        wxString why;
        if (SetFolderMode(session, target, lines[k].path, lines[k].aside, why)) {
            installer.Log("Gave " + lines[k].path + " its permissions " + lines[k].aside + " back\n");
        } else {
            installer.Log("Unable to give " + lines[k].path + " its permissions " + lines[k].aside + " back: " + why +
                          "\n");
            // A failure does not stop the loop: every line is still tried, and the result tells
            // whether all of them were set.
            all = false;
        }
    }
    return all;
}

bool SettleFolderMode(CInstaller& installer, const CInstallTargetSettings& target, const wxString& path,
                      const wxString& mode)
{
    CTransferSession session;
    wxString why;
    if (SetFolderMode(session, target, path, mode, why)) {
        installer.Log("Gave " + path + " its permissions " + mode + " back, which an earlier run changed\n");
        return true;
    }
    // The line is settled for good when the mode text is invalid, the FTP server refused the
    // command, or the local folder no longer exists. Any other failure, such as a lost connection
    // or a local permission error, leaves it for a later start.
    const bool for_good = !IsPermissionText(BytesOf(mode)) ||
                          (target.remote ? session.FTPCommandRefused() : ::access(BytesOf(path).c_str(), F_OK) != 0);
    installer.Log("Unable to give " + path + " its permissions " + mode +
                  " back, which an earlier run changed: " + why + (for_good ? "\n" : " (left for a later start)\n"));
    return for_good;
}
