/*
 * Holds the SQL for product stock, stock movements, layers and the draws taken from them, and runs
 * it for StockQueries. A method binds its arguments in placeholder order and reads the result
 * columns by position, so a statement, its argument list and its row reader have to change
 * together. A movement records one change of a product's stock, a layer holds a received quantity
 * and what remains of it, and a draw ties a movement to the layer it took from. The write methods
 * each touch one table and start no transaction, so a caller that changes stock has to combine
 * them and keep the tables in step.
 */
#include "store/sqlite/db/stock.hpp"

#include "store/sqlite/db/id_batches.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite::db {

namespace {

// The column order is the order in which GetProductStock scans.
constexpr std::string_view kGetProductStock =
    R"(SELECT stock_milli, cost_cents, unit FROM products WHERE tenant_id = ? AND id = ?)";

// Writes absolute values, not differences. Two callers that both read 500 and then add 100 and 200
// would leave 700 if the second read came before the first write, so the read and this update
// belong in one transaction.
constexpr std::string_view kSetProductStock =
    R"(UPDATE products SET stock_milli = ?, cost_cents = ? WHERE tenant_id = ? AND id = ?)";

// The columns are listed in the same order as in QV_DB_MOVEMENT_COLUMNS. stock_after_milli is
// bound like any other value; the statement doesn't work it out from the product or from earlier
// movements.
constexpr std::string_view kCreateStockMovement = R"(INSERT INTO stock_movements (
    id, tenant_id, product_id, kind, delta_milli, unit_cost_cents, stock_after_milli, reason, ref_id, user_id,
    created_at, extension_id
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Every column of `stock_movements`, in table order.
#define QV_DB_MOVEMENT_COLUMNS                                                                  \
    "stock_movements.id, stock_movements.tenant_id, stock_movements.product_id,\n"              \
    "    stock_movements.kind, stock_movements.delta_milli, stock_movements.unit_cost_cents,\n" \
    "    stock_movements.stock_after_milli, stock_movements.reason, stock_movements.ref_id,\n"  \
    "    stock_movements.user_id, stock_movements.created_at, stock_movements.extension_id"

// The stock card. The products drive the join (CROSS JOIN keeps SQLite's
// planner from reordering it) so that one product's card is a search on
// stock_movements_product rather than a walk over the tenant's movements.
constexpr std::string_view kListStockMovements = "SELECT " QV_DB_MOVEMENT_COLUMNS R"(,
    products.name AS product_name, products.unit AS product_unit,
    CAST(COALESCE(users.user_name, '') AS TEXT) AS user_name,
    sales.folio AS sale_folio
FROM products
CROSS JOIN stock_movements ON stock_movements.tenant_id = products.tenant_id
    AND stock_movements.product_id = products.id
LEFT JOIN users ON users.tenant_id = stock_movements.tenant_id AND users.id = stock_movements.user_id
LEFT JOIN sales ON stock_movements.kind IN ('sale', 'void')
    AND sales.tenant_id = stock_movements.tenant_id AND sales.id = stock_movements.ref_id
WHERE products.tenant_id = ?1
  AND (CAST(?2 AS TEXT) = '' OR products.id = ?2)
  AND stock_movements.created_at >= ?3 AND stock_movements.created_at < ?4
ORDER BY stock_movements.created_at, stock_movements.id)";

// In the keyset pages the unary + keeps SQLite walking the primary key in id
// order instead of sorting every move found through a tenant index.
constexpr std::string_view kListStockMovementsAfter = "SELECT " QV_DB_MOVEMENT_COLUMNS R"(,
    CAST(COALESCE(products.external_id, '') AS TEXT) AS product_external_id
FROM stock_movements
JOIN products ON products.tenant_id = stock_movements.tenant_id AND products.id = stock_movements.product_id
WHERE +stock_movements.tenant_id = ?1
  AND stock_movements.id > ?2
  AND (CAST(?3 AS TEXT) = '' OR stock_movements.product_id = ?3)
  AND stock_movements.delta_milli <> 0
  AND products.kind = 'simple'
ORDER BY stock_movements.id
LIMIT ?4)";

