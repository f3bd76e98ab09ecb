// The checkout's transaction (next folio, a sale of three lines paid at once,
// three stock moves drawing from their layers, one event in the outbox)
// through the store's repositories, against the same SQL on plain sqlite3
// connections with the same schema and settings, on real files, with one
// writer and with eight. Prints how fast the store runs relative to the
// plain statements.
//
// Run the release build: build/release/bench/qv_store_bench
// The files go to a fresh folder under $QV_BENCH_DIR (the system's temporary
// folder when unset) and are removed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/cash.hpp"
#include "domain/stock.hpp"
#include "store/fields_repos.hpp"
#include "store/sales_repos.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/stock_repo.hpp"

namespace {

namespace fs = std::filesystem;
using qv::Context;
namespace sq = qv::store::sqlite;

// One fixed time for the sales, moves and events of both sides, equal to the createdAt in
// kEventData.
constexpr int64_t kAt = 1'700'000'000'000;
// Both databases are seeded with these ids, and the sale has one line for each. Adding one changes
// the totals in saleRecord().
const char* const kProducts[] = {"p-cafe", "p-pan", "p-leche"};

// The payload of a sale's event, about the size the checkout writes.
const std::string kEventData =
    R"({"saleId":"0190a6b2-7c3d-7e4f-8a1b-2c3d4e5f6a7b","folio":1,"createdAt":1700000000000,)"
    R"("userId":"u-bench","user":"bench","paymentMethod":"cash","payments":[{"method":"cash",)"
    R"("amountCents":600,"tenderedCents":1000}],"totalCents":600,"paidCents":600,"items":[)"
    R"({"productId":"p-cafe","productName":"Café","unit":"piece","quantityMilli":1000,"unitPriceCents":200,)"
    R"("subtotalCents":200},{"productId":"p-pan","productName":"Pan","unit":"piece","quantityMilli":1000,)"
    R"("unitPriceCents":200,"subtotalCents":200},{"productId":"p-leche","productName":"Leche","unit":"piece",)"
    R"("quantityMilli":1000,"unitPriceCents":200,"subtotalCents":200}]})";

// The two sides write to separate files. The store is opened once and shared by the benchmark
// threads, while the raw side keeps only a path, from which each RawCheckout opens its own
// connection.
struct Files {
    fs::path dir;
    std::unique_ptr<sq::Store> store;  // over repo/main.db
    std::string rawPath;               // raw/main.db
};

// Set by setUp() before the benchmarks run and freed by tearDown() after them. It is global
// because the registered functions take nothing but their state.
Files* files = nullptr;

// Rows every sale refers to: a cashier, a provider, and three products with
// stock held in one layer each (entered as a purchase, so the layer has a
// provider and a cost).
void seed(sq::Store& st) {
    Context ctx;
    st.runner().Exec(ctx,
                     "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
                     " VALUES ('u-bench', 'local', 'bench', 'bench', 'h', 1, 'cashier')");
    st.runner().Exec(ctx,
                     "INSERT INTO providers (id, tenant_id, name, phone, created_at)"
                     " VALUES ('prov', 'local', 'Prov', '', 1)");
    for (const char* id : kProducts) {
        st.runner().Exec(
            ctx,
            "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents,"
            " unit, stock_milli, min_stock_milli, created_at)"
            " VALUES (?, 'local', 'prov', ?, '', ?, 200, 'piece', 0, 0, 1)",
            {id, id, std::string("SKU-") + id});
        // The product row starts with no stock, and this move brings it in. Writing stock_milli
        // directly would leave no layer for the sales to draw from.
        qv::store::StockMoveRecord in;
        in.ProviderId = "prov";
        in.ProductId = id;
        in.Kind = qv::domain::StockMovePurchase;
        // A sale takes 1000 of each product, so the layer lasts for 1,000,000,000 sales. Every
        // checkout thus finds one open layer and does the same amount of work.
        in.DeltaMilli = 1'000'000'000'000;
        in.InCostCents = 120;
        in.Reason = "compra";
        in.UserId = "u-bench";
        in.CreatedAt = 1;
        st.WithTx(ctx, [&](qv::store::Store& tx) { tx.Stock()->Move(ctx, in); });
    }
}

void setUp() {
    const char* base = std::getenv("QV_BENCH_DIR");
    fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    files = new Files;
    // The process id keeps two runs at the same time apart, and the removal below clears what an
    // earlier process with the same id may have left.
    files->dir = root / ("qv-store-bench-" + std::to_string(::getpid()));
    fs::remove_all(files->dir);
    fs::create_directories(files->dir / "repo");
    fs::create_directories(files->dir / "raw");
    files->store = sq::OpenFile((files->dir / "repo" / "main.db").string(), "");
    seed(*files->store);
    files->rawPath = (files->dir / "raw" / "main.db").string();
    // The store creates the raw file too, so both sides have the same schema and the same rows. It
    // is closed again at once, leaving the file to the plain connections.
    std::unique_ptr<sq::Store> raw = sq::OpenFile(files->rawPath, "");
    seed(*raw);
    raw->Close();
}

void tearDown() {
    // The store lets go of its files before their folder is removed.
    files->store->Close();
    fs::remove_all(files->dir);
    delete files;
}

// The sale the checkout hands the store, its folio still to come.
qv::store::NewSaleRecord saleRecord() {
    // The amounts have to agree: three lines of 200 make the 600 that is charged and paid, out of
    // 1000 handed over.
    qv::store::NewSaleRecord s;
    s.Payments.push_back({std::string(qv::domain::PaymentCash), 600, 1000});
    s.UserId = "u-bench";
    s.CreatedAt = kAt;
    s.TotalCents = 600;
    s.PaidCents = 600;
    s.PaymentMethod = std::string(qv::domain::PaymentCash);
    for (const char* id : kProducts) {
        qv::store::NewSaleItemRecord item;
        item.ProductId = id;
        item.ProductName = id;
        item.UnitPriceCents = 200;
        item.Unit = "piece";
        item.QuantityMilli = 1000;
        item.SubtotalCents = 200;
        // Both costs must be set, because RawCheckout::body() dereferences them without a test.
        // They match the 120 at which seed() bought the stock.
        item.UnitCostCents = 120;
        item.CostCents = 120;
        s.Items.push_back(std::move(item));
    }
    return s;
}

// One sale as the checkout writes it. Kept out of line, so that a profiler
// can count what one sale costs.
[[gnu::noinline]] void storeCheckout(sq::Store& st, const Context& ctx,
                                     const qv::store::NewSaleRecord& tmpl) {
    // Everything from the folio to the event happens in one transaction, so a sale is stored with
    // its stock moves and its event or not at all.
    st.WithTx(ctx, [&](qv::store::Store& tx) {
        // Copied because the folio is filled in, while the template is shared by all iterations of
        // a thread. The copy is part of the store's measured time.
        qv::store::NewSaleRecord sale = tmpl;
        sale.Folio = tx.Sales()->NextFolio(ctx);
        const std::string id = tx.Sales()->Create(ctx, sale);
        for (const qv::store::NewSaleItemRecord& item : sale.Items) {
            qv::store::StockMoveRecord m;
            m.ProductId = item.ProductId;
            m.Kind = qv::domain::StockMoveSale;
            // A sale takes stock out, so a quantity of 1000 becomes a delta of -1000. RefId below
            // ties the move to the sale just created.
            m.DeltaMilli = -item.QuantityMilli;
            m.Reason = "venta";
            m.RefId = id;
            m.UserId = sale.UserId;
            m.CreatedAt = sale.CreatedAt;
            tx.Stock()->Move(ctx, m);
        }
        tx.Events()->Emit(ctx, {"core.sale.completed", kEventData, kAt, "", 0});
    });
}

// With eight threads the library runs this function once in each, all on the one store in files.
// The items processed become items_per_second, the counter RatioReporter collects.
void BM_Checkout_Store(benchmark::State& state) {
    const Context ctx;
    const qv::store::NewSaleRecord sale = saleRecord();
    for (auto _ : state) storeCheckout(*files->store, ctx, sale);
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used because a thread waiting for its turn to write spends hardly any
// processor time. UseRealTime and Threads also shape the name, as in /real_time/threads:8, which
// Finalize() looks up.
BENCHMARK(BM_Checkout_Store)->Threads(1)->Threads(8)->UseRealTime();

// The same statements, in the same order and with the same SQL, on a plain
// connection: prepared once, texts bound without a copy.
class RawCheckout {
public:
    explicit RawCheckout(const std::string& path) {
        // SQLITE_OPEN_NOMUTEX turns off the connection's own locking, so one RawCheckout must stay
        // with one thread at a time.
        check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
        // The store's connection settings.
        exec("PRAGMA foreign_keys = 1");
        // Set before the journal mode, so that threads opening the file together wait up to five
        // seconds for a lock. BEGIN IMMEDIATE waits in the same way.
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode = WAL");
        // IMMEDIATE takes the write lock at the start. A plain BEGIN would begin as a reader, and
        // two sales could read the same highest folio, or one could fail when it came to write.
        begin_ = prepare("BEGIN IMMEDIATE");
        commit_ = prepare("COMMIT");
        rollback_ = prepare("ROLLBACK");
        // The first sale of an empty table gets folio 1, since MAX gives NULL there and COALESCE
        // turns it into 0.
        nextFolio_ =
            prepare("SELECT CAST(COALESCE(MAX(folio), 0) + 1 AS INTEGER) FROM sales WHERE tenant_id = ?");
        sale_ = prepare(R"(INSERT INTO sales (
    id, tenant_id, user_id, created_at, total_cents, folio, paid_cents, cash_session_id, payment_method,
    customer_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
        payment_ = prepare(R"(INSERT INTO sale_payments (
    id, tenant_id, sale_id, method, amount_cents, tendered_cents
) VALUES (?, ?, ?, ?, ?, ?))");
        item_ = prepare(R"(INSERT INTO sale_items (
    id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, unit, quantity_milli,
    subtotal_cents, presentation_id, presentation_name, presentation_count, unit_cost_cents, cost_cents
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
        getStock_ =
            prepare("SELECT stock_milli, cost_cents, unit FROM products WHERE tenant_id = ? AND id = ?");
        setStock_ =
            prepare("UPDATE products SET stock_milli = ?, cost_cents = ? WHERE tenant_id = ? AND id = ?");
        movement_ = prepare(R"(INSERT INTO stock_movements (
    id, tenant_id, product_id, kind, delta_milli, unit_cost_cents, stock_after_milli, reason, ref_id, user_id,
    created_at, extension_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
        // The order decides which stock is used first: the earliest expiry, then layers that don't
        // expire, as IS NULL sorts 0 before 1. Equal ones go by age and then by id, which makes
        // the choice repeatable.
        layers_ = prepare(R"(SELECT id, provider_id, remaining_milli, lot_code,
    expires_at, cost_cents
FROM stock_layers
WHERE tenant_id = ? AND product_id = ? AND remaining_milli > 0
ORDER BY (expires_at IS NULL), expires_at, created_at, id)");
        // ?1 is added, so taking from a layer means binding a negative amount.
        takeLayer_ = prepare(R"(UPDATE stock_layers
SET remaining_milli = remaining_milli + ?1
WHERE tenant_id = ?2 AND id = ?3)");
        draw_ = prepare(R"(INSERT INTO stock_draws (
    id, tenant_id, movement_id, layer_id, provider_id, quantity_milli, created_at
) VALUES (?, ?, ?, ?, ?, ?, ?))");
        event_ = prepare(
            R"(INSERT INTO event_outbox (id, tenant_id, v, type, data, occurred_at, extension_id, depth)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)
RETURNING seq)");
    }

    // The statements go before the connection they belong to. all_ holds every one of them, since
    // prepare() is the only place that makes them.
    ~RawCheckout() {
        for (sqlite3_stmt* s : all_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }

    RawCheckout(const RawCheckout&) = delete;
    RawCheckout& operator=(const RawCheckout&) = delete;

    // Commits if body() returns. If it throws, the sale is rolled back and the error passed on,
    // which frees the write lock for the other threads. BEGIN stays outside the try, as there is
    // nothing to roll back when it fails.
    [[gnu::noinline]] void Run(const qv::store::NewSaleRecord& sale) {
        step(begin_);
        try {
            body(sale);
        } catch (...) {
            step(rollback_);
            throw;
        }
        step(commit_);
    }

private:
    // Follows the order of storeCheckout(): folio, sale with payments and lines, stock moves,
    // event. It must run inside the transaction that Run() opens.
    void body(const qv::store::NewSaleRecord& sale) {
        bind(nextFolio_, 1, "local");
        // Stepped directly because the result has to be read before the reset; step() would throw
        // the row away.
        if (sqlite3_step(nextFolio_) != SQLITE_ROW) fail();
        const int64_t folio = sqlite3_column_int64(nextFolio_, 0);
        done(nextFolio_);

        // Kept in a variable because bind() stores only a pointer to the text, and the id is used
        // again by the payments, the lines and the moves.
        const std::string saleId = newID();
        bind(sale_, 1, saleId);
        bind(sale_, 2, "local");
        bind(sale_, 3, sale.UserId);
        sqlite3_bind_int64(sale_, 4, sale.CreatedAt);
        sqlite3_bind_int64(sale_, 5, sale.TotalCents);
        sqlite3_bind_int64(sale_, 6, folio);
        sqlite3_bind_int64(sale_, 7, sale.PaidCents);
        sqlite3_bind_null(sale_, 8);
        bind(sale_, 9, sale.PaymentMethod);
        sqlite3_bind_null(sale_, 10);
        step(sale_);

        for (const qv::store::NewSalePaymentRecord& p : sale.Payments) {
            const std::string id = newID();
            bind(payment_, 1, id);
            bind(payment_, 2, "local");
            bind(payment_, 3, saleId);
            bind(payment_, 4, p.Method);
            sqlite3_bind_int64(payment_, 5, p.AmountCents);
            sqlite3_bind_int64(payment_, 6, p.TenderedCents);
            step(payment_);
        }
        int64_t line = 0;
        for (const qv::store::NewSaleItemRecord& item : sale.Items) {
            const std::string id = newID();
            bind(item_, 1, id);
            bind(item_, 2, "local");
            bind(item_, 3, saleId);
            // Lines are numbered from 1, so the sale's three lines get 1, 2 and 3.
            sqlite3_bind_int64(item_, 4, ++line);
            bind(item_, 5, item.ProductId);
            bind(item_, 6, item.ProductName);
            sqlite3_bind_int64(item_, 7, item.UnitPriceCents);
            bind(item_, 8, item.Unit);
            sqlite3_bind_int64(item_, 9, item.QuantityMilli);
            sqlite3_bind_int64(item_, 10, item.SubtotalCents);
            sqlite3_bind_null(item_, 11);
            bind(item_, 12, item.PresentationName);
            sqlite3_bind_int64(item_, 13, item.PresentationCount);
            sqlite3_bind_int64(item_, 14, *item.UnitCostCents);
            sqlite3_bind_int64(item_, 15, *item.CostCents);
            step(item_);
        }
        // A loop of its own, so that all lines are written before the first move, as on the
        // store's side, where Create comes before the moves.
        for (const qv::store::NewSaleItemRecord& item : sale.Items) move(sale, saleId, item);

        const std::string eventId = newID();
        bind(event_, 1, eventId);
        bind(event_, 2, "local");
        sqlite3_bind_int64(event_, 3, 1);
        bind(event_, 4, "core.sale.completed");
        bind(event_, 5, kEventData);
        sqlite3_bind_int64(event_, 6, kAt);
        sqlite3_bind_null(event_, 7);
        sqlite3_bind_int64(event_, 8, 0);
        // RETURNING makes the insert answer with a row, so SQLITE_ROW is the success here. SQLite
        // has done the insert by the time it gives the first row, so one step is enough.
        if (sqlite3_step(event_) != SQLITE_ROW) fail();
        benchmark::DoNotOptimize(sqlite3_column_int64(event_, 0));
        done(event_);
    }

    // Takes one line out of stock: lowers the product's total, records the movement, then draws
    // the quantity from the open layers. The draws refer to the movement's id, so the movement is
    // written first.
    void move(const qv::store::NewSaleRecord& sale, const std::string& saleId,
              const qv::store::NewSaleItemRecord& item) {
        bind(getStock_, 1, "local");
        bind(getStock_, 2, item.ProductId);
        if (sqlite3_step(getStock_) != SQLITE_ROW) fail();
        const int64_t stock = sqlite3_column_int64(getStock_, 0);
        const int64_t cost = sqlite3_column_int64(getStock_, 1);
        done(getStock_);

        // The new total goes to both the product and the movement: from 1,000,000,000,000 a sale
        // of 1000 leaves 999,999,999,000. The cost is written back as it was read, since selling
        // doesn't change it.
        const int64_t after = stock - item.QuantityMilli;
        sqlite3_bind_int64(setStock_, 1, after);
        sqlite3_bind_int64(setStock_, 2, cost);
        bind(setStock_, 3, "local");
        bind(setStock_, 4, item.ProductId);
        step(setStock_);
        // An update that matches no row is no error to SQLite, so the number of changed rows is
        // checked as well.
        if (sqlite3_changes(db_) != 1) fail();

        const std::string moveId = newID();
        bind(movement_, 1, moveId);
        bind(movement_, 2, "local");
        bind(movement_, 3, item.ProductId);
        bind(movement_, 4, qv::domain::StockMoveSale);
        sqlite3_bind_int64(movement_, 5, -item.QuantityMilli);
        sqlite3_bind_int64(movement_, 6, cost);
        sqlite3_bind_int64(movement_, 7, after);
        bind(movement_, 8, "venta");
        bind(movement_, 9, saleId);
        bind(movement_, 10, sale.UserId);
        sqlite3_bind_int64(movement_, 11, sale.CreatedAt);
        sqlite3_bind_null(movement_, 12);
        step(movement_);

        struct Layer {
            std::string id;
            std::string provider;
            int64_t remaining;
        };
        // The layers are read to the end before any is changed, so the query isn't still walking
        // the table while takeLayer_ updates it. The texts are copied, as SQLite's pointers are
        // good only until the next step.
        std::vector<Layer> open;
        bind(layers_, 1, "local");
        bind(layers_, 2, item.ProductId);
        int rc;
        while ((rc = sqlite3_step(layers_)) == SQLITE_ROW) {
            open.push_back({text(layers_, 0), text(layers_, 1), sqlite3_column_int64(layers_, 2)});
        }
        // The loop also ends on an error, and only SQLITE_DONE says that all layers were read.
        if (rc != SQLITE_DONE) fail();
        done(layers_);

        // What is still to be drawn. With layers of 300 and 900 and a quantity of 1000, the first
        // gives 300 and the second 700, which leaves 200 in it. The seeded stock has one layer per
        // product, so here the loop runs once.
        int64_t need = item.QuantityMilli;
        for (const Layer& layer : open) {
            if (need <= 0) break;
            const int64_t part = std::min(layer.remaining, need);
            // Negative for the layer, which loses the amount; the draw below records the same
            // amount as positive.
            sqlite3_bind_int64(takeLayer_, 1, -part);
            bind(takeLayer_, 2, "local");
            bind(takeLayer_, 3, layer.id);
            step(takeLayer_);
            const std::string drawId = newID();
            bind(draw_, 1, drawId);
            bind(draw_, 2, "local");
            bind(draw_, 3, moveId);
            bind(draw_, 4, layer.id);
            bind(draw_, 5, layer.provider);
            sqlite3_bind_int64(draw_, 6, part);
            sqlite3_bind_int64(draw_, 7, sale.CreatedAt);
            step(draw_);
            need -= part;
        }
        // The layers held less than was sold. Throwing makes Run() roll back the total, the
        // movement and the draws already written.
        if (need > 0) fail();
    }

    // Ids of the same shape as the store's, as cheap as they come: a
    // process-wide counter under a fixed prefix.
    static std::string newID() {
        // Shared by all threads, whose connections insert into the same file, and not restarted
        // between benchmark runs, so ids don't repeat there. Relaxed order is enough, since
        // nothing but the number itself is exchanged.
        static std::atomic<uint64_t> next{1};
        // 24 characters of prefix, 12 hexadecimal digits and the closing zero byte make 37. The
        // first id ends in 000000000001, the 255th in 0000000000ff.
        char buf[37];
        std::snprintf(buf, sizeof buf, "0190a6b2-7c3d-7e4f-8a1b-%012llx",
                      static_cast<unsigned long long>(next.fetch_add(1, std::memory_order_relaxed)));
        return std::string(buf, 36);
    }

    static std::string text(sqlite3_stmt* s, int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        return p == nullptr ? std::string()
                            : std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
    }

    // Every statement is kept for the life of the object, which SQLITE_PREPARE_PERSISTENT tells
    // SQLite. Adding it to all_ hands it to the destructor.
    sqlite3_stmt* prepare(std::string_view sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                                 nullptr));
        all_.push_back(s);
        return s;
    }

    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

    // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy. The text has to live
    // until done() clears it, so don't pass a temporary string such as the result of newID().
    static void bind(sqlite3_stmt* s, int i, std::string_view v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }

    // Runs a statement whose result isn't needed and makes it ready for the next use. A statement
    // whose row is to be read calls sqlite3_step and done() itself.
    void step(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail();
        done(s);
    }

    // The reset ends the statement, and clearing the bindings drops the pointers to texts that are
    // about to go out of scope.
    static void done(sqlite3_stmt* s) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }

    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }

