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

TEST(Names, ControlAndInvisibleCharactersAreRefusedAndLinesKeepLineFeedsAndTabs) {
    for (int c = 0; c < 0x20; ++c) {
        const std::string name = "Ana" + std::string(1, static_cast<char>(c)) + "Pérez";
        EXPECT_NE(Refusal([&] { CheckName(name, "El nombre"); }), "") << c;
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
        {"Jose\xcc\x81 \xef\xbc\xa1", false, false},  // a combining accent, a full-width letter
        {"jefa\xe2\x80\x8b", true, true},             // zero width space
        {"jefa\xe2\x80\x8d", true, true},             // zero width joiner
        {"\xef\xbb\xbfjefa", true, true},             // byte order mark
        {"\xe2\x81\xa0jefa", true, true},             // word joiner
        {"abc\xe2\x80\xae"
         "dcba",
         true, true},                                  // right-to-left override
        {"\xe2\x80\xaajefa\xe2\x80\xac", true, true},  // embedding and its pop
        {"\xe2\x81\xa7jefa\xe2\x81\xa9", true, true},  // first-strong isolate and its pop
        {"uno\xe2\x80\xa8"
         "dos",
         true, true},  // line separator
        {"uno\xe2\x80\xa9"
         "dos",
         true, true},                          // paragraph separator
        {"jefa\xef\xbf\xbe", true, true},      // noncharacter U+FFFE
        {"jefa\xef\xbf\xbf", true, true},      // noncharacter U+FFFF
        {"jefa\xef\xb7\x90", true, true},      // noncharacter U+FDD0
        {"jefa\xf0\x9f\xbf\xbf", true, true},  // noncharacter U+1FFFF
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
