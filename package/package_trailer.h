// The installation executable: the stub's bytes, three sections and a 16-byte trailer of four
// little-endian 32-bit values K, C, A, L that locate them.
#pragma once

#include <cstdint>
#include <string>

class package_trailer {
public:
    explicit package_trailer(const std::string& installer_path);

    // Reads the trailer. False when the file cannot be opened, is shorter than the trailer,
    // K exceeds the file size, or the sections are not in order inside the file
    // (0 <= C <= A <= L <= size - 16). The fields are filled once the trailer was read.
    bool read();
    // Empties the application archive section.
    bool reset();

    std::string installer_path;
    int32_t config_offset = 0;
    int32_t config_length = 0;
    int32_t archive_offset = 0;
    int32_t archive_length = 0;
    int32_t locale_offset = 0;
    int32_t locale_length = 0;
};

// The name of the unpacked configuration store in the program folder.
extern const char* const kUnpackedStoreName;

// Inflates the configuration section (one zlib stream) into the program folder's
// "quorbix_installer_packager_unpack_tmp" and stores that path into unpack_path.
// Returns false, with a reason in *error, when the executable cannot be opened, the stream is
// cut or corrupt, or the file cannot be written; no store of an earlier run is left behind then,
// so nothing stale can be loaded in its place.
bool unpack_config_section(std::string& unpack_path, const std::string& installer_path, int64_t offset,
                           int64_t length, std::string* error = nullptr);
