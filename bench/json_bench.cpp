// Our JSON writer and reader against nlohmann json on one sale-sized record.
// Run the release build: build/release/bench/qv_json_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace json = qv::base::json;

struct BenchItem {
    std::string Id;
    std::string ProductId;
    std::string ProductName;
    int64_t UnitPriceCents = 0;
    std::string Unit;
    int64_t QuantityMilli = 0;
    int64_t SubtotalCents = 0;
    std::string PresentationName;
    std::optional<int64_t> CostCents;
};
QV_JSON_FIELDS(BenchItem, (Id, "id"), (ProductId, "productId"), (ProductName, "productName"),
               (UnitPriceCents, "unitPriceCents"), (Unit, "unit"), (QuantityMilli, "quantityMilli"),
               (SubtotalCents, "subtotalCents"), (PresentationName, "presentationName", OmitEmpty),
               (CostCents, "costCents", OmitEmpty))

struct BenchPayment {
    std::string Method;
    int64_t AmountCents = 0;
    int64_t TenderedCents = 0;
};
QV_JSON_FIELDS(BenchPayment, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents"))

struct BenchSale {
    std::vector<BenchPayment> Payments;
    std::string Id;
    int64_t Folio = 0;
    std::string UserId;
    std::string User;
    int64_t CreatedAt = 0;
    int64_t TotalCents = 0;
    std::string PaymentMethod;
    std::string CustomerName;
    std::optional<int64_t> VoidedAt;
    std::vector<BenchItem> Items;
};
QV_JSON_FIELDS(BenchSale, (Payments, "payments"), (Id, "id"), (Folio, "folio"), (UserId, "userId"),
               (User, "user"), (CreatedAt, "createdAt"), (TotalCents, "totalCents"),
               (PaymentMethod, "paymentMethod"), (CustomerName, "customerName", OmitEmpty),
               (VoidedAt, "voidedAt", OmitEmpty), (Items, "items"))

void to_json(nlohmann::ordered_json& j, const BenchItem& i) {
    j = nlohmann::ordered_json{{"id", i.Id},
                               {"productId", i.ProductId},
                               {"productName", i.ProductName},
                               {"unitPriceCents", i.UnitPriceCents},
                               {"unit", i.Unit},
                               {"quantityMilli", i.QuantityMilli},
                               {"subtotalCents", i.SubtotalCents}};
    if (!i.PresentationName.empty()) j["presentationName"] = i.PresentationName;
    if (i.CostCents) j["costCents"] = *i.CostCents;
}

void to_json(nlohmann::ordered_json& j, const BenchPayment& p) {
    j = nlohmann::ordered_json{
        {"method", p.Method}, {"amountCents", p.AmountCents}, {"tenderedCents", p.TenderedCents}};
}

void to_json(nlohmann::ordered_json& j, const BenchSale& s) {
    j = nlohmann::ordered_json{{"payments", s.Payments},
                               {"id", s.Id},
                               {"folio", s.Folio},
                               {"userId", s.UserId},
                               {"user", s.User},
                               {"createdAt", s.CreatedAt},
                               {"totalCents", s.TotalCents},
                               {"paymentMethod", s.PaymentMethod}};
    if (!s.CustomerName.empty()) j["customerName"] = s.CustomerName;
    if (s.VoidedAt) j["voidedAt"] = *s.VoidedAt;
    j["items"] = s.Items;
}

const BenchSale& Sample() {
    static const BenchSale sale = [] {
        BenchSale s;
        s.Id = "01890a5d-ac96-774b-bcce-b302099a8057";
        s.Folio = 48213;
        s.UserId = "01890a5d-ac96-774b-bcce-b302099a8058";
        s.User = "María José";
        s.CreatedAt = 1718064000123;
        s.PaymentMethod = "mixed";
        s.CustomerName = "Abarrotes \"La Esperanza\" & Hijos";
        s.Payments = {{"cash", 150000, 200000}, {"card", 84550, 0}};
        for (int i = 0; i < 20; ++i) {
            BenchItem it;
            it.Id = "01890a5d-ac96-774b-bcce-b302099a8" + std::to_string(100 + i);
            it.ProductId = "01890a5d-ac96-774b-bcce-b302099a9" + std::to_string(100 + i);
            it.ProductName =
                i % 3 == 0 ? "Café molido 500 g <tostado oscuro>" : "Arroz blanco súper extra 1 kg";
            it.UnitPriceCents = 3450 + i * 17;
            it.Unit = i % 4 == 0 ? "kg" : "piece";
            it.QuantityMilli = 1000 + i * 250;
            it.SubtotalCents = it.UnitPriceCents * it.QuantityMilli / 1000;
            if (i % 5 == 0) it.PresentationName = "Caja con 12";
            if (i % 2 == 0) it.CostCents = 2100 + i;
            s.TotalCents += it.SubtotalCents;
            s.Items.push_back(it);
        }
        return s;
    }();
    return sale;
}

void BM_Write_Ours(benchmark::State& state) {
    const BenchSale& s = Sample();
    for (auto _ : state) {
        std::string out = json::Marshal(s);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Write_Ours);

// nlohmann at its best: the document is built once, only dump() is timed.
void BM_Write_NlohmannDump(benchmark::State& state) {
    const nlohmann::ordered_json doc = Sample();
    for (auto _ : state) {
        std::string out = doc.dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Write_NlohmannDump);

void BM_Read_Ours(benchmark::State& state) {
    const std::string text = json::Marshal(Sample());
    for (auto _ : state) {
        BenchSale s = json::Decode<BenchSale>(text);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Read_Ours);

// nlohmann's parse into its document only, without filling the record.
void BM_Read_NlohmannParse(benchmark::State& state) {
    const std::string text = json::Marshal(Sample());
    for (auto _ : state) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_Read_NlohmannParse);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // How many times faster ours is.
    qv::bench::RatioReporter reporter({{"write: nlohmann / ours", "BM_Write_NlohmannDump", "BM_Write_Ours"},
                                       {"read: nlohmann / ours", "BM_Read_NlohmannParse", "BM_Read_Ours"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
