/*
 * Draws random tokens and computes the digest that stands for them on the server.
 */
#include "auth/tokens.hpp"

#include "base/crypto.hpp"

namespace qv::auth {

namespace {

constexpr size_t kTokenBytes = 32;

}  // namespace

std::string NewToken() {
    return base::Base64Encode(base::RandomBytes(kTokenBytes), base::Base64Encoding::RawURL);
}

// Unsalted, so that equal tokens give equal digests and can be looked up.
std::string HashToken(std::string_view token) {
    return base::SHA256Hex(token);
}

}  // namespace qv::auth
