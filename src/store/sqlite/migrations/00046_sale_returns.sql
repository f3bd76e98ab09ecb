-- Returns, line by line and in several returns per sale, each with its own
-- consecutive folio per tenant and the way its money went back.

-- +goose Up
CREATE TABLE sale_returns (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE RESTRICT,
    folio INTEGER NOT NULL CHECK (folio > 0),
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    refund_kind TEXT NOT NULL CHECK (refund_kind IN ('cash', 'account')),
    customer_id TEXT REFERENCES customers (id) ON DELETE RESTRICT,
    cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
    cash_cents INTEGER NOT NULL DEFAULT 0 CHECK (cash_cents >= 0 AND cash_cents <= total_cents),
    UNIQUE (tenant_id, folio)
);

CREATE INDEX sale_returns_sale ON sale_returns (sale_id);

CREATE TABLE sale_return_items (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    return_id TEXT NOT NULL REFERENCES sale_returns (id) ON DELETE RESTRICT,
    sale_item_id TEXT NOT NULL REFERENCES sale_items (id) ON DELETE RESTRICT,
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
    presentation_count INTEGER CHECK (presentation_count IS NULL OR presentation_count > 0),
    UNIQUE (return_id, sale_item_id)
);

CREATE INDEX sale_return_items_item ON sale_return_items (sale_item_id);

-- +goose Down
DROP TABLE sale_return_items;
DROP TABLE sale_returns;
