// Pages of 500 of "products.list", "stock.moves.costs.list" and
// "sales.costs.list" over 100,000 products and 100,000 sales of three lines,
// through the action host (the whole call: checks, decode, read, encode and
// the action log) and through the handler's steps alone (decode, the
// module's read, encode), beside the same SQL stepped through sqlite3
// prepared statements. Prints each read's time relative to its SQL.
// Run the release build: build/release/bench/qv_catalog_actions_bench
//
// With an argument, writes the first page of each read as <dir>/<read>.json
// and leaves the database at <dir>/main.db for checks by hand.
//
// The database is seeded once into the system's temporary folder and reused
// while it holds the expected rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "domain/action_payloads_catalog.hpp"
#include "domain/action_payloads_sales.hpp"
#include "ratio_reporter.hpp"
#include "service/extensions/actions.hpp"
#include "service/history.hpp"
#include "service/products.hpp"
#include "service/services.hpp"
#include "service/stock.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/db/product_rows.hpp"
#include "store/sqlite/db/sale_rows.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

// These sizes fix what a full walk costs: 200 pages of products, 600 pages of stock moves (300,000
// rows) and 200 pages of sales. dbPath compares the stored row counts with them, so changing a
// total makes the next run seed again.
constexpr int64_t kProducts = 100'000;
constexpr int64_t kSales = 100'000;
constexpr int64_t kLines = 3;
// The request bodies below spell 500 out as text, so a change here has to be made there as well.
constexpr int64_t kPage = 500;
constexpr int64_t kStart = 1'700'000'000'000;

// A canonical lower-case UUID from a kind digit and a number, so that ids
// sort in the order they are made.
std::string uuid(int kind, int64_t n) {
    // The result has 36 characters plus the terminator, which fits. The kind must be one digit and
    // the number at most twelve, or the width changes and text order stops following numeric
    // order. seed uses 1 for products, 2 sales, 3 items, 4 payments, 5 moves, 6 draws and 9 for
    // the provider.
    char out[40];
    std::snprintf(out, sizeof out, "0000000%d-0000-7000-8000-%012lld", kind, static_cast<long long>(n));
    return out;
}

