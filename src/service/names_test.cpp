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
#include "service/profile.hpp"
#include "service/providers.hpp"
#include "service/roles.hpp"
#include "service/stock.hpp"
#include "service/users.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// ErrorOf gives a refusal as its code, status and message, and an empty string when nothing was
// thrown, which is what the tests below compare. Rows the services would refuse are planted with
// Exec or straight through the repositories.
class NamesTest : public testing::CatalogTest {};

// Whether `text` holds white space other than a blank, which the folded
// texts turn into one blank.
bool foldsToBlanks(const std::string& text) {
    // No step in the header: r.size moves i past the whole code point, so a space of several
    // bytes, such as U+2028 with its three, is read as one.
    for (size_t i = 0; i < text.size();) {
        const base::Rune r = base::DecodeRune(text, i);
        if (r.value != ' ' && base::IsSpace(r.value)) return true;
        i += r.size;
    }
    return false;
}

TEST_F(NamesTest, ControlAndInvisibleCharactersAreRefusedInTheNamesOfTheShopsThings) {
    struct Case {
        std::string what;
        std::function<void(const std::string& name)> give;
        bool folds = false;     // runs of white space become one blank, as the folded texts test shows
        bool userName = false;  // no joined emoji either
    };
    // Each case names what the refusal must call the thing and hands the name to the service that
    // saves it. The presentation points at a made-up product id, "x", so for a refused name the
    // rule must speak before the product is looked up.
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
         },
         false, true},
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
    // Taken before the loop because the role case does add one role, the family name, which the
    // count at the end allows for.
    const int64_t roles = Int("SELECT COUNT(*) FROM roles");
    const std::string control = "caracteres de control.";
    const std::string invisible = "caracteres invisibles.";
    const std::string space = "espacios especiales, solo el espacio común.";
    // Man, woman and girl tied by U+200D. The joiner is invisible by itself, yet passes inside
    // this emoji; between man and pizza, in the Chef name below, it is refused.
    const std::string family = "Familia \U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Each name goes with the words that must end its refusal; empty words mean it is taken. The
    // name with a NUL needs its length, 4, or the string would stop at Ab. Literals are split
    // after \x01 and \x9b because a hex escape swallows the hex digits that follow: \x01c would be
    // one escape.
    const std::vector<std::pair<std::string, std::string>> names = {
        {std::string("Ab\0c", 4), control},
        {"Ab\x01"
         "c",
         control},
        {"A\tb", control},
        {"del\x7f", control},
        {"c1\xc2\x9b"
         "csi",
         control},
        {"Tienda\xc2\x85x", control},
        {"uno\u2028dos", control},
        {"jefa\u200B", invisible},
        {"\u202E"
         "afej",
         invisible},
        {"jefa\uFEFF", invisible},
        {"\u2066jefa\u2069", invisible},
        {"jefa\uFFFF", invisible},
        {"jefa\U000E0061", invisible},
        {"je\u034Ffa", invisible},
        {"jefa\uFE00", invisible},
        {"jefa\u180E", invisible},
        {"jefa\u3164", invisible},
        {"jefa\u115F", invisible},
        {"jefa\uFFA0", invisible},
        {"jefa\u2800", invisible},
        {"Chef \U0001F468\u200D\U0001F355", invisible},
        {"jefa\u00A0x", space},
        {"jefa\u2007x", space},
        {family, ""},
    };
    for (const Case& c : cases) {
        for (const auto& [name, words] : names) {
            // These kinds turn such white space into a blank before the rule applies, so a tab is
            // no fault there: A, tab, b would be kept as "A b".
            if (c.folds && foldsToBlanks(name)) continue;
            const bool emoji = name == family || name.starts_with("Chef");
            // A user name takes no joined emoji, whether the sequence is a real one or not: both
            // the family and the Chef name end in "emoji." there, while the other kinds take the
            // family and refuse the Chef name as invisible.
            const std::string refused = c.userName && emoji ? "emoji." : words;
            const std::string got = ErrorOf([&] { c.give(name); });
            if (refused.empty()) {
                // Passed the rule; the request may still lack something else.
                EXPECT_EQ(got.find("invalid-name"), std::string::npos) << c.what << ": " << got;
            } else {
                EXPECT_EQ(got, "invalid-name 400 " + c.what + " no puede llevar " + refused)
                    << c.what << " " << base::Quote(name);
            }
        }
    }
    // The family name is the one name in the table that may be stored. These counts must come
    // before the customer Ñandú is created below, or the first would find it.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM customers WHERE name <> ?", {family}), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products WHERE name <> ?", {family}), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), roles + 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users"), 2);  // the fixture's own, a full name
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
    // A definition built by hand, not saved: canonicalFieldValue takes it directly, and its label
    // is what the refusal quotes.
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
             p.Name = "Prov " + std::to_string(std::hash<std::string>{}(t));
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
             // The product id is made up, so a refused reason must be caught before the product is
             // looked up.
             s_->Stock->Move(&user_, {.ProductId = "x", .Kind = "adjust", .DeltaMilli = 1000, .Reason = t});
         }},
        {"El lote", Line, [&](const std::string& t) { normalizeLot(t, std::nullopt); }},
        {"La nota", Folded, [&](const std::string& t) { ledgerNote(t, false); }},
        {"El valor de «Color»", Line, [&](const std::string& t) { canonicalFieldValue(t, "", color); }},
    };
    const std::string control = "caracteres de control.";
    const std::string invisible = "caracteres invisibles.";
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"a\x1b@b", control},
        {"a\x1dVb", control},
        {"del\x7f", control},
        {"csi\xc2\x9b", control},
        {"uno\ndos\tfin", control},
        {"uno\r\ndos", control},
        {"uno\u2029dos", control},
        {"uno\u200Bdos", invisible},
        {"uno\u202Edos", invisible},
        {"uno\uFFFE", invisible},
        {"uno\u3164dos", invisible},
        // Spaces are layout in a text.
        {"uno\u00A0dos\u3000", ""},
    };
    for (const Case& c : cases) {
        for (const auto& [text, words] : texts) {
            // Only line feed, tab and carriage return count here; U+2029 breaks a line too, but
            // even a text of several lines refuses it.
            const bool breaks = text.find_first_of("\n\t\r") != std::string::npos;
            // Three ways to pass: no fault at all; line feeds and tabs in a text of several lines,
            // as long as no carriage return is among them; or white space that a folded text turns
            // into a blank. So uno\r\ndos is refused in La descripción and in El SKU, and passes
            // in El motivo.
            const bool passes = words.empty() ||
                                (breaks && c.kind == Lines && text.find('\r') == std::string::npos) ||
                                (c.kind == Folded && foldsToBlanks(text) && words == control);
            const std::string got = ErrorOf([&] { c.give(text); });
            if (passes) {
                // Passing the rule is all that is asked: another refusal, such as one for the
                // made-up product, is no failure here.
                EXPECT_EQ(got.find("invalid-text"), std::string::npos)
                    << c.what << " " << base::Quote(text) << ": " << got;
            } else {
                EXPECT_EQ(got, "invalid-text 400 " + c.what + " no puede llevar " + words)
                    << c.what << " " << base::Quote(text);
            }
        }
    }
}

