/*
 * Checks the layouts of the receipt documents row by row, mostly at widths 32 and 48, the narrower
 * one forcing wraps and split pairs that the wider one does not need. Fixture functions build a
 * complete document, and the tests compare its rows as text or change a few fields to reach other
 * branches. In that text form the first mark is the alignment (^ centred, < left, > right), then *
 * for bold and 2 for double, with the content between bars. Spaces inside the bars count, so
 * padding is checked too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "receipt/receipt.hpp"
#include "receipt/test_util.hpp"

namespace qv::receipt {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::Show;

// The rows from the first one equal to `first` up to, not including, the next separator.
std::vector<std::string> section(const std::vector<Row>& rows, const std::string& first) {
    // Kept in a local because the iterators below point into it.
    const std::vector<std::string> shown = Show(rows);
    // When no row equals `first`, both iterators end up at the end and the result is empty;
    // callers must check the size before they index it.
    auto from = std::find(shown.begin(), shown.end(), first);
    // The search starts at the found row, so separators of earlier blocks are skipped. The short
    // prefix matches a separator at either tested width.
    auto to = std::find_if(from, shown.end(), [](const std::string& s) { return s.starts_with("<  |---"); });
    return {from, to};
}

// Phone and RFC are both set, so documents with the full store header show four header rows. The
// cash report uses just the name.
domain::ReceiptStore store() {
    return {"Abarrotes Doña Rosa", "Av. Juárez 12, Centro", "5512345678", "ROSA800101AB1"};
}

// A return refunded wholly in cash, with one line by presentation and one by weight. The two line
// amounts of 18000 add up to the total of 36000, and no balance is set, so the receipt has neither
// split rows nor a balance row.
domain::ReturnReceipt returnReceipt() {
    domain::ReturnReceipt r;
    r.Store = store();
    r.ReturnId = "r1";
    r.Folio = 4;
    r.SaleId = "s1";
    r.SaleFolio = 1042;
    r.Date = "05/03/2025 16:20";
    r.Cashier = "Ana López";
    r.Customer = "Juan Pérez";
    // The fields are positional: name, quantity in thousandths, unit, presentation, presentation
    // count and cents. The empty presentation of the second line makes it print its quantity, 1500
    // as "1.500 kg", instead of a count.
    r.Lines = {{"Leche entera", 12000, "l", "Caja", 2, 18000}, {"Queso Oaxaca", 1500, "kg", "", 0, 18000}};
    r.TotalCents = 36000;
    r.RefundKind = "cash";
    r.CashCents = 36000;
    r.FullyReturned = true;
    r.Reprint = true;
    r.Notice = std::string(domain::ReceiptNotice);
    return r;
}

// Checks the data step before any layout: the receipt must take the refund from the return, the
// folio and customer from the sale, and the cashier and reprint flag from the arguments.
TEST(ReturnReceipt, BuildCopiesTheReturnAndItsSale) {
    domain::SaleReturn ret;
    ret.Id = "r1";
    ret.Folio = 4;
    // The epoch is a handy fixed instant, since its local date shows whether a time zone was
    // applied.
    ret.CreatedAt = 0;
    ret.RefundKind = "account";
    ret.TotalCents = 5000;
    ret.AccountCents = 5000;
    ret.BalanceAfterCents = -5000;
    // The item and the receipt line order their fields differently: here 12000 is the quantity,
    // 5000 the cents and 2 the presentation count, while the expected line below has the quantity
    // second and the cents last. A swapped mapping would therefore fail.
    ret.Items = {{"i1", "Leche entera", "l", "Caja", 12000, 5000, 2}};
    domain::Sale sale;
    sale.Id = "s1";
    sale.Folio = 1042;
    sale.CustomerName = "Juan Pérez";
    // No time zone is set in this configuration, so the expected date depends on the default zone.
    domain::ConfigData c;
    c.Name = "Tienda";
    const domain::ReturnReceipt r = BuildReturn(ret, sale, c, "Ana", true);
    // Midnight UTC on 1 January 1970 is 18:00 on the day before in Mexico City, six hours behind.
    EXPECT_EQ(r.Date, "31/12/1969 18:00");
    EXPECT_EQ(r.SaleId, "s1");
    EXPECT_EQ(r.SaleFolio, 1042);
    EXPECT_EQ(r.Customer, "Juan Pérez");
    EXPECT_EQ(r.Lines,
              (std::vector<domain::ReceiptReturnLine>{{"Leche entera", 12000, "l", "Caja", 2, 5000}}));
    // The balance keeps its sign in the data; turning it into "Saldo a favor" is left to the
    // layout.
    EXPECT_EQ(r.BalanceAfterCents, -5000);
    EXPECT_TRUE(r.Reprint);
    EXPECT_EQ(r.Notice, domain::ReceiptNotice);
}

// Covers how a refund is broken down below the "Reembolso" row. A refund paid wholly in cash needs
// no breakdown. A mixed one lists the cash, the part put on the account and the remainder as
// another means, and a known balance closes the block.
TEST(ReturnReceipt, RefundSplit) {
    // Amounts are in cents, and the total is 5000 in every case, set in the loop below.
    struct Case {
        std::string name;
        std::string kind;
        int64_t cash, account;
        std::optional<int64_t> balance;
        std::vector<std::string> want;  // the rows after "Reembolso"
    };
    // The remainder is the total less the other two parts: 5000 - 3000 leaves $20.00 in the second
    // case, and 5000 - 1000 - 3000 leaves $10.00 in the fourth. In the third, 2000 + 3000 covers
    // the total, so no such row is expected. A balance of -3000 reads "Saldo a favor" and one of
    // 12000 "Saldo pendiente". The "card" case has no known split and expects no detail rows.
    const std::vector<Case> cases = {
        {"all in cash", "cash", 5000, 0, std::nullopt, {}},
        {"cash and another means",
         "cash",
         3000,
         0,
         std::nullopt,
         {"<  |En efectivo               $30.00|", "<  |Por otro medio            $20.00|"}},
        {"cash and account",
         "cash",
         2000,
         3000,
         -3000,
         {"<  |En efectivo               $20.00|", "<  |A la cuenta               $30.00|",
          "<* |Saldo a favor             $30.00|"}},
        {"cash, account and another means",
         "cash",
         1000,
         3000,
         std::nullopt,
         {"<  |En efectivo               $10.00|", "<  |A la cuenta               $30.00|",
          "<  |Por otro medio            $10.00|"}},
        {"to the account",
         "account",
         0,
         5000,
         12000,
         {"<  |Abonado a la cuenta       $50.00|", "<* |Saldo pendiente          $120.00|"}},
        {"to the account without balance",
         "account",
         0,
         5000,
         std::nullopt,
         {"<  |Abonado a la cuenta       $50.00|"}},
        {"another kind", "card", 0, 0, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // Adds the case name to failure messages, which would otherwise not tell which entry of
        // the table failed.
        SCOPED_TRACE(c.name);
        // Starts from a fresh fixture each time, so that no field set for one case leaks into the
        // next.
        domain::ReturnReceipt r = returnReceipt();
        r.TotalCents = 5000;
        r.RefundKind = c.kind;
        r.CashCents = c.cash;
        r.AccountCents = c.account;
        r.BalanceAfterCents = c.balance;
        // The fixture has this set, and its "VENTA DEVUELTA COMPLETA" row comes before the next
        // separator, so it would end up among the rows compared here.
        r.FullyReturned = false;
        // The block is found by its total row, whose text is the same in each case because the
        // total is fixed at 5000.
        std::vector<std::string> rows = section(ReturnRows(32, r), "<* |DEVUELTO                  $50.00|");
        // Stops the test here when the total row was not found; the index and the begin() + 2
        // below need at least two rows.
        ASSERT_GE(rows.size(), 2U);
        // Just the label is compared, since the value on the right changes with the kind of
        // refund.
        EXPECT_THAT(rows[1], ::testing::StartsWith("<  |Reembolso"));
        EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()), c.want);
    }
}

// Pins the complete return receipt, including its blank padding, at both widths.
TEST(ReturnReceipt, At32And48) {
    // At 32 the first part of the notice, up to "comprobante", is exactly 32 characters and still
    // fits, so just "fiscal" moves to a second row. The total line has 8 + 7 characters and 17
    // spaces between. No cash row follows "Reembolso", as the cash equals the total.
    EXPECT_EQ(Show(ReturnRows(32, returnReceipt())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^  |Av. Juárez 12, Centro|",
                                        "^  |Tel. 5512345678|",
                                        "^  |RFC ROSA800101AB1|",
                                        "^* |COMPROBANTE DE DEVOLUCIÓN|",
                                        "^* |*** REIMPRESIÓN ***|",
                                        "<  |--------------------------------|",
                                        "<  |Devolución: D4|",
                                        "<  |Venta: folio 1042|",
                                        "<  |Fecha: 05/03/2025 16:20|",
                                        "<  |Atendió: Ana López|",
                                        "<  |Cliente: Juan Pérez|",
                                        "<  |--------------------------------|",
                                        "<  |Leche entera|",
                                        "<  |  2 x Caja               $180.00|",
                                        "<  |Queso Oaxaca|",
                                        "<  |  1.500 kg               $180.00|",
                                        "<  |--------------------------------|",
                                        "<* |DEVUELTO                 $360.00|",
                                        "<  |Reembolso               Efectivo|",
                                        "^* |*** VENTA DEVUELTA COMPLETA ***|",
                                        "<  |--------------------------------|",
                                        "^  |Este ticket no es un comprobante|",
                                        "^  |fiscal|"}));
    // The complete notice has 39 characters and stays on one row here; the pairs gain 16 more
    // spaces.
    EXPECT_EQ(Show(ReturnRows(48, returnReceipt())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^  |Av. Juárez 12, Centro|",
                                        "^  |Tel. 5512345678|",
                                        "^  |RFC ROSA800101AB1|",
                                        "^* |COMPROBANTE DE DEVOLUCIÓN|",
                                        "^* |*** REIMPRESIÓN ***|",
                                        "<  |------------------------------------------------|",
                                        "<  |Devolución: D4|",
                                        "<  |Venta: folio 1042|",
                                        "<  |Fecha: 05/03/2025 16:20|",
                                        "<  |Atendió: Ana López|",
                                        "<  |Cliente: Juan Pérez|",
                                        "<  |------------------------------------------------|",
                                        "<  |Leche entera|",
                                        "<  |  2 x Caja                               $180.00|",
                                        "<  |Queso Oaxaca|",
                                        "<  |  1.500 kg                               $180.00|",
                                        "<  |------------------------------------------------|",
                                        "<* |DEVUELTO                                 $360.00|",
                                        "<  |Reembolso                               Efectivo|",
                                        "^* |*** VENTA DEVUELTA COMPLETA ***|",
                                        "<  |------------------------------------------------|",
                                        "^  |Este ticket no es un comprobante fiscal|"}));
}

// A closed session whose figures agree: 50000 opening + 45000 cash sales + 10000 in - 2000 out =
// 103000 expected, and 103500 counted leaves a difference of 500. Keep that sum when changing an
// amount, because the layout prints the figures without checking them.
domain::CashReport cashReport() {
    domain::CashReport r;
    r.Session.UserId = "u1";
    r.Session.User = "Ana López";
    r.Session.OpeningCents = 50000;
    // Any value would do: its presence marks the session as closed, and the printed time comes
    // from Closed.
    r.Session.ClosedAt = 1;
    // Differs from the session's UserId, which makes the "Cerró" row appear.
    r.Session.ClosedBy = "u2";
    r.Session.ClosedByName = "Rosa Martínez";
    r.Session.Note = "Se cambió el rollo de la impresora";
    r.Store = store();
    r.Opened = "05/03/2025 08:00";
    r.Closed = "05/03/2025 20:15";
    r.SalesCount = 4;
    // Method, number of sales and cents. The counts 3 + 1 match SalesCount, and the amounts add up
    // to the $570.00 expected as the total sold.
    r.ByMethod = {{"cash", 3, 45000}, {"card", 1, 12000}};
    r.VoidedCount = 1;
    r.VoidedCents = 2500;
    r.ReturnsCount = 2;
    r.ReturnedCents = 3000;
    domain::CashMovement out;
    out.Kind = "out";
    out.AmountCents = 2000;
    out.Reason = "Compra de hielo";
    domain::CashMovement in;
    in.Kind = "in";
    in.AmountCents = 10000;
    in.Reason = "Cambio del banco";
    // The outgoing movement comes first, so the expected rows also show that the list order is
    // kept.
    r.Movements = {out, in};
    r.InCents = 10000;
    r.OutCents = 2000;
    r.CashSalesCents = 45000;
    r.ExpectedCents = 103000;
    r.CountedCents = 103500;
    r.DifferenceCents = 500;
    // Name, unit, quantity in thousandths and cents come first: 12000 pieces print as "12 pz" and
    // 2250 kg as "2.250 kg".
    r.TopProducts = {{"Refresco de cola 600 ml", "piece", 12000, 18600, 6},
                     {"Queso Oaxaca", "kg", 2250, 27000, 2}};
    return r;
}

// A full report of a closed session, with the optional blocks present.
TEST(CashReport, ClosedAt32And48) {
    // Both movements split at this width. "  Salida: Compra de hielo" has 25 characters and
    // "-$20.00" has 7, which with the required space makes 33, one too many. The value then stands
    // on its own row after 25 spaces. The note wraps as well, at 40 characters.
    EXPECT_EQ(Show(CashReportRows(32, cashReport())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^* |CORTE DE CAJA|",
                                        "<  |--------------------------------|",
                                        "<  |Cajero: Ana López|",
                                        "<  |Apertura: 05/03/2025 08:00|",
                                        "<  |Cierre: 05/03/2025 20:15|",
                                        "<  |Cerró: Rosa Martínez|",
                                        "<  |--------------------------------|",
                                        "<* |VENTAS|",
                                        "<  |Tickets                        4|",
                                        "<  |Efectivo (3)             $450.00|",
                                        "<  |Tarjeta (1)              $120.00|",
                                        "<* |Total vendido            $570.00|",
                                        "<  |Anuladas (1)              $25.00|",
                                        "<  |Devoluciones (2)         -$30.00|",
                                        "<  |--------------------------------|",
                                        "<* |EFECTIVO|",
                                        "<  |Fondo inicial            $500.00|",
                                        "<  |Ventas en efectivo       $450.00|",
                                        "<  |  Salida: Compra de hielo|",
                                        "<  |                         -$20.00|",
                                        "<  |  Entrada: Cambio del banco|",
                                        "<  |                        +$100.00|",
                                        "<  |Entradas                 $100.00|",
                                        "<  |Salidas                   $20.00|",
                                        "<* |ESPERADO               $1,030.00|",
                                        "<* |CONTADO                $1,035.00|",
                                        "<* |DIFERENCIA                +$5.00|",
                                        ">  |(sobrante)|",
                                        "<  |--------------------------------|",
                                        "<* |MÁS VENDIDOS|",
                                        "<  |Refresco de cola 600 ml|",
                                        "<  |  12 pz                  $186.00|",
                                        "<  |Queso Oaxaca|",
                                        "<  |  2.250 kg               $270.00|",
                                        "<  |--------------------------------|",
                                        "<  |Nota: Se cambió el rollo de la|",
                                        "<  |impresora|",
                                        "<  |--------------------------------|"}));
    // With 48 columns the movements fit on one row again: 25 + 7 characters leave 16 spaces for
    // the first. The note is also a single row.
    EXPECT_EQ(Show(CashReportRows(48, cashReport())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^* |CORTE DE CAJA|",
                                        "<  |------------------------------------------------|",
                                        "<  |Cajero: Ana López|",
                                        "<  |Apertura: 05/03/2025 08:00|",
                                        "<  |Cierre: 05/03/2025 20:15|",
                                        "<  |Cerró: Rosa Martínez|",
                                        "<  |------------------------------------------------|",
                                        "<* |VENTAS|",
                                        "<  |Tickets                                        4|",
                                        "<  |Efectivo (3)                             $450.00|",
                                        "<  |Tarjeta (1)                              $120.00|",
                                        "<* |Total vendido                            $570.00|",
                                        "<  |Anuladas (1)                              $25.00|",
                                        "<  |Devoluciones (2)                         -$30.00|",
                                        "<  |------------------------------------------------|",
                                        "<* |EFECTIVO|",
                                        "<  |Fondo inicial                            $500.00|",
                                        "<  |Ventas en efectivo                       $450.00|",
                                        "<  |  Salida: Compra de hielo                -$20.00|",
                                        "<  |  Entrada: Cambio del banco             +$100.00|",
                                        "<  |Entradas                                 $100.00|",
                                        "<  |Salidas                                   $20.00|",
                                        "<* |ESPERADO                               $1,030.00|",
                                        "<* |CONTADO                                $1,035.00|",
                                        "<* |DIFERENCIA                                +$5.00|",
                                        ">  |(sobrante)|",
                                        "<  |------------------------------------------------|",
                                        "<* |MÁS VENDIDOS|",
                                        "<  |Refresco de cola 600 ml|",
                                        "<  |  12 pz                                  $186.00|",
                                        "<  |Queso Oaxaca|",
                                        "<  |  2.250 kg                               $270.00|",
                                        "<  |------------------------------------------------|",
                                        "<  |Nota: Se cambió el rollo de la impresora|",
                                        "<  |------------------------------------------------|"}));
}

// An open session whose expected, counted and difference figures are withheld. It shows which rows
// vanish and which stay at their plain values.
TEST(CashReport, OpenSessionAndBlindFigures) {
    domain::CashReport r = cashReport();
    // Enough to turn the report into a partial one. ClosedBy is still set, but the closing rows
    // are skipped for an open session.
    r.Session.ClosedAt.reset();
    r.Closed.clear();
    r.ExpectedCents.reset();
    r.CountedCents.reset();
    r.DifferenceCents.reset();
    // Leaves nothing to add up, so the total sold is $0.00 even though SalesCount still prints 4
    // tickets.
    r.ByMethod.clear();
    // VoidedCents keeps its 2500: the count alone decides whether the row appears. The same holds
    // for the returns on the next line.
    r.VoidedCount = 0;
    r.ReturnsCount = 0;
    r.TopProducts.clear();
    r.Session.Note.clear();
    // InCents and OutCents are left alone, so "Entradas" and "Salidas" keep their amounts without
    // any movement above them.
    r.Movements.clear();
    // Set together with the open session to fix the order of the two notices: partial first, then
    // reprint.
    r.Reprint = true;
    // One separator closes the report, since the products and note blocks bring their own
    // separator and both are absent.
    EXPECT_EQ(
        Show(CashReportRows(32, r)),
        (std::vector<std::string>{
            "^*2|Abarrotes Doña Rosa|", "^* |CORTE DE CAJA|", "^* |*** CORTE PARCIAL ***|",
            "^* |*** REIMPRESIÓN ***|", "<  |--------------------------------|", "<  |Cajero: Ana López|",
            "<  |Apertura: 05/03/2025 08:00|", "<  |Turno abierto|", "<  |--------------------------------|",
            "<* |VENTAS|", "<  |Tickets                        4|", "<* |Total vendido              $0.00|",
            "<  |--------------------------------|", "<* |EFECTIVO|", "<  |Fondo inicial            $500.00|",
            "<  |Ventas en efectivo       $450.00|", "<  |Entradas                 $100.00|",
            "<  |Salidas                   $20.00|", "<  |--------------------------------|"}));
}

// Two independent rules: the closer is left out when the cashier closed the session, and the sign
// of the difference picks the remark below it.
TEST(CashReport, ClosedByItsCashierAndDifferenceSigns) {
    domain::CashReport r = cashReport();
    // Same id as the session's UserId; ClosedByName stays filled in, which shows that the id
    // decides and not the name.
    r.Session.ClosedBy = "u1";
    EXPECT_THAT(Show(CashReportRows(32, r)), Not(Contains(::testing::HasSubstr("Cerró"))));
    // `want` holds the difference row and the remark expected after it, if there is one.
    struct Case {
        int64_t difference;
        std::vector<std::string> want;
    };
    // 500 reads "(sobrante)", -500 "(faltante)", and zero has no sign and no remark.
    for (const Case& c : std::vector<Case>{
             {500, {"<* |DIFERENCIA                +$5.00|", ">  |(sobrante)|"}},
             {-500, {"<* |DIFERENCIA                -$5.00|", ">  |(faltante)|"}},
             {0, {"<* |DIFERENCIA                 $0.00|"}},
         }) {
        // Just the difference changes; the expected and counted amounts keep the fixture's values,
        // which the layout does not compare.
        r.DifferenceCents = c.difference;
        const std::vector<std::string> rows = Show(CashReportRows(32, r));
        auto at = std::find(rows.begin(), rows.end(), c.want.front());
        // Ends the test before the iterator is used when the difference row is missing, and prints
        // which difference failed.
        ASSERT_NE(at, rows.end()) << c.difference;
        EXPECT_EQ(std::vector<std::string>(at, at + static_cast<ptrdiff_t>(c.want.size())), c.want);
        // The row after the expected ones must be the separator. For zero this proves that no
        // remark was added, which comparing `want` alone would not show.
        EXPECT_EQ(*(at + static_cast<ptrdiff_t>(c.want.size())), "<  |--------------------------------|");
    }
}

// A customer already in credit pays more: -1000 - 20000 = -21000. The negative balances make the
// sign visible in the printed rows.
domain::PaymentReceipt paymentReceipt() {
    domain::PaymentReceipt r;
    r.Store = store();
    r.EntryId = "e1";
    r.Customer = "Juan Pérez";
    r.Date = "05/03/2025 17:40";
    r.Cashier = "Ana López";
    // The receipt prints the label "Transferencia", not this stored value.
    r.PaymentMethod = "transfer";
    r.PreviousBalanceCents = -1000;
    r.AmountCents = 20000;
    r.NewBalanceCents = -21000;
    r.Note = "Abono de marzo";
    r.Reprint = true;
    r.Notice = std::string(domain::ReceiptNotice);
    return r;
}

// Pins the payment receipt at both widths, with its optional reprint and note rows present.
TEST(PaymentReceipt, At32And48) {
    // Balances keep their minus sign here, unlike in the statement. "Forma de pago" and
    // "Transferencia" have 13 characters each, which leaves 6 spaces in 32 columns. The notice
    // takes two rows.
    EXPECT_EQ(
        Show(PaymentRows(32, paymentReceipt())),
        (std::vector<std::string>{
            "^*2|Abarrotes Doña Rosa|", "^  |Av. Juárez 12, Centro|", "^  |Tel. 5512345678|",
            "^  |RFC ROSA800101AB1|", "^* |COMPROBANTE DE ABONO|", "^* |*** REIMPRESIÓN ***|",
            "<  |--------------------------------|", "<  |Fecha: 05/03/2025 17:40|",
            "<  |Cliente: Juan Pérez|", "<  |Atendió: Ana López|", "<  |--------------------------------|",
            "<  |Saldo anterior           -$10.00|", "<* |ABONO                    $200.00|",
            "<  |Forma de pago      Transferencia|", "<* |SALDO NUEVO             -$210.00|",
            "<  |Nota: Abono de marzo|", "<  |--------------------------------|",
            "^  |Este ticket no es un comprobante|", "^  |fiscal|"}));
    // The same rows with wider gaps, except that the notice no longer wraps and the list is one
    // row shorter.
    EXPECT_EQ(Show(PaymentRows(48, paymentReceipt())),
              (std::vector<std::string>{
                  "^*2|Abarrotes Doña Rosa|", "^  |Av. Juárez 12, Centro|", "^  |Tel. 5512345678|",
                  "^  |RFC ROSA800101AB1|", "^* |COMPROBANTE DE ABONO|", "^* |*** REIMPRESIÓN ***|",
                  "<  |------------------------------------------------|", "<  |Fecha: 05/03/2025 17:40|",
                  "<  |Cliente: Juan Pérez|", "<  |Atendió: Ana López|",
                  "<  |------------------------------------------------|",
                  "<  |Saldo anterior                           -$10.00|",
                  "<* |ABONO                                    $200.00|",
                  "<  |Forma de pago                      Transferencia|",
                  "<* |SALDO NUEVO                             -$210.00|", "<  |Nota: Abono de marzo|",
                  "<  |------------------------------------------------|",
                  "^  |Este ticket no es un comprobante fiscal|"}));
}

// Sets the fields that the entries below have in common; folio, payment method and note are left
// for the caller, as they depend on the kind. `after` is the balance once the amount is applied
// and is not worked out here.
domain::LedgerEntry entry(std::string kind, int64_t amount, int64_t after, std::string date) {
    domain::LedgerEntry e;
    e.Kind = std::move(kind);
    e.AmountCents = amount;
    e.BalanceAfterCents = after;
    e.Date = std::move(date);
    return e;
}

// A statement whose balances follow from its entries: -3000 + 15000 = 12000, then - 10000 = 2000,
// then - 5000 = -3000. The credits of 15000 are the payment of 10000 plus the adjustment of 5000.
// Change an amount and the later balances, the totals and the closing balance must change with it.
domain::CustomerStatement statement() {
    domain::CustomerStatement st;
    st.Store = store();
    st.Customer.Name = "Juan Pérez";
    // Not the store's number, so the two "Tel." rows can be told apart in the expected output.
    st.Customer.Phone = "5598765432";
    st.Customer.CreditLimitCents = 200000;
    st.From = "2025-03-01";
    st.To = "2025-03-31";
    st.Printed = "01/04/2025 09:00";
    st.OpeningCents = -3000;
    domain::LedgerEntry charge = entry("charge", 15000, 12000, "05/03/2025 14:07");
    // Makes the label end in "folio 120" instead of a payment method.
    charge.SaleFolio = 120;
    domain::LedgerEntry payment = entry("payment", -10000, 2000, "10/03/2025 10:00");
    // No folio is set on this entry, so the method is shown in brackets after the label.
    payment.PaymentMethod = "card";
    // The empty date is deliberate input: the expected rows go straight from the previous balance
    // to "Ajuste", with no blank row for the date.
    domain::LedgerEntry adjust = entry("adjust", -5000, -3000, "");
    // Long enough to wrap at 32 columns, and printed because the entry is an adjustment.
    adjust.Note = "Descuento por cliente frecuente";
    st.Entries = {charge, payment, adjust};
    st.ChargesCents = 15000;
    st.CreditsCents = 15000;
    st.ClosingCents = -3000;
    return st;
}

// Pins the statement at both widths, with one entry of each kind built above and both credit and
// debit balances.
TEST(Statement, At32And48) {
    // The period has 33 characters, one more than fits, so its second date moves down. The charge
    // splits, because 27 + 8 characters need more than 32 columns. The wrapped note keeps its
    // two-space indent on the second row. Credit balances show "a favor" and no sign, while the
    // entry amounts carry + or -.
    EXPECT_EQ(Show(StatementRows(32, statement())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^  |Av. Juárez 12, Centro|",
                                        "^  |Tel. 5512345678|",
                                        "^  |RFC ROSA800101AB1|",
                                        "^* |ESTADO DE CUENTA|",
                                        "<  |--------------------------------|",
                                        "<  |Cliente: Juan Pérez|",
                                        "<  |Tel. 5598765432|",
                                        "<  |Periodo: 01/03/2025 al|",
                                        "<  |31/03/2025|",
                                        "<  |Emitido: 01/04/2025 09:00|",
                                        "<  |--------------------------------|",
                                        "<* |Saldo inicial a favor     $30.00|",
                                        "<  |05/03/2025 14:07|",
                                        "<  |  Venta a crédito folio 120|",
                                        "<  |                        +$150.00|",
                                        "<  |  Saldo                  $120.00|",
                                        "<  |10/03/2025 10:00|",
                                        "<  |  Abono (Tarjeta)       -$100.00|",
                                        "<  |  Saldo                   $20.00|",
                                        "<  |  Ajuste                 -$50.00|",
                                        "<  |  Descuento por cliente|",
                                        "<  |  frecuente|",
                                        "<  |  Saldo a favor           $30.00|",
                                        "<  |--------------------------------|",
                                        "<  |Cargos                   $150.00|",
                                        "<  |Abonos                   $150.00|",
                                        "<* |SALDO A FAVOR             $30.00|",
                                        "<  |Límite de crédito      $2,000.00|",
                                        "<  |--------------------------------|"}));
    // Period, charge and note each fit on one row at this width, so the list is three rows shorter
    // than the one above.
    EXPECT_EQ(Show(StatementRows(48, statement())),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|",
                                        "^  |Av. Juárez 12, Centro|",
                                        "^  |Tel. 5512345678|",
                                        "^  |RFC ROSA800101AB1|",
                                        "^* |ESTADO DE CUENTA|",
                                        "<  |------------------------------------------------|",
                                        "<  |Cliente: Juan Pérez|",
                                        "<  |Tel. 5598765432|",
                                        "<  |Periodo: 01/03/2025 al 31/03/2025|",
                                        "<  |Emitido: 01/04/2025 09:00|",
                                        "<  |------------------------------------------------|",
                                        "<* |Saldo inicial a favor                     $30.00|",
                                        "<  |05/03/2025 14:07|",
                                        "<  |  Venta a crédito folio 120             +$150.00|",
                                        "<  |  Saldo                                  $120.00|",
                                        "<  |10/03/2025 10:00|",
                                        "<  |  Abono (Tarjeta)                       -$100.00|",
                                        "<  |  Saldo                                   $20.00|",
                                        "<  |  Ajuste                                 -$50.00|",
                                        "<  |  Descuento por cliente frecuente|",
                                        "<  |  Saldo a favor                           $30.00|",
                                        "<  |------------------------------------------------|",
                                        "<  |Cargos                                   $150.00|",
                                        "<  |Abonos                                   $150.00|",
                                        "<* |SALDO A FAVOR                             $30.00|",
                                        "<  |Límite de crédito                      $2,000.00|",
                                        "<  |------------------------------------------------|"}));
}

// Covers a period with both ends, with one end and with none, and a date that is not in the
// expected form.
TEST(Statement, PeriodLabels) {
    struct Case {
        std::string from, to, want;
    };
    // "marzo" is not ten bytes long, so it is printed unchanged rather than cut into day, month
    // and year.
    for (const Case& c : std::vector<Case>{
             {"2025-03-01", "2025-03-31", "<  |Periodo: 01/03/2025 al 31/03/2025|"},
             {"2025-03-01", "", "<  |Periodo: desde 01/03/2025|"},
             {"", "2025-03-31", "<  |Periodo: hasta 31/03/2025|"},
             {"", "", "<  |Periodo: todo|"},
             {"marzo", "", "<  |Periodo: desde marzo|"},
         }) {
        domain::CustomerStatement st = statement();
        st.From = c.from;
        st.To = c.to;
        // Width 48 keeps the longest label, 33 characters, on a single row, so one row can be
        // looked up whole.
        EXPECT_THAT(Show(StatementRows(48, st)), Contains(c.want));
    }
}

// Takes a generic document through its kinds of row and shows which style flags survive the
// layout.
TEST(Document, RowsByKind) {
    domain::PrintDocument doc;
    doc.Title = "Pedido para recoger";
    // Style flags are set on purpose where they have no effect: the left row asks for Double and
    // the right one for Bold and Double. The last two rows fill just one side of a pair.
    doc.Rows = {
        {.Text = "Cliente: Juan Pérez"},
        {.Text = "Entregar antes de las 18:00", .Bold = true, .Double = true},
        {.Text = "URGENTE", .Align = "center", .Bold = true, .Double = true},
        {.Text = "Total", .Align = "right", .Bold = true, .Double = true},
        {.Separator = true},
        {.Left = "Tortillas 1 kg", .Right = "$25.00", .Bold = true},
        {.Right = "$25.00"},
        {.Left = "Sin valor"},
    };
    // The left row stays bold but not double, the right row loses both flags, and the centred row
    // keeps them. A pair with one side is still padded to the full line: "$25.00" follows 26
    // spaces, and "Sin valor" is followed by 23.
    EXPECT_EQ(
        Show(DocumentRows(doc, 32)),
        (std::vector<std::string>{
            "^* |Pedido para recoger|", "<  |--------------------------------|", "<  |Cliente: Juan Pérez|",
            "<* |Entregar antes de las 18:00|", "^*2|URGENTE|", ">  |Total|",
            "<  |--------------------------------|", "<* |Tortillas 1 kg            $25.00|",
            "<  |                          $25.00|", "<  |Sin valor                       |"}));
    // The padding follows the width: the same one-sided pairs now have 42 and 39 spaces.
    EXPECT_EQ(Show(DocumentRows(doc, 48)),
              (std::vector<std::string>{
                  "^* |Pedido para recoger|", "<  |------------------------------------------------|",
                  "<  |Cliente: Juan Pérez|", "<* |Entregar antes de las 18:00|", "^*2|URGENTE|",
                  ">  |Total|", "<  |------------------------------------------------|",
                  "<* |Tortillas 1 kg                            $25.00|",
                  "<  |                                          $25.00|",
                  "<  |Sin valor                                       |"}));
}

// Pins the printer test page for two widths and two code pages.
TEST(TestPage, At32And48) {
    // The ruler must be exactly as long as the paper is wide; here its last digit is 2, for column
    // 32. The sample letters are compared as text, before any conversion to the code page.
    EXPECT_EQ(Show(TestRows("Abarrotes Doña Rosa", Layout{32, "cp858"})),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|", "^* |Página de prueba|",
                                        "<  |--------------------------------|", "<  |Ancho: 32 caracteres|",
                                        "<  |Página de códigos: cp858|",
                                        "<  |12345678901234567890123456789012|", "<  |áéíóú ñ Ñ ¿¡ $|",
                                        "<  |ÁÉÍÓÚ ü Ü °|", "<  |--------------------------------|"}));
    // The ruler ends in 8 for column 48, and the code page name is printed just as the layout
    // gives it.
    EXPECT_EQ(Show(TestRows("Abarrotes Doña Rosa", Layout{48, "cp437"})),
              (std::vector<std::string>{"^*2|Abarrotes Doña Rosa|", "^* |Página de prueba|",
                                        "<  |------------------------------------------------|",
                                        "<  |Ancho: 48 caracteres|", "<  |Página de códigos: cp437|",
                                        "<  |123456789012345678901234567890123456789012345678|",
                                        "<  |áéíóú ñ Ñ ¿¡ $|", "<  |ÁÉÍÓÚ ü Ü °|",
                                        "<  |------------------------------------------------|"}));
}

}  // namespace
}  // namespace qv::receipt
