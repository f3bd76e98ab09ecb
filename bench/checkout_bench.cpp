// Sales of three lines recorded through the checkout on a real database file:
// the whole transaction (shift, pricing, stock checks, folio, the sale, its
// stock moves with their cost draws and its events) and its commit.
// Run the release build: build/release/bench/qv_checkout_bench
// The "sales/s" counter is the figure to compare.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/sales.hpp"
#include "domain/users.hpp"
#include "service/cash.hpp"
#include "service/checkout.hpp"
#include "service/products.hpp"
#include "service/services.hpp"
#include "store/repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv;

// A fresh shop: one cashier with an open shift and three products with
// stock enough for any run.
class shop {
public:
    shop() : dir_(fs::temp_directory_path() / ("qv-checkout-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        st_ = store::sqlite::OpenFile((dir_ / "main.db").string(), "");
        s_ = service::New(*st_);
        const Context ctx;
        st_->Roles()->EnsureDefaults(ctx);
        user_.Id = st_->Users()->Create(ctx, {"caja", "Caja", "x", "admin", "super-admin"});
        user_.UserName = "caja";
        user_.Kind = "admin";
        user_.IsAdmin = true;
        domain::NewProvider provider;
        provider.Name = "Proveedor";
        provider.Phone = "5512345678";
        const std::string providerId = st_->Providers()->Create(ctx, provider);
        for (const char* name : {"Pan", "Leche", "Huevo"}) {
            domain::NewProduct p;
            p.Name = name;
            p.Description = name;
            p.Sku = std::string("SKU-") + name;
            p.PriceCents = 1500;
            p.Unit = "piece";
            p.StockMilli = 1'000'000'000;
            p.CostCents = 900;
            p.IdProvider = providerId;
            s_->Products->Create(&user_, p);
            request_.Items.push_back({});
            request_.Items.back().Id = st_->Products()->FindBySku(ctx, p.Sku).back().Id;
            request_.Items.back().QuantityMilli = 1000;
        }
        s_->Cash->Open(&user_, {0});
    }

    ~shop() {
        s_.reset();
        st_->Close();
        fs::remove_all(dir_);
    }

    void sell() { benchmark::DoNotOptimize(s_->Checkout->CreateSale(&user_, request_)); }

private:
    fs::path dir_;
    std::unique_ptr<store::sqlite::Store> st_;
    std::unique_ptr<service::Services> s_;
    domain::User user_;
    domain::CheckoutRequest request_;
};

void BM_CreateSaleThreeLines(benchmark::State& state) {
    static shop s;
    for (auto _ : state) s.sell();
    state.counters["sales/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateSaleThreeLines)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
