-- 0 marks the entities of an uninstalled extension that kept its data:
-- they stay registered, but nothing new may hang from them until the
-- extension returns. Existing entities stay active.

-- +goose Up
ALTER TABLE entities ADD COLUMN active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1));

-- +goose Down
ALTER TABLE entities DROP COLUMN active;
