-- One reference picture per presentation, stored like the product images.

-- +goose Up
ALTER TABLE product_presentations ADD COLUMN image_version INTEGER NOT NULL DEFAULT 0;

CREATE TABLE presentation_images (
    tenant_id TEXT NOT NULL,
    presentation_id TEXT NOT NULL REFERENCES product_presentations (id) ON DELETE CASCADE,
    full_jpeg BLOB NOT NULL,
    thumb_jpeg BLOB NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, presentation_id)
);

-- +goose Down
DROP TABLE presentation_images;
ALTER TABLE product_presentations DROP COLUMN image_version;
