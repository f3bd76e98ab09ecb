#pragma once

// The stock of the load programs: one provider and `count` products, the
// n-th priced 1000 + n cents a piece with plenty in stock, created through
// the products service as `user`. Returns the products' ids in that order.

#include <string>
#include <vector>

#include "base/context.hpp"
#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "service/products.hpp"
#include "service/services.hpp"
#include "store/repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::bench {

inline std::vector<std::string> stockShop(store::sqlite::Store& st, service::Services& s,
                                          const domain::User& user, int count) {
    const Context ctx;
    domain::NewProvider provider;
    provider.Name = "Proveedor de carga";
    provider.Phone = "5512345678";
    const std::string providerId = st.Providers()->Create(ctx, provider);
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        domain::NewProduct p;
        p.Name = "Producto " + std::to_string(i);
        p.Description = p.Name;
        p.Sku = "CARGA-" + std::to_string(i);
        p.PriceCents = 1000 + i;
        p.Unit = "piece";
        p.CostCents = 600;
        p.StockMilli = 1'000'000'000;
        p.IdProvider = providerId;
        s.Products->Create(&user, p);
        ids.push_back(st.Products()->FindBySku(ctx, p.Sku).back().Id);
    }
    return ids;
}

}  // namespace qv::bench
