-- The user's kind replaces the administrator flag. Other tables reference
-- users, so the column is added and the flag dropped in place instead of
-- rebuilding the table. At most one system user per tenant, whatever its
-- name.

-- +goose Up
ALTER TABLE users ADD COLUMN kind TEXT NOT NULL DEFAULT 'cajero' CHECK (kind IN ('admin', 'cajero', 'system'));

UPDATE users SET kind = CASE WHEN is_admin THEN 'admin' ELSE 'cajero' END;

ALTER TABLE users DROP COLUMN is_admin;

CREATE UNIQUE INDEX users_system ON users (tenant_id) WHERE kind = 'system';

-- +goose Down
DROP INDEX users_system;
ALTER TABLE users ADD COLUMN is_admin BOOLEAN NOT NULL DEFAULT FALSE;
UPDATE users SET is_admin = (kind = 'admin');
DELETE FROM users WHERE kind = 'system';
ALTER TABLE users DROP COLUMN kind;
