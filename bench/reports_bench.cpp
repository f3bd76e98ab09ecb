// The profit report and the largest fixed export (the sale lines) over
// 1,000,000 sale lines in a real database file, beside the same aggregates
// run as bare SQL through the sqlite3 C API. Prints the report / SQL time
// ratio and, for each export, the peak memory of a process that makes it.
// Run the release build: build/release/bench/qv_reports_bench
//
// The database is seeded once into the system's temporary folder and reused
// while it holds the expected rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/int128.hpp"
#include "base/zones.hpp"
#include "domain/reports.hpp"
#include "ratio_reporter.hpp"
#include "service/exports.hpp"
#include "service/reports.hpp"
#include "service/services.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

// database() compares kSales * kLinesPerSale with the rows in an existing file, so a change to
// either makes it seed again. kProducts and kMoves are not compared: after changing one of them,
// delete the folder to get new data.
constexpr int64_t kSales = 250'000;
constexpr int64_t kLinesPerSale = 4;  // 1,000,000 lines
constexpr int64_t kProducts = 2'000;
constexpr int64_t kMoves = 20'000;

// Two years of sales: the report asks for the second, and compares with the first.
constexpr const char* kFrom = "2024-01-01";
constexpr const char* kTo = "2024-12-31";
// seed() also starts its sales at this day and ends them before 2025-01-01, so the export's range
// takes in the whole table.
constexpr const char* kExportFrom = "2023-01-01";
constexpr const char* kExportTo = "2024-12-31";

// The zone is loaded on the first call and kept for the later ones. The parse result is
// dereferenced without a test, so pass a well-formed day.
int64_t dayStart(const char* day) {
    static const qv::base::Zone zone = qv::base::LoadZone("America/Mexico_City");
    return qv::base::DayStart(*qv::base::ParseDay(day), zone);
}

