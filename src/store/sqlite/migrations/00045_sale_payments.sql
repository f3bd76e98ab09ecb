-- Several payment methods per sale: one line per method, the amounts adding
-- up to the sale's total. Each existing sale gets one line of its method and
-- its whole total; the amount handed over moves to the line when it was a
-- cash sale whose amount covered the total. sales.payment_method stays as
-- the sale's main method.

-- +goose Up
CREATE TABLE sale_payments (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    sale_id TEXT NOT NULL REFERENCES sales (id) ON DELETE RESTRICT,
    method TEXT NOT NULL CHECK (method IN ('cash', 'card', 'transfer', 'wallet', 'credit')),
    amount_cents INTEGER NOT NULL CHECK (amount_cents >= 0),
    tendered_cents INTEGER,
    UNIQUE (sale_id, method),
    CHECK (tendered_cents IS NULL OR (method = 'cash' AND tendered_cents >= amount_cents))
);

CREATE INDEX sale_payments_sale ON sale_payments (sale_id);

-- Ids are version-4 UUIDs of random bytes.
INSERT INTO sale_payments (id, tenant_id, sale_id, method, amount_cents, tendered_cents)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       tenant_id, id, payment_method, total_cents,
       CASE
           WHEN payment_method = 'cash' AND paid_cents >= total_cents AND paid_cents > 0 THEN paid_cents
       END
FROM sales;

-- +goose Down
DROP TABLE sale_payments;
