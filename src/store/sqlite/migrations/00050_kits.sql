-- Kits: a product made of other products, stored as a product of kind 'kit'
-- with its recipe, one row per component and the quantity one kit holds. A
-- kit never contains itself, and a product used in a kit cannot be deleted.

-- +goose Up
ALTER TABLE products ADD COLUMN kind TEXT NOT NULL DEFAULT 'simple' CHECK (kind IN ('simple', 'kit'));

CREATE TABLE kit_components (
    tenant_id TEXT NOT NULL,
    kit_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    component_id TEXT NOT NULL REFERENCES products (id) ON DELETE RESTRICT,
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    PRIMARY KEY (kit_id, component_id),
    CHECK (kit_id <> component_id)
);

CREATE INDEX kit_components_component ON kit_components (tenant_id, component_id);

-- +goose Down
DROP TABLE kit_components;
ALTER TABLE products DROP COLUMN kind;
