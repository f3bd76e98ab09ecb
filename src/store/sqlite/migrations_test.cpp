// The main migration set applied for real: a new database, and databases
// built at older versions with rows of their time, carried to the newest
// version.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Every version a database records once the whole set is applied.
std::vector<int64_t> allVersions() {
    // Starts with the 0 that the runner records when it creates the version table.
    std::vector<int64_t> out{0};
    for (int64_t v = 1; v <= 67; ++v) {
        // The main set has no files with these four numbers, and the runner does not mind gaps.
        // The result has 64 entries: 0 and 63 files.
        if (v != 15 && v != 17 && v != 19 && v != 20) out.push_back(v);
    }
    return out;
}

// Collected once per process and shared by the tests; the first call throws if a file name in the
// main set is malformed or a version is repeated.
const std::vector<Migration>& mainSet() {
    static const std::vector<Migration> set = collectMigrations(mainMigrations());
    return set;
}

// Cuts the text at each separator and keeps empty pieces: "a,,b" gives three, and an empty text
// gives one empty piece. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    // Drops the piece and its separator together, so the next search starts on fresh text.
    for (size_t cut; (cut = text.find(sep)) != std::string_view::npos; text.remove_prefix(cut + 1)) {
        out.push_back(text.substr(0, cut));
    }
    // What follows the last separator, which is empty when the text ends with one.
    out.push_back(text);
    return out;
}

// The rows of a query, columns joined by "|" and NULL written out, so that an
// absent value is told apart from an empty text.
Lines Read(Conn& conn, const std::string& sql) {
    // A query without rows gives an empty list, which the tests compare with Lines{}.
    Lines out;
    Stmt stmt = conn.PrepareOnce(sql);
    while (stmt.Step()) {
        Row row = stmt.Current();
        std::string line;
        for (int i = 0; i < row.Columns(); ++i) {
            if (i > 0) line += '|';
            // Asks for NULL before reading the text, as the two would otherwise look the same in
            // the joined line.
            line += row.IsNull(i) ? std::string("NULL") : row.Text(i);
        }
        out.push_back(line);
    }
    return out;
}

// The whole schema: every table, index and trigger with its SQL text, which
// holds the columns in their order, the constraints and the conditions.
Lines Schema(const std::string& path) {
    // Sorting by type and name makes the result independent of the order in which objects were
    // created. Indexes that SQLite makes for UNIQUE and PRIMARY KEY have no SQL text of their own,
    // so ifnull gives them an empty one.
    return Read(*RawConn(path, true),
                "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name");
}

// Rows of one era, written through the store's own connections (foreign keys
// on), so that a fixture that breaks a reference fails here already.
//
// Version 4: the first schema with the target stock; quantities still whole.
constexpr std::string_view kShopAt4 = R"(
INSERT INTO users (id, tenant_id, user_name, full_name, hash, is_admin, created_at) VALUES
    ('u-ana', 'local', 'ana', 'Ana', '$2b$10$h', 1, 100),
    ('u-root', 'local', 'root', 'Raíz', '$2b$10$h', 1, 200),
    ('u-beto', 'local', 'beto', 'Beto', '$2b$10$h', 0, 150),
    ('u-olga', 'other', 'olga', 'Olga', '$2b$10$h', 1, 100),
    ('u-caro', 'noadmin', 'caro', 'Caro', '$2b$10$h', 0, 100);
INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES
    ('pv-1', 'local', 'Proveedor Uno', '555', 10),
    ('pv-2', 'other', 'Proveedor Dos', '', 10),
    ('pv-3', 'noadmin', 'Proveedor Tres', '', 10);
INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, stock, min_stock,
                      created_at, target_stock) VALUES
    ('p-soap', 'local', 'pv-1', 'Jabón', '', 'J1', 1500, 7, 2, 20, 10),
    ('p-gone', 'local', 'pv-1', 'Agotado', '', 'A1', 900, 0, 0, 21, 0),
    ('p-olga', 'other', 'pv-2', 'Café', '', 'C1', 100, 3, 0, 22, 0),
    ('p-caro', 'noadmin', 'pv-3', 'Sal', '', 'S1', 100, 1, 0, 23, 0);
INSERT INTO bar_codes (id, tenant_id, name, tag, value, created_at) VALUES
    ('bc-1', 'local', 'Jabón', 'promo', '7501000000001', 30);
INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by) VALUES
    ('s-b', 'local', 'u-beto', 1000, 4500, NULL, NULL),
    ('s-a', 'local', 'u-beto', 1000, 1500, NULL, NULL),
    ('s-c', 'local', 'u-ana', 1000, 900, 2000, 'u-ana'),
    ('s-0', 'local', 'u-beto', 500, 3000, NULL, NULL),
    ('s-o', 'other', 'u-olga', 1000, 300, NULL, NULL);
INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, quantity,
                        subtotal_cents) VALUES
    ('si-b1', 'local', 's-b', 1, 'p-soap', 'Jabón', 1500, 3, 4500),
    ('si-a1', 'local', 's-a', 1, 'p-soap', 'Jabón', 1500, 1, 1500),
    ('si-c1', 'local', 's-c', 1, 'p-gone', 'Agotado', 900, 1, 900),
    ('si-01', 'local', 's-0', 1, 'p-soap', 'Jabón', 1500, 2, 3000),
    ('si-o1', 'other', 's-o', 1, 'p-olga', 'Café', 100, 3, 300);
INSERT INTO settings (tenant_id, store_name, printer_ip, timezone) VALUES
    ('local', 'Tienda', '192.168.0.9', 'America/Mexico_City');
)";

// Version 7: bulk units and folios; a kilogram product sold short.
constexpr std::string_view kShopAt7 = R"(
INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit, stock_milli,
                      min_stock_milli, target_stock_milli, created_at) VALUES
    ('p-rice', 'local', 'pv-1', 'Arroz', '', 'R1', 2500, 'kg', -500, 0, 0, 40);
INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio) VALUES
    ('s-d', 'local', 'u-beto', 3000, 1250, 5);
INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, unit,
                        quantity_milli, subtotal_cents) VALUES
    ('si-d1', 'local', 's-d', 1, 'p-rice', 'Arroz', 2500, 'kg', 500, 1250);
)";

// Version 29: the last one with Spanish codes and with extension data in the
// main database. Everything that later versions carry, drop or convert.
constexpr std::string_view kShopAt29 = R"(
INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind) VALUES
    ('u-sys', 'local', '__system__', 'Sistema', '', 300, 'system');
UPDATE products SET cost_cents = 800 WHERE id = 'p-soap';
INSERT INTO product_presentations (id, tenant_id, product_id, name, factor_milli, price_cents, barcode,
                                   for_purchase, created_at) VALUES
    ('pr-box', 'local', 'p-soap', 'Caja de 12', 12000, 16000, '7501', 1, 50);
INSERT INTO customers (id, tenant_id, name, phone, note, credit_limit_cents, balance_cents, created_at) VALUES
    ('c-1', 'local', 'Carla', '555', '', 100000, 1500, 60);
