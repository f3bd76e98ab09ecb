#pragma once

// Fixture of the checkout tests: the catalogue fixture's administrator (who
// holds every section, history included) and a cashier holding only the
// checkout, both with an open shift; short ways to write checkout lines,
// customers and expiring lots. After every test, besides the stock of each
// product being the sum of its moves: every customer's balance is the sum of
// its ledger, and folios of sales and of returns run 1, 2, 3, ... without a
// gap.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/customer_accounts.hpp"
#include "domain/sales.hpp"
#include "domain/users.hpp"
#include "service/cash.hpp"
#include "service/catalog_test_util.hpp"
#include "service/checkout.hpp"
#include "service/customers.hpp"
#include "service/presentations.hpp"
#include "store/repos.hpp"

namespace qv::service::testing {

// Checkout lines by quantity, by amount and by pack.
inline domain::CheckoutItem Qty(const std::string& id, int64_t milli, const std::string& provider = "") {
    domain::CheckoutItem i;
    i.Id = id;
    i.QuantityMilli = milli;
    i.ProviderId = provider;
    return i;
}

inline domain::CheckoutItem Amount(const std::string& id, int64_t cents) {
    domain::CheckoutItem i;
    i.Id = id;
    i.AmountCents = cents;
    return i;
}

inline domain::CheckoutItem Pack(const std::string& presentationId, int64_t count) {
    domain::CheckoutItem i;
    i.PresentationId = presentationId;
    i.Count = count;
    return i;
}

class CheckoutTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        cashier_ = Cashier("beto", "Beto Caja");
        cashierShift_ = s_->Cash->Open(&cashier_, {0}).Id;
        adminShift_ = s_->Cash->Open(&user_, {0}).Id;
    }

    void TearDown() override {
        if (store_) {
            EXPECT_EQ(
                Rows(R"(SELECT c.name FROM customers c LEFT JOIN customer_ledger l ON l.customer_id = c.id
                GROUP BY c.id HAVING c.balance_cents <> COALESCE(SUM(l.amount_cents), 0))"),
                std::vector<std::string>{})
                << "balances that are not the sum of their ledger";
            for (const char* table : {"sales", "sale_returns"}) {
                EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + table +
                              " f WHERE f.folio <> (SELECT COUNT(*) FROM " + table +
                              " g WHERE g.folio <= f.folio)"),
                          0)
                    << table << ": folios that are not 1, 2, 3, ...";
            }
        }
        CatalogTest::TearDown();
    }

    // A cashier-kind user holding only the checkout, without a shift.
    domain::User Cashier(const std::string& name, const std::string& fullName = "") {
        return AddUser(name, fullName, {"checkout"});
    }

    // A cash sale of the items without the amount handed over.
    static domain::CheckoutRequest Request(std::vector<domain::CheckoutItem> items,
                                           std::vector<domain::SalePaymentInput> payments = {},
                                           const std::string& customerId = "") {
        domain::CheckoutRequest r;
        r.Items = std::move(items);
        r.Payments = std::move(payments);
        r.CustomerId = customerId;
        return r;
    }

    domain::Sale Sell(const domain::User& user, const domain::CheckoutRequest& request) {
        return s_->Checkout->CreateSale(&user, request).Sale;
    }

    // A product priced `priceCents` per unit with `stockMilli` in stock at
    // `costCents` (unknown when absent).
    std::string Stocked(const std::string& name, const std::string& unit, int64_t priceCents,
                        int64_t stockMilli, std::optional<int64_t> costCents = 500) {
        domain::NewProduct p = NewProduct(name, unit);
        p.PriceCents = priceCents;
        p.StockMilli = stockMilli;
        p.CostCents = costCents.value_or(500);
        std::string id = Product(p);
        if (!costCents) Exec("UPDATE products SET cost_cents = NULL WHERE id = ?", {id});
        return id;
    }

    std::string Presentation(const std::string& productId, const std::string& name, int64_t factorMilli,
                             int64_t priceCents) {
        s_->Presentations->Create({productId, name, factorMilli, priceCents, "", false});
        return Rows("SELECT id FROM product_presentations WHERE product_id = ? AND name = ?",
                    {productId, name})[0];
    }

    // A customer with `balanceCents` (negative: in its favour) and no limit unless given.
    std::string Customer(const std::string& name, int64_t balanceCents = 0,
                         std::optional<int64_t> limitCents = std::nullopt) {
        std::string id = store_->Customers()->Create(ctx_, {name, "5512345678", "", limitCents});
        if (balanceCents != 0) {
            store_->Customers()->AddEntry(ctx_,
                                          {id, "adjust", balanceCents, "", "", "", "inicial", user_.Id, 1});
        }
        return id;
    }
    int64_t Balance(const std::string& customerId) {
        return store_->Customers()->Get(ctx_, customerId).BalanceCents;
    }

    int64_t Stock(const std::string& productId) { return Get(productId).StockMilli; }

    domain::User cashier_;
    std::string cashierShift_;
    std::string adminShift_;
};

}  // namespace qv::service::testing
