// Byte sources and sinks that carry the unpacking of package sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class byte_source {
public:
    virtual ~byte_source() = default;
    // Fills at most length bytes; sets length to the number delivered (0 at the end).
    virtual void read(void* buffer, size_t& length) = 0;
};

// Delivers at most `limit` bytes from an open file's current position.
class bounded_file_source : public byte_source {
public:
    bounded_file_source(FILE* file, int64_t limit) : file(file), limit(limit) {}
    void read(void* buffer, size_t& length) override;
    int64_t Delivered() const { return delivered; }

private:
    FILE* file;
    int64_t limit;
    int64_t delivered = 0;
};

class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual void write(const void* data, size_t length) = 0;
};

// Writes to a file it owns (or nowhere when it has none); closes the file when destroyed.
class file_sink : public byte_sink {
public:
    explicit file_sink(FILE* file) : file(file) {}
    ~file_sink() override;
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;
    void write(const void* data, size_t length) override;
    // Flushes and closes the file; false when any write or the close failed.
    bool close();
    bool Failed() const { return failed; }

private:
    FILE* file;
    bool failed = false;
};

// Appends what it is given to a string.
class CStringSink : public byte_sink {
public:
    explicit CStringSink(std::string& out) : out(out) {}
    void write(const void* data, size_t length) override { out.append(static_cast<const char*>(data), length); }

private:
    std::string& out;
};

// How an inflation ended: the whole stream, data that ended inside it, data that is not a valid
// stream, output that would pass its limit, or a decompressor that could not start.
enum class InflateEnd { Whole, Cut, Corrupt, TooLarge, NoStart };

// Inflates one zlib stream (RFC 1950) from source into sink, in input windows of 256 bytes and
// output windows of 4096 bytes (Z_SYNC_FLUSH). Stops at the stream's end (bytes after it are
// ignored), at the end of the source, at the first data error, or before the output would pass
// max_output bytes. For corrupt data *why (when given) receives zlib's text.
InflateEnd InflateZlib(byte_source& source, byte_sink& sink, uint64_t max_output, std::string* why = nullptr);
