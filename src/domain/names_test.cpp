/*
 * Checks how names and other short texts are accepted, normalised, refused and compared with their
 * neighbours. The cases come from two tables, one read from a JSON file and one written here, and
 * each text goes through the keeping functions for names, user names and texts. Refusal runs such
 * a call and flattens a thrown error into one string, so acceptance and refusal are checked by the
 * same equality; FaultWord reduces that string to the word used in the JSON table. Later tests
 * cover stored values that come back unchanged and names that count as twins.
 */
#include "domain/names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::domain {
namespace {

// "status code message" of the refusal, or "" when the text passes.
std::string Refusal(const std::function<void()>& check) {
    // Only Error becomes text; an exception of another type leaves this function and fails the
    // test instead of passing for a refusal.
    try {
        // Whatever the checked function returns is lost here, so the tests of the kept text call
        // it directly.
        check();
        return "";
    } catch (const Error& e) {
        return std::to_string(e.Status) + " " + e.Code + " " + e.Message;
    }
}

// A case of the table the forms run too (web/src/components/nameCases.json):
// a text, or texts each repeated some times, and the fault each kind finds in it, in
// the forms' words ("" when it passes); and, for the server alone, a name beside
// which it is a twin or not.
struct nameRepeat {
    std::string Text;
    // Copies of Text to append; 0 or less appends none.
    int64_t Times = 0;
};
QV_JSON_FIELDS(nameRepeat, (Text, "text"), (Times, "times"))
QV_JSON_DEFINE(nameRepeat)

struct nameCase {
    // Shown in the trace of a failing case; it plays no part in the checks.
    std::string Note;
    std::string Text;
    // Appended after Text, in order, which keeps long inputs short in the table: Text "ab" with
    // "x" repeated 3 times gives "abxxx".
    std::vector<nameRepeat> Repeats;
    std::string AsName;
    std::string AsUserName;
    std::string AsText;
    // When empty, the twin check is skipped and Twin is not read.
    std::string Beside;
    bool Twin = false;
};
QV_JSON_FIELDS(nameCase, (Note, "note"), (Text, "text"), (Repeats, "repeats"), (AsName, "asName"),
               (AsUserName, "asUserName"), (AsText, "asText"), (Beside, "beside"), (Twin, "twin"))
QV_JSON_DEFINE(nameCase)

// The forms' word for the server's refusal.
std::string FaultWord(const std::string& refusal) {
    // Matched against the end of the refusal, because its start holds the status, the code and the
    // caller's label. None of these endings is the end of another, so the order of the pairs does
    // not matter.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"caracteres de control.", "control"},
        {"espacios especiales, solo el espacio común.", "space"},
        {"caracteres invisibles.", "invisible"},
        {"caracteres de uso privado o sin asignar.", "unassigned"},
        {"admite hasta 300 caracteres.", "chars"},
        {"ocupa más de 1200 bytes.", "bytes"},
        {"emoji.", "emoji"},
    };
    if (refusal.empty()) return "";
    for (const auto& [ending, word] : words) {
        if (refusal.ends_with(ending)) return word;
    }
    // A refusal with other wording comes back whole, so the failing comparison shows it.
    return "unknown refusal: " + refusal;
}

TEST(Names, TheTableOfNamesTheFormsRunToo) {
    const auto cases = base::json::Decode<std::vector<nameCase>>(base::ReadFile(QV_NAME_CASES));
    // With an almost empty table the loop would pass while checking next to nothing, so at least
    // 51 cases are required.
    ASSERT_GT(cases.size(), 50u);
    for (const nameCase& c : cases) {
        std::string text = c.Text;
        for (const nameRepeat& p : c.Repeats) {
            for (int64_t i = 0; i < p.Times; ++i) text += p.Text;
        }
        // Cut because repeats can make the text very long. The cut is at 80 bytes, not characters,
        // so it may split a multi-byte character.
        SCOPED_TRACE(c.Note + ": " + base::Quote(text.substr(0, 80)));
        EXPECT_EQ(FaultWord(Refusal([&] { KeepName(text, "El nombre"); })), c.AsName);
        EXPECT_EQ(FaultWord(Refusal([&] { KeepUserName(text, "El nombre de usuario"); })), c.AsUserName);
        EXPECT_EQ(FaultWord(Refusal([&] { KeepText(text, "El SKU"); })), c.AsText);
        if (!c.Beside.empty()) {
            // Asked both ways round: the answer must not depend on which name is given first.
            EXPECT_EQ(AreTwins(text, c.Beside), c.Twin) << base::Quote(c.Beside);
            EXPECT_EQ(AreTwins(c.Beside, text), c.Twin) << base::Quote(c.Beside);
        }
    }
}