TEST_F(NamesTest, RunsOfWhiteSpaceInTheFoldedTextsBecomeOneBlank) {
    const std::string productId = Product("Jabón");
    struct Field {
        std::string refusal;                                  // then the words of the fault
        std::function<std::string(const std::string&)> keep;  // what is stored of the text
    };
    const std::vector<Field> fields = {
        {"invalid-name 400 El nombre del cliente no puede llevar ",
         [&](const std::string& t) { return s_->Customers->Create(&user_, {.Name = t}).Name; }},
        {"invalid-text 400 El motivo no puede llevar ",
         [&](const std::string& t) { return validateCashMovement("in", 100, t); }},
        {"invalid-text 400 El motivo no puede llevar ",
         [&](const std::string& t) {
             const domain::StockMoveRequest move{
                 .ProductId = productId, .Kind = "adjust", .DeltaMilli = 1000, .Reason = t};
             // The move must succeed for its reason to be read back, which is why this test uses a
             // real product.
             return s_->Stock->Move(&user_, move).Move->Reason;
         }},
        {"invalid-text 400 La nota no puede llevar ",
         [&](const std::string& t) { return ledgerNote(t, false); }},
    };
    struct Text {
        std::string text;
        std::string kept;  // or the words of its refusal
        bool refused = false;
    };
    // White space is trimmed at the ends and each inner run becomes one blank: " \tuno  dos\r\n"
    // gives "uno dos". Folding does not hide the other faults: a zero-width space is not white
    // space, an escape character between blanks is not either, and both are refused.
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
        {"uno\xc2\xa0\xc2\xa0 dos\u3000", "uno dos"},
        {"uno\u200Bdos", "caracteres invisibles.", true},
        {"uno \x1b dos", "caracteres de control.", true},
    };
    for (const Field& f : fields) {
        for (const Text& t : texts) {
            std::string kept;
            const std::string got = ErrorOf([&] { kept = f.keep(t.text); });
            if (!t.refused) {
                EXPECT_EQ(got, "") << f.refusal << " " << base::Quote(t.text);
                EXPECT_EQ(kept, t.kept) << f.refusal << " " << base::Quote(t.text);
            } else {
                EXPECT_EQ(got, f.refusal + t.kept) << base::Quote(t.text);
            }
        }
    }
}

