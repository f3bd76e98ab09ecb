-- One reference picture per product, as two JPEG blobs. The product keeps
-- the version of its image (0 = none), so reading products never touches
-- the blobs.

-- +goose Up
ALTER TABLE products ADD COLUMN image_version INTEGER NOT NULL DEFAULT 0;

CREATE TABLE product_images (
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    full_jpeg BLOB NOT NULL,
    thumb_jpeg BLOB NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, product_id)
);

-- +goose Down
DROP TABLE product_images;
ALTER TABLE products DROP COLUMN image_version;
