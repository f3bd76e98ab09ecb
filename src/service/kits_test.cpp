/*
 * Checks how kits are saved, read and prepared for a sale. The fixture tests go through the kit
 * service and its database: a save passes an ordered series of checks before recipe, mode,
 * provider and custom fields are stored, and later stock moves limit what an update may change.
 * The sale's own lookup, kitForSale, is called inside a transaction. The virtualKitItem tests need
 * no database; they use a kit built in memory and a map of component stock already taken, which a
 * successful call adds to.
 */
#include "service/kits.hpp"

#include <gtest/gtest.h>

#include "domain/entities.hpp"
#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Fault;

class KitsTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        SetModule("kits", true);
        // Ten cups and 5 kg of coffee; the assemblable count expected further down depends on
        // these amounts.
        cup_ = Product("Taza", "piece", 10'000);
        coffee_ = Product("Café", "kg", 5'000);
    }

    // Keeps the order of the kit's component list, so the expectations fix that order too.
    std::vector<std::string> Recipe(const domain::Kit& kit) {
        std::vector<std::string> out;
        for (const domain::KitComponent& c : kit.Components) {
            out.push_back(c.Name + ":" + std::to_string(c.QuantityMilli));
        }
        return out;
    }

    std::string cup_;
    std::string coffee_;
};

TEST_F(KitsTest, EverythingAnswersDisabledWhileKitsAreOff) {
    SetModule("kits", false);
    const std::string want = "feature-disabled 404 Kits no está disponible.";
    EXPECT_EQ(ErrorOf([&] { s_->Kits->List(false); }), want);
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Get("x"); }), want);
    // A null user and an empty input would fail other checks as well, so the module check has to
    // come before them.
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Create(nullptr, {}); }), want);
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(nullptr, "", {}); }), want);
    SetModule("kits", true);
    // The same call now gets not found, not required login: Update looks for the kit before it
    // checks the user.
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(nullptr, "", {}); }), "kit-not-found 404 El kit no existe.");
}

