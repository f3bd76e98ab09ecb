-- The keys a cashier's page sends with a sale, each naming that one sale: a
-- request sent again with the same key (a retry after a lost answer, a second
-- tab holding the same sale) gives back the sale it recorded instead of
-- recording another. A key belongs to the user who sent it, is written in the
-- sale's own transaction with a hash of the request, and is purged a while
-- later.

-- +goose Up
CREATE TABLE sale_idempotency_keys (
    tenant_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    idem_key TEXT NOT NULL CHECK (length(idem_key) BETWEEN 1 AND 64),
    req_hash TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, user_id, idem_key)
);

CREATE INDEX sale_idempotency_keys_created ON sale_idempotency_keys (tenant_id, created_at);

-- +goose Down
DROP TABLE sale_idempotency_keys;
