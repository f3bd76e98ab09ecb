-- Stands for the main migration that drops the old extension tables.

-- +goose Up
DROP TABLE IF EXISTS extension_storage;
DROP TABLE IF EXISTS extension_packages;

-- +goose Down
SELECT 1;
