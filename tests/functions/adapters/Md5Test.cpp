/*
 * Checks the MD5 adapter from three sides: fixed message and digest pairs, OpenSSL's result on
 * pseudo-random buffers, and piecewise against single-call hashing. The first two go through the
 * one-call DigestText and compare lowercase hex as wide strings. The last drives the context by
 * hand, in the order MD5Init, MD5Update, MD5Final, and compares raw bytes.
 */
#include "functions/adapters/Md5.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::wstring Digest(const std::string& text)
{
    return md5::DigestText(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::wstring OpenSslDigest(const std::vector<unsigned char>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr wchar_t c_hex[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so byte 0xd4 becomes "d4"; the digits must be lowercase because the
        // strings are compared exactly.
        text += c_hex[digest[i] >> 4];
        text += c_hex[digest[i] & 15];
    }
    return text;
}

}  // namespace

TEST(Md5, MatchesTheTestSuiteOfItsDefinition)
{
    const struct {
        std::string message;
        std::wstring digest;
    } cases[] = {
        {"", L"d41d8cd98f00b204e9800998ecf8427e"},
        {"a", L"0cc175b9c0f1b6a831c399e269772661"},
        {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         L"57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, Digest(c.message)) << c.message;
}

TEST(Md5, AgreesWithOpenSslOnRandomBuffersOfEveryLengthAroundTheBlockEdges)
{
    // The fixed seed repeats the same lengths and contents on each run, so a failure can be
    // reproduced from the printed length.
    std::mt19937 random(21);
    // Padding adds one byte plus an 8-byte length: 55 + 9 = 64 still fits one block, while 56
    // spills into a second. 119 and 120 repeat that edge one block later.
    std::vector<size_t> lengths = {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 1 << 20};
    for (int i = 0; i < 20; ++i)
        lengths.push_back(random() % 5000);
    for (size_t length : lengths) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        EXPECT_EQ(OpenSslDigest(bytes), md5::DigestText(bytes.data(), bytes.size())) << length;
    }
}

TEST(Md5, UpdatesInPiecesGiveTheDigestOfTheWhole)
{
    const std::string text(1000, 'q');
    md5::MD5_CTX context;
    md5::MD5Init(&context);
    // 37 does not divide 64, so pieces straddle block boundaries; 27 pieces cover 999 bytes and
    // std::min cuts the last to 1.
    for (size_t at = 0; at < text.size(); at += 37)
        md5::MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()) + at,
                       std::min<size_t>(37, text.size() - at));
    unsigned char digest[16];
    md5::MD5Final(digest, &context);
    unsigned char whole[16];
    md5::MD5_CTX one;
    md5::MD5Init(&one);
    md5::MD5Update(&one, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    md5::MD5Final(whole, &one);
    EXPECT_EQ(0, std::memcmp(digest, whole, 16));
}
