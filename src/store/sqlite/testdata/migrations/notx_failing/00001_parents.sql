-- +goose Up
CREATE TABLE parents (id TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE children (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES parents (id) ON DELETE SET NULL
);
INSERT INTO parents (id, name) VALUES ('p1', 'one'); -- a trailing comment
INSERT INTO children (id, parent_id) VALUES ('c1', 'p1');

-- +goose Down
DROP TABLE children;
DROP TABLE parents;
