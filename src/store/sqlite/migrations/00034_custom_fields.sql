-- Custom fields on products, customers and providers. The provider fields
-- move into them with their ids and values (empty values are not stored).
--
-- Every field has a stable key for the code of extensions. The keys of the
-- moved fields are derived from their labels here, in SQL, so that the
-- result never depends on the program that opens the file:
--   1. á é í ó ú ü ñ ç and their capitals become a e i o u u n c, and
--      ASCII letters become lower case;
--   2. a-z and 0-9 are kept; any run of other characters becomes one "_",
--      except at the start;
--   3. without trailing "_", cut to 32 characters, without trailing "_"
--      again; an empty result becomes "field";
--   4. fields of one tenant that reach the same key, in the order of
--      position, creation time and id: the first keeps it, the n-th gets it
--      cut to 32 - (1 + digits of n) characters followed by "_" and n;
--   5. keys still shared after that (a label that already ended in "_2")
--      keep 23 characters, "_" and the last 8 characters of the field's id,
--      all but the first of them.
--
-- Products and providers are deleted for good, so triggers remove the values
-- of a deleted row; customers are only archived and keep theirs. A rebuild of
-- products or providers loses these triggers and must create them again.

-- +goose Up
CREATE TABLE custom_field_defs (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL CHECK (entity IN ('product', 'customer', 'provider')),
    key TEXT NOT NULL CHECK (length(key) >= 1),
    label TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('text', 'number', 'date', 'boolean', 'two_options', 'list')),
    config TEXT CHECK (config IS NULL OR json_valid(config)),
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    CHECK ((type IN ('two_options', 'list')) = (config IS NOT NULL)),
    UNIQUE (id, entity)
);

-- The composite reference makes a value's entity always its field's.
CREATE TABLE custom_field_values (
    tenant_id TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_id TEXT NOT NULL,
    value TEXT NOT NULL CHECK (value <> ''),
    PRIMARY KEY (entity, entity_id, field_id),
    FOREIGN KEY (field_id, entity) REFERENCES custom_field_defs (id, entity) ON DELETE CASCADE
);

CREATE INDEX custom_field_values_field_value ON custom_field_values (field_id, value);

-- The id stands in for the key until the keys are derived below.
INSERT INTO custom_field_defs (id, tenant_id, entity, key, label, type, config, position, created_at)
SELECT id, tenant_id, 'provider', id, label, type, NULL, position, created_at
FROM provider_field_defs;

WITH RECURSIVE
    folded (id, s) AS (
        SELECT id,
               replace(replace(replace(replace(replace(replace(replace(replace(
               replace(replace(replace(replace(replace(replace(replace(replace(label,
                   'á', 'a'), 'é', 'e'), 'í', 'i'), 'ó', 'o'), 'ú', 'u'), 'ü', 'u'), 'ñ', 'n'), 'ç', 'c'),
                   'Á', 'a'), 'É', 'e'), 'Í', 'i'), 'Ó', 'o'), 'Ú', 'u'), 'Ü', 'u'), 'Ñ', 'n'), 'Ç', 'c')
        FROM custom_field_defs
    ),
    walk (id, s, i, c, out) AS (
        SELECT id, s, 1, unicode(substr(s, 1, 1)), '' FROM folded
        UNION ALL
        SELECT id, s, i + 1, unicode(substr(s, i + 1, 1)),
               CASE
                   WHEN c BETWEEN 97 AND 122 OR c BETWEEN 48 AND 57 THEN out || char(c)
                   WHEN c BETWEEN 65 AND 90 THEN out || char(c + 32)
                   WHEN out <> '' AND substr(out, -1) <> '_' THEN out || '_'
                   ELSE out
               END
        FROM walk
        WHERE i <= length(s)
    ),
    bases (id, base) AS (
        SELECT id, coalesce(nullif(rtrim(substr(rtrim(out, '_'), 1, 32), '_'), ''), 'field')
        FROM walk
        WHERE i > length(s)
    ),
    numbered (id, base, n) AS (
        SELECT b.id, b.base,
               row_number() OVER (PARTITION BY d.tenant_id, b.base ORDER BY d.position, d.created_at, d.id)
        FROM bases AS b
        JOIN custom_field_defs AS d ON d.id = b.id
    )
UPDATE custom_field_defs
SET key = CASE
              WHEN numbered.n = 1 THEN numbered.base
              ELSE substr(numbered.base, 1, 32 - (1 + length(numbered.n))) || '_' || numbered.n
          END
FROM numbered
WHERE numbered.id = custom_field_defs.id;

UPDATE custom_field_defs
SET key = substr(custom_field_defs.key, 1, 23) || '_' || substr(custom_field_defs.id, -8)
FROM (SELECT id,
             row_number() OVER (PARTITION BY tenant_id, entity, key ORDER BY position, created_at, id) AS n
      FROM custom_field_defs) AS shared
WHERE shared.id = custom_field_defs.id AND shared.n > 1;

CREATE UNIQUE INDEX custom_field_defs_key ON custom_field_defs (tenant_id, entity, key);
CREATE UNIQUE INDEX custom_field_defs_label ON custom_field_defs (tenant_id, entity, label COLLATE NOCASE);

INSERT INTO custom_field_values (tenant_id, entity, entity_id, field_id, value)
SELECT tenant_id, 'provider', provider_id, field_id, value
FROM provider_field_values
WHERE value <> '';

DROP TABLE provider_field_values;
DROP TABLE provider_field_defs;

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

CREATE TABLE provider_field_defs (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    label TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('text', 'number', 'date')),
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE UNIQUE INDEX provider_field_defs_label ON provider_field_defs (tenant_id, label COLLATE NOCASE);

CREATE TABLE provider_field_values (
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE CASCADE,
    field_id TEXT NOT NULL REFERENCES provider_field_defs (id) ON DELETE CASCADE,
    tenant_id TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (provider_id, field_id)
);

CREATE INDEX provider_field_values_field ON provider_field_values (field_id);

INSERT INTO provider_field_defs (id, tenant_id, label, type, position, created_at)
SELECT id, tenant_id, label, type, position, created_at
FROM custom_field_defs
WHERE entity = 'provider' AND type IN ('text', 'number', 'date');

INSERT INTO provider_field_values (provider_id, field_id, tenant_id, value)
SELECT v.entity_id, v.field_id, v.tenant_id, v.value
FROM custom_field_values AS v
JOIN provider_field_defs AS d ON d.id = v.field_id
WHERE v.entity = 'provider';

DROP TABLE custom_field_values;
DROP TABLE custom_field_defs;
