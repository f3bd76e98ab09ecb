#include "domain/names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace qv::domain {
namespace {

// "status code message" of the refusal, or "" when the text passes.
std::string Refusal(const std::function<void()>& check) {
    try {
        check();
        return "";
    } catch (const Error& e) {
        return std::to_string(e.Status) + " " + e.Code + " " + e.Message;
    }
}

TEST(Names, EachClassOfCharacterIsJudgedByOneRuleWithItsOwnWords) {
    for (int c = 0; c < 0x20; ++c) {
        const std::string name = "Ana" + std::string(1, static_cast<char>(c)) + "Pérez";
        EXPECT_NE(Refusal([&] { KeepName(name, "El nombre"); }), "") << c;
    }
    enum Fault { None, Control, Space, Invisible };
    struct Case {
        std::string text;
        Fault name;      // as a name and a text of one line (which lets odd spaces by)
        Fault userName;  // as a user name
        bool lines;      // refused as a text of several lines
    };
    const std::vector<Case> cases = {
        {"Ana Pérez", None, None, false},
        {"Ñandú & Cía. ☕ 漢字 🙂 👍🏽 🇲🇽", None, None, false},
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
        {"jefa\u3000", Space, Space, false},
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
        // Joined emoji: one picture in names, never in user names.
        {"Familia \U0001F468\u200D\U0001F469\u200D\U0001F467", None, Invisible, false},
        {"Amor \u2764\uFE0F", None, Invisible, false},
        {"Chef \U0001F468\u200D\U0001F355", Invisible, Invisible, true},
        {"Caf\u00E9\uFE0F", Invisible, Invisible, true},
    };
    const auto want = [](Fault f, const std::string& code, const std::string& what) {
        const char* words[] = {"", "caracteres de control.", "espacios especiales, solo el espacio común.",
                               "caracteres invisibles."};
        return f == None ? std::string() : "400 " + code + " " + what + " no puede llevar " + words[f];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::Quote(c.text));
        EXPECT_EQ(Refusal([&] { KeepName(c.text, "El nombre del producto"); }),
                  want(c.name, "invalid-name", "El nombre del producto"));
        EXPECT_EQ(Refusal([&] { KeepUserName(c.text, "El nombre de usuario"); }),
                  want(c.userName, "invalid-name", "El nombre de usuario"));
        EXPECT_EQ(Refusal([&] { CheckText(c.text, "El SKU"); }),
                  want(c.name == Space ? None : c.name, "invalid-text", "El SKU"));
        EXPECT_EQ(Refusal([&] { CheckLines(c.text, "La descripción"); }) != "", c.lines);
    }
}

TEST(Names, NamesAreKeptInNFCAndAStoredOneIsKeptAsItIsUntilItChanges) {
    const std::string composed = "Jos\u00E9";
    const std::string decomposed = "Jose\u0301";
    EXPECT_EQ(KeepName(decomposed, "El nombre"), composed);
    EXPECT_EQ(KeepName(composed, "El nombre"), composed);
    EXPECT_EQ(KeepUserName(decomposed, "El nombre de usuario"), composed);
    // Left as stored: neither judged nor normalised.
    const std::string hidden = decomposed + "\u200B";
    EXPECT_EQ(KeepName(hidden, "El nombre", hidden), hidden);
    EXPECT_EQ(KeepUserName(hidden, "El nombre de usuario", hidden), hidden);
    EXPECT_EQ(Refusal([&] { CheckText("A\u200B1", "El SKU", "A\u200B1"); }), "");
    EXPECT_EQ(Refusal([&] { CheckLines("uno\u202Edos", "La nota", "uno\u202Edos"); }), "");
    // Changed, the name is judged again, whatever it was.
    EXPECT_EQ(Refusal([&] { KeepName(hidden + "x", "El nombre", hidden); }),
              "400 invalid-name El nombre no puede llevar caracteres invisibles.");
    EXPECT_EQ(Refusal([&] { CheckText("A\u200B2", "El SKU", "A\u200B1"); }),
              "400 invalid-text El SKU no puede llevar caracteres invisibles.");
    EXPECT_EQ(KeepName(composed, "El nombre", decomposed), composed);
}

}  // namespace
}  // namespace qv::domain
