/*
 * Exercises sale returns and voids through the checkout service against a real store, then checks
 * the outcome in the returned record, in the tables, or in the error text. A test typically stocks
 * products, sells them as a cashier, sends back some lines and compares money, stock, ledger and
 * cash drawer figures. Quantities are in thousandths, so 1000 is one piece or one kilo, and money
 * is in cents. Steps within a test build on each other: earlier returns reduce what is pending,
 * advance the return folio and change balances, so inserting or reordering a call shifts later
 * expectations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/checkout.hpp"
#include "service/checkout_test_util.hpp"

namespace qv::service {
namespace {

using testing::Amount;
using testing::ErrorOf;
using testing::Pack;
using testing::Qty;

// Adds shorthands for building a return and for reading its traces back as strings. The SQL
// helpers read the tables directly, so a test can compare what was stored with what the service
// reported.
class ReturnTest : public testing::CheckoutTest {
protected:
    // Leaving out kind and customerId lets the service choose where the money goes, which is what
    // most tests here rely on. Those that pass them test the caller's own choice.
    domain::SaleReturn Return(const domain::User& user, const std::string& saleId,
                              std::vector<domain::ReturnItemInput> items, const std::string& kind = "",
                              const std::string& customerId = "") {
        return s_->Checkout->ReturnSale(&user, saleId, {std::move(items), kind, customerId});
    }
    // Takes the line's position in the sale and looks up its id; at() throws on a wrong position
    // instead of reading past the end. A line sold by pack is returned with milli 0 and a pack
    // count, any other line with milli alone.
    static domain::ReturnItemInput Item(const domain::Sale& sale, size_t line, int64_t milli,
                                        int64_t packs = 0) {
        return {sale.Items.at(line).Id, milli, packs};
    }

    // "cash/account/total" of a return.
    static std::string Split(const domain::SaleReturn& r) {
        return std::to_string(r.CashCents) + "/" + std::to_string(r.AccountCents) + "/" +
               std::to_string(r.TotalCents);
    }
    // Rows come back with their columns joined by "|". Ordering by id after created_at keeps the
    // result stable when two entries share a timestamp.
    std::vector<std::string> Ledger(const std::string& saleId) {
        return Rows(
            "SELECT kind, amount_cents, note FROM customer_ledger WHERE sale_id = ? ORDER BY created_at, id",
            {saleId});
    }
    // Not limited to a sale or a shift, so the list grows with each cash refund made in the test,
    // oldest first.
    std::vector<std::string> CashOut() {
        return Rows(
            "SELECT session_id, amount_cents FROM cash_movements WHERE kind = 'out' ORDER BY created_at, id");
    }
    bool Voided(const std::string& saleId) {
        return Int("SELECT voided_at IS NOT NULL FROM sales WHERE id = ?", {saleId}) == 1;
    }
};

// The share of an amount that belongs to part of a quantity: 4500 * 700 / 1500 = 2100. 1000 * 111
// / 333 is 333.33 and rounds down, while 1 * 1 / 2 is exactly half and rounds up to 1. In the last
// case the product is just under 10^19, beyond a signed 64-bit integer, so multiplying first in
// int64_t would overflow.
TEST(ReturnProportion, RoundsHalfUpWithoutOverflow) {
    EXPECT_EQ(returnProportion(4500, 700, 1500), 2100);
    EXPECT_EQ(returnProportion(1000, 111, 333), 333);
    EXPECT_EQ(returnProportion(1, 1, 2), 1);
    EXPECT_EQ(returnProportion(10'000'000'000, 999'999'999, 1'000'000'000), 9'999'999'990);
}

TEST_F(ReturnTest, PartialReturnsAddUpToWhatTheLineWasSoldFor) {
    const std::string ham = Stocked("Jamón", "kg", 3000, 10'000);
    const domain::Sale sale = Sell(cashier_, Request({Qty(ham, 1500), Amount(ham, 1000)}));
    // The refunds below are shares of these two figures, so the test stops here if they differ.
    // The second line was sold by amount: 1000 cents at 3000 per kilo gives 333 thousandths.
    ASSERT_EQ(sale.Items[0].SubtotalCents, 4500);
    ASSERT_EQ(sale.Items[1].QuantityMilli, 333);

    EXPECT_EQ(Return(cashier_, sale.Id, {Item(sale, 0, 700)}).TotalCents, 2100);
    EXPECT_EQ(Return(cashier_, sale.Id, {Item(sale, 0, 800)}).TotalCents, 2400);
    EXPECT_EQ(Return(cashier_, sale.Id, {Item(sale, 1, 111)}).TotalCents, 333);
    EXPECT_EQ(Return(cashier_, sale.Id, {Item(sale, 1, 111)}).TotalCents, 333);
    // The first line is fully back by now, but 111 of the second line's 333 are still out, so the
    // sale stays valid.
    EXPECT_FALSE(Voided(sale.Id));
    // A plain share would be 333 again and leave one cent unrefunded. The return that empties the
    // line gets what remains instead: 1000 - 333 - 333 = 334.
    const domain::SaleReturn last = Return(cashier_, sale.Id, {Item(sale, 1, 111)});
    EXPECT_EQ(last.TotalCents, 334);
    EXPECT_TRUE(last.FullyReturned);
    EXPECT_TRUE(Voided(sale.Id));
    // Return folios count one per accepted return; this is the fifth on the same sale.
    EXPECT_EQ(last.Folio, 5);
    EXPECT_EQ(Stock(ham), 10'000);
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1)}); }),
              "sale-already-voided 409 La venta ya fue anulada.");
}

TEST_F(ReturnTest, PackLinesComeBackByPacksAndPiecesOnlyWhole) {
    const std::string soda = Stocked("Refresco", "piece", 300, 30'000);
    const std::string six = Presentation(soda, "Six", 6'000, 1200);
    const domain::Sale sale = Sell(cashier_, Request({Pack(six, 3), Qty(soda, 2000)}));
    // 12'000 is exactly two packs, yet a pack line refuses a quantity given in pieces; it has to
    // be given as packs.
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 12'000)}); }),
              "invalid-return-quantity 400 La cantidad a devolver no es válida.");
    // Four packs are asked for and three were sold. The message states the pending amount in
    // pieces, 3 * 6 = 18.
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 0, 4)}); }),
              "return-exceeds-sold 409 Refresco: pendiente 18 pz.");
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 1, 1500)}); }),
              "invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.");
    // The opposite mix-up: the second line was sold loose, so it has no packs to return.
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 1, 0, 1)}); }),
              "invalid-return-quantity 400 La cantidad a devolver no es válida.");

    const domain::SaleReturn r = Return(cashier_, sale.Id, {Item(sale, 0, 0, 2)});
    // Two packs at the pack price of 1200, not twelve pieces at 300, which would be 3600.
    EXPECT_EQ(r.TotalCents, 2400);
    ASSERT_EQ(r.Items.size(), 1u);
    EXPECT_EQ(r.Items[0].QuantityMilli, 12'000);
    EXPECT_EQ(r.Items[0].PresentationCount, 2);
    EXPECT_EQ(r.Items[0].PresentationName, "Six");
    EXPECT_EQ(Stock(soda), 30'000 - 18'000 - 2'000 + 12'000);
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 0, 2)}); }),
              "return-exceeds-sold 409 Refresco: pendiente 6 pz.");
}

TEST_F(ReturnTest, GoodsComeBackAtTheCostTheyWereSoldAt) {
    SetModule("kits", true);
    const std::string a = Stocked("Pan", "piece", 100, 10'000, 40);
    const std::string b = Stocked("Leche", "piece", 200, 10'000, 90);
    const std::string kit = s_->Kits->Create(&user_, KitInput("Combo", {{a, 3000}, {b, 1000}})).Id;
    // Two kits take 6 Pan and 2 Leche out of stock, and the loose line takes one more Pan.
    const domain::Sale sale = Sell(cashier_, Request({Qty(kit, 2000), Qty(a, 1000)}));
    Move(a, "purchase", 10'000, 100);  // the average cost moves on after the sale

    Return(cashier_, sale.Id, {Item(sale, 0, 2000), Item(sale, 1, 1000)});
    // The kit comes back as its components, at the costs of 40 and 90 in force at the sale, even
    // though Pan was bought at 100 in between. The kit's Pan and the loose Pan stay separate
    // movements, each tied to its own line.
    EXPECT_EQ(Rows("SELECT p.name, m.delta_milli, m.unit_cost_cents FROM stock_movements m JOIN products p "
                   "ON p.id = m.product_id WHERE m.kind = 'void' ORDER BY m.id"),
              (std::vector<std::string>{"Leche|2000|90", "Pan|6000|40", "Pan|1000|40"}));
    EXPECT_EQ(Stock(a), 20'000);
    EXPECT_EQ(Stock(b), 10'000);

    // A kit with stock of its own comes back itself.
    const std::string boxed = s_->Kits->Create(&user_, KitInput("Caja", {{a, 1000}}, "stocked")).Id;
    Move(boxed, "purchase", 2'000, 150);
    const domain::Sale kitSale = Sell(cashier_, Request({Qty(boxed, 1000)}));
    // Selling it lowered the kit's own stock, so the void must raise that stock again and leave
    // Pan at 20'000; putting the component back as well would count the goods twice.
    EXPECT_EQ(Stock(boxed), 1'000);
    s_->Checkout->VoidSale(&cashier_, kitSale.Id);
    EXPECT_EQ(Stock(boxed), 2'000);
    EXPECT_EQ(Stock(a), 20'000);
}

TEST_F(ReturnTest, CashGoesBackUpToWhatTheSaleTookInCash) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const auto mixed = [&] {
        return Sell(cashier_, Request({Qty(p, 2000)}, {{"cash", 600, 0}, {"card", 400, 0}}));
    };

    const domain::Sale whole = mixed();
    const domain::SaleReturn all = Return(cashier_, whole.Id, {Item(whole, 0, 2000)});
    EXPECT_EQ(Split(all), "600/0/1000");
    EXPECT_EQ(all.RefundKind, "cash");
    EXPECT_EQ(all.CashSessionId, cashierShift_);
    EXPECT_FALSE(all.BalanceAfterCents.has_value());
    EXPECT_TRUE(Voided(whole.Id));

    const domain::Sale halves = mixed();
    // Half the sale is worth 500 and fits within the 600 taken in cash. The second half is also
    // worth 500, but only 100 of that cash is left to hand back, so the other 400 shows in the
    // total alone.
    EXPECT_EQ(Split(Return(cashier_, halves.Id, {Item(halves, 0, 1000)})), "500/0/500");
    EXPECT_EQ(Split(Return(cashier_, halves.Id, {Item(halves, 0, 1000)})), "100/0/500");
    EXPECT_EQ(CashOut(), (std::vector<std::string>{cashierShift_ + "|600", cashierShift_ + "|500",
                                                   cashierShift_ + "|100"}));
}

TEST_F(ReturnTest, CreditGoesBackToTheAccountItWasChargedTo) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const std::string ana = Customer("Ana");

    const domain::Sale once = Sell(cashier_, Request({Qty(p, 2000)}, {{"credit", 1000, 0}}, ana));
    const domain::SaleReturn all = Return(cashier_, once.Id, {Item(once, 0, 2000)});
    EXPECT_EQ(Split(all), "0/1000/1000");
    EXPECT_EQ(all.BalanceAfterCents, 0);
    // Taking the whole credit sale back in one return is noted as an "Anulación" of the sale; the
    // partial returns further down carry the return's folio and the sale's folio instead.
    EXPECT_EQ(Ledger(once.Id),
              (std::vector<std::string>{"charge|1000|Folio 1", "void|-1000|Anulación folio 1"}));

    const domain::Sale twice = Sell(cashier_, Request({Qty(p, 2000)}, {{"credit", 1000, 0}}, ana));
    Return(cashier_, twice.Id, {Item(twice, 0, 1000)});
    // A void after a partial return refunds just the remaining 500 and takes a return folio of its
    // own, 3. Return and sale folios are separate counters that happen to match at 2.
    s_->Checkout->VoidSale(&cashier_, twice.Id);
    EXPECT_EQ(Ledger(twice.Id),
              (std::vector<std::string>{"charge|1000|Folio 2", "void|-500|Devolución folio 2 de la venta 2",
                                        "void|-500|Devolución folio 3 de la venta 2"}));
    EXPECT_EQ(Balance(ana), 0);

    // Cash back on a credit sale: only with the history section, and only what came in cash.
    const domain::Sale part =
        Sell(cashier_, Request({Qty(p, 2000)}, {{"cash", 300, 0}, {"credit", 700, 0}}, ana));
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, part.Id, {Item(part, 0, 2000)}, "cash"); }),
              "refund-credit-cash 409 Una venta a crédito se devuelve a la cuenta del cliente.");
    const domain::SaleReturn back = Return(user_, part.Id, {Item(part, 0, 2000)}, "cash");
    EXPECT_EQ(Split(back), "300/700/1000");
    EXPECT_EQ(back.BalanceAfterCents, 0);
    // This note reads "Devolución" although one return takes the whole sale, so returning
    // everything at once does not by itself decide the wording.
    EXPECT_EQ(Ledger(part.Id),
              (std::vector<std::string>{"charge|700|Folio 3", "void|-700|Devolución folio 4 de la venta 3"}));
}

TEST_F(ReturnTest, ABalanceInFavourSpentComesBackAsBalance) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    // A negative balance is money in the customer's favour: spending 400 of it moves -1000 to
    // -600, and the return moves it back.
    const std::string ana = Customer("Ana", -1000);
    const domain::Sale sale =
        Sell(cashier_, Request({Qty(p, 2000)}, {{"cash", 600, 0}, {"wallet", 400, 0}}, ana));
    EXPECT_EQ(Balance(ana), -600);
    // Cash is requested, yet only the 600 that came in as cash is paid out; the 400 spent from the
    // balance returns to the balance.
    const domain::SaleReturn r = Return(user_, sale.Id, {Item(sale, 0, 2000)}, "cash");
    EXPECT_EQ(Split(r), "600/400/1000");
    EXPECT_EQ(r.BalanceAfterCents, -1000);
    EXPECT_EQ(Ledger(sale.Id), (std::vector<std::string>{"spend|400|Folio 1",
                                                         "refund|-400|Devolución folio 1 de la venta 1"}));

    // An empty credit line charged nothing: the sale goes back in cash like any walk-in sale.
    const domain::Sale walkIn =
        Sell(cashier_, Request({Qty(p, 2000)}, {{"cash", 1000, 0}, {"credit", 0, 0}}));
    s_->Checkout->VoidSale(&cashier_, walkIn.Id);
    EXPECT_EQ(CashOut().back(), cashierShift_ + "|1000");
    EXPECT_TRUE(Voided(walkIn.Id));
}

TEST_F(ReturnTest, AnAccountRefundTiesAWalkInSaleToItsCustomer) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const std::string ana = Customer("Ana");
    const std::string beto = Customer("Beto");
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 3000)}));

    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "account"); }),
              "refund-customer-required 400 Elige el cliente al que se abona la devolución.");
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "cash", ana); }),
              "invalid-refund 400 El efectivo no lleva cliente.");
    s_->Customers->SetArchived(beto, true);
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "", beto); }),
              "customer-archived 409 Beto está archivado.");

    // Naming a customer without a refund kind is enough to make it an account refund. Ana owed
    // nothing, so the 500 leaves her balance at -500.
    const domain::SaleReturn first = Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "", ana);
    EXPECT_EQ(first.RefundKind, "account");
    EXPECT_EQ(first.CustomerId, ana);
    EXPECT_EQ(first.BalanceAfterCents, -500);
    EXPECT_EQ(Ledger(sale.Id), std::vector<std::string>{"refund|-500|Devolución folio 1 de la venta 1"});
    // The first account refund made the sale Ana's, so no one else can be credited from here on.
    // Beto is still archived, which also shows that the mismatch is reported ahead of the archived
    // check.
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "", beto); }),
              "refund-customer-mismatch 400 La venta es de otro cliente.");
    EXPECT_EQ(
        ErrorOf([&] { Return(cashier_, sale.Id, {Item(sale, 0, 1000)}, "cash"); }),
        "refund-cash-forbidden 403 Solo quien tiene la sección Historial puede devolver en efectivo a un "
        "cliente registrado.");
    // With neither kind nor customer given, the refund now follows the sale to Ana's account;
    // before the tie this sale had no customer to credit.
    EXPECT_EQ(Return(cashier_, sale.Id, {Item(sale, 0, 1000)}).CustomerId, ana);
    EXPECT_EQ(Balance(ana), -1000);
    EXPECT_EQ(store_->Sales()->Get(ctx_, sale.Id).CustomerName, "Ana");
}

TEST_F(ReturnTest, ASaleOfAClosedShiftPaysOutOfTheReturnersOwnShift) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const std::string ana = Customer("Ana");
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 3000)}));
    s_->Cash->CloseCurrent(&cashier_, {0, {}, ""});

    EXPECT_EQ(
        ErrorOf([&] { s_->Checkout->VoidSale(&cashier_, sale.Id); }),
        "session-closed 403 La venta es de un turno ya cerrado; solo quien tiene la sección Historial puede "
        "anularla.");
    domain::User withHistory = Cashier("dani");
    withHistory.Sections = std::vector<std::string>{"checkout", "history"};
    // The history section lifts the closed-shift limit but does not provide a drawer: a cash
    // refund needs an open shift of the person making it. The count below confirms that the
    // refusal left no return behind.
    EXPECT_EQ(ErrorOf([&] { Return(withHistory, sale.Id, {Item(sale, 0, 1000)}); }),
              "no-open-session 409 No tienes un turno de caja abierto; ábrelo con el fondo inicial.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_returns"), 0);

    EXPECT_EQ(Return(user_, sale.Id, {Item(sale, 0, 1000)}).CashSessionId, adminShift_);
    EXPECT_EQ(CashOut(), std::vector<std::string>{adminShift_ + "|500"});
    // The same user without a shift succeeds here, because a refund to an account takes nothing
    // out of a drawer.
    EXPECT_EQ(Return(withHistory, sale.Id, {Item(sale, 0, 1000)}, "account", ana).CashSessionId, "");
}

TEST_F(ReturnTest, AVoidTakesBackWhatIsPendingAndRecordsItsEvents) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const std::string q = Stocked("Queso", "kg", 1000, 10'000);
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 3000), Qty(q, 1500)}));
    Return(cashier_, sale.Id, {Item(sale, 0, 1000)});
    // Drops the events of the sale and the first return, so the list checked below holds only what
    // the void produced.
    Exec("DELETE FROM event_outbox");
    // Has neither registered the sale nor the history section, so both the void and the return are
    // refused, each with its own wording.
    const domain::User other = Cashier("caro");
    EXPECT_EQ(
        ErrorOf([&] { s_->Checkout->VoidSale(&other, sale.Id); }),
        "forbidden 403 Solo quien registró la venta o quien tiene la sección Historial puede anularla.");
    EXPECT_EQ(
        ErrorOf([&] { Return(other, sale.Id, {Item(sale, 0, 1000)}); }),
        "forbidden 403 Solo quien registró la venta o quien tiene la sección Historial puede devolverla.");

    s_->Checkout->VoidSale(&cashier_, sale.Id);
    EXPECT_EQ(EventTypes(), (std::vector<std::string>{"core.sale.returned", "core.sale.voided",
                                                      "core.stock.moved", "core.stock.moved"}));
    // The void is stored as return folio 2 and holds only what was pending: 2 of the 3 Pan for
    // 1000, and the untouched 1.5 kilos of Queso for 1500.
    EXPECT_EQ(Rows("SELECT i.quantity_milli, i.amount_cents FROM sale_return_items i JOIN sale_returns r "
                   "ON r.id = i.return_id WHERE r.folio = 2 ORDER BY i.id"),
              (std::vector<std::string>{"2000|1000", "1500|1500"}));
    EXPECT_EQ(Stock(p), 10'000);
    EXPECT_EQ(Stock(q), 10'000);
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->VoidSale(&cashier_, sale.Id); }),
              "sale-already-voided 409 La venta ya fue anulada.");
}

TEST_F(ReturnTest, TheRequestIsCheckedBeforeAnythingIsWritten) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 2000)}));
    // Each row is a request with one thing wrong, sent by the cashier who made the sale. They
    // share that sale, so a row that wrote something would disturb later ones: the request for 3
    // pieces must still find 2 pending.
    const struct {
        domain::ReturnRequest request;
        std::string want;
    } cases[] = {
        {{{}, "", ""}, "empty-return 400 La devolución no tiene productos."},
        {{{Item(sale, 0, 1000)}, "tarjeta", ""},
         "invalid-refund-kind 400 La forma de reembolso no es válida."},
        {{{Item(sale, 0, 1000), Item(sale, 0, 1000)}, "", ""},
         "duplicate-return-item 400 El renglón está repetido."},
        {{{{"otro", 1000, 0}}, "", ""}, "sale-item-not-found 404 El renglón no pertenece a la venta."},
        {{{Item(sale, 0, 0)}, "", ""}, "invalid-return-quantity 400 La cantidad a devolver no es válida."},
        {{{Item(sale, 0, 3000)}, "", ""}, "return-exceeds-sold 409 Pan: pendiente 2 pz."},
        {{{Item(sale, 0, 1000)}, "", "nadie"}, "customer-not-found 404 El cliente no existe."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { s_->Checkout->ReturnSale(&cashier_, sale.Id, c.request); }), c.want);
    EXPECT_EQ(ErrorOf([&] { Return(cashier_, "nada", {Item(sale, 0, 1000)}); }),
              "sale-not-found 404 La venta no existe.");
    // The request is empty too, so this also fixes the order: a missing user is reported before
    // the missing items.
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->ReturnSale(nullptr, sale.Id, {}); }),
              "required-login 401 Inicio de sesión requerido.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sale_returns"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements WHERE kind = 'void'"), 0);
}

}  // namespace
}  // namespace qv::service
