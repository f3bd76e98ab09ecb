/*
 * Exercises the product service's writes, from create and update to archive and delete, plus the
 * full listing. Requests go through the service, and the outcome is read back as the stored
 * product, its provider costs, raw rows of stock movements and layers, and the event outbox. Two
 * tests hand a valid call and an ordered list of faults to a shared helper; the others follow
 * products through their changes. Kits and presentations are placed directly in the store.
 * Quantities are in thousandths, so 1000 is one unit.
 */
#include "service/products.hpp"

#include <gtest/gtest.h>

#include "domain/entities.hpp"
#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Fault;

class ProductsTest : public testing::CatalogTest {
protected:
    // Cost of each provider linked to the product, as "provider:cost" ("-" for none), primary first.
    std::vector<std::string> ProviderCosts(const std::string& productId) {
        std::vector<std::string> out;
        auto links = store_->ProductProviders()->ListByProducts(ctx_, {productId});
        for (const domain::ProviderRef& r : links[productId]) {
            // A missing cost shows as "-", which keeps it apart from a cost of 0.
            out.push_back(r.Name + ":" + (r.CostCents ? std::to_string(*r.CostCents) : "-"));
        }
        return out;
    }

    // Writes a kit that uses one whole unit of its component. The mode decides where its stock
    // comes from: a "virtual" kit follows the component, while a "stocked" one has stock of its
    // own that can be moved.
    std::string Kit(const std::string& name, const std::string& mode, const std::string& component) {
        store::ProductRecord k;
        k.IdProvider = provider_;
        k.Name = name;
        k.Description = name;
        k.Sku = "KIT-" + name;
        k.PriceCents = 100;
        k.KitMode = mode;
        return store_->Kits()->Create(ctx_, k, {{component, 1000}});
    }

    // The factor is the amount of product in one pack: 12'000 is twelve pieces, and 1500 is one
    // and a half, which a product sold by the piece cannot have. The bar code also blocks other
    // products from using the same text as their SKU.
    void Pack(const std::string& productId, const std::string& name, int64_t factor,
              const std::string& barcode) {
        store_->Presentations()->Create(ctx_, {productId, name, factor, 100, barcode, false});
    }
};

