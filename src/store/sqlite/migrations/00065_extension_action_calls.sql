-- How many calls an action-log row stands for: calls that repeat the
-- extension's newest row count into it, and past an extension's daily
-- budget calls only count into a row of their action and outcome, so that
-- an extension cannot grow the main database without bound.

-- +goose Up
ALTER TABLE extension_action_log ADD COLUMN calls INTEGER NOT NULL DEFAULT 1 CHECK (calls >= 1);

-- +goose Down
ALTER TABLE extension_action_log DROP COLUMN calls;