TEST_F(NamesTest, AStoredNameThatBreaksTheRuleNeverBlocksAnEditAndARenameMustPassIt) {
    // Saved before the rule: a hidden mark and, in some, a combining accent.
    const std::string hidden = "Jabo\u0301n\u200B";
    const std::string invisible = " no puede llevar caracteres invisibles.";
    const std::string productId = Product("Jabón");
    Exec("UPDATE products SET name = ? WHERE id = ?", {hidden, productId});
    const domain::ProductPage page = s_->Products->Page({});
    ASSERT_EQ(page.Items.size(), 1u);
    EXPECT_EQ(page.Items[0].Name, hidden);
    EXPECT_EQ(s_->Products->SetArchived(&user_, productId, true).Name, hidden);

    // Carries the stored name back unchanged. Equal to what is stored, it is not judged and not
    // composed into NFC either, so the row keeps its exact bytes.
    domain::DataProduct product = Same(productId);
    product.PriceCents = 1500;
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, product); }), "");
    EXPECT_EQ(Get(productId).Name, hidden) << "kept as it was";
    EXPECT_EQ(Get(productId).PriceCents, 1500);
    // A changed name is judged as a new one, old hidden mark included.
    product.Name = "Jabo\u0301n\u200B de coco";
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, product); }),
              "invalid-name 400 El nombre del producto" + invisible);
    product.Name = "Jabo\u0301n";
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, product); }), "");
    EXPECT_EQ(Get(productId).Name, "Jab\u00F3n") << "a new name is kept in NFC";

    const domain::Customer customer = s_->Customers->Create(&user_, {.Name = "Ana"});
    Exec("UPDATE customers SET name = ? WHERE id = ?", {hidden, customer.Id});
    EXPECT_EQ(s_->Customers->Update({.Id = customer.Id, .Name = hidden, .Phone = "5512345678"}).Phone,
              "5512345678");
    EXPECT_EQ(ErrorOf([&] { s_->Customers->Update({.Id = customer.Id, .Name = hidden + "x"}); }),
              "invalid-name 400 El nombre del cliente" + invisible);

    // Update takes the whole provider, so the two names must be sent just as the row will hold
    // them; the phone is what changes.
    domain::Provider provider;
    provider.Id = provider_;
    provider.Name = hidden;
    provider.LegalName = hidden;
    provider.Phone = "5587654321";
    Exec("UPDATE providers SET name = ?, legal_name = ? WHERE id = ?", {hidden, hidden, provider_});
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Update(provider); }), "");
    EXPECT_EQ(Rows("SELECT name, phone FROM providers WHERE id = ?", {provider_}),
              std::vector<std::string>{hidden + "|5587654321"});
    // Each name is judged by itself: the name still equals the stored one and passes, so the blame
    // falls on the legal name, changed to end in U+3164.
    provider.LegalName = "Jab\u00F3n\u3164";
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Update(provider); }),
              "invalid-name 400 La razón social" + invisible);

    // Created through the repository, since Users->Create refuses a hidden mark in either name.
    const std::string cashier =
        store_->Users()->Create(ctx_, {"caja\u200B", hidden, "x", "cashier", "cashier"});
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(&user_, {.Id = cashier, .UserName = "caja\u200B", .FullName = "Beto"});
              }),
              "");
    // The profile is a second way to the same row and must keep the same rule: user name as
    // stored, full name new and sound.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Profile->UpdateProfile({.Data = {"caja\u200B", "Beto Pérez"}, .Id = cashier});
              }),
              "");
    EXPECT_EQ(Rows("SELECT user_name, full_name FROM users WHERE id = ?", {cashier}),
              std::vector<std::string>{"caja\u200B|Beto Pérez"});
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(&user_, {.Id = cashier, .UserName = "caja\u200B2", .FullName = "Beto"});
              }),
              "invalid-name 400 El nombre de usuario" + invisible);

    // The field list is saved whole: a label left as stored does not stop the others.
    const std::string color = Field("product", "Color\xe2\x80\xae", "text");
    const std::string size = Field("product", "Talla", "text");
    // Color keeps its stored label, here spelled as the bytes of U+202E, and goes in second place:
    // positions follow the order of the list sent.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla", {}}, {color, "Color\xe2\x80\xae", {}}});
              }),
              "");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla\xe2\x80\x8b", {}}, {color, "Color", {}}});
              }),
              "invalid-name 400 El nombre del campo" + invisible);
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("product", {{size, "Talla", {}}, {color, "Color", {}}});
              }),
              "");
    EXPECT_EQ(Rows("SELECT label FROM custom_field_defs WHERE entity = 'product' ORDER BY position"),
              (std::vector<std::string>{"Talla", "Color"}));
}