// The faults stand in the order in which Create must report them. Some need a fault further down
// to be present in the same call, so moving or changing an entry can break one above it.
TEST_F(ProductsTest, CreateReportsTheFirstFailedCheck) {
    domain::NewProduct base = NewProduct("Base");
    base.ExternalId = "ext-1";
    const std::string existing = Product(base);
    Pack(existing, "Caja", 12'000, "BAR-1");
    // Needed for the lot code and expiry faults: with lots off, Create ignores both values.
    SetModule("lots", true);

    struct Call {
        const domain::User* user;
        domain::NewProduct p;
    };
    std::vector<std::string> many;
    // These 21 IDs do not exist and are one over the limit of 20, so the count has to be checked
    // before the providers are looked up.
    for (int i = 0; i < 21; ++i) many.push_back("pv-" + std::to_string(i));
    using F = Fault<Call>;
    // The target of 1500 is wrong only next to the minimum of 1500 set by the entry after it,
    // since a target must exceed the minimum. A cost over its limit gets the same error as a
    // negative one.
    testing::ExpectCheckOrder<Call>(
        {&user_, NewProduct("Nuevo")},
        {
            F{"required-login 401 Inicio de sesión requerido.", [](Call& c) { c.user = nullptr; }},
            F{"invalid-external-id 400 El ID externo solo admite letras, números y . _ : - (hasta 64 "
              "caracteres).",
              [](Call& c) { c.p.ExternalId = "a b"; }},
            F{"missing-name 400 Falta un nombre.", [](Call& c) { c.p.Name = ""; }},
            F{"missing-description 400 Falta una descripción.", [](Call& c) { c.p.Description = ""; }},
            F{"missing-sku 400 Falta un SKU.", [](Call& c) { c.p.Sku = ""; }},
            F{"missing-price 400 Falta un precio.", [](Call& c) { c.p.PriceCents = 0; }},
            F{"invalid-price 400 El precio es demasiado grande.",
              [](Call& c) { c.p.PriceCents = 10'000'000'001; }},
            F{"invalid-unit 400 La unidad debe ser pieza, kg o l.", [](Call& c) { c.p.Unit = "Kg"; }},
            F{"invalid-min-stock 400 El stock mínimo no puede ser negativo.",
              [](Call& c) { c.p.MinStockMilli = -1; }},
            F{"invalid-target-stock 400 El stock objetivo no puede ser negativo.",
              [](Call& c) { c.p.TargetStockMilli = -1; }},
            F{"invalid-target-stock 400 El stock objetivo debe ser mayor que el mínimo.",
              [](Call& c) { c.p.TargetStockMilli = 1500; }},
            F{"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
              [](Call& c) { c.p.MinStockMilli = 1500; }},
            F{"missing-provider 400 Falta un proveedor.", [](Call& c) { c.p.IdProvider = "  "; }},
            F{"too-many-providers 400 Un producto no puede tener más de 20 proveedores.",
              [&](Call& c) { c.p.ProviderIds = many; }},
            F{"invalid-stock 400 El stock inicial no puede ser negativo.",
              [](Call& c) { c.p.StockMilli = -1; }},
            F{"invalid-stock 400 El stock inicial es demasiado grande.",
              [](Call& c) { c.p.StockMilli = 1'000'000'001; }},
            F{"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
              [](Call& c) { c.p.StockMilli = 2500; }},
            F{"invalid-cost 400 El costo no puede ser negativo.",
              [](Call& c) { c.p.CostCents = 10'000'000'001; }},
            F{"invalid-provider 400 Hay un costo de un proveedor que no está vinculado al producto.",
              [](Call& c) {
                  // Inserted at the front instead of assigned, so that a bad cost already in the
                  // list stays there: the unlinked provider must be reported before it.
                  c.p.ProviderCosts.insert(c.p.ProviderCosts.begin(), {"otro", 5});
              }},
            F{"invalid-cost 400 El costo no puede ser negativo.",
              [](Call& c) {
                  // Keyed by the call's own provider, because the last fault replaces that ID and
                  // a fixed one would then count as not linked.
                  c.p.ProviderCosts = {{c.p.IdProvider, -1}};
              }},
            F{"missing-cost 400 Falta el costo.",
              [&](Call& c) {
                  // Without a general cost each linked provider needs its own: the primary has
                  // 400, "Segundo" has none.
                  c.p.CostCents.reset();
                  c.p.ProviderIds = {Provider("Segundo")};
                  c.p.ProviderCosts = {{c.p.IdProvider, 400}};
              }},
            F{"invalid-lot-code 400 El lote admite hasta 40 caracteres.",
              [](Call& c) { c.p.InitialLotCode = std::string(41, 'L'); }},
            F{"invalid-expiry 400 La caducidad no es válida.", [](Call& c) { c.p.InitialExpiresAt = 0; }},
            F{"duplicate-barcode 409 El SKU ya es el código de barras de la presentación Caja.",
              [](Call& c) { c.p.Sku = "BAR-1"; }},
            F{"duplicate-external-id 409 Ya existe un producto con ese ID externo (Base).",
              [](Call& c) { c.p.ExternalId = " ext-1 "; }},
            F{"provider-not-found 404 El proveedor no existe.",
              [](Call& c) { c.p.IdProvider = "no-existe"; }},
        },
        [&](const Call& c) { s_->Products->Create(c.user, c.p); });
    // Only "Base" may remain: a refused call must not store a product.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 1);
}

TEST_F(ProductsTest, CreateAcceptsTheEdgesOfEveryLimit) {
    const std::string second = Provider("Segundo");
    // These 19 and the primary provider make up the 20 allowed.
    std::vector<std::string> twenty = {second};
    for (int i = 0; i < 18; ++i) twenty.push_back(Provider("P" + std::to_string(i)));

    domain::NewProduct p = NewProduct("Edge", "");
    // 60 letters and four signs make the full 64 characters; the spaces around them are trimmed
    // and do not count.
    p.ExternalId = "  " + std::string(60, 'a') + "._:-  ";
    p.PriceCents = 10'000'000'000;
    // The target stays at 0 here and is accepted, so the rule that it must exceed the minimum
    // applies only to a target that is set.
    p.MinStockMilli = 3000;
    p.StockMilli = 1'000'000'000;
    p.IdProvider = "  " + provider_ + " ";
    p.ProviderIds = twenty;
    // The empty entry, the one with a comma and the repeat are dropped before counting, or the
    // total would pass 20.
    p.ProviderIds.insert(p.ProviderIds.end(), {"", "a,b", second});
    const domain::Product stored = Get(Product(p));
    EXPECT_EQ(stored.Unit, "piece");
    EXPECT_EQ(stored.ExternalId, std::string(60, 'a') + "._:-");
    EXPECT_EQ(stored.Provider.Id, provider_);
    EXPECT_EQ(ProviderCosts(stored.Id).size(), 20u);

    domain::NewProduct bulk = NewProduct("Granel", "kg");
    bulk.Sku = p.Sku;  // SKUs are not unique
    bulk.MinStockMilli = 1500;
    bulk.StockMilli = 2500;
    EXPECT_EQ(Get(Product(bulk)).StockMilli, 2500);
}

// The primary provider's own cost of 450 beats the general 500 for the initial stock, so the
// movement, the layer and in the end the product all hold 450. The second provider keeps its 700
// and takes no part in the stock.
TEST_F(ProductsTest, CreateMovesTheInitialStockAtThePrimaryProvidersCost) {
    const std::string second = Provider("Segundo");
    domain::NewProduct p = NewProduct("Frijol");
    p.ExternalId = "frijol";
    p.CostCents = 500;
    p.ProviderIds = {second};
    p.ProviderCosts = {{provider_, 450}, {second, 700}};
    p.StockMilli = 2000;
    const std::string id = Product(p);

    const domain::Product stored = Get(id);
    EXPECT_EQ(stored.StockMilli, 2000);
    EXPECT_EQ(stored.CostCents, 450);  // stored at 500, then the initial move averaged it
    EXPECT_EQ(ProviderCosts(id), (std::vector<std::string>{"Proveedor:450", "Segundo:700"}));
    EXPECT_EQ(Rows("SELECT kind, delta_milli, unit_cost_cents, user_id FROM stock_movements"),
              std::vector<std::string>{"initial|2000|450|" + user_.Id});
    EXPECT_EQ(Rows("SELECT provider_id, qty_in_milli, cost_cents FROM stock_layers"),
              std::vector<std::string>{provider_ + "|2000|450"});
    // The created event comes before the stock move, yet already reports the stock of 2000. Its
    // data holds no cost.
    ASSERT_EQ(EventTypes(), (std::vector<std::string>{"core.product.created", "core.stock.moved"}));
    EXPECT_EQ(Events()[0],
              "core.product.created {\"archived\":false,\"productId\":\"" + id +
                  "\",\"externalId\":\"frijol\",\"name\":\"Frijol\",\"description\":\"Frijol de prueba\","
                  "\"sku\":\"SKU-Frijol\",\"priceCents\":1000,\"unit\":\"piece\",\"stockMilli\":2000,"
                  "\"minStockMilli\":0,\"targetStockMilli\":0,\"providerId\":\"" +
                  provider_ + "\"}");

    // The general cost covers the providers the request leaves out.
    domain::NewProduct q = NewProduct("Haba");
    q.ProviderIds = {second};
    q.ProviderCosts = {{second, 700}};
    EXPECT_EQ(ProviderCosts(Product(q)), (std::vector<std::string>{"Proveedor:500", "Segundo:700"}));
}

TEST_F(ProductsTest, InitialLotIsKeptOnlyWhileLotsAreOn) {
    // The first create carries a lot code and an expiry that would be refused with lots on. With
    // lots off they must neither fail the call nor be stored, so its layer reads "|".
    domain::NewProduct p = NewProduct("Leche", "l");
    p.StockMilli = 1000;
    p.InitialLotCode = std::string(41, 'L');  // ignored with lots off
    p.InitialExpiresAt = 0;
    Product(p);

    SetModule("lots", true);
    p.Sku = "SKU-Leche-2";
    p.InitialLotCode = "  L-7 ";
    p.InitialExpiresAt = 1'800'000'000'000;
    Product(p);
    EXPECT_EQ(
        Rows("SELECT lot_code, COALESCE(expires_at, '') FROM stock_layers ORDER BY created_at, lot_code"),
        (std::vector<std::string>{"|", "L-7|1800000000000"}));
}

// The field value is the only fault, and it must undo the whole create. Counts cannot be negative,
// so a sum of 0 means that products, movements, provider links and events are each empty.
TEST_F(ProductsTest, AFailedCreateLeavesNothingBehind) {
    const std::string weight = Field(domain::EntityProduct, "Peso", "number");
    domain::NewProduct p = NewProduct("Sal");
    p.StockMilli = 1000;
    p.Fields = std::vector<domain::CustomFieldValue>{{weight, "mucho"}};
    EXPECT_EQ(ErrorOf([&] { s_->Products->Create(&user_, p); }),
              "invalid-field-value 400 «Peso» debe ser un número.");
    EXPECT_EQ(Int("SELECT (SELECT COUNT(*) FROM products) + (SELECT COUNT(*) FROM stock_movements) + "
                  "(SELECT COUNT(*) FROM product_providers) + (SELECT COUNT(*) FROM event_outbox)"),
              0);

    p.Fields = std::vector<domain::CustomFieldValue>{{weight, "2"}};
    const std::string id = Product(p);
    EXPECT_EQ(Get(id).StockMilli, 1000);
    EXPECT_EQ(store_->CustomFields()->Values(ctx_, domain::EntityProduct, id),
              (std::vector<domain::CustomFieldValue>{{weight, "2"}}));
}

// Checks on the request alone come first, then those that need the stored product, its
// presentations or its stock.
TEST_F(ProductsTest, UpdateReportsTheFirstFailedCheck) {
    domain::NewProduct holder = NewProduct("Holder");
    holder.ExternalId = "ext-h";
    Product(holder);
    const std::string cheese = Product("Queso", "kg", 2500);
    const std::string kit = Kit("Combo", "virtual", cheese);

    struct Call {
        const domain::User* user;
        domain::DataProduct p;
    };
    using F = Fault<Call>;
    // Some entries build on those below them. Changing the unit to "piece" fails on the stock of
    // 2500; with that change in the call, the pack of 1500 added by the entry before it fails
    // first; and that pack's bar code, "BAR-Q", is what the SKU fault collides with.
    testing::ExpectCheckOrder<Call>(
        {&user_, Same(cheese)},
        {
            F{"required-login 401 Inicio de sesión requerido.", [](Call& c) { c.user = nullptr; }},
            F{"invalid-external-id 400 El ID externo solo admite letras, números y . _ : - (hasta 64 "
              "caracteres).",
              [](Call& c) { c.p.ExternalId = "ñ"; }},
            F{"missing-name 400 Falta un nombre.", [](Call& c) { c.p.Name = ""; }},
            F{"invalid-cost 400 El costo no puede ser negativo.", [](Call& c) { c.p.CostCents = -1; }},
            F{"invalid-provider 400 Hay un costo de un proveedor que no está vinculado al producto.",
              [](Call& c) {
                  c.p.ProviderCosts = {{"otro", 1}};
              }},
            F{"invalid-cost 400 El costo no puede ser negativo.",
              [](Call& c) {
                  c.p.ProviderCosts = {{c.p.IdProvider, 10'000'000'001}};
              }},
            F{"product-not-found 404 El producto no existe.", [](Call& c) { c.p.Id = "no-existe"; }},
            F{"kit-unsupported 409 Edita el kit desde el catálogo de kits.", [&](Call& c) { c.p.Id = kit; }},
            F{"duplicate-barcode 409 El SKU ya es el código de barras de la presentación Media.",
              [](Call& c) { c.p.Sku = "BAR-Q"; }},
            F{"duplicate-external-id 409 Ya existe un producto con ese ID externo (Holder).",
              [](Call& c) { c.p.ExternalId = "ext-h"; }},
            F{"invalid-factor 400 La presentación Media tiene fracciones de pieza; cámbiala antes de vender "
              "el "
              "producto por pieza.",
              [&](Call&) { Pack(cheese, "Media", 1500, "BAR-Q"); }},
            F{"invalid-quantity 400 La existencia de Queso (2.500 kg) no es de piezas enteras; ajusta el "
              "inventario antes de venderlo por pieza.",
              [](Call& c) { c.p.Unit = "piece"; }},
            F{"provider-not-found 404 El proveedor no existe.",
              [](Call& c) { c.p.IdProvider = "no-existe"; }},
        },
        [&](const Call& c) { s_->Products->Update(c.user, c.p); });
    EXPECT_EQ(Get(cheese).Unit, "kg");
}

// Both single-provider updates raise an event, but a cost movement is written only when the
// product's cost differs. That movement has a quantity of 0 and raises no stock event.
TEST_F(ProductsTest, UpdateRecordsACostMoveOnlyWhenTheCostChanges) {
    const std::string id = Product("Aceite", "l", 1000);
    domain::DataProduct same = Same(id);
    same.CostCents = 500;
    same.ProviderCosts = {{provider_, 700}};
    s_->Products->Update(&user_, same);  // one provider: the general cost is its cost
    EXPECT_EQ(ProviderCosts(id), std::vector<std::string>{"Proveedor:500"});

    same.CostCents = 650;
    s_->Products->Update(&user_, same);
    EXPECT_EQ(Get(id).CostCents, 650);
    // The first update left the cost at 500 and wrote no movement, so only the change to 650
    // shows. "cost" sorts before "initial" when the times are equal.
    EXPECT_EQ(Rows("SELECT kind, delta_milli, unit_cost_cents, reason FROM stock_movements ORDER BY "
                   "created_at, kind"),
              (std::vector<std::string>{"cost|0|650|Cambio de costo", "initial|1000|500|"}));
    EXPECT_EQ(EventTypes(), (std::vector<std::string>{"core.product.created", "core.stock.moved",
                                                      "core.product.updated", "core.product.updated"}));

    // With two providers the general cost changes the product's cost only.
    const std::string second = Provider("Segundo");
    // Naming only the second provider keeps the primary linked, and the primary's cost stays at
    // 650 because the request gives none for it.
    same.ProviderIds = {second};
    same.ProviderCosts = {{second, 90}};
    same.CostCents = 700;
    s_->Products->Update(&user_, same);
    EXPECT_EQ(Get(id).CostCents, 700);
    EXPECT_EQ(ProviderCosts(id), (std::vector<std::string>{"Proveedor:650", "Segundo:90"}));
}

// An absent field list differs from an empty one: absent leaves the stored values alone, while the
// empty list made by emplace() removes them.
TEST_F(ProductsTest, UpdateKeepsCustomValuesUnlessItListsThem) {
    const std::string color = Field(domain::EntityProduct, "Color", "text");
    domain::NewProduct p = NewProduct("Taza");
    p.Fields = std::vector<domain::CustomFieldValue>{{color, "rojo"}};
    const std::string id = Product(p);

    s_->Products->Update(&user_, Same(id));
    EXPECT_EQ(store_->CustomFields()->Values(ctx_, domain::EntityProduct, id).size(), 1u);
    domain::DataProduct clear = Same(id);
    clear.Fields.emplace();
    s_->Products->Update(&user_, clear);
    EXPECT_TRUE(store_->CustomFields()->Values(ctx_, domain::EntityProduct, id).empty());
}

// A component cannot go while a kit uses it, nor a stocked kit while it has stock. A virtual kit
// can be deleted even though its component still has 5000.
TEST_F(ProductsTest, DeleteRefusesComponentsAndStockedKitsWithStock) {
    const std::string part = Product("Pieza", "piece", 5000);
    const std::string stocked = Kit("Armado", "stocked", part);
    const std::string virtualKit = Kit("Virtual", "virtual", part);
    Move(stocked, "adjust", 1000);

    EXPECT_EQ(ErrorOf([&] { s_->Products->Delete(part); }),
              "product-in-kit 409 El producto es componente de un kit.");
    EXPECT_EQ(ErrorOf([&] { s_->Products->Delete(stocked); }),
              "kit-has-stock 409 El kit tiene existencia: desármalo o registra la merma antes de borrarlo.");
    EXPECT_EQ(ErrorOf([&] { s_->Products->Delete("no-existe"); }),
              "product-not-found 404 El producto no existe.");

    // The order matters: the waste movement empties the stocked kit, and both kits must be gone
    // before their component can be deleted.
    Move(stocked, "waste", -1000);
    s_->Products->Delete(stocked);
    s_->Products->Delete(virtualKit);
    s_->Products->Delete(part);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM products"), 0);
    EXPECT_EQ(Rows("SELECT type, json_extract(data, '$.kind') FROM event_outbox WHERE type = "
                   "'core.product.deleted'"),
              (std::vector<std::string>{"core.product.deleted|kit", "core.product.deleted|kit",
                                        "core.product.deleted|"}));
}

// Setting the state a product already has must succeed without writing. The outbox shows it: three
// calls succeed after the create, but only two update events exist.
TEST_F(ProductsTest, ArchivingWritesOnlyWhenTheStateChanges) {
    const std::string id = Product("Vela");
    // Moves the clock 100 seconds past the creation time, so the archive stamp cannot be mistaken
    // for it.
    clock_->Set(1'700'000'100'000);
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetArchived(nullptr, id, true); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(s_->Products->SetArchived(&user_, id, true).ArchivedAt, 1'700'000'100'000);
    EXPECT_EQ(s_->Products->SetArchived(&user_, id, true).ArchivedAt, 1'700'000'100'000);
    EXPECT_FALSE(s_->Products->SetArchived(&user_, id, false).ArchivedAt);
    EXPECT_EQ(ErrorOf([&] { s_->Products->SetArchived(&user_, "no-existe", true); }),
              "product-not-found 404 El producto no existe.");
    EXPECT_EQ(Rows("SELECT type, json_extract(data, '$.archived'), occurred_at FROM event_outbox"),
              (std::vector<std::string>{"core.product.created|0|1700000000000",
                                        "core.product.updated|1|1700000100000",
                                        "core.product.updated|0|1700000100000"}));
}

// The list leaves out kits but keeps archived products, and it is sorted by name although "Zeta"
// was created first.
TEST_F(ProductsTest, GetAllListsSimpleProductsWithProvidersAndValues) {
    const std::string color = Field(domain::EntityProduct, "Color", "text");
    domain::NewProduct zeta = NewProduct("Zeta");
    zeta.Fields = std::vector<domain::CustomFieldValue>{{color, "azul"}};
    const std::string z = Product(zeta);
    const std::string a = Product("Ajo");
    Kit("Kit", "virtual", a);
    s_->Products->SetArchived(&user_, z, true);

    const std::vector<domain::Product> all = s_->Products->GetAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Name, "Ajo");
    EXPECT_EQ(all[1].Name, "Zeta");
    EXPECT_TRUE(all[1].ArchivedAt);
    // Costs are part of this answer, on the product and on its provider, unlike in the text search
    // and scan answers.
    EXPECT_EQ(all[1].CostCents, 500);
    ASSERT_EQ(all[1].Providers.size(), 1u);
    EXPECT_EQ(all[1].Providers[0].CostCents, 500);
    EXPECT_EQ(all[1].Fields, (std::vector<domain::CustomFieldValue>{{color, "azul"}}));
}

}  // namespace
}  // namespace qv::service
