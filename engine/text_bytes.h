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