TEST_F(KitsTest, SaveReportsTheFirstFailedCheck) {
    domain::NewProduct holder = NewProduct("Holder");
    // Prepares the conflicts for the last faults: Holder owns the external ID ext-h, and a
    // presentation of the cup owns the barcode BAR-T.
    holder.ExternalId = "ext-h";
    Product(holder);
    store_->Presentations()->Create(ctx_, {cup_, "Caja", 6000, 100, "BAR-T", false});
    const std::string oldKit = s_->Kits->Create(&user_, KitInput("Viejo", {{cup_, 1000}})).Id;
    const std::string archived = Product("Archivada");
    s_->Products->SetArchived(&user_, archived, true);
    std::vector<domain::KitComponentInput> fiftyOne;
    // One over the limit of 50. None of these ids exist, so the count has to be checked before the
    // components are looked up, or the answer would be not found.
    for (int i = 0; i < 51; ++i) fiftyOne.push_back({"c" + std::to_string(i), 1000});

    struct Call {
        const domain::User* user;
        domain::KitInput k;
    };
    using F = Fault<Call>;
    // Starts from a valid call and pairs each fault with the error it must give, in the order of
    // the checks. A check added to the save needs its fault at the matching place in this list.
    testing::ExpectCheckOrder<Call>(
        {&user_, KitInput("Desayuno", {{cup_, 1000}, {coffee_, 250}})},
        {
            F{"required-login 401 Inicio de sesión requerido.", [](Call& c) { c.user = nullptr; }},
            F{"invalid-external-id 400 El ID externo solo admite letras, números y . _ : - (hasta 64 "
              "caracteres).",
              [](Call& c) { c.k.ExternalId = std::string(65, 'x'); }},
            F{"kit-mode-invalid 400 El modo del kit no es válido.", [](Call& c) { c.k.Mode = "Virtual"; }},
            F{"missing-name 400 Falta un nombre.", [](Call& c) { c.k.Name = ""; }},
            F{"missing-price 400 Falta un precio.", [](Call& c) { c.k.PriceCents = 0; }},
            F{"missing-provider 400 Falta un proveedor.", [](Call& c) { c.k.IdProvider = ""; }},
            F{"kit-empty 400 Agrega al menos un componente.", [](Call& c) { c.k.Components.clear(); }},
            F{"kit-too-many-components 400 Un kit admite hasta 50 componentes.",
              [&](Call& c) { c.k.Components = fiftyOne; }},
            F{"kit-duplicate-component 400 Un componente está repetido.",
              [&](Call& c) {
                  // A repeated component is refused, not added up to 2000.
                  c.k.Components = {{cup_, 1000}, {cup_, 1000}};
              }},
            F{"kit-component-not-found 404 El componente no existe.",
              [](Call& c) {
                  c.k.Components = {{"no-existe", 1000}};
              }},
            F{"kit-nested 400 Un kit no puede contener otro kit.",
              [&](Call& c) {
                  c.k.Components = {{oldKit, 1000}};
              }},
            F{"kit-component-archived 409 El componente está archivado.",
              [&](Call& c) {
                  c.k.Components = {{archived, 1000}};
              }},
            F{"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
              [&](Call& c) {
                  // The coffee passes, since 250 thousandths of a kg is allowed; the cup's 1500,
                  // one and a half pieces, is what fails.
                  c.k.Components = {{coffee_, 250}, {cup_, 1500}};
              }},
            F{"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
              [&](Call& c) {
                  // An amount that is too large gets the same error, even for a product measured
                  // in kg.
                  c.k.Components = {{coffee_, 1'000'000'001}};
              }},
            F{"duplicate-barcode 409 El SKU ya es el código de barras de la presentación Caja.",
              [](Call& c) { c.k.Sku = "BAR-T"; }},
            F{"duplicate-external-id 409 Ya existe un producto con ese ID externo (Holder).",
              [](Call& c) { c.k.ExternalId = "ext-h"; }},
            F{"provider-not-found 404 El proveedor no existe.",
              [](Call& c) { c.k.IdProvider = "no-existe"; }},
        },
        [&](const Call& c) { s_->Kits->Create(c.user, c.k); });
    // Only Viejo from the setup is listed, so no refused call left a kit behind.
    EXPECT_EQ(s_->Kits->List(false).size(), 1u);
}

TEST_F(KitsTest, CreateAndUpdateKeepModeProviderCostAndRecord) {
    const std::string color = Field(domain::EntityProduct, "Color", "text");
    domain::KitInput in = KitInput("Desayuno", {{cup_, 1000}, {coffee_, 250}});
    // The spaces are there to be trimmed before the ID is stored.
    in.ExternalId = " desayuno ";
    in.Fields = std::vector<domain::CustomFieldValue>{{color, "rojo"}};
    domain::Kit kit = s_->Kits->Create(&user_, in);
    EXPECT_EQ(kit.Mode, "virtual");
    EXPECT_EQ(kit.ExternalId, "desayuno");
    // Café comes first although the cup was given first, so the order of the input is not kept.
    EXPECT_EQ(Recipe(kit), (std::vector<std::string>{"Café:250", "Taza:1000"}));
    // The scarcest component decides: 10'000 / 1000 allows 10 kits, while the coffee, 5000 / 250,
    // would allow 20.
    EXPECT_EQ(kit.AssemblableMilli, 10'000);  // ten cups
    EXPECT_EQ(kit.RecipeCostCents, 625);      // 500 + 500 × 0.25
    EXPECT_EQ(kit.Fields.size(), 1u);
    // Written directly to the store, to give the updates a provider cost that they could lose.
    store_->ProductProviders()->SetCosts(ctx_, kit.Id, {{provider_, 300}});

    // Fields that are absent, as opposed to an empty list, leave the stored values alone, so the
    // color must survive this update.
    in.Fields.reset();
    in.Mode = "stocked";
    in.Components = {{cup_, 2000}};
    kit = s_->Kits->Update(&user_, kit.Id, in);
    EXPECT_EQ(kit.Mode, "stocked");
    EXPECT_EQ(Recipe(kit), std::vector<std::string>{"Taza:2000"});
    EXPECT_EQ(kit.Fields.size(), 1u);
    ASSERT_EQ(kit.Providers.size(), 1u);
    EXPECT_EQ(kit.Providers[0].CostCents, 300);

    // An empty mode on update keeps the stored one, here stocked.
    in.Mode = "";
    const std::string other = Provider("Otro");
    // The new provider replaces the old one, and the cost of 300 belonged to the old one, so it
    // must not carry over.
    in.IdProvider = other;
    kit = s_->Kits->Update(&user_, kit.Id, in);
    EXPECT_EQ(kit.Mode, "stocked");
    ASSERT_EQ(kit.Providers.size(), 1u);
    EXPECT_EQ(kit.Providers[0].Id, other);
    EXPECT_FALSE(kit.Providers[0].CostCents);

    // One event for each of the three saves through the service, all marked as a kit; the cost
    // written through the store adds none.
    EXPECT_EQ(
        Rows("SELECT type, json_extract(data, '$.kind') FROM event_outbox WHERE type LIKE 'core.product.%' "
             "AND json_extract(data, '$.productId') = ?",
             {kit.Id}),
        (std::vector<std::string>{"core.product.created|kit", "core.product.updated|kit",
                                  "core.product.updated|kit"}));
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(&user_, "no-existe", in); }),
              "kit-not-found 404 El kit no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Get("no-existe"); }), "kit-not-found 404 El kit no existe.");
}

TEST_F(KitsTest, AStockedKitWithStockKeepsItsRecipeAndOnceMovedItsMode) {
    domain::KitInput in = KitInput("Par", {{cup_, 2000}, {coffee_, 500}}, "stocked");
    const std::string id = s_->Kits->Create(&user_, in).Id;
    // This one move has two effects: the stock locks the recipe for as long as it lasts, and the
    // movement itself locks the mode for good.
    Move(id, "adjust", 1000);

    in.Name = "Par renombrado";
    in.PriceCents = 7000;
    in.Components = {{coffee_, 500}, {cup_, 2000}};  // the same recipe in another order
    EXPECT_EQ(s_->Kits->Update(&user_, id, in).Name, "Par renombrado");

    const std::string locked =
        "kit-recipe-locked 409 No se puede cambiar la receta mientras el kit tiene existencia.";
    // The recipes change a quantity, drop a component, add one and repeat one. The last has the
    // right length and each entry matches a stored one, so comparing sizes and looking up entries
    // would miss it. It also shows that the lock is checked before duplicates.
    for (const auto& recipe : std::vector<std::vector<domain::KitComponentInput>>{
             {{coffee_, 500}, {cup_, 3000}},
             {{coffee_, 500}},
             {{coffee_, 500}, {cup_, 2000}, {Product("Azúcar", "kg"), 10}},
             {{coffee_, 500}, {coffee_, 500}},
         }) {
        in.Components = recipe;
        EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(&user_, id, in); }), locked);
    }
    // Back to the stored recipe, so that only the change of mode can be refused.
    in.Components = {{coffee_, 500}, {cup_, 2000}};
    in.Mode = "virtual";
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(&user_, id, in); }),
              "kit-mode-locked 409 El kit ya tiene movimientos propios.");

    // Brings the stock back to 0. That frees the recipe but not the mode, because the kit's
    // movements remain.
    Move(id, "waste", -1000);
    in.Mode = "";
    in.Components = {{cup_, 1000}};
    EXPECT_EQ(Recipe(s_->Kits->Update(&user_, id, in)), std::vector<std::string>{"Taza:1000"});
    in.Mode = "virtual";
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(&user_, id, in); }),
              "kit-mode-locked 409 El kit ya tiene movimientos propios.");

    // A component archived after it joined may stay; another archived one may not join.
    const std::string sugar = Product("Azúcar2", "kg");
    in.Mode = "";
    in.Components = {{cup_, 1000}, {sugar, 100}};
    s_->Kits->Update(&user_, id, in);
    s_->Products->SetArchived(&user_, sugar, true);
    const std::string tea = Product("Té");
    s_->Products->SetArchived(&user_, tea, true);
    EXPECT_EQ(s_->Kits->Update(&user_, id, in).AvailableMilli, 0);
    // The archived sugar has just passed in this same recipe, so the refusal must be about the
    // tea.
    in.Components.push_back({tea, 1000});
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Update(&user_, id, in); }),
              "kit-component-archived 409 El componente está archivado.");
}

