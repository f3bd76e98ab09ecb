-- Business expenses in categories. Every tenant that has users starts with
-- nine categories, created one millisecond apart so that they list in this
-- order.

-- +goose Up
CREATE TABLE expense_categories (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    name TEXT NOT NULL CHECK (name <> ''),
    created_at INTEGER NOT NULL
);

CREATE UNIQUE INDEX expense_categories_tenant_name ON expense_categories (tenant_id, name COLLATE NOCASE);

CREATE TABLE expenses (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    category_id TEXT NOT NULL REFERENCES expense_categories (id) ON DELETE RESTRICT,
    description TEXT NOT NULL DEFAULT '',
    amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
    spent_on TEXT NOT NULL CHECK (spent_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
    payment_method TEXT NOT NULL CHECK (payment_method IN ('cash', 'card', 'transfer')),
    cash_movement_id TEXT REFERENCES cash_movements (id) ON DELETE RESTRICT,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    CHECK (cash_movement_id IS NULL OR payment_method = 'cash')
);

CREATE INDEX expenses_tenant_spent ON expenses (tenant_id, spent_on);
CREATE INDEX expenses_category ON expenses (category_id);
CREATE UNIQUE INDEX expenses_cash_movement ON expenses (cash_movement_id) WHERE cash_movement_id IS NOT NULL;
CREATE INDEX expenses_user ON expenses (user_id);

INSERT INTO expense_categories (id, tenant_id, name, created_at)
SELECT printf('%08llx-%04llx-7%03llx-%04llx-%012llx', t.ms >> 16, t.ms & 65535, abs(random()) % 4096,
              32768 + abs(random()) % 16384, abs(random()) % 281474976710656),
       tenants.tenant_id, c.name, t.ms + c.position
FROM (SELECT DISTINCT tenant_id FROM users) AS tenants,
     (SELECT 1 AS position, 'Renta' AS name
      UNION ALL SELECT 2, 'Luz'
      UNION ALL SELECT 3, 'Agua'
      UNION ALL SELECT 4, 'Gas'
      UNION ALL SELECT 5, 'Internet y teléfono'
      UNION ALL SELECT 6, 'Sueldos'
      UNION ALL SELECT 7, 'Insumos'
      UNION ALL SELECT 8, 'Mantenimiento'
      UNION ALL SELECT 9, 'Otros') AS c,
     (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000 AS ms) AS t;

-- +goose Down
DROP TABLE expenses;
DROP TABLE expense_categories;