TEST(Names, EachClassOfCharacterIsJudgedByOneRuleWithItsOwnWords) {
    // Covers the bytes 0x00 to 0x1F inside a name. Only the fact of a refusal matters here; the
    // table below checks the wording.
    for (int c = 0; c < 0x20; ++c) {
        // Built from a count and a character so that NUL becomes a real byte of the string instead
        // of ending it.
        const std::string name = "Ana" + std::string(1, static_cast<char>(c)) + "Pérez";
        EXPECT_NE(Refusal([&] { KeepName(name, "El nombre"); }), "") << c;
    }
    // The values index the words array in `want`, so both must keep the same order; None takes the
    // empty slot 0.
    enum Fault { None, Control, Space, Invisible, Emoji };
    struct Case {
        std::string text;
        Fault name;      // as a name and a text of one line (which lets odd spaces by)
        Fault userName;  // as a user name
        // Line feed, tab and odd spaces are let by there, while a carriage return or U+2028 is
        // still refused.
        bool lines;      // refused as a text of several lines
    };
    // The literal with \x9b is cut in two because a hex escape swallows each hex digit that
    // follows it, and the c of "csi" is one. The one with NUL is given its length, 4, or it would
    // end before the NUL.
    const std::vector<Case> cases = {
        {"Ana Pérez", None, None, false},
        {"Ñandú & Cía. ☕ 漢字 🙂 👍🏽 🇲🇽", None, Emoji, false},
        {"", None, None, false},
        {"Jose\u0301 \uFF21", None, None, false},  // a combining accent, a full-width letter
        {"del\x7f", Control, Control, true},
        {"c1\xc2\x9b"
         "csi",
         Control, Control, true},
        {"esc\x1b@", Control, Control, true},
        {std::string("nul\0", 4), Control, Control, true},
        {"uno\ndos\tfin", Control, Control, false},
        {"uno\r\ndos", Control, Control, true},
        {"uno\u2028dos", Control, Control, true},
        {"\u00A0sin romper", Space, Space, false},
        {"jefa\u2003", Space, Space, false},
        {"jefa\u202F", Space, Space, false},
        {"jefa\u200B", Invisible, Invisible, true},
        {"\uFEFFjefa", Invisible, Invisible, true},
        {"abc\u202E"
         "dcba",
         Invisible, Invisible, true},
        {"\u2067jefa\u2069", Invisible, Invisible, true},
        {"jefa\U000E0061", Invisible, Invisible, true},
        {"jef\u034Fa", Invisible, Invisible, true},
        {"jefa\uFE00", Invisible, Invisible, true},
        {"jefa\u180E", Invisible, Invisible, true},
        {"\u3164", Invisible, Invisible, true},
        {"jefa\u115F", Invisible, Invisible, true},
        {"jefa\uFFA0", Invisible, Invisible, true},
        {"\u2800jefa", Invisible, Invisible, true},
        {"jefa\uFFFF", Invisible, Invisible, true},
        // Joined emoji: one picture in names; user names take no emoji.
        {"Familia \U0001F468\u200D\U0001F469\u200D\U0001F467", None, Emoji, false},
        {"Amor \u2764\uFE0F", None, Emoji, false},
        {"Chef \U0001F468\u200D\U0001F355", Invisible, Emoji, true},
        {"Caf\u00E9\uFE0F", Invisible, Invisible, true},
    };
    // Builds the complete refusal, so status, code, label and wording are all compared. Control
    // with "invalid-name" and "El nombre de usuario" gives "400 invalid-name El nombre de usuario
    // no puede llevar caracteres de control."
    const auto want = [](Fault f, const std::string& code, const std::string& what) {
        const char* words[] = {"", "caracteres de control.", "espacios especiales, solo el espacio común.",
                               "caracteres invisibles.", "emoji."};
        return f == None ? std::string() : "400 " + code + " " + what + " no puede llevar " + words[f];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::Quote(c.text));
        EXPECT_EQ(Refusal([&] { KeepName(c.text, "El nombre del producto"); }),
                  want(c.name, "invalid-name", "El nombre del producto"));
        EXPECT_EQ(Refusal([&] { KeepUserName(c.text, "El nombre de usuario"); }),
                  want(c.userName, "invalid-name", "El nombre de usuario"));
        // A text of one line is expected to fail just as a name does, except that odd spaces pass,
        // so Space turns into no refusal.
        EXPECT_EQ(Refusal([&] { KeepText(c.text, "El SKU"); }),
                  want(c.name == Space ? None : c.name, "invalid-text", "El SKU"));
        // Compares only whether the text is refused, not the words of the refusal.
        EXPECT_EQ(!Refusal([&] { KeepLines(c.text, "La descripción"); }).empty(), c.lines);
    }
}