// Accepts the three codes that mean success for a prepare, an exec or a step, so one helper serves
// them all. It must run before another call on the same connection replaces the error message.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// Owns one prepared statement and finalizes it on destruction; copying is deleted because two
// owners would finalize it twice. Its connection must outlive it, which callers get by declaring
// the connection first.
class statement {
public:
    statement(sqlite3* db, const std::string& sql) : db_(db) {
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr), db, sql.c_str());
    }
    ~statement() { sqlite3_finalize(st_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // Parameters count from 1. Returning the statement lets binds be chained and ended with run.
    statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    statement& bind(int i, const std::string& v) {
        // SQLite makes its own copy, since callers pass temporaries such as the result of uuid
        // that are gone before the step.
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // For statements that return no rows: one step does the whole job. The reset keeps the bound
    // values, unlike reset() below, so a parameter not bound again would carry over to the next
    // run.
    void run() {
        check(sqlite3_step(st_), db_, sqlite3_sql(st_));
        sqlite3_reset(st_);
    }
    // True while there is a row to read, false at the end; an error throws, so a false result
    // means the rows really ran out.
    bool step() {
        const int rc = sqlite3_step(st_);
        check(rc, db_, sqlite3_sql(st_));
        return rc == SQLITE_ROW;
    }
    // Every column of the row read as the store reads them.
    void readRow(std::vector<std::string>& texts, int64_t& sum) const {
        const int n = sqlite3_column_count(st_);
        for (int c = 0; c < n; ++c) {
            // Integers are added up and everything else is copied out as text, with null as an
            // empty string. The copy is needed because SQLite's pointer is good only until the
            // next step or reset. Texts are appended, so one vector collects a whole page.
            if (sqlite3_column_type(st_, c) == SQLITE_INTEGER) {
                sum += sqlite3_column_int64(st_, c);
            } else {
                const unsigned char* t = sqlite3_column_text(st_, c);
                texts.emplace_back(t == nullptr ? "" : reinterpret_cast<const char*>(t));
            }
        }
    }
    std::string text(int col) const {
        const unsigned char* t = sqlite3_column_text(st_, col);
        return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    void reset() {
        // Clearing matters for the id lists: a parameter from the previous, longer page would
        // otherwise stay bound and bring its rows back. Cleared parameters are null, and a null
        // inside IN matches no row.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

struct connection {
    sqlite3* db = nullptr;
    explicit connection(const std::string& path) {
        // Without the create flag a missing file is an error here instead of becoming an empty
        // database with no tables.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("open " + path);
        }
    }
    ~connection() { sqlite3_close(db); }
    void exec(const char* sql) const { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
};

// Returns the first column of the first row, or zero when the query gives no row.
int64_t count(const connection& c, const char* sql) {
    statement st(c.db, sql);
    return st.step() ? st.integer(0) : 0;
}

// Products with external ids; sales of three lines paid in cash, each line
// with its "sale" move and one draw from the provider's layer.
void seed(const std::string& path) {
    qv::store::sqlite::OpenFile(path, "")->Close();  // creates and migrates
    connection c(path);
    c.exec("PRAGMA synchronous = OFF; BEGIN");
    c.exec(
        "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind)"
        " VALUES ('u1', 'local', 'caja', 'Caja', 'h', 1, 'cashier')");
    const std::string prov = uuid(9, 1);
    statement provider(
        c.db,
        "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES (?, 'local', 'Prov', '', 1)");
    provider.bind(1, prov).run();
    statement product(c.db,
                      "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents,"
                      " unit, stock_milli, min_stock_milli, created_at, external_id, cost_cents)"
                      " VALUES (?, 'local', ?, ?, 'Un producto', ?, 1000, 'piece', 50000, 1000, 1, ?, 400)");
    // Product p gets the name, SKU and external id that end in p, and ids that rise with p, so
    // paging by id walks the products in this order.
    for (int64_t p = 0; p < kProducts; ++p) {
        const std::string n = std::to_string(p);
        product.bind(1, uuid(1, p)).bind(2, prov).bind(3, "Producto número " + n).bind(4, "SKU-" + n);
        product.bind(5, "ext-" + n).run();
    }
    statement sale(c.db,
                   "INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio, paid_cents,"
                   " payment_method) VALUES (?, 'local', 'u1', ?, 3000, ?, 3000, 'cash')");
    statement item(c.db,
                   "INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name,"
                   " unit_price_cents, unit, quantity_milli, subtotal_cents, unit_cost_cents, cost_cents)"
                   " VALUES (?, 'local', ?, ?, ?, 'Producto', 1000, 'piece', 1000, 1000, 400, 400)");
    statement payment(c.db,
                      "INSERT INTO sale_payments (id, tenant_id, sale_id, method, amount_cents)"
                      " VALUES (?, 'local', ?, 'cash', 3000)");
    statement move(
        c.db,
        "INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents,"
        " stock_after_milli, reason, ref_id, user_id, created_at)"
        " VALUES (?, 'local', ?, 'sale', -1000, 400, 49000, 'Venta', ?, 'u1', ?)");
    statement draw(c.db,
                   "INSERT INTO stock_draws (id, tenant_id, movement_id, provider_id, quantity_milli,"
                   " returned_milli, created_at) VALUES (?, 'local', ?, ?, 1000, ?, ?)");
    // Folios run from 1 to 100,000, so a cursor of 0 stands before the first sale. Sales are 10 ms
    // apart, which puts the last one at kStart + 999,990.
    for (int64_t s = 0; s < kSales; ++s) {
        const std::string id = uuid(2, s);
        const int64_t at = kStart + s * 10;
        sale.bind(1, id).bind(2, at).bind(3, s + 1).run();
        payment.bind(1, uuid(4, s)).bind(2, id).run();
        for (int64_t l = 0; l < kLines; ++l) {
            // A running line number shared by the item, its move and its draw: sale 2, second
            // line, gives 2 * 3 + 1 = 7. The three ids differ by their kind digit.
            const int64_t n = s * kLines + l;
            // Spreads the lines over the catalog and wraps at its end. Sale 1 takes products 7,
            // 138 and 269; sale 14,285 takes 99,995, 126 and 257. The offsets 0, 131 and 262 keep
            // the three products of a sale distinct.
            const std::string productId = uuid(1, (s * 7 + l * 131) % kProducts);
            item.bind(1, uuid(3, n)).bind(2, id).bind(3, l + 1).bind(4, productId).run();
            move.bind(1, uuid(5, n)).bind(2, productId).bind(3, id).bind(4, at).run();
            // The draw points at the move just inserted, through the same kind 5 id. In each
            // fiftieth sale, starting with sale 0, the whole quantity of 1,000 is marked as
            // returned, so 6,000 of the 300,000 draws carry a return.
            draw.bind(1, uuid(6, n))
                .bind(2, uuid(5, n))
                .bind(3, prov)
                .bind(4, s % 50 == 0 ? 1000 : 0)
                .bind(5, at)
                .run();
        }
    }
    c.exec("COMMIT");
}

std::string dbPath() {
    const fs::path dir = fs::temp_directory_path() / "qv-catalog-actions-bench";
    fs::create_directories(dir);
    const std::string path = (dir / "main.db").string();
    // An existing file is reused when both totals match. Other seeded values are not compared, so
    // after changing what seed writes without changing these totals, delete the file to get the
    // new rows.
    if (fs::exists(path)) {
        try {
            // The connection lives inside the try block, so it is closed before the file is
            // removed below. A file that cannot be opened or lacks the tables throws, and is then
            // treated like one with wrong counts.
            connection c(path);
            if (count(c, "SELECT COUNT(*) FROM products") == kProducts &&
                count(c, "SELECT COUNT(*) FROM stock_movements") == kSales * kLines) {
                return path;
            }
        } catch (const std::exception&) {
        }
        fs::remove(path);
    }
    seed(path);
    return path;
}

// ---- the same SQL the store runs for each page

// "?first, ..., ?(first + 499)": the page's ids as the store binds them,
// one parameter each; a short page leaves the rest null.
std::string params(int first) {
    std::string out;
    // With first = 2 this gives "?2,?3,...,?501". The numbers are explicit, so lists can follow
    // the fixed parameters, and the SQL text is the same for a full or a short page, which lets
    // one prepared statement serve them all.
    for (int i = 0; i < kPage; ++i) out += (i ? ",?" : "?") + std::to_string(first + i);
    return out;
}

// The unary plus keeps SQLite from using an index for the tenant test, which leaves the range on
// products.id to drive the walk in the order the page needs. Parameters 3 and 4 switch simple
// products and stocked kits on, 5 lets archived ones in, and 6 is the row limit.
const std::string kProductsSQL = QV_DB_PRODUCT_WITH_PROVIDER
    R"(WHERE +products.tenant_id = ?1
  AND products.id > ?2
  AND ((?3 = 1 AND products.kind = 'simple') OR (?4 = 1 AND products.kind = 'kit' AND products.kit_mode = 'stocked'))
  AND (?5 = 1 OR products.archived_at IS NULL)
ORDER BY products.id
LIMIT ?6)";

// The first raw literal ends right after the opening parenthesis of IN, and the one after params
// starts with the closing parenthesis. The other queries that take an id list are joined the same
// way.
const std::string kPresentationsSQL =
    R"(SELECT id, tenant_id, product_id, name, factor_milli, price_cents, barcode,
    for_purchase, image_version FROM product_presentations WHERE tenant_id = ?1 AND product_id IN ()" +
    params(2) + R"()
ORDER BY product_id, factor_milli, name)";

// An empty string turns off the filter on 3, 4 or 7. Parameters 4 and 7 are lists with a comma at
// both ends, such as ",sale,return,": wrapping the column's value in commas too makes instr match
// whole entries and not parts of them. The time window includes its start and excludes its end.
const std::string kMovesCostsSQL =
    R"(SELECT stock_movements.id, stock_movements.tenant_id, stock_movements.product_id,
    stock_movements.kind, stock_movements.delta_milli, stock_movements.unit_cost_cents,
    stock_movements.stock_after_milli, stock_movements.reason, stock_movements.ref_id,
    stock_movements.user_id, stock_movements.created_at, stock_movements.extension_id,
    CAST(COALESCE(products.external_id, '') AS TEXT) AS product_external_id,
    CAST(COALESCE(users.user_name, '') AS TEXT) AS user_name
FROM stock_movements
JOIN products ON products.tenant_id = stock_movements.tenant_id
    AND products.id = stock_movements.product_id
LEFT JOIN users ON users.tenant_id = stock_movements.tenant_id
    AND users.id = stock_movements.user_id
WHERE +stock_movements.tenant_id = ?1
  AND stock_movements.id > ?2
  AND (CAST(?3 AS TEXT) = '' OR stock_movements.product_id = ?3)
  AND (CAST(?4 AS TEXT) = ''
       OR instr(CAST(?4 AS TEXT), ',' || stock_movements.product_id || ',') > 0)
  AND stock_movements.created_at >= ?5 AND stock_movements.created_at < ?6
  AND (CAST(?7 AS TEXT) = '' OR instr(CAST(?7 AS TEXT), ',' || stock_movements.kind || ',') > 0)
  AND stock_movements.delta_milli <> 0
  AND (products.kind = 'simple' OR products.kit_mode = 'stocked')
ORDER BY stock_movements.id
LIMIT ?8)";

// The inner select picks the sales, so the limit counts sales and not joined lines: a limit of 501
// yields 1,503 rows when each sale has three lines. Ordering by folio and then line keeps the rows
// of a sale together, which the loop in BM_SalesCosts_SQL relies on.
const std::string kSalesPageSQL = QV_DB_SALE_WITH_ITEMS R"(WHERE +sales.tenant_id = ?1 AND sales.id IN (
    SELECT page.id
    FROM sales AS page
    WHERE page.tenant_id = ?1 AND page.created_at >= ?2 AND page.created_at < ?3 AND page.folio > ?4
    ORDER BY page.folio
    LIMIT ?5
)
ORDER BY sales.folio, sale_items.line)";

