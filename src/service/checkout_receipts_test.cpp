/*
 * Exercises what can be read back about a recorded sale: its receipt, the caller's own history,
 * stock by provider, and the list and receipts of its returns. Each test sells through the
 * fixture, adds later activity such as payments, voids or returns, and checks that the answer
 * still reflects the right moment and the right caller. The clock is moved by hand where the order
 * or the first printing time matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "domain/receipts.hpp"
#include "service/checkout.hpp"
#include "service/checkout_test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using testing::Qty;

class ReceiptTest : public testing::CheckoutTest {};

TEST_F(ReceiptTest, TheSaleReceiptIsForItsCashierOrTheHistoryAndMarksReprints) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    // Ana starts out owing 300 cents, so the credit sale of two pieces at 500 brings her to 1300.
    const std::string ana = Customer("Ana", 300);
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 2000)}, {{"credit", 1000, 0}}, ana));
    s_->Customers->Pay(&user_, ana, {200, "card", ""});  // a later entry the receipt must not show

    const domain::Receipt first = s_->Checkout->Receipt(&cashier_, sale.Id, false);
    EXPECT_EQ(first.Cashier, "Beto Caja");
    EXPECT_EQ(first.Customer, "Ana");
    EXPECT_EQ(first.BalanceAfterCents, 1300);
    EXPECT_FALSE(first.Reprint);
    // The caller can ask for a reprint even though the sale hasn't been marked as printed yet.
    EXPECT_TRUE(s_->Checkout->Receipt(&cashier_, sale.Id, true).Reprint);

    // A cashier who neither made this sale nor holds History.
    const domain::User other = Cashier("caro");
    EXPECT_EQ(
        ErrorOf([&] { s_->Checkout->Receipt(&other, sale.Id, false); }),
        "forbidden 403 Solo quien registró la venta o quien tiene la sección Historial puede imprimirla.");
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->Receipt(&cashier_, "nada", false); }),
              "sale-not-found 404 La venta no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->MarkPrinted("nada"); }), "sale-not-found 404 La venta no existe.");

    const int64_t printedAt = clock_->Now();
    s_->Checkout->MarkPrinted(sale.Id);
    // A minute passes before the second mark, so a mark that overwrote the first would show in
    // PrintedAt.
    clock_->Set(printedAt + 60'000);
    s_->Checkout->MarkPrinted(sale.Id);
    EXPECT_EQ(store_->Sales()->Get(ctx_, sale.Id).PrintedAt, printedAt);
    // Passing false no longer matters once the sale is marked.
    EXPECT_TRUE(s_->Checkout->Receipt(&user_, sale.Id, false).Reprint);

    // A cash sale to a customer shows no balance; a cashier without a full name shows the user name.
    const domain::User plain = Cashier("dora");
    s_->Cash->Open(&plain, {0});
    // The customer is set but nothing goes through the account, so naming a customer isn't enough
    // to print a balance.
    const domain::Sale cash = Sell(plain, Request({Qty(p, 1000)}, {}, ana));
    const domain::Receipt cashReceipt = s_->Checkout->Receipt(&plain, cash.Id, false);
    EXPECT_EQ(cashReceipt.Cashier, "dora");
    EXPECT_FALSE(cashReceipt.BalanceAfterCents.has_value());
}

TEST_F(ReceiptTest, TheHistoryListsOnlyTheCallersSalesWithoutCosts) {
    // The last argument gives the bread a cost, without which the search for cost fields would
    // prove nothing.
    const std::string p = Stocked("Pan", "piece", 500, 10'000, 200);
    const domain::Sale first = Sell(cashier_, Request({Qty(p, 1000)}));
    // Another user's sale, which the cashier's history has to leave out.
    Sell(user_, Request({Qty(p, 1000)}));
    // Puts the second sale a second later, so the expected order, oldest first, doesn't hang on a
    // tie.
    clock_->Set(clock_->Now() + 1000);
    const domain::Sale second = Sell(cashier_, Request({Qty(p, 2000)}));
    // A voided sale stays in its cashier's history, with the user name of whoever voided it.
    s_->Checkout->VoidSale(&user_, first.Id);

    const std::vector<domain::Sale> mine = s_->Checkout->GetHistory(&cashier_);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].Id, first.Id);
    EXPECT_EQ(mine[0].VoidedByName, "ana");
    EXPECT_EQ(mine[1].Id, second.Id);
    EXPECT_EQ(mine[1].VoidedByName, "");
    // Searches the whole serialized list, so a cost in a nested item would be found too.
    const std::string json = base::json::Marshal(mine);
    EXPECT_EQ(json.find("ostCents"), std::string::npos) << json;
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->GetHistory(nullptr); }),
              "required-login 401 Inicio de sesión requerido.");
}

TEST_F(ReceiptTest, ProviderStockListsWhatEachProviderHolds) {
    const std::string p = Stocked("Pan", "piece", 500, 4'000);
    Sell(cashier_, Request({Qty(p, 1000)}));
    const std::vector<domain::ProductProviderStock> stock = s_->Checkout->ProductProviderStock(&cashier_, p);
    ASSERT_EQ(stock.size(), 1u);
    EXPECT_EQ(stock[0].ProviderId, provider_);
    EXPECT_TRUE(stock[0].IsPrimary);
    // The provider supplied 4'000 and the sale took 1'000 of it.
    EXPECT_EQ(stock[0].RemainingMilli, 3'000);
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->ProductProviderStock(&cashier_, "nada"); }),
              "product-not-found 404 El producto no existe.");
}

TEST_F(ReceiptTest, ReturnsAreListedAndPrintedForTheSalesCashierOrTheHistory) {
    const std::string p = Stocked("Pan", "piece", 500, 10'000);
    const std::string ana = Customer("Ana", 1000);
    const domain::Sale sale = Sell(cashier_, Request({Qty(p, 3000)}));
    // No refund kind is given, but naming Ana on a sale without a customer sends the money to her
    // account: one of three pieces is 500 cents. It also ties the sale to her.
    const domain::SaleReturn toAccount =
        s_->Checkout->ReturnSale(&cashier_, sale.Id, {{{sale.Items[0].Id, 1000, 0}}, "", ana});
    clock_->Set(clock_->Now() + 1000);
    // The sale belongs to Ana by now, so a cash refund needs History, which user_ holds.
    const domain::SaleReturn inCash =
        s_->Checkout->ReturnSale(&user_, sale.Id, {{{sale.Items[0].Id, 1000, 0}}, "cash", ""});
    // A later payment that the first return's receipt must not count.
    s_->Customers->Pay(&user_, ana, {100, "card", ""});

    const std::vector<domain::SaleReturn> listed = s_->Checkout->ListReturns(&cashier_, sale.Id);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Id, toAccount.Id);
    EXPECT_EQ(listed[1].Id, inCash.Id);
    EXPECT_EQ(listed[0].SaleFolio, sale.Folio);
    // The list leaves balances out; only the receipt works them out.
    EXPECT_FALSE(listed[0].BalanceAfterCents.has_value());

    const domain::ReturnReceipt printed =
        s_->Checkout->ReturnReceipt(&cashier_, sale.Id, toAccount.Id, false);
    EXPECT_EQ(printed.Cashier, "Beto Caja");
    EXPECT_EQ(printed.Customer, "Ana");
    EXPECT_EQ(printed.AccountCents, 500);
    // Ana owed 1000 and the return took off 500; counting the later payment would give 400.
    EXPECT_EQ(printed.BalanceAfterCents, 500);
    // This return paid cash only, so there is no account balance to show.
    EXPECT_FALSE(s_->Checkout->ReturnReceipt(&user_, sale.Id, inCash.Id, true).BalanceAfterCents.has_value());

    const domain::User other = Cashier("caro");
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->ListReturns(&other, sale.Id); }),
              "forbidden 403 Solo quien registró la venta o quien tiene la sección Historial puede ver sus "
              "devoluciones.");
    EXPECT_EQ(
        ErrorOf([&] { s_->Checkout->ReturnReceipt(&other, sale.Id, inCash.Id, false); }),
        "forbidden 403 Solo quien registró la venta o quien tiene la sección Historial puede imprimir sus "
        "devoluciones.");
    // A return id that isn't among the sale's returns has an error of its own, apart from an
    // unknown sale.
    EXPECT_EQ(ErrorOf([&] { s_->Checkout->ReturnReceipt(&cashier_, sale.Id, "nada", false); }),
              "sale-return-not-found 404 La devolución no existe.");
}

}  // namespace
}  // namespace qv::service
