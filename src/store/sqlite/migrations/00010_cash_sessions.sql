-- Cash sessions: one user's shift at the drawer, with money put in or taken
-- out, and sales recorded in a session with their payment method. At most
-- one session per user and tenant is open.
--
-- The file opens its own transaction only because its down part rebuilds
-- sales with foreign keys off; the up part leaves foreign keys on.

-- +goose NO TRANSACTION
-- +goose Up
BEGIN IMMEDIATE;

CREATE TABLE cash_sessions (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    opened_at INTEGER NOT NULL,
    opening_cents INTEGER NOT NULL CHECK (opening_cents >= 0),
    closed_at INTEGER,
    closed_by TEXT REFERENCES users (id) ON DELETE RESTRICT,
    counted_cents INTEGER CHECK (counted_cents >= 0),
    expected_cents INTEGER,
    note TEXT NOT NULL DEFAULT '',
    CHECK ((closed_at IS NULL) = (closed_by IS NULL)),
    CHECK ((closed_at IS NULL) = (counted_cents IS NULL)),
    CHECK ((closed_at IS NULL) = (expected_cents IS NULL))
);

CREATE UNIQUE INDEX cash_sessions_open ON cash_sessions (tenant_id, user_id) WHERE closed_at IS NULL;
CREATE INDEX cash_sessions_tenant_opened ON cash_sessions (tenant_id, opened_at);
CREATE INDEX cash_sessions_user ON cash_sessions (user_id);
CREATE INDEX cash_sessions_closed_by ON cash_sessions (closed_by);

CREATE TABLE cash_movements (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    session_id TEXT NOT NULL REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    kind TEXT NOT NULL CHECK (kind IN ('in', 'out')),
    amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
    reason TEXT NOT NULL DEFAULT '',
    ref_id TEXT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL
);

CREATE INDEX cash_movements_session ON cash_movements (session_id, created_at);
CREATE INDEX cash_movements_user ON cash_movements (user_id);

ALTER TABLE sales ADD COLUMN cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT;
ALTER TABLE sales ADD COLUMN payment_method TEXT NOT NULL DEFAULT 'cash'
    CHECK (payment_method IN ('cash', 'card', 'transfer'));

CREATE INDEX sales_cash_session ON sales (cash_session_id);

COMMIT;

-- +goose Down
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

CREATE TABLE sales_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
    voided_at INTEGER,
    voided_by TEXT REFERENCES users (id) ON DELETE RESTRICT,
    folio INTEGER NOT NULL DEFAULT 0,
    paid_cents INTEGER NOT NULL DEFAULT 0 CHECK (paid_cents >= 0),
    printed_at INTEGER,
    CHECK ((voided_at IS NULL) = (voided_by IS NULL))
);

INSERT INTO sales_old (id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio,
                       paid_cents, printed_at)
SELECT id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio, paid_cents, printed_at
FROM sales;

DROP TABLE sales;
ALTER TABLE sales_old RENAME TO sales;

CREATE INDEX sales_tenant_created ON sales (tenant_id, created_at);
CREATE INDEX sales_user ON sales (user_id);
CREATE INDEX sales_voided_by ON sales (voided_by);
CREATE UNIQUE INDEX sales_tenant_folio ON sales (tenant_id, folio);

DROP TABLE cash_movements;
DROP TABLE cash_sessions;

COMMIT;

PRAGMA foreign_keys = ON;