INSERT INTO cash_sessions (id, tenant_id, user_id, opened_at, opening_cents) VALUES
    ('cs-1', 'local', 'u-beto', 5000, 10000);
INSERT INTO cash_movements (id, tenant_id, session_id, kind, amount_cents, reason, ref_id, user_id,
                            created_at) VALUES
    ('cm-1', 'local', 'cs-1', 'out', 200, 'Garrafón', NULL, 'u-beto', 5100);
INSERT INTO sales (id, tenant_id, user_id, created_at, total_cents, folio, paid_cents, printed_at,
                   cash_session_id, payment_method, customer_id) VALUES
    ('s-cash', 'local', 'u-beto', 6000, 12000, 6, 15000, 6001, 'cs-1', 'cash', NULL),
    ('s-cash0', 'local', 'u-beto', 6100, 500, 7, 0, NULL, 'cs-1', 'cash', NULL),
    ('s-short', 'local', 'u-beto', 6200, 500, 8, 100, NULL, 'cs-1', 'cash', NULL),
    ('s-card', 'local', 'u-beto', 6300, 5000, 9, 5000, NULL, 'cs-1', 'card', NULL),
    ('s-cred', 'local', 'u-beto', 6400, 1500, 10, 0, NULL, 'cs-1', 'credit', 'c-1');
INSERT INTO sale_items (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, unit,
                        quantity_milli, subtotal_cents, presentation_id, presentation_name,
                        presentation_count, unit_cost_cents, cost_cents) VALUES
    ('si-cash1', 'local', 's-cash', 1, 'p-soap', 'Jabón', 12000, 'pieza', 12000, 12000, 'pr-box',
     'Caja de 12', 1, 800, 9600),
    ('si-cred1', 'local', 's-cred', 1, 'p-soap', 'Jabón', 1500, 'pieza', 1000, 1500, NULL, '', 0, 800, 800);
INSERT INTO customer_ledger (id, tenant_id, customer_id, kind, amount_cents, sale_id, note, user_id,
                             created_at) VALUES
    ('l-1', 'local', 'c-1', 'charge', 1500, 's-cred', 'Folio 10', 'u-beto', 6400);
INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents, stock_after_milli,
                             reason, ref_id, user_id, created_at, extension_id) VALUES
    ('m-sale', 'local', 'p-soap', 'sale', -1000, 800, 6000, '', 's-cred', 'u-beto', 6400, NULL),
    ('m-ext', 'local', 'p-soap', 'adjust', 1000, 800, 7000, 'Conteo', NULL, NULL, 6500, 'inventario');
INSERT INTO stock_draws (id, tenant_id, movement_id, layer_id, provider_id, quantity_milli, created_at)
SELECT 'd-1', 'local', 'm-sale', id, provider_id, 1000, 6400 FROM stock_layers WHERE product_id = 'p-soap';
UPDATE stock_layers SET remaining_milli = remaining_milli - 1000 WHERE product_id = 'p-soap';
INSERT INTO purchases (id, tenant_id, provider_id, folio, status, supplier_ref, total_cents, created_by,
                       created_at, received_by, received_at) VALUES
    ('pu-1', 'local', 'pv-1', 1, 'received', 'F-9', 9600, 'u-ana', 4000, 'u-ana', 4100);
INSERT INTO purchase_items (id, tenant_id, purchase_id, line, product_id, product_name, unit, quantity_milli,
                            subtotal_cents, unit_cost_cents) VALUES
    ('pi-1', 'local', 'pu-1', 1, 'p-soap', 'Jabón', 'pieza', 12000, 9600, 800);
INSERT INTO payables (id, tenant_id, provider_id, kind, purchase_id, issued_on, due_on, total_cents,
                      created_by, created_at) VALUES
    ('pa-1', 'local', 'pv-1', 'purchase', 'pu-1', '2024-01-01', '2024-01-31', 9600, 'u-ana', 4200);
INSERT INTO expenses (id, tenant_id, category_id, description, amount_cents, spent_on, payment_method,
                      user_id, created_at)
SELECT 'e-1', 'local', id, 'Recibo', 35000, '2024-01-15', 'card', 'u-ana', 4300
FROM expense_categories WHERE tenant_id = 'local' AND name = 'Luz';
INSERT INTO backups (id, tenant_id, path, size_bytes, status, started_at, finished_at, kind,
                     created_at) VALUES
    ('b-1', 'local', '/datos/respaldo.db', 2048, 'ok', 7000, 7100, 'auto', 7000);
INSERT INTO event_outbox (id, tenant_id, type, data, occurred_at, extension_id) VALUES
    ('ev-1', 'local', 'core.sale.completed',
     '{"items":[{"name":"Jabón","unit":"pieza"},{"unit":"kg"}],"unit":"pieza"}', 6000, NULL),
    ('ev-2', 'local', 'core.product.updated', '{"name":"pieza suelta"}', 6100, 'inventario');
INSERT INTO user_shortcuts (tenant_id, user_id, action, combo) VALUES
    ('local', 'u-beto', 'abono', 'F7'),
    ('local', 'u-beto', 'cobrar', 'F5');
INSERT INTO extensions (tenant_id, id, name, version, sdk, manifest, package_sha256, enabled, installed_at,
                        updated_at) VALUES
    ('local', 'caja-rapida', 'Caja rápida', '1.0.0', 1, '{"ui":{"checkout":[{"id":"cobro"}]}}',
     printf('%064d', 1), 1, 8000, 8000),
    ('local', 'sin-caja', 'Sin caja', '1.0.0', 1, '{"ui":{"checkout":[]}}', printf('%064d', 2), 1, 8000,
     8000),
    ('local', 'texto', 'Texto', '1.0.0', 1, '{"ui":{"checkout":"[1]"}}', printf('%064d', 3), 1, 8000, 8000),
    ('local', 'nada', 'Nada', '1.0.0', 1, '{}', printf('%064d', 4), 1, 8000, 8000),
    ('other', 'caja-rapida', 'Caja rápida', '1.0.0', 1, '{"ui":{"checkout":[{"id":"cobro"}]}}',
     printf('%064d', 1), 1, 8000, 8000);
INSERT INTO extension_permissions (tenant_id, extension_id, kind, name, granted, pending) VALUES
    ('local', 'caja-rapida', 'action', 'products.list', 1, 0),
    ('local', 'caja-rapida', 'storage', '', 0, 1);
INSERT INTO extension_deliveries (tenant_id, extension_id, cursor_seq, updated_at) VALUES
    ('local', 'caja-rapida', 2, 8000);
INSERT INTO extension_action_log (id, tenant_id, extension_id, action, at, ok, idem_key, req_hash,
                                  response) VALUES
    ('al-1', 'local', 'caja-rapida', 'products.list', 8100, 1, 'k-1', 'h', '{"data":[{"unit":"pieza"}]}');
INSERT INTO provider_field_defs (id, tenant_id, label, type, position, created_at) VALUES
    ('f-1', 'local', 'Correo electrónico', 'text', 1, 100),
    ('f-2', 'local', '¡¡¡', 'date', 2, 100);
INSERT INTO provider_field_values (provider_id, field_id, tenant_id, value) VALUES
    ('pv-1', 'f-1', 'local', 'ventas@uno.mx'),
    ('pv-1', 'f-2', 'local', '');
)";

