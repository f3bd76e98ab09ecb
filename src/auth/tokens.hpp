#pragma once

// Session tokens: handed to the client once; the server keeps only their hash.

#include <string>
#include <string_view>

namespace qv::auth {

// 32 random bytes as URL-safe base64 without padding: 43 characters.
std::string NewToken();

// SHA-256 of the token's bytes in lower-case hexadecimal: what is stored and looked up.
std::string HashToken(std::string_view token);

}  // namespace qv::auth