// The filters ?3 to ?7 of both directions of the costed movement pages.
#define QV_DB_MOVEMENT_COSTS_FILTERS                                                                     \
    "  AND (CAST(?3 AS TEXT) = '' OR stock_movements.product_id = ?3)\n"                                 \
    "  AND (CAST(?4 AS TEXT) = ''\n"                                                                     \
    "       OR instr(CAST(?4 AS TEXT), ',' || stock_movements.product_id || ',') > 0)\n"                 \
    "  AND stock_movements.created_at >= ?5 AND stock_movements.created_at < ?6\n"                       \
    "  AND (CAST(?7 AS TEXT) = '' OR instr(CAST(?7 AS TEXT), ',' || stock_movements.kind || ',') > 0)\n" \
    "  AND stock_movements.delta_milli <> 0\n"                                                           \
    "  AND (products.kind = 'simple' OR products.kit_mode = 'stocked')\n"

// The select list and joins of both page directions, kept in one place because scanMovementCosts
// reads the rows of both. The LEFT JOIN keeps a movement whose user isn't found and gives it an
// empty name. The pieces are joined as plain string literals, so each must end in a line break or
// the next keyword would run into it.
#define QV_DB_MOVEMENT_COSTS_HEAD                                                    \
    "SELECT " QV_DB_MOVEMENT_COLUMNS                                                 \
    ",\n"                                                                            \
    "    CAST(COALESCE(products.external_id, '') AS TEXT) AS product_external_id,\n" \
    "    CAST(COALESCE(users.user_name, '') AS TEXT) AS user_name\n"                 \
    "FROM stock_movements\n"                                                         \
    "JOIN products ON products.tenant_id = stock_movements.tenant_id\n"              \
    "    AND products.id = stock_movements.product_id\n"                             \
    "LEFT JOIN users ON users.tenant_id = stock_movements.tenant_id\n"               \
    "    AND users.id = stock_movements.user_id\n"

// Pages upwards. The strict id > ?2 keeps the last row of one page out of the next, and an empty
// ?2 starts at the beginning because every non-empty text sorts after it. The list filters ?4 and
// ?7 need a comma at both ends, as in ",sale,void,": the search is for ",sale,", so a first or
// last entry without its outer comma would be missed.
constexpr std::string_view kListStockMovementsCostsAfter = QV_DB_MOVEMENT_COSTS_HEAD
    "WHERE +stock_movements.tenant_id = ?1\n"
    "  AND stock_movements.id > ?2\n" QV_DB_MOVEMENT_COSTS_FILTERS
    "ORDER BY stock_movements.id\n"
    "LIMIT ?8";

// Pages downwards, newest id first. An empty ?2 needs its own test here: no id sorts below the
// empty text, so without that test the first page would have no rows.
constexpr std::string_view kListStockMovementsCostsBefore = QV_DB_MOVEMENT_COSTS_HEAD
    "WHERE +stock_movements.tenant_id = ?1\n"
    "  AND (CAST(?2 AS TEXT) = '' OR stock_movements.id < ?2)\n" QV_DB_MOVEMENT_COSTS_FILTERS
    "ORDER BY stock_movements.id DESC\n"
    "LIMIT ?8";

#undef QV_DB_MOVEMENT_COSTS_HEAD
#undef QV_DB_MOVEMENT_COSTS_FILTERS
#undef QV_DB_MOVEMENT_COLUMNS

// An empty product or provider switches that filter off, and a zero ?5 includes layers that are
// used up. The filters apply before LIMIT, so a page shorter than the limit is the last one.
constexpr std::string_view kListStockLayersPage =
    R"(SELECT id, tenant_id, product_id, provider_id, movement_id,
    qty_in_milli, remaining_milli, created_at, lot_code, expires_at, cost_cents
FROM stock_layers
WHERE tenant_id = ?1
  AND id > ?2
  AND (CAST(?3 AS TEXT) = '' OR product_id = ?3)
  AND (CAST(?4 AS TEXT) = '' OR provider_id = ?4)
  AND (CAST(?5 AS INTEGER) = 0 OR remaining_milli > 0)
ORDER BY id
LIMIT ?6)";

// The received and the remaining quantity are bound separately; the statement doesn't derive one
// from the other.
constexpr std::string_view kCreateStockLayer = R"(INSERT INTO stock_layers (
    id, tenant_id, product_id, provider_id, movement_id, qty_in_milli, remaining_milli, created_at, lot_code,
    expires_at, cost_cents
) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// Adds a signed amount inside the database, so no earlier read can go stale: with 500 remaining,
// -200 leaves 300 and a later +200 restores 500.
constexpr std::string_view kAddStockLayerRemaining = R"(UPDATE stock_layers
SET remaining_milli = remaining_milli + ?1
WHERE tenant_id = ?2 AND id = ?3)";

