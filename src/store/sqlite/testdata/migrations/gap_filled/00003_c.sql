-- +goose Up
CREATE TABLE t_c (x);

-- +goose Down
DROP TABLE t_c;
