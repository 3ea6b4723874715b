// The MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the 16-byte MD5 digest of length bytes at data to out.
void md5_digest(const void* data, size_t length, unsigned char out[16]);
// The digest as 32 lower-case hexadecimal digits.
std::string Md5Hex(const void* data, size_t length);
