-- The form under which two user names are the same name, kept beside each
-- name so that a sign-in and a new name find their twin through an index
-- instead of reading every user. The program writes it with every name and
-- fills it for rows without one, or with one made from other Unicode data,
-- each time the database is opened.

-- +goose Up
ALTER TABLE users ADD COLUMN name_key TEXT;

CREATE INDEX users_name_key ON users (tenant_id, name_key);

-- +goose Down
DROP INDEX users_name_key;
ALTER TABLE users DROP COLUMN name_key;
