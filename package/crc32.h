// CRC-32 of gzip and zip (the reflected polynomial 0xEDB88320), as zlib's crc32() computes it,
// several times faster on processors with carry-less multiplication. The archive readers check
// every byte they inflate or read against it.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of the bytes that came before (crc, 0 for none) followed by length bytes at data;
// the same value as zlib's crc32(crc, data, length). Any thread.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
