-- The product's id in an integrating system: null when there is none (the
-- empty text is refused, so the unique index sees only null or a value),
-- compared byte for byte.

-- +goose Up
ALTER TABLE products ADD COLUMN external_id TEXT CHECK (external_id <> '');

CREATE UNIQUE INDEX products_tenant_external_id ON products (tenant_id, external_id)
    WHERE external_id IS NOT NULL;

-- +goose Down
DROP INDEX products_tenant_external_id;
ALTER TABLE products DROP COLUMN external_id;
