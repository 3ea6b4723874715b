/*
 * Computes MD5 digests. A context of four state words, a bit count and a 64-byte buffer collects
 * input; each whole 64-byte block goes through MD5Transform, and MD5Final pads the tail and writes
 * out the state. md5_digest and Md5Hex run this once over a single buffer. CMd5Stream keeps the
 * same three fields between calls and copies them into a temporary context for each Update and for
 * Hex.
 */
#include "package/md5.h"

#include <cstring>

namespace {

// bits counts input in bits rather than bytes, so (bits >> 3) & 63 is the number of bytes waiting
// in buffer.
struct CMD5Context {
    uint32_t state[4];
    uint64_t bits;
    unsigned char buffer[64];
};

// Here n always comes from kS, which ranges from 4 to 23, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation amount for each of the 64 steps, with four amounts repeating through each group of 16.
const int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void MD5Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    // Words are read little-endian whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The 64 steps form four groups of 16, each with its own mixing function f and message-word
    // order g. For example, step 17 reads word (5*17+1)%16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The registers rotate: a takes the old d, d the old c, c the old b, and only b receives
        // the new value.
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kK[i] + x[g], kS[i]);
        a = tmp;
    }
    // Adding to the state rather than replacing it chains each block onto the result of the blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(CMD5Context& ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.bits = 0;
}

void MD5Update(CMD5Context& ctx, const unsigned char* data, size_t len)
{
    // index is read before bits grows, so it is the count of bytes already buffered from earlier
    // calls.
    size_t index = (ctx.bits >> 3) & 63;
    ctx.bits += uint64_t(len) << 3;
    size_t part = 64 - index;
    size_t i = 0;
    // Example: with 10 bytes buffered and 100 given, part is 54, so the buffer is filled and
    // transformed. The loop finds no further whole block because 54+63 is not below 100, and the
    // last 46 bytes are buffered at index 0.
    if (len >= part) {
        std::memcpy(ctx.buffer + index, data, part);
        MD5Transform(ctx.state, ctx.buffer);
        for (i = part; i + 63 < len; i += 64)
            MD5Transform(ctx.state, data + i);
        index = 0;
    }
    if (len > i) // data may be null when len is 0
        std::memcpy(ctx.buffer + index, data + i, len - i);
}

void MD5Final(CMD5Context& ctx, unsigned char out[16])
{
    // The length is captured before padding, because the two MD5Update calls below raise bits.
    unsigned char bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<unsigned char>(ctx.bits >> (8 * i));
    static const unsigned char kPadding[64] = {0x80};
    size_t index = (ctx.bits >> 3) & 63;
    // Padding ends the data 8 bytes short of a block boundary, where the length goes. With 20
    // bytes buffered that takes 36 bytes of padding; with 60 buffered it takes 60, running into
    // the next block.
    size_t pad_len = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, kPadding, pad_len);
    MD5Update(ctx, bits, 8);
    // State words are written little-endian, word 0 first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = static_cast<unsigned char>(ctx.state[i] >> (8 * j));
}

} // namespace

void md5_digest(const void* data, size_t length, unsigned char out[16])
{
    CMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, static_cast<const unsigned char*>(data), length);
    MD5Final(ctx, out);
}

namespace {

std::string HexOf(const unsigned char d[16])
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // High nibble first: byte 0x3c gives "3c".
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

}  // namespace

CMd5Stream::CMd5Stream()
{
    CMD5Context ctx;
    MD5Init(ctx);
    // The stream starts from the same initial state as a single-buffer digest.
    std::memcpy(state, ctx.state, sizeof state);
    bits = ctx.bits;
    std::memset(buffer, 0, sizeof buffer);
}

void CMd5Stream::Update(const void* data, size_t length)
{
    CMD5Context ctx;
    std::memcpy(ctx.state, state, sizeof state);
    ctx.bits = bits;
    std::memcpy(ctx.buffer, buffer, sizeof buffer);
    MD5Update(ctx, static_cast<const unsigned char*>(data), length);
    std::memcpy(state, ctx.state, sizeof state);
    bits = ctx.bits;
    std::memcpy(buffer, ctx.buffer, sizeof buffer);
}

std::string CMd5Stream::Hex()
{
    CMD5Context ctx;
    std::memcpy(ctx.state, state, sizeof state);
    ctx.bits = bits;
    std::memcpy(ctx.buffer, buffer, sizeof buffer);
    unsigned char d[16];
    // MD5Final pads a local copy of the three fields; the members themselves are not changed here.
    MD5Final(ctx, d);
    return HexOf(d);
}

std::string Md5Hex(const void* data, size_t length)
{
    unsigned char d[16];
    md5_digest(data, length, d);
    return HexOf(d);
}
