#pragma once

// Fixture of the sales and returns repository tests: a shop with two cashiers
// (u-ana, u-beto), an open shift each (shift-a, shift-b), a customer (c-luz)
// and two products (p-cafe by the piece, p-azucar by the kilogram), plus
// short ways to write sales and returns through the repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/sales_repos.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite::testing {

class SalesRepoTest : public RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        AddUser("u-ana", "ana");
        AddUser("u-beto", "beto");
        AddProvider("prov", "Prov");
        AddProduct("p-cafe", "Café", "piece");
        AddProduct("p-azucar", "Azúcar", "kg");
        Exec(
            "INSERT INTO customers (id, tenant_id, name, phone, note, created_at) VALUES ('c-luz', 'local', "
            "'Luz', '', '', 1)");
        Exec(
            "INSERT INTO cash_sessions (id, tenant_id, user_id, opened_at, opening_cents) VALUES "
            "('shift-a', 'local', 'u-ana', 1, 0), ('shift-b', 'local', 'u-beto', 1, 0)");
    }

    void TearDown() override {
        ExpectSaleInvariants();
        RepoTest::TearDown();
    }

    void AddProduct(const std::string& id, const std::string& name, const std::string& unit) const {
        Exec(
            "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit,"
            " stock_milli, min_stock_milli, created_at) VALUES (?, 'local', 'prov', ?, '', ?, 100, ?, 0, 0, "
            "1)",
            {id, name, "SKU-" + id, unit});
    }

    // `quantityMilli` of a product at 100 cents a unit.
    static NewSaleItemRecord Item(const std::string& productId, int64_t quantityMilli = 1'000,
                                  const std::string& unit = "piece") {
        NewSaleItemRecord i;
        i.ProductId = productId;
        i.ProductName = productId + " vendido";
        i.UnitPriceCents = 100;
        i.Unit = unit;
        i.QuantityMilli = quantityMilli;
        i.SubtotalCents = quantityMilli / 10;
        return i;
    }

    // A sale by u-ana in shift-a of the given lines (one piece of p-cafe when
    // none), its total their sum, paid exactly in cash unless payments are given.
    static NewSaleRecord Sale(int64_t folio, int64_t createdAt,
                              std::vector<NewSalePaymentRecord> payments = {},
                              std::vector<NewSaleItemRecord> items = {Item("p-cafe")}) {
        NewSaleRecord s;
        s.Payments = std::move(payments);
        s.UserId = "u-ana";
        s.CreatedAt = createdAt;
        s.Folio = folio;
        s.CashSessionId = "shift-a";
        s.PaymentMethod = "cash";
        s.Items = std::move(items);
        for (const NewSaleItemRecord& i : s.Items) s.TotalCents += i.SubtotalCents;
        s.PaidCents = s.TotalCents;
        return s;
    }

    // Writes the sale inside a transaction, as the checkout does.
    std::string Create(const NewSaleRecord& sale) const {
        std::string id;
        store_->WithTx(ctx_, [&](store::Store& tx) { id = tx.Sales()->Create(ctx_, sale); });
        return id;
    }

    // A cash return by u-beto of the given lines, its total their sum, paid
    // out of shift-b's drawer.
    static NewSaleReturnRecord Return(const std::string& saleId, int64_t folio, int64_t createdAt,
                                      std::vector<NewSaleReturnItemRecord> items) {
        NewSaleReturnRecord r;
        r.SaleId = saleId;
        r.UserId = "u-beto";
        r.CashSessionId = "shift-b";
        r.Folio = folio;
        r.CreatedAt = createdAt;
        r.RefundKind = "cash";
        r.Items = std::move(items);
        for (const NewSaleReturnItemRecord& i : r.Items) r.TotalCents += i.AmountCents;
        r.CashCents = r.TotalCents;
        return r;
    }

    std::string CreateReturn(const NewSaleReturnRecord& saleReturn) const {
        std::string id;
        store_->WithTx(ctx_, [&](store::Store& tx) { id = tx.SaleReturns()->Create(ctx_, saleReturn); });
        return id;
    }

    // What must hold after any scenario: a void is recorded whole; no folio
    // repeats within a tenant; generated ids sort in the order their rows
    // were written.
    void ExpectSaleInvariants() const {
        EXPECT_EQ(Int("SELECT COUNT(*) FROM sales WHERE (voided_at IS NULL) <> (voided_by IS NULL)"), 0);
        for (const char* table : {"sales", "sale_returns"}) {
            EXPECT_EQ(Rows(std::string("SELECT tenant_id, folio FROM ") + table +
                           " GROUP BY tenant_id, folio HAVING COUNT(*) > 1"),
                      Lines{})
                << table << ": folios repeat";
        }
        ExpectIdsInCreationOrder(
            {"sales", "sale_items", "sale_payments", "sale_returns", "sale_return_items"});
    }
};

}  // namespace qv::store::sqlite::testing
