// The forms judge names in the browser by the server's own rule
// (web/src/components/nameRule.ts), reading the Unicode data it needs from
// web/src/components/nameData.ts. That file is made here, from the data the
// server decides by, and this test fails while the file says anything else:
// after an ICU or Unicode data update, run it with QV_WRITE_NAME_DATA=1 to
// write the file again.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/variation_sequences.hpp"

namespace qv::base {
namespace {

std::string base36(uint32_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[n % 36]);
        n /= 36;
    } while (n != 0);
    return out;
}

bool has(char32_t c, UProperty p) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0;
}

// What the forms read of one code point, packed as nameRule.ts unpacks it.
uint32_t packed(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    auto gcb = static_cast<uint32_t>(u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK));
    // A Hangul syllable is LV or LVT by its place, which the forms work out:
    // one class for all of them keeps the table short.
    if (gcb == U_GCB_LVT) {
        EXPECT_NE((c - 0xAC00) % 28, 0u) << std::hex << static_cast<uint32_t>(c);
        gcb = U_GCB_LV;
    } else if (gcb == U_GCB_LV) {
        EXPECT_EQ((c - 0xAC00) % 28, 0u) << std::hex << static_cast<uint32_t>(c);
    }
    return static_cast<uint32_t>(CharacterFault(c)) | (TakesJoiners(c) ? 1u << 3 : 0) |
           (has(c, UCHAR_UNIFIED_IDEOGRAPH) ? 1u << 4 : 0) | gcb << 7 |
           (has(c, UCHAR_EXTENDED_PICTOGRAPHIC) ? 1u << 12 : 0) | (has(c, UCHAR_EMOJI) ? 1u << 13 : 0) |
           (has(c, UCHAR_EMOJI_PRESENTATION) ? 1u << 14 : 0) | (has(c, UCHAR_EMOJI_MODIFIER) ? 1u << 15 : 0) |
           (IsVariationSelector(c) ? 1u << 16 : 0) | (IsIndicLinkingConsonant(c) ? 1u << 17 : 0) |
           (IsIndicVirama(c) ? 1u << 18 : 0) | (u_getCombiningClass(u) != 0 ? 1u << 19 : 0);
}

// Class letters: never a base-36 digit, a quote or a backslash.
constexpr std::string_view kClassLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+-/:;<=>?@[]^_{|}~";

std::string nameData() {
    std::vector<uint32_t> classes;
    std::map<uint32_t, size_t> classIds;
    std::string runs;
    size_t length = 0;
    uint32_t current = packed(0);
    const auto endRun = [&] {
        auto [at, added] = classIds.emplace(current, classes.size());
        if (added) classes.push_back(current);
        EXPECT_LT(at->second, kClassLetters.size()) << "more classes than letters";
        runs += base36(static_cast<uint32_t>(length)) + kClassLetters[at->second % kClassLetters.size()];
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const uint32_t p = packed(c);
        if (p != current) {
            endRun();
            current = p;
            length = 0;
        }
        ++length;
    }
    endRun();
    std::string classText;
    for (uint32_t c : classes) classText += (classText.empty() ? "" : ".") + base36(c);

    // Per selector and kind, the bases that take it, each after the one before.
    std::map<std::pair<char32_t, VariationKind>, std::vector<char32_t>> bySelector;
    for (const VariationSequence& s : VariationSequences())
        bySelector[{s.selector, s.kind}].push_back(s.base);
    std::string variations;
    for (const auto& [key, bases] : bySelector) {
        if (!variations.empty()) variations += ' ';
        variations += base36(static_cast<uint32_t>(key.first));
        variations += key.second == VariationKind::Emoji ? ":e" : ":s";
        char32_t last = 0;
        for (char32_t b : bases) {
            variations += '.' + base36(static_cast<uint32_t>(b - last));
            last = b;
        }
    }

    // The recommended emoji whose joiners, selectors or tags the rule lets pass.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet rgi(u"[:RGI_Emoji:]", status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::vector<std::string> sequences;
    for (icu::UnicodeSetIterator it(rgi); it.next();) {
        if (!it.isString()) continue;
        const icu::UnicodeString& s = it.getString();
        std::string text;
        bool invisible = false;
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
            const auto c = static_cast<char32_t>(s.char32At(i));
            invisible = invisible || IsInvisible(c);
            text += (text.empty() ? "" : ".") + base36(static_cast<uint32_t>(c));
        }
        if (invisible) sequences.push_back(std::move(text));
    }
    std::string emoji;
    for (const std::string& s : sequences) emoji += (emoji.empty() ? "" : " ") + s;

    // As Prettier writes it: a constant past the line's width goes on the next line.
    const auto constant = [](std::string_view comment, std::string_view name, const std::string& value) {
        std::string line = "export const " + std::string(name) + " = '" + value + "';";
        if (line.size() > 120) line = "export const " + std::string(name) + " =\n  '" + value + "';";
        return "// " + std::string(comment) + "\n" + line + "\n";
    };
    return "// Made from the server's Unicode data by src/base/name_data_test.cpp; do not edit.\n" +
           constant("The data's source.", "unicodeData", "ICU " + UnicodeDataVersion()) +
           constant("Each class: the packed properties of its code points, in base 36.", "classes",
                    classText) +
           constant(
               "From U+0000 on, each run of code points of one class: its length in base 36 and the class's "
               "letter.",
               "runs", runs) +
           constant(
               "Per variation selector and kind (s: standardized, e: emoji), the bases it follows, each "
               "after "
               "the one before.",
               "variations", variations) +
           constant("The recommended emoji, fully qualified, that hold joiners, selectors or tags.", "emoji",
                    emoji);
}

TEST(NameData, TheFormsCarryTheServersUnicodeData) {
    const std::string want = nameData();
    if (std::getenv("QV_WRITE_NAME_DATA") != nullptr) WriteFileAtomic(QV_NAME_DATA, want);
    std::string have;
    try {
        have = ReadFile(QV_NAME_DATA);
    } catch (const Error& e) {
        FAIL() << e.what();
    }
    EXPECT_TRUE(have == want) << QV_NAME_DATA
                              << " is not what the server's Unicode data give: run this test with "
                                 "QV_WRITE_NAME_DATA=1 and commit the file";
}

}  // namespace
}  // namespace qv::base
