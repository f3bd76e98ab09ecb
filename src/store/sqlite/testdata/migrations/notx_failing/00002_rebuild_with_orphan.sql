-- +goose NO TRANSACTION

-- +goose Up
PRAGMA foreign_keys = OFF;
BEGIN IMMEDIATE;
INSERT INTO children (id, parent_id) VALUES ('orphan', 'nobody');
CREATE TABLE parents_new (id TEXT PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO parents_new (id, name) SELECT id, name FROM parents;
DROP TABLE parents;
ALTER TABLE parents_new RENAME TO parents;
CREATE TEMP TABLE orphan_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO orphan_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE orphan_fk_check;
COMMIT;
PRAGMA foreign_keys = ON;

-- +goose Down
SELECT 1;
