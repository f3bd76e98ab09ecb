/*
 * Exercises the supplier rules in two ways. The ProviderRules tests call the normalising functions
 * directly, with no store, and compare either the normal form or the error text. The ProvidersTest
 * ones go through the service and then read back the providers, their product links and the event
 * outbox, so they also show that a refused write leaves no event. Within these the steps build on
 * each other, so their order matters.
 */
#include "service/providers.hpp"

#include <gtest/gtest.h>

#include "domain/entities.hpp"
#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Fault;

// The refused addresses cover an empty side, no "@", a display name, a comment, quotes, a doubled
// or final dot, a second "@", a space and a byte that is not UTF-8.
TEST(ProviderRules, EmailAndRfcNormalForms) {
    struct Case {
        std::string in;
        std::string want;  // the normal form, or the error
    } emails[] = {
        {"  Ventas.Norte@Proveedor.MX ", "ventas.norte@proveedor.mx"},
        {"", ""},
        {"a+b!#$%&'*/=?^_`{|}~-@x", "a+b!#$%&'*/=?^_`{|}~-@x"},
        {"josé@correo.mx", "josé@correo.mx"},
        {"ana@[192.168.0.1]", "ana@[192.168.0.1]"},
        {"ventas@", "invalid-email 400 El correo electrónico no es válido."},
        {"@x.mx", "invalid-email 400 El correo electrónico no es válido."},
        {"sin-arroba", "invalid-email 400 El correo electrónico no es válido."},
        {"Ana <ana@x.mx>", "invalid-email 400 El correo electrónico no es válido."},
        {"ana@x.mx (ventas)", "invalid-email 400 El correo electrónico no es válido."},
        {"\"ana\"@x.mx", "invalid-email 400 El correo electrónico no es válido."},
        {"a..b@x.mx", "invalid-email 400 El correo electrónico no es válido."},
        {"a@x.mx.", "invalid-email 400 El correo electrónico no es válido."},
        {"a@b@x.mx", "invalid-email 400 El correo electrónico no es válido."},
        {"a b@x.mx", "invalid-email 400 El correo electrónico no es válido."},
        {"a\xff@x.mx", "invalid-email 400 El correo electrónico no es válido."},
    };
    for (const Case& c : emails) {
        std::string got;
        const std::string err = ErrorOf([&] { got = normalizeEmail(c.in); });
        // `got` stays empty when the call throws, so the error text is compared instead; that lets
        // one table hold both outcomes.
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.in;
    }

    // The refused ones miss the form by a count: "ABCD01010" has five digits and nothing after
    // them, "AB010101AB1" two letters, "ABCDE010101AB1" five letters and "ABC0101011AB1" seven
    // digits.
    Case rfcs[] = {
        {" abc&010101xy9 ", "ABC&010101XY9"},
        {"ñaño010101AB1", "ÑAÑO010101AB1"},  // Ñ counts as one letter
        {"ABC010101AB1", "ABC010101AB1"},
        {"", ""},
        {"ABCD01010", "invalid-rfc 400 El RFC no es válido."},
        {"AB010101AB1", "invalid-rfc 400 El RFC no es válido."},
        {"ABCDE010101AB1", "invalid-rfc 400 El RFC no es válido."},
        {"ABC0101011AB1", "invalid-rfc 400 El RFC no es válido."},
    };
    for (const Case& c : rfcs) {
        std::string got;
        const std::string err = ErrorOf([&] { got = normalizeRfc(c.in); });
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.in;
    }
}

