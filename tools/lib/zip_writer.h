// Writes zip archives that zziplib (and any unzip) reads: local headers with their data, the
// central directory and the end-of-directory record, without data descriptors or zip64.
//
//     std::vector<zip_member> m = {
//         ZipFolder("app/"),
//         ZipFile("app/index.php", "<?php ...", CZipMember::kDeflated),
//         ZipFile("app/logo.png", bytes, CZipMember::kStored),
//     };
//     std::string zip = ZipArchiveBytes(m);
//
// For damaged archives in tests, a member can claim other sizes, another method, another CRC or
// another local-header offset in the central directory, or carry raw bytes as its data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib/installer_writer.h" // RawDeflate

struct CZipMember {
    enum MethodT : uint16_t { kStored = 0, kDeflated = 8 };

    std::string name;     // a folder's name ends with "/"
    std::string data;     // the uncompressed data
    MethodT method = kDeflated;
    uint32_t unix_mode = 0100644; // kept in the external attributes (upper 16 bits)
    uint16_t flags = 0;           // general purpose bits in both headers (bit 0: encrypted)

    std::optional<std::string> raw_data;       // written as the member's data instead of
                                               // compressing data (sizes and CRC still from data)
    std::optional<uint16_t> claimed_method;    // method field in both headers
    std::optional<uint32_t> claimed_size;      // uncompressed size in both headers
    std::optional<uint32_t> claimed_csize;     // compressed size in both headers
    std::optional<uint32_t> claimed_crc;       // CRC-32 in both headers
    std::optional<uint32_t> claimed_offset;    // local-header offset in the central directory
};

CZipMember ZipFile(const std::string& name, const std::string& data,
                    CZipMember::MethodT method = CZipMember::kDeflated);
CZipMember ZipFolder(const std::string& name); // stored, empty, mode 040755

// The whole archive of the members, in order.
std::string ZipArchiveBytes(const std::vector<CZipMember>& members);
