// Our JSON writer and reader on a sale record of 20 lines, beside nlohmann
// json and, when they are installed, RapidJSON and simdjson; and the reader on
// a 10 MB array of small numbers (time against Valid, peak heap against the
// input). bench/run-json installs the peers, builds the release bench and runs it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

#if QV_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#if QV_BENCH_SIMDJSON
#include <simdjson.h>
#endif

// Heap bytes in use and their peak, counted by the global allocation functions.
namespace {
// Both counts are atomic because the global allocation functions may be called from more than one
// thread.
std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

// Takes a block fresh from malloc and adds its usable size, which can exceed the size asked for.
// uncounted subtracts the same measure, so the total balances without a size header in the block.
// A null block becomes the bad_alloc that operator new must throw.
void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const size_t now = heapNow += malloc_usable_size(p);
    size_t peak = heapPeak.load();
    // A failed exchange reloads peak with the current value, so the loop tries again only while
    // this total is still higher. With now = 500 and peak = 400, another thread storing 450 causes
    // one more try, while one storing 600 ends the loop.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (p == nullptr) return;
    // The size has to be read before free, since the block may not be touched afterwards.
    heapNow -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(size_t n) {
    // malloc(0) may return null, which counted would take for exhausted memory, so an empty
    // request asks for one byte. That also gives it the distinct non-null pointer operator new
    // owes its caller.
    return counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](size_t n) {
    return counted(std::malloc(n == 0 ? 1 : n));
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
// The size passed by the compiler is ignored: the count was raised by the usable size and must
// fall by that same figure.
void operator delete(void* p, size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    uncounted(p);
}

namespace {

namespace json = qv::base::json;

// The record's line type. Prices are in cents and quantities in thousandths of the unit, so all
// arithmetic on them stays in integers.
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
// Pairs each member with its JSON key. The to_json overload, WriteSale and the peers' readers
// repeat these keys by hand, so a change here has to be made there too, or the libraries no longer
// handle the same record.
QV_JSON_FIELDS(BenchItem, (Id, "id"), (ProductId, "productId"), (ProductName, "productName"),
               (UnitPriceCents, "unitPriceCents"), (Unit, "unit"), (QuantityMilli, "quantityMilli"),
               (SubtotalCents, "subtotalCents"), (PresentationName, "presentationName", OmitEmpty),
               (CostCents, "costCents", OmitEmpty))
QV_JSON_DEFINE(BenchItem)

struct BenchPayment {
    std::string Method;
    int64_t AmountCents = 0;
    int64_t TenderedCents = 0;
};
QV_JSON_FIELDS(BenchPayment, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents"))
QV_JSON_DEFINE(BenchPayment)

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
    // Sample leaves this unset, so the hand-written writers skip the key and the readers' branches
    // for it are not taken on the sample text.
    std::optional<int64_t> VoidedAt;
    std::vector<BenchItem> Items;
};
// The order matters for comparison: to_json and WriteSale put the keys out in this same order,
// payments first and items last.
QV_JSON_FIELDS(BenchSale, (Payments, "payments"), (Id, "id"), (Folio, "folio"), (UserId, "userId"),
               (User, "user"), (CreatedAt, "createdAt"), (TotalCents, "totalCents"),
               (PaymentMethod, "paymentMethod"), (CustomerName, "customerName", OmitEmpty),
               (VoidedAt, "voidedAt", OmitEmpty), (Items, "items"))
QV_JSON_DEFINE(BenchSale)

void to_json(nlohmann::ordered_json& j, const BenchItem& i) {
    // The braced list of pairs becomes an object, and ordered_json keeps the keys in insertion
    // order where the plain json type would sort them.
    j = nlohmann::ordered_json{{"id", i.Id},
                               {"productId", i.ProductId},
                               {"productName", i.ProductName},
                               {"unitPriceCents", i.UnitPriceCents},
                               {"unit", i.Unit},
                               {"quantityMilli", i.QuantityMilli},
                               {"subtotalCents", i.SubtotalCents}};
    // The two optional keys come last in the table as well, so appending them after the fixed ones
    // keeps the order.
    if (!i.PresentationName.empty()) j["presentationName"] = i.PresentationName;
    if (i.CostCents) j["costCents"] = *i.CostCents;
}

void to_json(nlohmann::ordered_json& j, const BenchPayment& p) {
    // Zero amounts are still written: the card payment carries tenderedCents 0.
    j = nlohmann::ordered_json{
        {"method", p.Method}, {"amountCents", p.AmountCents}, {"tenderedCents", p.TenderedCents}};
}

void to_json(nlohmann::ordered_json& j, const BenchSale& s) {
    // The payments vector is converted element by element through the BenchPayment overload, which
    // argument-dependent lookup finds.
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
    // Items are added after the optional keys rather than in the list above, because insertion
    // order is output order and customerName and voidedAt belong before items.
    j["items"] = s.Items;
}

const BenchSale& Sample() {
    // Built once and then shared by reference; the writers and SampleText all start from this same
    // const record.
    static const BenchSale sale = [] {
        BenchSale s;
        s.Id = "01890a5d-ac96-774b-bcce-b302099a8057";
        s.Folio = 48213;
        s.UserId = "01890a5d-ac96-774b-bcce-b302099a8058";
        s.User = "María José";
        s.CreatedAt = 1718064000123;
        s.PaymentMethod = "mixed";
        s.CustomerName = "Abarrotes \"La Esperanza\" & Hijos";
        // The aggregates are filled in member order: method, amount, tendered. Reordering the
        // members of BenchPayment would silently swap the two amounts.
        s.Payments = {{"cash", 150000, 200000}, {"card", 84550, 0}};
        for (int i = 0; i < 20; ++i) {
            BenchItem it;
            // Adding 100 keeps the suffix at three digits, 100 to 119, so the ids all have the
            // same length and differ only at the end.
            it.Id = "01890a5d-ac96-774b-bcce-b302099a8" + std::to_string(100 + i);
            it.ProductId = "01890a5d-ac96-774b-bcce-b302099a9" + std::to_string(100 + i);
            // The names mix accented UTF-8 letters with angle brackets, and the customer name adds
            // quotes and an ampersand, so writers meet characters that need checking or escaping.
            // Seven of the 20 lines (0, 3, up to 18) take the bracketed name.
            it.ProductName =
                i % 3 == 0 ? "Café molido 500 g <tostado oscuro>" : "Arroz blanco súper extra 1 kg";
            it.UnitPriceCents = 3450 + i * 17;
            it.Unit = i % 4 == 0 ? "kg" : "piece";
            it.QuantityMilli = 1000 + i * 250;
            // Multiplying before dividing keeps the fraction of the quantity until the end, and
            // the result is cut to whole cents. For i = 1, 3467 * 1250 / 1000 = 4333.75 becomes
            // 4333.
            it.SubtotalCents = it.UnitPriceCents * it.QuantityMilli / 1000;
            // Four lines get a presentation and ten get a cost, so both the present and the
            // omitted form of the optional keys are exercised.
            if (i % 5 == 0) it.PresentationName = "Caja con 12";
            if (i % 2 == 0) it.CostCents = 2100 + i;
            s.TotalCents += it.SubtotalCents;
            s.Items.push_back(it);
        }
        return s;
    }();
    return sale;
}

const std::string& SampleText() {
    // Our own writer produces the input for all the readers, so they parse identical bytes. It is
    // encoded once and cached.
    static const std::string text = json::Marshal(Sample());
    return text;
}

void Bytes(benchmark::State& state, size_t perIteration) {
    // The library divides this total by the elapsed time into the bytes_per_second counter, which
    // SummaryReporter later looks up. It is called after the loop, when iterations() is the number
    // of passes run.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

void BM_Write_Ours(benchmark::State& state) {
    const BenchSale& s = Sample();
    for (auto _ : state) {
        // The output string is created and destroyed inside the loop, so its allocations are part
        // of the measured time.
        std::string out = json::Marshal(s);
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, SampleText().size());
}
BENCHMARK(BM_Write_Ours);

// nlohmann at its best: the document is built once, only dump() is timed.
void BM_Write_NlohmannDump(benchmark::State& state) {
    // This initialization runs the to_json overloads above, nested ones included, before timing
    // starts.
    const nlohmann::ordered_json doc = Sample();
    for (auto _ : state) {
        std::string out = doc.dump();
        benchmark::DoNotOptimize(out);
    }
    // The size of our text is used for the peers' output too, so MB/s ranks the writers by time
    // per record and a shorter output earns no different figure.
    Bytes(state, SampleText().size());
}
BENCHMARK(BM_Write_NlohmannDump);

void BM_Read_Ours(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) {
        // The record starts empty on each pass, so allocating its strings and vectors, and
        // releasing them, is timed.
        BenchSale s = json::Decode<BenchSale>(text);
        benchmark::DoNotOptimize(s);
    }
    Bytes(state, text.size());
}
BENCHMARK(BM_Read_Ours);

// nlohmann's parse into its document only, without filling the record.
void BM_Read_NlohmannParse(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    Bytes(state, text.size());
}
BENCHMARK(BM_Read_NlohmannParse);

#if QV_BENCH_RAPIDJSON
// The same keys and omissions as the record's table. RapidJSON leaves <, > and
// & as they are, so its text is a few bytes shorter.
template <class W>
void WriteSale(W& w, const BenchSale& s) {
    // The length is passed explicitly, which spares RapidJSON a strlen and keeps embedded zero
    // bytes; SizeType is narrower than size_t, hence the cast.
    auto str = [&](const char* key, const std::string& v) {
        w.Key(key);
        w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    };
    auto num = [&](const char* key, int64_t v) {
        w.Key(key);
        w.Int64(v);
    };
    // The writer emits text as the calls arrive and builds no tree, so each key must come directly
    // before its value and each Start needs its matching End.
    w.StartObject();
    w.Key("payments");
    w.StartArray();
    for (const BenchPayment& p : s.Payments) {
        w.StartObject();
        str("method", p.Method);
        num("amountCents", p.AmountCents);
        num("tenderedCents", p.TenderedCents);
        w.EndObject();
    }
    w.EndArray();
    str("id", s.Id);
    num("folio", s.Folio);
    str("userId", s.UserId);
    str("user", s.User);
    num("createdAt", s.CreatedAt);
    num("totalCents", s.TotalCents);
    str("paymentMethod", s.PaymentMethod);
    // An empty name or an unset optional writes neither key nor value, matching the OmitEmpty
    // entries of the table.
    if (!s.CustomerName.empty()) str("customerName", s.CustomerName);
    if (s.VoidedAt) num("voidedAt", *s.VoidedAt);
    w.Key("items");
    w.StartArray();
    for (const BenchItem& i : s.Items) {
        w.StartObject();
        str("id", i.Id);
        str("productId", i.ProductId);
        str("productName", i.ProductName);
        num("unitPriceCents", i.UnitPriceCents);
        str("unit", i.Unit);
        num("quantityMilli", i.QuantityMilli);
        num("subtotalCents", i.SubtotalCents);
        if (!i.PresentationName.empty()) str("presentationName", i.PresentationName);
        if (i.CostCents) num("costCents", *i.CostCents);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

void BM_Write_RapidJSON(benchmark::State& state) {
    const BenchSale& s = Sample();
    for (auto _ : state) {
        // A fresh buffer and writer per pass include the buffer's growth in the time, as a one-off
        // encoding would.
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        WriteSale(w, s);
        // The copy into a std::string gives the same kind of result as json::Marshal, so both
        // writers are timed to an owned string.
        std::string out(buf.GetString(), buf.GetSize());
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, SampleText().size());
}
BENCHMARK(BM_Write_RapidJSON);

// Parsed into RapidJSON's document, then the record filled from it.
void BM_Read_RapidJSON(benchmark::State& state) {
    const std::string& text = SampleText();
    using V = rapidjson::Value;
    // The copy is needed because the characters belong to the document, which is gone at the end
    // of the pass. Using the stored length keeps embedded zero bytes.
    auto str = [](const V& v) { return std::string(v.GetString(), v.GetStringLength()); };
    for (auto _ : state) {
        rapidjson::Document doc;
        // This form of Parse leaves its input unchanged, so the shared text can be parsed again on
        // the next pass.
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError() || !doc.IsObject()) state.SkipWithError("parse");
        BenchSale s;
        // Members are matched by name through a chain of comparisons, whatever their order in the
        // text. A key that matches no branch is ignored, and a missing key leaves the member's
        // default.
        for (const auto& m : doc.GetObject()) {
            std::string_view k(m.name.GetString(), m.name.GetStringLength());
            const V& v = m.value;
            if (k == "payments") {
                for (const V& pv : v.GetArray()) {
                    // The reference is valid only until the vector grows again, so the payment is
                    // filled completely before the next emplace_back.
                    BenchPayment& p = s.Payments.emplace_back();
                    for (const auto& f : pv.GetObject()) {
                        std::string_view pk(f.name.GetString(), f.name.GetStringLength());
                        if (pk == "method")
                            p.Method = str(f.value);
                        else if (pk == "amountCents")
                            p.AmountCents = f.value.GetInt64();
                        else if (pk == "tenderedCents")
                            p.TenderedCents = f.value.GetInt64();
                    }
                }
            } else if (k == "id")
                s.Id = str(v);
            else if (k == "folio")
                s.Folio = v.GetInt64();
            else if (k == "userId")
                s.UserId = str(v);
            else if (k == "user")
                s.User = str(v);
            else if (k == "createdAt")
                s.CreatedAt = v.GetInt64();
            else if (k == "totalCents")
                s.TotalCents = v.GetInt64();
            else if (k == "paymentMethod")
                s.PaymentMethod = str(v);
            else if (k == "customerName")
                s.CustomerName = str(v);
            else if (k == "voidedAt")
                s.VoidedAt = v.GetInt64();
            else if (k == "items") {
                for (const V& iv : v.GetArray()) {
                    BenchItem& i = s.Items.emplace_back();
                    for (const auto& f : iv.GetObject()) {
                        std::string_view ik(f.name.GetString(), f.name.GetStringLength());
                        const V& x = f.value;
                        if (ik == "id")
                            i.Id = str(x);
                        else if (ik == "productId")
                            i.ProductId = str(x);
                        else if (ik == "productName")
                            i.ProductName = str(x);
                        else if (ik == "unitPriceCents")
                            i.UnitPriceCents = x.GetInt64();
                        else if (ik == "unit")
                            i.Unit = str(x);
                        else if (ik == "quantityMilli")
                            i.QuantityMilli = x.GetInt64();
                        else if (ik == "subtotalCents")
                            i.SubtotalCents = x.GetInt64();
                        else if (ik == "presentationName")
                            i.PresentationName = str(x);
                        else if (ik == "costCents")
                            i.CostCents = x.GetInt64();
                    }
                }
            }
        }
        benchmark::DoNotOptimize(s);
    }
    Bytes(state, text.size());
}
BENCHMARK(BM_Read_RapidJSON);
#endif

#if QV_BENCH_SIMDJSON
// simdjson's on-demand reader filling the record as it goes.
void BM_Read_Simdjson(benchmark::State& state) {
    const std::string& text = SampleText();
    // simdjson reads some bytes past the end of the text, so it needs a copy with padding behind
    // it. The copy is made once, outside the timing.
    simdjson::padded_string padded(text);
    // The parser keeps its working buffers between passes, so only the first pass pays for
    // allocating them. It serves one document at a time, which holds because doc lives inside the
    // loop.
    simdjson::ondemand::parser parser;
    using simdjson::ondemand::value;
    // The conversion throws if the value is not a string. The view it yields points into memory
    // owned by the parser, so the text is copied out before the next pass reuses it.
    auto str = [](value v) { return std::string(std::string_view(v.get_string())); };
    for (auto _ : state) {
        BenchSale s;
        simdjson::ondemand::document doc = parser.iterate(padded);
        // The on-demand reader moves forward through the text and parses values as they are asked
        // for. Each field therefore has to be read while the loop stands on it, not stored for
        // later.
        for (auto m : doc.get_object()) {
            std::string_view k = m.unescaped_key();
            value v = m.value();
            if (k == "payments") {
                // The nested loops advance the same position in the text as the outer one, so the
                // payments are consumed here before the next key of the sale is read.
                for (value pv : v.get_array()) {
                    BenchPayment& p = s.Payments.emplace_back();
                    for (auto f : pv.get_object()) {
                        std::string_view pk = f.unescaped_key();
                        if (pk == "method")
                            p.Method = str(f.value());
                        else if (pk == "amountCents")
                            p.AmountCents = f.value().get_int64();
                        else if (pk == "tenderedCents")
                            p.TenderedCents = f.value().get_int64();
                    }
                }
            } else if (k == "id")
                s.Id = str(v);
            else if (k == "folio")
                s.Folio = v.get_int64();
            else if (k == "userId")
                s.UserId = str(v);
            else if (k == "user")
                s.User = str(v);
            else if (k == "createdAt")
                s.CreatedAt = v.get_int64();
            else if (k == "totalCents")
                s.TotalCents = v.get_int64();
            else if (k == "paymentMethod")
                s.PaymentMethod = str(v);
            else if (k == "customerName")
                s.CustomerName = str(v);
            else if (k == "voidedAt")
                s.VoidedAt = int64_t(v.get_int64());
            else if (k == "items") {
                for (value iv : v.get_array()) {
                    // The reference is used only until the next emplace_back, which may move the
                    // lines.
                    BenchItem& i = s.Items.emplace_back();
                    for (auto f : iv.get_object()) {
                        std::string_view ik = f.unescaped_key();
                        value x = f.value();
                        if (ik == "id")
                            i.Id = str(x);
                        else if (ik == "productId")
                            i.ProductId = str(x);
                        else if (ik == "productName")
                            i.ProductName = str(x);
                        else if (ik == "unitPriceCents")
                            i.UnitPriceCents = x.get_int64();
                        else if (ik == "unit")
                            i.Unit = str(x);
                        else if (ik == "quantityMilli")
                            i.QuantityMilli = x.get_int64();
                        else if (ik == "subtotalCents")
                            i.SubtotalCents = x.get_int64();
                        else if (ik == "presentationName")
                            i.PresentationName = str(x);
                        else if (ik == "costCents")
                            i.CostCents = int64_t(x.get_int64());
                    }
                }
            }
        }
        benchmark::DoNotOptimize(s);
    }
    Bytes(state, text.size());
}
BENCHMARK(BM_Read_Simdjson);
#endif

// ---- a 10 MB array of small numbers ------------------------------------------

const std::string& LargeArray() {
    static const std::string text = [] {
        std::string t = "[";
        // Each step adds two or three bytes, so the text ends between 10,000,000 and 10,000,002
        // bytes. The values run from 0 to 96; 97 of them take 281 bytes with their commas, about
        // 2.9 each, which makes some 3.45 million numbers.
        for (unsigned i = 0; t.size() < 10'000'000; ++i) {
            t += std::to_string(i % 97);
            t += ',';
        }
        // The last comma becomes the closing bracket, which avoids a trailing comma and leaves the
        // size unchanged.
        t.back() = ']';
        return t;
    }();
    return text;
}

// Runs `fn` on the large array and reports its peak heap beyond the input, per input byte.
template <class F>
void LargeArrayCase(benchmark::State& state, F fn) {
    // Building the text here puts it in the heap count before the first baseline is read, so it is
    // not charged to fn.
    const std::string& text = LargeArray();
    size_t peak = 0;
    for (auto _ : state) {
        // The peak is reset to the current level before each call. From there counted only raises
        // it, so the unsigned subtraction below cannot wrap.
        const size_t before = heapNow.load();
        heapPeak = before;
        // Whatever fn builds has to be released before it returns, or the next baseline would
        // start higher. The lambdas passed in keep their results in locals for this reason.
        fn(text);
        // The largest peak of all passes is kept, not the last or the average.
        peak = std::max(peak, heapPeak.load() - before);
    }
    Bytes(state, text.size());
    // The counter's name must match the one SummaryReporter::ReportRuns looks up. A value of 2.0
    // means that the call held at most twice the input's size on top of the input.
    state.counters["peak_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_LargeArray_Valid(benchmark::State& state) {
    LargeArrayCase(state, [](const std::string& t) { benchmark::DoNotOptimize(json::Valid(t)); });
}
BENCHMARK(BM_LargeArray_Valid)->Unit(benchmark::kMillisecond);

void BM_LargeArray_Reader(benchmark::State& state) {
    LargeArrayCase(state, [](const std::string& t) {
        json::Reader r(t, json::Strict);
        benchmark::DoNotOptimize(r.HasValue());
    });
}
BENCHMARK(BM_LargeArray_Reader)->Unit(benchmark::kMillisecond);

void BM_LargeArray_DecodeInt64s(benchmark::State& state) {
    LargeArrayCase(state, [](const std::string& t) {
        // The numbers alone need 8 bytes each in the vector against about 2.9 in the text, so the
        // peak cannot be lower than roughly 2.8 times the input.
        auto v = json::Decode<std::vector<int64_t>>(t);
        benchmark::DoNotOptimize(v);
    });
}
BENCHMARK(BM_LargeArray_DecodeInt64s)->Unit(benchmark::kMillisecond);

void BM_LargeArray_DecodeValue(benchmark::State& state) {
    LargeArrayCase(state, [](const std::string& t) {
        // The value is destroyed at the end of the lambda, so taking the tree down is timed along
        // with building it.
        json::Value v = json::Parse(t);
        benchmark::DoNotOptimize(v);
    });
}
BENCHMARK(BM_LargeArray_DecodeValue)->Unit(benchmark::kMillisecond);

#if QV_BENCH_RAPIDJSON
// RapidJSON's allocator on the heap count above (its own calls malloc).
struct CountedCrtAllocator {
    // Tells RapidJSON that blocks from this allocator must be handed back through Free; without
    // that the heap count would not return to its baseline.
    static const bool kNeedFree = true;
    // An empty request gets null without reaching counted, which would throw on it.
    void* Malloc(size_t size) { return size == 0 ? nullptr : counted(std::malloc(size)); }
    void* Realloc(void* p, size_t, size_t size) {
        // A new size of zero means release, so the block is freed and taken off the count here
        // instead of being passed to realloc.
        if (size == 0) {
            uncounted(p);
            return nullptr;
        }
        // The old size must come off first, because after realloc the old pointer may no longer be
        // valid. A block growing from 64 to 128 usable bytes lowers the count by 64 and then
        // raises it by 128. A second copy that realloc holds briefly while moving the data does
        // not show in the count.
        if (p != nullptr) heapNow -= malloc_usable_size(p);
        return counted(std::realloc(p, size));
    }
    // Static because RapidJSON calls Free on the allocator type, without an object.
    static void Free(void* p) { uncounted(p); }
};

// RapidJSON's document: the generic value to measure DecodeValue's peak against.
void BM_LargeArray_RapidJSONDocument(benchmark::State& state) {
    using Document =
        rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountedCrtAllocator>,
                                   CountedCrtAllocator>;
    // Both the pool that holds the values and the parser's stack use the counting allocator, so
    // the reported peak includes the two.
    LargeArrayCase(state, [](const std::string& t) {
        Document doc;
        doc.Parse(t.data(), t.size());
        benchmark::DoNotOptimize(doc);
    });
}
BENCHMARK(BM_LargeArray_RapidJSONDocument)->Unit(benchmark::kMillisecond);
#endif

// The console report, then a summary: throughput of each library on the
// record, and the reader's cost on the large array.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints its usual table first; the loop below only collects figures for
        // the summary.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows such as means and medians are left out, and so are runs that failed.
            // If a benchmark is repeated under one name, the later run overwrites the earlier.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Result& r = results_[run.benchmark_name()];
            r.seconds = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto bytes = run.counters.find("bytes_per_second");
            // The counter already holds a rate. Dividing by 1e6 gives decimal megabytes, so the
            // figure differs from the binary units in the console table.
            if (bytes != run.counters.end()) r.mbPerSecond = bytes->second.value / 1e6;
            auto peak = run.counters.find("peak_per_input_byte");
            if (peak != run.counters.end()) r.peak = peak->second.value;
        }
    }
    void Finalize() override {
        // The library calls Finalize once the runs are over, so results_ is complete when the
        // summary is printed.
        ConsoleReporter::Finalize();
        std::printf("\nsale record of 20 lines, %zu bytes (MB/s):\n", SampleText().size());
        // The second string of each pair must equal the registered function's name, since it is
        // the lookup key. An entry without a result, such as a peer that was not built in or was
        // filtered out, is left off the line.
        Throughput("  encode", {{"ours", "BM_Write_Ours"},
                                {"RapidJSON", "BM_Write_RapidJSON"},
                                {"nlohmann dump", "BM_Write_NlohmannDump"}});
        Throughput("  decode", {{"ours", "BM_Read_Ours"},
                                {"RapidJSON", "BM_Read_RapidJSON"},
                                {"simdjson", "BM_Read_Simdjson"},
                                {"nlohmann parse only", "BM_Read_NlohmannParse"}});
        std::printf("array of small numbers, %zu bytes:\n", LargeArray().size());
        // Valid is the yardstick for the time column, so if it did not run, no row of this table
        // is printed.
        const Result* valid = Find("BM_LargeArray_Valid");
        for (const char* name : {"BM_LargeArray_Valid", "BM_LargeArray_Reader", "BM_LargeArray_DecodeInt64s",
                                 "BM_LargeArray_DecodeValue", "BM_LargeArray_RapidJSONDocument"}) {
            const Result* r = Find(name);
            if (r == nullptr || valid == nullptr) continue;
            // name + 3 skips the "BM_" prefix. The longest name left,
            // LargeArray_RapidJSONDocument, is exactly 28 characters and fills its column.
            std::printf("  %-28s %7.1f MB/s  %5.2f x the time of Valid  peak heap %5.2f x the input\n",
                        name + 3, r->mbPerSecond, r->seconds / valid->seconds, r->peak);
        }
    }

private:
    struct Result {
        double seconds = 0;
        double mbPerSecond = 0;
        double peak = 0;
    };
    // Returns null for a benchmark without a result; the callers use that to skip it. The pointer
    // refers to the entry inside results_.
    const Result* Find(const std::string& name) const {
        auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    void Throughput(const char* what, std::initializer_list<std::pair<const char*, const char*>> entries) {
        std::printf("%s:", what);
        for (const auto& [label, name] : entries) {
            if (const Result* r = Find(name)) std::printf("  %s %.0f", label, r->mbPerSecond);
        }
        std::printf("\n");
    }

    // Keyed by the benchmark's full name; filled by ReportRuns and read by Finalize.
    std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever remains for the next check is a
    // mistake and ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    // Passing the reporter replaces the default console output; it has to stay alive for the whole
    // call, which also triggers Finalize.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
