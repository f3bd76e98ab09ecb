/*
 * Checks the names of field types and turns a field's label into its key. CustomFieldKey decodes
 * the label rune by rune, maps each through KeyChar, trims and cuts the result, and only then asks
 * the caller's `taken`, so numbering starts from a finished key. The JSON definitions at the end
 * go with the field lists in the header.
 */
#include "domain/custom_fields.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"

namespace qv::domain {

namespace {

constexpr size_t kMaxKeyBytes = 32;

// Accented letters common in Spanish labels that keep their plain letter.
constexpr std::array<std::pair<char32_t, char>, 16> kFolding = {{
    {U'á', 'a'},
    {U'Á', 'a'},
    {U'é', 'e'},
    {U'É', 'e'},
    {U'í', 'i'},
    {U'Í', 'i'},
    {U'ó', 'o'},
    {U'Ó', 'o'},
    {U'ú', 'u'},
    {U'Ú', 'u'},
    {U'ü', 'u'},
    {U'Ü', 'u'},
    {U'ñ', 'n'},
    {U'Ñ', 'n'},
    {U'ç', 'c'},
    {U'Ç', 'c'},
}};

// The ASCII letter or digit a rune stands for in a key, or 0 for a separator.
char KeyChar(char32_t r) {
    if ((r >= U'a' && r <= U'z') || (r >= U'0' && r <= U'9')) return static_cast<char>(r);
    if (r >= U'A' && r <= U'Z') return static_cast<char>(r - U'A' + U'a');
    for (const auto& [from, to] : kFolding) {
        if (r == from) return to;
    }
    return 0;
}

// The result is a view into `s`, so callers copy it while `s` is still alive.
std::string_view TrimUnderscores(std::string_view s) {
    size_t b = s.find_first_not_of('_');
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of('_');
    return s.substr(b, e - b + 1);
}

}  // namespace

bool CustomFieldTypeValid(std::string_view type) {
    return type == FieldTypeText || type == FieldTypeNumber || type == FieldTypeDate ||
           type == FieldTypeBoolean || type == FieldTypeTwoOptions || type == FieldTypeList;
}

bool CustomFieldTypeHasConfig(std::string_view type) {
    return type == FieldTypeTwoOptions || type == FieldTypeList;
}

std::string CustomFieldKey(std::string_view label, const KeyTaken& taken) {
    std::string built;
    for (size_t pos = 0; pos < label.size();) {
        base::Rune r = base::DecodeRune(label, pos);
        pos += r.size;
        // Bytes that do not decode count as separators, just like punctuation.
        char c = r.valid ? KeyChar(r.value) : '\0';
        // A separator is written only after a letter or digit, so `built` never starts with "_" or
        // doubles it: "uno - / dos" gives "uno_dos".
        if (c != 0) {
            built += c;
        } else if (!built.empty() && built.back() != '_') {
            built += '_';
        }
    }
    std::string key(TrimUnderscores(built));
    // The key is pure ASCII here, so a cut at a byte cannot split a character. The second trim
    // drops a "_" left at the cut.
    if (key.size() > kMaxKeyBytes)
        key = std::string(TrimUnderscores(std::string_view(key).substr(0, kMaxKeyBytes)));
    // Set before `taken` is asked, so the fallback is numbered too: "field", then "field_2".
    if (key.empty()) key = "field";
    if (!taken || !taken(key)) return key;

    // Ends only when `taken` answers false for a candidate.
    for (uint64_t n = 2;; ++n) {
        std::string suffix(1, '_');
        suffix += std::to_string(n);
        // The suffix counts towards the limit: a 32-byte key keeps 30 bytes before "_2" and 29
        // before "_10".
        size_t room = suffix.size() < kMaxKeyBytes ? kMaxKeyBytes - suffix.size() : 0;
        // The cut base is not trimmed again: it may end in "_" before the suffix's own.
        std::string candidate = key.substr(0, std::min(key.size(), room)) + suffix;
        if (!taken(candidate)) return candidate;
    }
}

QV_JSON_DEFINE(CustomFieldOption)
QV_JSON_DEFINE(CustomFieldConfig)
QV_JSON_DEFINE(CustomFieldDef)
QV_JSON_DEFINE(NewCustomFieldDef)
QV_JSON_DEFINE(NewCustomField)
QV_JSON_DEFINE(CustomFieldUpdate)
QV_JSON_DEFINE(CustomFieldValue)
QV_JSON_DEFINE(DeclaredField)

}  // namespace qv::domain
