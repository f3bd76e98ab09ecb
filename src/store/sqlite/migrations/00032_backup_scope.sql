-- Backups of the extension database are registered too, and a backup may
-- say what it was made for. Existing rows are backups of the data.

-- +goose Up
ALTER TABLE backups ADD COLUMN scope TEXT NOT NULL DEFAULT 'data' CHECK (scope IN ('data', 'extensions'));
ALTER TABLE backups ADD COLUMN note TEXT NOT NULL DEFAULT '';

-- +goose Down
ALTER TABLE backups DROP COLUMN note;
ALTER TABLE backups DROP COLUMN scope;
