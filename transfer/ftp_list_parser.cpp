#include "transfer/ftp_list_parser.h"

#include <climits>
#include <cstring>

#include <wx/wxcrt.h>

namespace {

const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};

// Index 0-11 of a month name of exactly three characters, matched without regard to case; -1
// when the text is no month name.
int MonthIndex(const char* text, int length)
{
    if (length != 3)
        return -1;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int k = 0; k < 3 && same; ++k) {
            const char want = kMonths[m][k];
            same = text[k] == want || text[k] == char(want - 32);
        }
        if (same)
            return m;
    }
    return -1;
}

bool IsReplyBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// text with blanks, tabs and "\r" removed at both ends.
wxString TrimBlanks(const wxString& text)
{
    size_t first = 0;
    size_t last = text.length();
    while (first < last && IsReplyBlank(text[first]))
        ++first;
    while (last > first && IsReplyBlank(text[last - 1]))
        --last;
    if (first == 0 && last == text.length())
        return text;
    return text.substr(first, last - first);
}

bool IsAllWhiteSpace(const wxString& text)
{
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        if (!wxIsspace(*it))
            return false;
    return true;
}

// A name that a caller may enter and append to a path: not empty, not "." or "..", without "/"
// and without control characters (which could break a command line or forge a listing line).
bool IsUsableName(const wxString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
        const wxUint32 c = wxUint32((*it).GetValue());
        if (c == '/' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    }
    return true;
}

// A cursor over one line that never moves past its end. Each step returns false when the line
// ends before the step is complete; the position is then always below the line's length.
class CLineCursor {
public:
    CLineCursor(const char* line, int length, int pos) : line(line), length(length), position(pos) {}
    int Pos() const { return position; }
    char At() const { return line[position]; }
    // Moves to the next character; false at the end of the line.
    bool Advance() { return ++position < length; }
    // Moves to the first character equal to a or b, starting with the current one.
    bool SkipUntil(char a, char b = '\0')
    {
        while (line[position] != a && (b == '\0' || line[position] != b))
            if (!Advance())
                return false;
        return true;
    }
    // Moves past a run of characters equal to c.
    bool SkipRun(char c)
    {
        while (line[position] == c)
            if (!Advance())
                return false;
        return true;
    }

private:
    const char* line;
    int length;
    int position;
};

int ParseEPLF(FTPListLine& out, const char* line, int length)
{
    int fact_start = 1;
    for (int i = 1; i < length; ++i) {
        if (line[i] == '\t') {
            out.name = line + i + 1;
            out.name_length = length - i - 1;
            return 1;
        }
        if (line[i] == ',') {
            // The fact runs from fact_start to this comma; an empty fact starts with the comma.
            if (line[fact_start] == '/')
                out.may_change_into = true;
            else if (line[fact_start] == 'r')
                out.may_retrieve = true;
            fact_start = i + 1;
        }
    }
    return 0;
}

int ParseUnix(FTPListLine& out, const char* line, int length)
{
    switch (line[0]) {
    case 'd':
        out.may_change_into = true;
        out.type_char = 'd';
        break;
    case '-':
        out.may_retrieve = true;
        out.type_char = '-';
        break;
    case 'l':
        out.may_change_into = true;
        out.may_retrieve = true;
        out.type_char = 'l';
        break;
    default: // 'b', 'c', 'p', 's'
        break;
    }

    int state = 1;
    int field_start = 0;
    for (int j = 1; j < length && state != 8; ++j) {
        if (line[j] != ' ' || line[j - 1] == ' ')
            continue;
        const int field_length = j - field_start;
        const char* field = line + field_start;
        switch (state) {
        case 1: // permissions
            state = 2;
            break;
        case 2: // link count, or the "folder" word of a NetPresenz listing
            state = (field_length == 6 && field[0] == 'f') ? 4 : 3;
            break;
        case 3: // owner
            state = 4;
            break;
        case 4: // a tentative size
            state = 5;
            break;
        case 5: // group and size fields until the month
            if (MonthIndex(field, field_length) >= 0)
                state = 6;
            break;
        case 6: // day of month
            state = 7;
            break;
        case 7: { // time (H:MM or HH:MM) or year
            const bool is_time = (field_length == 4 && field[1] == ':') || (field_length == 5 && field[2] == ':');
            if (!is_time && field_length < 4)
                return 0;
            out.name = line + j + 1;
            out.name_length = length - j - 1;
            state = 8;
            break;
        }
        }
        field_start = j + 1;
        while (field_start < length && line[field_start] == ' ')
            ++field_start;
    }
    if (state != 8)
        return 0;

    if (out.type_char == 'l') {
        for (int k = 0; k + 3 < out.name_length; ++k) {
            if (std::memcmp(out.name + k, " -> ", 4) == 0) {
                out.name_length = k;
                break;
            }
        }
    }

    // NetWare puts the name after a wider gap.
    if ((line[1] == ' ' || line[1] == '[') && out.name_length > 3 && std::memcmp(out.name, "   ", 3) == 0) {
        out.name += 3;
        out.name_length -= 3;
    }
    return 1;
}

