/*
 * Takes stored sales through Build to get a receipt record, lays the record out with Rows, and
 * compares the result as the short strings Show makes of each row. Small functions supply the
 * store, sale and return data, and a test then changes the fields it is about. The early tests
 * check figures in the record, such as change and net amount, while the last one compares whole
 * receipts at two widths. Amounts are whole cents, quantities thousandths of a unit and times
 * milliseconds since 1970.
 */
#include "receipt/receipt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/errors.hpp"
#include "receipt/test_util.hpp"

namespace qv::receipt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Show;

// 05/03/2025 14:07 in Mexico City (UTC-6).
constexpr int64_t kSaleTime = 1741205220000;

// Returns a fresh value on each call, so a test can change a field without affecting another.
// Apart from the zone, these texts all appear in the full receipt's expected rows, at both widths.
domain::ConfigData settings() {
    domain::ConfigData c;
    c.Name = "Abarrotes Doña Rosa";
    c.Address = "Av. Juárez 12, Centro";
    c.Phone = "5512345678";
    c.Rfc = "ROSA800101AB1";
    // Expected dates depend on this zone: kSaleTime is 20:07 UTC and prints as 14:07.
    c.Timezone = "America/Mexico_City";
    c.ReceiptFooter = "¡Gracias por su compra!";
    return c;
}

// Stores the subtotal as given, so the caller must keep it consistent: 1500 thousandths of a kilo
// at 12000 cents a kilo is 18000.
domain::SaleItem item(std::string name, int64_t qty, std::string unit, int64_t price, int64_t subtotal) {
    domain::SaleItem i;
    i.ProductName = std::move(name);
    i.QuantityMilli = qty;
    i.Unit = std::move(unit);
    i.UnitPriceCents = price;
    i.SubtotalCents = subtotal;
    return i;
}

// The items cover the different ways a line prints: whole pieces, a weight, a presentation, and a
// name too long for 32 characters. Payments are left for the test to fill in.
domain::Sale sale() {
    domain::Sale s;
    s.Id = "0190a1b2-0000-7000-8000-000000000001";
    s.Folio = 1042;
    s.CreatedAt = kSaleTime;
    s.Items.push_back(item("Refresco de cola 600 ml", 2000, "piece", 1550, 3100));
    s.Items.push_back(item("Queso Oaxaca", 1500, "kg", 12000, 18000));
    // Twelve litres sold as three boxes. The price is per box, so 3 x 9000 gives the subtotal of
    // 27000, and the receipt counts boxes instead of litres.
    domain::SaleItem box = item("Leche entera", 12000, "l", 9000, 27000);
    box.PresentationName = "Caja";
    box.PresentationCount = 3;
    s.Items.push_back(box);
    s.Items.push_back(item("Detergente líquido multiusos aroma lavanda", 1000, "piece", 4350, 4350));
    // Must equal the sum of the items: 3100 + 18000 + 27000 + 4350.
    s.TotalCents = 52450;
    return s;
}

// Makes a cash refund without items; the id comes from the folio, so different folios give
// different ids.
domain::SaleReturn saleReturn(int64_t folio, int64_t at, int64_t total) {
    domain::SaleReturn r;
    r.Id = "r" + std::to_string(folio);
    r.Folio = folio;
    r.CreatedAt = at;
    r.RefundKind = "cash";
    r.TotalCents = total;
    return r;
}

