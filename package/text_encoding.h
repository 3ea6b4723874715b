// Texts of the package's configuration store carry no encoding mark. The package library hands
// every store text out as UTF-8: a text that is valid UTF-8 is kept as it is; any other text is
// read as Windows-1252 (the code page packages made on Windows use) and converted, so that no
// text is lost or cut. The five bytes that Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D)
// become the control characters of the same number, as Windows itself converts them.
#pragma once

#include <string>

bool IsValidUtf8(const std::string& text);
std::string Windows1252ToUtf8(const std::string& text);
// UTF-8 when valid, else Windows-1252 converted to UTF-8.
std::string StoreTextToUtf8(const std::string& text);
