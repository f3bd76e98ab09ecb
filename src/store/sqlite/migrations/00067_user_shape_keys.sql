-- The second form under which two user names are twins: the skeleton of the
-- name with its letter case kept, beside the folded one of name_key, so that
-- a new name finds a look-alike in capitals of another script ("ТОМ" beside
-- "TOM") through an index too. The program writes it with every name and
-- fills it when the database is opened, as it does name_key.

-- +goose Up
ALTER TABLE users ADD COLUMN shape_key TEXT;

CREATE INDEX users_shape_key ON users (tenant_id, shape_key);

-- +goose Down
DROP INDEX users_shape_key;
ALTER TABLE users DROP COLUMN shape_key;
