/*
 * Issues and checks device tokens made of an expiry and a signature. Both directions build the
 * signature with the same helper from the key, user id, expiry and password hash, so a change in
 * any of these makes the check fail. Nothing is stored: the check recomputes the signature from
 * the values its caller passes in.
 */
#include "auth/devices.hpp"

#include <charconv>

#include "base/crypto.hpp"

namespace qv::auth {

namespace {

// Unix milliseconds fit in 16 digits until the year 318857.
constexpr size_t kMostExpiryDigits = 16;

// The leading `device` line keeps these MACs apart from those of other texts signed with the same
// key.
std::string signature(std::string_view key, std::string_view userId, std::string_view passwordHash,
                      std::string_view expiresAt) {
    std::string data = "device\n";
    data += userId;
    data += '\n';
    data += expiresAt;
    data += '\n';
    data += passwordHash;
    return base::Base64Encode(base::HMACSHA256(key, data), base::Base64Encoding::RawURL);
}

}  // namespace

std::string NewDeviceKey() {
    return base::RandomBytes(kDeviceKeyBytes);
}

std::string SignDevice(std::string_view key, std::string_view userId, std::string_view passwordHash,
                       int64_t expiresAt) {
    std::string expiry = std::to_string(expiresAt);
    return expiry + "." + signature(key, userId, passwordHash, expiry);
}

std::string CheckDevice(std::string_view key, std::string_view token, std::string_view userId,
                        std::string_view passwordHash, int64_t now) {
    const size_t dot = token.find('.');
    // Refuses a missing dot, an empty expiry, which would break the `expiry[0]` read below, and
    // more than 16 digits.
    if (dot == std::string_view::npos || dot == 0 || dot > kMostExpiryDigits) return {};
    const std::string_view expiry = token.substr(0, dot);
    // Only the form SignDevice writes: digits without a sign or a leading zero.
    if (expiry[0] < '1' || expiry[0] > '9') return {};
    int64_t expiresAt = 0;
    const auto [end, err] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), expiresAt);
    // Parsing must use up the whole text: `12x` stops at the `x` and is refused.
    if (err != std::errc() || end != expiry.data() + expiry.size()) return {};
    if (now >= expiresAt) return {};
    // Signs the expiry as presented, so a token with altered digits no longer matches its
    // signature.
    const std::string want = signature(key, userId, passwordHash, expiry);
    const std::string_view got = token.substr(dot + 1);
    if (!base::ConstantTimeEqual(got, want)) return {};
    return want;
}

}  // namespace qv::auth
