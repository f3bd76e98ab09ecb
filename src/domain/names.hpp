#pragma once

// The one rule for what people and extensions write into the shop's names
// and texts: users (user name and full name), customers, products,
// providers, roles, printers, the store, custom fields and their options,
// and texts such as a SKU, a reason, a note or a custom field's value
// (base::FindTextFault says what may be in them). They never hold a control
// character nor a line or paragraph separator: they travel into receipts,
// logs, CSV files and other programs, where such a character cuts,
// rearranges or commands what follows it. Nor a character that draws
// nothing where the writing rules of its script or an emoji do not call for
// it, with which a name could stand beside another that looks the same or
// read backwards. A name holds no space but the blank; a text may, as
// layout. A text meant to hold lines keeps its line feeds and tabs.
//
// Names are kept in Unicode Normalization Form C, so that "José" typed with
// a composed "é" and with a combining accent is one name, and are bounded in
// the characters a person counts and in bytes.
//
// The rule judges what changes: a value that arrives exactly as the record
// has it (saved before the rule, by an upgraded shop or pasted from a web
// page) is kept as it is, untidied, and never blocks an edit of the
// record's other fields.

#include <cstddef>
#include <cstdint>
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

// How a kind of value is tidied once it changed.
enum class Tidy : uint8_t {
    None,
    // Without white space at either end.
    Trim,
    // Each run of white space one blank, none at either end.
    Collapse,
};
std::string Tidied(std::string_view text, Tidy tidy);

// A name's bounds: characters as a person counts them (base::CountGraphemes)
// and bytes of its UTF-8 form.
inline constexpr size_t MaxNameChars = 300;
inline constexpr size_t MaxNameBytes = 1200;

// A kind of name's own bound in code points, with its refusal; judged before
// the bounds above, which no name within it reaches.
struct CharLimit {
    size_t max = 0;
    const Error* tooLong = nullptr;
};

// The name to keep: `name` as it is when it equals `stored`; otherwise
// `name` with each ideographic space (U+3000, which input methods type
// between words) a blank, tidied and in NFC, once it passes the rule. Throws
// 400 "invalid-name" "<what> no puede llevar caracteres de control." (or
// "caracteres invisibles.", "espacios especiales, solo el espacio común.",
// "caracteres de uso privado o sin asignar.", "emoji."), `limit.tooLong`
// past the kind's limit, and 400 "name-too-long" past the bounds; `what`
// names the field ("El nombre del cliente").
std::string KeepName(std::string_view name, std::string_view what, Stored stored = std::nullopt,
                     Tidy tidy = Tidy::None, CharLimit limit = {});

// The same for a user name, which people type to sign in on any device: it
// takes no emoji, which one keyboard writes with a selector and another
// without, and one screen draws as a picture and another as a letter.
std::string KeepUserName(std::string_view name, std::string_view what, Stored stored = std::nullopt,
                         Tidy tidy = Tidy::None);

// A text of one line to keep, with the code "invalid-text": `text` as it is
// when it equals `stored`, otherwise tidied (not normalised) once it passes.
std::string KeepText(std::string_view text, std::string_view what, Stored stored = std::nullopt,
                     Tidy tidy = Tidy::None);
// The same for a text of several lines: line feeds and tabs pass.
std::string KeepLines(std::string_view text, std::string_view what, Stored stored = std::nullopt,
                      Tidy tidy = Tidy::None);
// A new text of one line, judged as it is.
void CheckText(std::string_view text, std::string_view what);

// Whether `a` and `b` are one name where names must be unique (users,
// roles, custom field labels). They are when they are the same text in
// NFKC_Casefold without what draws nothing and the white space at its ends
// (letter case, how an accent is written, compatibility forms "ｊｅｆａ",
// "𝚓𝚎𝚏𝚊", "ﬁ", joiners and selectors aside), or when they look alike across
// scripts by Unicode's UTS #39, in that form or with letter case kept: a
// Cyrillic or Greek letter in a Latin name ("jefа", "JUAΝ"), a name written
// wholly in look-alike letters of another script ("ТОМ"). Look-alikes that
// one script writes ("Ema" and "Erna", "caja1" and "cajal", "PEDRO" and
// "PEDR0") are different names, as they are different words.
bool AreTwins(std::string_view a, std::string_view b);

// What a twin of a name has in common with it, as an index keeps it: a
// name's twins have its Folded or its Shape key (names that only look alike
// in one script may too: AreTwins decides).
struct NameKeys {
    // The UTS #39 skeleton of the name in NFKC_Casefold without what draws nothing.
    std::string Folded;
    // The same with letter case kept (NFKC).
    std::string Shape;
};
NameKeys KeysOf(std::string_view name);

// What KeysOf depends on besides the name: this rule's revision and the
// version of the Unicode data in use. A key stored under another is stale.
std::string NameKeyVersion();

// The refusal of a name that is a twin of another record's, `twin` as
// stored: `taken` saying "Ya existe <noun> que se confunde con este:
// «<twin>»." (noun "un usuario", "un rol"...).
Error TwinRefusal(const Error& taken, std::string_view noun, std::string_view twin);

// Why `name` cannot stand beside `other`, another record's name: `same` when
// they are the same text in NFC under case folding, TwinRefusal(same, noun,
// other) when they are twins; none when they are different names.
std::optional<Error> NameClash(std::string_view name, std::string_view other, const Error& same,
                               std::string_view noun);

}  // namespace qv::domain