    // The message is that of the connection's latest call, so call this before using the
    // connection again. The null test covers an open that failed without giving a handle.
    [[noreturn]] void fail() { throw std::runtime_error(db_ != nullptr ? sqlite3_errmsg(db_) : "sqlite3"); }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> all_;
    sqlite3_stmt* begin_;
    sqlite3_stmt* commit_;
    sqlite3_stmt* rollback_;
    sqlite3_stmt* nextFolio_;
    sqlite3_stmt* sale_;
    sqlite3_stmt* payment_;
    sqlite3_stmt* item_;
    sqlite3_stmt* getStock_;
    sqlite3_stmt* setStock_;
    sqlite3_stmt* movement_;
    sqlite3_stmt* layers_;
    sqlite3_stmt* takeLayer_;
    sqlite3_stmt* draw_;
    sqlite3_stmt* event_;
};

// Each thread opens its own connection and prepares its statements before the loop, so neither is
// timed. The threads meet at the file's write lock.
void BM_Checkout_Raw(benchmark::State& state) {
    RawCheckout raw(files->rawPath);
    const qv::store::NewSaleRecord sale = saleRecord();
    for (auto _ : state) raw.Run(sale);
    state.SetItemsProcessed(state.iterations());
}
// Same thread counts and clock as the store's benchmark, so that each run has a counterpart to be
// compared with.
BENCHMARK(BM_Checkout_Raw)->Threads(1)->Threads(8)->UseRealTime();

