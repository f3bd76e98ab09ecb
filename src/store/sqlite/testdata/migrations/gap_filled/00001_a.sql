-- +goose Up
CREATE TABLE t_a (x);

-- +goose Down
DROP TABLE t_a;
