-- The extension database: what belongs to extensions rather than to the shop.
-- extension_packages keeps every installed package file whole, by the SHA-256
-- of its bytes; extension_storage is each extension's key-value storage (no
-- reference to the registry: the data may outlive an uninstall); and
-- extension_index records which package and version each installed extension
-- had, so a backup of this file alone tells what was installed.

-- +goose Up
CREATE TABLE extension_packages (
    tenant_id TEXT NOT NULL,
    sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
    size INTEGER NOT NULL CHECK (size > 0),
    data BLOB NOT NULL CHECK (length(data) = size),
    created_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, sha256)
) WITHOUT ROWID;

CREATE TABLE extension_storage (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    key TEXT NOT NULL CHECK (length(key) BETWEEN 1 AND 256),
    value BLOB NOT NULL,
    rev INTEGER NOT NULL DEFAULT 1 CHECK (rev >= 1),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, key)
) WITHOUT ROWID;

CREATE TABLE extension_index (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    package_sha256 TEXT NOT NULL CHECK (length(package_sha256) = 64),
    version TEXT NOT NULL CHECK (version <> ''),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id)
) WITHOUT ROWID;

-- +goose Down
DROP TABLE extension_index;
DROP TABLE extension_storage;
DROP TABLE extension_packages;
