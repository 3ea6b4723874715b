/*
 * Compresses byte strings with zlib in three framings and lays out an installation executable as
 * the stub, the configuration, archive and locale sections, then a 16-byte little-endian trailer.
 * BuildInstaller copies each section exactly as given, so callers compress sections before passing
 * them; WriteBytes stores the result.
 */
#include "tools/lib/installer_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace {

std::string DeflateWith(const std::string& data, int level, int window_bits)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    // deflateBound gives the worst-case output size, so one deflate call with Z_FINISH is expected
    // to finish the stream; anything else throws.
    out.resize(deflateBound(&zs, data.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

void PutLe32(std::string& out, int64_t v)
{
    // Only the low 32 bits are kept, so -1 is written as the bytes FF FF FF FF.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

} // namespace

std::string ZlibCompress(const std::string& data, int level)
{
    return DeflateWith(data, level, 15);
}

std::string GzipCompress(const std::string& data, int level)
{
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // wrapper.
    return DeflateWith(data, level, 15 + 16);
}

std::string RawDeflate(const std::string& data, int level)
{
    return DeflateWith(data, level, -MAX_WBITS);
}

std::string BuildInstaller(const CInstallerParts& p)
{
    std::string out = p.stub;
    // c, a and l are the start offsets of the configuration, archive and locale sections; a
    // 1000-byte stub and a 200-byte configuration give c = 1000 and a = 1200.
    const int64_t c = out.size();
    out += p.config_section;
    const int64_t a = out.size();
    out += p.archive;
    const int64_t l = out.size();
    out += p.locale;
    // The 16 counts the four trailer words, so the default K equals the final file length.
    const int64_t size = out.size() + 16;
    PutLe32(out, p.k.value_or(size));
    PutLe32(out, p.c.value_or(c));
    PutLe32(out, p.a.value_or(a));
    PutLe32(out, p.l.value_or(l));
    return out;
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
