#include "domain/names.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::domain {
namespace {

// "code message" of the refusal, or "" when the text passes.
std::string Refusal(const std::function<void()>& check) {
    try {
        check();
        return "";
    } catch (const Error& e) {
        return std::to_string(e.Status) + " " + e.Code + " " + e.Message;
    }
}

TEST(Names, C0DelAndC1AreRefusedInNamesAndTextsAndLinesKeepLineFeedsAndTabs) {
    for (int c = 0; c < 0x20; ++c) {
        EXPECT_TRUE(HasControlCharacter("Ana" + std::string(1, static_cast<char>(c)) + "Pérez")) << c;
    }
    struct Case {
        std::string text;
        bool name;   // refused as a name and as a text of one line
        bool lines;  // refused as a text of several lines
    };
    const std::vector<Case> cases = {
        {"Ana Pérez", false, false},
        {"Ñandú & Cía. ☕ 漢字 🙂", false, false},
        {"", false, false},
        {"del\x7f", true, true},
        {"c1\xc2\x9b"
         "csi",
         true, true},
        {"Tienda\xc2\x85x", true, true},
        {"esc\x1b@", true, true},
        {std::string("nul\0", 4), true, true},
        {"uno\ndos\tfin", true, false},
        {"uno\r\ndos", true, true},
        {"\xc2\xa0sin romper", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(
            Refusal([&] { CheckName(c.text, "El nombre del producto"); }),
            c.name ? "400 invalid-name El nombre del producto no puede llevar caracteres de control." : "");
        EXPECT_EQ(Refusal([&] { CheckText(c.text, "El SKU"); }),
                  c.name ? "400 invalid-text El SKU no puede llevar caracteres de control." : "");
        EXPECT_EQ(Refusal([&] { CheckLines(c.text, "La descripción"); }),
                  c.lines ? "400 invalid-text La descripción no puede llevar caracteres de control." : "");
    }
}

}  // namespace
}  // namespace qv::domain
