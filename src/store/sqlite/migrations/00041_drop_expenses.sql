-- Expenses belong to the extension telk-expenses from now on; no data are
-- carried over. A shop that still has expenses keeps them in the copy of the
-- database taken before this migration, which the opening then keeps apart
-- from the rotation of those copies.
-- +qv KeepBackupIfRows: expenses

-- +goose Up
DROP TABLE expenses;
DROP TABLE expense_categories;

-- +goose Down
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
    extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> ''),
    CHECK (cash_movement_id IS NULL OR payment_method = 'cash')
);

CREATE INDEX expenses_tenant_spent ON expenses (tenant_id, spent_on);
CREATE INDEX expenses_category ON expenses (category_id);
CREATE UNIQUE INDEX expenses_cash_movement ON expenses (cash_movement_id) WHERE cash_movement_id IS NOT NULL;
CREATE INDEX expenses_user ON expenses (user_id);
