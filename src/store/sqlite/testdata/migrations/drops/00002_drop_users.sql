-- Users are not carried anywhere.
-- +qv KeepBackupIfRows: users, never_created

-- +goose Up
DROP TABLE users;