// The seeded sales have no components, so here this measures running the lookup for a page of
// sales and finding nothing.
const std::string kComponentsSQL = R"(SELECT sale_item_components.sale_item_id,
    sale_item_components.line, sale_item_components.component_id, sale_item_components.component_name,
    sale_item_components.unit, sale_item_components.quantity_milli, sale_item_components.unit_cost_cents
FROM sale_item_components
JOIN sale_items ON sale_items.id = sale_item_components.sale_item_id
    AND sale_items.tenant_id = sale_item_components.tenant_id
WHERE +sale_item_components.tenant_id = ?1
  AND sale_items.sale_id IN ()" + params(2) +
                                   R"()
ORDER BY sale_items.sale_id, sale_items.line, sale_item_components.line)";

// The CASE fixes the order of payments within a sale by method, with cash first and unknown
// methods last. Seeded sales have one cash payment each, so a full page reads 500 rows.
const std::string kPaymentsSQL = R"(SELECT id, tenant_id, sale_id, method, amount_cents, tendered_cents
FROM sale_payments
WHERE tenant_id = ?1 AND sale_id IN ()" +
                                 params(2) + R"()
ORDER BY sale_id, CASE method WHEN 'cash' THEN 0 WHEN 'card' THEN 1 WHEN 'transfer' THEN 2 WHEN 'wallet' THEN 3
    ELSE 4 END)";