TEST_F(NamesTest, TwinsAreOneNameInEveryKindThatMustBeUniqueAndTheRefusalNamesTheTwin) {
    struct Pair {
        std::string first;
        std::string second;
        bool twins;
        bool sameText;  // the same text under case folding (in NFC)
    };
    // The pairs where sameText is true differ just in case or in composed against combining
    // accents; twins without it differ in width or script, which case folding does not bridge.
    const std::vector<Pair> pairs = {
        // Look-alikes of one script are different words.
        {"Ema", "Erna", false, false},
        {"caja1", "cajal", false, false},
        {"Caja 1", "Caja l", false, false},
        {"PEDRO", "PEDR0", false, false},
        {"jefa", "JEFA", true, true},
        {"jos\u00E9", "jose\u0301", true, true},
        {"jefa", "\uFF4A\uFF45\uFF46\uFF41", true, false},
        // Across scripts: a Cyrillic letter in a Latin name, a name in Cyrillic capitals.
        {"jefa", "jef\u0430", true, false},
        {"TOM", "\u0422\u041E\u041C", true, false},
    };
    // Added to both names of a pair so that pairs do not meet each other: jefa opens three pairs,
    // which in the first kind become jefa5, jefa7 and jefa8. The count runs on through the kinds.
    int serial = 0;
    struct Kind {
        std::string code;
        std::string noun;
        std::string sameText;  // the refusal of the same text (a user's names the user)
        std::function<void(const std::string& name)> give;
    };
    // The users' sameText stays empty because their refusal quotes the name, which is known only
    // inside the loop.
    const std::vector<Kind> kinds = {
        {"user-already-exist 409", "un usuario", "",
         [&](const std::string& n) {
             s_->Users->Create(&user_, {n, "Uno", false, "cashier", "clave-1"});
         }},
        {"role-name-taken 409", "un rol", "Ya existe un rol con ese nombre.",
         [&](const std::string& n) {
             s_->Roles->Create({n, std::vector<std::string>{"users"}});
         }},
        {"duplicate-field-label 409", "un campo", "Ya existe un campo con ese nombre.",
         [&](const std::string& n) { s_->Fields->Create("product", {.Label = n, .Type = "text"}); }},
    };
    for (const Kind& k : kinds) {
        for (const Pair& p : pairs) {
            ++serial;
            const std::string first = p.first + std::to_string(serial);
            const std::string second = p.second + std::to_string(serial);
            ASSERT_EQ(ErrorOf([&] { k.give(first); }), "") << base::Quote(first);
            std::string want;
            // A user name is the same only as written, in NFC.
            const bool user = k.noun == "un usuario";
            // Three answers are possible. For jefa and JEFA, a role is refused as the same name,
            // while a user, compared as written, is refused as a twin that names jefa. josé
            // spelled with U+0301 composes to the first name and so is the same even for a user. A
            // pair that is no twin leaves want empty: both names are accepted.
            if (user ? base::ToNFC(second) == first : p.sameText) {
                want = k.code + " " + (user ? "El usuario " + first + " ya existe." : k.sameText);
            } else if (p.twins) {
                want = k.code + " Ya existe " + k.noun + " que se confunde con este: «" + first + "».";
            }
            EXPECT_EQ(ErrorOf([&] { k.give(second); }), want)
                << base::Quote(first) << " " << base::Quote(second);
        }
    }
}