// Accepts the success codes of prepare, exec and step alike, so one check serves all three. The
// message is read from the connection, so call it before anything else runs on db.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// Owns one prepared statement, hence no copies: two owners would finalize it twice. Declare it
// after its connection, as seed() does, so that it is finalized first; sqlite3_close refuses to
// close a connection that still has statements.
class statement {
public:
    statement(sqlite3* db, const char* sql) : db_(db) {
        check(sqlite3_prepare_v2(db, sql, -1, &st_, nullptr), db, sql);
    }
    ~statement() { sqlite3_finalize(st_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // Parameters count from 1, and the returned reference lets calls be chained. A bound value
    // survives run(), so a parameter that differs from row to row has to be set again, to null()
    // where there is no value.
    statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. The callers pass temporaries that are
    // gone before run() executes the statement.
    statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    statement& null(int i) {
        sqlite3_bind_null(st_, i);
        return *this;
    }
    // For statements whose rows don't matter. The reset makes the statement ready for its next row
    // of values and keeps the current bindings.
    void run() {
        check(sqlite3_step(st_), db_, sqlite3_sql(st_));
        sqlite3_reset(st_);
    }
    // True while there is a row to read, false at the end; an error throws, so a loop can't
    // mistake a failure for the end of the rows.
    bool step() {
        const int rc = sqlite3_step(st_);
        check(rc, db_, sqlite3_sql(st_));
        return rc == SQLITE_ROW;
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    std::string text(int col) const {
        const unsigned char* t = sqlite3_column_text(st_, col);
        return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
    }
    // integer() gives 0 for a NULL, so a missing cost and a cost of zero look alike without this.
    // Ask before reading the column, since SQLite defines the type only until a conversion.
    bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    void reset() { sqlite3_reset(st_); }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

struct connection {
    sqlite3* db = nullptr;
    // The default flags leave out SQLITE_OPEN_CREATE, so a wrong path fails here and doesn't
    // produce an empty database.
    explicit connection(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            throw std::runtime_error("open " + path);
        }
    }
    ~connection() { sqlite3_close(db); }
    void exec(const char* sql) const { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
};

int64_t count(const connection& c, const char* sql) {
    statement st(c.db, sql);
    return st.step() ? st.integer(0) : 0;
}

// Sales spread evenly over the two years, four lines each; every third sale
// also paid by card, every 100th partly returned, every 200th voided, one line
// in 50 without a cost; valued waste, adjust and count moves besides.
void seed(const std::string& path) {
    qv::store::sqlite::OpenFile(path, "")->Close();  // creates and migrates
    connection c(path);
    c.exec("PRAGMA synchronous = OFF; BEGIN");
    c.exec(
        "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
        " VALUES ('u1', 'local', 'ana', 'Ana', 'h', 1, 'cashier')");
    c.exec(
        "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('prov', 'local', 'Prov', '', "
        "1)");
    statement product(c.db,
                      "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents,"
                      " unit, stock_milli, min_stock_milli, created_at)"
                      " VALUES (?, 'local', 'prov', ?, '', '', 1000, ?, 0, 0, 1)");
    // The unit follows from p % 3, and the sale lines below repeat that rule. They must agree on
    // it, or a line's unit would differ from its product's.
    for (int64_t p = 0; p < kProducts; ++p) {
        product.bind(1, "p" + std::to_string(p)).bind(2, "Producto número " + std::to_string(p));
        product.bind(3, std::string(p % 3 == 0 ? "kg" : "piece")).run();
    }

    statement sale(
        c.db,
        "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio, paid_cents,"
        " payment_method, voided_at, voided_by) VALUES (?, 'local', 'u1', ?, ?, ?, ?, 'cash', ?, ?)");
    statement item(c.db,
                   "INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name,"
                   " unit_price_cents, unit, quantity_milli, subtotal_cents, unit_cost_cents, cost_cents)"
                   " VALUES (?, 'local', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement payment(c.db,
                      "INSERT INTO sale_payments (id, tenant_id, sale_id, method, amount_cents)"
                      " VALUES (?, 'local', ?, ?, ?)");
    statement ret(c.db,
                  "INSERT INTO sale_returns (id, tenant_id, sale_id, folio, user_id, created_at, refund_kind,"
                  " total_cents, cash_cents) VALUES (?, 'local', ?, ?, 'u1', ?, 'cash', ?, ?)");
    statement retItem(c.db,
                      "INSERT INTO sale_return_items (id, tenant_id, return_id, sale_item_id, quantity_milli,"
                      " amount_cents) VALUES (?, 'local', ?, ?, 1000, ?)");
    const int64_t start = dayStart(kExportFrom);
    const int64_t span = dayStart("2025-01-01") - start;
    int64_t returns = 0;
    for (int64_t s = 0; s < kSales; ++s) {
        char id[32];
        // Other ids are built from this one: sale 50 is s0000050, its first line s0000050/1 and
        // its cash payment s0000050-cash. The return below finds its line by that pattern.
        std::snprintf(id, sizeof id, "s%07lld", static_cast<long long>(s));
        // Dividing first gives a whole step between sales. The truncation can only bring the last
        // sale forward, so all of them stay before 2025-01-01.
        const int64_t at = start + span / kSales * s;
        int64_t total = 0;
        int64_t firstLine = 0;
        for (int64_t l = 1; l <= kLinesPerSale; ++l) {
            // The lines of a sale are 131 products apart, so its four products differ. For s = 10,
            // l = 1: product 201, quantity 3000, price 500 + 1 * 37 = 537, subtotal 537 * 3000 /
            // 1000 = 1611.
            const int64_t p = (s * 7 + l * 131) % kProducts;
            const int64_t qty = 1000 * (1 + (s + l) % 3);
            const int64_t price = 500 + (p % 50) * 37;
            const int64_t subtotal = price * qty / 1000;
            if (l == 1) firstLine = subtotal;
            total += subtotal;
            item.bind(1, std::string(id) + "/" + std::to_string(l)).bind(2, std::string(id)).bind(3, l);
            item.bind(4, "p" + std::to_string(p)).bind(5, "Producto número " + std::to_string(p));
            item.bind(6, price)
                .bind(7, std::string(p % 3 == 0 ? "kg" : "piece"))
                .bind(8, qty)
                .bind(9, subtotal);
            if ((s * kLinesPerSale + l) % 50 == 0) {
                item.null(10).null(11);
            } else {
                // The unit cost is cut to a whole cent before it is multiplied: a price of 537
                // gives 322, and a quantity of 3000 then costs 966.
                item.bind(10, price * 6 / 10).bind(11, price * 6 / 10 * qty / 1000);
            }
            item.run();
        }
        sale.bind(1, std::string(id)).bind(2, at).bind(3, total).bind(4, s + 1).bind(5, total);
        // Voided sales end in 99 and returned ones, below, in 50, so no voided sale has a return.
        // Their lines and payments are still written; the queries leave them out by voided_at.
        if (s % 200 == 199) {
            sale.bind(6, at + 60'000).bind(7, std::string("u1"));
        } else {
            sale.null(6).null(7);
        }
        sale.run();
        // The card takes a third, rounded down, and cash the rest, so the payments add up to the
        // total: 5000 splits into 1666 by card and 3334 in cash.
        const int64_t card = s % 3 == 0 ? total / 3 : 0;
        payment.bind(1, std::string(id) + "-cash").bind(2, std::string(id)).bind(3, std::string("cash"));
        payment.bind(4, total - card).run();
        if (card > 0) {
            payment.bind(1, std::string(id) + "-card").bind(2, std::string(id)).bind(3, std::string("card"));
            payment.bind(4, card).run();
        }
        if (s % 100 == 50) {
            const std::string rid = "r" + std::to_string(++returns);
            const int64_t amount = firstLine / 2;
            ret.bind(1, rid)
                .bind(2, std::string(id))
                .bind(3, returns)
                .bind(4, at + 3'600'000)
                .bind(5, amount);
            ret.bind(6, amount).run();
            retItem.bind(1, rid + "/1").bind(2, rid).bind(3, std::string(id) + "/1").bind(4, amount).run();
        }
    }

    statement move(
        c.db,
        "INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents,"
        " stock_after_milli, reason, user_id, created_at)"
        " VALUES (?, 'local', ?, ?, ?, ?, 0, 'conteo', 'u1', ?)");
    // m % 4 picks the kind, and the waste moves, at 0, are the ones with a negative delta. The
    // purchases are there to be passed over: kMovesSQL doesn't select them.
    static const char* kinds[] = {"waste", "adjust", "count", "purchase"};
    for (int64_t m = 0; m < kMoves; ++m) {
        move.bind(1, "m" + std::to_string(m)).bind(2, "p" + std::to_string(m % kProducts));
        move.bind(3, std::string(kinds[m % 4])).bind(4, m % 4 == 0 ? -1500 : 1000 + m % 700);
        // Every ninth move has no unit cost, which gives the valuation rows it must skip.
        if (m % 9 == 0) {
            move.null(5);
        } else {
            move.bind(5, 300 + m % 500);
        }
        move.bind(6, start + span / kMoves * m).run();
    }
    c.exec("COMMIT");
}

std::string database() {
    const fs::path dir = fs::temp_directory_path() / "qv-reports-bench";
    const std::string path = (dir / "main.db").string();
    if (fs::exists(path)) {
        connection c(path, SQLITE_OPEN_READONLY);
        // The sale lines are committed together with all other rows, so their count alone shows
        // that the seeding finished.
        if (count(c, "SELECT COUNT(*) FROM sale_items") == kSales * kLinesPerSale) return path;
    }
    // Removes the folder and not just main.db, so that no write-ahead log of the old database is
    // left beside the new one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::printf("seeding %lld sale lines into %s\n", static_cast<long long>(kSales * kLinesPerSale),
                path.c_str());
    seed(path);
    return path;
}

// Benchmarks are registered before main runs and take no path, so they read it here. main has to
// set it before the first shop or connection is made.
std::string& dbPath() {
    static std::string path;
    return path;
}

// The report's store reads, as bare SQL on one connection in one read
// transaction, for both windows: sales and their net total, payment lines per
// method with the payments of sales that had returns, lines per product net
// of returns, sales with an uncosted line, and the valued moves.
constexpr const char* kTotals =
    R"(SELECT COUNT(*), COALESCE(SUM(total_cents - COALESCE((SELECT SUM(total_cents)
    FROM sale_returns r WHERE r.tenant_id = s.tenant_id AND r.sale_id = s.id), 0)), 0)
