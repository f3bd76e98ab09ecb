#pragma once

// Fixture of the catalogue tests: a signed-in user, providers, feature
// modules, custom fields and a few shortcuts for products and kits, over the
// service fixture's real database. After every test the stock of each
// product must equal the sum of its moves.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "service/kits.hpp"
#include "service/products.hpp"
#include "service/test_util.hpp"

namespace qv::service::testing {

// One fault of a request and the error it must be answered with.
template <class Request>
struct Fault {
    std::string want;  // as ErrorOf writes it
    std::function<void(Request&)> apply;
};

// Checks that an operation reports its failures in `faults`' order: starting
// from a valid request, the faults are added from the last to the first, and
// after each one the operation must answer with that fault, because every
// other fault present is checked later.
template <class Request, class Op>
void ExpectCheckOrder(Request request, const std::vector<Fault<Request>>& faults, Op op) {
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
        it->apply(request);
        EXPECT_EQ(ErrorOf([&] { op(request); }), it->want);
    }
}

class CatalogTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        store_->Roles()->EnsureDefaults(ctx_);
        user_.Id = store_->Users()->Create(ctx_, {"ana", "Ana", "x", "admin", "super-admin"});
        user_.UserName = "ana";
        user_.Kind = "admin";
        user_.IsAdmin = true;
        provider_ = Provider("Proveedor");
    }

    void TearDown() override {
        if (store_) {
            EXPECT_EQ(Rows("SELECT p.name, p.stock_milli, COALESCE(SUM(m.delta_milli), 0) FROM products p "
                           "LEFT JOIN stock_movements m ON m.product_id = p.id GROUP BY p.id "
                           "HAVING p.stock_milli <> COALESCE(SUM(m.delta_milli), 0)"),
                      std::vector<std::string>{})
                << "stock that is not the sum of its moves";
        }
        ServiceTest::TearDown();
    }

    std::string Provider(const std::string& name) {
        domain::NewProvider p;
        p.Name = name;
        p.Phone = "5512345678";
        return store_->Providers()->Create(ctx_, p);
    }

    void SetModule(std::string_view key, bool on) { store_->Flags()->Set(ctx_, key, on, "", clock_->Now()); }

    // A valid create request sold by `unit`.
    domain::NewProduct NewProduct(const std::string& name, const std::string& unit = "piece") {
        domain::NewProduct p;
        p.Name = name;
        p.Description = name + " de prueba";
        p.Sku = "SKU-" + name;
        p.PriceCents = 1000;
        p.Unit = unit;
        p.CostCents = 500;
        p.IdProvider = provider_;
        return p;
    }

    // Creates the product through the service and returns its id.
    std::string Product(const domain::NewProduct& p) {
        s_->Products->Create(&user_, p);
        return store_->Products()->FindBySku(ctx_, p.Sku).back().Id;
    }
    std::string Product(const std::string& name, const std::string& unit = "piece", int64_t stockMilli = 0) {
        domain::NewProduct p = NewProduct(name, unit);
        p.StockMilli = stockMilli;
        return Product(p);
    }

    domain::Product Get(const std::string& id) { return store_->Products()->Get(ctx_, id); }

    // The update request that leaves the product as it is.
    domain::DataProduct Same(const std::string& id) {
        const domain::Product p = Get(id);
        domain::DataProduct d;
        d.Id = p.Id;
        d.Name = p.Name;
        d.Description = p.Description;
        d.Sku = p.Sku;
        d.PriceCents = p.PriceCents;
        d.Unit = p.Unit;
        d.MinStockMilli = p.MinStockMilli;
        d.TargetStockMilli = p.TargetStockMilli;
        d.IdProvider = p.Provider.Id;
        d.ExternalId = p.ExternalId;
        return d;
    }

    domain::KitInput KitInput(const std::string& name, std::vector<domain::KitComponentInput> components,
                              const std::string& mode = "") {
        domain::KitInput k;
        k.Mode = mode;
        k.Name = name;
        k.Description = name + " armado";
        k.Sku = "KIT-" + name;
        k.PriceCents = 5000;
        k.IdProvider = provider_;
        k.Components = std::move(components);
        return k;
    }

    // Moves stock the way every module does; for setting up a scene. An
    // inflow may bring a lot code and expiry.
    void Move(const std::string& productId, std::string_view kind, int64_t deltaMilli,
              std::optional<int64_t> costCents = std::nullopt, const std::string& lotCode = "",
              std::optional<int64_t> expiresAt = std::nullopt) {
        store::StockMoveRecord m;
        m.ProductId = productId;
        m.Kind = std::string(kind);
        m.DeltaMilli = deltaMilli;
        m.InCostCents = costCents;
        m.LotCode = lotCode;
        m.ExpiresAt = expiresAt;
        m.UserId = user_.Id;
        m.CreatedAt = clock_->Now();
        eventEmitter ev;
        ev.withTx(ctx_, *store_, [&](store::Store& tx) { ev.moveStock(ctx_, tx, m); });
    }

    // Outbox events as "type data", in order.
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        for (const std::string& row : Rows("SELECT type, data FROM event_outbox ORDER BY seq")) {
            out.push_back(row.substr(0, row.find('|')) + " " + row.substr(row.find('|') + 1));
        }
        return out;
    }
    std::vector<std::string> EventTypes() const { return Rows("SELECT type FROM event_outbox ORDER BY seq"); }

    // A custom field of `entity`; `options` as value/label pairs for the types that take them.
    std::string Field(std::string_view entity, const std::string& label, std::string_view type,
                      std::vector<domain::CustomFieldOption> options = {}, bool multiple = false) {
        domain::NewCustomFieldDef def;
        def.Entity = std::string(entity);
        def.Key = domain::CustomFieldKey(label);
        def.Label = label;
        def.Type = std::string(type);
        if (domain::CustomFieldTypeHasConfig(type)) {
            domain::CustomFieldConfig config;
            config.Multiple = multiple;
            config.Options = std::move(options);
            def.Config = config;
        }
        return store_->CustomFields()->Create(ctx_, def, ++fieldPosition_);
    }

    domain::User user_;
    std::string provider_;
    int64_t fieldPosition_ = 0;
};

}  // namespace qv::service::testing
