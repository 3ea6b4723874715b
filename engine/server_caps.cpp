/*
 * Sets a server record's defaults and fills its fixed-size text fields, cutting long text at a
 * UTF-8 character boundary.
 */
#include "engine/server_caps.h"

#include <cstring>

void ResetServerCaps(CServerCaps& caps)
{
    std::memset(&caps, 0, sizeof caps);
    SetCapsText(caps.file_perms, "644");
    SetCapsText(caps.folder_perms, "755");
}

void CopyCapsText(char* field, size_t size, const char* text)
{
    // A zero size writes nothing.
    if (size == 0)
        return;
    size_t length = text ? std::strlen(text) : 0;
    if (length > size - 1) {
        length = size - 1;
        // Step back over UTF-8 continuation bytes so that a character is never cut in two.
        size_t cut = length;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        length = cut;
    }
    if (length)
        std::memcpy(field, text, length);
    // Zero-fills the whole rest of the field, not only one terminator: "64" into 4 bytes gives
    // '6', '4', 0, 0.
    std::memset(field + length, 0, size - length);
}

void CopyCapsText(char* field, size_t size, const std::string& text)
{
    CopyCapsText(field, size, text.c_str());
}

void CopyCapsText(char* field, size_t size, const wxString& text)
{
    CopyCapsText(field, size, text.utf8_string());
}
