#include "base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::base {
namespace {

TEST(Text, DecodeTreatsEachInvalidByteAsOneReplacement) {
    // Truncated sequence, overlong form, encoded surrogate, stray continuation.
    const std::string bad =
        "a\xE2\x82"
        "b\xC0\xAF\xED\xA0\x80\x80";
    EXPECT_FALSE(ValidUTF8(bad));
    EXPECT_EQ(CountRunes(bad), 10u);
    EXPECT_EQ(ToValidUTF8PerByte("a\xC0\xAF"
                                 "b"),
              "a\uFFFD\uFFFD"
              "b");
    EXPECT_EQ(ToValidUTF8PerRun("a\xC0\xAF"
                                "b\xFF"),
              "a\uFFFD"
              "b\uFFFD");
    EXPECT_EQ(CountRunes("ñandú"), 5u);
    EXPECT_TRUE(ValidUTF8("日本\U0001F600"));
}

TEST(Text, CutsNeverSplitACharacter) {
    EXPECT_EQ(CutRunes("ñandú", 3), "ñan");
    struct Case {
        std::string text;
        size_t maxBytes;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"añb", 2, "a"},
        {"añb", 3, "añ"},
        {"a\xFF\xFF", 2, "a\xFF"},
        // A text that fits is kept as it is, even ending inside a sequence.
        {"ab\xC3", 3, "ab\xC3"},
        {"ab\xC3", 8, "ab\xC3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutBytes(c.text, c.maxBytes), c.want) << c.text << " " << c.maxBytes;
}

TEST(Text, EndSentenceAddsOneFullStopOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"falló", "falló."},    {"se libere espacio.", "se libere espacio."},
        {"¿listo?", "¿listo?"}, {"¡no!", "¡no!"},
        {"espera…", "espera…"}, {"", "."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EndSentence(in), out) << in;
}

TEST(Text, UnicodeWhiteSpace) {
    EXPECT_EQ(TrimSpace("\u00A0\t x y\u3000\n"), "x y");
    EXPECT_EQ(TrimSpace(" \u2003 "), "");
    EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
    const auto f = Fields("  uno\u00A0dos\n\ntres ");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], "dos");
    EXPECT_TRUE(Fields(" \t ").empty());
}

