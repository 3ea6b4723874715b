// Writes tar archives in the ustar layout that the driver's tar reader accepts: 512-byte
// headers with correct checksums, data padded to whole blocks, and two zero blocks at the end.
//
//     ustar_writer w;
//     w.add_folder("app/");                       // type '5', mode 0755
//     w.add_file("app/index.php", "<?php ...");   // type '0', mode 0644
//     w.add_file("app/run.sh", "...", 0755);
//     std::string tar = w.finish();               // GzipCompress(tar) for a tar.gz section
//
// Names: up to 100 bytes go into the name field; longer ones are split at a "/" into the ustar
// prefix (up to 155 bytes) and name (up to 100 bytes) when possible, and otherwise stored as a
// GNU long name (a "././@LongLink" record of type 'L' before the header). CTarMember::NameForm
// forces one form. Sizes up to 8 GiB - 1 are written as octal, larger ones in GNU base-256.
//
// For damaged archives in tests, a member can claim a size other than its data's, carry a
// wrong checksum, or take any raw type flag; finish(false) leaves out the end marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CTarMember {
    enum class NameForm { Automatic, NameField, UstarPrefix, GnuLongName };

    std::string name;
    char type = '0';        // '0' file, '5' folder, '2' symbolic link, '\0' old-style file, ...
    uint32_t mode = 0644;   // written as octal into the mode field (type bits included if given)
    std::string data;       // written after the header, padded to whole blocks
    std::string link_name;  // link target (type '1' or '2')
    NameForm form = NameForm::Automatic;
    std::optional<uint64_t> claimed_size; // size field instead of data.size()
    bool bad_checksum = false;            // write a checksum that does not match
    uint64_t mtime = 1700000000;
};

class CUstarWriter {
public:
    void Add(const CTarMember& member);
    void AddFile(const std::string& name, const std::string& data, uint32_t mode = 0644);
    void AddFolder(const std::string& name, uint32_t mode = 0755); // name should end with "/"
    // The archive: what was added, then (with end_marker) two zero blocks.
    std::string Finish(bool end_marker = true) const;
    // The bytes so far, without an end marker.
    const std::string& Bytes() const { return out; }

private:
    std::string out;
};

// One 512-byte header block for member (name taken as given, cut to the name field when too
// long: use ustar_writer for long names).
std::string UstarHeader(const CTarMember& member);
// A whole archive of the members, in order.
std::string UstarArchive(const std::vector<CTarMember>& members, bool end_marker = true);
