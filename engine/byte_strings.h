// The engine's helpers on byte strings (std::string): the bytes to write back for a file's text
// that the user edited, a part in a server's reply, a folder path with its closing "/". The
// conversions between texts and bytes themselves live with the transfer session, which turns
// texts into the bytes of FTP paths too (transfer/text_bytes.h).
#pragma once

#include "transfer/text_bytes.h"

// The bytes to write for a file's text that was shown to the user as DisplayTextFromBytes(original):
// the original bytes when the text is unchanged (so a file that is not UTF-8, or holds any bytes
// the display could not tell apart, survives untouched); otherwise the text in the original's
// encoding: Latin-1 when the original was shown as Latin-1 and every character fits, else UTF-8.
inline std::string BytesForEditedText(const wxString& text, const std::string& original) {
    if (text == DisplayTextFromBytes(original)) return original;
    const bool original_utf8 = original.empty() || !wxString::FromUTF8(original.data(), original.size()).empty();
    if (!original_utf8) {
        const wxScopedCharBuffer latin1 = text.mb_str(wxConvISO8859_1);
        if (latin1.data() && wxString(latin1.data(), wxConvISO8859_1, latin1.length()) == text)
            return std::string(latin1.data(), latin1.length());
    }
    return BytesOf(text);
}

// True when part occurs in text.
inline bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The text with a "/" at its end: a text that ends with "/" stays, "" gives "/".
inline std::string WithSlash(const std::string& text)
{
    return !text.empty() && text.back() == '/' ? text : text + "/";
}