TEST(Names, NamesAreKeptInNFCAndAStoredOneIsKeptAsItIsUntilItChanges) {
    // One name in two spellings: é as a single code point, and e followed by a combining acute
    // accent.
    const std::string composed = "Jos\u00E9";
    const std::string decomposed = "Jose\u0301";
    EXPECT_EQ(KeepName(decomposed, "El nombre"), composed);
    EXPECT_EQ(KeepName(composed, "El nombre"), composed);
    EXPECT_EQ(KeepUserName(decomposed, "El nombre de usuario"), composed);
    // Left as stored: neither judged nor normalised.
    const std::string hidden = decomposed + "\u200B";
    // The third argument is the stored value. As a new name this one would be refused for its
    // zero-width space, and getting it back still decomposed shows that no normalising took place.
    EXPECT_EQ(KeepName(hidden, "El nombre", hidden), hidden);
    EXPECT_EQ(KeepUserName(hidden, "El nombre de usuario", hidden), hidden);
    EXPECT_EQ(Refusal([&] { KeepText("A\u200B1", "El SKU", "A\u200B1"); }), "");
    EXPECT_EQ(Refusal([&] { KeepLines("uno\u202Edos", "La nota", "uno\u202Edos"); }), "");
    // Changed, the name is judged again, whatever it was.
    EXPECT_EQ(Refusal([&] { KeepName(hidden + "x", "El nombre", hidden); }),
              "400 invalid-name El nombre no puede llevar caracteres invisibles.");
    // Both texts hold the same zero-width space and differ only in the last digit; that difference
    // is enough to end the exemption.
    EXPECT_EQ(Refusal([&] { KeepText("A\u200B2", "El SKU", "A\u200B1"); }),
              "400 invalid-text El SKU no puede llevar caracteres invisibles.");
    // The typed, composed form is returned rather than the equivalent stored one, so saving a name
    // again in that form moves it to NFC.
    EXPECT_EQ(KeepName(composed, "El nombre", decomposed), composed);
}

TEST(Names, AStoredValueWithWhiteSpaceAroundItIsComparedBeforeItIsTidied) {
    // What a save path tidies away (the blanks around a name, a no-break
    // space folded to a blank) must not make a stored value look changed.
    const std::string presentation = " Pres\u200BB";
    // Like the value above, this has blanks its Tidy mode would alter and a zero-width space that
    // would be refused, so tidying or judging it before the comparison would show.
    const std::string customer = "Mar\u00EDa\u00A0L\u00F3pez\u200B";
    EXPECT_EQ(KeepName(presentation, "El nombre", presentation, Tidy::Trim), presentation);
    EXPECT_EQ(KeepName(customer, "El nombre", customer, Tidy::Collapse), customer);
    EXPECT_EQ(KeepText(" Ac\u200Bme ", "El valor", " Ac\u200Bme ", Tidy::Trim), " Ac\u200Bme ");
    EXPECT_EQ(KeepLines("uno\u200B\n", "La nota", "uno\u200B\n", Tidy::Trim), "uno\u200B\n");
    // Changed, it is tidied, then judged.
    EXPECT_EQ(KeepName("  Mar\u00EDa \u00A0 L\u00F3pez ", "El nombre", customer, Tidy::Collapse),
              "Mar\u00EDa L\u00F3pez");
    // Trim removes the leading blank, but the zero-width space sits inside the name and remains to
    // be refused.
    EXPECT_EQ(Refusal([&] { KeepName(" Pres\u200BC", "El nombre", presentation, Tidy::Trim); }),
              "400 invalid-name El nombre no puede llevar caracteres invisibles.");
    // A kind's own limit comes before the bounds of every name.
    const Error tooLong = BadRequest("role-name-too-long", "largo");
    // 61 characters break the kind's limit of 60 though they are far below the general 300, so the
    // kind's own error is expected. The last argument holds that limit and a pointer to the error,
    // which must outlive the call.
    EXPECT_EQ(Refusal([&] {
                  KeepName(std::string(61, 'a'), "El nombre", std::nullopt, Tidy::Trim, {60, &tooLong});
              }),
              "400 role-name-too-long largo");
    // With no limit of the kind's own, 400 letters meet the general bound of 300 characters; at
    // 400 bytes they are still within the 1200 allowed.
    EXPECT_EQ(Refusal([&] { KeepName(std::string(400, 'a'), "El nombre"); }),
              "400 name-too-long El nombre admite hasta 300 caracteres.");
}

