/*
 * Implements the target settings: reading and writing their keys in a configuration group,
 * building the FTP and web addresses from them, and the target id, which is TargetDigest over the
 * UTF-8 bytes of GetTargetText written as upper-case hex. CTargetRef wraps one immutable copy of
 * the settings in a shared pointer, so many holders read the same object.
 */
#include "engine/target_settings.h"

#include <cstring>
#include <vector>

#include <wx/confbase.h>

#include "transfer/text_bytes.h"
#include "transfer/url_text.h"

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";
const char kLowerDigits[] = "0123456789abcdef";

// Writes each byte as two digits, high nibble first, into a 33-byte buffer whose last byte ends
// the string; byte 0x3A gives "3A" with the upper digits and "3a" with the lower ones.
wxString DigestText(const unsigned char digest[16], const char* digits)
{
    char text[33];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[32] = '\0';
    return wxString::FromAscii(text);
}

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Processes one 64-byte block: the sixteen words are assembled most significant byte first, three
// rounds of sixteen steps each rotate the four working words, and the results are added into state
// so that successive blocks chain.
void DigestBlock(const unsigned char* block, uint32_t state[4])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static const int kR1[4] = {3, 7, 11, 19};
    // Round 1 takes the words in order 0 to 15, with the shift cycling through kR1.
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + F(b, c, d) + x[i];
        a = d;
        d = c;
        c = b;
        b = Rotl(t, kR1[i % 4]);
    }
    static const int kR2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // Round 2 reads the words column by column: i = 0, 1, 2, 3 pick words 0, 4, 8, 12, then i
        // = 4 picks word 1, and so on.
        int k = (i % 4) * 4 + i / 4;
        uint32_t t = a + G(b, c, d) + x[k] + 0x5A827999u;
        a = d;
        d = c;
        c = b;
        b = Rotl(t, kR2[i % 4]);
    }
    static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const int kR3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = a + H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u;
        a = d;
        d = c;
        c = b;
        b = Rotl(t, kR3[i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// True for space and the controls up to 0x20, and for DEL through no-break space (0x7F to 0xA0).
bool IsTrimmed(wxUniChar c)
{
    wxUint32 v = c.GetValue();
    return v <= 0x20 || (v >= 0x7F && v <= 0xA0);
}

} // namespace

// Pads a copy of the message with one 0x80 byte, then zeros until its length is 56 mod 64, then
// the bit count in eight bytes, least significant first. A 3-byte input becomes one 64-byte block;
// a 56-byte input has 57 bytes before the count and so becomes two blocks. The state words are
// written out least significant byte first.
void TargetDigest(const void* data, size_t length, unsigned char out[16])
{
    std::vector<unsigned char> message(static_cast<const unsigned char*>(data),
                                       static_cast<const unsigned char*>(data) + length);
    const uint64_t bits = uint64_t(length) * 8;
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 0; i < 8; ++i)
        message.push_back(static_cast<unsigned char>(bits >> (8 * i)));

    uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    for (size_t offset = 0; offset < message.size(); offset += 64)
        DigestBlock(message.data() + offset, state);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
}

wxString DigestToUpperHex(const unsigned char digest[16])
{
    return DigestText(digest, kUpperDigits);
}

wxString DigestToHex(const unsigned char digest[16])
{
    return DigestText(digest, kLowerDigits);
}

