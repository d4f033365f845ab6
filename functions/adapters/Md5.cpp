/*
 * Computes MD5 digests of byte sequences that may arrive in pieces. MD5Init sets the starting
 * state, MD5Update sends full 64-byte blocks through private_transform and keeps the rest in the
 * context's buffer, and MD5Final pads the message and writes the digest. A context has to pass
 * through the calls in that order, and after MD5Final it needs MD5Init again. DigestText runs the
 * whole sequence for one piece and returns text.
 */
#include "functions/adapters/Md5.h"

#include <algorithm>
#include <cstring>

namespace md5 {

namespace {

// Shift amounts per round and step.
constexpr int c_shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t c_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// bits must lie between 1 and 31, since a shift by 32 is undefined; the values of c_shifts run
// from 4 to 23.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t LittleEndianWord(const unsigned char* bytes)
{
    // Assembling the word byte by byte makes the result independent of the host's byte order and
    // of the alignment of the input. The bytes 01 02 03 04 give 0x04030201.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void StoreLittleEndian(uint32_t value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void MD5Init(MD5_CTX* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
}

void private_transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = LittleEndianWord(block + 4 * i);
    // The steps work on copies because the state from before the block is added to the result at
    // the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f = 0;
        int index = 0;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            index = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round visits all sixteen words in its own order; step 17 reads word (5 * 17 +
            // 1) % 16 = 6.
            index = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            index = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            index = (7 * i) % 16;
            break;
        }
        // Computed before the registers move on, as it needs the old a; b still holds its old
        // value when the rotated sum is added to it.
        const uint32_t rotated = RotateLeft(a + f + c_sines[i] + words[index], c_shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Update(MD5_CTX* context, const unsigned char* bytes, size_t length)
{
    // The bytes waiting in the buffer follow from the bit count: after 70 bytes it is 560, 560 >>
    // 3 is 70, and 70 & 63 leaves 6.
    size_t held = (context->count[0] >> 3) & 63;
    // Adding in 64 bits carries an overflow of the low word into the high one.
    const uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);
    size_t used = 0;
    if (held > 0) {
        const size_t take = std::min(length, 64 - held);
        std::memcpy(context->buffer + held, bytes, take);
        used = take;
        held += take;
        // The block is still not full, so the bytes wait for the next call.
        if (held < 64)
            return;
        private_transform(context->state, context->buffer);
    }
    for (; used + 64 <= length; used += 64)
        private_transform(context->state, bytes + used);
    // Fewer than 64 bytes remain here and the buffer has been used up, so they go to its start.
    std::memcpy(context->buffer, bytes + used, length - used);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context)
{
    // The length is taken before the padding, because MD5Update counts the padding bytes too.
    unsigned char length[8];
    StoreLittleEndian(context->count[0], length);
    StoreLittleEndian(context->count[1], length + 4);
    const size_t held = (context->count[0] >> 3) & 63;
    static const unsigned char c_padding[64] = {0x80};
    // Pads to 56 bytes past a block boundary, so that the 8 length bytes complete a block. With 3
    // bytes held it adds 53; with 60 held there is no room left, and it adds 60 to end in the next
    // block. At least one byte, the 0x80, is added, and at most 64.
    MD5Update(context, c_padding, held < 56 ? 56 - held : 120 - held);
    MD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(context->state[i], digest + 4 * i);
    std::memset(context, 0, sizeof(*context));
}

std::wstring DigestText(const unsigned char* bytes, size_t length)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    unsigned char digest[16];
    MD5Final(digest, &context);
    static constexpr wchar_t c_hex[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned char byte : digest) {
        // The high half comes first and each byte gives two digits, so 0x0a becomes "0a" and the
        // text keeps its 32 characters.
        text += c_hex[byte >> 4];
        text += c_hex[byte & 15];
    }
    return text;
}

}  // namespace md5
