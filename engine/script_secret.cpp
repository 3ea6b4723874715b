/*
 * Makes random hex strings from the kernel's random source, builds and checks work-folder names,
 * and computes SHA-256 in plain code. A work-folder name is the prefix, decimal seconds, and
 * optionally a dash with exactly kWorkFolderRandomDigits lowercase hex digits. The script secret
 * is 16 random bytes written as 32 hex digits. The PHP file made for the server holds only the
 * secret's SHA-256 digest. A 403 reply whose body begins with the refusal mark is treated as the
 * script turning the request away.
 */
#include "engine/script_secret.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <wx/intl.h>

const char* const kScriptSecretFileName = "qvt-secret.php";
const char* const kScriptRefusalMark = "QVT-REFUSED";

namespace {

const char kWorkFolderPrefix[] = "qvt-work-dir-";
const size_t kSecretBytes = 16;
const long kForbidden = 403;

const char kHexDigits[] = "0123456789abcdef";

// Each byte becomes two lowercase digits, high nibble first: 0xa7 gives "a7".
std::string Hex(const unsigned char* bytes, size_t count)
{
    std::string out;
    out.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 15];
    }
    return out;
}

// Fallback for CryptoRandomBytes. Short reads continue and EINTR retries; end of file or another
// error stops the loop. It returns true only when all count bytes came.
bool FromURandom(unsigned char* out, size_t count)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    return done == count;
}

// ---- SHA-256 (FIPS 180-4) ----

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since a shift by 32 is undefined; every call here uses 2 to 25.
inline uint32_t RotateRight(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Compresses one 64-byte block into state. The 16 big-endian words are stretched to 64, then 64
// rounds run and their result is added into state, so blocks must be fed in message order.
void Sha256Block(const unsigned char* block, uint32_t state[8])
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Only lowercase is accepted, the form Hex writes.
bool IsLowerHex(wxUniChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

// getrandom may fill fewer bytes than asked, so it loops. When it fails for a reason other than
// EINTR, the bytes not yet filled come from /dev/urandom instead.
bool CryptoRandomBytes(void* out, size_t count)
{
    unsigned char* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(bytes + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FromURandom(bytes + done, count - done);
        done += size_t(n);
    }
    return true;
}

// count random bytes give 2*count digits; an empty result means no random bytes could be had.
std::string RandomHex(size_t count)
{
    std::string bytes(count, '\0');
    if (!CryptoRandomBytes(&bytes[0], count))
        return std::string();
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), count);
}

// Without random bytes the name is only prefix and seconds: seconds 42 gives "qvt-work-dir-42",
// which IsWorkFolderName still accepts.
wxString NewWorkFolderName(long long seconds)
{
    const wxString name = wxString::Format("%s%lld", kWorkFolderPrefix, seconds);
    const std::string random = RandomHex(kWorkFolderRandomDigits / 2);
    return random.empty() ? name : name + "-" + wxString::FromAscii(random.c_str());
}

// Returns the length of the work-folder name at the start of text, or 0. For "qvt-work-dir-42/x",
// the 13-character prefix and "42" end at 15, and '/' is not a dash, so it returns 15. A dash
// followed by a hex run shorter or longer than kWorkFolderRandomDigits is not counted, so the
// length stays at the end of the seconds.
size_t WorkFolderNameLength(const wxString& text)
{
    const size_t prefix = std::strlen(kWorkFolderPrefix);
    if (!text.StartsWith(kWorkFolderPrefix))
        return 0;
    size_t end = prefix;
    while (end < text.length() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == prefix)
        return 0;
    // The random part: "-" and exactly its digits, then nothing more of the same kind.
    if (end < text.length() && text[end] == '-') {
        size_t digits = 0;
        while (end + 1 + digits < text.length() && IsLowerHex(text[end + 1 + digits]))
            ++digits;
        if (digits == kWorkFolderRandomDigits)
            return end + 1 + digits;
    }
    return end;
}

// Whole-name test: "qvt-work-dir-42/x" fails, since 15 is less than its length.
bool IsWorkFolderName(const wxString& name)
{
    const size_t length = WorkFolderNameLength(name);
    return length != 0 && length == name.length();
}

std::string NewScriptSecret()
{
    return RandomHex(kSecretBytes);
}

std::string Sha256Hex(const std::string& bytes)
{
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Padding adds a 0x80 byte, then zeros until the length is 56 mod 64, then the bit count as 8
    // big-endian bytes. A 55-byte input fills one block; a 56-byte input needs two.
    std::string message = bytes;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    message += '\x80';
    while (message.size() % 64 != 56)
        message += '\0';
    for (int i = 7; i >= 0; --i)
        message += static_cast<char>((bits >> (8 * i)) & 0xff);
    for (size_t offset = 0; offset < message.size(); offset += 64)
        Sha256Block(reinterpret_cast<const unsigned char*>(message.data()) + offset, state);
    // The digest is the eight state words, each written big-endian.
    unsigned char digest[32];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
    return Hex(digest, sizeof digest);
}

std::string ScriptSecretFileText(const std::string& secret)
{
    return "<?php\n"
           "// The installer's scripts in this folder answer only requests that carry the secret whose\n"
           "// SHA-256 digest this returns. Run by the web server, it shows nothing.\n"
           "return '" +
           Sha256Hex(secret) + "';\n";
}

// compare on a body shorter than the mark yields unequal, so a short body is not a refusal.
bool IsScriptRefusal(long http_status, const std::string& body)
{
    return http_status == kForbidden && body.compare(0, std::strlen(kScriptRefusalMark), kScriptRefusalMark) == 0;
}

wxString ScriptRefusalText()
{
    return _("The installer's script on the web server refused the request:\nit did not carry the secret "
             "of this installation.\n");
}
