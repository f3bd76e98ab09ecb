-- Entity schemas and records move to one database file per extension, so the
-- schemas leave this file (their rows are not carried over). What stays is a
-- table that only backup copies of this file fill: one whole entity database
-- per extension.

-- +qv KeepBackupIfRows: extension_entities

-- +goose Up
DROP TABLE extension_entities;

CREATE TABLE extension_databases (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    data BLOB NOT NULL,
    size INTEGER NOT NULL CHECK (size > 0),
    created_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id)
) WITHOUT ROWID;

-- +goose Down
DROP TABLE extension_databases;

CREATE TABLE extension_entities (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    name TEXT NOT NULL CHECK (name <> ''),
    schema TEXT NOT NULL CHECK (json_valid(schema)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, name)
) WITHOUT ROWID;
