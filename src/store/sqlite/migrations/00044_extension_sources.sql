-- Outside event sources of extensions: server-sent event streams whose
-- messages become events, kept with what is needed to open them again after
-- a restart, and leased to one worker at a time. Opening a source needs the
-- new permission kind 'source', which changes a CHECK: extension_permissions
-- is rebuilt (no table references it) with its columns in the same order.

-- +goose Up
CREATE TABLE extension_permissions_new (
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

INSERT INTO extension_permissions_new (tenant_id, extension_id, kind, name, granted, pending)
SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions;

DROP TABLE extension_permissions;
ALTER TABLE extension_permissions_new RENAME TO extension_permissions;

CREATE TABLE extension_sources (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    source TEXT NOT NULL CHECK (length(source) BETWEEN 1 AND 32 AND source NOT GLOB '*[^a-z0-9-]*'),
    url TEXT NOT NULL CHECK (url <> '' AND length(url) <= 2048),
    headers TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(headers)),
    revision INTEGER NOT NULL DEFAULT 1 CHECK (revision >= 1),
    last_event_id TEXT NOT NULL DEFAULT '',
    last_message_at INTEGER NOT NULL DEFAULT 0,
    received INTEGER NOT NULL DEFAULT 0 CHECK (received >= 0),
    dropped INTEGER NOT NULL DEFAULT 0 CHECK (dropped >= 0),
    last_error TEXT NOT NULL DEFAULT '',
    last_error_at INTEGER NOT NULL DEFAULT 0,
    closed_reason TEXT NOT NULL DEFAULT '',
    lease_owner TEXT NOT NULL DEFAULT '',
    lease_until INTEGER NOT NULL DEFAULT 0 CHECK (lease_until >= 0),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id, source),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE
);

-- +goose Down
DROP TABLE extension_sources;

CREATE TABLE extension_permissions_old (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('action', 'event', 'host', 'storage', 'checkout')),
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
WHERE kind <> 'source';

DROP TABLE extension_permissions;
ALTER TABLE extension_permissions_old RENAME TO extension_permissions;
