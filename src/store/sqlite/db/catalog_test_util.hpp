/*
 * Builds the rows that catalogue and stock tests start from, sending each one through the query
 * object of the base fixture. NewProduct only fills a parameter struct, so a test can change a
 * field before creating it, while AddProduct creates the same product at once. Products and kits
 * name their provider by id, which the caller passes in.
 */
#pragma once

// Fixtures of the catalogue and stock statement tests: providers and products
// made with every field at a plain default, changed only where a test cares.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db::testing {

class CatalogDBTest : public MainDBTest {
protected:
    // The tenant can be chosen for a provider, whereas the products and kits made below belong to
    // "local".
    void AddProvider(const std::string& id, const std::string& name, const std::string& tenant = "local",
                     const std::string& rfc = "") const {
        q().CreateProvider(ctx_, {.ID = id,
                                  .TenantID = tenant,
                                  .Name = name,
                                  .LegalName = "",
                                  .Phone = "555",
                                  .Email = "",
                                  .Rfc = rfc,
                                  .Note = "",
                                  .CreditDays = 0,
                                  .CreatedAt = 1});
    }

    // A simple product sold by `unit`, created at `createdAt`.
    CreateProductParams NewProduct(const std::string& id, const std::string& name,
                                   const std::string& provider, int64_t createdAt = 1,
                                   const std::string& unit = "piece") const {
        // The SKU is derived from the id, so "p1" gets "SKU-p1" and different ids never share one.
        // The cost is absent, which is not the same as a cost of 0.
        return {.ID = id,
                .TenantID = "local",
                .ProviderID = provider,
                .Name = name,
                .Description = "",
                .Sku = "SKU-" + id,
                .PriceCents = 100,
                .Unit = unit,
                .CostCents = std::nullopt,
                .MinStockMilli = 0,
                .TargetStockMilli = 0,
                .ExternalID = std::nullopt,
                .CreatedAt = createdAt};
    }

    void AddProduct(const std::string& id, const std::string& name, const std::string& provider,
                    int64_t createdAt = 1, const std::string& unit = "piece") const {
        q().CreateProduct(ctx_, NewProduct(id, name, provider, createdAt, unit));
    }

    void AddKit(const std::string& id, const std::string& name, const std::string& provider,
                const std::string& mode = "virtual") const {
        // The "KIT-" prefix keeps a kit's SKU apart from those NewProduct makes.
        q().CreateKit(ctx_, {.ID = id,
                             .TenantID = "local",
                             .ProviderID = provider,
                             .Name = name,
                             .Description = "",
                             .Sku = "KIT-" + id,
                             .PriceCents = 500,
                             .ExternalID = std::nullopt,
                             .KitMode = mode,
                             .CreatedAt = 1});
    }

    void SetStock(const std::string& id, int64_t stockMilli, NullInt64 costCents = std::nullopt) const {
        // Expecting exactly one changed row makes a mistyped id show up here; the check is not
        // fatal, so the test records the failure and goes on.
        EXPECT_EQ(q().SetProductStock(ctx_, {stockMilli, costCents, "local", id}), 1);
    }

    // The ids of product-with-provider rows, in order.
    template <class R>
    static std::vector<std::string> IDs(const std::vector<R>& rows) {
        // Accepts any row type that has a Product with an ID, and keeps duplicates and order as
        // they were read.
        std::vector<std::string> out;
        for (const R& r : rows) out.push_back(r.Product.ID);
        return out;
    }
};

using IDList = std::vector<std::string>;

}  // namespace qv::store::sqlite::db::testing