// returned_milli isn't in the list, so a new draw starts with the column's default, and
// kAddStockDrawReturned raises it from there.
constexpr std::string_view kCreateStockDraw = R"(INSERT INTO stock_draws (
    id, tenant_id, movement_id, layer_id, provider_id, quantity_milli, created_at
) VALUES (?, ?, ?, ?, ?, ?, ?))";

// Partial returns add up: after returns of 300 and 200 on a draw of 1000, returned_milli has grown
// by 500 and that much less is returnable.
constexpr std::string_view kAddStockDrawReturned = R"(UPDATE stock_draws
SET returned_milli = returned_milli + ?1
WHERE tenant_id = ?2 AND id = ?3)";

// Drawing order: earliest expiry first, layers without expiry last, then the
// oldest. The remaining_milli > 0 term lets the partial index stock_layers_open serve it.
constexpr std::string_view kListOpenStockLayers = R"(SELECT id, provider_id, remaining_milli, lot_code,
    expires_at, cost_cents
FROM stock_layers
WHERE tenant_id = ? AND product_id = ? AND remaining_milli > 0
ORDER BY (expires_at IS NULL), expires_at, created_at, id)";

// Starts from the product's movements (stock_movements_product; the "+"
// keeps the kind off stock_movements_kind, which holds every sale of the
// tenant), then their draws.
constexpr std::string_view kListReturnableSaleDraws = R"(SELECT stock_draws.id, stock_draws.layer_id,
    stock_draws.provider_id,
    CAST(stock_draws.quantity_milli - stock_draws.returned_milli AS INTEGER) AS returnable_milli
FROM stock_movements
CROSS JOIN stock_draws ON stock_draws.tenant_id = stock_movements.tenant_id
    AND stock_draws.movement_id = stock_movements.id
WHERE stock_movements.tenant_id = ?1
  AND +stock_movements.kind = 'sale'
  AND stock_movements.ref_id = ?2
  AND stock_movements.product_id = ?3
  AND stock_draws.returned_milli < stock_draws.quantity_milli
ORDER BY stock_draws.created_at DESC, stock_draws.id DESC)";

// SUM over no rows is NULL; COALESCE turns it into 0, so a provider without layers still gives a
// number. As an aggregate without GROUP BY the query yields exactly one row, which suits queryOne.
constexpr std::string_view kSumProviderLayerRemaining =
    R"(SELECT CAST(COALESCE(SUM(remaining_milli), 0) AS INTEGER) AS remaining_milli
FROM stock_layers
WHERE tenant_id = ? AND product_id = ? AND provider_id = ?)";

// The LEFT JOIN keeps a draw whose layer isn't found, with null cost and expiry, so the quantities
// still add up to all that was drawn for the movement.
constexpr std::string_view kListMovementDraws = R"(SELECT stock_draws.quantity_milli, stock_draws.layer_id,
    stock_layers.cost_cents AS layer_cost_cents, stock_layers.expires_at AS layer_expires_at
FROM stock_draws
LEFT JOIN stock_layers ON stock_layers.tenant_id = stock_draws.tenant_id AND stock_layers.id = stock_draws.layer_id
WHERE stock_draws.tenant_id = ? AND stock_draws.movement_id = ?
ORDER BY stock_draws.created_at, stock_draws.id)";

// Unlike kListMovementDraws this is an inner join: a draw without a matching layer has no lot to
// show and is left out.
constexpr std::string_view kListMovementLotDraws = R"(SELECT stock_layers.lot_code, stock_layers.expires_at,
    stock_draws.quantity_milli
FROM stock_draws
JOIN stock_layers ON stock_layers.tenant_id = stock_draws.tenant_id AND stock_layers.id = stock_draws.layer_id
WHERE stock_draws.tenant_id = ? AND stock_draws.movement_id = ?
ORDER BY stock_draws.created_at, stock_draws.id)";

