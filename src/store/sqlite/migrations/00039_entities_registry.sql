-- The registry of entities that can carry custom fields: the three of the
-- core, written here, and those that extensions register. The entity of a
-- field now references the registry instead of a fixed list, so the field
-- definitions are rebuilt, and their values with them (the values reference
-- the definitions). No other table references either, so the rebuild runs in
-- the runner's transaction with foreign keys on: the triggers that name the
-- values go first, the child table is dropped before its parent, and the
-- reference to the registry has no ON DELETE action, so an entity that has
-- fields cannot be deleted.

-- +goose Up
CREATE TABLE entities (
    id TEXT NOT NULL PRIMARY KEY,
    owner TEXT NOT NULL,
    name TEXT NOT NULL,
    label TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    CHECK ((owner = 'core' AND id = name AND instr(id, '.') = 0)
        OR (owner <> 'core' AND instr(owner, '.') = 0 AND instr(name, '.') = 0 AND length(name) >= 1
            AND id = owner || '.' || name))
);

INSERT INTO entities (id, owner, name, label, created_at)
SELECT core.id, 'core', core.id, core.label, CAST(strftime('%s', 'now') AS INTEGER) * 1000
FROM (SELECT 1 AS position, 'product' AS id, 'Productos' AS label
      UNION ALL SELECT 2, 'customer', 'Clientes'
      UNION ALL SELECT 3, 'provider', 'Proveedores') AS core
ORDER BY core.position;

DROP TRIGGER custom_field_values_provider_deleted;
DROP TRIGGER custom_field_values_product_deleted;

CREATE TABLE custom_field_defs_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL REFERENCES entities (id),
    key TEXT NOT NULL CHECK (length(key) >= 1),
    label TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('text', 'number', 'date', 'boolean', 'two_options', 'list')),
    config TEXT CHECK (config IS NULL OR json_valid(config)),
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    declared_by TEXT CHECK (declared_by IS NULL OR substr(key, 1, length(declared_by) + 1) = declared_by || '.'),
    CHECK ((type IN ('two_options', 'list')) = (config IS NOT NULL)),
    UNIQUE (id, entity)
);

CREATE TABLE custom_field_values_new (
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    value TEXT NOT NULL CHECK (value <> ''),
    PRIMARY KEY (entity, entity_id, field_id),
    FOREIGN KEY (field_id, entity) REFERENCES custom_field_defs_new (id, entity) ON DELETE CASCADE
);

INSERT INTO custom_field_defs_new (id, tenant_id, entity, key, label, type, config, position, created_at,
                                   declared_by)
SELECT id, tenant_id, entity, key, label, type, config, position, created_at, declared_by
FROM custom_field_defs;

INSERT INTO custom_field_values_new (tenant_id, entity, entity_id, field_id, value)
SELECT tenant_id, entity, entity_id, field_id, value
FROM custom_field_values;

DROP TABLE custom_field_values;
DROP TABLE custom_field_defs;
ALTER TABLE custom_field_defs_new RENAME TO custom_field_defs;
ALTER TABLE custom_field_values_new RENAME TO custom_field_values;

CREATE UNIQUE INDEX custom_field_defs_key ON custom_field_defs (tenant_id, entity, key);
CREATE UNIQUE INDEX custom_field_defs_label ON custom_field_defs (tenant_id, entity, label COLLATE NOCASE);
CREATE INDEX custom_field_defs_declared_by ON custom_field_defs (tenant_id, declared_by)
    WHERE declared_by IS NOT NULL;
CREATE INDEX custom_field_values_field_value ON custom_field_values (field_id, value);

-- +goose StatementBegin
CREATE TRIGGER custom_field_values_provider_deleted AFTER DELETE ON providers
BEGIN
    DELETE FROM custom_field_values WHERE entity = 'provider' AND entity_id = OLD.id;
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER custom_field_values_product_deleted AFTER DELETE ON products
BEGIN
    DELETE FROM custom_field_values WHERE entity = 'product' AND entity_id = OLD.id;
END;
-- +goose StatementEnd

-- +goose Down
DROP TRIGGER custom_field_values_product_deleted;
DROP TRIGGER custom_field_values_provider_deleted;

CREATE TABLE custom_field_defs_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL CHECK (entity IN ('product', 'customer', 'provider')),
    key TEXT NOT NULL CHECK (length(key) >= 1),
    label TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('text', 'number', 'date', 'boolean', 'two_options', 'list')),
    config TEXT CHECK (config IS NULL OR json_valid(config)),
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    declared_by TEXT CHECK (declared_by IS NULL OR substr(key, 1, length(declared_by) + 1) = declared_by || '.'),
    CHECK ((type IN ('two_options', 'list')) = (config IS NOT NULL)),
    UNIQUE (id, entity)
);

CREATE TABLE custom_field_values_old (
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    value TEXT NOT NULL CHECK (value <> ''),
    PRIMARY KEY (entity, entity_id, field_id),
    FOREIGN KEY (field_id, entity) REFERENCES custom_field_defs_old (id, entity) ON DELETE CASCADE
);

INSERT INTO custom_field_defs_old
SELECT * FROM custom_field_defs WHERE entity IN ('product', 'customer', 'provider');

INSERT INTO custom_field_values_old
SELECT * FROM custom_field_values WHERE entity IN ('product', 'customer', 'provider');

DROP TABLE custom_field_values;
DROP TABLE custom_field_defs;
ALTER TABLE custom_field_defs_old RENAME TO custom_field_defs;
ALTER TABLE custom_field_values_old RENAME TO custom_field_values;

CREATE UNIQUE INDEX custom_field_defs_key ON custom_field_defs (tenant_id, entity, key);
CREATE UNIQUE INDEX custom_field_defs_label ON custom_field_defs (tenant_id, entity, label COLLATE NOCASE);
CREATE INDEX custom_field_defs_declared_by ON custom_field_defs (tenant_id, declared_by)
    WHERE declared_by IS NOT NULL;
CREATE INDEX custom_field_values_field_value ON custom_field_values (field_id, value);

-- +goose StatementBegin
CREATE TRIGGER custom_field_values_provider_deleted AFTER DELETE ON providers
BEGIN
    DELETE FROM custom_field_values WHERE entity = 'provider' AND entity_id = OLD.id;
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER custom_field_values_product_deleted AFTER DELETE ON products
BEGIN
    DELETE FROM custom_field_values WHERE entity = 'product' AND entity_id = OLD.id;
END;
-- +goose StatementEnd

DROP TABLE entities;