// The console report, then the store's rate relative to the plain
// statements' (medians over the repetitions; run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a
// busy machine) and the processor time each spends per sale.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Leaves out the mean, median and other summary rows the library adds for repetitions;
            // Finalize() takes its own medians from the single runs.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end()) continue;
            // Repetitions of a benchmark share this name, so their samples gather in one entry.
            Samples& s = samples_[run.run_name.str()];
            s.rates.push_back(rate->second.value);
            // Both numbers cover all threads, so the quotient is the cost of one sale: 2 s over
            // 10,000 sales is 0.0002 s, printed as 200 us.
            s.cpuPerSale.push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* threads : {"threads:1", "threads:8"}) {
            auto ours = samples_.find(std::string("BM_Checkout_Store/real_time/") + threads);
            auto raw = samples_.find(std::string("BM_Checkout_Raw/real_time/") + threads);
            // A command-line filter can leave out one side, and then there is no ratio to print.
            if (ours == samples_.end() || raw == samples_.end()) continue;
            const double ourRate = median(ours->second.rates);
            const double rawRate = median(raw->second.rates);
            // Above 1 the store is the faster one: 4000 sales a second against 5000 prints 0.80x.
            std::printf(
                "checkout %s: store %.0f/s, plain sqlite3 %.0f/s, store / plain = %.2fx; "
                "processor time per sale: store %.0f us, plain %.0f us\n",
                threads, ourRate, rawRate, ourRate / rawRate, median(ours->second.cpuPerSale) * 1e6,
                median(raw->second.cpuPerSale) * 1e6);
        }
    }

private:
    struct Samples {
        std::vector<double> rates;
        std::vector<double> cpuPerSale;  // seconds, all threads together
    };

    // Takes a copy, as it sorts. The list must not be empty, which holds here because ReportRuns
    // adds a sample whenever it creates an entry. 3, 1, 2 gives 2, and 4, 1, 3, 2 gives 2.5.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::map<std::string, Samples> samples_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Comes after the argument check, so a mistyped option leaves no folder behind. tearDown()
    // comes last, when no benchmark uses the files any more.
    setUp();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tearDown();
    return 0;
}