// Uses the same open-layer test and sort order as kListOpenStockLayers, so lots appear in the
// order they are to be drawn. SQLite sorts NULL first, which is why the IS NULL term leads: lots
// expiring at 300 and 200 and one without expiry come out as 200, 300, none.
constexpr std::string_view kListProductLots = R"(SELECT stock_layers.id, stock_layers.provider_id,
    CAST(COALESCE(providers.name, '') AS TEXT) AS provider_name,
    stock_layers.lot_code, stock_layers.expires_at, stock_layers.qty_in_milli, stock_layers.remaining_milli,
    stock_layers.cost_cents, stock_layers.created_at
FROM stock_layers
LEFT JOIN providers ON providers.tenant_id = stock_layers.tenant_id AND providers.id = stock_layers.provider_id
WHERE stock_layers.tenant_id = ? AND stock_layers.product_id = ? AND stock_layers.remaining_milli > 0
ORDER BY (stock_layers.expires_at IS NULL), stock_layers.expires_at, stock_layers.created_at, stock_layers.id)";

// The terms remaining_milli > 0 and expires_at IS NOT NULL let the partial
// index stock_layers_expiring serve it.
constexpr std::string_view kListExpiringLots = R"(SELECT stock_layers.id, stock_layers.product_id,
    products.name AS product_name, products.unit AS product_unit, stock_layers.provider_id,
    CAST(COALESCE(providers.name, '') AS TEXT) AS provider_name,
    stock_layers.lot_code, stock_layers.expires_at, stock_layers.remaining_milli, stock_layers.cost_cents
FROM stock_layers
JOIN products ON products.tenant_id = stock_layers.tenant_id AND products.id = stock_layers.product_id
LEFT JOIN providers ON providers.tenant_id = stock_layers.tenant_id AND providers.id = stock_layers.provider_id
WHERE stock_layers.tenant_id = ?1
  AND stock_layers.remaining_milli > 0
  AND stock_layers.expires_at IS NOT NULL
  AND stock_layers.expires_at <= ?2
  AND products.archived_at IS NULL
ORDER BY stock_layers.expires_at, products.name, stock_layers.id)";

// Provider and entry movement are optional and come back as empty texts when not found, so the
// header of a layer isn't lost for lack of them. The product is required: without its row there is
// no header at all.
constexpr std::string_view kGetLotLedgerHeader = R"(SELECT stock_layers.id, stock_layers.product_id,
    products.name AS product_name, products.unit AS product_unit, stock_layers.provider_id,
    CAST(COALESCE(providers.name, '') AS TEXT) AS provider_name,
    stock_layers.lot_code, stock_layers.expires_at, stock_layers.qty_in_milli, stock_layers.remaining_milli,
    stock_layers.cost_cents, stock_layers.created_at,
    CAST(COALESCE(stock_movements.id, '') AS TEXT) AS entry_movement_id,
    CAST(COALESCE(stock_movements.kind, '') AS TEXT) AS entry_kind
FROM stock_layers
JOIN products ON products.tenant_id = stock_layers.tenant_id AND products.id = stock_layers.product_id
LEFT JOIN providers ON providers.tenant_id = stock_layers.tenant_id AND providers.id = stock_layers.provider_id
LEFT JOIN stock_movements ON stock_movements.tenant_id = stock_layers.tenant_id
    AND stock_movements.id = stock_layers.movement_id
WHERE stock_layers.tenant_id = ?1 AND stock_layers.id = ?2)";

// The kind test in the join keeps the ref_id of other movements from being looked up as a sale id.
// Their draws stay in the result with a null folio.
constexpr std::string_view kListLotLedgerDraws = R"(SELECT stock_draws.movement_id,
    stock_movements.kind AS movement_kind, stock_draws.quantity_milli, stock_draws.returned_milli,
    sales.folio AS sale_folio, stock_draws.created_at
FROM stock_draws
JOIN stock_movements ON stock_movements.tenant_id = stock_draws.tenant_id
    AND stock_movements.id = stock_draws.movement_id
LEFT JOIN sales ON stock_movements.kind IN ('sale', 'void')
    AND sales.tenant_id = stock_movements.tenant_id AND sales.id = stock_movements.ref_id
WHERE stock_draws.tenant_id = ?1 AND stock_draws.layer_id = ?2
ORDER BY stock_draws.created_at, stock_draws.id)";