TEST(Names, ATwinSharesAKeyWithItsNameAndARefusalNamesTheTwin) {
    // Pairs that differ in case and outer blanks, in Cyrillic or Greek look-alikes (U+0430 for a,
    // U+039D for N), in the ligature U+FB01, or in characters such as the zero-width space.
    const std::vector<std::pair<std::string, std::string>> twins = {
        {"jefa", " JEFA "},     {"jefa", "jef\u0430"},
        {"JUAN", "JUA\u039D"},  {"TOM", "\u0422\u041E\u041C"},
        {"fina", "\uFB01na"},   {"jefa", "jefa\u200B\uFFF9"},
        {"Rojo", "Rojo\uFFFC"},
    };
    for (const auto& [a, b] : twins) {
        ASSERT_TRUE(AreTwins(a, b)) << base::Quote(a) << " " << base::Quote(b);
        const NameKeys ka = KeysOf(a);
        const NameKeys kb = KeysOf(b);
        // One key in common is enough. A pair that AreTwins accepts with neither key equal would
        // be missed by a search on keys.
        EXPECT_TRUE(ka.Folded == kb.Folded || ka.Shape == kb.Shape)
            << base::Quote(a) << " " << base::Quote(b);
    }
    EXPECT_FALSE(NameKeyVersion().empty());

    const Error taken = NewError(409, "role-name-taken", "Ya existe un rol con ese nombre.");
    // NameClash hands its error back instead of throwing it, so Refusal does not fit; this writes
    // the same form, with "" for no clash.
    const auto clash = [&](std::string_view name, std::string_view other) {
        const std::optional<Error> e = NameClash(name, other, taken, "un rol");
        return e ? std::to_string(e->Status) + " " + e->Code + " " + e->Message : "";
    };
    // Names that differ only in case keep the message of `taken`.
    EXPECT_EQ(clash("CAJA", "Caja"), "409 role-name-taken Ya existe un rol con ese nombre.");
    EXPECT_EQ(clash("Cajero", "cajero"), "409 role-name-taken Ya existe un rol con ese nombre.");
    // With a Cyrillic а the names look the same but are spelled differently, so the message quotes
    // the existing one; status and code still come from `taken`.
    EXPECT_EQ(clash("C\u0430ja", "Caja"),
              "409 role-name-taken Ya existe un rol que se confunde con este: «Caja».");
    EXPECT_EQ(clash("\uFF23\uFF41\uFF4A\uFF41", "Caja"),
              "409 role-name-taken Ya existe un rol que se confunde con este: «Caja».");
    // A final l and a 1 resemble each other, yet they do not make a clash.
    EXPECT_EQ(clash("Caja l", "Caja 1"), "");
}

TEST(Names, TheIdeographicSpaceIsABlankInEveryKindOfName) {
    const std::string typed = "\u5C71\u7530\u3000\u592A\u90CE";
    const std::string kept = "\u5C71\u7530 \u592A\u90CE";
    // Tidy::None is included because the ideographic space must become a common one even when no
    // tidying is asked for.
    for (Tidy tidy : {Tidy::None, Tidy::Trim, Tidy::Collapse}) {
        EXPECT_EQ(KeepName(typed, "El nombre", std::nullopt, tidy), kept);
        EXPECT_EQ(KeepUserName(typed, "El nombre de usuario", std::nullopt, tidy), kept);
        // Blanks at both ends separate the modes: None leaves a common space on each side, the
        // other two remove them.
        EXPECT_EQ(KeepName("\u3000" + typed + "\u3000", "El nombre", std::nullopt, tidy),
                  tidy == Tidy::None ? " " + kept + " " : kept);
    }
    // Stored so, it is kept as it is; a text keeps it as layout.
    EXPECT_EQ(KeepName(typed, "El nombre", typed), typed);
    EXPECT_EQ(KeepText(typed, "El SKU"), typed);
    // U+FE0F follows a character with an emoji form here, so the fault is the emoji; after a plain
    // é, as in the table above, the same selector counts as invisible.
    EXPECT_EQ(Refusal([&] { KeepUserName("Caf\u00E9\u2615\uFE0F", "El nombre de usuario"); }),
              "400 invalid-name El nombre de usuario no puede llevar emoji.");
}

}  // namespace
}  // namespace qv::domain
