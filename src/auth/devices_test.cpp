/*
 * Signs one device token, sees it accepted, then refuses variants that differ in an input, the
 * clock or the token's text. CheckDevice answers with the token's signature part on success and an
 * empty string on refusal, so both outcomes are read from one return value. A second test looks at
 * the size and randomness of the keys.
 */
#include "auth/devices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::auth {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kExpiry = kNow + 1000;

TEST(DeviceToken, IsValidOnlyForItsUserItsPasswordHashItsKeyAndBeforeItsExpiry) {
    const std::string key = NewDeviceKey();
    const std::string token = SignDevice(key, "u1", "$2b$10$hash-a", kExpiry);
    const std::string sig = CheckDevice(key, token, "u1", "$2b$10$hash-a", kNow);
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ(token, std::to_string(kExpiry) + "." + sig);
    // The same token names the same device.
    EXPECT_EQ(CheckDevice(key, token, "u1", "$2b$10$hash-a", kExpiry - 1), sig);

    struct Case {
        std::string name;
        std::string key, token, userId, hash;
        int64_t now;
    };
    // The substring starts at the dot, so the original signature stays and the expiry alone grows
    // by one millisecond. Its refusal shows that the signature covers the expiry.
    const std::string forged = std::to_string(kExpiry + 1) + token.substr(token.find('.'));
    // Expiry is exclusive: kExpiry - 1 passed above, kExpiry fails here. A leading zero leaves the
    // number equal but not the text. The token expiring at -5 is checked at -10, so it is refused
    // although its time has not come.
    const std::vector<Case> refused = {
        {"another user", key, token, "u2", "$2b$10$hash-a", kNow},
        {"the password changed", key, token, "u1", "$2b$10$hash-b", kNow},
        {"another server's key", NewDeviceKey(), token, "u1", "$2b$10$hash-a", kNow},
        {"at its expiry", key, token, "u1", "$2b$10$hash-a", kExpiry},
        {"a later expiry written in", key, forged, "u1", "$2b$10$hash-a", kNow},
        {"the signature cut short", key, token.substr(0, token.size() - 1), "u1", "$2b$10$hash-a", kNow},
        {"a leading zero", key, "0" + token, "u1", "$2b$10$hash-a", kNow},
        {"no expiry", key, token.substr(token.find('.')), "u1", "$2b$10$hash-a", kNow},
        {"no dot", key, std::to_string(kExpiry), "u1", "$2b$10$hash-a", kNow},
        {"empty", key, "", "u1", "$2b$10$hash-a", kNow},
        {"a negative expiry", key, SignDevice(key, "u1", "$2b$10$hash-a", -5), "u1", "$2b$10$hash-a", -10},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(CheckDevice(c.key, c.token, c.userId, c.hash, c.now), "") << c.name;
    }
}

TEST(DeviceToken, KeysAreRandomAndOfTheirSize) {
    const std::string a = NewDeviceKey();
    EXPECT_EQ(a.size(), kDeviceKeyBytes);
    EXPECT_NE(a, NewDeviceKey());
}

}  // namespace
}  // namespace qv::auth