TEST(Text, ControlCharactersAreC0DelAndC1) {
    struct Case {
        std::string text;
        std::u32string allowed;
        bool has;
    };
    const std::vector<Case> cases = {
        {"", U"", false},
        {"Tienda ñ", U"", false},
        {std::string("a\0b", 3), U"", true},
        {"\x1b", U"", true},
        {"del\x7f", U"", true},
        {"c1\xc2\x80", U"", true},
        {"nel\xc2\x85", U"", true},
        {"csi\xc2\x9b", U"", true},
        {"\xc2\xa0", U"", false},  // no-break space
        {"\x85\x9b", U"", false},  // lone bytes are not characters
        {"a\nb\tc", U"\n\t", false},
        {"a\r\nb", U"\n\t", true},
        {"a\x7f", U"\n\t", true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasControl(c.text, c.allowed), c.has) << Quote(c.text);
}

TEST(Text, TheCharacterDatabaseTellsControlsOddSpacesAndCharactersThatDrawNothing) {
    using enum TextFault;
    struct Case {
        char32_t c;
        TextFault fault;
    };
    const std::vector<Case> cases = {
        // Controls and line breaks.
        {0x1B, Control},
        {0x85, Control},
        {0x2028, Control},
        {0x2029, Control},
        // White space other than the blank.
        {0xA0, OddSpace},
        {0x1680, OddSpace},
        {0x2000, OddSpace},
        {0x200A, OddSpace},
        {0x202F, OddSpace},
        {0x205F, OddSpace},
        {0x3000, OddSpace},
        // Bidirectional controls, zero-width characters and joiners.
        {0x061C, Invisible},
        {0x200B, Invisible},
        {0x200C, Invisible},
        {0x200D, Invisible},
        {0x200E, Invisible},
        {0x202A, Invisible},
        {0x202E, Invisible},
        {0x2060, Invisible},
        {0x2064, Invisible},
        {0x2065, Invisible},
        {0x2066, Invisible},
        {0x2069, Invisible},
        {0xFEFF, Invisible},
        {0x00AD, Invisible},
        {0x180E, Invisible},
        // Marks that draw nothing: the grapheme joiner, variation selectors.
        {0x034F, Invisible},
        {0xFE00, Invisible},
        {0xFE0F, Invisible},
        {0xE0100, Invisible},
        // Tags, fillers, the blank braille pattern, the place of an object,
        // musical formatting.
        {0xE0001, Invisible},
        {0xE0061, Invisible},
        {0x3164, Invisible},
        {0x115F, Invisible},
        {0x1160, Invisible},
        {0xFFA0, Invisible},
        {0x2800, Invisible},
        {0xFFFC, Invisible},
        {0x17B4, Invisible},
        {0x1D173, Invisible},
        // Noncharacters.
        {0xFDD0, Invisible},
        {0xFDEF, Invisible},
        {0xFFFE, Invisible},
        {0xFFFF, Invisible},
        {0x1FFFE, Invisible},
        {0x10FFFF, Invisible},
        // Neighbours that draw.
        {0x2027, None},
        {0x2070, None},
        {0xFDCF, None},
        {0xFDF0, None},
        {0xFFFD, None},
        {0x2801, None},
        {0x0301, None},
        {0x1F642, None},
        {0x1F3FD, None},
        // Private use, and what this Unicode version does not assign.
        {0x10FFFD, Unassigned},
        {0xE000, Unassigned},
        {0x0378, Unassigned},
        {0x1FAE9, Unassigned},
        {0xFEFE, Unassigned},
        {0xE9, None},
        {0x3042, None},
    };
    for (const Case& c : cases) {
        std::string text = "jefa";
        AppendRune(text, c.c);
        EXPECT_EQ(FindTextFault(text), c.fault) << Quote(text);
        EXPECT_EQ(HasControlOrInvisible(text), c.fault == Control || c.fault == Invisible) << Quote(text);
        EXPECT_EQ(IsInvisible(c.c), c.fault == Invisible) << Quote(text);
    }
    EXPECT_FALSE(HasControlOrInvisible("a\nb\tc", U"\n\t"));
    EXPECT_EQ(FindTextFault("a\nb\xe2\x80\xa8"
                            "c",
                            {.allowed = U"\n\t"}),
              Control);
    // A lone byte of a noncharacter's encoding is no character at all.
    EXPECT_FALSE(HasControlOrInvisible("\xef\xbf"));
}

TEST(Text, JoinersAndSelectorsPassOnlyWithinARecommendedEmojiAndNoEmojiPassWhereNoneMayBe) {
    using enum TextFault;
    struct Case {
        std::string text;
        TextFault withEmoji;
        TextFault without;
    };
    const std::vector<Case> cases = {
        {"Familia \U0001F468\u200D\U0001F469\u200D\U0001F467", None, Emoji},
        {"\u2764\uFE0F caf\u00E9", None, Emoji},
        {"\U0001F3F3\uFE0F\u200D\U0001F308", None, Emoji},
        // Minimally qualified: the selector inside left out.
        {"\U0001F3F3\u200D\U0001F308", None, Emoji},
        {"\U0001F441\u200D\U0001F5E8", None, Emoji},
        {"1\uFE0F\u20E3", None, Emoji},
        {"\U0001F44D\U0001F3FD\u200D", Invisible, Emoji},
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", None, Emoji},
        {"\U0001F469\U0001F3FD\u200D\U0001F4BB", None, Emoji},
        // Joined where no single picture exists: two pictures and a hidden mark.
        {"\U0001F468\u200D\U0001F355", Invisible, Emoji},
        // A selector after a character already shown as an emoji, or twice.
        {"\U0001F600\uFE0F", Invisible, Emoji},
        {"\u2764\uFE0F\uFE0F", Invisible, Emoji},
        // Not this emoji's qualified form, but the symbol's emoji variation
        // sequence and a skin tone on its own.
        {"\u261D\uFE0F\U0001F3FD", None, Emoji},
        {"\u2764\uFE0E", None, Emoji},
        {"caf\u00E9\uFE0F", Invisible, Invisible},
        {"a\u200Db", Invisible, Invisible},
        {"\u200D\U0001F468", Invisible, Invisible},
        {"\U0001F468\u200D", Invisible, Emoji},
        {"\U0001F468\u200D\u200D\U0001F469", Invisible, Emoji},
        // Tags that spell no recommended flag.
        {"\U0001F3F4\U000E0061\U000E0062\U000E007F", Invisible, Emoji},
        {"caja\U000E0061", Invisible, Invisible},
        // Emoji without joiners or selectors are characters like any other,
        // where emoji may be; where not, what is shown as an emoji by default.
        {"\U0001F44D\U0001F3FD", None, Emoji},
        {"\U0001F1F2\U0001F1FD", None, Emoji},
        {"caf\u00E9\u2615", None, Emoji},
        {"#\u20E3", None, Emoji},
        {"\u2764 \u263A \u2122 #1", None, None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindTextFault(c.text), c.withEmoji) << Quote(c.text);
        EXPECT_EQ(FindTextFault(c.text, {.emoji = false}), c.without) << Quote(c.text);
    }
}

TEST(Text, GraphemesAreCountedAsICUDrawsTheirBounds) {
    // One of each class the rules tell apart: controls, Hangul jamo and
    // syllables, extenders and joiners, spacing marks, prepended marks,
    // regional indicators, pictographs and skin tones, and the consonants,
    // viramas and nuktas of scripts whose clusters hold and of some whose
    // clusters do not.
    const std::u32string pool = {
        U'a',    U' ',   0x0D,    0x0A,   0x01,   0x200B, 0x0301,  0x200C,  0x200D,  0xFE0F,  0x0600,
        0x0903,  0x093E, 0x1100,  0x1161, 0x11A8, 0xAC00, 0xAC01,  0x1F1F2, 0x1F1FD, 0x1F468, 0x2764,
        0x1F3FB, 0x0915, 0x0937,  0x094D, 0x093C, 0x0995, 0x09CD,  0x09B7,  0x0D28,  0x0D4D,  0x0C15,
        0x0C4D,  0x0A95, 0x0ACD,  0x0B15, 0x0B4D, 0x0DC1, 0x0DCA,  0x0B95,  0x0BCD,  0x0E01,  0x0E33,
        0x1F469, 0x2695, 0x1F9D1, 0x0962, 0x0A3C, 0x1B44, 0x11046, 0x0F84,  0x0020,  0x05D0,  0x0627,
    };
    uint32_t seed = 96;
    const auto next = [&](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const uint32_t length = 1 + next(10);
        for (uint32_t i = 0; i < length; ++i)
            AppendRune(text, pool[next(static_cast<uint32_t>(pool.size()))]);
        const std::u16string u = ToUTF16(text);
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(u.data()),
                                       static_cast<int32_t>(u.size()), &status);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        size_t icu = 0;
        for (int32_t at = ubrk_first(it); (at = ubrk_next(it)) != UBRK_DONE;) ++icu;
        ubrk_close(it);
        ASSERT_EQ(CountGraphemes(text), icu) << Quote(text);
    }
    EXPECT_EQ(CountGraphemes(""), 0u);
    EXPECT_EQ(CountGraphemes("\u0915\u094D\u0937 \u0DC1\u0DCA\u200D\u0DBB\u0DD3"), 4u);
}