FROM sales s WHERE s.tenant_id = 'local' AND s.created_at >= ?1 AND s.created_at < ?2 AND s.voided_at IS NULL)";
// One row per payment method. A sale paid by cash and card counts once under each.
constexpr const char* kMethods = R"(SELECT p.method, COUNT(*), SUM(p.amount_cents) FROM sales s
JOIN sale_payments p ON p.sale_id = s.id AND p.tenant_id = s.tenant_id
WHERE s.tenant_id = 'local' AND s.created_at >= ?1 AND s.created_at < ?2 AND s.voided_at IS NULL GROUP BY p.method)";
// One row per pair of return and payment: sale 150, with two payments and one return, gives two
// rows that repeat the same return amounts.
constexpr const char* kReturnedPayments =
    R"(SELECT p.method, p.amount_cents, r.total_cents, r.cash_cents FROM sales s
JOIN sale_returns r ON r.sale_id = s.id AND r.tenant_id = s.tenant_id
JOIN sale_payments p ON p.sale_id = s.id AND p.tenant_id = s.tenant_id
WHERE s.tenant_id = 'local' AND s.created_at >= ?1 AND s.created_at < ?2 AND s.voided_at IS NULL)";
// Returns are summed per line before the join, so a line returned in several parts still counts
// once. The cost given back is rounded to the nearest cent: a line of 2000 costing 1976 with 1000
// returned keeps 1976 - (1976 * 1000 + 1000) / 2000 = 988. Lines without a product id are grouped
// by name, and uncosted lines are counted apart and add 0 to the cost.
constexpr const char* kProductsSQL = R"(WITH back AS (SELECT sale_item_id, SUM(quantity_milli) AS q,
    SUM(amount_cents) AS c FROM sale_return_items WHERE tenant_id = 'local' GROUP BY sale_item_id)
