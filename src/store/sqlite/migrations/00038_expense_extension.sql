-- The extension that recorded an expense.

-- +goose Up
ALTER TABLE expenses ADD COLUMN extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> '');

-- +goose Down
ALTER TABLE expenses DROP COLUMN extension_id;
