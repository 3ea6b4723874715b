// The MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the 16-byte MD5 digest of length bytes at data to out.
void md5_digest(const void* data, size_t length, unsigned char out[16]);
// The digest as 32 lower-case hexadecimal digits.
std::string Md5Hex(const void* data, size_t length);

// The digest of bytes that come a piece at a time (a file read or received in pieces).
class CMd5Stream {
public:
    CMd5Stream();
    void Update(const void* data, size_t length);
    // The digest of every byte given so far, as Md5Hex writes it; the stream is then spent.
    std::string Hex();

private:
    uint32_t state[4];
    uint64_t bits;
    unsigned char buffer[64];
};
