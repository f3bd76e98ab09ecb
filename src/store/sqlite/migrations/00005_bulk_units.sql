-- Products sold by the kilogram and the litre: quantities become thousandths
-- of the base unit (thousandths of a piece, grams or millilitres), and
-- products and sale lines get a unit. Stock may go below zero only in bulk
-- units. These two rebuilds are the only ones that change the column order.
--
-- Other tables reference products and sales, so the tables are rebuilt with
-- foreign keys off: with them on, dropping products would set product_id to
-- null in every sale line. The pragma does nothing inside a transaction,
-- which is why this file runs without one of the runner and opens its own.

-- +goose NO TRANSACTION
-- +goose Up
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

CREATE TABLE products_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    sku TEXT NOT NULL,
    price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
    unit TEXT NOT NULL DEFAULT 'pieza' CHECK (unit IN ('pieza', 'kg', 'l')),
    stock_milli INTEGER NOT NULL,
    min_stock_milli INTEGER NOT NULL CHECK (min_stock_milli >= 0),
    target_stock_milli INTEGER NOT NULL DEFAULT 0 CHECK (target_stock_milli >= 0),
    created_at INTEGER NOT NULL,
    CHECK (stock_milli >= 0 OR unit <> 'pieza')
);

INSERT INTO products_new (id, tenant_id, provider_id, name, description, sku, price_cents, unit,
                          stock_milli, min_stock_milli, target_stock_milli, created_at)
SELECT id, tenant_id, provider_id, name, description, sku, price_cents, 'pieza',
       stock * 1000, min_stock * 1000, target_stock * 1000, created_at
FROM products;

CREATE TABLE sale_items_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE CASCADE,
    line INTEGER NOT NULL,
    product_id TEXT REFERENCES products (id) ON DELETE SET NULL,
    product_name TEXT NOT NULL,
    unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
    unit TEXT NOT NULL CHECK (unit IN ('pieza', 'kg', 'l')),
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    subtotal_cents INTEGER NOT NULL CHECK (subtotal_cents >= 0),
    UNIQUE (sale_id, line)
);

INSERT INTO sale_items_new (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
                            unit, quantity_milli, subtotal_cents)
SELECT id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
       'pieza', quantity * 1000, subtotal_cents
FROM sale_items;

DROP TABLE sale_items;
DROP TABLE products;
ALTER TABLE products_new RENAME TO products;
ALTER TABLE sale_items_new RENAME TO sale_items;

CREATE INDEX products_tenant ON products (tenant_id);
CREATE INDEX products_provider ON products (provider_id);
CREATE INDEX sale_items_product ON sale_items (product_id);

-- The pragma only lists orphan rows; a row counted here fails the CHECK and
-- with it the whole file.
CREATE TEMP TABLE bulk_units_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO bulk_units_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE bulk_units_fk_check;

COMMIT;

PRAGMA foreign_keys = ON;

-- +goose Down
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

CREATE TABLE products_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    sku TEXT NOT NULL,
    price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
    stock INTEGER NOT NULL CHECK (stock >= 0),
    min_stock INTEGER NOT NULL CHECK (min_stock >= 0),
    created_at INTEGER NOT NULL,
    target_stock INTEGER NOT NULL DEFAULT 0 CHECK (target_stock >= 0)
);

INSERT INTO products_old (id, tenant_id, provider_id, name, description, sku, price_cents, stock,
                          min_stock, created_at, target_stock)
SELECT id, tenant_id, provider_id, name, description, sku, price_cents, max(stock_milli, 0) / 1000,
       min_stock_milli / 1000, created_at, target_stock_milli / 1000
FROM products;

CREATE TABLE sale_items_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE CASCADE,
    line INTEGER NOT NULL,
    product_id TEXT REFERENCES products (id) ON DELETE SET NULL,
    product_name TEXT NOT NULL,
    unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    subtotal_cents INTEGER NOT NULL CHECK (subtotal_cents >= 0),
    UNIQUE (sale_id, line)
);

INSERT INTO sale_items_old (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
                            quantity, subtotal_cents)
SELECT id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
       max(quantity_milli / 1000, 1), subtotal_cents
FROM sale_items;

DROP TABLE sale_items;
DROP TABLE products;
ALTER TABLE products_old RENAME TO products;
ALTER TABLE sale_items_old RENAME TO sale_items;

CREATE INDEX products_tenant ON products (tenant_id);
CREATE INDEX products_provider ON products (provider_id);
CREATE INDEX sale_items_product ON sale_items (product_id);

COMMIT;

PRAGMA foreign_keys = ON;
