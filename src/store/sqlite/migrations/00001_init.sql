-- The first schema of the shop: users, providers, products, bar codes, sales
-- with their lines, and the settings of each tenant. Ids are version-7 UUIDs
-- made by the application, every table carries tenant_id, money is in cents
-- and times in Unix milliseconds.

-- +goose Up
CREATE TABLE users (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_name TEXT NOT NULL,
    full_name TEXT NOT NULL,
    hash TEXT NOT NULL,
    is_admin BOOLEAN NOT NULL DEFAULT FALSE,
    created_at INTEGER NOT NULL,
    UNIQUE (tenant_id, user_name)
);

CREATE TABLE providers (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    name TEXT NOT NULL,
    phone TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE INDEX providers_tenant ON providers (tenant_id);

CREATE TABLE products (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE RESTRICT,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    sku TEXT NOT NULL,
    price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
    stock INTEGER NOT NULL CHECK (stock >= 0),
    min_stock INTEGER NOT NULL CHECK (min_stock >= 0),
    created_at INTEGER NOT NULL
);

CREATE INDEX products_tenant ON products (tenant_id);
CREATE INDEX products_provider ON products (provider_id);

CREATE TABLE bar_codes (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    name TEXT NOT NULL,
    tag TEXT NOT NULL,
    value TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE INDEX bar_codes_tenant ON bar_codes (tenant_id);

-- A sale is a receipt: voiding marks it and deletes nothing.
CREATE TABLE sales (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
    voided_at INTEGER,
    voided_by TEXT REFERENCES users (id) ON DELETE RESTRICT,
    CHECK ((voided_at IS NULL) = (voided_by IS NULL))
);

CREATE INDEX sales_tenant_created ON sales (tenant_id, created_at);
CREATE INDEX sales_user ON sales (user_id);
CREATE INDEX sales_voided_by ON sales (voided_by);

-- Name and unit price are frozen at sale time, so the product may be deleted
-- later; its product_id then becomes null.
CREATE TABLE sale_items (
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

CREATE INDEX sale_items_product ON sale_items (product_id);

CREATE TABLE settings (
    tenant_id TEXT NOT NULL PRIMARY KEY,
    store_name TEXT NOT NULL,
    printer_ip TEXT NOT NULL,
    timezone TEXT NOT NULL
);

-- +goose Down
DROP TABLE settings;
DROP TABLE sale_items;
DROP TABLE sales;
DROP TABLE bar_codes;
DROP TABLE products;
DROP TABLE providers;
DROP TABLE users;
