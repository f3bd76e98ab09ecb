// Names of the shop's things refuse control characters, wherever they are given.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/settings.hpp"
#include "service/catalog_test_util.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/roles.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class NamesTest : public testing::CatalogTest {};

TEST_F(NamesTest, ControlCharactersAreRefusedInTheNamesOfTheShopsThings) {
    struct Case {
        std::string what;
        std::function<void(const std::string& name)> give;
    };
    const std::vector<Case> cases = {
        {"El nombre del cliente", [&](const std::string& n) { s_->Customers->Create(&user_, {.Name = n}); }},
        {"El nombre del producto",
         [&](const std::string& n) {
             domain::NewProduct p = NewProduct("Jabón");
             p.Name = n;
             s_->Products->Create(&user_, p);
         }},
        {"El nombre del proveedor",
         [&](const std::string& n) {
             domain::NewProvider p;
             p.Name = n;
             s_->Providers->Create(p);
         }},
        {"El nombre del rol",
         [&](const std::string& n) { s_->Roles->Create({n, std::vector<std::string>{"users"}}); }},
        {"El nombre de la tienda",
         [&](const std::string& n) {
             domain::ConfigData c;
             c.Name = n;
             s_->Config->SaveConfig(c);
         }},
    };
    const int64_t roles = Int("SELECT COUNT(*) FROM roles");
    const int64_t settings = Int("SELECT COUNT(*) FROM settings");
    const std::vector<std::string> names = {std::string("Ab\0c", 4), std::string("Ab\x01") + "c", "A\tb",
                                            std::string("Ab\x1f") + "c"};
    for (const Case& c : cases) {
        for (const std::string& name : names) {
            // Tabs inside a customer's name are made blanks before the rule looks.
            if (c.what == "El nombre del cliente" && name == "A\tb") continue;
            EXPECT_EQ(ErrorOf([&] { c.give(name); }),
                      "invalid-name 400 " + c.what + " no puede llevar caracteres de control.")
                << c.what << " " << base::Quote(name);
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customers"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM providers"), 1);  // the fixture's own
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), roles);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM settings"), settings);
    // Accents and symbols stay welcome.
    EXPECT_EQ(s_->Customers->Create(&user_, {.Name = "Ñandú & Cía. ☕"}).Name, "Ñandú & Cía. ☕");
}

}  // namespace
}  // namespace qv::service
