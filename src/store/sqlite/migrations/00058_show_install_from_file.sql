-- Whether the extensions screen offers installing from a file; off, also
-- for existing shops.

-- +goose Up
ALTER TABLE settings ADD COLUMN show_install_from_file BOOLEAN NOT NULL DEFAULT 0;

-- +goose Down
ALTER TABLE settings DROP COLUMN show_install_from_file;
