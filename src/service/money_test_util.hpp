#pragma once

// Fixture of the cash and customer account tests: a cashier holding only the
// checkout, a second cashier, and a manager holding the cash-sessions and
// customers sections; short ways to write sales, returns and voids straight
// through the repositories (the checkout's own work); and the invariants of
// the money tables, checked after every test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/users.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service::testing {

class MoneyServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        store_->Roles()->EnsureDefaults(ctx_);
        cashier_ = AddUser("beto", "Beto Caja", {"checkout"});
        other_ = AddUser("caro", "", {"checkout"});
        manager_ = AddUser("dani", "Dani Encargada", {"checkout", "cash-sessions", "customers"});
    }

    void TearDown() override {
        ExpectMoneyInvariants();
        ServiceTest::TearDown();
    }

    struct Line {
        std::string name;
        std::string unit = "piece";
        int64_t quantityMilli = 1000;
        int64_t subtotalCents = 0;
    };

    // A sale of `user` in `sessionId` with its payment lines (method, amount);
    // its total is the sum of the lines' subtotals.
    std::string Sale(const domain::User& user, const std::string& sessionId,
                     const std::vector<store::NewSalePaymentRecord>& payments, const std::vector<Line>& lines,
                     const std::string& customerId = "") {
        store::NewSaleRecord s;
        s.Payments = payments;
        s.UserId = user.Id;
        s.CreatedAt = clock_->Now();
        s.CashSessionId = sessionId;
        s.PaymentMethod = "cash";
        s.CustomerId = customerId;
        for (const Line& l : lines) {
            store::NewSaleItemRecord i;
            i.ProductName = l.name;
            i.Unit = l.unit;
            i.QuantityMilli = l.quantityMilli;
            i.UnitPriceCents = l.subtotalCents;
            i.SubtotalCents = l.subtotalCents;
            s.TotalCents += l.subtotalCents;
            s.Items.push_back(i);
        }
        s.PaidCents = s.TotalCents;
        std::string id;
        store_->WithTx(ctx_, [&](store::Store& tx) {
            s.Folio = tx.Sales()->NextFolio(ctx_);
            id = tx.Sales()->Create(ctx_, s);
        });
        return id;
    }

    // The id of the sale's line `line` (from 1).
    std::string ItemId(const std::string& saleId, int line) const {
        return Rows("SELECT id FROM sale_items WHERE sale_id = ? AND line = ?", {saleId, int64_t{line}})[0];
    }

    // A return of the sale's lines (sale line id, quantity, amount) refunded
    // in cash out of `drawer` (cash as given, the rest outside the system).
    std::string Return(const domain::User& user, const std::string& saleId, const std::string& drawer,
                       const std::vector<store::NewSaleReturnItemRecord>& items, int64_t cashCents) {
        store::NewSaleReturnRecord r;
        r.SaleId = saleId;
        r.UserId = user.Id;
        r.CashSessionId = drawer;
        r.CreatedAt = clock_->Now();
        r.RefundKind = "cash";
        r.Items = items;
        for (const store::NewSaleReturnItemRecord& i : items) r.TotalCents += i.AmountCents;
        r.CashCents = cashCents;
        std::string id;
        store_->WithTx(ctx_, [&](store::Store& tx) {
            r.Folio = tx.SaleReturns()->NextFolio(ctx_);
            id = tx.SaleReturns()->Create(ctx_, r);
        });
        return id;
    }

    void Void(const std::string& saleId, const domain::User& by) {
        store_->Sales()->Void(ctx_, saleId, by.Id, clock_->Now());
    }

    void Advance(int64_t millis) { clock_->Set(clock_->Now() + millis); }

    // What must hold whatever a scenario did: every customer's balance is the
    // sum of its ledger; each cash payment has exactly one cash-in movement
    // of its amount in its shift, naming the entry; no user has two open
    // shifts; a closed shift has all its closing values.
    void ExpectMoneyInvariants() const {
        EXPECT_EQ(Rows(R"(SELECT c.id FROM customers c LEFT JOIN customer_ledger l ON l.customer_id = c.id
            GROUP BY c.id HAVING c.balance_cents <> COALESCE(SUM(l.amount_cents), 0))"),
                  std::vector<std::string>{})
            << "balances that are not the sum of their ledger";
        EXPECT_EQ(Rows(R"(SELECT l.id FROM customer_ledger l WHERE l.kind = 'payment'
            AND l.payment_method = 'cash' AND (SELECT COUNT(*) FROM cash_movements m WHERE m.ref_id = l.id
            AND m.session_id = l.cash_session_id AND m.kind = 'in' AND m.amount_cents = -l.amount_cents
            AND m.created_at = l.created_at) <> 1)"),
                  std::vector<std::string>{})
            << "cash payments without their one cash movement";
        EXPECT_EQ(Rows(R"(SELECT user_id FROM cash_sessions WHERE closed_at IS NULL GROUP BY user_id
            HAVING COUNT(*) > 1)"),
                  std::vector<std::string>{});
        EXPECT_EQ(Int(R"(SELECT COUNT(*) FROM cash_sessions WHERE closed_at IS NOT NULL
            AND (closed_by IS NULL OR counted_cents IS NULL OR expected_cents IS NULL))"),
                  0);
    }

    domain::User cashier_;
    domain::User other_;
    domain::User manager_;
};

}  // namespace qv::service::testing
