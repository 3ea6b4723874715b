// Feeds arbitrary bytes to the listing parser: once as a single line (from a block of exactly its
// size, so that AddressSanitizer sees any read past the end) and once as a whole LIST reply.
#include "transfer/ftp_list_parser.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(INT_MAX))
        return 0;
    std::vector<char> line(data, data + size);
    FTPListLine parsed;
    const char* begin = line.empty() ? nullptr : line.data();
    if (ParseFTPListLine(parsed, begin, int(size))) {
        if (!parsed.name || parsed.name_length < 0 || parsed.name < begin ||
            parsed.name + parsed.name_length > begin + size)
            std::abort();
        if (parsed.type_char != 0 && parsed.type_char != 'd' && parsed.type_char != '-' && parsed.type_char != 'l')
            std::abort();
    } else if (parsed.name || parsed.name_length || parsed.type_char || parsed.may_change_into || parsed.may_retrieve) {
        std::abort();
    }

    // The reply as the transfer session may hand it over: UTF-8 when valid, else Latin-1.
    const char* text = reinterpret_cast<const char*>(data);
    wxString reply = wxString::FromUTF8(text, size);
    if (reply.empty() && size > 0)
        reply = wxString(text, wxConvISO8859_1, size);
    FTPListEntries entries;
    if (!ParseListReply(reply, entries))
        std::abort();
    for (const FTPListEntry& e : entries) {
        if (e.name.empty() || e.name == "." || e.name == ".." || (e.kind != 1 && e.kind != 3))
            std::abort();
        if (e.name[0] == ' ' || e.name.Last() == ' ')
            std::abort();
        for (wxString::const_iterator it = e.name.begin(); it != e.name.end(); ++it) {
            const wxUint32 c = wxUint32((*it).GetValue());
            if (c == '/' || c < 0x20 || c == 0x7f)
                std::abort();
        }
    }
    return 0;
}