// Gives one row per draw, so a movement that took from two layers appears twice, and the LEFT JOIN
// gives a movement without draws one row with null draw columns. Both ends of the time range are
// inclusive, unlike the movement lists above. The name in the SLICE marker must match the one
// ListSaleMovementDraws passes.
constexpr std::string_view kListSaleMovementDraws = R"(SELECT stock_movements.id AS movement_id,
    CAST(stock_movements.ref_id AS TEXT) AS sale_id, stock_movements.product_id,
    stock_draws.provider_id AS draw_provider_id, stock_draws.quantity_milli AS draw_quantity_milli,
    stock_draws.returned_milli AS draw_returned_milli
FROM stock_movements
LEFT JOIN stock_draws ON stock_draws.tenant_id = stock_movements.tenant_id
    AND stock_draws.movement_id = stock_movements.id
WHERE stock_movements.tenant_id = ?1
  AND stock_movements.kind = 'sale'
  AND stock_movements.created_at >= ?2 AND stock_movements.created_at <= ?3
  AND stock_movements.ref_id IN (/*SLICE:sale_ids*/?)
ORDER BY stock_movements.ref_id, stock_movements.id, stock_draws.created_at, stock_draws.id)";

// Reads the twelve movement columns from position 0 and returns the position after them, 12, where
// the caller goes on with its own columns. This works only while QV_DB_MOVEMENT_COLUMNS comes
// first in the select list and keeps the order used here.
int scanMovement(const Row& row, StockMovement& m) {
    return row.ScanAt(0, m.ID, m.TenantID, m.ProductID, m.Kind, m.DeltaMilli, m.UnitCostCents,
                      m.StockAfterMilli, m.Reason, m.RefID, m.UserID, m.CreatedAt, m.ExtensionID);
}

// Serves both directions of the costed pages, so the row type of the "before" page has to stay
// constructible from this one.
ListStockMovementsCostsAfterRow scanMovementCosts(const Row& row) {
    ListStockMovementsCostsAfterRow r;
    // The inner scan supplies the start of the outer one: external id at 12, user name at 13.
    row.ScanAt(scanMovement(row, r.StockMovement), r.ProductExternalID, r.UserName);
    return r;
}

// Lists the arguments for ?1 to ?8 in the order both costed statements share. The second is the
// page's boundary id, whichever direction it is used in.
Args costsArgs(const ListStockMovementsCostsAfterParams& arg) {
    return {arg.TenantID, arg.AfterID, arg.ProductID, arg.ProductIds,
            arg.StartAt,  arg.EndAt,   arg.Kinds,     arg.RowLimit};
}

}  // namespace

// Adds the movement's row only. The product's stock is written separately by SetProductStock, so
// StockAfterMilli agrees with it only if the caller gives both the same amount.
void StockQueries::CreateStockMovement(const Context& ctx, const CreateStockMovementParams& arg) const {
    exec(*db_, ctx, kCreateStockMovement,
         {arg.ID, arg.TenantID, arg.ProductID, arg.Kind, arg.DeltaMilli, arg.UnitCostCents,
          arg.StockAfterMilli, arg.Reason, arg.RefID, arg.UserID, arg.CreatedAt, arg.ExtensionID});
}

// Returns stock and cost together because SetProductStock writes both: a caller that changes one
// has to hand the other back as read here.
GetProductStockRow StockQueries::GetProductStock(const Context& ctx, const GetProductStockParams& arg) const {
    return queryOne<GetProductStockRow>(*db_, ctx, kGetProductStock, {arg.TenantID, arg.ID},
                                        [](const Row& row) {
                                            GetProductStockRow r;
                                            row.Scan(r.StockMilli, r.CostCents, r.Unit);
                                            return r;
                                        });
}

// Continue with the last id received as AfterID. Since the order is by id, a layer inserted
// meanwhile shows up only if its id sorts after that point.
std::vector<StockLayer> StockQueries::ListStockLayersPage(const Context& ctx,
                                                          const ListStockLayersPageParams& arg) const {
    return queryMany<StockLayer>(
        *db_, ctx, kListStockLayersPage,
        {arg.TenantID, arg.AfterID, arg.ProductID, arg.ProviderID, arg.OpenOnly, arg.RowLimit},
        [](const Row& row) {
            StockLayer l;
            row.Scan(l.ID, l.TenantID, l.ProductID, l.ProviderID, l.MovementID, l.QtyInMilli,
                     l.RemainingMilli, l.CreatedAt, l.LotCode, l.ExpiresAt, l.CostCents);
            return l;
        });
}

