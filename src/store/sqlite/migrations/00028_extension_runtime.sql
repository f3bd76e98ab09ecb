-- The extension runtime: the registry of installed extensions with their
-- package bytes and permissions, a delivery cursor per extension into the
-- event outbox, the log of their action calls and the audit and error log.
-- Events remember the extension that caused them, so it is not delivered
-- its own events. The logs carry the extension id without a foreign key:
-- they outlive an uninstall.

-- +goose Up
ALTER TABLE event_outbox ADD COLUMN extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> '');

CREATE TABLE extensions (
    tenant_id TEXT NOT NULL,
    id TEXT NOT NULL CHECK (length(id) BETWEEN 1 AND 64 AND id NOT GLOB '*[^a-z0-9-]*'),
    name TEXT NOT NULL CHECK (name <> ''),
    version TEXT NOT NULL CHECK (version <> ''),
    sdk INTEGER NOT NULL CHECK (sdk >= 1),
    description TEXT NOT NULL DEFAULT '',
    manifest TEXT NOT NULL CHECK (json_valid(manifest)),
    package_sha256 TEXT NOT NULL CHECK (length(package_sha256) = 64),
    enabled BOOLEAN NOT NULL,
    installed_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    installed_by_id TEXT NOT NULL DEFAULT '',
    installed_by_name TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (tenant_id, id)
);

CREATE TABLE extension_packages (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    size INTEGER NOT NULL CHECK (size > 0),
    data BLOB NOT NULL CHECK (length(data) = size),
    PRIMARY KEY (tenant_id, extension_id),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE
);

CREATE TABLE extension_permissions (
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

CREATE TABLE extension_deliveries (
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    cursor_seq INTEGER NOT NULL CHECK (cursor_seq >= 0),
    state TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'suspended')),
    failures INTEGER NOT NULL DEFAULT 0 CHECK (failures >= 0),
    next_attempt_at INTEGER NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT '',
    last_error_at INTEGER NOT NULL DEFAULT 0,
    lost_events INTEGER NOT NULL DEFAULT 0 CHECK (lost_events >= 0),
    lease_owner TEXT NOT NULL DEFAULT '',
    lease_until INTEGER NOT NULL DEFAULT 0 CHECK (lease_until >= 0),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, extension_id),
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE
);

CREATE TABLE extension_action_log (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    action TEXT NOT NULL CHECK (action <> ''),
    at INTEGER NOT NULL,
    ok BOOLEAN NOT NULL,
    code TEXT NOT NULL DEFAULT '',
    event_id TEXT NOT NULL DEFAULT '',
    idem_key TEXT CHECK (idem_key IS NULL OR length(idem_key) BETWEEN 1 AND 160),
    req_hash TEXT NOT NULL DEFAULT '',
    response TEXT NOT NULL DEFAULT '' CHECK (response = '' OR json_valid(response)),
    summary TEXT NOT NULL DEFAULT '' CHECK (summary = '' OR json_valid(summary)),
    duration_ms INTEGER NOT NULL DEFAULT 0 CHECK (duration_ms >= 0),
    CHECK (ok OR code <> ''),
    CHECK (idem_key IS NOT NULL OR response = '')
);

CREATE UNIQUE INDEX extension_action_log_idem ON extension_action_log (tenant_id, extension_id, idem_key)
    WHERE idem_key IS NOT NULL;
CREATE INDEX extension_action_log_ext ON extension_action_log (tenant_id, extension_id, at);
CREATE INDEX extension_action_log_at ON extension_action_log (tenant_id, at);

CREATE TABLE extension_log (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    extension_id TEXT NOT NULL CHECK (extension_id <> ''),
    kind TEXT NOT NULL CHECK (kind IN ('audit', 'error')),
    at INTEGER NOT NULL,
    actor_id TEXT NOT NULL DEFAULT '',
    actor_name TEXT NOT NULL DEFAULT '',
    what TEXT NOT NULL CHECK (what <> ''),
    detail TEXT NOT NULL DEFAULT ''
);

CREATE INDEX extension_log_ext ON extension_log (tenant_id, extension_id, at);
CREATE INDEX extension_log_kind ON extension_log (tenant_id, kind, at);

-- +goose Down
DROP TABLE extension_log;
DROP TABLE extension_action_log;
DROP TABLE extension_deliveries;
DROP TABLE extension_permissions;
DROP TABLE extension_packages;
DROP TABLE extensions;
ALTER TABLE event_outbox DROP COLUMN extension_id;
