#pragma once

// The one rule for what people and extensions write into the shop's names
// and texts: users (user name and full name), customers, products,
// providers, roles, printers, the store, and texts such as a SKU, a reason
// or a note. They never hold a control character (U+0000..U+001F and
// U+007F..U+009F, NUL included): they travel into receipts, logs, CSV files
// and other programs, where such a character cuts, rearranges or commands
// what follows it. Nor an invisible one (base::IsInvisible), with which a
// name could stand beside another that looks the same or read backwards.
// A text meant to hold lines keeps its line feeds and tabs. The rule judges
// what is saved; names stored before it are read as they are.

#include <string_view>

#include "domain/errors.hpp"

namespace qv::domain {

// Throws 400 "invalid-name" "<what> no puede llevar caracteres de control."
// when `name` breaks the rule; `what` names the field ("El nombre del
// cliente").
void CheckName(std::string_view name, std::string_view what);

// The same for a text of one line, with the code "invalid-text".
void CheckText(std::string_view text, std::string_view what);

// The same for a text of several lines: line feeds and tabs pass.
void CheckLines(std::string_view text, std::string_view what);

}  // namespace qv::domain
