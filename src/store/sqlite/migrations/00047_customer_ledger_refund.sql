-- A return whose money stays in the customer's account is a new ledger kind,
-- 'refund': negative and naming the returned sale. It first lowers the debt
-- and the rest becomes money in the customer's favour. The new kind changes
-- CHECKs, so the ledger is rebuilt with its columns in the same order. No
-- table references the ledger: the rebuild runs in the runner's transaction
-- with foreign keys on, and a check for orphan rows fails the file if any.

-- +goose Up
CREATE TABLE customer_ledger_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    customer_id TEXT NOT NULL REFERENCES customers (id) ON DELETE RESTRICT,
    kind TEXT NOT NULL CHECK (kind IN ('charge', 'payment', 'void', 'adjust', 'refund')),
    amount_cents INTEGER NOT NULL CHECK (amount_cents <> 0),
    sale_id TEXT REFERENCES sales (id) ON DELETE RESTRICT,
    cash_session_id TEXT REFERENCES cash_sessions (id) ON DELETE RESTRICT,
    payment_method TEXT CHECK (payment_method IN ('cash', 'card', 'transfer')),
    note TEXT NOT NULL DEFAULT '',
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    CHECK (kind <> 'charge' OR (amount_cents > 0 AND sale_id IS NOT NULL)),
    CHECK (kind <> 'void' OR (amount_cents < 0 AND sale_id IS NOT NULL)),
    CHECK (kind <> 'refund' OR (amount_cents < 0 AND sale_id IS NOT NULL)),
    CHECK (kind <> 'payment' OR (amount_cents < 0 AND payment_method IS NOT NULL AND sale_id IS NULL)),
    CHECK (kind <> 'adjust' OR sale_id IS NULL),
    CHECK (payment_method IS NULL OR kind = 'payment'),
    CHECK (cash_session_id IS NULL OR payment_method = 'cash')
);

INSERT INTO customer_ledger_new (id, tenant_id, customer_id, kind, amount_cents, sale_id, cash_session_id,
                                 payment_method, note, user_id, created_at)
SELECT id, tenant_id, customer_id, kind, amount_cents, sale_id, cash_session_id,
       payment_method, note, user_id, created_at
FROM customer_ledger;

DROP TABLE customer_ledger;
ALTER TABLE customer_ledger_new RENAME TO customer_ledger;

CREATE INDEX customer_ledger_customer ON customer_ledger (customer_id, created_at);
CREATE INDEX customer_ledger_sale ON customer_ledger (sale_id);
CREATE INDEX customer_ledger_session ON customer_ledger (cash_session_id);
CREATE INDEX customer_ledger_user ON customer_ledger (user_id);

-- The pragma only lists orphan rows; a row counted here fails the CHECK and
-- with it the whole file.
CREATE TEMP TABLE ledger_refund_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO ledger_refund_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE ledger_refund_fk_check;

-- +goose Down
CREATE TABLE customer_ledger_old (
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

INSERT INTO customer_ledger_old (id, tenant_id, customer_id, kind, amount_cents, sale_id, cash_session_id,
                                 payment_method, note, user_id, created_at)
SELECT id, tenant_id, customer_id, kind, amount_cents, sale_id, cash_session_id,
       payment_method, note, user_id, created_at
FROM customer_ledger
WHERE kind <> 'refund';

DROP TABLE customer_ledger;
ALTER TABLE customer_ledger_old RENAME TO customer_ledger;

CREATE INDEX customer_ledger_customer ON customer_ledger (customer_id, created_at);
CREATE INDEX customer_ledger_sale ON customer_ledger (sale_id);
CREATE INDEX customer_ledger_session ON customer_ledger (cash_session_id);
CREATE INDEX customer_ledger_user ON customer_ledger (user_id);
