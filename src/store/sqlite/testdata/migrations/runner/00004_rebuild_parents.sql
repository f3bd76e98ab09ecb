-- Rebuilds parents with foreign keys off: dropping it with them on would set
-- every child's parent_id to null.
-- +goose NO TRANSACTION

-- +goose Up
PRAGMA foreign_keys = OFF;
BEGIN IMMEDIATE;
CREATE TABLE parents_new (id TEXT PRIMARY KEY, name TEXT NOT NULL CHECK (name <> ''));
INSERT INTO parents_new (id, name) SELECT id, name FROM parents;
DROP TABLE parents;
ALTER TABLE parents_new RENAME TO parents;
CREATE TEMP TABLE rebuild_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO rebuild_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE rebuild_fk_check;
COMMIT;
PRAGMA foreign_keys = ON;

-- +goose Down
SELECT 1;
