// Names and texts of the shop's things refuse control and invisible characters, wherever they are
// given; names stored before the rule are still read.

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
#include "service/entities.hpp"
#include "service/field_values.hpp"
#include "service/fields.hpp"
#include "service/lot_rule.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/roles.hpp"
#include "service/stock.hpp"
#include "service/users.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class NamesTest : public testing::CatalogTest {};

// Whether `text`'s only offence is white space other than a blank, which the
// folded texts turn into one blank.
bool foldsToBlanks(const std::string& text) {
    for (std::string_view space : {"\t", "\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        if (text.find(space) != std::string::npos) return true;
    }
    return false;
}

TEST_F(NamesTest, ControlAndInvisibleCharactersAreRefusedInTheNamesOfTheShopsThings) {
    struct Case {
        std::string what;
        std::function<void(const std::string& name)> give;
        bool folds = false;  // runs of white space become one blank, as the folded texts test shows
    };
    const std::vector<Case> cases = {
        {"El nombre del cliente", [&](const std::string& n) { s_->Customers->Create(&user_, {.Name = n}); },
         true},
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
        {"El nombre de usuario",
         [&](const std::string& n) {
             s_->Users->Create(&user_, {n, "Jefa", false, "cashier", "clave-1"});
         }},
        {"El nombre completo",
         [&](const std::string& n) {
             s_->Users->Create(&user_, {"jefa", n, false, "cashier", "clave-1"});
         }},
        {"El nombre del producto",
         [&](const std::string& n) {
             SetModule("kits", true);
             s_->Kits->Create(&user_, KitInput(n, {}));
         }},
        {"El nombre del campo",
         [&](const std::string& n) { s_->Fields->Create("product", {.Label = n, .Type = "text"}); }, true},
        {"El nombre de la entidad",
         [&](const std::string& n) { s_->Entities->Register("acme", "orders", n); }, true},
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
                                            "Tienda\xc2\x85x",
                                            "jefa\xe2\x80\x8b",  // zero width space
                                            "\xe2\x80\xae"
                                            "afej",                          // right-to-left override
                                            "jefa\xef\xbb\xbf",              // byte order mark
                                            "\xe2\x81\xa6jefa\xe2\x81\xa9",  // an isolate
                                            "uno\xe2\x80\xa8"
                                            "dos",                // line separator
                                            "jefa\xef\xbf\xbf"};  // a noncharacter
    for (const Case& c : cases) {
        for (const std::string& name : names) {
            if (c.folds && foldsToBlanks(name)) continue;
            EXPECT_EQ(ErrorOf([&] { c.give(name); }),
                      "invalid-name 400 " + c.what + " no puede llevar caracteres de control.")
                << c.what << " " << base::Quote(name);
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customers"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM providers"), 1);  // the fixture's own
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), roles);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users"), 1);  // the fixture's own
    EXPECT_EQ(Int("SELECT COUNT(*) FROM custom_field_defs"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM entities WHERE owner = 'acme'"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM settings"), settings);
    // Accents and symbols stay welcome.
    EXPECT_EQ(s_->Customers->Create(&user_, {.Name = "Ñandú & Cía. ☕"}).Name, "Ñandú & Cía. ☕");
}

