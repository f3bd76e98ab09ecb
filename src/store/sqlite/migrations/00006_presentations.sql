-- Presentations: boxes, packs and sacks of a product, each with its own
-- price and bar code. The stock stays one number per product; selling a
-- presentation takes count times factor off it.

-- +goose Up
CREATE TABLE product_presentations (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    factor_milli INTEGER NOT NULL CHECK (factor_milli > 0),
    price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
    barcode TEXT NOT NULL DEFAULT '',
    for_purchase INTEGER NOT NULL DEFAULT 0 CHECK (for_purchase IN (0, 1)),
    created_at INTEGER NOT NULL
);

CREATE INDEX product_presentations_product ON product_presentations (product_id);
CREATE UNIQUE INDEX product_presentations_barcode ON product_presentations (tenant_id, barcode)
    WHERE barcode <> '';
CREATE UNIQUE INDEX product_presentations_for_purchase ON product_presentations (product_id)
    WHERE for_purchase = 1;

ALTER TABLE sale_items ADD COLUMN presentation_id TEXT REFERENCES product_presentations (id) ON DELETE SET NULL;
ALTER TABLE sale_items ADD COLUMN presentation_name TEXT NOT NULL DEFAULT '';
ALTER TABLE sale_items ADD COLUMN presentation_count INTEGER NOT NULL DEFAULT 0 CHECK (presentation_count >= 0);

CREATE INDEX sale_items_presentation ON sale_items (presentation_id);

-- +goose Down
DROP INDEX sale_items_presentation;
ALTER TABLE sale_items DROP COLUMN presentation_count;
ALTER TABLE sale_items DROP COLUMN presentation_name;
ALTER TABLE sale_items DROP COLUMN presentation_id;
DROP TABLE product_presentations;