SELECT i.product_id, i.unit, COUNT(*), SUM(i.quantity_milli - COALESCE(b.q, 0)),
    SUM(i.subtotal_cents - COALESCE(b.c, 0)),
    SUM(i.cost_cents IS NULL),
    SUM(CASE WHEN i.cost_cents IS NOT NULL THEN i.subtotal_cents - COALESCE(b.c, 0) ELSE 0 END),
    SUM(CASE WHEN i.cost_cents IS NULL THEN 0 WHEN b.q IS NULL THEN i.cost_cents
        ELSE i.cost_cents - (i.cost_cents * b.q + i.quantity_milli / 2) / i.quantity_milli END),
    MAX(COALESCE(p.name, i.product_name))
FROM sales s JOIN sale_items i ON i.sale_id = s.id AND i.tenant_id = s.tenant_id
LEFT JOIN back b ON b.sale_item_id = i.id
LEFT JOIN products p ON p.id = i.product_id AND p.tenant_id = 'local'
WHERE s.tenant_id = 'local' AND s.created_at >= ?1 AND s.created_at < ?2 AND s.voided_at IS NULL
  AND i.quantity_milli > COALESCE(b.q, 0)
GROUP BY COALESCE(i.product_id, 'name:' || i.product_name), i.unit)";
// DISTINCT makes this a count of sales; the join alone would count a sale once for each of its
// uncosted lines.
constexpr const char* kUncosted = R"(SELECT COUNT(DISTINCT s.id) FROM sales s
JOIN sale_items i ON i.sale_id = s.id AND i.tenant_id = s.tenant_id
WHERE s.tenant_id = 'local' AND s.created_at >= ?1 AND s.created_at < ?2 AND s.voided_at IS NULL
  AND i.cost_cents IS NULL)";
