-- Providers get contact data and a tax id, plus fields of the shop's own
-- making (label and type per tenant, one value per provider and field).

-- +goose Up
ALTER TABLE providers ADD COLUMN email TEXT NOT NULL DEFAULT '';
ALTER TABLE providers ADD COLUMN rfc TEXT NOT NULL DEFAULT '';
ALTER TABLE providers ADD COLUMN note TEXT NOT NULL DEFAULT '';

-- The tax id is unique per tenant, except the empty one and the generic tax
-- id of the general public, which several informal providers share.
CREATE UNIQUE INDEX providers_tenant_rfc ON providers (tenant_id, rfc)
    WHERE rfc <> '' AND rfc <> 'XAXX010101000';

CREATE TABLE provider_field_defs (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    label TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('text', 'number', 'date')),
    position INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE UNIQUE INDEX provider_field_defs_label ON provider_field_defs (tenant_id, label COLLATE NOCASE);

-- An empty value is not stored: its row is deleted.
CREATE TABLE provider_field_values (
    provider_id TEXT NOT NULL REFERENCES providers (id) ON DELETE CASCADE,
    field_id TEXT NOT NULL REFERENCES provider_field_defs (id) ON DELETE CASCADE,
    tenant_id TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (provider_id, field_id)
);

CREATE INDEX provider_field_values_field ON provider_field_values (field_id);

-- +goose Down
DROP TABLE provider_field_values;
DROP TABLE provider_field_defs;
DROP INDEX providers_tenant_rfc;
ALTER TABLE providers DROP COLUMN note;
ALTER TABLE providers DROP COLUMN rfc;
ALTER TABLE providers DROP COLUMN email;
