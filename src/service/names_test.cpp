// Names and texts of the shop's things refuse control characters, wherever they are given.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "domain/custom_fields.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/inventory.hpp"
#include "domain/settings.hpp"
#include "service/cash.hpp"
#include "service/catalog_test_util.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/field_values.hpp"
#include "service/lot_rule.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/roles.hpp"
#include "service/stock.hpp"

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
        {"La razón social",
         [&](const std::string& n) {
             domain::NewProvider p;
             p.Name = "Otro";
             p.Phone = "5512345678";
             p.LegalName = n;
             s_->Providers->Create(p);
         }},
        {"El nombre de la presentación",
         [&](const std::string& n) { s_->Presentations->Create({.ProductId = "x", .Name = n}); }},
        {"El nombre del rol",
         [&](const std::string& n) {
             s_->Roles->Create({n, std::vector<std::string>{"users"}});
         }},
        {"El nombre de la tienda",
         [&](const std::string& n) {
             domain::ConfigData c;
             c.Name = n;
             s_->Config->SaveConfig(c);
         }},
    };
    const int64_t roles = Int("SELECT COUNT(*) FROM roles");
    const int64_t settings = Int("SELECT COUNT(*) FROM settings");
    const std::vector<std::string> names = {std::string("Ab\0c", 4),
                                            std::string("Ab\x01") + "c",
                                            "A\tb",
                                            std::string("Ab\x1f") + "c",
                                            "del\x7f",
                                            "c1\xc2\x9b"
                                            "csi",
                                            "Tienda\xc2\x85x"};
    for (const Case& c : cases) {
        for (const std::string& name : names) {
            // Blanks inside a customer's name (a tab, a next-line) are made spaces before the rule looks.
            if (c.what == "El nombre del cliente" && (name == "A\tb" || name == "Tienda\xc2\x85x")) continue;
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

TEST_F(NamesTest, ControlCharactersAreRefusedInTheShopsTextsAndLinesKeepTheirBreaks) {
    enum Kind {
        Line,      // one line
        Lines,     // line feeds and tabs pass
        Collapsed  // every run of blanks becomes one space first
    };
    struct Case {
        std::string what;
        Kind kind;
        std::function<void(const std::string& text)> give;
    };
    domain::CustomFieldDef color;
    color.Label = "Color";
    color.Type = std::string(domain::FieldTypeText);
    const std::vector<Case> cases = {
        {"La descripción", Lines,
         [&](const std::string& t) {
             domain::NewProduct p = NewProduct("Jabón");
             p.Description = t;
             s_->Products->Create(&user_, p);
         }},
        {"El SKU", Line,
         [&](const std::string& t) {
             domain::NewProduct p = NewProduct("Jabón");
             p.Sku = t;
             s_->Products->Create(&user_, p);
         }},
        {"La nota", Lines,
         [&](const std::string& t) {
             domain::NewProvider p;
             p.Name = "Prov " + base::Quote(t);
             p.Phone = "5512345678";
             p.Note = t;
             s_->Providers->Create(p);
         }},
        {"La nota", Lines,
         [&](const std::string& t) { s_->Customers->Create(&user_, {.Name = "Ana", .Note = t}); }},
        {"La dirección", Line,
         [&](const std::string& t) {
             domain::ConfigData c;
             c.Name = "Tienda";
             c.Address = t;
             s_->Config->SaveConfig(c);
         }},
        {"El pie del ticket", Lines,
         [&](const std::string& t) {
             domain::ConfigData c;
             c.Name = "Tienda";
             c.ReceiptFooter = t;
             s_->Config->SaveConfig(c);
         }},
        {"El código de barras", Line,
         [&](const std::string& t) {
             s_->Presentations->Create({.ProductId = "x", .Name = "Caja", .Barcode = t});
         }},
        {"El motivo", Collapsed, [&](const std::string& t) { validateCashMovement("in", 100, t); }},
        {"El motivo", Collapsed,
         [&](const std::string& t) {
             s_->Stock->Move(&user_, {.ProductId = "x", .Kind = "adjust", .DeltaMilli = 1000, .Reason = t});
         }},
        {"El lote", Line, [&](const std::string& t) { normalizeLot(t, std::nullopt); }},
        {"La nota", Collapsed, [&](const std::string& t) { ledgerNote(t, false); }},
        {"El valor de «Color»", Line, [&](const std::string& t) { canonicalFieldValue(t, "", color); }},
    };
    const std::vector<std::string> texts = {"a\x1b@b",     "a\x1dVb",       "del\x7f",
                                            "csi\xc2\x9b", "uno\ndos\tfin", "uno\r\ndos"};
    for (const Case& c : cases) {
        for (const std::string& text : texts) {
            const bool breaks = text.find_first_of("\n\t\r") != std::string::npos;
            const bool passes =
                breaks && (c.kind == Collapsed || (c.kind == Lines && text.find('\r') == std::string::npos));
            const std::string got = ErrorOf([&] { c.give(text); });
            if (passes) {
                EXPECT_EQ(got.find("invalid-text"), std::string::npos)
                    << c.what << " " << base::Quote(text) << ": " << got;
            } else {
                EXPECT_EQ(got, "invalid-text 400 " + c.what + " no puede llevar caracteres de control.")
                    << c.what << " " << base::Quote(text);
            }
        }
    }
}

}  // namespace
}  // namespace qv::service
