// Parser for the raw reply of an FTP LIST command.
//
// Four listing formats are recognised: EPLF, the UNIX long listing of ls -l (with its NetWare and
// NetPresenz variants), MultiNet/VMS and MS-DOS. ParseListReply keeps only the entries that can be
// entered (folders and symbolic links); plain files and lines that cannot be parsed are dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

// The result of parsing one listing line. All fields are cleared before each parse.
struct FTPListLine {
    const char* name = nullptr; // where the name begins inside the parsed line (not terminated)
    int name_length = 0;         // number of bytes of the name
    bool may_change_into = false; // false when a CWD into the entry is certainly pointless
    bool may_retrieve = false;   // false when a RETR of the entry is certainly pointless
    char type_char = 0;          // 'd', '-' or 'l' for a UNIX-format line starting with it; else 0
};

// One kept entry of a listing.
struct FTPListEntry {
    enum { kKindFolder = 1, kKindLink = 3 };
    wxString name; // the entry's name, white space removed at both ends
    int kind = kKindFolder;
};

typedef std::vector<FTPListEntry> FTPListEntries;

// Appends the folders and links of a LIST reply to out, in the order of its lines. Names that
// cannot be entered safely are dropped: empty names, "." and "..", and names that hold "/" or a
// control character. Always returns true.
bool ParseListReply(const wxString& reply, FTPListEntries& out);

// Calls each with every line of a listing reply (as bytes), without its "\n" and one "\r"
// before it; what else trails a line is the caller's to trim.
void ForEachListingLine(const std::string& reply, const std::function<void(std::string& line)>& each);

// The text from start up to (not including) the next "\n" at or after start, or up to the end of
// reply, with blanks, tabs and "\r" removed at both ends. end receives the index of that "\n", or
// the length of reply when there is none.
wxString NextReplyLine(const wxString& reply, int start, int& end);

// Parses one listing line of length bytes (no terminator needed; nothing past length is read).
// Returns 1 when the line was recognised and out is filled, 0 when it was rejected (out is then
// left cleared).
int ParseFTPListLine(FTPListLine& out, const char* line, int length);
