#pragma once

// The one rule for what people and extensions write into the shop's names
// and texts: users (user name and full name), customers, products,
// providers, roles, printers, the store, and texts such as a SKU, a reason
// or a note. They never hold a control character (U+0000..U+001F and
// U+007F..U+009F, NUL included) nor a line or paragraph separator: they
// travel into receipts, logs, CSV files and other programs, where such a
// character cuts, rearranges or commands what follows it. Nor a character
// that draws nothing (base::IsInvisible), with which a name could stand
// beside another that looks the same or read backwards; joiners and
// selectors pass only inside an emoji they make (base::TextRule). A name
// holds no space but the blank; a text may, as layout. A text meant to hold
// lines keeps its line feeds and tabs.
//
// Names are kept in Unicode Normalization Form C, so that "José" typed with
// a composed "é" and with a combining accent is one name.
//
// The rule judges what changes: a name or text left as the record had it
// (saved before the rule, by an upgraded shop or pasted from a web page) is
// kept as it is and never blocks an edit of the record's other fields.

#include <optional>
#include <string>
#include <string_view>

#include "domain/errors.hpp"

namespace qv::domain {

// The record's value before the edit; none for a new record.
using Stored = std::optional<std::string_view>;

// `field` of the record being changed; none when there is no record.
template <class Record>
Stored StoredField(const Record* record, std::string Record::*field) {
    return record != nullptr ? Stored(record->*field) : std::nullopt;
}
template <class Record>
Stored StoredField(const std::optional<Record>& record, std::string Record::*field) {
    return StoredField(record ? &*record : nullptr, field);
}

// The name to keep: `name` in NFC once it passes the rule, or `name` as it
// is when it equals `stored`. Throws 400 "invalid-name" "<what> no puede
// llevar caracteres de control." (or "caracteres invisibles.", or "espacios
// especiales, solo el espacio común."); `what` names the field ("El nombre
// del cliente").
std::string KeepName(std::string_view name, std::string_view what, Stored stored = std::nullopt);

// The same for a user name, which people type to sign in on any device: no
// emoji sequence passes, since one draws a single picture on one screen and
// several on another.
std::string KeepUserName(std::string_view name, std::string_view what, Stored stored = std::nullopt);

// A text of one line, with the code "invalid-text"; it is kept as given.
void CheckText(std::string_view text, std::string_view what, Stored stored = std::nullopt);

// The same for a text of several lines: line feeds and tabs pass.
void CheckLines(std::string_view text, std::string_view what, Stored stored = std::nullopt);

}  // namespace qv::domain
