#pragma once

// A shop to record sales in, for the tests of the sales, returns, cash,
// customer and report statements: users, a provider with products, and
// helpers that store whole sales.

#include <cstdint>
#include <string>
#include <vector>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db::testing {

// Tenant "local" has the users u-ana and u-beto, the provider "prov" and the
// products p1 ("Café", by piece) and p2 ("Azúcar", by kilogram); tenant
// "other" has the user u-otro.
class ShopDBTest : public MainDBTest {
protected:
    void SetUp() override {
        MainDBTest::SetUp();
        AddUser("u-ana", "ana");
        AddUser("u-beto", "beto");
        AddUser("u-otro", "otro", "other");
        Exec(
            "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('prov', 'local', 'Prov', "
            "'', 1)");
        AddProduct("p1", "Café");
        AddProduct("p2", "Azúcar", "kg");
    }

    void AddUser(const std::string& id, const std::string& name, const std::string& tenant = "local") const {
        Exec(
            "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
            " VALUES (?, ?, ?, ?, 'h', 1, 'cashier')",
            {id, tenant, name, name});
    }

    void AddProduct(const std::string& id, const std::string& name, const std::string& unit = "piece") const {
        Exec(
            "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit,"
            " stock_milli, min_stock_milli, created_at) VALUES (?, 'local', 'prov', ?, '', '', 100, ?, 0, 0, "
            "1)",
            {id, name, unit});
    }

    // A standing cash sale of tenant "local" recorded by u-ana, without
    // session or customer; the total is set by AddSale.
    static CreateSaleParams NewSale(const std::string& id, int64_t folio, int64_t createdAt) {
        return {id, "local", "u-ana", createdAt, 0, folio, 0, std::nullopt, "cash", std::nullopt};
    }

    // Line `line` of `saleID`, whose id is "<sale id>/<line>", frozen as
    // "Café frozen" at 100 cents a unit.
    static CreateSaleItemParams NewItem(const std::string& saleID, int64_t line, NullString productID = "p1",
                                        int64_t quantityMilli = 1000, int64_t subtotalCents = 100,
                                        NullInt64 costCents = std::nullopt) {
        return {ItemID(saleID, line), "local", saleID,  line,          std::move(productID),
                "Café frozen",        100,     "piece", quantityMilli, subtotalCents,
                std::nullopt,         "",      0,       std::nullopt,  costCents};
    }

    static std::string ItemID(const std::string& saleID, int64_t line) {
        return saleID + "/" + std::to_string(line);
    }

    // Stores the sale with its lines; its total is the sum of their subtotals.
    void AddSale(CreateSaleParams sale, const std::vector<CreateSaleItemParams>& items) const {
        sale.TotalCents = 0;
        for (const auto& item : items) sale.TotalCents += item.SubtotalCents;
        q().CreateSale(ctx_, sale);
        for (auto item : items) {
            item.TenantID = sale.TenantID;
            q().CreateSaleItem(ctx_, item);
        }
    }

    // Stores the sale with `lines` lines of one unit of p1 at 100 cents.
    void AddSale(const CreateSaleParams& sale, int lines = 1) const {
        std::vector<CreateSaleItemParams> items;
        for (int line = 1; line <= lines; ++line) items.push_back(NewItem(sale.ID, line));
        AddSale(sale, items);
    }

    void OpenSession(const std::string& id, const std::string& userID, int64_t openedAt,
                     const std::string& tenant = "local") const {
        q().OpenCashSession(ctx_, {id, tenant, userID, openedAt, 1000});
    }

    void AddCustomer(const std::string& id, const std::string& name, const std::string& phone = "",
                     const std::string& tenant = "local") const {
        q().CreateCustomer(ctx_, {id, tenant, name, phone, "", std::nullopt, 1});
    }
};

}  // namespace qv::store::sqlite::db::testing
