#include "base/text.hpp"

#include <gtest/gtest.h>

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

TEST(Text, InvisibleCharactersAreRefusedBesideControlsButVisibleNeighboursPass) {
    struct Case {
        char32_t c;
        bool invisible;
    };
    const std::vector<Case> cases = {
        {0x202A, true},  {0x202E, true},   {0x2066, true},    {0x2069, true},  {0x200E, true},
        {0x200F, true},  {0x061C, true},   {0x200B, true},    {0x200C, true},  {0x200D, true},
        {0x2060, true},  {0x2064, true},   {0xFEFF, true},    {0x00AD, true},  {0x2028, true},
        {0x2029, true},  {0xFDD0, true},   {0xFDEF, true},    {0xFFFE, true},  {0xFFFF, true},
        {0x1FFFE, true}, {0x10FFFF, true}, {0x2065, false},   {0x2070, false}, {0x2027, false},
        {0x202F, false}, {0x200A, false},  {0xFDCF, false},   {0xFDF0, false}, {0xFFFD, false},
        {0xFEFE, false}, {0x1F642, false}, {0x10FFFD, false}, {0xA0, false},   {0xE9, false},
    };
    for (const Case& c : cases) {
        std::string text = "jefa";
        AppendRune(text, c.c);
        EXPECT_EQ(IsInvisible(c.c), c.invisible) << std::hex << static_cast<uint32_t>(c.c);
        EXPECT_EQ(HasControlOrInvisible(text), c.invisible) << Quote(text);
        EXPECT_FALSE(HasControl(text)) << Quote(text);
    }
    EXPECT_TRUE(HasControlOrInvisible("a\x1b"));
    EXPECT_FALSE(HasControlOrInvisible("a\nb\tc", U"\n\t"));
    EXPECT_TRUE(
        HasControlOrInvisible("a\nb\xe2\x80\xa8"
                              "c",
                              U"\n\t"));
    // A lone byte of a noncharacter's encoding is no character at all.
    EXPECT_FALSE(HasControlOrInvisible("\xef\xbf"));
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