// Returns the moves one by one, because bareWindow() values and rounds each on its own.
constexpr const char* kMovesSQL = R"(SELECT kind, delta_milli, unit_cost_cents FROM stock_movements
WHERE tenant_id = 'local' AND kind IN ('waste', 'adjust', 'count') AND created_at >= ?1 AND created_at < ?2)";

// Net sales and cost of sales of one window, the figures compared with the report's.
struct bareFigures {
    int64_t netSales = 0;
    int64_t cost = 0;
    // A positive amount in cents, though the waste moves themselves have negative deltas.
    int64_t waste = 0;
};

// Runs the six queries over the window from start up to, but not including, end. Statements are
// prepared anew on each call, so preparing them is part of the measured time.
bareFigures bareWindow(sqlite3* db, int64_t start, int64_t end) {
    bareFigures out;
    // Each query takes the window as ?1 and ?2, and row is called once per result row. Queries
    // that give a single row assign their figure, the others add to it.
    auto each = [&](const char* sql, auto&& row) {
        statement st(db, sql);
        st.bind(1, start).bind(2, end);
        while (st.step()) row(st);
    };
    each(kTotals, [&](statement& st) { out.netSales = st.integer(1); });
    int64_t methods = 0;
    each(kMethods, [&](statement& st) { methods += st.integer(2); });
    each(kReturnedPayments, [&](statement& st) { methods -= st.integer(3); });
    each(kProductsSQL, [&](statement& st) { out.cost += st.integer(7); });
    int64_t uncosted = 0;
    each(kUncosted, [&](statement& st) { uncosted = st.integer(0); });
    each(kMovesSQL, [&](statement& st) {
        // A move without a cost can't be valued. The adjust and count moves are read, as the
        // query's work is what is timed, but add nothing to the figure.
        if (st.isNull(2) || st.text(0) != "waste") return;
        // Widened before the sign is dropped and the cost multiplied, so neither can overflow 64
        // bits. Quantities are in thousandths, and adding 500 rounds to the nearest cent: -1500 at
        // 304 gives 456500 / 1000 = 456.
        const qv::int128 q = st.integer(1) < 0 ? -static_cast<qv::int128>(st.integer(1)) : st.integer(1);
        out.waste += static_cast<int64_t>((q * st.integer(2) + 500) / 1000);
    });
    benchmark::DoNotOptimize(methods);
    benchmark::DoNotOptimize(uncosted);
    return out;
}

// The connection is opened outside the timed loop. The counters show the later window's figures,
// to be held against those of BM_ProfitReport.
void BM_ProfitBareSQL(benchmark::State& state) {
    connection c(dbPath(), SQLITE_OPEN_READONLY);
    const int64_t start = dayStart(kFrom);
    const int64_t end = dayStart("2025-01-01");
    // The window before has the same length. 2024 has 366 days and 2023 has 365, so it starts one
    // day earlier, on 2022-12-31.
    const int64_t previousStart = dayStart("2022-12-31");
    bareFigures now;
    for (auto _ : state) {
        // One transaction around both windows makes all the queries read the same snapshot.
        c.exec("BEGIN");
        now = bareWindow(c.db, start, end);
        benchmark::DoNotOptimize(bareWindow(c.db, previousStart, start));
        c.exec("COMMIT");
    }
    state.counters["net_sales"] = static_cast<double>(now.netSales);
    state.counters["cost"] = static_cast<double>(now.cost);
    state.counters["waste"] = static_cast<double>(now.waste);
}
// MinTime(3) becomes part of the benchmark's name, as /min_time:3.000. main looks the times up
// under that name, so change both together.
BENCHMARK(BM_ProfitBareSQL)->Unit(benchmark::kMillisecond)->MinTime(3);

