#pragma once

// Reading the whole rows of products and providers out of a result, for the
// statement files that select them (not part of the statement set's API).

#include "store/sqlite/db/products.hpp"
#include "store/sqlite/db/providers.hpp"

namespace qv::store::sqlite::db {

// Every column of `providers`, in table order.
#define QV_DB_PROVIDER_COLUMNS                                                                   \
    "providers.id, providers.tenant_id, providers.name, providers.phone, providers.created_at, " \
    "providers.email, providers.rfc, providers.note, providers.legal_name, providers.credit_days"

// The head of every read of products with their primary provider: every column
// of both tables, in table order; the statement adds its WHERE and ORDER BY.
#define QV_DB_PRODUCT_WITH_PROVIDER                                                                        \
    "SELECT products.id, products.tenant_id, products.provider_id, products.name, products.description,\n" \
    "    products.sku, products.price_cents, products.unit, products.stock_milli,\n"                       \
    "    products.min_stock_milli, products.target_stock_milli, products.created_at,\n"                    \
    "    products.cost_cents, products.external_id, products.image_version, products.archived_at,\n"       \
    "    products.kind, products.kit_mode,\n"                                                              \
    "    " QV_DB_PROVIDER_COLUMNS                                                                          \
    "\nFROM products\n"                                                                                    \
    "JOIN providers ON providers.id = products.provider_id AND providers.tenant_id = products.tenant_id\n"

inline int scanProvider(const Row& row, int col, Provider& v) {
    return row.ScanAt(col, v.ID, v.TenantID, v.Name, v.Phone, v.CreatedAt, v.Email, v.Rfc, v.Note,
                      v.LegalName, v.CreditDays);
}

inline int scanProduct(const Row& row, int col, Product& p) {
    return row.ScanAt(col, p.ID, p.TenantID, p.ProviderID, p.Name, p.Description, p.Sku, p.PriceCents, p.Unit,
                      p.StockMilli, p.MinStockMilli, p.TargetStockMilli, p.CreatedAt, p.CostCents,
                      p.ExternalID, p.ImageVersion, p.ArchivedAt, p.Kind, p.KitMode);
}

inline GetProductRow scanProductWithProvider(const Row& row) {
    GetProductRow out;
    scanProvider(row, scanProduct(row, 0, out.Product), out.Provider);
    return out;
}

}  // namespace qv::store::sqlite::db
