-- The cost of a product from each of its providers (null = not captured; 0
-- is a valid cost). Existing links take the product's current cost.

-- +goose Up
ALTER TABLE product_providers ADD COLUMN cost_cents INTEGER CHECK (cost_cents IS NULL OR cost_cents >= 0);

UPDATE product_providers
SET cost_cents = (SELECT p.cost_cents FROM products AS p WHERE p.id = product_providers.product_id);

-- +goose Down
ALTER TABLE product_providers DROP COLUMN cost_cents;