// The left join keeps a move that has no draw, with null draw columns. Both ends of the time range
// are included because the caller passes the times of the earliest and latest sale it read, and
// moves carry the time of their sale.
const std::string kDrawsSQL = R"(SELECT stock_movements.id AS movement_id,
    CAST(stock_movements.ref_id AS TEXT) AS sale_id, stock_movements.product_id,
    stock_draws.provider_id AS draw_provider_id, stock_draws.quantity_milli AS draw_quantity_milli,
    stock_draws.returned_milli AS draw_returned_milli
FROM stock_movements
LEFT JOIN stock_draws ON stock_draws.tenant_id = stock_movements.tenant_id
    AND stock_draws.movement_id = stock_movements.id
WHERE stock_movements.tenant_id = ?1
  AND stock_movements.kind = 'sale'
  AND stock_movements.created_at >= ?2 AND stock_movements.created_at <= ?3
  AND stock_movements.ref_id IN ()" +
                              params(4) + R"()
ORDER BY stock_movements.ref_id, stock_movements.id, stock_draws.created_at, stock_draws.id)";

// Steps a bound statement to its end; returns the rows and keeps the last
// text of column `keyCol`.
int64_t drain(statement& st, int keyCol, std::string* last, std::vector<std::string>& texts, int64_t& sum) {
    // Reads the key column before the next step, while the row is still current. The closing reset
    // also clears the bindings, so the caller must bind all parameters again before the next use.
    int64_t rows = 0;
    while (st.step()) {
        st.readRow(texts, sum);
        if (last != nullptr) *last = st.text(keyCol);
        ++rows;
    }
    st.reset();
    return rows;
}

