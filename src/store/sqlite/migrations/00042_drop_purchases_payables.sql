-- Purchases and accounts payable belong to the extensions telk-purchases
-- and telk-payables from now on; no data are carried over. The tables go
-- children first, so that no reference blocks a drop. A shop that still has
-- such rows keeps them in the copy of the database taken before this
-- migration, which the opening then keeps apart from the rotation.
-- +qv KeepBackupIfRows: purchases, purchase_items, payables, provider_payments, provider_payment_allocations

-- +goose Up
DROP TABLE provider_payment_allocations;
DROP TABLE provider_payments;
DROP TABLE payables;
DROP TABLE purchase_items;
DROP TABLE purchases;

-- +goose Down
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
    unit TEXT NOT NULL CHECK (unit IN ('piece', 'kg', 'l')),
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

CREATE TABLE payables (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    kind TEXT NOT NULL CHECK (kind IN ('purchase', 'manual')),
    purchase_id TEXT REFERENCES purchases (id) ON DELETE RESTRICT,
    supplier_ref TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    issued_on TEXT NOT NULL,
    due_on TEXT NOT NULL,
    total_cents INTEGER NOT NULL CHECK (total_cents > 0),
    paid_cents INTEGER NOT NULL DEFAULT 0 CHECK (paid_cents >= 0),
    note TEXT NOT NULL DEFAULT '',
    created_by TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    CHECK (paid_cents <= total_cents),
    CHECK ((kind = 'purchase') = (purchase_id IS NOT NULL)),
    CHECK (due_on >= issued_on)
);

CREATE UNIQUE INDEX payables_purchase ON payables (purchase_id) WHERE purchase_id IS NOT NULL;
CREATE INDEX payables_provider_due ON payables (provider_id, due_on);
CREATE INDEX payables_tenant_due ON payables (tenant_id, due_on);
CREATE INDEX payables_created_by ON payables (created_by);

CREATE TABLE provider_payments (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    kind TEXT NOT NULL CHECK (kind IN ('payment', 'credit_note')),
    amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
    method TEXT CHECK (method IN ('cash', 'transfer', 'card', 'check')),
    paid_on TEXT NOT NULL,
    reference TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    cash_movement_id TEXT REFERENCES cash_movements (id) ON DELETE SET NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    voided_at INTEGER,
    voided_by TEXT REFERENCES users (id) ON DELETE RESTRICT,
    CHECK ((kind = 'payment') = (method IS NOT NULL)),
    CHECK (cash_movement_id IS NULL OR method = 'cash'),
    CHECK ((voided_at IS NULL) = (voided_by IS NULL))
);

CREATE INDEX provider_payments_provider ON provider_payments (provider_id, paid_on);
CREATE INDEX provider_payments_tenant_paid ON provider_payments (tenant_id, paid_on);
CREATE INDEX provider_payments_movement ON provider_payments (cash_movement_id);
CREATE INDEX provider_payments_user ON provider_payments (user_id);
CREATE INDEX provider_payments_voided_by ON provider_payments (voided_by);

CREATE TABLE provider_payment_allocations (
    payment_id TEXT NOT NULL REFERENCES provider_payments (id) ON DELETE CASCADE,
    payable_id TEXT NOT NULL REFERENCES payables (id) ON DELETE RESTRICT,
    tenant_id TEXT NOT NULL,
    amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
    PRIMARY KEY (payment_id, payable_id)
);

CREATE INDEX provider_payment_allocations_payable ON provider_payment_allocations (payable_id);
