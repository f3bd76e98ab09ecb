-- Key-value storage of each extension. There is no foreign key to the
-- registry, so the data of an uninstalled extension survive and come back
-- with a reinstall of the same id.

-- +goose Up
CREATE TABLE extension_storage (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    key TEXT NOT NULL CHECK (length(key) BETWEEN 1 AND 256),
    value BLOB NOT NULL,
    rev INTEGER NOT NULL DEFAULT 1 CHECK (rev >= 1),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, key)
) WITHOUT ROWID;

-- +goose Down
DROP TABLE extension_storage;
