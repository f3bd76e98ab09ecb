-- The extension that declares a field (null for the shop's own fields). The
-- key of a field declared by extension x must begin with x and a dot; it is
-- compared with substr because "_" and "%" are wildcards of LIKE. No foreign
-- key: uninstalling an extension decides itself what becomes of its fields.

-- +goose Up
ALTER TABLE custom_field_defs ADD COLUMN declared_by TEXT
    CHECK (declared_by IS NULL OR substr(key, 1, length(declared_by) + 1) = declared_by || '.');

CREATE INDEX custom_field_defs_declared_by ON custom_field_defs (tenant_id, declared_by)
    WHERE declared_by IS NOT NULL;

-- +goose Down
DROP INDEX custom_field_defs_declared_by;
ALTER TABLE custom_field_defs DROP COLUMN declared_by;
