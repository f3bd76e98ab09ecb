/*
 * Checks the shape and uniqueness of new tokens and compares HashToken with known SHA-256 digests.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/crypto.hpp"

namespace qv::auth {
namespace {

TEST(NewToken, FortyThreeURLSafeCharactersOfThirtyTwoBytes) {
    std::set<std::string> seen;
    // Repeated because a single token might happen to lack the characters that tell URL-safe
    // base64 from the ordinary kind.
    for (int i = 0; i < 64; ++i) {
        std::string token = NewToken();
        ASSERT_EQ(token.size(), 43u) << token;
        for (char c : token) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            EXPECT_TRUE(ok) << token;
        }
        // Decoding shows that the 43 characters really carry 32 bytes: 42 of them hold 252 bits
        // and the last one holds 4.
        auto raw = base::Base64Decode(token, base::Base64Encoding::RawURL);
        ASSERT_TRUE(raw.has_value()) << token;
        EXPECT_EQ(raw->size(), 32u);
        seen.insert(token);
    }
    // The set drops duplicates, so 64 entries mean that no token came twice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(HashToken, LowerCaseHexSHA256) {
    EXPECT_EQ(HashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // printf %s abc | sha256sum
    EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string token = NewToken();
    EXPECT_EQ(HashToken(token), base::SHA256Hex(token));
    EXPECT_NE(HashToken(token), HashToken(NewToken()));
}

}  // namespace
}  // namespace qv::auth
