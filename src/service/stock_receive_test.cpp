/*
 * Checks how a supplier's delivery is received: which requests are refused and in what order, what
 * a good one writes, and which price warnings it returns. The fixture creates one provider and two
 * products, one sold by the kilo and one by the piece, and its helpers build requests that each
 * test then bends. Results are read twice, from the value Receive returns and with SQL from the
 * moves, layers, provider links and event outbox. Quantities are in thousandths, so 1500 is one
 * and a half units.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/catalog_test_util.hpp"
#include "service/stock.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Fault;

class ReceiveTest : public testing::CatalogTest {
protected:
    // The base SetUp has to run first, because Provider and Product already work on what it
    // prepares.
    void SetUp() override {
        CatalogTest::SetUp();
        supplier_ = Provider("Mayorista");
        rice_ = Product("Arroz", "kg");
        soap_ = Product("Jabón");
    }

    static domain::ActionStockReceiveLine Line(const std::string& productId, int64_t milli, int64_t cost) {
        domain::ActionStockReceiveLine l;
        l.ProductId = productId;
        l.QuantityMilli = milli;
        l.UnitCostCents = cost;
        return l;
    }

    domain::ActionStockReceiveRequest Delivery(std::vector<domain::ActionStockReceiveLine> lines) {
        domain::ActionStockReceiveRequest r;
        r.ProviderId = supplier_;
        r.RefId = "FAC-2024/001";
        r.Lines = std::move(lines);
        return r;
    }

    std::string supplier_;
    std::string rice_;
    std::string soap_;
};

TEST_F(ReceiveTest, ADeliveryReportsTheFirstFailedCheck) {
    SetModule("kits", true);
    const std::string kit = s_->Kits->Create(&user_, KitInput("Paquete", {{soap_, 1000}})).Id;
    // Lots have to be on for the expiry fault below to be reported; with the module off an expiry
    // of 0 passes, as the last test shows.
    SetModule("lots", true);
    // One line over the limit of 500. Its product does not exist, so getting the line-count error
    // shows that the limit is checked before the products are looked up.
    std::vector<domain::ActionStockReceiveLine> tooMany(501, Line("sin-leer", 1000, 1));

    struct Call {
        const domain::User* user;
        domain::ActionStockReceiveRequest r;
    };
    using F = Fault<Call>;
    // The faults are listed in the order in which Receive is expected to notice them, so moving a
    // check there means moving its entry here. Two of them touch the provider: a blank one counts
    // as missing, while a real id with a space in front is looked up as sent and not found. The
    // whole-piece rule comes last, since it needs the product's unit.
    testing::ExpectCheckOrder<Call>(
        {&user_, Delivery({Line(rice_, 1500, 100), Line(soap_, 2000, 50)})},
        {
            F{"required-login 401 Inicio de sesión requerido.", [](Call& c) { c.user = nullptr; }},
            F{"missing-provider 400 Falta el proveedor.", [](Call& c) { c.r.ProviderId = " \t"; }},
            F{"invalid-request 400 refId admite de 1 a 128 caracteres de referencia.",
              [](Call& c) { c.r.RefId = "FAC 1"; }},
            F{"reason-too-long 400 El motivo admite hasta 200 caracteres.",
              [](Call& c) { c.r.Reason = std::string(201, 'x'); }},
            F{"too-many-lines 400 Se admiten hasta 500 renglones.", [&](Call& c) { c.r.Lines = tooMany; }},
            F{"missing-product 400 Falta el producto.", [](Call& c) { c.r.Lines[0].ProductId = " "; }},
            F{"invalid-quantity 400 La cantidad está fuera del intervalo permitido.",
              [](Call& c) { c.r.Lines[0].QuantityMilli = 1'000'000'001; }},
            F{"invalid-cost 400 El costo está fuera del intervalo permitido.",
              [](Call& c) { c.r.Lines[0].UnitCostCents = -1; }},
            F{"invalid-expiry 400 La caducidad no es válida.", [](Call& c) { c.r.Lines[0].ExpiresAt = 0; }},
            F{"provider-not-found 404 El proveedor no existe.",
              [](Call& c) { c.r.ProviderId = " " + c.r.ProviderId; }},
            F{"product-not-found 404 El producto no existe.",
              [](Call& c) { c.r.Lines[0].ProductId = "nada"; }},
            F{"kit-no-stock 409 Un kit no tiene existencia propia.",
              [&](Call& c) { c.r.Lines[0].ProductId = kit; }},
            F{"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
              [](Call& c) { c.r.Lines[1].QuantityMilli = 1500; }},
        },
        [&](Call& c) { s_->Stock->Receive(c.user, c.r); });

    // The three ways a reference fails: empty, one character over 128, and a letter outside the
    // admitted set.
    for (const std::string& refId : {std::string(), std::string(129, 'a'), std::string("Factura-ñ")}) {
        domain::ActionStockReceiveRequest r = Delivery({Line(rice_, 1000, 1)});
        r.RefId = refId;
        EXPECT_EQ(ErrorOf([&] { s_->Stock->Receive(&user_, r); }),
                  "invalid-request 400 refId admite de 1 a 128 caracteres de referencia.")
            << refId;
    }
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Receive(&user_, Delivery({})); }),
              "empty-lines 400 Faltan los renglones.");

    domain::User cashier = user_;
    cashier.IsAdmin = false;
    cashier.Sections = std::vector<std::string>{"checkout"};
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Receive(&cashier, Delivery({Line(rice_, 1000, 1)})); }),
              "admin-required 403 Solo quien tiene la sección Almacén puede recibir mercancía.");
    // Covers the refused calls above together: none may leave a purchase behind, not even for the
    // valid lines of a bad delivery.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements WHERE kind = 'purchase'"), 0);
}

TEST_F(ReceiveTest, EveryLineBecomesOnePurchaseOfTheProviderAtItsCost) {
    clock_->Set(1'700'000'500'000);
    // Soap comes twice at different costs, so its average is (2000 x 400 + 2000 x 600) / 4000 =
    // 500. Rice costs 0, which has to be stored as a known cost.
    domain::ActionStockReceiveRequest r =
        Delivery({Line(soap_, 2000, 400), Line(rice_, 1500, 0), Line(soap_, 2000, 600)});
    // A reason of blanks counts as none, and the moves get the default text Compra.
    r.Reason = "  ";
    const domain::ActionStockReceiveResult got = s_->Stock->Receive(&user_, r);

    // Lines are not merged by product: three lines give three moves, in the order of the request.
    ASSERT_EQ(got.Moves.size(), 3u);
    EXPECT_EQ(got.Moves[0].ProductId, soap_);
    EXPECT_EQ(got.Moves[1].ProductId, rice_);
    EXPECT_EQ(got.Moves[2].ProductId, soap_);
    EXPECT_EQ(Rows("SELECT product_id, delta_milli, unit_cost_cents, reason, ref_id, created_at FROM "
                   "stock_movements WHERE kind = 'purchase' ORDER BY id"),
              (std::vector<std::string>{soap_ + "|2000|400|Compra|FAC-2024/001|1700000500000",
                                        rice_ + "|1500|0|Compra|FAC-2024/001|1700000500000",
                                        soap_ + "|2000|600|Compra|FAC-2024/001|1700000500000"}));
    EXPECT_EQ(Rows("SELECT provider_id FROM stock_layers WHERE product_id = ? ORDER BY id", {soap_}),
              (std::vector<std::string>{supplier_, supplier_}));
    // One new link per product, not primary, with the provider's average cost.
    EXPECT_EQ(Rows("SELECT product_id, is_primary, cost_cents FROM product_providers WHERE provider_id = ? "
                   "ORDER BY product_id = ?",
                   {supplier_, rice_}),
              (std::vector<std::string>{soap_ + "|0|500", rice_ + "|0|0"}));
    // The product's own cost follows the same average, not the last price paid.
    EXPECT_EQ(Get(soap_).CostCents, 500);
    EXPECT_EQ(Rows("SELECT type FROM event_outbox WHERE type LIKE 'core.stock.%'"),
              (std::vector<std::string>(3, "core.stock.moved")));
}

TEST_F(ReceiveTest, MarginsAreJudgedOnTheAverageAfterTheWholeDelivery) {
    // Price 1000, stock 0: the average after the delivery is what it cost.
    const std::string okay = Product("Justo");
    const std::string over = Product("Caro");
    // Soap averages 950 against a price of 1000, a margin of 5 %, and is warned about once
    // although it has two lines. A cost of 900 leaves exactly 10 % and passes. A cost equal to the
    // price already counts as cost-over-price.
    const domain::ActionStockReceiveResult got =
        s_->Stock->Receive(&user_, Delivery({Line(soap_, 1000, 950), Line(okay, 1000, 900),
                                             Line(over, 1000, 1000), Line(soap_, 1000, 950)}));
    EXPECT_EQ(
        base::json::Marshal(got.Warnings),
        R"([{"productId":")" + soap_ +
            R"(","productName":"Jabón","unit":"piece","kind":"low-margin","priceCents":1000,"costCents":950},)"
            R"({"productId":")" +
            over +
            R"(","productName":"Caro","unit":"piece","kind":"cost-over-price","priceCents":1000,)"
            R"("costCents":1000}])");

    domain::ConfigData config = domain::DefaultConfig();
    // With the minimum at 0, soap at an average of (950 + 950 + 990) / 3, about 963, stays below
    // its price and gives no warning.
    config.MinMarginPct = 0;
    store_->Settings()->Save(ctx_, config);
    // The longest reference, made of every kind of character it admits.
    domain::ActionStockReceiveRequest longest = Delivery({Line(soap_, 1000, 990)});
    // The prefix has 11 characters, so 117 more reach the limit of 128 exactly.
    longest.RefId = "AZaz09._:/-" + std::string(117, 'x');
    const domain::ActionStockReceiveResult fine = s_->Stock->Receive(&user_, longest);
    EXPECT_EQ(base::json::Marshal(fine), R"({"moves":[{"productId":")" + soap_ + R"(","moveId":")" +
                                             fine.Moves[0].MoveId + R"("}],"warnings":[]})");
}

TEST_F(ReceiveTest, LotsAreKeptOnlyWhileTheModuleIsOn) {
    domain::ActionStockReceiveLine line = Line(soap_, 1000, 10);
    line.LotCode = " L7 ";
    // An expiry of 0 would be refused with lots on; here it is ignored together with the code.
    line.ExpiresAt = 0;
    s_->Stock->Receive(&user_, Delivery({line}));
    SetModule("lots", true);
    line.ExpiresAt = 1'800'000'000'000;
    s_->Stock->Receive(&user_, Delivery({line}));
    // A lone bar is an empty lot code and a NULL expiry. The second row shows the code trimmed
    // from " L7 ".
    EXPECT_EQ(
        Rows("SELECT lot_code, COALESCE(expires_at, '') FROM stock_layers WHERE product_id = ? ORDER BY id",
             {soap_}),
        (std::vector<std::string>{"|", "L7|1800000000000"}));
}

}  // namespace
}  // namespace qv::service
