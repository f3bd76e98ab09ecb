-- Accounts payable to providers: what is owed (from a received purchase or
-- entered by hand), the payments and credit notes, and which debts each
-- payment settles. Providers get a credit term in days (0 = cash).

-- +goose Up
ALTER TABLE providers ADD COLUMN credit_days INTEGER NOT NULL DEFAULT 0 CHECK (credit_days BETWEEN 0 AND 365);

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

-- +goose Down
DROP TABLE provider_payment_allocations;
DROP TABLE provider_payments;
DROP TABLE payables;
ALTER TABLE providers DROP COLUMN credit_days;
