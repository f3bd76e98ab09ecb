#pragma once

// UTF-8 text helpers. Invalid bytes read as U+FFFD, one per byte, everywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the bytes it took (1 for an invalid byte).
struct Rune {
    char32_t value;
    size_t size;
    bool valid;
};

// Decodes the code point that starts at `pos` (pos < s.size()).
Rune DecodeRune(std::string_view s, size_t pos);

// Appends the UTF-8 form of `c` (surrogates and values above U+10FFFF as U+FFFD).
void AppendRune(std::string& out, char32_t c);

bool ValidUTF8(std::string_view s);

// Code points of `s`, an invalid byte counting as one.
size_t CountRunes(std::string_view s);

// The longest prefix of at most `maxRunes` code points.
std::string_view CutRunes(std::string_view s, size_t maxRunes);

// The longest prefix of at most `maxBytes` bytes that does not split a valid
// multi-byte sequence.
std::string_view CutBytes(std::string_view s, size_t maxBytes);

// `s` closing a sentence: a full stop is added unless it already ends in
// one, or in "!", "?" or "…" (a message put after a colon keeps one stop).
std::string EndSentence(std::string_view s);

// A class of ASCII bytes for identifiers and keys: any of the ranges chosen
// and the bytes of `extra`.
struct ASCIIClass {
    bool lower = false;   // a-z
    bool upper = false;   // A-Z
    bool digits = false;  // 0-9
    std::string_view extra;