// The range includes StartAt and excludes EndAt: with 100 and 200 a movement at 199 is listed and
// one at 200 falls to the next range. An empty ProductID lists the whole tenant. There is no row
// limit, so the range alone bounds the size of the result.
std::vector<ListStockMovementsRow> StockQueries::ListStockMovements(
    const Context& ctx, const ListStockMovementsParams& arg) const {
    return queryMany<ListStockMovementsRow>(*db_, ctx, kListStockMovements,
                                            {arg.TenantID, arg.ProductID, arg.StartAt, arg.EndAt},
                                            [](const Row& row) {
                                                ListStockMovementsRow r;
                                                // The four joined columns follow the movement in
                                                // select order. The folio has no COALESCE in the
                                                // SQL, so its field must be able to hold null.
                                                row.ScanAt(scanMovement(row, r.StockMovement), r.ProductName,
                                                           r.ProductUnit, r.UserName, r.SaleFolio);
                                                return r;
                                            });
}

// Leaves out movements that changed no quantity and products whose kind isn't 'simple'. These are
// dropped before the limit counts, so they don't shorten a page.
std::vector<ListStockMovementsAfterRow> StockQueries::ListStockMovementsAfter(
    const Context& ctx, const ListStockMovementsAfterParams& arg) const {
    return queryMany<ListStockMovementsAfterRow>(
        *db_, ctx, kListStockMovementsAfter, {arg.TenantID, arg.AfterID, arg.ProductID, arg.RowLimit},
        [](const Row& row) {
            ListStockMovementsAfterRow r;
            row.ScanAt(scanMovement(row, r.StockMovement), r.ProductExternalID);
            return r;
        });
}

// Covers stocked kits as well as simple products, which ListStockMovementsAfter doesn't, so the
// two can return different movements for the same tenant and product.
std::vector<ListStockMovementsCostsAfterRow> StockQueries::ListStockMovementsCostsAfter(
    const Context& ctx, const ListStockMovementsCostsAfterParams& arg) const {
    return queryMany<ListStockMovementsCostsAfterRow>(*db_, ctx, kListStockMovementsCostsAfter,
                                                      costsArgs(arg), scanMovementCosts);
}

// Returns rows in descending id order; the last one is the BeforeID of the next page. BeforeID
// goes into the AfterID place of the shared parameters because both statements read their boundary
// from ?2, and the SQL alone decides the direction.
std::vector<ListStockMovementsCostsBeforeRow> StockQueries::ListStockMovementsCostsBefore(
    const Context& ctx, const ListStockMovementsCostsBeforeParams& arg) const {
    return queryMany<ListStockMovementsCostsBeforeRow>(
        *db_, ctx, kListStockMovementsCostsBefore,
        costsArgs({arg.TenantID, arg.BeforeID, arg.ProductID, arg.ProductIds, arg.StartAt, arg.EndAt,
                   arg.Kinds, arg.RowLimit}),
        scanMovementCosts);
}

// Returns the number of rows matched, so 0 means the tenant has no such product. Writing the
// values already stored still counts as 1.
int64_t StockQueries::SetProductStock(const Context& ctx, const SetProductStockParams& arg) const {
    return execRows(*db_, ctx, kSetProductStock, {arg.StockMilli, arg.CostCents, arg.TenantID, arg.ID});
}

// Changes the draw only. Putting the quantity back on its layer takes a separate
// AddStockLayerRemaining call, with the layer id that ListReturnableSaleDraws returns beside the
// draw's id.
int64_t StockQueries::AddStockDrawReturned(const Context& ctx, const AddStockDrawReturnedParams& arg) const {
    return execRows(*db_, ctx, kAddStockDrawReturned, {arg.ReturnedMilli, arg.TenantID, arg.ID});
}

// DeltaMilli is negative when stock is taken and positive when it is given back. A layer brought
// to 0 drops out of the open lists but keeps its row, so its ledger can still be read. A result of
// 0 means no such layer.
int64_t StockQueries::AddStockLayerRemaining(const Context& ctx,
                                             const AddStockLayerRemainingParams& arg) const {
    return execRows(*db_, ctx, kAddStockLayerRemaining, {arg.DeltaMilli, arg.TenantID, arg.ID});
}

