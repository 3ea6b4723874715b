// Conversions between the engine's texts and the bytes of files, paths and the package.
#pragma once

#include <string>

#include <wx/string.h>

// Bytes as text: UTF-8 when valid, else read as Latin-1 so that no byte is lost.
inline wxString TextFromBytes(const std::string& bytes) {
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty()) text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}

// The text's UTF-8 bytes.
inline std::string BytesOf(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// The bytes to write for a text that was shown to the user as TextFromBytes(original): the
// original bytes when the text is unchanged (so a file that is not UTF-8 survives untouched);
// otherwise the text in the original's encoding, Latin-1 when the original was read as Latin-1
// and every character fits, else UTF-8.
inline std::string BytesForEditedText(const wxString& text, const std::string& original) {
    if (text == TextFromBytes(original)) return original;
    const bool original_utf8 = original.empty() || !wxString::FromUTF8(original.data(), original.size()).empty();
    if (!original_utf8) {
        const wxScopedCharBuffer latin1 = text.mb_str(wxConvISO8859_1);
        if (latin1.data() && wxString(latin1.data(), wxConvISO8859_1, latin1.length()) == text)
            return std::string(latin1.data(), latin1.length());
    }
    return BytesOf(text);
}
