-- Several providers per product, one of them primary, and cost layers that
-- attribute stock to providers. Every product starts linked to its current
-- provider as the primary one, and the stock it holds becomes one layer of
-- that provider; stock that left before this version is not attributed.

-- +goose Up
ALTER TABLE providers ADD COLUMN legal_name TEXT NOT NULL DEFAULT '';

CREATE TABLE product_providers (
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE CASCADE,
    is_primary BOOLEAN NOT NULL DEFAULT FALSE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (product_id, provider_id)
);

CREATE INDEX product_providers_provider ON product_providers (tenant_id, provider_id);
CREATE UNIQUE INDEX product_providers_primary ON product_providers (product_id) WHERE is_primary;

INSERT INTO product_providers (tenant_id, product_id, provider_id, is_primary, created_at)
SELECT tenant_id, id, provider_id, TRUE, created_at
FROM products;

CREATE TABLE stock_layers (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    provider_id TEXT REFERENCES providers (id) ON DELETE RESTRICT,
    movement_id TEXT REFERENCES stock_movements (id) ON DELETE CASCADE,
    qty_in_milli INTEGER NOT NULL CHECK (qty_in_milli > 0),
    remaining_milli INTEGER NOT NULL CHECK (remaining_milli >= 0 AND remaining_milli <= qty_in_milli),
    created_at INTEGER NOT NULL
);

CREATE INDEX stock_layers_open ON stock_layers (tenant_id, product_id, created_at, id) WHERE remaining_milli > 0;
CREATE INDEX stock_layers_provider ON stock_layers (provider_id);
CREATE INDEX stock_layers_movement ON stock_layers (movement_id);

CREATE TABLE stock_draws (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    movement_id TEXT NOT NULL REFERENCES stock_movements (id) ON DELETE CASCADE,
    layer_id TEXT REFERENCES stock_layers (id) ON DELETE SET NULL,
    provider_id TEXT REFERENCES providers (id) ON DELETE RESTRICT,
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    returned_milli INTEGER NOT NULL DEFAULT 0 CHECK (returned_milli >= 0 AND returned_milli <= quantity_milli),
    created_at INTEGER NOT NULL
);

CREATE INDEX stock_draws_movement ON stock_draws (movement_id);
CREATE INDEX stock_draws_layer ON stock_draws (layer_id);
CREATE INDEX stock_draws_provider ON stock_draws (tenant_id, provider_id, created_at);

INSERT INTO stock_layers (id, tenant_id, product_id, provider_id, movement_id, qty_in_milli, remaining_milli,
                          created_at)
SELECT printf('%08llx-%04llx-7%03llx-%04llx-%012llx', t.ms >> 16, t.ms & 65535, abs(random()) % 4096,
              32768 + abs(random()) % 16384, abs(random()) % 281474976710656),
       p.tenant_id, p.id, p.provider_id, NULL, p.stock_milli, p.stock_milli, t.ms
FROM products AS p, (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000 AS ms) AS t
WHERE p.stock_milli > 0;

-- +goose Down
DROP TABLE stock_draws;
DROP TABLE stock_layers;
DROP TABLE product_providers;
ALTER TABLE providers DROP COLUMN legal_name;
