-- The stock a product is restocked up to; 0 means not set.

-- +goose Up
ALTER TABLE products ADD COLUMN target_stock INTEGER NOT NULL DEFAULT 0 CHECK (target_stock >= 0);

-- +goose Down
ALTER TABLE products DROP COLUMN target_stock;
