-- Extension packages and key-value storage live in the extension database
-- from now on. A migration cannot write to another file: the opening of the
-- store copies these rows there before the main migrations run, whenever it
-- finds these tables (also in a restored backup), so they can go here.

-- +goose Up
DROP TABLE extension_packages;
DROP TABLE extension_storage;

-- +goose Down
CREATE TABLE extension_storage (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    key TEXT NOT NULL CHECK (length(key) BETWEEN 1 AND 256),
    value BLOB NOT NULL,
    rev INTEGER NOT NULL DEFAULT 1 CHECK (rev >= 1),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, key)
) WITHOUT ROWID;

CREATE TABLE extension_packages (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    size INTEGER NOT NULL CHECK (size > 0),
    data BLOB NOT NULL CHECK (length(data) = size),
    PRIMARY KEY (tenant_id, extension_id),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE
);
