#include "package/crc32.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The fast CRC gives zlib's value for every length and alignment, from any CRC before, and in
// pieces as in one.
TEST(Crc32, MatchesZlibForEveryLengthAndAlignment)
{
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(70000);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4096, 65535, 65536, 69000};
    for (size_t length : lengths) {
        for (size_t offset : {0, 1, 3, 8, 15}) {
            for (uint32_t before : {0u, 1u, 0xffffffffu, 0x12345678u}) {
                const uint32_t expected =
                    static_cast<uint32_t>(crc32(before, bytes.data() + offset, static_cast<uInt>(length)));
                EXPECT_EQ(Crc32Update(before, bytes.data() + offset, length), expected)
                    << "length " << length << ", offset " << offset << ", before " << before;
            }
        }
    }
    // In pieces of odd sizes.
    uint32_t pieces = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + (at * 7919) % 5000);
        pieces = Crc32Update(pieces, bytes.data() + at, n);
        at += n;
    }
    EXPECT_EQ(pieces, static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
    // The check value of the standard test string.
    EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
    std::vector<unsigned char> zeros(4096, 0);
    EXPECT_EQ(Crc32Update(0, zeros.data(), zeros.size()),
              static_cast<uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size()))));
}

}  // namespace