// Records what was taken without lowering the layer; the caller pairs it with
// AddStockLayerRemaining and the negated quantity. If only one of the two were stored, the layer's
// ledger would no longer explain its remainder.
void StockQueries::CreateStockDraw(const Context& ctx, const CreateStockDrawParams& arg) const {
    exec(*db_, ctx, kCreateStockDraw,
         {arg.ID, arg.TenantID, arg.MovementID, arg.LayerID, arg.ProviderID, arg.QuantityMilli,
          arg.CreatedAt});
}

// A null ExpiresAt puts the layer last in drawing order and keeps it out of ListExpiringLots.
void StockQueries::CreateStockLayer(const Context& ctx, const CreateStockLayerParams& arg) const {
    exec(*db_, ctx, kCreateStockLayer,
         {arg.ID, arg.TenantID, arg.ProductID, arg.ProviderID, arg.MovementID, arg.QtyInMilli,
          arg.RemainingMilli, arg.CreatedAt, arg.LotCode, arg.ExpiresAt, arg.CostCents});
}

// Takes the same layer id as ListLotLedgerDraws: this gives the one header row, that one the lines
// below it.
GetLotLedgerHeaderRow StockQueries::GetLotLedgerHeader(const Context& ctx,
                                                       const GetLotLedgerHeaderParams& arg) const {
    return queryOne<GetLotLedgerHeaderRow>(
        *db_, ctx, kGetLotLedgerHeader, {arg.TenantID, arg.LayerID}, [](const Row& row) {
            GetLotLedgerHeaderRow r;
            row.Scan(r.ID, r.ProductID, r.ProductName, r.ProductUnit, r.ProviderID, r.ProviderName, r.LotCode,
                     r.ExpiresAt, r.QtyInMilli, r.RemainingMilli, r.CostCents, r.CreatedAt, r.EntryMovementID,
                     r.EntryKind);
            return r;
        });
}

// BeforeAt is inclusive and there is no lower bound, so lots that have already expired are listed
// too, ahead of the others. Used-up lots and those of archived products are left out.
std::vector<ListExpiringLotsRow> StockQueries::ListExpiringLots(const Context& ctx,
                                                                const ListExpiringLotsParams& arg) const {
    return queryMany<ListExpiringLotsRow>(
        *db_, ctx, kListExpiringLots, {arg.TenantID, arg.BeforeAt}, [](const Row& row) {
            ListExpiringLotsRow r;
            row.Scan(r.ID, r.ProductID, r.ProductName, r.ProductUnit, r.ProviderID, r.ProviderName, r.LotCode,
                     r.ExpiresAt, r.RemainingMilli, r.CostCents);
            return r;
        });
}

// Lists the draws oldest first, with taken and returned quantities kept apart: a draw of 1000 with
// 300 returned accounts for 700 missing from the lot.
std::vector<ListLotLedgerDrawsRow> StockQueries::ListLotLedgerDraws(
    const Context& ctx, const ListLotLedgerDrawsParams& arg) const {
    return queryMany<ListLotLedgerDrawsRow>(*db_, ctx, kListLotLedgerDraws, {arg.TenantID, arg.LayerID},
                                            [](const Row& row) {
                                                ListLotLedgerDrawsRow r;
                                                row.Scan(r.MovementID, r.MovementKind, r.QuantityMilli,
                                                         r.ReturnedMilli, r.SaleFolio, r.CreatedAt);
                                                return r;
                                            });
}

// The cost comes from the layer, not from the movement, so a movement that drew from two layers
// can show two different costs.
std::vector<ListMovementDrawsRow> StockQueries::ListMovementDraws(const Context& ctx,
                                                                  const ListMovementDrawsParams& arg) const {
    return queryMany<ListMovementDrawsRow>(
        *db_, ctx, kListMovementDraws, {arg.TenantID, arg.MovementID}, [](const Row& row) {
            ListMovementDrawsRow r;
            row.Scan(r.QuantityMilli, r.LayerID, r.LayerCostCents, r.LayerExpiresAt);
            return r;
        });
}

