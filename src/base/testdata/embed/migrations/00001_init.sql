-- +goose Up
CREATE TABLE t (id INTEGER);
