-- Every stored code becomes English; texts read by people stay Spanish. The
-- unit 'pieza' becomes 'piece' and the user kind 'cajero' becomes 'cashier',
-- which changes a CHECK and a DEFAULT, so products, sale_items,
-- purchase_items and users are rebuilt with their columns in the same order.
-- The shortcut of the customer payment gets its new action key, and stored
-- events and idempotent answers that carry the old unit follow, so pending
-- deliveries and replays see the new values. Data that extensions keep in
-- their own storage are not touched.
--
-- Many tables reference products and users, so the rebuild runs with foreign
-- keys off in a transaction this file opens itself.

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
    unit TEXT NOT NULL DEFAULT 'piece' CHECK (unit IN ('piece', 'kg', 'l')),
    stock_milli INTEGER NOT NULL,
    min_stock_milli INTEGER NOT NULL CHECK (min_stock_milli >= 0),
    target_stock_milli INTEGER NOT NULL DEFAULT 0 CHECK (target_stock_milli >= 0),
    created_at INTEGER NOT NULL,
    cost_cents INTEGER CHECK (cost_cents >= 0),
    external_id TEXT CHECK (external_id <> ''),
    image_version INTEGER NOT NULL DEFAULT 0,
    CHECK (stock_milli >= 0 OR unit <> 'piece')
);

INSERT INTO products_new (id, tenant_id, provider_id, name, description, sku, price_cents, unit, stock_milli,
                          min_stock_milli, target_stock_milli, created_at, cost_cents, external_id, image_version)
SELECT id, tenant_id, provider_id, name, description, sku, price_cents,
       CASE unit WHEN 'pieza' THEN 'piece' ELSE unit END, stock_milli,
       min_stock_milli, target_stock_milli, created_at, cost_cents, external_id, image_version
FROM products;

CREATE TABLE sale_items_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE CASCADE,
    line INTEGER NOT NULL,
    product_id TEXT REFERENCES products (id) ON DELETE SET NULL,
    product_name TEXT NOT NULL,
    unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
    unit TEXT NOT NULL CHECK (unit IN ('piece', 'kg', 'l')),
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    subtotal_cents INTEGER NOT NULL CHECK (subtotal_cents >= 0),
    presentation_id TEXT REFERENCES product_presentations (id) ON DELETE SET NULL,
    presentation_name TEXT NOT NULL DEFAULT '',
    presentation_count INTEGER NOT NULL DEFAULT 0 CHECK (presentation_count >= 0),
    unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0),
    cost_cents INTEGER CHECK (cost_cents >= 0),
    UNIQUE (sale_id, line)
);

INSERT INTO sale_items_new (id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents, unit,
                            quantity_milli, subtotal_cents, presentation_id, presentation_name,
                            presentation_count, unit_cost_cents, cost_cents)
SELECT id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
       CASE unit WHEN 'pieza' THEN 'piece' ELSE unit END,
       quantity_milli, subtotal_cents, presentation_id, presentation_name,
       presentation_count, unit_cost_cents, cost_cents
FROM sale_items;

CREATE TABLE purchase_items_new (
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

INSERT INTO purchase_items_new (id, tenant_id, purchase_id, line, product_id, product_name, unit,
                                presentation_id, presentation_name, presentation_count, quantity_milli,
                                subtotal_cents, unit_cost_cents)
SELECT id, tenant_id, purchase_id, line, product_id, product_name,
       CASE unit WHEN 'pieza' THEN 'piece' ELSE unit END,
       presentation_id, presentation_name, presentation_count, quantity_milli,
       subtotal_cents, unit_cost_cents
FROM purchase_items;

CREATE TABLE users_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_name TEXT NOT NULL,
    full_name TEXT NOT NULL,
    hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    kind TEXT NOT NULL DEFAULT 'cashier' CHECK (kind IN ('admin', 'cashier', 'system')),
    UNIQUE (tenant_id, user_name)
);

INSERT INTO users_new (id, tenant_id, user_name, full_name, hash, created_at, kind)
SELECT id, tenant_id, user_name, full_name, hash, created_at,
       CASE kind WHEN 'cajero' THEN 'cashier' ELSE kind END
FROM users;

DROP TABLE purchase_items;
DROP TABLE sale_items;
DROP TABLE products;
DROP TABLE users;
ALTER TABLE products_new RENAME TO products;
ALTER TABLE sale_items_new RENAME TO sale_items;
ALTER TABLE purchase_items_new RENAME TO purchase_items;
ALTER TABLE users_new RENAME TO users;

CREATE INDEX products_tenant ON products (tenant_id);
CREATE INDEX products_provider ON products (provider_id);
CREATE UNIQUE INDEX products_tenant_external_id ON products (tenant_id, external_id)
    WHERE external_id IS NOT NULL;
