-- How each person left each guided tour. The people already using the shop
-- have both introductory tours marked as skipped, so only people created
-- from now on see them.

-- +goose Up
CREATE TABLE user_tours (
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    tour_id TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('completed', 'skipped')),
    version INTEGER NOT NULL CHECK (version >= 1),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, user_id, tour_id)
);

INSERT INTO user_tours (tenant_id, user_id, tour_id, status, version, updated_at)
SELECT u.tenant_id, u.id, tours.tour_id, 'skipped', 1, CAST(strftime('%s', 'now') AS INTEGER) * 1000
FROM users AS u,
     (SELECT 'admin-intro' AS tour_id UNION ALL SELECT 'cashier-intro') AS tours
WHERE u.kind <> 'system';

-- +goose Down
DROP TABLE user_tours;
