#pragma once

// The one rule for the names people give: users (user name and full name),
// customers, products, providers, roles and the store. A name never holds a
// C0 control character (U+0000..U+001F, NUL included): names travel into
// receipts, logs, CSV files and other programs, where such a byte cuts or
// rearranges what follows it.

#include <string_view>

#include "domain/errors.hpp"

namespace qv::domain {

// Whether `text` holds a byte from 0x00 to 0x1F.
bool HasControlCharacter(std::string_view text);

// Throws 400 "invalid-name" "<what> no puede llevar caracteres de control."
// when `name` holds one; `what` names the field ("El nombre del cliente").
void CheckName(std::string_view name, std::string_view what);

}  // namespace qv::domain
