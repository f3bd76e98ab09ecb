#pragma once

// Device tokens: what a browser keeps after signing in as a user, so that a
// later sign-in from it is told from a guess. A token is signed with the
// server's device key and binds the user's id, its expiry and the user's
// stored password hash: a new password, or a deleted user, voids every token
// given before. The server keeps nothing per token.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::auth {

// Bytes of a device key drawn by NewDeviceKey.
inline constexpr size_t kDeviceKeyBytes = 32;

// A new random device key.
std::string NewDeviceKey();

// "<expiresAt>.<signature>": the expiry in Unix milliseconds and the
// HMAC-SHA256 of the rest in URL-safe base64 without padding.
std::string SignDevice(std::string_view key, std::string_view userId, std::string_view passwordHash,
                       int64_t expiresAt);

// The token's signature when `token` was signed with `key` for this user
// and password hash and has not expired at `now` (Unix milliseconds); empty
// otherwise. The signature names the device: it stays the same for as long
// as the token does.
std::string CheckDevice(std::string_view key, std::string_view token, std::string_view userId,
                        std::string_view passwordHash, int64_t now);

}  // namespace qv::auth
