/*
 * Builds a zip archive in memory. Each member's local header and body go to the output, while its
 * central-directory entry is collected in a second buffer. After the last member, that buffer and
 * the end-of-directory record are appended. All fields are little-endian, written by Put16 and
 * Put32. A member's claimed values replace the computed method, CRC, sizes and offset.
 */
#include "tools/lib/zip_writer.h"

#include <zlib.h>

namespace {

// Appends the low 16 bits of v, least significant byte first.
void Put16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

} // namespace

CZipMember ZipFile(const std::string& name, const std::string& data, CZipMember::MethodT method)
{
    CZipMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

CZipMember ZipFolder(const std::string& name)
{
    CZipMember m;
    m.name = name;
    m.method = CZipMember::kStored;
    m.unix_mode = 040755;
    return m;
}

std::string ZipArchiveBytes(const std::vector<CZipMember>& members)
{
    std::string out, central;
    for (const CZipMember& m : members) {
        // raw_data wins over compression. Otherwise a kDeflated member goes through RawDeflate,
        // and any other method's data is copied as it stands.
        const std::string body = m.raw_data ? *m.raw_data
                                            : (m.method == CZipMember::kDeflated ? RawDeflate(m.data) : m.data);
        // The CRC is always computed over the uncompressed data, even when raw_data replaces the
        // body.
        const uint32_t crc = m.claimed_crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        const uint32_t size = m.claimed_size.value_or(static_cast<uint32_t>(m.data.size()));
        const uint32_t csize = m.claimed_csize.value_or(static_cast<uint32_t>(body.size()));
        const uint16_t method = m.claimed_method.value_or(m.method);
        // Taken before the local header is written, so it points at that header's signature.
        const uint32_t offset = static_cast<uint32_t>(out.size());

        Put32(out, 0x04034b50);
        Put16(out, 20);     // version needed
        Put16(out, m.flags);      // flags
        Put16(out, method);
        Put16(out, 0);      // time
        Put16(out, 0x21);   // date (1980-01-01)
        Put32(out, crc);
        Put32(out, csize);
        Put32(out, size);
        Put16(out, static_cast<uint32_t>(m.name.size()));
        Put16(out, 0);      // extra length
        out += m.name;
        out += body;

        Put32(central, 0x02014b50);
        Put16(central, 0x0314); // made by: Unix, 2.0
        Put16(central, 20);
        Put16(central, m.flags);
        Put16(central, method);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, csize);
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(m.name.size()));
        Put16(central, 0); // extra
        Put16(central, 0); // comment
        Put16(central, 0); // disk
        Put16(central, 0); // internal attributes
        // The Unix mode fills the upper 16 bits; for example, 040755 becomes 0x41ED0000. A name
        // ending in "/" also sets the DOS directory bit 0x10.
        uint32_t external = m.unix_mode << 16;
        if (!m.name.empty() && m.name.back() == '/')
            external |= 0x10; // folder
        Put32(central, external);
        Put32(central, m.claimed_offset.value_or(offset));
        central += m.name;
    }
    // The central directory follows the last body, so its offset equals the length of the local
    // part.
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0); // this disk
    Put16(out, 0); // disk of the directory
    // With a single disk, the entry count for this disk and the total count are the same.
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, central_offset);
    Put16(out, 0); // comment
    return out;
}
