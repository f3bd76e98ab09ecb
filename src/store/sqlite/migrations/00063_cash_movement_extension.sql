-- The extension that recorded a cash movement, so that an extension may
-- remove only the movements it put in. No foreign key: the movement outlives
-- the extension. Movements of the shop's own work (and those recorded before)
-- have none.

-- +goose Up
ALTER TABLE cash_movements ADD COLUMN extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> '');

-- +goose Down
ALTER TABLE cash_movements DROP COLUMN extension_id;