TEST_F(KitsTest, TheSaleReadsTheKitInsideItsTransaction) {
    store::ProductRecord bare;
    bare.IdProvider = provider_;
    bare.Name = "Vacío";
    bare.Sku = "V";
    bare.PriceCents = 1;
    // Created through the store because the service refuses a kit without components.
    const std::string empty = store_->Kits()->Create(ctx_, bare, {});
    const std::string full = s_->Kits->Create(&user_, KitInput("Lleno", {{cup_, 1000}})).Id;
    store_->WithTx(ctx_, [&](store::Store& tx) {
        EXPECT_EQ(kitForSale(ctx_, tx, full).Components.size(), 1u);
        // Saving an empty recipe gives the same code with status 400; here the status is 409, as
        // the fault lies in the stored kit and not in the request.
        EXPECT_EQ(ErrorOf([&] { kitForSale(ctx_, tx, empty); }),
                  "kit-empty 409 El kit no tiene componentes.");
        // An unknown id is an internal error at this point, not the 404 that Get answers, so
        // callers must have established beforehand that the kit exists.
        EXPECT_EQ(ErrorOf([&] { kitForSale(ctx_, tx, "no-existe"); }),
                  "internal-error 500 No se pudo obtener el kit.");
    });
}

// A kit takes 2 of 10 cups and 250 of 800 thousandths of coffee. The coffee runs out first: three
// kits use 750, a fourth would bring it to 1000.
domain::Kit SaleKit() {
    domain::Kit kit;
    kit.Id = "k1";
    kit.Name = "Combo";
    kit.PriceCents = 4999;
    kit.Components = {
        {"c1", "Taza", "piece", 2000, 10'000, false, 1234, 0},
        {"c2", "Café", "kg", 250, 800, false, 9999, 0},
    };
    return kit;
}

TEST(VirtualKitItem, PricesFromTheKitAndCostsFromItsComponents) {
    // One cup is already taken; the 6 for this line make 7, still within the 10 in stock.
    std::map<std::string, int64_t> taken = {{"c1", 1000}};
    // The line's cost is worked out from the line's total quantities. Multiplying the cost per kit
    // would give 3 × 4968 = 14'904, one cent more than expected here.
    const store::NewSaleItemRecord item = virtualKitItem(SaleKit(), 3000, taken);
    EXPECT_EQ(item.ProductId, "k1");
    EXPECT_EQ(item.Unit, "piece");
    EXPECT_EQ(item.UnitPriceCents, 4999);
    EXPECT_EQ(item.SubtotalCents, 14'997);
    // Per kit: 2 × 1234 + (250 × 9999 + 500) / 1000 = 2468 + 2500.
    EXPECT_EQ(item.UnitCostCents, 4968);
    // The line: 6 × 1234 + (750 × 9999 + 500) / 1000 = 7404 + 7499.
    EXPECT_EQ(item.CostCents, 14'903);
    ASSERT_EQ(item.Components.size(), 2u);
    // The item records the amount per kit, 250, while the map below receives the amount for the
    // whole line, 750.
    EXPECT_EQ(item.Components[1].QuantityMilli, 250);
    EXPECT_EQ(item.Components[1].UnitCostCents, 9999);
    EXPECT_EQ(taken, (std::map<std::string, int64_t>{{"c1", 7000}, {"c2", 750}}));
}

TEST(VirtualKitItem, RefusesShortOrArchivedComponentsWithoutTakingAnything) {
    struct Case {
        std::function<void(domain::Kit&, std::map<std::string, int64_t>&)> scene;
        int64_t quantity;
        std::string want;
    } cases[] = {
        {[](domain::Kit&, auto&) {}, 4000,
         "insufficient-stock 409 No hay suficiente stock de Café para armar Combo (disponible: 0.800 kg)."},
        {[](domain::Kit&, auto& taken) { taken["c2"] = 900; }, 1000,
         "insufficient-stock 409 No hay suficiente stock de Café para armar Combo (disponible: 0.000 kg)."},
        {[](domain::Kit& k, auto&) { k.Components[1].Archived = true; }, 1000,
         "insufficient-stock 409 Café está archivado: no alcanza para armar Combo."},
        {[](domain::Kit& k, auto&) { k.Components[1].QuantityMilli = 500'000'001; }, 2000,
         "invalid-quantity 400 La cantidad es demasiado grande."},
    };
    // Four kits find their 8 cups but need 1000 of coffee against 800. In the second scene 900 is
    // already taken, more than the stock, and the message shows 0.000 instead of a negative
    // amount. An archived component is refused even where its stock would do. The last scene
    // doubles 500'000'001 and gets the size error, although the stock is short as well.
    for (const Case& c : cases) {
        domain::Kit kit = SaleKit();
        std::map<std::string, int64_t> taken;
        c.scene(kit, taken);
        // The cups, listed first, have enough stock in these scenes. The copy reveals whether they
        // were recorded as taken before the coffee was refused.
        const auto before = taken;
        EXPECT_EQ(ErrorOf([&] { virtualKitItem(kit, c.quantity, taken); }), c.want);
        EXPECT_EQ(taken, before);
    }

    domain::Kit uncosted = SaleKit();
    // One unknown cost leaves both totals empty instead of too low; the coffee still keeps its own
    // cost.
    uncosted.Components[0].CostCents.reset();
    std::map<std::string, int64_t> taken;
    const store::NewSaleItemRecord item = virtualKitItem(uncosted, 1000, taken);
    EXPECT_FALSE(item.UnitCostCents);
    EXPECT_FALSE(item.CostCents);
    EXPECT_EQ(item.Components[1].UnitCostCents, 9999);
}

}  // namespace
}  // namespace qv::service
