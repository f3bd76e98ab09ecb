-- +goose Up
CREATE TABLE t_b (x);

-- +goose Down
DROP TABLE t_b;
