-- The shop's logo, one PNG per tenant. The settings keep its version (0 =
-- no logo), so reading them never touches the logo's bytes.

-- +goose Up
ALTER TABLE settings ADD COLUMN logo_version INTEGER NOT NULL DEFAULT 0;

CREATE TABLE store_logo (
    tenant_id TEXT NOT NULL PRIMARY KEY,
    png BLOB NOT NULL,
    updated_at INTEGER NOT NULL
);

-- +goose Down
DROP TABLE store_logo;
ALTER TABLE settings DROP COLUMN logo_version;
