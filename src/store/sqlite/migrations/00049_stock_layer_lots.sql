-- Every cost layer is a lot: it gets a lot code ('' = none), an expiry (null
-- = does not expire) and the unit cost of its own entry. Existing layers
-- take the product's current cost (null when it has none).

-- +goose Up
ALTER TABLE stock_layers ADD COLUMN lot_code TEXT NOT NULL DEFAULT '' CHECK (length(lot_code) <= 40);
ALTER TABLE stock_layers ADD COLUMN expires_at INTEGER CHECK (expires_at IS NULL OR expires_at > 0);
ALTER TABLE stock_layers ADD COLUMN cost_cents INTEGER CHECK (cost_cents IS NULL OR cost_cents >= 0);

UPDATE stock_layers
SET cost_cents = (SELECT p.cost_cents FROM products AS p WHERE p.id = stock_layers.product_id);

CREATE INDEX stock_layers_expiring ON stock_layers (tenant_id, expires_at)
    WHERE remaining_milli > 0 AND expires_at IS NOT NULL;

-- +goose Down
DROP INDEX stock_layers_expiring;
ALTER TABLE stock_layers DROP COLUMN cost_cents;
ALTER TABLE stock_layers DROP COLUMN expires_at;
ALTER TABLE stock_layers DROP COLUMN lot_code;