    constexpr bool Has(char c) const {
        return (lower && c >= 'a' && c <= 'z') || (upper && c >= 'A' && c <= 'Z') ||
               (digits && c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
    }
};

// Whether `s` has `minBytes` to `maxBytes` bytes, each of them in `chars`.
constexpr bool OnlyOf(std::string_view s, const ASCIIClass& chars, size_t minBytes, size_t maxBytes) {
    if (s.size() < minBytes || s.size() > maxBytes) return false;
    for (const char c : s) {
        if (!chars.Has(c)) return false;
    }
    return true;
}

// Whether `s` begins with a-z.
constexpr bool StartsLower(std::string_view s) {
    return !s.empty() && s[0] >= 'a' && s[0] <= 'z';
}

// Each invalid byte becomes U+FFFD.
std::string ToValidUTF8PerByte(std::string_view s);
// Each run of invalid bytes becomes one U+FFFD.
std::string ToValidUTF8PerRun(std::string_view s);

// Unicode White_Space.
bool IsSpace(char32_t c);
// U+0000..U+001F and U+007F..U+009F.
bool IsControl(char32_t c);
// The ASCII control characters alone: U+0000..U+001F and U+007F.
constexpr bool IsASCIIControl(char32_t c) {
    return c <= 0x1F || c == 0x7F;
}
// Whether `s` holds a control character that `allowed` does not list. An
// invalid byte is not one: it reads as U+FFFD.
bool HasControl(std::string_view s, std::u32string_view allowed = {});
// Characters that draw nothing, by the Unicode character database: every
// format character (general category Cf: the bidirectional controls, the
// zero-width characters and joiners, the tag characters, the Arabic number
// signs, the interlinear annotation marks...), every
// Default_Ignorable_Code_Point (the variation selectors, the Hangul
// fillers...), the noncharacters, and the two symbols that stand for
// nothing drawn: U+2800, the blank braille pattern, and U+FFFC, the place of
// an object that is not there.
bool IsInvisible(char32_t c);

// What keeps a text from being a name or a text that people read and compare.
enum class TextFault : uint8_t {
    None,
    // A control character, a line or a paragraph separator.
    Control,
    // White space other than the ASCII blank: the no-break, wide and narrow spaces.
    OddSpace,
    // A character that draws nothing (IsInvisible), with which a name could
    // stand beside another that looks the same or read backwards.
    Invisible,
    // A private-use character or one the program's Unicode version does not
    // assign: what it draws, if anything, depends on the device.
    Unassigned,
    // An emoji where none may be (TextRule::emoji).
    Emoji,
};
// A text may hold letters, marks, numbers, punctuation, symbols and the
// blank of any script. Invisible characters pass only where the writing
// rules of Unicode call for them:
// - U+200C and U+200D inside a word of a script whose words use them
//   (TakesJoiners): between two of its letters or marks ("حسن‌زاده",
//   "ශ්‍රී", "র‍্যাব"), never at either end of the text nor beside a blank,
//   a Latin letter or another joiner;
// - a variation selector after a base with which it makes a standardized
//   variation sequence (base/variation_sequences.hpp), and one of
//   U+E0100..U+E01EF after a CJK unified ideograph, which picks one of the
//   glyphs registered for it ("葛󠄀");
// - with emoji, an emoji variation sequence ("☕️", "❤︎") and the joiners,
//   selectors and tags of a recommended emoji ("👨‍👩‍👧", "❤️", a flag of
//   tags), fully or minimally qualified, which draw one picture.
struct TextRule {
    // Characters let through (the line feed and tab of a text of several lines).
    std::u32string_view allowed;
    // Whether emoji pass. Without, an emoji sequence, an emoji variation
    // selector and a character shown as an emoji by default (IsEmojiCharacter)
    // are an Emoji fault.
    bool emoji = true;
    // Whether white space other than the blank passes (layout in a text that
    // nobody compares).
    bool oddSpaces = false;
};
// The first fault of `s` under `rule`, None when it has none.
TextFault FindTextFault(std::string_view s, const TextRule& rule = {});
// The fault of `c` on its own, before the writing rules let an invisible
// character pass where they call for it.
TextFault CharacterFault(char32_t c);
// A letter or mark of a script whose words use U+200C and U+200D: one with
// a virama or joining letters (Arabic, Syriac, Mongolian, N'Ko, the Indic
// scripts, Sinhala, Tibetan, Myanmar, Khmer...), by its Script_Extensions.
bool TakesJoiners(char32_t c);
// A character shown as an emoji by default (Emoji_Presentation, such as
// "🙂", "☕" and the regional indicators), or the keycap mark U+20E3.
bool IsEmojiCharacter(char32_t c);
// Whether `s` holds a control or invisible character that `allowed` does not
// list (odd spaces pass).
bool HasControlOrInvisible(std::string_view s, std::u32string_view allowed = {});

// The characters of `s` as a person counts them: its extended grapheme
// clusters by UAX #29 (an "e" with its accents, a flag, a joined emoji are
// one each), with the consonant clusters of the Indic scripts whose
// consonants link across a virama held together, as CLDR and ICU draw them
// ("क्ष" is one). Counted here rather than by ICU's break iterator so that
// the forms, which run the same steps on the same data, count the same.
size_t CountGraphemes(std::string_view s);
// The consonants and viramas of those clusters: Bengali, Devanagari,
// Gujarati, Malayalam, Oriya and Telugu, by Indic_Syllabic_Category.
bool IsIndicLinkingConsonant(char32_t c);
bool IsIndicVirama(char32_t c);

// The UTF-16 form of UTF-8 text (an invalid byte becomes U+FFFD).
std::u16string ToUTF16(std::string_view text);
// The UTF-8 form of UTF-16 text (an unpaired surrogate becomes U+FFFD).
std::string FromUTF16(std::u16string_view text);

// `s` in Unicode Normalization Form C, so that a text typed with composed
// characters ("é") and one typed with combining marks ("e\u0301") are the
// same bytes. Invalid bytes become U+FFFD.
std::string ToNFC(std::string_view s);
// The version of ICU in use ("72.1"), whose data decide the Unicode rules above.
std::string UnicodeDataVersion();

// `s` in Normalization Form KC: compatibility forms ("ﬁ", "ｊ", "𝚓") become
// their plain letters, letter case kept.
std::string ToNFKC(std::string_view s);
// `s` in NFKC_Casefold: compatibility forms ("ﬁ", "ｊ", "𝚓") become their
// plain letters, case is folded and default-ignorable characters go.
std::string ToNFKCCasefold(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t c);
bool IsLetter(char32_t c);
bool IsDigit(char32_t c);

// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// Split around runs of Unicode white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view s);

// Simple (one code point to one code point) case mappings; invalid bytes kept.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
char32_t SimpleFold(char32_t c);
// Equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// The text with every code point replaced by its simple case fold.
std::string FoldCase(std::string_view s);

// The quoted form of a text: double quotes, backslash escapes (\a \b \f \n \r
// \t \v \\ \"), \xNN for an invalid byte, \uNNNN or \UNNNNNNNN for a code
// point that is not printable.
std::string Quote(std::string_view s);

}  // namespace qv::base
