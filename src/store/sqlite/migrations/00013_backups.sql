-- The register of backup attempts. An attempt is inserted as 'pending' and
-- set to 'ok' or 'failed' when it ends; one cut short (a power failure)
-- stays 'pending' for good. The settings name the backup folder ('' = the
-- default one).

-- +goose Up
CREATE TABLE backups (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    path TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'ok', 'failed')),
    error TEXT NOT NULL DEFAULT '',
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    kind TEXT NOT NULL CHECK (kind IN ('auto', 'manual')),
    created_at INTEGER NOT NULL
);

CREATE INDEX backups_tenant_created ON backups (tenant_id, created_at);

ALTER TABLE settings ADD COLUMN backup_dir TEXT NOT NULL DEFAULT '';

-- +goose Down
ALTER TABLE settings DROP COLUMN backup_dir;
DROP TABLE backups;
