#pragma once

// The one rule for phone numbers the shop types in: settings, providers and
// customers all store what it returns.

#include <string>
#include <string_view>

#include "domain/errors.hpp"

namespace qv::service {

extern const domain::Error ErrMissingPhone;
extern const domain::Error ErrInvalidPhone;

// Keeps only the digits and "+" signs, in order; the result is ten digits, or
// "+" and 8 to 15 digits. Throws ErrMissingPhone when nothing is kept and
// ErrInvalidPhone for any other shape.
std::string normalizePhone(std::string_view phone);

}  // namespace qv::service