TEST_F(NamesTest, ControlAndInvisibleCharactersAreRefusedInTheShopsTextsAndLinesKeepTheirBreaks) {
    enum Kind {
        Line,    // one line
        Lines,   // line feeds and tabs pass
        Folded,  // every run of white space becomes one blank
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
        {"El motivo", Folded, [&](const std::string& t) { validateCashMovement("in", 100, t); }},
        {"El motivo", Folded,
         [&](const std::string& t) {
             s_->Stock->Move(&user_, {.ProductId = "x", .Kind = "adjust", .DeltaMilli = 1000, .Reason = t});
         }},
        {"El lote", Line, [&](const std::string& t) { normalizeLot(t, std::nullopt); }},
        {"La nota", Folded, [&](const std::string& t) { ledgerNote(t, false); }},
        {"El valor de «Color»", Line, [&](const std::string& t) { canonicalFieldValue(t, "", color); }},
    };
    const std::vector<std::string> texts = {"a\x1b@b",
                                            "a\x1dVb",
                                            "del\x7f",
                                            "csi\xc2\x9b",
                                            "uno\ndos\tfin",
                                            "uno\r\ndos",
                                            "uno\xe2\x80\x8b"
                                            "dos",
                                            "uno\xe2\x80\xae"
                                            "dos",
                                            "uno\xe2\x80\xa9"
                                            "dos",
                                            "uno\xef\xbf\xbe"};
    for (const Case& c : cases) {
        for (const std::string& text : texts) {
            const bool breaks = text.find_first_of("\n\t\r") != std::string::npos;
            const bool passes = (breaks && c.kind == Lines && text.find('\r') == std::string::npos) ||
                                (c.kind == Folded && foldsToBlanks(text));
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

TEST_F(NamesTest, RunsOfWhiteSpaceInTheFoldedTextsBecomeOneBlank) {
    const std::string productId = Product("Jabón");
    struct Field {
        std::string refusal;
        std::function<std::string(const std::string&)> keep;  // what is stored of the text
    };
    const std::vector<Field> fields = {
        {"invalid-name 400 El nombre del cliente no puede llevar caracteres de control.",
         [&](const std::string& t) { return s_->Customers->Create(&user_, {.Name = t}).Name; }},
        {"invalid-text 400 El motivo no puede llevar caracteres de control.",
         [&](const std::string& t) { return validateCashMovement("in", 100, t); }},
        {"invalid-text 400 El motivo no puede llevar caracteres de control.",
         [&](const std::string& t) {
             const domain::StockMoveRequest move{
                 .ProductId = productId, .Kind = "adjust", .DeltaMilli = 1000, .Reason = t};
             return s_->Stock->Move(&user_, move).Move->Reason;
         }},
        {"invalid-text 400 La nota no puede llevar caracteres de control.",
         [&](const std::string& t) { return ledgerNote(t, false); }},
    };
    struct Text {
        std::string text;
        std::optional<std::string> kept;  // none: refused
    };
    const std::vector<Text> texts = {
        {"uno\ndos", "uno dos"},
        {"uno\rdos", "uno dos"},
        {"uno\r\ndos", "uno dos"},
        {"uno\tdos", "uno dos"},
        {"uno\xc2\x85"
         "dos",
         "uno dos"},
        {"uno\xe2\x80\xa8"
         "dos",
         "uno dos"},
        {" \tuno  dos\r\n", "uno dos"},
        {"uno\xc2\xa0\xc2\xa0 dos", "uno dos"},
        {"uno\xe2\x80\x8b"
         "dos",
         std::nullopt},
        {"uno \x1b dos", std::nullopt},
    };
    for (const Field& f : fields) {
        for (const Text& t : texts) {
            std::string kept;
            const std::string got = ErrorOf([&] { kept = f.keep(t.text); });
            if (t.kept) {
                EXPECT_EQ(got, "") << f.refusal << " " << base::Quote(t.text);
                EXPECT_EQ(kept, *t.kept) << f.refusal << " " << base::Quote(t.text);
            } else {
                EXPECT_EQ(got, f.refusal) << base::Quote(t.text);
            }
        }
    }
}

TEST_F(NamesTest, StoredNamesAreStillReadAndARenameMustPassTheRule) {
    const std::string hidden = "Jabón\xe2\x80\x8b";
    const std::string productId = Product("Jabón");
    Exec("UPDATE products SET name = ? WHERE id = ?", {hidden, productId});
    const domain::ProductPage page = s_->Products->Page({});
    ASSERT_EQ(page.Items.size(), 1u);
    EXPECT_EQ(page.Items[0].Name, hidden);
    EXPECT_EQ(s_->Products->SetArchived(&user_, productId, true).Name, hidden);

    domain::DataProduct same = Same(productId);
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, same); }),
              "invalid-name 400 El nombre del producto no puede llevar caracteres de control.");
    same.Name = "Jabón";
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, same); }), "");
    EXPECT_EQ(Get(productId).Name, "Jabón");

    // The field list is saved whole: a label left as stored does not stop the others.
    const std::string color = Field("product", "Color\xe2\x80\xae", "text");
    const std::string size = Field("product", "Talla", "text");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla", {}}, {color, "Color\xe2\x80\xae", {}}});
              }),
              "");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla\xe2\x80\x8b", {}}, {color, "Color", {}}});
              }),
              "invalid-name 400 El nombre del campo no puede llevar caracteres de control.");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla", {}}, {color, "Color", {}}});
              }),
              "");
    EXPECT_EQ(Rows("SELECT label FROM custom_field_defs WHERE entity = 'product' ORDER BY position"),
              (std::vector<std::string>{"Talla", "Color"}));
}

}  // namespace
}  // namespace qv::service
