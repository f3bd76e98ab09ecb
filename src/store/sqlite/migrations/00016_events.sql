-- The event outbox: every change that others may react to appends one row
-- in the same transaction. seq is AUTOINCREMENT so that purging every row
-- never restarts the numbering.

-- +goose Up
CREATE TABLE event_outbox (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    tenant_id TEXT NOT NULL,
    v INTEGER NOT NULL DEFAULT 1,
    type TEXT NOT NULL CHECK (type <> ''),
    data TEXT NOT NULL CHECK (json_valid(data)),
    occurred_at INTEGER NOT NULL
);

CREATE INDEX event_outbox_tenant_seq ON event_outbox (tenant_id, seq);
CREATE INDEX event_outbox_occurred ON event_outbox (occurred_at);

-- +goose Down
DROP TABLE event_outbox;