TEST(ProviderRules, NormalizeReportsTheFirstFailedField) {
    // `valid` sits exactly at three limits (300, 2000 and 365), so it proves them inclusive, and
    // one more character or day breaks each.
    domain::NewProvider valid;
    valid.Name = " Granos del Sur ";
    valid.Phone = "(55) 1234-5678";
    valid.LegalName = std::string(300, 'l');
    valid.Note = std::string(2000, 'n');
    valid.CreditDays = 365;
    domain::NewProvider p = valid;
    normalizeProvider(p);
    EXPECT_EQ(p.Name, "Granos del Sur");
    EXPECT_EQ(p.Phone, "5512345678");

    using F = Fault<domain::NewProvider>;
    // The faults stand in the order normalizeProvider tests the fields; a check moved there must
    // be moved here. "ñ" adds one character of two bytes, taking the texts to 301 and 2001
    // characters. "sin número" holds no digit, so the phone counts as missing.
    testing::ExpectCheckOrder<domain::NewProvider>(
        valid,
        {
            F{"invalid-credit-days 400 El plazo de crédito va de 0 a 365 días.",
              [](auto& p) { p.CreditDays = 366; }},
            F{"missing-name 400 Falta el nombre del proveedor.", [](auto& p) { p.Name = " "; }},
            F{"missing-phone 400 Falta el número de teléfono.", [](auto& p) { p.Phone = "sin número"; }},
            F{"invalid-email 400 El correo electrónico no es válido.", [](auto& p) { p.Email = "x@"; }},
            F{"invalid-rfc 400 El RFC no es válido.", [](auto& p) { p.Rfc = "XYZ"; }},
            F{"legal-name-too-long 400 La razón social no puede pasar de 300 caracteres.",
              [](auto& p) { p.LegalName += "ñ"; }},
            F{"note-too-long 400 La nota no puede pasar de 2000 caracteres.", [](auto& p) { p.Note += "ñ"; }},
        },
        [](domain::NewProvider p) { normalizeProvider(p); });
}

class ProvidersTest : public testing::CatalogTest {
protected:
    // The phone and email are untidy, so a test that reads the provider back sees whether the
    // module normalised them.
    domain::NewProvider New(const std::string& name, const std::string& rfc = "") {
        domain::NewProvider p;
        p.Name = name;
        p.Phone = "+52 (55) 1234-5678";
        p.Rfc = rfc;
        p.Email = " Compras@Lacteos.MX";
        p.CreditDays = 15;
        return p;
    }

    // Reads through GetAll, so `Fields` comes filled in. ADD_FAILURE marks the test as failed but
    // does not end it, hence the empty provider returned.
    domain::Provider Named(const std::string& name) {
        for (const domain::Provider& p : s_->Providers->GetAll()) {
            if (p.Name == name) return p;
        }
        ADD_FAILURE() << "no provider " << name;
        return {};
    }
};

TEST_F(ProvidersTest, WritesKeepRfcsUniqueAndRecordTheirEvents) {
    const std::string color = Field(domain::EntityProvider, "Zona", "text");
    domain::NewProvider lacteos = New("Lácteos", "LAC010101AB1");
    lacteos.Fields = std::vector<domain::CustomFieldValue>{{color, "norte"}};
    s_->Providers->Create(lacteos);
    s_->Providers->Create(New("Genérico 1", "XAXX010101000"));
    // XAXX010101000 is stored twice here, and so is an empty RFC below: neither counts as a
    // duplicate. LAC010101AB1 does, and the clash is found even for " lac010101ab1 ", as Create
    // normalises before it stores.
    s_->Providers->Create(New("Genérico 2", "XAXX010101000"));
    s_->Providers->Create(New("Sin RFC 1"));
    s_->Providers->Create(New("Sin RFC 2"));
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Create(New("Otro", " lac010101ab1 ")); }),
              "duplicate-rfc 409 Ya existe un proveedor con ese RFC.");

    domain::Provider p = Named("Lácteos");
    EXPECT_EQ(p.Phone, "+525512345678");
    EXPECT_EQ(p.Email, "compras@lacteos.mx");
    EXPECT_EQ(p.Fields, (std::vector<domain::CustomFieldValue>{{color, "norte"}}));
    EXPECT_EQ(Named("Sin RFC 1").Fields, std::vector<domain::CustomFieldValue>{});

    p.Name = "Lácteos del Norte ";
    p.Fields.reset();  // absent: the stored values stay
    s_->Providers->Update(p);
    EXPECT_EQ(Named("Lácteos del Norte").Fields->size(), 1u);

    domain::Provider generic = Named("Genérico 1");
    generic.Rfc = "LAC010101AB1";
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Update(generic); }),
              "duplicate-rfc 409 Ya existe un proveedor con ese RFC.");
    // The RFC is cleared so that the unknown id is the only fault left.
    generic.Id = "no-existe";
    generic.Rfc = "";
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Update(generic); }),
              "provider-not-found 404 El proveedor no existe.");

    // The refused updates were of other ids, so the rows are the creation and the rename, with the
    // new name already trimmed.
    EXPECT_EQ(Rows("SELECT type, json_extract(data, '$.name'), json_extract(data, '$.rfc') FROM event_outbox "
                   "WHERE json_extract(data, '$.providerId') = ?",
                   {p.Id}),
              (std::vector<std::string>{"core.provider.created|Lácteos|LAC010101AB1",
                                        "core.provider.updated|Lácteos del Norte|LAC010101AB1"}));
    EXPECT_EQ(s_->Providers->ActionList(Context()).front().Name, "Genérico 1");
    // "Lácteos del Norte", two "Genérico", two "Sin RFC" and the fixture's make six; the refused
    // "Otro" is not among them.
    EXPECT_EQ(s_->Providers->ActionList(Context()).size(), 6u);  // the fixture's provider too
}

