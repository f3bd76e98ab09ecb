-- Dispatch depth of an event: 0 for events of the system itself, one more
-- for each extension that emits while handling another event, so a cycle
-- between extensions cannot go on for ever. Stored events get 0.

-- +goose Up
ALTER TABLE event_outbox ADD COLUMN depth INTEGER NOT NULL DEFAULT 0 CHECK (depth >= 0);

-- +goose Down
ALTER TABLE event_outbox DROP COLUMN depth;
