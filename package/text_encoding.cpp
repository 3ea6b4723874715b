/*
 * Converts store text of unknown encoding to UTF-8: StoreTextToUtf8 keeps text that IsValidUtf8
 * accepts and otherwise reads each byte as Windows-1252. The validator checks each lead byte, its
 * continuation bytes and the decoded value. The converter maps bytes 80 to 9F through the table
 * and encodes each result with AppendUtf8, whose three-byte ceiling suffices because no mapped
 * value reaches U+10000.
 */
#include "package/text_encoding.h"

#include <cstdint>

bool IsValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // Lead bytes C0, C1 and F5 to FF fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the text's end fails instead of reading past it.
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {
// Windows-1252 bytes 80 to 9F; the undefined ones map to the C1 control of the same number.
const uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
}  // namespace

std::string Windows1252ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Example: byte 80 maps to U+20AC and becomes E2 82 AC; byte E9 stays U+00E9 and becomes
        // C3 A9.
        AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kHighControls[c - 0x80] : c);
    }
    return out;
}

std::string StoreTextToUtf8(const std::string& text)
{
    // Windows-1252 text that happens to be valid UTF-8 is kept unconverted.
    return IsValidUtf8(text) ? text : Windows1252ToUtf8(text);
}
