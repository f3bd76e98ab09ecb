-- Tables the transaction and error-mapping tests write to.

-- +goose Up
CREATE TABLE items (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL DEFAULT 'local',
    n INTEGER NOT NULL CHECK (n >= 0)
);
CREATE TABLE parents (id TEXT PRIMARY KEY);
CREATE TABLE children (
    id TEXT PRIMARY KEY,
    parent_id TEXT NOT NULL REFERENCES parents (id) ON DELETE RESTRICT
);
CREATE TABLE guarded (id TEXT PRIMARY KEY, ref TEXT NOT NULL);
-- +goose StatementBegin
CREATE TRIGGER guarded_ref BEFORE INSERT ON guarded
WHEN NEW.ref NOT IN (SELECT id FROM parents)
BEGIN
    SELECT RAISE(ABORT, 'FOREIGN KEY constraint failed: guarded.ref');
END;
-- +goose StatementEnd
-- +goose StatementBegin
CREATE TRIGGER guarded_other BEFORE INSERT ON guarded
WHEN NEW.ref = 'forbidden'
BEGIN
    SELECT RAISE(ABORT, 'ref is forbidden');
END;
-- +goose StatementEnd

-- +goose Down
DROP TABLE guarded;
DROP TABLE children;
DROP TABLE parents;
DROP TABLE items;
