-- +goose Up
CREATE TABLE kept (id INTEGER);

-- +goose Down
DROP TABLE kept;
