-- Cost and the stock ledger. Products get a weighted average cost (null =
-- not captured, which is not the same as 0), sale lines freeze the cost at
-- sale time, and every change of stock or cost is one row of
-- stock_movements. Each product that holds stock starts its ledger with one
-- 'initial' movement of its whole stock, attributed to the tenant's first
-- administrator (none when the tenant has no administrator).

-- +goose Up
ALTER TABLE products ADD COLUMN cost_cents INTEGER CHECK (cost_cents >= 0);

ALTER TABLE sale_items ADD COLUMN unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0);
ALTER TABLE sale_items ADD COLUMN cost_cents INTEGER CHECK (cost_cents >= 0);

CREATE TABLE stock_movements (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('initial', 'sale', 'void', 'purchase', 'waste', 'adjust', 'count', 'cost')),
    delta_milli INTEGER NOT NULL CHECK (delta_milli <> 0 OR kind = 'cost'),
    unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0),
    stock_after_milli INTEGER NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    ref_id TEXT,
    user_id TEXT REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    CHECK (kind <> 'cost' OR delta_milli = 0)
);

CREATE INDEX stock_movements_product ON stock_movements (tenant_id, product_id, created_at);
CREATE INDEX stock_movements_kind ON stock_movements (tenant_id, kind, created_at);
CREATE INDEX stock_movements_user ON stock_movements (user_id);

-- Ids are version-7 UUIDs of the migration time: 48 bits of milliseconds,
-- the version digit, then random bits with the variant bits 10.
INSERT INTO stock_movements (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents,
                             stock_after_milli, reason, ref_id, user_id, created_at)
SELECT printf('%08llx-%04llx-7%03llx-%04llx-%012llx', t.ms >> 16, t.ms & 65535, abs(random()) % 4096,
              32768 + abs(random()) % 16384, abs(random()) % 281474976710656),
       p.tenant_id, p.id, 'initial', p.stock_milli, NULL, p.stock_milli, 'Existencia al activar el kárdex', NULL,
       (SELECT u.id FROM users AS u
        WHERE u.tenant_id = p.tenant_id AND u.is_admin
        ORDER BY u.created_at, u.id
        LIMIT 1),
       t.ms
FROM products AS p, (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000 AS ms) AS t
WHERE p.stock_milli <> 0;

-- +goose Down
DROP TABLE stock_movements;
ALTER TABLE sale_items DROP COLUMN cost_cents;
ALTER TABLE sale_items DROP COLUMN unit_cost_cents;
ALTER TABLE products DROP COLUMN cost_cents;
