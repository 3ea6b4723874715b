// Writes installation executables: stub bytes, the three sections and the 16-byte trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CInstallerParts {
    std::string stub;            // bytes before the first section
    std::string config_section;  // the configuration section exactly as stored (see ZlibCompress)
    std::string archive;         // application archive section
    std::string locale;          // locale-files section
    // Raw trailer values that replace the computed ones (for hostile cases).
    std::optional<int64_t> k, c, a, l;
};

// zlib (RFC 1950) stream of the given bytes.
std::string ZlibCompress(const std::string& data, int level = 9);
// gzip (RFC 1952) member of the given bytes.
std::string GzipCompress(const std::string& data, int level = 9);
// Raw deflate data (no zlib or gzip wrapper), as zip members carry it.
std::string RawDeflate(const std::string& data, int level = 9);

// The whole installation executable. K defaults to the file size.
std::string BuildInstaller(const CInstallerParts& parts);

// Writes bytes to a file; false on any failure.
bool WriteBytes(const std::string& path, const std::string& bytes);
