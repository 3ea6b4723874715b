/*
 * Reads a bounded window of a file, writes to a file it owns, and inflates a zlib stream from any
 * source into any sink. InflateZlib pulls input through byte_source::read, pushes each output
 * window to byte_sink::write, and sorts how the stream ended.
 */
#include "package/byte_stream.h"

#include <cstring>
#include <zlib.h>

void bounded_file_source::read(void* buffer, size_t& length)
{
    // With limit 1000 and 990 delivered, a request for 4096 bytes asks fread for only 10; after
    // that every read returns 0.
    if (!file || delivered >= limit) {
        length = 0;
        return;
    }
    int64_t left = limit - delivered;
    size_t want = length < static_cast<uint64_t>(left) ? length : static_cast<size_t>(left);
    size_t got = want ? std::fread(buffer, 1, want, file) : 0;
    delivered += static_cast<int64_t>(got);
    length = got;
}

file_sink::~file_sink()
{
    close();
}

void file_sink::write(const void* data, size_t length)
{
    if (!file || length == 0)
        return;
    if (std::fwrite(data, 1, length, file) != length)
        failed = true;
}

bool file_sink::close()
{
    if (file) {
        // A failing fclose also counts as a failure; file is cleared so that the destructor does
        // not close it a second time.
        if (std::fclose(file) != 0)
            failed = true;
        file = nullptr;
    }
    return !failed;
}

InflateEnd InflateZlib(byte_source& source, byte_sink& sink, uint64_t max_output, std::string* why)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        return InflateEnd::NoStart;
    unsigned char input[256];
    unsigned char output[4096];
    int zr = Z_OK;
    uint64_t produced = 0;
    bool too_large = false;
    while (zr != Z_STREAM_END && !too_large) {
        size_t got = sizeof input;
        source.read(input, got);
        if (got == 0)
            break;
        zs.next_in = input;
        zs.avail_in = static_cast<uInt>(got);
        do {
            zs.next_out = output;
            zs.avail_out = sizeof output;
            // The inner loop calls inflate again while input remains or the output window filled
            // up, since a full window can leave output pending.
            zr = inflate(&zs, Z_SYNC_FLUSH);
            size_t n = sizeof output - zs.avail_out;
            produced += n;
            if (produced > max_output) {
                too_large = true;
                break;
            }
            sink.write(output, n);
        } while (zr == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
        // Z_BUF_ERROR only means that no progress was possible with this input, so the next input
        // window is fetched.
        if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR)
            break;
    }
    inflateEnd(&zs);
    if (too_large)
        return InflateEnd::TooLarge;
    if (zr == Z_DATA_ERROR || zr == Z_NEED_DICT || zr == Z_MEM_ERROR || zr == Z_STREAM_ERROR) {
        if (why)
            *why = zs.msg ? zs.msg : "zlib error";
        return InflateEnd::Corrupt;
    }
    return zr == Z_STREAM_END ? InflateEnd::Whole : InflateEnd::Cut;
}
