-- Store-wide feature switches turned on or off explicitly; a flag without a
-- row takes its default.

-- +goose Up
CREATE TABLE feature_flags (
    tenant_id TEXT NOT NULL,
    flag TEXT NOT NULL,
    enabled INTEGER NOT NULL CHECK (enabled IN (0, 1)),
    updated_at INTEGER NOT NULL,
    updated_by TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (tenant_id, flag)
);

-- +goose Down
DROP TABLE feature_flags;
