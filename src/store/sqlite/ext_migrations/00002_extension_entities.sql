-- The schemas of the entities extensions declare, one row per entity, kept
-- as JSON.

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
