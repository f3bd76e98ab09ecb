-- An extension registered from a backup of the extension database without
-- being installed stays marked for review until the administrator activates
-- it or decides one of its permissions.

-- +goose Up
ALTER TABLE extensions ADD COLUMN review_pending BOOLEAN NOT NULL DEFAULT 0;

-- +goose Down
ALTER TABLE extensions DROP COLUMN review_pending;