void bindIds(statement& st, int first, const std::vector<std::string>& ids) {
    // Ids must number at most kPage, the count of placeholders params makes. With first = 2,
    // ids[0] goes to ?2 and ids[499] to ?501; for a shorter list the rest stay null from the last
    // reset.
    for (size_t i = 0; i < ids.size(); ++i) st.bind(first + static_cast<int>(i), ids[i]);
}

// ---- the shop and the extension calling it

struct shop {
    std::string path;
    // The services are built over the store, so they are declared after it and destroyed before
    // it.
    std::unique_ptr<qv::store::sqlite::Store> store;
    std::unique_ptr<qv::service::Services> services;
    qv::domain::User admin;
    std::unique_ptr<connection> raw;

    shop() : path(dbPath()) {
        store = qv::store::sqlite::OpenFile(path, "");
        services = qv::service::New(*store);
        const qv::Context ctx;
        // Comes before the user is created, because that user is given the role "super-admin".
        store->Roles()->EnsureDefaults(ctx);
        try {
            // On a reused database the user is already there and the insert throws, so the id is
            // looked up instead. If the insert failed for another reason, the lookup has to find
            // the user or its own exception ends the setup.
            admin.Id = store->Users()->Create(ctx, {"ana", "Ana", "x", "admin", "super-admin"});
        } catch (const std::exception&) {
            admin.Id = store->Users()->GetByUserName(ctx, "ana").Id;
        }
        admin.UserName = "ana";
        admin.Kind = "admin";
        admin.IsAdmin = true;
        // A reused database already holds the extension, so it is registered on the first run
        // alone. Actions added to the list below therefore reach an existing file only after it is
        // seeded again.
        if (store->Extensions()->List(ctx).empty()) {
            qv::store::ExtensionRecord ext;
            ext.Id = "bench";
            ext.Name = "bench";
            ext.Version = "1.0.0";
            ext.Sdk = 1;
            ext.Manifest = R"({"sdk":1,"id":"bench","name":"bench","version":"1.0.0"})";
            ext.PackageSha256 = std::string(64, 'b');
            ext.Enabled = true;
            for (const char* a :
                 {"fields.query", "products.list", "sales.costs.list", "stock.moves.costs.list"}) {
                ext.Permissions.push_back({"action", a, true, false});
            }
            store->Extensions()->Create(ctx, ext);
        }
        // The SQL benchmarks get a connection of their own on the same file, so their statements
        // bypass the store entirely.
        raw = std::make_unique<connection>(path);
    }

    static shop& get() {
        // Built on first use, seeding included. The benchmarks call this before their timed loop,
        // so the setup stays out of the measurements.
        static shop s;
        return s;
    }

    std::string call(const std::string& action, const std::string& body) {
        // Asks for a new host on each call, so that work is part of what the _Call benchmarks
        // time.
        return services->Actions->HostForSession("bench", &admin, "s")->Call(qv::Context(), action, body);
    }
};

// Cursors walk the whole list and start again at its end.
std::string productsBody(const std::string& after) {
    // The cursor is pasted in unescaped, which works as long as it holds no character that JSON
    // would need escaped; the seeded ids are digits and hyphens.
    return R"({"limit":500,"after":")" + after + R"("})";
}
std::string movesBody(const std::string& after) {
    // For the first page the cursor field is left out altogether, while productsBody sends it
    // empty.
    return after.empty() ? R"({"limit":500})" : R"({"limit":500,"after":")" + after + R"("})";
}
std::string salesBody(int64_t after) {
    // The end of the window is excluded, and kStart + 1,000,000 lies 10 ms past the last sale, so
    // the whole seed is covered. The cursor here is a folio, sent as a number.
    return R"({"from":)" + std::to_string(kStart) + R"(,"to":)" + std::to_string(kStart + kSales * 10) +
           R"(,"after":)" + std::to_string(after) + R"(,"limit":500})";
}