TEST_F(NamesTest, TheOptionsOfAListAreOneOnlyWhenTheirTextIsTheSameUnderCaseFolding) {
    // Gives each field a label of its own, so that a refusal comes from the options and not from a
    // repeated label.
    int serial = 0;
    const auto create = [&](const std::vector<std::string>& labels) {
        std::vector<domain::CustomFieldOption> options;
        for (const std::string& l : labels) options.push_back({"", l});
        return ErrorOf([&] {
            s_->Fields->Create(
                "customer",
                {.Label = "Lista " + std::to_string(++serial), .Type = "list", .Options = options});
        });
    };
    // 36 options of one character each, 0 beside O and 1 beside I: they look alike, yet none
    // equals another.
    std::vector<std::string> alphabet;
    for (char c = 'A'; c <= 'Z'; ++c) alphabet.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) alphabet.emplace_back(1, c);
    // Options are looser than names: jefa with a Cyrillic letter, refused as a twin among roles,
    // passes beside the Latin one here.
    for (const std::vector<std::string>& labels :
         std::vector<std::vector<std::string>>{{"1", "2", "3", "S", "M", "L"},
                                               {"1", "l", "I"},
                                               alphabet,
                                               {"jefa", "jef\u0430"},
                                               {"Ema", "Erna"}}) {
        EXPECT_EQ(create(labels), "") << labels.front();
    }
    // The message quotes the later of the two labels, trimmed and with its runs of blanks folded,
    // but not composed: "Talla  S" and " talla s" give «talla s», and the second josé keeps its
    // U+0301.
    const std::string twice = "duplicate-option-label 400 Dos opciones tienen la misma etiqueta: ";
    EXPECT_EQ(create({"Chica", "Grande", "CHICA"}), twice + "«CHICA».");
    EXPECT_EQ(create({"Jos\u00E9", "jose\u0301"}), twice + "«jose\u0301».");
    EXPECT_EQ(create({"Talla  S", " talla s"}), twice + "«talla s».");

    // Changed, a list is judged whole: a label added twice or relabelled onto another.
    const std::string size = Field("provider", "Talla", "list", {{"1", "Chica"}, {"2", "Grande"}});
    const auto update = [&](const std::vector<domain::CustomFieldOption>& options) {
        return ErrorOf([&] { s_->Fields->Update("provider", {{size, "Talla", options}}); });
    };
    // The first two options keep their ids and labels, yet the list as a whole has changed, so the
    // added Chica is measured against them.
    EXPECT_EQ(update({{"1", "Chica"}, {"2", "Grande"}, {"", "Chica"}}), twice + "«Chica».");
    EXPECT_EQ(update({{"1", "Chica"}, {"2", "Chica"}}), twice + "«Chica».");
    // This one is saved: the option Mediana must then have the id 3, which the updates below send.
    EXPECT_EQ(update({{"1", "Chica"}, {"2", "Grande"}, {"", "Mediana"}}), "");
    // A list stored with a label twice is saved as it is, and judged once it changes.
    const std::string twin = Field("provider", "Color", "list", {{"1", "Rojo"}, {"2", "rojo"}});
    const std::vector<domain::CustomFieldOption> stored = {{"1", "Rojo"}, {"2", "rojo"}};
    const auto fields = [&](const std::vector<domain::CustomFieldOption>& colors) {
        return std::vector<domain::CustomFieldUpdate>{
            {size, "Talla", {{"1", "Chica"}, {"2", "Grande"}, {"3", "Mediana"}}}, {twin, "Color", colors}};
    };
    // Rojo and rojo are the same under case folding, but the list equals the stored one and is not
    // judged.
    EXPECT_EQ(ErrorOf([&] { s_->Fields->Update("provider", fields(stored)); }), "");
    // The new Azul is no fault itself; it changes the list, and that brings the old pair to
    // judgment.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Fields->Update("provider", fields({{"1", "Rojo"}, {"2", "rojo"}, {"", "Azul"}}));
              }),
              twice + "«rojo».");
    EXPECT_EQ(Rows("SELECT label FROM custom_field_defs WHERE id = ?", {twin}),
              std::vector<std::string>{"Color"});
}

