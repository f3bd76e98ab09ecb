// Stocks a shop for the load and crash scripts (see stock_shop.hpp) as the
// named user would. Runs beside a live server (the database is in WAL mode).
//   qv_seed_shop <main.db> <userName> <count>
// Prints the products' ids, one a line.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/context.hpp"
#include "domain/users.hpp"
#include "service/services.hpp"
#include "stock_shop.hpp"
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

        for (const std::string& id : bench::stockShop(*st, *s, user, std::atoi(argv[3])))
            std::printf("%s\n", id.c_str());
        s.reset();
        st->Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