// Scans inward from both ends; a text made only of trimmed characters gives an empty string,
// because the second loop stops at begin.
wxString TrimText(const wxString& text)
{
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

CInstallTargetSettings::CInstallTargetSettings() : remote(false), http_enabled(false), ftp_port(0) {}

CTargetRef::CTargetRef()
{
    // Every default-made reference shares one set of default settings.
    static const std::shared_ptr<const CInstallTargetSettings> kDefaults =
        std::make_shared<const CInstallTargetSettings>();
    // The static is built once, on first use; every later default reference only copies the
    // pointer.
    settings = kDefaults;
}

// Copies the settings once into a new shared object, so later changes to the source never reach
// this reference.
CTargetRef::CTargetRef(const CInstallTargetSettings& settings)
    : settings(std::make_shared<const CInstallTargetSettings>(settings))
{
}

// Uses &= so that the remaining keys are still written after a failed one. The web address is
// written empty when HTTP is disabled, and Load turns an empty address back into http_enabled
// false.
bool CInstallTargetSettings::Save(wxConfigBase& config) const
{
    bool ok = true;
    ok &= config.Write("ftp_host", ftp_host);
    ok &= config.Write("ftp_dir", ftp_dir);
    ok &= config.Write("ftp_user", ftp_user);
    ok &= config.Write("ftp_port", long(ftp_port));
    ok &= config.Write("package_folder_name", package_folder_name);
    ok &= config.Write("http_url", http_enabled ? RemoveURLLogin(http_url) : wxString());
    ok &= config.Write("local_dir", local_dir);
    ok &= config.Write("install_type", wxString(remote ? "remote" : "local"));
    return ok;
}

bool CInstallTargetSettings::Load(wxConfigBase& config)
{
    ftp_host = config.Read("ftp_host", wxString());
    ftp_dir = config.Read("ftp_dir", wxString());
    ftp_user = config.Read("ftp_user", wxString());
    // A port that is missing, unreadable or outside 0 to 65535 becomes 21; for example, a stored
    // 70000 reads as 21.
    long port = 21;
    if (!config.Read("ftp_port", &port, 21L) || port < 0 || port > 65535)
        port = 21;
    ftp_port = int32_t(port);
    http_url = config.Read("http_url", wxString());
    local_dir = config.Read("local_dir", wxString());
    package_folder_name = config.Read("package_folder_name", wxString());
    const wxString install_type = config.Read("install_type", wxString());
    // Any value other than exactly "remote", including a missing key, means a local installation.
    remote = install_type == "remote";
    http_enabled = !http_url.empty();
    return true;
}

wxString CInstallTargetSettings::GetFTPHostURL() const
{
    return "ftp://" + ftp_host;
}

wxString CInstallTargetSettings::GetFTPLoginURL() const
{
    return "ftp://" + URLEscape(ftp_user) + ":" + URLEscape(ftp_password) + "@" + ftp_host;
}

wxString CInstallTargetSettings::GetFTPURL() const
{
    return TextFromBytes(
        FTPAddress(BytesOf(ftp_user), BytesOf(ftp_password), BytesOf(ftp_host), int(ftp_port), "/" + BytesOf(ftp_dir)));
}

// Joins the relative path to the folder address with exactly one "/". When EncodeURLPath refuses
// the path, it is appended without encoding.
std::string CInstallTargetSettings::GetFTPPathURL(const std::string& relative) const
{
    std::string url = BytesOf(GetFTPURL());
    if (url.back() != '/')
        url += '/';
    std::string encoded;
    return url + (EncodeURLPath(relative, encoded) ? encoded : relative);
}

wxString CInstallTargetSettings::GetFTPDisplayURL() const
{
    return "ftp://" + ftp_host + ":" + wxString::Format("%d", int(ftp_port)) + "/" + ftp_dir;
}

wxString CInstallTargetSettings::GetHTTPURL() const
{
    if (http_user.empty())
        return EncodeSpaces(http_url);
    size_t scheme_end = http_url.find("://");
    if (scheme_end == wxString::npos || scheme_end + 3 >= http_url.length())
        return wxString();
    return http_url.substr(0, scheme_end) + "://" + URLEscape(http_user) + ":" + URLEscape(http_password) + "@" +
           EncodeSpaces(http_url.substr(scheme_end + 3));
}

wxString CInstallTargetSettings::GetHelperScriptURL() const
{
    return GetHTTPURL() + EncodeURLPathText(work_path) + "/" + EncodeURLPathText(helper_script_name);
}

wxString CInstallTargetSettings::GetConfigScriptURL() const
{
    return GetHTTPURL() + EncodeURLPathText(work_path) + "/" + EncodeURLPathText(config_script_name);
}

// The package folder, when set, goes between the web address and the fixed loader-helper path.
wxString CInstallTargetSettings::GetLoaderHelperURL() const
{
    wxString url = GetHTTPURL();
    if (!package_folder_name.empty())
        url += EncodeURLPathText(package_folder_name) + "/";
    return url + "quorbix/quorbix-loader-helper.php";
}

// Returns the text between "://" and the next "/", with any port included; empty when the address
// has no scheme.
wxString CInstallTargetSettings::GetHTTPHost() const
{
    size_t scheme_end = http_url.find("://");
    if (scheme_end == wxString::npos)
        return wxString();
    wxString rest = http_url.substr(scheme_end + 3);
    size_t slash = rest.find('/');
    return slash == wxString::npos ? rest : rest.substr(0, slash);
}

// A remote target is identified by user, host, FTP folder and package folder, and a local one by
// folder and package folder. Passwords and the port take no part, so changing them keeps the same
// id. For example, local folder "C:/site" with package folder "pkg" gives "C:/site/pkg".
wxString CInstallTargetSettings::GetTargetText() const
{
    if (remote)
        return "ftp://" + ftp_user + "@" + ftp_host + "/" + ftp_dir + "/" + package_folder_name;
    return local_dir + "/" + package_folder_name;
}

wxString CInstallTargetSettings::GetTargetId() const
{
    const std::string utf8 = GetTargetText().utf8_string();
    unsigned char digest[16];
    TargetDigest(utf8.data(), utf8.size(), digest);
    return DigestToUpperHex(digest);
}