TEST_F(NamesTest, AStoredValueWithWhiteSpaceAroundItNeverBlocksAnEditOfAnotherField) {
    // Saved before the rule, with what the save paths tidy around a hidden mark.
    const std::string productId = Product("Jabón");
    s_->Presentations->Create(
        {.ProductId = productId, .Name = "Caja", .FactorMilli = 12000, .PriceCents = 900});
    const std::string presentationId = Rows("SELECT id FROM product_presentations")[0];
    // The blank in front would be trimmed in a new name, and U+200B refused. The last B is a plain
    // letter after the mark.
    Exec("UPDATE product_presentations SET name = ? WHERE id = ?", {" Pres\u200BB", presentationId});
    // Sends the name with its blank and mark as stored. Comparing a trimmed name with the raw row
    // would see a change here and refuse a mere change of price from 900 to 950.
    domain::Presentation presentation{.Id = presentationId,
                                      .ProductId = productId,
                                      .Name = " Pres\u200BB",
                                      .FactorMilli = 12000,
                                      .PriceCents = 950};
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->Update(presentation); }), "");
    EXPECT_EQ(Rows("SELECT name, price_cents FROM product_presentations"),
              std::vector<std::string>{" Pres\u200BB|950"});

    const std::string maria = "Mar\u00EDa\u00A0L\u00F3pez\u200B";
    const domain::Customer customer = s_->Customers->Create(&user_, {.Name = "Ana"});
    Exec("UPDATE customers SET name = ?, note = ? WHERE id = ?", {maria, " uno\u200B ", customer.Id});
    // The name holds a no-break space, which folding would turn into a blank, and the note has
    // blanks at both ends: both must still be recognised as the stored ones, and the row below
    // shows them untouched.
    EXPECT_EQ(s_->Customers
                  ->Update({.Id = customer.Id, .Name = maria, .Phone = "5511112222", .Note = " uno\u200B "})
                  .Phone,
              "5511112222");
    EXPECT_EQ(Rows("SELECT name, note FROM customers WHERE id = ?", {customer.Id}),
              std::vector<std::string>{maria + "| uno\u200B "});

    const std::string abarrotes = " Abarrotes\u200B ";
    Exec("UPDATE providers SET name = ?, legal_name = ? WHERE id = ?", {abarrotes, abarrotes, provider_});
    domain::Provider provider;
    // Taken from the repository so that the edit sends the names, and the rest of the provider, as
    // they are stored.
    for (const domain::Provider& p : store_->Providers()->List(ctx_)) {
        if (p.Id == provider_) provider = p;
    }
    provider.Phone = "5533334444";
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Update(provider); }), "");
    EXPECT_EQ(Rows("SELECT name, phone FROM providers WHERE id = ?", {provider_}),
              std::vector<std::string>{abarrotes + "|5533334444"});

    // A role whose name is a twin of another's, both stored so.
    const std::string caja = s_->Roles->Create({"Caja", std::vector<std::string>{"checkout"}});
    const std::string twin = s_->Roles->Create({"Otra", std::vector<std::string>{"checkout"}});
    // U+FFF9 and the blank in front make this a twin of Caja without being the same text.
    Exec("UPDATE roles SET name = ? WHERE id = ?", {" Caja\uFFF9", twin});
    // The sections change and the name does not, so neither the mark nor the twin stands in the
    // way.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Roles->Update(twin, {" Caja\uFFF9", std::vector<std::string>{"users"}});
              }),
              "");
    // A new name is measured against the other roles, and CAJA is Caja under case folding.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Roles->Update(twin, {"CAJA", std::vector<std::string>{"users"}});
              }),
              "role-name-taken 409 Ya existe un rol con ese nombre.");
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Update(caja, {"Caja", std::vector<std::string>{"users"}}); }), "");

    // Field labels and options, twins among them, and a text value.
    const std::string color = Field("product", " Color\u200B", "text");
    const std::string twinColor = Field("product", "Otro", "text");
    Exec("UPDATE custom_field_defs SET label = ? WHERE id = ?", {"color\uFFF9", twinColor});
    const std::string list = Field("product", "Tono", "list", {{"1", " Rojo\u200B "}, {"2", "rojo"}});
    const auto fields = [&](const std::string& colorLabel) {
        return std::vector<domain::CustomFieldUpdate>{
            {color, colorLabel, {}},
            {twinColor, "color\uFFF9", {}},
            {list, "Tono", {{"1", " Rojo\u200B "}, {"2", "rojo"}, {"", "Azul"}}}};
    };
    EXPECT_EQ(ErrorOf([&] { s_->Fields->Update("product", fields(" Color\u200B")); }), "");
    // Changed to COLOR, the label is compared with the other field's and refused as a twin, not as
    // the same text, because of U+FFF9. The other field, sent as stored, is not blamed.
    EXPECT_EQ(ErrorOf([&] { s_->Fields->Update("product", fields("COLOR")); }),
              "duplicate-field-label 409 Ya existe un campo que se confunde con este: «color\uFFF9».");
    EXPECT_EQ(Rows("SELECT label FROM custom_field_defs WHERE entity = 'product' ORDER BY position"),
              (std::vector<std::string>{" Color\u200B", "color\uFFF9", "Tono"}));
    store_->CustomFields()->SetValues(ctx_, "product", productId, {{color, " Ac\u200Bme "}});
    domain::DataProduct product = Same(productId);
    product.PriceCents = 1700;
    // Equal to the stored value to the last blank, so it passes and is written back as it was.
    product.Fields = std::vector<domain::CustomFieldValue>{{color, " Ac\u200Bme "}};
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, product); }), "");
    EXPECT_EQ(Rows("SELECT value FROM custom_field_values WHERE field_id = ?", {color}),
              std::vector<std::string>{" Ac\u200Bme "});
    EXPECT_EQ(Get(productId).PriceCents, 1700);
    // Dropping just the blanks makes it another value, and the mark is then judged. The refusal
    // quotes the field's label as stored, blank and mark included.
    product.Fields = std::vector<domain::CustomFieldValue>{{color, "Ac\u200Bme"}};
    EXPECT_EQ(ErrorOf([&] { s_->Products->Update(&user_, product); }),
              "invalid-text 400 El valor de « Color\u200B» no puede llevar caracteres invisibles.");
}

}  // namespace
}  // namespace qv::service
