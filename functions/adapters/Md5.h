// The MD5 message digest (RFC 1321) of the cached function's input signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace md5 {

struct MD5_CTX {
    uint32_t state[4];
    // Message length in bits, low word first.
    uint32_t count[2];
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
// Adds length bytes to the message.
void MD5Update(MD5_CTX* context, const unsigned char* bytes, size_t length);
// The compression of one 64-byte block, its sixteen words read little-endian.
void private_transform(uint32_t state[4], const unsigned char block[64]);
// Pads, appends the bit count, writes the digest and clears the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// The digest of length bytes as 32 lower-case hexadecimal characters.
std::wstring DigestText(const unsigned char* bytes, size_t length);

}  // namespace md5