// The services are built on the store, so store has to stay declared first. The destructor takes
// them down in reverse, dropping the services before it closes the store they use.
struct shop {
    std::unique_ptr<qv::store::sqlite::Store> store = qv::store::sqlite::OpenFile(dbPath(), "");
    std::unique_ptr<qv::service::Services> services = qv::service::New(*store);
    ~shop() {
        services.reset();
        store->Close();
    }
};

void BM_ProfitReport(benchmark::State& state) {
    shop s;
    qv::domain::ProfitReport report;
    // kTo is the last day of the report, while the bare SQL gets the start of the day after as its
    // open end; both cover the same year.
    for (auto _ : state) report = s.services->Reports->Profit(kFrom, kTo);
    state.counters["net_sales"] = static_cast<double>(report.Totals.NetSalesCents);
    state.counters["cost"] = static_cast<double>(report.Totals.CostOfSalesCents);
    state.counters["waste"] = static_cast<double>(report.Totals.WasteCents);
}
BENCHMARK(BM_ProfitReport)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ExportSaleLines(benchmark::State& state, const char* format) {
    shop s;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = s.services->Exports->Export(qv::Context(), "sale-items", format, kExportFrom, kExportTo)
                    .Content.size();
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}
// A fixed count of two runs, so the library doesn't repeat the export to fill a minimum time.
BENCHMARK_CAPTURE(BM_ExportSaleLines, csv, "csv")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExportSaleLines, xlsx, "xlsx")->Unit(benchmark::kMillisecond)->Iterations(2);

// The peak resident memory an export adds to a process of its own, and its
// file's size, in MiB.
std::pair<double, double> exportMemory(const char* format) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // A process's peak memory never goes down, so each format gets a process of its own; otherwise
    // the larger export could hide the smaller. If fork fails, the pipe closes empty and the
    // result stays at -1.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double out[2] = {-1, -1};
        try {
            // Opened in the child because an SQLite connection must not be carried across a fork.
            // The scope closes it before _exit, which runs no destructors.
            shop s;
            // Warm the store and the code paths with a one-day export first.
            s.services->Exports->Export(qv::Context(), "sale-items", format, kFrom, kFrom);
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const size_t size =
                s.services->Exports->Export(qv::Context(), "sale-items", format, kExportFrom, kExportTo)
                    .Content.size();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // The growth of the peak beyond the warm-up's, or 0 if the export stayed below it.
            // Linux gives ru_maxrss in KiB, so a difference of 51200 is 50 MiB.
            out[0] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024;
            out[1] = static_cast<double>(size) / (1 << 20);
        } catch (...) {
            // Reported as -1 by the parent.
        }
        (void)!write(fds[1], out, sizeof out);
        // Skips the exit handlers and the flushing of stdio, so text still buffered from the
        // parent isn't printed a second time.
        _exit(0);
    }
    // While the parent held a write end, a child that died without writing would leave the read
    // below waiting forever.
    close(fds[1]);
    double got[2] = {-1, -1};
    (void)!read(fds[0], got, sizeof got);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return {got[0], got[1]};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The database must exist before the exports, and these run before the benchmarks, so the
    // process they fork from has no database open.
    dbPath() = database();
    for (const char* format : {"csv", "xlsx"}) {
        const auto [peak, file] = exportMemory(format);
        std::printf("sale lines as %s: file %.1f MiB, peak memory added %.1f MiB\n", format, file, peak);
    }
    qv::bench::RatioReporter reporter(
        {{"profit report / bare SQL", "BM_ProfitReport/min_time:3.000", "BM_ProfitBareSQL/min_time:3.000"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
