#pragma once

// The only code that touches passwords in clear. Passwords are stored as
// bcrypt hashes; an older unsalted SHA-256 form is still read.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "domain/errors.hpp"

namespace qv::auth {

// Work factor of every new hash; hashes below it are replaced at sign-in.
inline constexpr int BcryptCost = 10;

// bcrypt reads at most 72 bytes; longer passwords are refused, not cut.
inline constexpr size_t MaxPasswordBytes = 72;

// Thrown by HashPassword for a password of more than 72 bytes; test with base::Is.
inline constexpr base::Sentinel ErrPasswordTooLong{"bcrypt: password length exceeds 72 bytes"};

// What a request that sets a password answers when HashPassword refuses its length.
extern const domain::Error ErrPasswordTooLongInput;

// Thrown by HashPassword for a password holding a NUL byte, where bcrypt would
// silently stop reading; test with base::Is.
inline constexpr base::Sentinel ErrPasswordHasNul{"bcrypt: password contains a NUL byte"};

// What a request that sets a password answers when HashPassword refuses a NUL byte.
extern const domain::Error ErrPasswordNulInput;

// A bcrypt hash of cost BcryptCost. Throws ErrPasswordTooLong, ErrPasswordHasNul or a
// base::Error when the bcrypt library fails.
std::string HashPassword(std::string_view password);

// Whether `password` matches the stored hash (bcrypt or legacy). A hash that
// cannot be read, the empty one included, never matches.
bool CheckPassword(std::string_view hash, std::string_view password);

// Whether a hash should be replaced after a successful sign-in: the legacy
// form, an unreadable hash, or a cost below BcryptCost.
bool NeedsRehash(std::string_view hash);

// 64 hexadecimal characters not beginning with "$".
bool IsLegacyHash(std::string_view hash);

}  // namespace qv::auth
