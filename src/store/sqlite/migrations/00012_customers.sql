-- Customers on credit, with a signed ledger (a positive amount is what the
-- customer owes) and a cached balance. Sales may be paid on credit, which
-- needs a customer: sales is rebuilt with the new payment method, a last
-- customer_id column and the check that a credit sale names its customer.
-- New customers get the tenant's default credit limit (null = no limit).
--
-- Sale lines and ledger entries reference sales, so the rebuild runs with
-- foreign keys off (dropping sales would otherwise delete every sale line in
-- cascade), in a transaction this file opens itself.

-- +goose NO TRANSACTION
-- +goose Up
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

CREATE TABLE customers (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    name TEXT NOT NULL CHECK (name <> ''),
    phone TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    credit_limit_cents INTEGER CHECK (credit_limit_cents >= 0),
    balance_cents INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    archived_at INTEGER
);

CREATE INDEX customers_tenant_name ON customers (tenant_id, name);

CREATE TABLE customer_ledger (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    customer_id TEXT NOT NULL REFERENCES customers (id) ON DELETE RESTRICT,
    kind TEXT NOT NULL CHECK (kind IN ('charge', 'payment', 'void', 'adjust')),
    amount_cents INTEGER NOT NULL CHECK (amount_cents <> 0),
    sale_id TEXT REFERENCES sales (id) ON DELETE RESTRICT,
    cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    payment_method TEXT CHECK (payment_method IN ('cash', 'card', 'transfer')),
    note TEXT NOT NULL DEFAULT '',
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    CHECK (kind <> 'charge' OR (amount_cents > 0 AND sale_id IS NOT NULL)),
    CHECK (kind <> 'void' OR (amount_cents < 0 AND sale_id IS NOT NULL)),
    CHECK (kind <> 'payment' OR (amount_cents < 0 AND payment_method IS NOT NULL AND sale_id IS NULL)),
    CHECK (kind <> 'adjust' OR sale_id IS NULL),
    CHECK (payment_method IS NULL OR kind = 'payment'),
    CHECK (cash_session_id IS NULL OR payment_method = 'cash')
);

CREATE INDEX customer_ledger_customer ON customer_ledger (customer_id, created_at);
CREATE INDEX customer_ledger_sale ON customer_ledger (sale_id);
CREATE INDEX customer_ledger_session ON customer_ledger (cash_session_id);
CREATE INDEX customer_ledger_user ON customer_ledger (user_id);

ALTER TABLE settings ADD COLUMN default_credit_limit_cents INTEGER DEFAULT 50000
    CHECK (default_credit_limit_cents >= 0);

CREATE TABLE sales_new (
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
    cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    payment_method TEXT NOT NULL DEFAULT 'cash' CHECK (payment_method IN ('cash', 'card', 'transfer', 'credit')),
    customer_id TEXT REFERENCES customers (id) ON DELETE RESTRICT,
    CHECK ((voided_at IS NULL) = (voided_by IS NULL)),
    CHECK (payment_method <> 'credit' OR customer_id IS NOT NULL)
);

INSERT INTO sales_new (id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio,
                       paid_cents, printed_at, cash_session_id, payment_method, customer_id)
SELECT id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio,
       paid_cents, printed_at, cash_session_id, payment_method, NULL
FROM sales;

DROP TABLE sales;
ALTER TABLE sales_new RENAME TO sales;

CREATE INDEX sales_tenant_created ON sales (tenant_id, created_at);
CREATE INDEX sales_user ON sales (user_id);
CREATE INDEX sales_voided_by ON sales (voided_by);
CREATE UNIQUE INDEX sales_tenant_folio ON sales (tenant_id, folio);
CREATE INDEX sales_cash_session ON sales (cash_session_id);
CREATE INDEX sales_customer ON sales (customer_id);

CREATE TEMP TABLE customers_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO customers_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE customers_fk_check;

COMMIT;

PRAGMA foreign_keys = ON;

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
    cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    payment_method TEXT NOT NULL DEFAULT 'cash' CHECK (payment_method IN ('cash', 'card', 'transfer')),
    CHECK ((voided_at IS NULL) = (voided_by IS NULL))
);

INSERT INTO sales_old (id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio,
                       paid_cents, printed_at, cash_session_id, payment_method)
SELECT id, tenant_id, user_id, created_at, total_cents, voided_at, voided_by, folio,
       paid_cents, printed_at, cash_session_id, CASE payment_method WHEN 'credit' THEN 'cash' ELSE payment_method END
FROM sales;

DROP TABLE sales;
ALTER TABLE sales_old RENAME TO sales;

CREATE INDEX sales_tenant_created ON sales (tenant_id, created_at);
CREATE INDEX sales_user ON sales (user_id);
CREATE INDEX sales_voided_by ON sales (voided_by);
CREATE UNIQUE INDEX sales_tenant_folio ON sales (tenant_id, folio);
CREATE INDEX sales_cash_session ON sales (cash_session_id);

ALTER TABLE settings DROP COLUMN default_credit_limit_cents;
DROP TABLE customer_ledger;
DROP TABLE customers;

COMMIT;

PRAGMA foreign_keys = ON;
