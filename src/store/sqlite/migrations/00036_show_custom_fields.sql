-- Whether the screens show custom fields. Shops that already have fields
-- keep seeing them.

-- +goose Up
ALTER TABLE settings ADD COLUMN show_custom_fields BOOLEAN NOT NULL DEFAULT 0;

UPDATE settings
SET show_custom_fields = 1
WHERE EXISTS (SELECT 1 FROM custom_field_defs AS d WHERE d.tenant_id = settings.tenant_id);

-- +goose Down
ALTER TABLE settings DROP COLUMN show_custom_fields;