CREATE INDEX sale_items_product ON sale_items (product_id);
CREATE INDEX sale_items_presentation ON sale_items (presentation_id);
CREATE INDEX purchase_items_product ON purchase_items (product_id);
CREATE INDEX purchase_items_presentation ON purchase_items (presentation_id);
CREATE UNIQUE INDEX users_system ON users (tenant_id) WHERE kind = 'system';

UPDATE user_shortcuts SET action = 'customer-payment' WHERE action = 'abono';

UPDATE event_outbox
SET data = replace(data, '"unit":"pieza"', '"unit":"piece"')
WHERE instr(data, '"unit":"pieza"') > 0;

UPDATE extension_action_log
SET response = replace(response, '"unit":"pieza"', '"unit":"piece"')
WHERE instr(response, '"unit":"pieza"') > 0;

CREATE TEMP TABLE english_values_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO english_values_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE english_values_fk_check;

COMMIT;

PRAGMA foreign_keys = ON;

-- +goose Down
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

UPDATE extension_action_log
SET response = replace(response, '"unit":"piece"', '"unit":"pieza"')
WHERE instr(response, '"unit":"piece"') > 0;

UPDATE event_outbox
SET data = replace(data, '"unit":"piece"', '"unit":"pieza"')
WHERE instr(data, '"unit":"piece"') > 0;

UPDATE user_shortcuts SET action = 'abono' WHERE action = 'customer-payment';

CREATE TABLE products_old (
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
    cost_cents INTEGER CHECK (cost_cents >= 0),
    external_id TEXT CHECK (external_id <> ''),
    image_version INTEGER NOT NULL DEFAULT 0,
    CHECK (stock_milli >= 0 OR unit <> 'pieza')
);

INSERT INTO products_old
SELECT id, tenant_id, provider_id, name, description, sku, price_cents,
       CASE unit WHEN 'piece' THEN 'pieza' ELSE unit END, stock_milli,
       min_stock_milli, target_stock_milli, created_at, cost_cents, external_id, image_version
FROM products;

CREATE TABLE sale_items_old (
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
    presentation_id TEXT REFERENCES product_presentations (id) ON DELETE SET NULL,
    presentation_name TEXT NOT NULL DEFAULT '',
    presentation_count INTEGER NOT NULL DEFAULT 0 CHECK (presentation_count >= 0),
    unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0),
    cost_cents INTEGER CHECK (cost_cents >= 0),
    UNIQUE (sale_id, line)
);

INSERT INTO sale_items_old
SELECT id, tenant_id, sale_id, line, product_id, product_name, unit_price_cents,
       CASE unit WHEN 'piece' THEN 'pieza' ELSE unit END,
       quantity_milli, subtotal_cents, presentation_id, presentation_name,
       presentation_count, unit_cost_cents, cost_cents
FROM sale_items;

CREATE TABLE purchase_items_old (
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

INSERT INTO purchase_items_old
SELECT id, tenant_id, purchase_id, line, product_id, product_name,
       CASE unit WHEN 'piece' THEN 'pieza' ELSE unit END,
       presentation_id, presentation_name, presentation_count, quantity_milli,
       subtotal_cents, unit_cost_cents
FROM purchase_items;

CREATE TABLE users_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_name TEXT NOT NULL,
    full_name TEXT NOT NULL,
    hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    kind TEXT NOT NULL DEFAULT 'cajero' CHECK (kind IN ('admin', 'cajero', 'system')),
    UNIQUE (tenant_id, user_name)
);

INSERT INTO users_old
SELECT id, tenant_id, user_name, full_name, hash, created_at,
       CASE kind WHEN 'cashier' THEN 'cajero' ELSE kind END
FROM users;

DROP TABLE purchase_items;
DROP TABLE sale_items;
DROP TABLE products;
DROP TABLE users;
ALTER TABLE products_old RENAME TO products;
ALTER TABLE sale_items_old RENAME TO sale_items;
ALTER TABLE purchase_items_old RENAME TO purchase_items;
ALTER TABLE users_old RENAME TO users;

CREATE INDEX products_tenant ON products (tenant_id);
CREATE INDEX products_provider ON products (provider_id);
CREATE UNIQUE INDEX products_tenant_external_id ON products (tenant_id, external_id)
    WHERE external_id IS NOT NULL;
CREATE INDEX sale_items_product ON sale_items (product_id);
CREATE INDEX sale_items_presentation ON sale_items (presentation_id);
CREATE INDEX purchase_items_product ON purchase_items (product_id);
CREATE INDEX purchase_items_presentation ON purchase_items (presentation_id);
CREATE UNIQUE INDEX users_system ON users (tenant_id) WHERE kind = 'system';

COMMIT;

PRAGMA foreign_keys = ON;
