/*
 * Exercises the presentations module against the fixture's store, through the service calls a
 * client would use. One test walks through the checks of Create in order; the other follows a few
 * presentations through creation, change and deletion, comparing the whole list after the main
 * steps. Its steps build on each other, so moving one changes what later expectations see.
 */
#include "service/presentations.hpp"

#include <gtest/gtest.h>

#include "service/catalog_test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Fault;

class PresentationsTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        // Created after the base SetUp, which prepares the store. This product is sold by the
        // piece, and its SKU is "SKU-Refresco", which the bar code checks rely on.
        pieces_ = Product("Refresco");
    }

    // The factor is in thousandths, so 6000 makes a pack of six; the price is fixed at 1500 cents.
    domain::NewPresentation Pack(const std::string& name, int64_t factor, const std::string& barcode = "",
                                 bool forPurchase = false) {
        return {pieces_, name, factor, 1500, barcode, forPurchase};
    }

    // Name and purchase mark of each presentation of the product, in list order.
    std::vector<std::string> Listed(const std::string& productId) {
        std::vector<std::string> out;
        for (const domain::Presentation& p : s_->Presentations->List(productId)) {
            // A marked presentation with a bar code reads "Six* 750100", one with neither just
            // "Six".
            out.push_back(p.Name + (p.ForPurchase ? "*" : "") + (p.Barcode.empty() ? "" : " " + p.Barcode));
        }
        return out;
    }

    std::string pieces_;
};

TEST_F(PresentationsTest, CreateReportsTheFirstFailedCheck) {
    const std::string kit = [&] {
        store::ProductRecord k;
        k.IdProvider = provider_;
        k.Name = "Combo";
        k.Sku = "K";
        k.PriceCents = 1;
        return store_->Kits()->Create(ctx_, k, {{pieces_, 1000}});
    }();
    // Stored first so that its bar code is already taken when the duplicate case runs.
    s_->Presentations->Create(Pack("Six", 6000, "750100"));

    using F = Fault<domain::NewPresentation>;
    // The faults follow the order of the checks in Create and validatePresentation, so a new check
    // needs its case at the matching place. The duplicate bar code is given with spaces around it,
    // which shows that trimming comes before the lookup.
    testing::ExpectCheckOrder<domain::NewPresentation>(
        Pack("Doce", 12'000, "750200"),
        {
            F{"missing-product 400 Falta el producto.", [](auto& p) { p.ProductId = ""; }},
            F{"missing-presentation-name 400 Falta el nombre de la presentación.",
              [](auto& p) { p.Name = "  "; }},
            F{"presentation-name-too-long 400 El nombre de la presentación admite hasta 60 caracteres.",
              [](auto& p) { p.Name = std::string(60, 'n') + "ñ"; }},
            F{"invalid-factor 400 El contenido de la presentación debe ser mayor que cero.",
              [](auto& p) { p.FactorMilli = 1'000'000'001; }},
            F{"missing-price 400 Falta un precio.", [](auto& p) { p.PriceCents = 0; }},
            F{"invalid-price 400 El precio es demasiado grande.",
              [](auto& p) { p.PriceCents = 10'000'000'001; }},
            F{"product-not-found 404 El producto no existe.", [](auto& p) { p.ProductId = "no-existe"; }},
            F{"kit-no-presentations 409 Un kit no admite presentaciones.",
              [&](auto& p) { p.ProductId = kit; }},
            F{"invalid-factor 400 Un producto por pieza solo admite presentaciones de piezas enteras.",
              [](auto& p) { p.FactorMilli = 1500; }},
            F{"duplicate-barcode 409 Ya existe otra presentación con ese código de barras.",
              [](auto& p) { p.Barcode = " 750100 "; }},
            F{"duplicate-barcode 409 El código de barras ya es el SKU de Refresco.",
              [](auto& p) { p.Barcode = "SKU-Refresco"; }},
        },
        [&](const domain::NewPresentation& p) { s_->Presentations->Create(p); });
    // Only the first pack is listed, so none of the refused calls left a row behind.
    EXPECT_EQ(Listed(pieces_), std::vector<std::string>{"Six 750100"});
}

TEST_F(PresentationsTest, BarcodesStayUniqueAndOnePackIsForPurchase) {
    // Sold by the kilogram, which lets the factors 250, 500 and 1500 pass; a product by the piece
    // would refuse all three.
    const std::string bulk = Product("Queso", "kg");
    s_->Presentations->Create({bulk, "  Cuarto ", 250, 100, "  ", true});
    // Takes the purchase mark from Cuarto, hence the single star in the list below.
    s_->Presentations->Create({bulk, "Medio", 500, 180, "", true});
    // Sixty characters is the longest name accepted.
    s_->Presentations->Create({bulk, std::string(60, 'n'), 1500, 500, "Q-1", false});
    EXPECT_EQ(Listed(bulk), (std::vector<std::string>{"Cuarto", "Medio*", std::string(60, 'n') + " Q-1"}));

    // A kit's SKU is no product SKU for bar codes.
    store::ProductRecord k;
    k.IdProvider = provider_;
    k.Name = "Combo";
    k.Sku = "KIT-1";
    k.PriceCents = 1;
    store_->Kits()->Create(ctx_, k, {{bulk, 1000}});
    s_->Presentations->Create({pieces_, "Caja", 12'000, 100, "KIT-1", false});

    // The list is ordered by factor, so index 1 is the 500 one, between 250 and 1500.
    domain::Presentation medio = s_->Presentations->List(bulk)[1];
    domain::Presentation change = medio;
    change.ProductId = pieces_;  // ignored: a presentation keeps its product
    // Medio gives up the mark and no other presentation gains it, so for now the product has none
    // for purchase.
    change.ForPurchase = false;
    change.Barcode = "M-1";
    s_->Presentations->Update(change);
    // Q-1 belongs to the third presentation of the same product, so this update is refused and
    // Medio keeps M-1.
    change.Barcode = "Q-1";
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->Update(change); }),
              "duplicate-barcode 409 Ya existe otra presentación con ese código de barras.");
    // Cuarto is read again before the change, so its other fields go back as stored.
    domain::Presentation cuarto = s_->Presentations->List(bulk)[0];
    cuarto.ForPurchase = true;
    cuarto.Barcode = "";
    s_->Presentations->Update(cuarto);
    change.Barcode = "M-1";  // its own bar code again
    // Saved while Cuarto holds the mark; since this change carries none, Cuarto keeps it.
    s_->Presentations->Update(change);
    EXPECT_EQ(Listed(bulk),
              (std::vector<std::string>{"Cuarto*", "Medio M-1", std::string(60, 'n') + " Q-1"}));

    change.Id = "no-existe";
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->Update(change); }),
              "presentation-not-found 404 La presentación no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->Delete("no-existe"); }),
              "presentation-not-found 404 La presentación no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->List(""); }), "missing-product 400 Falta el producto.");
    EXPECT_EQ(ErrorOf([&] { s_->Presentations->List("no-existe"); }),
              "product-not-found 404 El producto no existe.");
    s_->Presentations->Delete(medio.Id);
    // Three were stored and one deleted; the updates in between added no rows.
    EXPECT_EQ(Listed(bulk).size(), 2u);
    // A product without presentations gives an empty list, unlike the unknown id above, which
    // throws.
    EXPECT_TRUE(s_->Presentations->List(Product("Vacío")).empty());
}

}  // namespace
}  // namespace qv::service
