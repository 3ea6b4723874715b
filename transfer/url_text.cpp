#include "transfer/url_text.h"

#include "transfer/text_bytes.h"

#include <cstring>

namespace {

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EndsAddress(unsigned char c)
{
    // Where an address written into a text ends: white space, quotes and control characters.
    return c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Where the address that starts at begin ends inside a longer text.
size_t AddressEnd(const std::string& text, size_t begin)
{
    size_t end = begin;
    while (end < text.size() && !EndsAddress(static_cast<unsigned char>(text[end])))
        ++end;
    return end;
}

// The end of the login of the address whose authority starts at begin (just after "://") and
// which ends at end: the index of its last "@" before the first "/", "?" or "#" that follows the
// first "@", or npos. A password typed with a "/" or "@" in it is thus still covered.
size_t LoginEnd(const std::string& text, size_t begin, size_t end)
{
    size_t first_at = text.find('@', begin);
    if (first_at == std::string::npos || first_at >= end)
        return std::string::npos;
    size_t authority_end = text.find_first_of("/?#", first_at);
    if (authority_end == std::string::npos || authority_end > end)
        authority_end = end;
    return text.rfind('@', authority_end - 1);
}

// The text's bytes; a name that came from bytes (TextFromBytes) gets exactly those back.
std::string Utf8(const wxString& text)
{
    return BytesOf(text);
}

} // namespace

std::string PercentEncode(const std::string& bytes, const char* keep)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (IsAsciiAlnum(c) || (c != 0 && std::strchr(keep, c))) {
            out += char(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

std::string URLEscape(const std::string& bytes)
{
    return PercentEncode(bytes, "");
}

wxString URLEscape(const wxString& text)
{
    return wxString::FromAscii(URLEscape(Utf8(text)).c_str());
}

wxString EncodeSpaces(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool EncodeURLPath(const std::string& path, std::string& out)
{
    out.clear();
    if (HasLineBreak(path))
        return false;
    out = PercentEncode(path, "/-._~");
    return true;
}

bool FolderAddressOf(const std::string& base, const std::string& path, std::string& folder_url, std::string& name)
{
    folder_url.clear();
    name.clear();
    if (path.empty() || path.back() == '/')
        return false;
    const size_t slash = path.rfind('/');
    std::string encoded;
    if (!EncodeURLPath(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), encoded) ||
        HasLineBreak(path))
        return false;
    folder_url = base + encoded;
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

wxString EncodeURLPathText(const wxString& path)
{
    return wxString::FromAscii(PercentEncode(Utf8(path), "/-._~").c_str());
}

std::string FTPAddress(const std::string& user, const std::string& password, const std::string& host, int port,
                       const std::string& path)
{
    std::string encoded;
    if (!EncodeURLPath(path, encoded))
        encoded = path;
    return "ftp://" + URLEscape(user) + ":" + URLEscape(password) + "@" + host + ":" + std::to_string(port) + encoded;
}

std::string RemoveURLLogin(const std::string& url)
{
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    size_t begin = scheme_end + 3;
    // The whole text is the address, blanks and quotes included: a typed password may hold them.
    size_t at = LoginEnd(url, begin, url.size());
    if (at == std::string::npos)
        return url;
    return url.substr(0, begin) + url.substr(at + 1);
}

wxString RemoveURLLogin(const wxString& url)
{
    return wxString::FromUTF8(RemoveURLLogin(Utf8(url)));
}

std::string MaskURLLogins(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string::npos)
            break;
        size_t begin = scheme_end + 3;
        out.append(text, pos, begin - pos);
        size_t at = LoginEnd(text, begin, AddressEnd(text, begin));
        if (at == std::string::npos) {
            pos = begin;
            continue;
        }
        out += "***@";
        pos = at + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

wxString MaskURLLogins(const wxString& text)
{
    return wxString::FromUTF8(MaskURLLogins(Utf8(text)));
}
