/*
 * Checks the hashes and MACs against fixed expected values, Base64 in both directions, the
 * comparison and the random source. The larger tests are tables of cases run by one loop, so a new
 * case is a new row. Base64 is covered twice: one test compares exact output and round trips, the
 * other looks just at whether a text is accepted.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::base {
namespace {

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST(CryptoTest, SHA256KnownDigests) {
    // Going through SHA256Hex also exercises HexEncode; the empty text covers a digest over no
    // data.
    EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA256("abc").size(), 32u);
}

TEST(CryptoTest, HMACSHA256RFC4231Vectors) {
    std::string key4;
    // The key is the 25 bytes 0x01 to 0x19.
    for (char c = 1; c <= 25; ++c) key4.push_back(c);
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    // The 131-byte keys exceed SHA-256's 64-byte block, so HMAC hashes them before use. The last
    // row takes the branch of HMACSHA256 that substitutes a non-null pointer for an empty key.
    const Case cases[] = {
        {Repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Repeat('\xaa', 20), Repeat('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Repeat('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key "
         "needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexEncode(HMACSHA256(c.key, c.data)), c.mac) << c.data;
}

TEST(CryptoTest, Base64EncodesEachAlphabet) {
    struct Case {
        std::string bytes;
        const char* std;
        const char* rawURL;
    };
    // The lengths leave 0, 1 and 2 bytes over after whole groups of three. The last two rows hit
    // values 62 and 63, where the alphabets differ: FB FF splits into 62, 63 and 60, "+/8" or
    // "-_8".
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"\xfb\xef\xbe", "++++", "----"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.std);
        EXPECT_EQ(Base64Encode(c.bytes, Base64Encoding::RawURL), c.rawURL);
        // Comparing the optional with a string also fails on nullopt, so no separate has_value
        // check is needed.
        EXPECT_EQ(Base64Decode(c.std), c.bytes);
        EXPECT_EQ(Base64Decode(c.rawURL, Base64Encoding::RawURL), c.bytes);
    }
    EXPECT_EQ(Base64Encode("\xfb\xff", Base64Encoding::URL), "-_8=");
    EXPECT_EQ(Base64Encode("\xfb\xff", Base64Encoding::RawStd), "+/8");
    // 32 bytes are ten groups of three, 40 characters, and two bytes over, 3 more: 43 without
    // padding.
    EXPECT_EQ(Base64Encode(RandomBytes(32), Base64Encoding::RawURL).size(), 43u);
}

TEST(CryptoTest, Base64DecodingIsStrict) {
    using E = Base64Encoding;
    struct Case {
        const char* text;
        E enc;
        bool ok;
    };
    // Rows fail at different steps of the decoder. "Zm9vYg=" fails the multiple-of-four check;
    // "Zm9v====" passes it, loses two "=", and then has the third refused as outside the alphabet;
    // "Zm9vY" fails on its single leftover character; "Zh==" reaches the final check of the unused
    // bits.
    const Case cases[] = {
        {"Zm9vYg==", E::Std, true},
        {"Zm9vYg=", E::Std, false},   // short padding
        {"Zm9vYg", E::Std, false},    // padding missing
        {"Zm9vY===", E::Std, false},  // three "="
        {"Zm9v====", E::Std, false},  // a whole block of padding
        {"Zg==Zg==", E::Std, false},  // padding inside
        {"Zm=v", E::Std, false},      // "=" before data
        {"Zh==", E::Std, false},      // non-zero trailing bits
        {"Zm9=", E::Std, false},      // non-zero trailing bits, two bytes
        {"Zm8=", E::Std, true},
        {"Zm9v\n", E::Std, false},     // line break
        {"Zm9v YmFy", E::Std, false},  // space
        {"-_8=", E::Std, false},       // URL alphabet
        {"+/8=", E::URL, false},       // standard alphabet
        {"-_8=", E::URL, true},
        {"-_8", E::RawURL, true},
        {"-_8=", E::RawURL, false},  // padding where none is allowed
        {"Zg", E::RawURL, true},
        {"Zh", E::RawURL, false},     // non-zero trailing bits
        {"Zm9vY", E::RawURL, false},  // one character left over
        {"+/8", E::RawStd, true},
        {"-_8", E::RawStd, false},
        {"\xc3\xa9Zg", E::RawURL, false},  // non-ASCII
        {"", E::Std, true},
        {"", E::RawURL, true},
    };
    for (const auto& c : cases) {
        // The same text occurs under several encodings, so the message names both. The cast is
        // needed because a scoped enum has no stream output.
        EXPECT_EQ(Base64Decode(c.text, c.enc).has_value(), c.ok) << c.text << " as " << int(c.enc);
    }
}

TEST(CryptoTest, ConstantTimeEqualComparesContentAndLength) {
    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual("token", "token"));
    EXPECT_FALSE(ConstantTimeEqual("token", "tokeN"));
    EXPECT_FALSE(ConstantTimeEqual("token", "token2"));
    // The explicit length keeps the byte after the embedded NUL. A comparison that stopped at the
    // NUL would find these equal.
    EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedFor) {
    EXPECT_EQ(RandomBytes(0), "");
    std::string a = RandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two independent draws of 32 bytes coincide with probability 2^-256, so equality here means
    // the source is not producing random bytes.
    EXPECT_NE(a, RandomBytes(32));
}

}  // namespace
}  // namespace qv::base
