#include "auth/passwords.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/crypto.hpp"
#include "base/format.hpp"

namespace qv::auth {

const domain::Error ErrPasswordTooLongInput =
    domain::BadRequest("password-too-long", "La contraseña es demasiado larga (máximo 72 bytes).");
const domain::Error ErrPasswordNulInput =
    domain::BadRequest("invalid-password", "La contraseña no puede contener el carácter nulo.");

namespace {

constexpr size_t kBcryptHashSize = 60;
constexpr size_t kLegacyHashSize = 64;
constexpr size_t kSaltRandomBytes = 16;

bool IsBcryptBase64(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The cost of a hash in the standard bcrypt form ("$2a$", "$2b$" or "$2y$",
// two cost digits, "$", 53 characters of salt and digest), or -1. Nothing else
// reaches the library, which also knows other, weaker schemes.
int ReadBcryptCost(std::string_view hash) {
    if (hash.size() != kBcryptHashSize || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
        hash[6] != '$') {
        return -1;
    }
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return -1;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return -1;
    int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return -1;
    for (char c : hash.substr(7)) {
        if (!IsBcryptBase64(c)) return -1;
    }
    return cost;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// crypt reads C strings: a NUL would silently cut the password short.
bool HasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

}  // namespace

bool IsLegacyHash(std::string_view hash) {
    if (hash.size() != kLegacyHashSize || hash[0] == '$') return false;
    for (char c : hash) {
        if (!IsHexDigit(c)) return false;
    }
    return true;
}

std::string HashPassword(std::string_view password) {
    if (password.size() > MaxPasswordBytes) throw base::Error(ErrPasswordTooLong);
    if (HasNul(password)) throw base::Error(ErrPasswordHasNul);

    std::string random = base::RandomBytes(kSaltRandomBytes);
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", BcryptCost, random.data(), static_cast<int>(random.size()), salt,
                         sizeof salt) == nullptr) {
        throw base::Errorf("bcrypt: salt: %s", std::strerror(errno));
    }
    std::string pw(password);
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_rn(pw.c_str(), salt, data.get(), sizeof(crypt_data));
    if (hash == nullptr || hash[0] == '*') throw base::Errorf("bcrypt: %s", std::strerror(errno));
    return hash;
}

bool CheckPassword(std::string_view hash, std::string_view password) {
    if (IsLegacyHash(hash)) {
        // Digest in lower case: a legacy hash stored in upper case never matches.
        return base::ConstantTimeEqual(base::SHA256Hex(password), hash);
    }
    if (ReadBcryptCost(hash) < 0 || HasNul(password)) return false;
    std::string pw(password);
    std::string setting(hash);
    auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    if (computed == nullptr) return false;
    return base::ConstantTimeEqual(computed, hash);
}

bool NeedsRehash(std::string_view hash) {
    if (IsLegacyHash(hash)) return true;
    // An unreadable cost reads as -1, below any cost we write.
    return ReadBcryptCost(hash) < BcryptCost;
}

}  // namespace qv::auth