TEST_F(ProvidersTest, DeleteIsRefusedWhileProductsOrStockNameTheProvider) {
    const std::string second = Provider("Segundo");
    const std::string third = Provider("Tercero");
    domain::NewProduct p = NewProduct("Arroz");
    p.ProviderIds = {second};
    const std::string rice = Product(p);
    // An archived product still counts: "Arroz" is expected in the history below.
    s_->Products->SetArchived(&user_, rice, true);
    domain::NewProduct q = NewProduct("Frijol");
    q.IdProvider = third;
    // Stock entered with `third` as primary provider leaves a layer from it, which the last
    // refusal below rests on.
    q.StockMilli = 1000;
    const std::string beans = Product(q);
    store::ProductRecord kit;  // kits are left out of a provider's history
    kit.IdProvider = provider_;
    kit.Name = "Combo";
    kit.Sku = "K";
    kit.PriceCents = 1;
    // Written through the store, not the products service, so that the link exists and History has
    // a kit to skip.
    store_->ProductProviders()->SetProviders(ctx_, store_->Kits()->Create(ctx_, kit, {{rice, 1000}}),
                                             provider_, {provider_}, 0);

    EXPECT_EQ(ErrorOf([&] { s_->Providers->Delete(provider_); }),
              "provider-in-use 409 El proveedor tiene productos o movimientos de existencias asociados.");
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Delete("no-existe"); }),
              "provider-not-found 404 El proveedor no existe.");

    const domain::ProviderHistory history = s_->Providers->History(provider_);
    ASSERT_EQ(history.Products.size(), 1u);
    EXPECT_EQ(history.Products[0].Name, "Arroz");
    EXPECT_TRUE(history.Products[0].IsPrimary);
    EXPECT_EQ(ErrorOf([&] { s_->Providers->History("no-existe"); }),
              "provider-not-found 404 El proveedor no existe.");

    // The stock came from the third provider's layer: it stays in use with no link left.
    domain::DataProduct moved = Same(beans);
    moved.IdProvider = provider_;
    s_->Products->Update(&user_, moved);
    EXPECT_EQ(ErrorOf([&] { s_->Providers->Delete(third); }),
              "provider-in-use 409 El proveedor tiene productos o movimientos de existencias asociados.");

    s_->Providers->Delete(second);  // only a secondary link of Arroz
    // The one link left is to `provider_`; deleting `second` took its own link with it.
    EXPECT_EQ(store_->ProductProviders()->ListByProducts(ctx_, {rice})[rice].size(), 1u);
    EXPECT_EQ(EventTypes().back(), "core.provider.deleted");
    // The three refused deletes, of `provider_`, "no-existe" and `third`, left no event behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE type = 'core.provider.deleted'"), 1);
}

}  // namespace
}  // namespace qv::service
