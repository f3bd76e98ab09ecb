-- Bar-code labels belong to the extension telk-barcodes from now on; no data
-- are carried over. A shop that still has labels keeps them in the copy of
-- the database taken before this migration, which the opening then keeps
-- apart from the rotation.
-- +qv KeepBackupIfRows: bar_codes

-- +goose Up
DROP TABLE bar_codes;

-- +goose Down
CREATE TABLE bar_codes (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    name TEXT NOT NULL,
    tag TEXT NOT NULL,
    value TEXT NOT NULL,
    created_at INTEGER NOT NULL
);

CREATE INDEX bar_codes_tenant ON bar_codes (tenant_id);
