-- Receiving goods from providers: purchase orders with their lines, and the
-- minimum margin below which receiving warns about a new cost.

-- +goose Up
CREATE TABLE purchases (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    folio INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'received', 'cancelled')),
    supplier_ref TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    total_cents INTEGER NOT NULL DEFAULT 0 CHECK (total_cents >= 0),
    created_by TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    received_by TEXT REFERENCES users (id) ON DELETE RESTRICT,
    received_at INTEGER,
    UNIQUE (tenant_id, folio),
    CHECK ((status = 'received') = (received_by IS NOT NULL AND received_at IS NOT NULL)),
    CHECK (status = 'received' OR (received_by IS NULL AND received_at IS NULL))
);

CREATE INDEX purchases_tenant_created ON purchases (tenant_id, created_at);
CREATE INDEX purchases_provider ON purchases (provider_id);
CREATE INDEX purchases_created_by ON purchases (created_by);
CREATE INDEX purchases_received_by ON purchases (received_by);

CREATE TABLE purchase_items (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    purchase_id TEXT NOT NULL REFERENCES purchases (id) ON DELETE CASCADE,
    line INTEGER NOT NULL,
    product_id TEXT REFERENCES products (id) ON DELETE SET NULL,
    product_name TEXT NOT NULL,
    unit TEXT NOT NULL CHECK (unit IN ('pieza', 'kg', 'l')),
    presentation_id TEXT REFERENCES product_presentations (id) ON DELETE SET NULL,
    presentation_name TEXT NOT NULL DEFAULT '',
    presentation_count INTEGER NOT NULL DEFAULT 0 CHECK (presentation_count >= 0),
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    subtotal_cents INTEGER NOT NULL CHECK (subtotal_cents >= 0),
    unit_cost_cents INTEGER NOT NULL CHECK (unit_cost_cents >= 0),
    UNIQUE (purchase_id, line)
);

CREATE INDEX purchase_items_product ON purchase_items (product_id);
CREATE INDEX purchase_items_presentation ON purchase_items (presentation_id);

ALTER TABLE settings ADD COLUMN min_margin_pct INTEGER NOT NULL DEFAULT 10 CHECK (min_margin_pct BETWEEN 0 AND 99);

-- +goose Down
ALTER TABLE settings DROP COLUMN min_margin_pct;
DROP TABLE purchase_items;
DROP TABLE purchases;
