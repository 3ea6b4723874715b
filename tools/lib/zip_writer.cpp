#include "tools/lib/zip_writer.h"

#include <zlib.h>

namespace {

void put16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

} // namespace

zip_member zip_file(const std::string& name, const std::string& data, zip_member::method_t method)
{
    zip_member m;
    m.name = name;
    m.data = data;
    m.method = method;
    return m;
}

zip_member zip_folder(const std::string& name)
{
    zip_member m;
    m.name = name;
    m.method = zip_member::stored;
    m.unix_mode = 040755;
    return m;
}

std::string zip_archive_bytes(const std::vector<zip_member>& members)
{
    std::string out, central;
    for (const zip_member& m : members) {
        const std::string body = m.raw_data ? *m.raw_data
                                            : (m.method == zip_member::deflated ? raw_deflate(m.data) : m.data);
        const uint32_t crc = m.claimed_crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        const uint32_t size = m.claimed_size.value_or(static_cast<uint32_t>(m.data.size()));
        const uint32_t csize = m.claimed_csize.value_or(static_cast<uint32_t>(body.size()));
        const uint16_t method = m.claimed_method.value_or(m.method);
        const uint32_t offset = static_cast<uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);     // version needed
        put16(out, m.flags);      // flags
        put16(out, method);
        put16(out, 0);      // time
        put16(out, 0x21);   // date (1980-01-01)
        put32(out, crc);
        put32(out, csize);
        put32(out, size);
        put16(out, static_cast<uint32_t>(m.name.size()));
        put16(out, 0);      // extra length
        out += m.name;
        out += body;

        put32(central, 0x02014b50);
        put16(central, 0x0314); // made by: Unix, 2.0
        put16(central, 20);
        put16(central, m.flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, csize);
        put32(central, size);
        put16(central, static_cast<uint32_t>(m.name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        uint32_t external = m.unix_mode << 16;
        if (!m.name.empty() && m.name.back() == '/')
            external |= 0x10; // folder
        put32(central, external);
        put32(central, m.claimed_offset.value_or(offset));
        central += m.name;
    }
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0); // this disk
    put16(out, 0); // disk of the directory
    put16(out, static_cast<uint32_t>(members.size()));
    put16(out, static_cast<uint32_t>(members.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0); // comment
    return out;
}
