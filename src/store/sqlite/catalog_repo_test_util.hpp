#pragma once

// Fixture of the catalogue repository tests: the repository fixture with a
// clock the test moves, the providers prov-a and prov-b, and short ways to
// make products, kits and stock. After each test the ids the repositories
// drew must be version-7 UUIDs in the order their rows were inserted.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "domain/stock.hpp"
#include "store/sqlite/products.hpp"
#include "store/sqlite/repo_test_util.hpp"
#include "store/stock_repo.hpp"

namespace qv::store::sqlite::testing {

class CatalogRepoTest : public RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        AddProvider("prov-a", "Proveedor A");
        AddProvider("prov-b", "Proveedor B");
    }

    void TearDown() override {
        ExpectCatalogIdsInCreationOrder();
        RepoTest::TearDown();
    }

    // Rows the fixture writes by hand carry created_at 1 and ids of their own.
    void ExpectCatalogIdsInCreationOrder() const {
        ExpectIdsInCreationOrder({"products", "product_presentations", "providers", "custom_field_defs"},
                                 "created_at <> 1");
    }

    static ProductRecord Record(const std::string& name, const std::string& unit = "piece",
                                const std::string& provider = "prov-a") {
        ProductRecord r;
        r.IdProvider = provider;
        r.Name = name;
        r.Sku = "SKU-" + name;
        r.PriceCents = 100;
        r.Unit = unit;
        return r;
    }

    // A simple product made through the repository, one clock tick after the last.
    std::string Product(const std::string& name, const std::string& unit = "piece",
                        const std::string& provider = "prov-a") {
        clock_.Advance(std::chrono::milliseconds(1));
        return productRepo(*store_, clock_).Create(ctx_, Record(name, unit, provider));
    }

    // Sets stock, minimum and cost of a product by hand (stock moves are
    // tested elsewhere).
    void SetStock(const std::string& id, int64_t stockMilli, int64_t minMilli = 0,
                  std::optional<int64_t> cost = std::nullopt) const {
        Exec("UPDATE products SET stock_milli = ?, min_stock_milli = ?, cost_cents = ? WHERE id = ?",
             {stockMilli, minMilli, cost, id});
    }

    // Stock in or out through the stock repository.
    void Move(const std::string& product, int64_t deltaMilli, const std::string& provider = "",
              std::optional<int64_t> cost = std::nullopt) const {
        StockMoveRecord m;
        m.ProviderId = provider;
        m.ProductId = product;
        m.Kind =
            deltaMilli > 0 ? std::string(domain::StockMovePurchase) : std::string(domain::StockMoveWaste);
        m.DeltaMilli = deltaMilli;
        m.InCostCents = cost;
        m.CreatedAt = clock_.Now();
        store_->Stock()->Move(ctx_, m);
    }

    std::vector<std::string> Names(const std::vector<domain::Product>& products) const {
        std::vector<std::string> out;
        for (const domain::Product& p : products) out.push_back(p.Name);
        return out;
    }

    base::FakeClock clock_{1'700'000'000'000};
};

}  // namespace qv::store::sqlite::testing
