-- Extensions: the global switch of the extension system (a tenant without a
-- row has it on), and the extension that caused a stock movement (no foreign
-- key, so the movement outlives the extension).

-- +goose Up
CREATE TABLE extension_switch (
    tenant_id TEXT NOT NULL PRIMARY KEY,
    enabled BOOLEAN NOT NULL,
    changed_at INTEGER NOT NULL,
    changed_by_id TEXT NOT NULL DEFAULT '',
    changed_by_name TEXT NOT NULL DEFAULT ''
);

ALTER TABLE stock_movements ADD COLUMN extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> '');

CREATE INDEX stock_movements_extension ON stock_movements (tenant_id, extension_id)
    WHERE extension_id IS NOT NULL;

-- +goose Down
DROP INDEX stock_movements_extension;
ALTER TABLE stock_movements DROP COLUMN extension_id;
DROP TABLE extension_switch;
