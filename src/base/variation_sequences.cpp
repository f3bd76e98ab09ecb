/*
 * Builds one sorted table from two embedded Unicode text files and answers lookups in it by binary
 * search. The first call that needs the table loads both files, and later calls share the same
 * vector. Missing or unreadable data throws Error out of that call, and the next call then tries
 * the load again. IsVariationSelector asks ICU instead and does not touch the table.
 */
#include "base/variation_sequences.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/errors.hpp"
#include "embedded/unicode_data_fs.hpp"

namespace qv::base {

namespace {

// The whole text must be hexadecimal digits: from_chars stops at the first other character, so
// "U+FE00" and "FE0G" are refused by the test on end. Values above 0x10FFFF, the last code point,
// throw as well.
char32_t hexCodePoint(std::string_view text, std::string_view file) {
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0x10FFFF) {
        throw Error("base: " + std::string(file) + " tiene un código que no se lee: " + std::string(text));
    }
    return value;
}

// The lines "BASE SELECTOR; ..." of one of the files, comments and blank
// lines aside.
void readSequences(std::string_view file, VariationKind kind, std::vector<VariationSequence>& out) {
    const std::optional<std::string_view> text = UnicodeDataFS().Read(file);
    if (!text) throw Error("base: falta " + std::string(file) + " en los datos de Unicode del programa");
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // A last line without a newline takes all that is left, which ends the loop.
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        // find answers npos, the largest size_t, for a mark that is absent, so min picks the
        // earlier mark, or keeps the whole line when there is neither.
        line = line.substr(0, std::min(line.find('#'), line.find(';')));
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            throw Error("base: " + std::string(file) + ": " + std::string(line));
        std::string_view selector = line.substr(space + 1);
        // Drops the blanks left before the ";": "0023 FE0E  ; text style" gives base 0023 and
        // selector FE0E.
        selector = selector.substr(0, selector.find(' '));
        out.push_back({hexCodePoint(line.substr(0, space), file), hexCodePoint(selector, file), kind});
    }
}

std::vector<VariationSequence> loadSequences() {
    std::vector<VariationSequence> out;
    readSequences("StandardizedVariants.txt", VariationKind::Standardized, out);
    readSequences("emoji/emoji-variation-sequences.txt", VariationKind::Emoji, out);
    // VariationSequenceKind searches with this same order, base and then selector; change both
    // together or lookups will miss entries.
    std::sort(out.begin(), out.end(), [](const VariationSequence& a, const VariationSequence& b) {
        return std::tie(a.base, a.selector) < std::tie(b.base, b.selector);
    });
    return out;
}

}  // namespace

bool IsVariationSelector(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_VARIATION_SELECTOR) != 0;
}

const std::vector<VariationSequence>& VariationSequences() {
    static const std::vector<VariationSequence> sequences = loadSequences();
    return sequences;
}

VariationKind VariationSequenceKind(char32_t base, char32_t selector) {
    const std::vector<VariationSequence>& all = VariationSequences();
    const auto at =
        std::lower_bound(all.begin(), all.end(), std::pair(base, selector),
                         [](const VariationSequence& s, const std::pair<char32_t, char32_t>& key) {
                             return std::tie(s.base, s.selector) < std::tie(key.first, key.second);
                         });
    // lower_bound gives the first entry not below the key, which may be another pair or the end,
    // so the end is ruled out first and then both fields are compared.
    return at != all.end() && at->base == base && at->selector == selector ? at->kind : VariationKind::None;
}

}  // namespace qv::base