TEST(SaleReceipt, PaymentsPaidAndChange) {
    struct Case {
        std::string name;
        std::string method;
        std::vector<domain::SalePayment> payments;
        int64_t total, paid;
        std::vector<domain::ReceiptPayment> want;
        int64_t wantPaid, wantChange;
        std::vector<std::string> wantRows;  // from "Forma de pago" to the row before the separator
    };
    // A sale without stored payments gets a single one for the whole total, in cash when the
    // method is empty too. Paying 50000 for 43250 gives 6750 in change, but 40000 gives 0, never a
    // negative amount. A card sale stores 43250 as paid, yet the record holds 0 and no paid or
    // change row prints. In the mixed case the change is 16000 - 15000 = 1000.
    const std::vector<Case> cases = {
        {"single cash with change",
         "cash",
         {},
         43250,
         50000,
         {{"cash", 43250, 50000}},
         50000,
         6750,
         {"<  |Forma de pago           Efectivo|", "<  |Pagado                   $500.00|",
          "<  |Cambio                    $67.50|"}},
        {"no method, nothing paid",
         "",
         {},
         43250,
         0,
         {{"cash", 43250, 0}},
         0,
         0,
         {"<  |Forma de pago           Efectivo|"}},
        {"cash short of the total",
         "cash",
         {},
         43250,
         40000,
         {{"cash", 43250, 0}},
         40000,
         0,
         {"<  |Forma de pago           Efectivo|", "<  |Pagado                   $400.00|",
          "<  |Cambio                     $0.00|"}},
        {"card only",
         "card",
         {{"card", 43250, 0}},
         43250,
         43250,
         {{"card", 43250, 0}},
         0,
         0,
         {"<  |Forma de pago            Tarjeta|"}},
        {"card and cash",
         "mixed",
         {{"card", 10000, 0}, {"cash", 5000, 6000}},
         15000,
         16000,
         {{"card", 10000, 0}, {"cash", 5000, 6000}},
         16000,
         1000,
         {"<  |Forma de pago              Mixto|", "<  |  Tarjeta                $100.00|",
          "<  |  Efectivo                $50.00|", "<  |Pagado                   $160.00|",
          "<  |Cambio                    $10.00|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        domain::Sale s;
        s.PaymentMethod = c.method;
        s.Payments = c.payments;
        s.TotalCents = c.total;
        s.PaidCents = c.paid;
        const domain::Receipt r = Build(s, settings(), "Ana", false, {}, std::nullopt);
        EXPECT_EQ(r.Payments, c.want);
        EXPECT_EQ(r.PaidCents, c.wantPaid);
        EXPECT_EQ(r.ChangeCents, c.wantChange);
        const std::vector<std::string> rows = Show(Rows(32, r));
        // Skips the header and items, which these cases do not check.
        auto from = std::find(rows.begin(), rows.end(), c.wantRows.front());
        ASSERT_NE(from, rows.end());
        const std::vector<std::string> got(from, from + static_cast<ptrdiff_t>(c.wantRows.size()));
        EXPECT_EQ(got, c.wantRows);
        // The separator must come right after the expected rows, so an extra row in the payment
        // block, such as a balance, fails the case.
        EXPECT_EQ(*(from + static_cast<ptrdiff_t>(c.wantRows.size())), "<  |" + std::string(32, '-') + "|");
    }
}

// The list goes in as folios 9, 7, 5. Folios 5 and 7 share a time, so the folio decides between
// them; 9 is a minute later and comes last.
TEST(SaleReceipt, ReturnsSortedByTimeThenFolioWithoutTouchingTheCallersList) {
    domain::Sale s;
    s.TotalCents = 10000;
    const std::vector<domain::SaleReturn> returns = {saleReturn(9, kSaleTime + 60000, 1000),
                                                     saleReturn(7, kSaleTime, 1500),
                                                     saleReturn(5, kSaleTime, 2500)};
    const domain::Receipt r = Build(s, settings(), "Ana", false, returns, std::nullopt);
    ASSERT_EQ(r.Returns.size(), 3U);
    EXPECT_EQ(r.Returns[0].Folio, 5);
    EXPECT_EQ(r.Returns[1].Folio, 7);
    EXPECT_EQ(r.Returns[2].Folio, 9);
    EXPECT_EQ(r.Returns[2].Date, "05/03/2025 14:08");
    EXPECT_EQ(returns[0].Folio, 9);
    EXPECT_EQ(r.ReturnedCents, 5000);
    EXPECT_EQ(r.NetCents, 5000);

    // Without returns the net stays 0 although the total is 10000, so NetCents means something
    // only when there are returns.
    const domain::Receipt none = Build(s, settings(), "Ana", false, {}, std::nullopt);
    EXPECT_THAT(none.Returns, IsEmpty());
    EXPECT_EQ(none.ReturnedCents, 0);
    EXPECT_EQ(none.NetCents, 0);
    for (const std::string& row : Show(Rows(32, none)))
        EXPECT_EQ(row.find("DEVOLUCIONES"), std::string::npos);
}

TEST(SaleReceipt, UnknownZoneBuildsNothing) {
    domain::ConfigData c = settings();
    c.Timezone = "America/Atlantida";
    try {
        Build(sale(), c, "Ana", false, {}, std::nullopt);
        // Reached only when Build does not throw; without it that case would pass unnoticed.
        FAIL() << "built a receipt";
    } catch (const base::Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("\"America/Atlantida\""));
    }
    // An empty return is enough here, because BuildReturn loads the zone before it reads the
    // return.
    EXPECT_THROW(BuildReturn(domain::SaleReturn{}, sale(), c, "Ana", false), base::Error);
}

TEST(SaleReceipt, FullReceiptAt32And48) {
    domain::Sale s = sale();
    // The parts add up to the total: 32450 + 20000 = 52450. Only the cash counts as paid, so the
    // receipt shows $200.00 paid and no change due.
    s.Payments = {{"credit", 32450, 0}, {"cash", 20000, 20000}};
    s.PaymentMethod = "mixed";
    s.PaidCents = 20000;
    s.CustomerName = "Juan Pérez";
    s.VoidedAt = kSaleTime + 1;
    // 130 minutes after the sale, which prints as 16:17.
    domain::SaleReturn first = saleReturn(4, kSaleTime + 7'800'000, 4350);
    first.Items = {{"i4", "Detergente líquido multiusos aroma lavanda", "piece", "", 1000, 4350, 0}};
    // 131 minutes and 40 seconds after the sale: the clock reads 16:18:40 and the receipt drops
    // the seconds.
    domain::SaleReturn second = saleReturn(6, kSaleTime + 7'900'000, 9000);
    second.RefundKind = "account";
    // The last value counts presentations, so this prints as "1 x Caja" although the quantity is
    // 4000 thousandths of a litre. The other return has 0 there and prints its quantity in pieces.
    second.Items = {{"i3", "Leche entera", "l", "Caja", 4000, 9000, 1}};
    // The returns go in newest first and must print oldest first. The balance equals the part on
    // credit, 32450, and prints as the pending balance.
    const domain::Receipt r = Build(s, settings(), "Ana López", true, {second, first}, 32450);

    // The returns add up to 4350 + 9000 = 13350, which leaves a net of 39100. The long product
    // name breaks after 28 characters, as the next word would make 34, and the notice's first line
    // fills the 32 exactly.
    EXPECT_THAT(
        Show(Rows(32, r)),
        ElementsAre("^*2|Abarrotes Doña Rosa|", "^  |Av. Juárez 12, Centro|", "^  |Tel. 5512345678|",
                    "^  |RFC ROSA800101AB1|", "^* |*** VENTA ANULADA ***|", "^* |*** REIMPRESIÓN ***|",
                    "<  |--------------------------------|", "<  |Folio: 1042|",
                    "<  |Fecha: 05/03/2025 14:07|", "<  |Cajero: Ana López|", "<  |Cliente: Juan Pérez|",
                    "<  |--------------------------------|", "<  |Refresco de cola 600 ml|",
                    "<  |  2 pz x $15.50           $31.00|", "<  |Queso Oaxaca|",
                    "<  |  1.500 kg x $120.00/kg  $180.00|", "<  |Leche entera|",
                    "<  |  3 x Caja x $90.00      $270.00|", "<  |Detergente líquido multiusos|",
                    "<  |aroma lavanda|", "<  |  1 pz x $43.50           $43.50|",
                    "<  |--------------------------------|", "<* |TOTAL                    $524.50|",
                    "<  |Forma de pago              Mixto|", "<  |  A crédito              $324.50|",
                    "<  |  Efectivo               $200.00|", "<  |Pagado                   $200.00|",
                    "<  |Cambio                     $0.00|", "<* |Saldo pendiente          $324.50|",
                    "<  |--------------------------------|", "^* |DEVOLUCIONES|",
                    "<  |D4 - 05/03/2025 16:17|", "<  |  Detergente líquido multiusos|",
                    "<  |  aroma lavanda|", "<  |  1 pz                   -$43.50|",
                    "<  |  Reembolso: Efectivo|", "<  |D6 - 05/03/2025 16:18|", "<  |  Leche entera|",
                    "<  |  1 x Caja               -$90.00|", "<  |  Reembolso: A la cuenta|",
                    "<  |--------------------------------|", "<  |Devuelto                -$133.50|",
                    "<* |NETO                     $391.00|", "<  |--------------------------------|",
                    "^  |¡Gracias por su compra!|", "^  |Este ticket no es un comprobante|", "^  |fiscal|"));
    // Lays out the same record again, since the width plays no part in Build. The long name, 42
    // characters, now fits on one line, even with the two-space indent it has under the returns.
    EXPECT_THAT(
        Show(Rows(48, r)),
        ElementsAre("^*2|Abarrotes Doña Rosa|", "^  |Av. Juárez 12, Centro|", "^  |Tel. 5512345678|",
                    "^  |RFC ROSA800101AB1|", "^* |*** VENTA ANULADA ***|", "^* |*** REIMPRESIÓN ***|",
                    "<  |------------------------------------------------|", "<  |Folio: 1042|",
                    "<  |Fecha: 05/03/2025 14:07|", "<  |Cajero: Ana López|", "<  |Cliente: Juan Pérez|",
                    "<  |------------------------------------------------|", "<  |Refresco de cola 600 ml|",
                    "<  |  2 pz x $15.50                           $31.00|", "<  |Queso Oaxaca|",
                    "<  |  1.500 kg x $120.00/kg                  $180.00|", "<  |Leche entera|",
                    "<  |  3 x Caja x $90.00                      $270.00|",
                    "<  |Detergente líquido multiusos aroma lavanda|",
                    "<  |  1 pz x $43.50                           $43.50|",
                    "<  |------------------------------------------------|",
                    "<* |TOTAL                                    $524.50|",
                    "<  |Forma de pago                              Mixto|",
                    "<  |  A crédito                              $324.50|",
                    "<  |  Efectivo                               $200.00|",
                    "<  |Pagado                                   $200.00|",
                    "<  |Cambio                                     $0.00|",
                    "<* |Saldo pendiente                          $324.50|",
                    "<  |------------------------------------------------|", "^* |DEVOLUCIONES|",
                    "<  |D4 - 05/03/2025 16:17|", "<  |  Detergente líquido multiusos aroma lavanda|",
                    "<  |  1 pz                                   -$43.50|", "<  |  Reembolso: Efectivo|",
                    "<  |D6 - 05/03/2025 16:18|", "<  |  Leche entera|",
                    "<  |  1 x Caja                               -$90.00|", "<  |  Reembolso: A la cuenta|",
                    "<  |------------------------------------------------|",
                    "<  |Devuelto                                -$133.50|",
                    "<* |NETO                                     $391.00|",
                    "<  |------------------------------------------------|", "^  |¡Gracias por su compra!|",
                    "^  |Este ticket no es un comprobante fiscal|"));
}

}  // namespace
}  // namespace qv::receipt
