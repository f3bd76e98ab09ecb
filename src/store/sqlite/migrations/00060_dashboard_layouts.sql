-- Each person's home dashboard, saved under optimistic concurrency. Every
-- administrator already using the shop gets a layout marked as coming from
-- the earlier home screen: the front end turns it, once, into the default
-- layout plus the extension widgets shown before, or deletes it when there
-- were none.

-- +goose Up
CREATE TABLE dashboard_layouts (
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    layout TEXT NOT NULL CHECK (json_valid(layout)),
    version INTEGER NOT NULL CHECK (version >= 1),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, user_id)
);

INSERT INTO dashboard_layouts (tenant_id, user_id, layout, version, updated_at)
SELECT tenant_id, id, '{"v":1,"widgets":null,"seen":[],"legacyExtensions":true}', 1,
       CAST(strftime('%s', 'now') AS INTEGER) * 1000
FROM users
WHERE kind = 'admin';

-- +goose Down
DROP TABLE dashboard_layouts;
