-- An extension's entity database: the current schema of each of its entities,
-- as JSON. The tables of entity records are built from these schemas at run
-- time, never here.

-- +goose Up
CREATE TABLE extension_entities (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    name TEXT NOT NULL CHECK (name <> ''),
    schema TEXT NOT NULL CHECK (json_valid(schema)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, name)
) WITHOUT ROWID;

-- +goose Down
DROP TABLE extension_entities;
