#include "domain/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::domain {
namespace {

TEST(Names, EveryC0ControlIsRefusedAndNothingElse) {
    for (int c = 0; c < 0x20; ++c) {
        std::string name = "Ana" + std::string(1, static_cast<char>(c)) + "Pérez";
        EXPECT_TRUE(HasControlCharacter(name)) << c;
    }
    // Accents, symbols, DEL and the other planes are names' business, not this rule's.
    for (std::string name : {"Ana Pérez", "Ñandú & Cía.", "Café ☕", "x\x7Fy", "漢字", "🙂", ""}) {
        EXPECT_FALSE(HasControlCharacter(name)) << name;
    }
    try {
        CheckName(std::string("caja\0admin", 10), "El nombre de usuario");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Status, 400);
        EXPECT_EQ(e.Code, "invalid-name");
        EXPECT_EQ(e.Message, "El nombre de usuario no puede llevar caracteres de control.");
    }
    EXPECT_NO_THROW(CheckName("Abarrotes Lupita", "El nombre de la tienda"));
}

}  // namespace
}  // namespace qv::domain