// Lots aren't merged: two draws from layers with the same lot code give two rows.
std::vector<ListMovementLotDrawsRow> StockQueries::ListMovementLotDraws(
    const Context& ctx, const ListMovementLotDrawsParams& arg) const {
    return queryMany<ListMovementLotDrawsRow>(*db_, ctx, kListMovementLotDraws,
                                              {arg.TenantID, arg.MovementID}, [](const Row& row) {
                                                  ListMovementLotDrawsRow r;
                                                  row.Scan(r.LotCode, r.ExpiresAt, r.QuantityMilli);
                                                  return r;
                                              });
}

// Meant to be used from the top: to take 700 from layers holding 500 and 400, in this order, is to
// take 500 from the first and 200 from the second. The list only reads, so the caller has to keep
// the layers from changing until its draws are written.
std::vector<ListOpenStockLayersRow> StockQueries::ListOpenStockLayers(
    const Context& ctx, const ListOpenStockLayersParams& arg) const {
    return queryMany<ListOpenStockLayersRow>(
        *db_, ctx, kListOpenStockLayers, {arg.TenantID, arg.ProductID}, [](const Row& row) {
            ListOpenStockLayersRow r;
            row.Scan(r.ID, r.ProviderID, r.RemainingMilli, r.LotCode, r.ExpiresAt, r.CostCents);
            return r;
        });
}

// Shows only lots with something left, so the list is empty for a product whose layers are all
// used up.
std::vector<ListProductLotsRow> StockQueries::ListProductLots(const Context& ctx,
                                                              const ListProductLotsParams& arg) const {
    return queryMany<ListProductLotsRow>(
        *db_, ctx, kListProductLots, {arg.TenantID, arg.ProductID}, [](const Row& row) {
            ListProductLotsRow r;
            row.Scan(r.ID, r.ProviderID, r.ProviderName, r.LotCode, r.ExpiresAt, r.QtyInMilli,
                     r.RemainingMilli, r.CostCents, r.CreatedAt);
            return r;
        });
}

// Returns the newest draws first, so a partial return undoes the latest draw before older ones.
// ReturnableMilli is always above 0: a draw of 1000 with 300 returned shows 700, and one returned
// in full is left out.
std::vector<ListReturnableSaleDrawsRow> StockQueries::ListReturnableSaleDraws(
    const Context& ctx, const ListReturnableSaleDrawsParams& arg) const {
    return queryMany<ListReturnableSaleDrawsRow>(
        *db_, ctx, kListReturnableSaleDraws, {arg.TenantID, arg.SaleID, arg.ProductID}, [](const Row& row) {
            ListReturnableSaleDrawsRow r;
            row.Scan(r.ID, r.LayerID, r.ProviderID, r.ReturnableMilli);
            return r;
        });
}

// The time range applies to the movements as well as the ids: a listed sale whose movement lies
// outside StartAt to EndAt gives no rows, so the range must span all the sales asked for.
std::vector<ListSaleMovementDrawsRow> StockQueries::ListSaleMovementDraws(
    const Context& ctx, const ListSaleMovementDrawsParams& arg) const {
    // A null id matches no movement, so it is left out of the list.
    std::vector<std::string> saleIDs;
    for (const NullString& id : arg.SaleIds) {
        if (id) saleIDs.push_back(*id);
    }
    // The rows are ordered by sale id first, so the batches join in order.
    return queryManyByIDs<ListSaleMovementDrawsRow>(
        *db_, ctx, kListSaleMovementDraws, "sale_ids", {arg.TenantID, arg.StartAt, arg.EndAt},
        std::move(saleIDs), [](const Row& row) {
            ListSaleMovementDrawsRow r;
            // The three draw fields must accept null, for a movement that has no draws.
            row.Scan(r.MovementID, r.SaleID, r.ProductID, r.DrawProviderID, r.DrawQuantityMilli,
                     r.DrawReturnedMilli);
            return r;
        });
}

// Needs no test for open layers, since a used-up one adds 0 to the sum. The single column is read
// by scanOne, so the query must go on selecting just that value.
int64_t StockQueries::SumProviderLayerRemaining(const Context& ctx,
                                                const SumProviderLayerRemainingParams& arg) const {
    return queryOne<int64_t>(*db_, ctx, kSumProviderLayerRemaining,
                             {arg.TenantID, arg.ProductID, arg.ProviderID}, scanOne<int64_t>);
}

}  // namespace qv::store::sqlite::db