TEST(Text, NFCComposesWhatCanBeComposed) {
    const std::pair<std::string, std::string> cases[] = {
        {"Jose\u0301", "Jos\u00E9"},
        {"Jos\u00E9", "Jos\u00E9"},
        {"A\u030A \u212B", "\u00C5 \u00C5"},
        {"\u1100\u1161", "\uAC00"},
        {"e\u034F\u0301", "e\u034F\u0301"},
        {"\u0344", "\u0308\u0301"},
        {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
        {"caja 1", "caja 1"},
        {"a\xC3", "a\uFFFD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ToNFC(in), out) << Quote(in);
}

TEST(Text, OnlyOfChecksLengthAndEveryByteAgainstTheClass) {
    constexpr ASCIIClass kKey{.lower = true, .digits = true, .extra = "-_"};
    struct Case {
        std::string_view text;
        size_t min, max;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"a-b_9", 1, 32, true}, {"", 1, 32, false},   {"", 0, 32, true},
        {"abc", 1, 2, false},   {"abc", 4, 8, false}, {"aB", 1, 32, false},
        {"a.b", 1, 32, false},  {"ñ", 1, 32, false},  {std::string_view("a\0", 2), 1, 32, false},
    };
    for (const Case& c : cases) EXPECT_EQ(OnlyOf(c.text, kKey, c.min, c.max), c.ok) << Quote(c.text);
    EXPECT_TRUE(OnlyOf("aZ9", {.lower = true, .upper = true, .digits = true}, 1, 3));
    EXPECT_TRUE(StartsLower("a1"));
    EXPECT_FALSE(StartsLower("1a"));
    EXPECT_FALSE(StartsLower(""));
}

TEST(Text, SimpleCaseMappings) {
    EXPECT_EQ(ToUpper("straße ñ"), "STRAßE Ñ");  // ß has no one-character capital
    EXPECT_EQ(ToLower("ÁRBOL\xFF"), "árbol\xFF");
    EXPECT_TRUE(EqualFold("Ñandú", "ñANDÚ"));
    EXPECT_TRUE(EqualFold("\u212A", "k"));  // Kelvin sign folds to k
    EXPECT_FALSE(EqualFold("ab", "abc"));
    EXPECT_FALSE(EqualFold("a\xFF", "a\xFE"));
    EXPECT_EQ(FoldCase("ΣΑΣ"), "σασ");
}

TEST(Text, QuoteEscapesWhatIsNotPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"hola", R"("hola")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
        {"\x7f\x01", R"("\x7f\x01")"},
        {"\xFF", R"("\xff")"},
        {"ñ €", "\"ñ €\""},
        {"\u00A0\u200B", R"("\u00a0\u200b")"},
        {"\U000E0001", R"("\U000e0001")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

}  // namespace
}  // namespace qv::base