// Version 58: returns, kits and flags, before the account part of returns,
// dashboards and roles.
constexpr std::string_view kShopAt58 = R"(
INSERT INTO sale_returns (id, tenant_id, sale_id, folio, user_id, created_at, refund_kind, customer_id,
                          cash_session_id, total_cents, cash_cents) VALUES
    ('r-1', 'local', 's-cred', 1, 'u-beto', 9000, 'account', 'c-1', NULL, 1500, 0),
    ('r-2', 'local', 's-cash', 2, 'u-beto', 9100, 'cash', NULL, 'cs-1', 1000, 1000);
INSERT INTO sale_return_items (id, tenant_id, return_id, sale_item_id, quantity_milli, amount_cents) VALUES
    ('ri-1', 'local', 'r-1', 'si-cred1', 1000, 1500);
INSERT INTO customer_ledger (id, tenant_id, customer_id, kind, amount_cents, sale_id, note, user_id,
                             created_at) VALUES
    ('l-2', 'local', 'c-1', 'refund', -1500, 's-cred', 'Devolución 1', 'u-beto', 9000);
INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, unit, stock_milli,
                      min_stock_milli, target_stock_milli, created_at, kind, kit_mode) VALUES
    ('p-kit', 'local', 'pv-1', 'Kit de baño', '', 'K1', 3000, 'piece', 1000, 0, 0, 9500, 'kit', 'stocked');
INSERT INTO kit_components (tenant_id, kit_id, component_id, quantity_milli) VALUES
    ('local', 'p-kit', 'p-soap', 2000);
INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, stock_after_milli, user_id,
                             created_at) VALUES
    ('m-asm', 'local', 'p-kit', 'assemble', 1000, 1000, 'u-ana', 9700);
INSERT INTO feature_flags (tenant_id, flag, enabled, updated_at, updated_by) VALUES
    ('local', 'kits', 1, 9600, 'u-ana');
)";

// Version 61: roles of the shop's own making, one of them with the checkout,
// and an assignment that 62 would also make.
constexpr std::string_view kShopAt61 = R"(
INSERT INTO roles (tenant_id, id, name, created_at, updated_at) VALUES
    ('local', 'r-caja2', 'Caja dos', 9800, 9800),
    ('local', 'r-inv', 'Inventario', 9800, 9800);
INSERT INTO role_sections (tenant_id, role_id, section) VALUES
    ('local', 'r-caja2', 'checkout'),
    ('local', 'r-inv', 'products');
INSERT INTO role_extensions (tenant_id, role_id, extension_id) VALUES
    ('local', 'cashier', 'caja-rapida');
)";

// Lets a test open several databases in its temporary folder, stop them at chosen versions and
// fill them with rows. The pools are kept here so that they are closed even when a test leaves
// early.
class MainMigrations : public TempDirTest {
protected:
    void TearDown() override {
        // Pools are closed before the base class cleans up the folder. Some tests close theirs
        // earlier, so Close has to bear a second call.
        for (auto& pool : pools_) pool->Close();
        TempDirTest::TearDown();
    }

    // The reference stays good when more pools are opened: the vector may move its shared_ptrs,
    // but not the pools they point to.
    Pool& Open(const std::string& name) {
        pools_.push_back(Pool::Open(Path(name)));
        return *pools_.back();
    }

    // Without a limit the whole set is applied. Calling it again with a higher limit goes on from
    // the version the file has reached.
    static void Migrate(Pool& pool, std::optional<int64_t> upTo = std::nullopt) {
        applyMigrations(Context(), pool, mainSet(), {.upTo = upTo});
    }

    // Goes through the pool, unlike RawConn, so foreign keys are enforced and the script must
    // insert parents before their children.
    static void Exec(Pool& pool, std::string_view sql) {
        pool.Run(Context(), [&](Conn& conn) { conn.ExecScript(sql); });
    }

    // A shop that went through every era, each with rows of its time.
    void BuildHistoricalShop(Pool& pool) {
        // Each script fits the schema of its version only: at 4 products have whole numbers in
        // "stock", at 7 thousandths in "stock_milli". Later scripts also refer to rows of earlier
        // ones, such as p-soap and u-beto, so the order cannot change.
        const std::pair<int64_t, std::string_view> eras[] = {
            {4, kShopAt4}, {7, kShopAt7}, {29, kShopAt29}, {58, kShopAt58}, {61, kShopAt61}};
        for (const auto& [version, rows] : eras) {
            // Goes on from the era before, so the rows already there pass through the files in
            // between.
            Migrate(pool, version);
            Exec(pool, rows);
        }
        // Carries the rows of version 61 through the last files, 62 to 67.
        Migrate(pool);
    }

    // Closed one by one in TearDown; shared_ptr is what Pool::Open returns.
    std::vector<std::shared_ptr<Pool>> pools_;
};

