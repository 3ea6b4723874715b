/*
 * Checks the MD5 code against known digests through Md5Hex over a pointer and length, md5_digest
 * filling 16 raw bytes, and CMd5Stream fed by repeated Update calls. The streamed result is
 * compared with Md5Hex over the same bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/md5.h"

TEST(Md5, Rfc1321TestSuite)
{
    struct Case { std::string input; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.digest, Md5Hex(c.input.data(), c.input.size())) << '"' << c.input << '"';
}

// MD5 pads with one 0x80 byte and an 8-byte length, so 55 bytes still fit one 64-byte block
// (55+1+8 = 64) while 56 need a second one. The last two inputs hold zero bytes that the
// length-based call must hash too.
TEST(Md5, LengthsAroundTheBlockAndZeroBytes)
{
    // Values from an independent MD5 implementation (coreutils md5sum).
    struct Case { std::string input; const char* digest; } cases[] = {
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(1000, 'x'), "398533d48111e9f664b1f64cb10c4b63"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
        {std::string(3, '\0'), "693e9af84d3dfcc71e640e005bdc5e2e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.digest, Md5Hex(c.input.data(), c.input.size())) << c.input.size() << " bytes";

    // An empty buffer may have no address at all (an empty vector's data()).
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hex(nullptr, 0));

    unsigned char raw[16];
    // The raw bytes are the hex digest in order: for "abc" these are 90 first and 72 last.
    md5_digest("abc", 3, raw);
    EXPECT_EQ(0x90, raw[0]);
    EXPECT_EQ(0x72, raw[15]);
}

// A digest given its bytes a piece at a time, in pieces of every size around the block, is the
// digest of the whole.
TEST(Md5, PiecesGiveTheDigestOfTheWhole)
{
    std::string input;
    // As a char the values wrap modulo 256, and since 7 is odd every byte value appears, zero
    // included.
    for (int i = 0; i < 1000; ++i)
        input += static_cast<char>(i * 7 + 3);
    for (const size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(200), size_t(1000)}) {
        CMd5Stream stream;
        for (size_t at = 0; at < input.size(); at += piece)
            stream.Update(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(stream.Hex(), Md5Hex(input.data(), input.size())) << piece;
    }
    EXPECT_EQ(CMd5Stream().Hex(), "d41d8cd98f00b204e9800998ecf8427e");
}
