// Conversions between the engine's texts and the bytes of files, paths and the package.
//
// Names are bytes: an archive entry, a store path or a file on disk may hold bytes that are not
// UTF-8. TextFromBytes and BytesOf are exact inverses, so that a name taken into a text (a
// journal entry, an upload item, a created item) and turned back into bytes names the very same
// file again, on disk and on the server:
//   - valid UTF-8 becomes the characters it encodes;
//   - every other byte (0x80-0xFF) becomes a character of its own in a private-use block,
//     U+100080-U+1000FF (byte + 0x100000), which BytesOf turns back into that byte;
//   - valid UTF-8 that encodes a character of that block is itself taken byte by byte, so that
//     nothing two different byte strings give can ever be the same text.
// BytesOf(TextFromBytes(b)) == b for every byte string b. A text that never came from bytes
// (typed by the user) gets its UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace text_bytes_detail {

constexpr uint32_t kEscapeBase = 0x100000;  // + a byte of 0x80-0xFF: that byte as it stood

inline bool IsEscape(uint32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// The code point of the valid UTF-8 sequence at bytes[i] and its length, or a length of 0.
inline size_t DecodeUtf8(const std::string& bytes, size_t i, uint32_t& c) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = at(i);
    size_t n;
    uint32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > bytes.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (at(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

inline void AppendUtf8(std::string& out, uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone surrogate has no bytes of its own
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace text_bytes_detail

// Bytes as text, losing nothing (see above).
inline wxString TextFromBytes(const std::string& bytes) {
    using namespace text_bytes_detail;
    wxString text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c = 0;
        const size_t n = DecodeUtf8(bytes, i, c);
        if (n == 0 || IsEscape(c)) {
            text += wxUniChar(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            text += wxUniChar(c);
            i += n;
        }
    }
    return text;
}

// The text's bytes: the inverse of TextFromBytes; UTF-8 for any other text.
inline std::string BytesOf(const wxString& text) {
    using namespace text_bytes_detail;
    std::string bytes;
    bytes.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const uint32_t c = static_cast<uint32_t>((*it).GetValue());
        if (IsEscape(c))
            bytes += static_cast<char>(c - kEscapeBase);
        else
            AppendUtf8(bytes, c);
    }
    return bytes;
}

// Bytes as text for a person to read (a server's reply, a message): UTF-8 when valid, else read as
// Latin-1. Not for names: two different byte strings can give the same text.
inline wxString DisplayTextFromBytes(const std::string& bytes) {
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}