int ParseVMS(FTPListLine& out, const char* line, int length, int semicolon)
{
    out.name = line;
    out.name_length = semicolon;
    if (semicolon > 4 && std::memcmp(line + semicolon - 4, ".DIR", 4) == 0) {
        out.name_length -= 4;
        out.may_change_into = true;
    } else {
        out.may_retrieve = true;
    }

    CLineCursor c(line, length, semicolon);
    if (!c.SkipUntil(' ') || !c.SkipRun(' ')) // the rest of the name field
        return 0;
    if (!c.SkipUntil(' ') || !c.SkipRun(' ')) // size
        return 0;
    if (!c.SkipUntil('-') || !c.SkipRun('-')) // day
        return 0;
    const int month_start = c.Pos();
    if (!c.SkipUntil('-'))
        return 0;
    if (MonthIndex(line + month_start, c.Pos() - month_start) < 0)
        return 0;
    if (!c.SkipRun('-'))
        return 0;
    if (!c.SkipUntil(' ') || !c.SkipRun(' ')) // year
        return 0;
    if (!c.SkipUntil(':') || !c.SkipRun(':')) // hour
        return 0;
    if (!c.SkipUntil(':', ' ')) // minute
        return 0;
    return 1;
}

int ParseMSDOS(FTPListLine& out, const char* line, int length)
{
    CLineCursor c(line, length, 0);
    if (!c.SkipUntil('-') || !c.SkipRun('-')) // month
        return 0;
    if (!c.SkipUntil('-') || !c.SkipRun('-')) // day
        return 0;
    if (!c.SkipUntil(' ') || !c.SkipRun(' ')) // year
        return 0;
    if (!c.SkipUntil(':') || !c.SkipRun(':')) // hour
        return 0;
    if (!c.SkipUntil('A', 'P') || !c.Advance()) // minute and AM/PM
        return 0;
    if (c.At() == 'M' && !c.Advance())
        return 0;
    if (!c.SkipRun(' '))
        return 0;
    if (c.At() == '<')
        out.may_change_into = true; // <DIR>
    else
        out.may_retrieve = true; // a size
    if (!c.SkipUntil(' ') || !c.SkipRun(' '))
        return 0;
    out.name = line + c.Pos();
    out.name_length = length - c.Pos();
    return 1;
}

int ParseAnyFormat(FTPListLine& out, const char* line, int length)
{
    switch (line[0]) {
    case '+':
        return ParseEPLF(out, line, length);
    case '-':
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
        return ParseUnix(out, line, length);
    default:
        break;
    }
    const void* semicolon = std::memchr(line, ';', size_t(length));
    if (semicolon)
        return ParseVMS(out, line, length, int(static_cast<const char*>(semicolon) - line));
    if (line[0] >= '0' && line[0] <= '9')
        return ParseMSDOS(out, line, length);
    return 0;
}

} // namespace

int ParseFTPListLine(FTPListLine& out, const char* line, int length)
{
    out = FTPListLine();
    if (!line || length < 2)
        return 0;
    if (ParseAnyFormat(out, line, length))
        return 1;
    out = FTPListLine();
    return 0;
}

wxString NextReplyLine(const wxString& reply, int start, int& end)
{
    const size_t length = reply.length();
    const size_t from = start < 0 ? 0 : size_t(start);
    if (from >= length) {
        end = int(length > size_t(INT_MAX) ? INT_MAX : length);
        return wxString();
    }
    size_t newline = reply.find('\n', from);
    if (newline == wxString::npos)
        newline = length;
    end = int(newline);
    return TrimBlanks(reply.substr(from, newline - from));
}

bool ParseListReply(const wxString& reply, FTPListEntries& out)
{
    // Positions are ints; a reply too long for them is not a listing worth reading.
    if (reply.length() >= size_t(INT_MAX) || IsAllWhiteSpace(reply))
        return true;
    const int last = int(reply.length()) - 1;
    int position = 0;
    while (position < last) {
        int end = 0;
        const wxString line = TrimBlanks(NextReplyLine(reply, position, end));
        position = end + 1;
        if (line.empty())
            continue;

        const wxScopedCharBuffer bytes = line.utf8_str();
        if (bytes.length() > size_t(INT_MAX))
            continue;
        FTPListLine parsed;
        if (!ParseFTPListLine(parsed, bytes.data(), int(bytes.length())))
            continue;
        if (parsed.type_char == '-')
            continue; // a plain file
        if (parsed.type_char == 0 && !(parsed.may_change_into && !parsed.may_retrieve))
            continue; // not certainly a folder

        FTPListEntry entry;
        entry.name = TrimBlanks(wxString::FromUTF8(parsed.name, size_t(parsed.name_length)));
        if (!IsUsableName(entry.name))
            continue;
        entry.kind = (parsed.type_char == 0 || parsed.type_char == 'd') ? FTPListEntry::kKindFolder
                                                                       : FTPListEntry::kKindLink;
        out.push_back(entry);
    }
    return true;
}

void ForEachListingLine(const std::string& reply, const std::function<void(std::string& line)>& each)
{
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos)
            end = reply.size();
        std::string line = reply.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        each(line);
    }
}
