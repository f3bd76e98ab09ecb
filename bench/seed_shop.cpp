// Stocks a shop for the load and crash scripts: one provider and N products,
// each with plenty of stock, created through the products service as the
// named user would. Runs beside a live server (the database is in WAL mode).
//   qv_seed_shop <main.db> <userName> <count>
// Prints the products' ids, one a line.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/context.hpp"
#include "domain/catalog.hpp"
#include "domain/users.hpp"
#include "service/products.hpp"
#include "service/services.hpp"
#include "store/repos.hpp"
#include "store/sqlite/sqlite.hpp"

int main(int argc, char** argv) {
    using namespace qv;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <main.db> <userName> <count>\n", argv[0]);
        return 2;
    }
    try {
        auto st = store::sqlite::OpenFile(argv[1], "");
        auto s = service::New(*st);
        const Context ctx;
        const domain::UserResult found = st->Users()->GetByUserName(ctx, argv[2]);
        domain::User user;
        user.Id = found.Id;
        user.UserName = found.UserName;
        user.Kind = found.Kind;
        user.IsAdmin = found.IsAdmin;
        user.RoleId = found.RoleId;

        domain::NewProvider provider;
        provider.Name = "Proveedor de carga";
        provider.Phone = "5512345678";
        const std::string providerId = st->Providers()->Create(ctx, provider);
        const int count = std::atoi(argv[3]);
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
            s->Products->Create(&user, p);
            std::printf("%s\n", st->Products()->FindBySku(ctx, p.Sku).back().Id.c_str());
        }
        s.reset();
        st->Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