// Turns the answer's cursor into text: a string is returned bare, a number as its digits, so 500
// gives "500". A missing or null cursor gives an empty string, which sends the caller back to the
// first page.
std::string nextOf(const std::string& answer) {
    const qv::base::json::Value v = qv::base::json::Parse(answer);
    const qv::base::json::Value* next = v.Find("next");
    if (next == nullptr || next->IsNull()) return "";
    return next->IsString() ? std::string(next->AsString()) : qv::base::json::Marshal(*next);
}

void BM_ProductsList_Call(benchmark::State& state) {
    shop& s = shop::get();
    std::string after;
    for (auto _ : state) {
        // One iteration is one page. Finding the next cursor parses the whole answer again inside
        // the timed loop, and the _Handler variant does the same, so the two stay comparable.
        const std::string answer = s.call("products.list", productsBody(after));
        after = nextOf(answer);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_ProductsList_Handler(benchmark::State& state) {
    shop& s = shop::get();
    std::string after;
    for (auto _ : state) {
        // Starts from the same JSON text as the full call and ends with the same kind of JSON
        // answer, but goes straight to the service, so the host's checks and the action log are
        // left out.
        const auto req =
            qv::domain::DecodeActionPayload<qv::domain::ActionProductsListRequest>(productsBody(after));
        qv::domain::ActionProductFilter f;
        f.Kinds = qv::domain::DecodeActionProductKinds(req.Kinds);
        f.After = req.After;
        f.Limit = req.Limit;
        const std::string answer =
            qv::base::json::Marshal(s.services->Products->ActionList(qv::Context(), f));
        after = nextOf(answer);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_ProductsList_SQL(benchmark::State& state) {
    shop& s = shop::get();
    // Prepared once, outside the loop, so the timings cover binding and stepping but not parsing
    // the SQL.
    statement page(s.raw->db, kProductsSQL);
    statement packs(s.raw->db, kPresentationsSQL);
    std::string after;
    for (auto _ : state) {
        std::vector<std::string> texts;
        int64_t sum = 0;
        std::string last;
        // Asks for simple products that are not archived, and for 501 rows: one past the page, to
        // learn whether another page follows.
        page.bind(1, std::string("local")).bind(2, after).bind(3, 1).bind(4, 0).bind(5, 0).bind(6, kPage + 1);
        std::vector<std::string> ids;
        while (page.step()) {
            page.readRow(texts, sum);
            ids.push_back(page.text(0));
        }
        page.reset();
        const bool more = static_cast<int64_t>(ids.size()) > kPage;
        // Drops the extra row's id, both because it belongs to the next page and because
        // kPresentationsSQL has room for 500 ids. The cursor is then the last id kept, or empty to
        // start over after the last page.
        if (more) ids.resize(kPage);
        packs.bind(1, std::string("local"));
        bindIds(packs, 2, ids);
        drain(packs, 0, nullptr, texts, sum);
        after = more ? ids.back() : "";
        benchmark::DoNotOptimize(sum);
    }
}

void BM_MovesCosts_Call(benchmark::State& state) {
    shop& s = shop::get();
    std::string after;
    for (auto _ : state) {
        const std::string answer = s.call("stock.moves.costs.list", movesBody(after));
        after = nextOf(answer);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_MovesCosts_Handler(benchmark::State& state) {
    shop& s = shop::get();
    std::string after;
    for (auto _ : state) {
        // This request is decoded with the option to refuse nulls, which the other two handler
        // benchmarks do not set. Filter fields other than the cursor and the limit keep their
        // defaults.
        const auto req = qv::domain::DecodeActionPayload<qv::domain::ActionStockMovesCostsRequest>(
            movesBody(after), {.refuseNulls = true});
        qv::domain::ActionStockMoveFilter f;
        f.After = req.After;
        f.Limit = req.Limit;
        const std::string answer =
            qv::base::json::Marshal(s.services->Stock->ActionCostsList(qv::Context(), f));
        after = nextOf(answer);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_MovesCosts_SQL(benchmark::State& state) {
    shop& s = shop::get();
    statement page(s.raw->db, kMovesCostsSQL);
    std::string after;
    for (auto _ : state) {
        std::vector<std::string> texts;
        int64_t sum = 0;
        // The empty strings switch off the product and kind filters, and the window from 0 to
        // INT64_MAX leaves out none of the seeded moves, so the walk covers all 300,000 of them.
        page.bind(1, std::string("local")).bind(2, after).bind(3, std::string()).bind(4, std::string());
        page.bind(5, 0).bind(6, INT64_MAX).bind(7, std::string()).bind(8, kPage + 1);
        std::string last;
        const int64_t rows = drain(page, 0, &last, texts, sum);
        after = rows > kPage ? texts.empty() ? "" : last : "";
        benchmark::DoNotOptimize(sum);
    }
}

void BM_SalesCosts_Call(benchmark::State& state) {
    shop& s = shop::get();
    int64_t after = 0;
    for (auto _ : state) {
        const std::string answer = s.call("sales.costs.list", salesBody(after));
        const std::string next = nextOf(answer);
        // The end of the list gives an empty cursor, which std::stoll would reject with an
        // exception, so it is mapped to 0 and the walk begins again at folio 1.
        after = next.empty() ? 0 : std::stoll(next);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_SalesCosts_Handler(benchmark::State& state) {
    shop& s = shop::get();
    int64_t after = 0;
    for (auto _ : state) {
        const auto req =
            qv::domain::DecodeActionPayload<qv::domain::ActionSalesListRequest>(salesBody(after));
        qv::domain::ActionSaleFilter f;
        // The dereferences rely on salesBody, which always sends these four fields.
        f.From = *req.From;
        f.To = *req.To;
        f.After = *req.After;
        f.Limit = *req.Limit;
        const std::string answer =
            qv::base::json::Marshal(s.services->History->ActionCostsList(qv::Context(), f));
        const std::string next = nextOf(answer);
        after = next.empty() ? 0 : std::stoll(next);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_SalesCosts_SQL(benchmark::State& state) {
    shop& s = shop::get();
    statement page(s.raw->db, kSalesPageSQL);
    statement components(s.raw->db, kComponentsSQL);
    statement payments(s.raw->db, kPaymentsSQL);
    statement draws(s.raw->db, kDrawsSQL);
    int64_t after = 0;
    for (auto _ : state) {
        std::vector<std::string> texts;
        int64_t sum = 0;
        page.bind(1, std::string("local")).bind(2, kStart).bind(3, kStart + kSales * 10).bind(4, after);
        page.bind(5, kPage + 1);
        std::vector<std::string> ids;
        std::vector<int64_t> folios;
        int64_t first = INT64_MAX;
        int64_t lastAt = 0;
        while (page.step()) {
            page.readRow(texts, sum);
            // Rows of one sale arrive together, so comparing with the last id is enough to spot a
            // new sale. Three joined rows thus add one id and one folio.
            if (ids.empty() || ids.back() != page.text(0)) {
                ids.push_back(page.text(0));
                folios.push_back(page.integer(7));
                // Tracks the time span of the sales read, which later bounds the draws query. If
                // no sale were read, the span would stay reversed, INT64_MAX to 0, and match
                // nothing.
                first = std::min(first, page.integer(3));
                lastAt = std::max(lastAt, page.integer(3));
            }
        }
        page.reset();
        const bool more = static_cast<int64_t>(ids.size()) > kPage;
        if (more) {
            // Both lists are cut together so that the last folio still belongs to the last id. On
            // the first page folios 1 to 501 are read, 501 is dropped, and the next page asks for
            // folios above 500.
            ids.resize(kPage);
            folios.resize(kPage);
        }
        components.bind(1, std::string("local"));
        bindIds(components, 2, ids);
        drain(components, 0, nullptr, texts, sum);
        payments.bind(1, std::string("local"));
        bindIds(payments, 2, ids);
        drain(payments, 0, nullptr, texts, sum);
        // The id list starts at 4 here, after the tenant and the two times, to match params(4) in
        // kDrawsSQL. The times narrow the moves to scan, and the ids decide which of them count.
        draws.bind(1, std::string("local")).bind(2, first).bind(3, lastAt);
        bindIds(draws, 4, ids);
        drain(draws, 0, nullptr, texts, sum);
        after = more ? folios.back() : 0;
        benchmark::DoNotOptimize(sum);
    }
}

// The reporter set up in main finds these benchmarks by name, so renaming one means changing its
// string there too.
BENCHMARK(BM_ProductsList_Call)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductsList_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductsList_SQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovesCosts_Call)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovesCosts_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovesCosts_SQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesCosts_Call)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesCosts_Handler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalesCosts_SQL)->Unit(benchmark::kMillisecond);

// The first page of each read, for the checks by hand.
void dump(const fs::path& dir) {
    shop& s = shop::get();
    fs::create_directories(dir);
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"products.list", productsBody("")},
        {"stock.moves.costs.list", movesBody("")},
        {"sales.costs.list", salesBody(0)},
    };
    for (const auto& [action, body] : reads) {
        // The temporary stream closes the file at the end of the statement, so each answer is on
        // disk before the next read starts.
        std::ofstream(dir / (action + ".json")) << s.call(action, body);
    }
    // A text field held by every third of the first 3,000 products.
    const qv::Context ctx;
    auto fields = s.store->CustomFields();
    // The field and its values are added once; a later run on the same database finds the
    // definition and goes straight to the queries.
    if (fields->List(ctx, "product").empty()) {
        qv::domain::NewCustomFieldDef def;
        def.Entity = "product";
        def.Key = "color";
        def.Label = "Color";
        def.Type = "text";
        const std::string field = fields->Create(ctx, def, 1);
        // One transaction covers the 1,000 writes. They go through tx, the store handed to the
        // callback, so that they belong to it.
        s.store->WithTx(ctx, [&](qv::store::Store& tx) {
            for (int64_t p = 0; p < 3000; p += 3) {
                // Products 0, 6, 12 and so on get "Rojo" and 3, 9, 15 and so on get "azul", 500 of
                // each.
                tx.CustomFields()->SetValues(ctx, "product", uuid(1, p),
                                             {{field, p % 2 == 0 ? "Rojo" : "azul"}});
            }
        });
    }
    // The prefix asked for has a leading space and a lower-case r, unlike the stored "Rojo", so
    // the written answer shows how the query treats spaces and case.
    std::ofstream(dir / "fields.query.prefix.json") << s.call(
        "fields.query", R"({"entity":"product","where":[{"key":"color","op":"prefix","value":" ro"}]})");
    std::ofstream(dir / "fields.query.empty.json") << s.call(
        "fields.query", R"({"entity":"product","where":[{"key":"color","op":"eq","value":""}],"limit":50})");
    std::printf("database: %s\n", s.path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // A single argument that does not start with a hyphen is taken as the folder for dump, and no
    // benchmark runs. Anything else goes to the benchmark library as its flags.
    if (argc == 2 && argv[1][0] != '-') {
        dump(argv[1]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    // Each entry gives a label, the benchmark to compare and the SQL benchmark it is measured
    // against. Both the call and the handler of a read share the same SQL baseline.
    qv::bench::RatioReporter reporter({
        {"products.list call / SQL", "BM_ProductsList_Call", "BM_ProductsList_SQL"},
        {"products.list handler / SQL", "BM_ProductsList_Handler", "BM_ProductsList_SQL"},
        {"stock.moves.costs.list call / SQL", "BM_MovesCosts_Call", "BM_MovesCosts_SQL"},
        {"stock.moves.costs.list handler / SQL", "BM_MovesCosts_Handler", "BM_MovesCosts_SQL"},
        {"sales.costs.list call / SQL", "BM_SalesCosts_Call", "BM_SalesCosts_SQL"},
        {"sales.costs.list handler / SQL", "BM_SalesCosts_Handler", "BM_SalesCosts_SQL"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
