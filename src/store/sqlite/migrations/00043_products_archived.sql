-- A product stops being sold without losing anything: an archived product
-- keeps its stock, costs, layers, providers, presentations and history.
-- Null means on sale.

-- +goose Up
ALTER TABLE products ADD COLUMN archived_at INTEGER;

-- +goose Down
ALTER TABLE products DROP COLUMN archived_at;
