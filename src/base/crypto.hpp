#pragma once

// Hashes, MACs, randomness and byte encodings over OpenSSL. Byte strings are
// held in std::string.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

// `n` bytes from the system's cryptographic random source. When the source
// fails the process aborts: no caller could do anything sensible about it.
std::string RandomBytes(size_t n);

// SHA-256 digest: 32 bytes, or 64 lower-case hexadecimal characters.
std::string SHA256(std::string_view data);
std::string SHA256Hex(std::string_view data);

// HMAC-SHA256 of `data` under `key`: 32 bytes.
std::string HMACSHA256(std::string_view key, std::string_view data);

// Lower-case hexadecimal of `bytes`.
std::string HexEncode(std::string_view bytes);

// Equal contents, in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

enum class Base64Encoding {
    Std,     // A-Z a-z 0-9 + /, padded with "="
    URL,     // A-Z a-z 0-9 - _, padded with "="
    RawStd,  // the standard alphabet without padding
    RawURL,  // the URL alphabet without padding
};

std::string Base64Encode(std::string_view bytes, Base64Encoding enc = Base64Encoding::Std);

// Strict decoding: refuses characters outside the alphabet (the other
// alphabet's "+/" or "-_", white space, line breaks), padding that is missing,
// misplaced or not allowed, and non-zero bits left over after the last byte.
std::optional<std::string> Base64Decode(std::string_view text, Base64Encoding enc = Base64Encoding::Std);

}  // namespace qv::base