// Starts from an empty file, so what is found afterwards comes from the migrations alone. The full
// table list makes a forgotten or leftover table fail the test.
TEST_F(MainMigrations, NewDatabaseReachesTheNewestVersionWithEveryTable) {
    Pool& pool = Open("new.db");
    Migrate(pool);
    EXPECT_EQ(VersionRows(Path("new.db")), allVersions());
    // The newest version is written out here and in allVersions, so a new migration has to change
    // both.
    EXPECT_EQ(LatestVersion(), 67);

    auto conn = RawConn(Path("new.db"), true);
    // Looks for rows with another value instead of counting the good ones, so the expected answer
    // does not depend on the number of files.
    EXPECT_EQ(Read(*conn, "SELECT COUNT(*) FROM goose_db_version WHERE is_applied <> 1"), Lines{"0"});
    // Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings, and
    // the runner's version table.
    EXPECT_EQ(Read(*conn,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                   "AND name <> 'goose_db_version' ORDER BY name"),
              (Lines{"backups",
                     "cash_movements",
                     "cash_sessions",
                     "custom_field_defs",
                     "custom_field_values",
                     "customer_ledger",
                     "customers",
                     "dashboard_layouts",
                     "entities",
                     "event_outbox",
                     "extension_action_log",
                     "extension_deliveries",
                     "extension_log",
                     "extension_permissions",
                     "extension_sources",
                     "extension_switch",
                     "extensions",
                     "feature_flags",
                     "kit_components",
                     "presentation_images",
                     "product_images",
                     "product_presentations",
                     "product_providers",
                     "products",
                     "providers",
                     "role_extensions",
                     "role_sections",
                     "roles",
                     "sale_idempotency_keys",
                     "sale_item_components",
                     "sale_items",
                     "sale_payments",
                     "sale_return_items",
                     "sale_returns",
                     "sales",
                     "sessions",
                     "settings",
                     "stock_draws",
                     "stock_layers",
                     "stock_movements",
                     "store_logo",
                     "user_shortcuts",
                     "user_tours",
                     "users"}));
    // The triggers sit on the parent tables, and the list is complete: a rebuild of products or
    // providers that loses its trigger shows up here.
    EXPECT_EQ(Read(*conn, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (Lines{"custom_field_values_product_deleted|products",
                     "custom_field_values_provider_deleted|providers"}));
    // These rows are written by the migrations themselves, so even a shop without data has them.
    EXPECT_EQ(Read(*conn, "SELECT id, owner, name, label, active FROM entities ORDER BY id"),
              (Lines{"customer|core|customer|Clientes|1", "product|core|product|Productos|1",
                     "provider|core|provider|Proveedores|1"}));
    // Column orders the query layer reads whole rows by.
    EXPECT_EQ(
        Read(*conn, "SELECT group_concat(name, ',') FROM pragma_table_info('products')"),
        Lines{
            "id,tenant_id,provider_id,name,description,sku,price_cents,unit,stock_milli,min_stock_milli,"
            "target_stock_milli,created_at,cost_cents,external_id,image_version,archived_at,kind,kit_mode"});
    // The first seven columns are those that the rows of version 4 fill; what later versions added
    // stands after them.
    EXPECT_EQ(
        Read(*conn, "SELECT group_concat(name, ',') FROM pragma_table_info('sales')"),
        Lines{"id,tenant_id,user_id,created_at,total_cents,voided_at,voided_by,folio,paid_cents,printed_at,"
              "cash_session_id,payment_method,customer_id"});
    // unit and quantity_milli stand where the rows of version 4 had a whole "quantity", so the
    // table was not just extended at its end.
    EXPECT_EQ(Read(*conn, "SELECT group_concat(name, ',') FROM pragma_table_info('sale_items')"),
              Lines{"id,tenant_id,sale_id,line,product_id,product_name,unit_price_cents,unit,quantity_milli,"
                    "subtotal_cents,presentation_id,presentation_name,presentation_count,unit_cost_cents,"
                    "cost_cents"});
    // is_admin, which the rows of version 4 still fill, is gone; kind and role_id say now what a
    // user may be.
    EXPECT_EQ(Read(*conn, "SELECT group_concat(name, ',') FROM pragma_table_info('users')"),
              Lines{"id,tenant_id,user_name,full_name,hash,created_at,kind,role_id,name_key,shape_key"});
    // printer_ip, known to version 4, must be absent from this list.
    EXPECT_EQ(
        Read(*conn, "SELECT group_concat(name, ',') FROM pragma_table_info('settings')"),
        Lines{
            "tenant_id,store_name,timezone,address,phone,rfc,receipt_footer,min_margin_pct,"
            "default_credit_limit_cents,backup_dir,logo_version,show_custom_fields,show_install_from_file"});
    // SQLite answers with the single row "ok" when it finds no damage, and with one row per
    // problem otherwise.
    EXPECT_EQ(Read(*conn, "PRAGMA integrity_check"), Lines{"ok"});

    // Nothing pending: opening again adds no row.
    Migrate(pool);
    EXPECT_EQ(VersionRows(Path("new.db")), allVersions());
}

// Follows the rows of five eras to the newest version. The expected values can be traced back to
// the scripts above, so a change to a script has to be carried into this test too.
TEST_F(MainMigrations, OldShopIsConvertedAsEachVersionSays) {
    // Rounded down to the second because the migrations write whole seconds. A run that starts at
    // 10,750 ms may store 10,000, which would otherwise lie before the start.
    const int64_t before = base::RealClock().Now() / 1000 * 1000;
    Pool& pool = Open("shop.db");
    BuildHistoricalShop(pool);
    // Needs no rounding: a time cut to its second cannot be later than the real one.
    const int64_t after = base::RealClock().Now();
    // Five partial runs and a final one must leave the same version rows as a single run.
    EXPECT_EQ(VersionRows(Path("shop.db")), allVersions());

    auto conn = RawConn(Path("shop.db"), true);
    EXPECT_EQ(Read(*conn, "PRAGMA integrity_check"), Lines{"ok"});
    // Gives one row per broken reference, so no rows means none. It matters because files that
    // switch foreign keys off can leave an orphan without an error.
    EXPECT_EQ(Read(*conn, "PRAGMA foreign_key_check"), Lines{});

    // Quantities times 1,000 and codes in English; rebuilding products and
    // sales with foreign keys off kept every line and its product.
    EXPECT_EQ(
        Read(*conn,
             "SELECT id, unit, stock_milli, min_stock_milli, target_stock_milli, cost_cents, kind, "
             "kit_mode, archived_at FROM products ORDER BY id"),
        (Lines{"p-caro|piece|1000|0|0|NULL|simple|virtual|NULL",
               "p-gone|piece|0|0|0|NULL|simple|virtual|NULL", "p-kit|piece|1000|0|0|NULL|kit|stocked|NULL",
               "p-olga|piece|3000|0|0|NULL|simple|virtual|NULL",
               "p-rice|kg|-500|0|0|NULL|simple|virtual|NULL",
               "p-soap|piece|7000|2000|10000|800|simple|virtual|NULL"}));
    // si-b1 was sold as 3 whole pieces and reads 3000 now. si-d1 was written at version 7, already
    // in thousandths, so its 500 must not be multiplied again. The amounts in cents stay as they
    // were, and "pieza" has become "piece".
    EXPECT_EQ(Read(*conn,
                   "SELECT id, product_id, unit, quantity_milli, subtotal_cents, presentation_id "
                   "FROM sale_items ORDER BY id"),
              (Lines{"si-01|p-soap|piece|2000|3000|NULL", "si-a1|p-soap|piece|1000|1500|NULL",
                     "si-b1|p-soap|piece|3000|4500|NULL", "si-c1|p-gone|piece|1000|900|NULL",
                     "si-cash1|p-soap|piece|12000|12000|pr-box", "si-cred1|p-soap|piece|1000|1500|NULL",
                     "si-d1|p-rice|kg|500|1250|NULL", "si-o1|p-olga|piece|3000|300|NULL"}));
    // The is_admin flag of version 4 turns into a kind and then a role: 1 gives admin and
    // super-admin, 0 gives cashier for both. u-sys, added at version 29 as a system user, gets no
    // role.
    EXPECT_EQ(Read(*conn, "SELECT id, kind, role_id FROM users ORDER BY id"),
              (Lines{"u-ana|admin|super-admin", "u-beto|cashier|cashier", "u-caro|cashier|cashier",
                     "u-olga|admin|super-admin", "u-root|admin|super-admin", "u-sys|system|NULL"}));

    // Folios per tenant in order of creation, then id; later sales kept theirs.
    EXPECT_EQ(Read(*conn,
                   "SELECT tenant_id, folio, id, payment_method, customer_id, voided_by FROM sales "
                   "ORDER BY tenant_id, folio"),
              (Lines{"local|1|s-0|cash|NULL|NULL", "local|2|s-a|cash|NULL|NULL", "local|3|s-b|cash|NULL|NULL",
                     "local|4|s-c|cash|NULL|u-ana", "local|5|s-d|cash|NULL|NULL",
                     "local|6|s-cash|cash|NULL|NULL", "local|7|s-cash0|cash|NULL|NULL",
                     "local|8|s-short|cash|NULL|NULL", "local|9|s-card|card|NULL|NULL",
                     "local|10|s-cred|credit|c-1|NULL", "other|1|s-o|cash|NULL|NULL"}));

    // The stock card starts with the stock each product held, by the first
    // administrator of its tenant; layers of positive stock only.
    EXPECT_EQ(Read(*conn,
                   "SELECT product_id, kind, delta_milli, stock_after_milli, unit_cost_cents, user_id, "
                   "reason, ref_id, extension_id FROM stock_movements ORDER BY kind = 'initial' DESC, "
                   "product_id, id"),
              (Lines{"p-caro|initial|1000|1000|NULL|NULL|Existencia al activar el kárdex|NULL|NULL",
                     "p-olga|initial|3000|3000|NULL|u-olga|Existencia al activar el kárdex|NULL|NULL",
                     "p-rice|initial|-500|-500|NULL|u-ana|Existencia al activar el kárdex|NULL|NULL",
                     "p-soap|initial|7000|7000|NULL|u-ana|Existencia al activar el kárdex|NULL|NULL",
                     "p-kit|assemble|1000|1000|NULL|u-ana||NULL|NULL",
                     "p-soap|adjust|1000|7000|800|NULL|Conteo|NULL|inventario",
                     "p-soap|sale|-1000|6000|800|u-beto||s-cred|NULL"}));
    // p-soap came in with 7 pieces, so its layer starts at 7000, and the draw in the rows of
    // version 29 leaves 6000. p-gone with 0 and p-rice with -500 have no layer. p-kit has none
    // either, as it was added at version 58, after the layers were made. The 800 matches the cost
    // that the rows of version 29 give the product.
    EXPECT_EQ(Read(*conn,
                   "SELECT product_id, provider_id, movement_id, qty_in_milli, remaining_milli, lot_code, "
                   "expires_at, cost_cents FROM stock_layers ORDER BY product_id"),
              (Lines{"p-caro|pv-3|NULL|1000|1000||NULL|NULL", "p-olga|pv-2|NULL|3000|3000||NULL|NULL",
                     "p-soap|pv-1|NULL|7000|6000||NULL|800"}));
    // The draw outlived the rebuild of stock_movements.
    EXPECT_EQ(Read(*conn,
                   "SELECT d.id, d.movement_id, l.product_id, d.provider_id, d.quantity_milli "
                   "FROM stock_draws AS d JOIN stock_layers AS l ON l.id = d.layer_id"),
              Lines{"d-1|m-sale|p-soap|pv-1|1000"});
    // Each product of the first two eras gets its own provider as the primary one, with the
    // product's creation time, for example 20 for p-soap. p-kit is not in the list: it was
    // inserted at version 58 and the links had been made before.
    EXPECT_EQ(Read(*conn,
                   "SELECT product_id, provider_id, is_primary, created_at, cost_cents "
                   "FROM product_providers ORDER BY product_id"),
              (Lines{"p-caro|pv-3|1|23|NULL", "p-gone|pv-1|1|21|NULL", "p-olga|pv-2|1|22|NULL",
                     "p-rice|pv-1|1|40|NULL", "p-soap|pv-1|1|20|800"}));

    // Ids made in SQL: version 7 of the migration time, version 4 at random.
    EXPECT_EQ(
        Read(*conn,
             "SELECT COUNT(*) FROM (SELECT id, created_at FROM stock_movements WHERE kind = 'initial' "
             "UNION ALL SELECT id, created_at FROM stock_layers) "
             "WHERE id GLOB '[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-"
             "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-7[0-9a-f][0-9a-f][0-9a-f]-[89ab][0-9a-f][0-9a-f][0-9a-f]-"
             "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
             "[0-9a-f]' AND substr(id, 1, 13) = printf('%08x-%04x', created_at >> 16, created_at & 65535)"),
        Lines{"7"});
    // Checks the text layout of a random UUID: 36 lower-case characters, dashes at positions 9,
    // 14, 19 and 24, the version digit 4 at 15 and one of 8, 9, a or b at 20. The 11 matches the
    // number of sales: 5 from version 4, 1 from version 7 and 5 from version 29.
    EXPECT_EQ(Read(*conn,
                   "SELECT COUNT(*) FROM sale_payments WHERE length(id) = 36 AND id = lower(id) "
                   "AND substr(id, 15, 1) = '4' AND substr(id, 20, 1) IN ('8', '9', 'a', 'b') "
                   "AND substr(id, 9, 1) || substr(id, 14, 1) || substr(id, 19, 1) || substr(id, 24, 1) "
                   "= '----'"),
              Lines{"11"});
    // Every time a migration wrote is the migration's own, in whole seconds.
    for (const char* sql : {"SELECT created_at FROM stock_movements WHERE kind = 'initial'",
                            "SELECT created_at FROM stock_layers", "SELECT created_at FROM entities",
                            "SELECT updated_at FROM user_tours", "SELECT updated_at FROM dashboard_layouts",
                            "SELECT created_at FROM roles WHERE id IN ('super-admin', 'cashier')",
                            "SELECT updated_at FROM roles WHERE id IN ('super-admin', 'cashier')"}) {
        // Each query has one column, so a line is the number itself and can be parsed as it is.
        for (const std::string& line : Read(*conn, sql)) {
            int64_t at = std::stoll(line);
            EXPECT_EQ(at % 1000, 0) << sql;
            // The start was rounded down, so a time from the very second the test began still
            // passes.
            EXPECT_GE(at, before) << sql;
            EXPECT_LE(at, after) << sql;
        }
    }

    // One payment line per sale; the amount handed over only on cash that
    // covered the total.
    EXPECT_EQ(
        Read(*conn,
             "SELECT sale_id, method, amount_cents, tendered_cents FROM sale_payments ORDER BY sale_id"),
        (Lines{"s-0|cash|3000|NULL", "s-a|cash|1500|NULL", "s-b|cash|4500|NULL", "s-c|cash|900|NULL",
               "s-card|card|5000|NULL", "s-cash|cash|12000|15000", "s-cash0|cash|500|NULL",
               "s-cred|credit|1500|NULL", "s-d|cash|1250|NULL", "s-o|cash|300|NULL",
               "s-short|cash|500|NULL"}));
    // The account part is what the total leaves after the cash: 1500 - 0 = 1500 for r-1 and 1000 -
    // 1000 = 0 for r-2. The rows of version 58 did not have this column yet.
    EXPECT_EQ(Read(*conn,
                   "SELECT id, refund_kind, total_cents, cash_cents, account_cents FROM sale_returns "
                   "ORDER BY id"),
              (Lines{"r-1|account|1500|0|1500", "r-2|cash|1000|1000|0"}));
    // The charge of version 29 and the refund of version 58 must both keep their sign and their
    // sale.
    EXPECT_EQ(Read(*conn, "SELECT id, kind, amount_cents, sale_id FROM customer_ledger ORDER BY id"),
              (Lines{"l-1|charge|1500|s-cred", "l-2|refund|-1500|s-cred"}));

    // Stored texts that carried the old unit follow it; texts for people stay.
    EXPECT_EQ(
        Read(*conn, "SELECT id, data, extension_id, depth, v FROM event_outbox ORDER BY seq"),
        (Lines{R"(ev-1|{"items":[{"name":"Jabón","unit":"piece"},{"unit":"kg"}],"unit":"piece"}|NULL|0|1)",
               R"(ev-2|{"name":"pieza suelta"}|inventario|0|1)"}));
    // The stored answer is JSON text, and the unit is replaced inside it while the rest of the
    // text stays the same.
    EXPECT_EQ(Read(*conn, "SELECT idem_key, response FROM extension_action_log"),
              Lines{R"(k-1|{"data":[{"unit":"piece"}]})"});
    // One action code changes, "abono" to "customer-payment", and "cobrar" stays. The key
    // combinations go with their actions.
    EXPECT_EQ(Read(*conn, "SELECT action, combo FROM user_shortcuts ORDER BY action"),
              (Lines{"cobrar|F5", "customer-payment|F7"}));

    // Provider fields moved with their ids; empty values stayed behind.
    EXPECT_EQ(Read(*conn,
                   "SELECT id, entity, key, label, type, config, position, created_at, declared_by "
                   "FROM custom_field_defs ORDER BY id"),
              (Lines{"f-1|provider|correo_electronico|Correo electrónico|text|NULL|1|100|NULL",
                     "f-2|provider|field|¡¡¡|date|NULL|2|100|NULL"}));
    // pv-1 had two values: the address for f-1 is carried over, and the empty text for f-2 leaves
    // no row.
    EXPECT_EQ(Read(*conn, "SELECT tenant_id, entity, entity_id, field_id, value FROM custom_field_values"),
              Lines{"local|provider|pv-1|f-1|ventas@uno.mx"});
    // The rows of version 4 set just the name, the printer and the time zone, so 10, 50000 and the
    // flags at the end come from the migrations. Two bars in a row stand for an empty text, since
    // Read would write out a NULL.
    EXPECT_EQ(Read(*conn,
                   "SELECT tenant_id, store_name, timezone, address, min_margin_pct, "
                   "default_credit_limit_cents, backup_dir, logo_version, show_custom_fields, "
                   "show_install_from_file FROM settings"),
              Lines{"local|Tienda|America/Mexico_City||10|50000||0|1|0"});
    // The row was written at version 29 without scope or note, so both values were supplied later:
    // "data" and an empty text.
    EXPECT_EQ(Read(*conn, "SELECT id, scope, note FROM backups"), Lines{"b-1|data|"});

    // Tours skipped and dashboards from the old home screen, for the people
    // of that time; the system user gets neither.
    EXPECT_EQ(Read(*conn,
                   "SELECT tenant_id, user_id, group_concat(tour_id || ':' || status || ':' || version, ' ') "
                   "FROM (SELECT * FROM user_tours ORDER BY tour_id) GROUP BY tenant_id, user_id "
                   "ORDER BY user_id"),
              (Lines{"local|u-ana|admin-intro:skipped:1 cashier-intro:skipped:1",
                     "local|u-beto|admin-intro:skipped:1 cashier-intro:skipped:1",
                     "noadmin|u-caro|admin-intro:skipped:1 cashier-intro:skipped:1",
                     "other|u-olga|admin-intro:skipped:1 cashier-intro:skipped:1",
                     "local|u-root|admin-intro:skipped:1 cashier-intro:skipped:1"}));
    // Just the three administrators get a dashboard; the cashiers u-beto and u-caro do not. The
    // JSON is compared as text, so the order of its keys counts too.
    EXPECT_EQ(
        Read(*conn, "SELECT tenant_id, user_id, layout, version FROM dashboard_layouts ORDER BY user_id"),
        (Lines{R"(local|u-ana|{"v":1,"widgets":null,"seen":[],"legacyExtensions":true}|1)",
               R"(other|u-olga|{"v":1,"widgets":null,"seen":[],"legacyExtensions":true}|1)",
               R"(local|u-root|{"v":1,"widgets":null,"seen":[],"legacyExtensions":true}|1)"}));

    // Two fixed roles per tenant with users; checkout roles keep the
    // extensions whose manifest has checkout commands.
    EXPECT_EQ(
        Read(*conn, "SELECT tenant_id, id, name FROM roles ORDER BY tenant_id, id"),
        (Lines{"local|cashier|Cajero", "local|r-caja2|Caja dos", "local|r-inv|Inventario",
               "local|super-admin|Super admin", "noadmin|cashier|Cajero", "noadmin|super-admin|Super admin",
               "other|cashier|Cajero", "other|super-admin|Super admin"}));
    // super-admin has no rows here in any tenant. r-caja2 and r-inv keep the one section that the
    // rows of version 61 gave them.
    EXPECT_EQ(
        Read(*conn, "SELECT tenant_id, role_id, section FROM role_sections ORDER BY tenant_id, role_id"),
        (Lines{"local|cashier|checkout", "local|r-caja2|checkout", "local|r-inv|products",
               "noadmin|cashier|checkout", "other|cashier|checkout"}));
    // In tenant local only caja-rapida has a list with entries under checkout: sin-caja has an
    // empty list, texto has the text "[1]" where a list belongs, and nada has no ui at all. The
    // pair of cashier and caja-rapida was already inserted at version 61 and must not be doubled.
    // r-inv gets nothing because it lacks the checkout section.
    EXPECT_EQ(Read(*conn,
                   "SELECT tenant_id, role_id, extension_id FROM role_extensions "
                   "ORDER BY tenant_id, role_id, extension_id"),
              (Lines{"local|cashier|caja-rapida", "local|r-caja2|caja-rapida", "other|cashier|caja-rapida"}));

    // Rows of the rebuilt extension tables and of the tables left alone.
    EXPECT_EQ(Read(*conn,
                   "SELECT tenant_id, extension_id, kind, name, granted, pending FROM extension_permissions "
                   "ORDER BY kind"),
              (Lines{"local|caja-rapida|action|products.list|1|0", "local|caja-rapida|storage||0|1"}));
    // The extensions that were not given to a role are still installed, and none is waiting for a
    // review after the upgrade.
    EXPECT_EQ(Read(*conn, "SELECT id, review_pending FROM extensions WHERE tenant_id = 'local' ORDER BY id"),
              (Lines{"caja-rapida|0", "nada|0", "sin-caja|0", "texto|0"}));
    // The cursor must keep its 2, or the extension would lose its place in the event queue.
    EXPECT_EQ(Read(*conn, "SELECT extension_id, cursor_seq FROM extension_deliveries"),
              Lines{"caja-rapida|2"});
    // image_version was added after the row was written, and 0 is the value old rows get.
    EXPECT_EQ(Read(*conn, "SELECT id, image_version FROM product_presentations"), Lines{"pr-box|0"});
    // The row of version 58 keeps its quantity of 2000: it was written in thousandths and needs no
    // conversion.
    EXPECT_EQ(Read(*conn, "SELECT kit_id, component_id, quantity_milli FROM kit_components"),
              Lines{"p-kit|p-soap|2000"});
    // The session was opened at version 29 and not closed, so it must still be open after the
    // upgrade.
    EXPECT_EQ(Read(*conn, "SELECT id, closed_at FROM cash_sessions"), Lines{"cs-1|NULL"});

    // Tables that left the core are gone; their rows live on only in the copy
    // taken before the migration that dropped them.
    EXPECT_EQ(Read(*conn,
                   "SELECT name FROM sqlite_master WHERE name IN ('bar_codes', 'purchases', "
                   "'purchase_items', 'payables', 'provider_payments', 'provider_payment_allocations', "
                   "'expenses', 'expense_categories', 'provider_field_defs', 'provider_field_values', "
                   "'extension_packages', 'extension_storage')"),
              Lines{});
    // Lets go of the reading connection before the pool writes; the last check opens a new one.
    conn.reset();

    // The triggers made again after the rebuild of the field tables act.
    Exec(
        pool,
        "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('pv-x', 'local', 'X', '', 1);"
        "INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value) "
        "VALUES ('local', 'provider', 'pv-x', 'f-1', 'x@x.mx');"
        "DELETE FROM providers WHERE id = 'pv-x';");
    // The value of pv-1 is the one that remains. Had the trigger not removed the value of pv-x
    // along with its provider, the count would be 2.
    EXPECT_EQ(Read(*RawConn(Path("shop.db"), true), "SELECT COUNT(*) FROM custom_field_values"), Lines{"1"});
}

// Both databases run the same files, but one in a single pass without rows and the other in six
// steps with rows in between. A difference would mean that the schema depends on the data or on
// where an earlier run stopped.
TEST_F(MainMigrations, MigratedShopHasTheSchemaOfANewDatabase) {
    Pool& fresh = Open("new.db");
    Migrate(fresh);
    Pool& shop = Open("shop.db");
    BuildHistoricalShop(shop);
    // Both pools are closed first, as the files are next read by other connections and then by
    // another program.
    fresh.Close();
    shop.Close();
    // Compares the stored SQL text, so a different column order or constraint fails even if both
    // tables hold the same columns.
    EXPECT_EQ(Schema(Path("shop.db")), Schema(Path("new.db")));

    // Debian's sqlite3-tools compares the two files its own way.
    if (std::FILE* probe = std::fopen("/usr/bin/sqldiff", "r")) {
        // Opening the program file only shows whether it is installed; without it the second
        // comparison is left out and the test still passes.
        std::fclose(probe);
        // 2>&1 sends error messages into the same pipe, so they show up in the failure text. The
        // quotes keep paths with spaces whole.
        std::string cmd = "/usr/bin/sqldiff --schema '" + Path("new.db") + "' '" + Path("shop.db") + "' 2>&1";
        std::FILE* out = ::popen(cmd.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string diff;
        char buf[4096];
        // A pipe may deliver its output in pieces, so it is read until fread returns 0.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) diff.append(buf, n);
        // pclose gives the exit status of the command. It is checked apart from the output,
        // because a program can fail without printing a word.
        EXPECT_EQ(::pclose(out), 0) << diff;
        // sqldiff prints the statements that would turn one schema into the other, so no output
        // means no difference.
        EXPECT_EQ(diff, "");
    }
}

// Covers how a label becomes a key: case and accents are dropped, runs of other characters become
// one "_", the result is cut to 32 characters, and repeated keys within a tenant are told apart by
// a suffix.
TEST_F(MainMigrations, ProviderFieldKeysAreDerivedFromTheirLabels) {
    Pool& pool = Open("keys.db");
    // At version 33 the fields are still in provider_field_defs. The next file moves them and
    // gives them keys.
    Migrate(pool, 33);
    // Each id ends in eight equal letters of its own, so a key that borrows the end of an id is
    // easy to recognise. k-03 was created before k-02 at the same position, which puts the
    // creation time to the test.
    Exec(pool, R"(
INSERT INTO provider_field_defs (id, tenant_id, label, type, position, created_at) VALUES
    ('k-01-aaaaaaaa', 'local', 'Correo electrónico', 'text', 1, 100),
    ('k-02-bbbbbbbb', 'local', 'Correo ELECTRÓNICO', 'text', 2, 100),
    ('k-03-cccccccc', 'local', 'Correo-electrónico', 'text', 2, 90),
    ('k-04-dddddddd', 'local', '¡¿?!', 'text', 4, 100),
    ('k-05-eeeeeeee', 'local', 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn', 'text', 5, 100),
    ('k-06-ffffffff', 'local', 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN (2)', 'text', 6, 100),
    ('k-07-gggggggg', 'local', '  Ñandú y Çedilla__ 9º ', 'number', 7, 100),
    ('k-08-hhhhhhhh', 'local', 'field', 'text', 8, 100),
    ('k-09-iiiiiiii', 'local', 'Año 2', 'text', 9, 100),
    ('k-10-jjjjjjjj', 'local', 'AÑO', 'text', 10, 100),
    ('k-11-kkkkkkkk', 'local', 'año!', 'text', 11, 100),
    ('k-12-llllllll', 'local', 'Straße', 'text', 12, 100),
    ('k-13-mmmmmmmm', 'local', 'abcdefghijklmnopqrstuvwxyzabcde_fgh', 'date', 13, 100),
    ('k-14-nnnnnnnn', 'other', 'Correo electrónico', 'text', 1, 100);
)");
    // Stops right after the conversion, so later files cannot change what is read here.
    Migrate(pool, 34);
    // k-07 shows the cleaning: "  Ñandú y Çedilla__ 9º " loses its outer blanks, "__ " becomes one
    // "_", and the closing "º" disappears. k-05 has 40 letters, of which 26 + 6 = 32 stay. k-04
    // has nothing left and takes "field", so the field really labelled that way becomes "field_2".
    // The longest fallback is 23 + 1 + 8 characters, again 32.
    EXPECT_EQ(Read(*RawConn(Path("keys.db"), true), "SELECT id, key FROM custom_field_defs ORDER BY id"),
              (Lines{
                  "k-01-aaaaaaaa|correo_electronico",
                  // position, then creation time, then id decide the order
                  "k-02-bbbbbbbb|correo_electronico_3",
                  "k-03-cccccccc|correo_electronico_2",
                  "k-04-dddddddd|field",
                  "k-05-eeeeeeee|abcdefghijklmnopqrstuvwxyzabcdef",
                  // the second namesake of a 32-character base keeps 30 of them
                  "k-06-ffffffff|abcdefghijklmnopqrstuvwxyzabcd_2",
                  "k-07-gggggggg|nandu_y_cedilla_9",
                  "k-08-hhhhhhhh|field_2",
                  "k-09-iiiiiiii|ano_2",
                  "k-10-jjjjjjjj|ano",
                  // ano_2 was already taken: 23 characters, "_" and the end of the id
                  "k-11-kkkkkkkk|ano_2_kkkkkkkk",
                  "k-12-llllllll|stra_e",
                  // cut to 32, then the trailing "_" goes
                  "k-13-mmmmmmmm|abcdefghijklmnopqrstuvwxyzabcde",
                  // another tenant's fields are numbered on their own
                  "k-14-nnnnnnnn|correo_electronico",
              }));
}

// Injects a failure into each file that runs without a transaction of the
// runner: an orphan row, which the file's own check of foreign keys finds, or
// a table in the way of one of its later statements.
TEST_F(MainMigrations, FailedNoTransactionFileLeavesThePreviousVersionWithForeignKeysOn) {
    // No user is called "nobody", so the row breaks a reference. The sessions table holds no other
    // rows in these tests, which lets the undo empty it.
    const std::string orphan =
        "INSERT INTO sessions (token_hash, tenant_id, user_id, created_at, expires_at) "
        "VALUES ('t', 'local', 'nobody', 1, 2)";
    // version is the file that must fail, inject is run just before it, and undo takes the cause
    // away again.
    struct Case {
        int64_t version;
        std::string inject;
        std::string undo;
    };
    // Version 10 uses a table in the way and the others use the orphan row. A new file with the NO
    // TRANSACTION marker needs an entry of its own here.
    const Case cases[] = {
        {5, orphan, "DELETE FROM sessions"},
        {10, "CREATE TABLE cash_movements (x)", "DROP TABLE cash_movements"},
        {12, orphan, "DELETE FROM sessions"},
        {30, orphan, "DELETE FROM sessions"},
        {52, orphan, "DELETE FROM sessions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Each case has its own database, so that what one leaves behind cannot affect the next.
        const std::string name = "fail-" + std::to_string(c.version) + ".db";
        Pool& pool = Open(name);
        const int64_t previous = c.version - 1;  // each of these follows an existing version
        Migrate(pool, previous);
        // Puts in a stock movement and a layer that points to it, with the user, provider and
        // product they need. The counts after the failure then show whether both rows are still
        // there.
        if (c.version == 52) {
            Exec(pool,
                 "INSERT INTO users (id, tenant_id, user_name, full_name, hash, created_at, kind) "
                 "VALUES ('u', 'local', 'u', 'U', '', 1, 'admin');"
                 "INSERT INTO providers (id, tenant_id, name, phone, created_at) VALUES ('pv', 'local', 'P', "
                 "'', 1);"
                 "INSERT INTO products (id, tenant_id, provider_id, name, description, sku, price_cents, "
                 "stock_milli, min_stock_milli, created_at) VALUES ('p', 'local', 'pv', 'P', '', '', 1, "
                 "1000, 0, 1);"
                 "INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, "
                 "stock_after_milli, "
                 "user_id, created_at) VALUES ('m', 'local', 'p', 'purchase', 1000, 1000, 'u', 1);"
                 "INSERT INTO stock_layers (id, tenant_id, product_id, movement_id, qty_in_milli, "
                 "remaining_milli, "
                 "created_at) VALUES ('l', 'local', 'p', 'm', 1000, 1000, 1);");
        }
        {
            // The braces close this connection before the migration starts.
            auto raw = RawConn(Path(name));  // foreign keys off: the orphan gets in
            raw->ExecScript(c.inject);
        }
        // Taken after the injection, so in the case of version 10 the table in the way is part of
        // the expected schema.
        const Lines schema = Schema(Path(name));

        // No limit is set, so the run would go on to the newest version if the broken file did not
        // stop it.
        EXPECT_THROW(Migrate(pool), base::Error);
        // The last recorded version is still the one before, so the next run will try the failed
        // file again.
        EXPECT_EQ(VersionRows(Path(name)).back(), previous);
        // A temporary table from a half-finished rebuild, or an old table already dropped, would
        // show up here.
        EXPECT_EQ(Schema(Path(name)), schema);
        if (c.version == 52) {
            // An unchanged schema does not prove that the rows are still there, so they are
            // counted as well.
            EXPECT_EQ(Read(*RawConn(Path(name), true),
                           "SELECT (SELECT COUNT(*) FROM stock_movements), "
                           "(SELECT COUNT(*) FROM stock_layers)"),
                      Lines{"1|1"});
        }
        {
            // Holding two leases at once makes the pool hand out two connections. The block gives
            // them back before the next run takes one.
            Lease a = pool.Take(Context());
            Lease b = pool.Take(Context());
            for (Lease* lease : {&a, &b}) {
                // Starts at 0, so a query that returns no row also fails the check.
                int64_t on = 0;
                lease->QueryRow(Context(), "PRAGMA foreign_keys", {},
                                [&](const Row& row) { on = row.Int64(0); });
                EXPECT_EQ(on, 1);
                EXPECT_TRUE(lease->conn().Autocommit());
            }
        }

        // With the cause taken away, the same file goes through.
        RawConn(Path(name))->ExecScript(c.undo);
        // Uses the same pool as the failed run, which shows that the pool is still fit for use,
        // and goes on through the later files as well.
        Migrate(pool);
        // Reaching the newest version proves that the failed file left nothing behind to hinder
        // its second try.
        EXPECT_EQ(VersionRows(Path(name)).back(), LatestVersion());
    }
}

// A file that drops tables whose rows go nowhere names them, so that the
// copy taken before it is kept when they still hold rows. A misspelt name
// would guard nothing.
TEST_F(MainMigrations, TablesNamedForKeepingTheCopyExistUntilTheirFileDropsThem) {
    // For parseMigration this is an ordinary comment, since the text after "--" does not start
    // with "+goose". The line has to begin with it exactly, without an indent.
    constexpr std::string_view marker = "-- +qv KeepBackupIfRows:";
    // Counts the files with the marker; without it, the test would pass if the marker were changed
    // and no file matched.
    int annotated = 0;
    // Starts at 0, the state before the first file. It holds the number of the file before and not
    // version - 1: for version 16 it is 14, as there is no file 15.
    int64_t previous = 0;
    for (const Migration& m : mainSet()) {
        std::vector<std::string> tables;
        for (std::string_view line : split(m.source, '\n')) {
            if (!line.starts_with(marker)) continue;
            // The names are separated by commas and trimmed, so "a, b" gives "a" and "b". Several
            // marker lines in one file add up.
            for (std::string_view name : split(line.substr(marker.size()), ',')) {
                tables.emplace_back(base::TrimSpace(name));
            }
        }
        if (!tables.empty()) {
            SCOPED_TRACE(m.name);
            ++annotated;
            // Every marked file gets a new database, so its tables are checked from a known start.
            const std::string name = "keep-" + std::to_string(m.version) + ".db";
            Pool& pool = Open(name);
            // Brings the database to the state just before the file, the last moment at which its
            // tables must exist.
            Migrate(pool, previous);
            for (const std::string& table : tables) {
                // A misspelt name gives 0 here and fails, with the table and the file name in the
                // message.
                EXPECT_EQ(Read(*RawConn(Path(name), true),
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                                   table + "'"),
                          Lines{"1"})
                    << table;
            }
            // Runs this one file, as the limit is its own version and the files before it are
            // already applied.
            Migrate(pool, m.version);
            for (const std::string& table : tables) {
                // Asks without the type, unlike before, so the name must be gone entirely and not
                // just as a table.
                EXPECT_EQ(Read(*RawConn(Path(name), true),
                               "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + table + "'"),
                          Lines{"0"})
                    << table;
            }
        }
        // Set for files without the marker too, so it follows the whole set.
        previous = m.version;
    }
    // A new migration with the marker has to raise this number.
    EXPECT_EQ(annotated, 3);
}

}  // namespace
}  // namespace qv::store::sqlite
