-- The recipe of a kit line as it was sold, so that editing the kit later
-- changes no past sale, return or receipt.

-- +goose Up
CREATE TABLE sale_item_components (
    tenant_id TEXT NOT NULL,
    sale_item_id TEXT NOT NULL REFERENCES sale_items (id) ON DELETE CASCADE,
    line INTEGER NOT NULL CHECK (line > 0),
    component_id TEXT REFERENCES products (id) ON DELETE SET NULL,
    component_name TEXT NOT NULL,
    unit TEXT NOT NULL,
    quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
    unit_cost_cents INTEGER CHECK (unit_cost_cents IS NULL OR unit_cost_cents >= 0),
    PRIMARY KEY (sale_item_id, line)
);

CREATE INDEX sale_item_components_tenant ON sale_item_components (tenant_id, sale_item_id);

-- +goose Down
DROP TABLE sale_item_components;
