-- Extensions may run actions in the background, under the new permission
-- kind 'background'. The kind changes a CHECK, so extension_permissions is
-- rebuilt again (no table references it), columns and rows unchanged.

-- +goose Up
CREATE TABLE extension_permissions_new (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('action', 'event', 'host', 'source', 'storage', 'checkout', 'background')),
    name TEXT NOT NULL,
    granted BOOLEAN NOT NULL DEFAULT FALSE,
    pending BOOLEAN NOT NULL DEFAULT FALSE,
    PRIMARY KEY (tenant_id, extension_id, kind, name),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE,
    CHECK ((kind = 'storage') = (name = '')),
    CHECK (NOT (granted AND pending))
);

INSERT INTO extension_permissions_new (tenant_id, extension_id, kind, name, granted, pending)
SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions;

DROP TABLE extension_permissions;
ALTER TABLE extension_permissions_new RENAME TO extension_permissions;

-- +goose Down
CREATE TABLE extension_permissions_old (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('action', 'event', 'host', 'source', 'storage', 'checkout')),
    name TEXT NOT NULL,
    granted BOOLEAN NOT NULL DEFAULT FALSE,
    pending BOOLEAN NOT NULL DEFAULT FALSE,
    PRIMARY KEY (tenant_id, extension_id, kind, name),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE,
    CHECK ((kind = 'storage') = (name = '')),
    CHECK (NOT (granted AND pending))
);

INSERT INTO extension_permissions_old (tenant_id, extension_id, kind, name, granted, pending)
SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions
WHERE kind <> 'background';

DROP TABLE extension_permissions;
ALTER TABLE extension_permissions_old RENAME TO extension_permissions;
