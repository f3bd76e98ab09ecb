/*
 * Turns UTF-8 text into the single bytes a printer prints on one of three pages. The pages are
 * merged from the shared tables below on first use, and LookupCodePage and DefaultCodePage then
 * hand out addresses into that one static array. Encode decodes the text character by character
 * and passes each to appendRune, which tries ASCII, the page, the transliterations and at last
 * "?". That order keeps an accented letter wherever the page has it.
 */
#include "receipt/escpos/codepage.hpp"

#include <array>
#include <initializer_list>

#include "base/text.hpp"

namespace qv::receipt::escpos {

namespace {

using table = std::unordered_map<char32_t, uint8_t>;

// In all three pages.
const table kCommon = {
    {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85}, {U'å', 0x86},
    {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B}, {U'î', 0x8C}, {U'ì', 0x8D},
    {U'Ä', 0x8E}, {U'Å', 0x8F}, {U'É', 0x90}, {U'ô', 0x93}, {U'ö', 0x94}, {U'ò', 0x95}, {U'û', 0x96},
    {U'ù', 0x97}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'á', 0xA0}, {U'í', 0xA1}, {U'ó', 0xA2}, {U'ú', 0xA3},
    {U'ñ', 0xA4}, {U'Ñ', 0xA5}, {U'ª', 0xA6}, {U'º', 0xA7}, {U'¿', 0xA8}, {U'¡', 0xAD}, {U'°', 0xF8},
};

// Capitals with accents, in cp850 and cp858 only.
const table kCapitals = {
    {U'Á', 0xB5}, {U'Â', 0xB6}, {U'À', 0xB7}, {U'Ê', 0xD2}, {U'Ë', 0xD3}, {U'È', 0xD4},
    {U'Í', 0xD6}, {U'Î', 0xD7}, {U'Ï', 0xD8}, {U'Ì', 0xDE}, {U'Ó', 0xE0}, {U'Ô', 0xE2},
    {U'Ò', 0xE3}, {U'Ú', 0xE9}, {U'Û', 0xEA}, {U'Ù', 0xEB},
};

// The dotless i and the euro sign both claim byte 0xD5, so a page takes one of these two tables,
// not both.
const table kDotlessI = {{U'ı', 0xD5}};
const table kEuro = {{U'€', 0xD5}};

// What replaces a character the chosen page lacks.
const std::unordered_map<char32_t, std::string_view> kTransliterations = {
    {U'á', "a"},       {U'à', "a"},       {U'â', "a"},        {U'ä', "a"},      {U'ã', "a"},
    {U'Á', "A"},       {U'À', "A"},       {U'Â', "A"},        {U'Ä', "A"},      {U'Ã', "A"},
    {U'é', "e"},       {U'è', "e"},       {U'ê', "e"},        {U'ë', "e"},      {U'É', "E"},
    {U'È', "E"},       {U'Ê', "E"},       {U'Ë', "E"},        {U'í', "i"},      {U'ì', "i"},
    {U'î', "i"},       {U'ï', "i"},       {U'ı', "i"},        {U'Í', "I"},      {U'Ì', "I"},
    {U'Î', "I"},       {U'Ï', "I"},       {U'ó', "o"},        {U'ò', "o"},      {U'ô', "o"},
    {U'ö', "o"},       {U'õ', "o"},       {U'Ó', "O"},        {U'Ò', "O"},      {U'Ô', "O"},
    {U'Ö', "O"},       {U'Õ', "O"},       {U'ú', "u"},        {U'ù', "u"},      {U'û', "u"},
    {U'ü', "u"},       {U'Ú', "U"},       {U'Ù', "U"},        {U'Û', "U"},      {U'Ü', "U"},
    {U'ñ', "n"},       {U'Ñ', "N"},       {U'ç', "c"},        {U'Ç', "C"},      {U'¿', "?"},
    {U'¡', "!"},       {U'°', "o"},       {U'ª', "a"},        {U'º', "o"},      {U'€', "EUR"},
    {U'×', "x"},       {U'\u2014', "-"},  {U'\u2013', "-"},   {U'\u2018', "'"}, {U'\u2019', "'"},
    {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u2026', "..."}, {U'\u2022', "*"}, {U'\u00A0', " "},
};

}  // namespace

// Merges the tables into one map. insert keeps an entry already there, so for a repeated character
// the earlier table would win. The function stands outside the unnamed namespace because the
// friend declaration that opens chars_ names a function of the enclosing one.
CodePage newCodePage(std::string name, uint8_t number, std::initializer_list<const table*> tables) {
    CodePage page;
    page.Name = std::move(name);
    page.Number = number;
    for (const table* t : tables) page.chars_.insert(t->begin(), t->end());
    return page;
}

namespace {

// Built once, before the first lookup; read-only afterwards. In lookup order.
const std::array<CodePage, 3>& codePages() {
    // cp858 must stay first, since DefaultCodePage returns element 0. The first call copies the
    // tables, so it must come after this file's constants are initialised.
    static const std::array<CodePage, 3> pages = {
        newCodePage("cp858", 19, {&kCommon, &kCapitals, &kEuro}),
        newCodePage("cp850", 2, {&kCommon, &kCapitals, &kDotlessI}),
        newCodePage("cp437", 0, {&kCommon}),
    };
    return pages;
}

}  // namespace

void CodePage::appendRune(std::string& out, char32_t c) const {
    if (c >= 32 && c <= 126) {
        out.push_back(static_cast<char>(c));
        return;
    }
    // Must come before the transliterations: ñ is in both, and prints as 0xA4 here rather than as
    // "n".
    if (auto it = chars_.find(c); it != chars_.end()) {
        out.push_back(static_cast<char>(it->second));
        return;
    }
    if (auto it = kTransliterations.find(c); it != kTransliterations.end()) {
        // The replacements are printable ASCII, so the nested call ends in its first branch: € on
        // cp437 appends E, U, R. A replacement that led back to its own character would recurse
        // without end.
        for (char ch : it->second) appendRune(out, static_cast<unsigned char>(ch));
        return;
    }
    out.push_back('?');
}

std::string CodePage::Encode(std::string_view text) const {
    std::string out;
    // Enough for valid text, as no character yields more bytes than its UTF-8 form: € and … take
    // three bytes and give three.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const base::Rune r = base::DecodeRune(text, pos);
        appendRune(out, r.valid ? r.value : base::kReplacementChar);
        pos += r.size;
    }
    return out;
}

const CodePage* LookupCodePage(std::string_view name) {
    if (name.empty()) return &DefaultCodePage();
    for (const CodePage& page : codePages()) {
        if (base::EqualFold(page.Name, name)) return &page;
    }
    return nullptr;
}

const CodePage& DefaultCodePage() {
    return codePages()[0];
}

}  // namespace qv::receipt::escpos
