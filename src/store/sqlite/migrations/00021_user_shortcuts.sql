-- The checkout shortcuts each person changed, one row per action; an empty
-- combination records a shortcut the person removed.

-- +goose Up
CREATE TABLE user_shortcuts (
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    action TEXT NOT NULL,
    combo TEXT NOT NULL,
    PRIMARY KEY (tenant_id, user_id, action)
);

-- +goose Down
DROP TABLE user_shortcuts;
