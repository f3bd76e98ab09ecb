-- The part of a return credited back to the customer's account. Returns made
-- so far to the account credited their whole total.

-- +goose Up
ALTER TABLE sale_returns ADD COLUMN account_cents INTEGER NOT NULL DEFAULT 0 CHECK (account_cents >= 0);

UPDATE sale_returns SET account_cents = total_cents WHERE refund_kind = 'account';

-- +goose Down
ALTER TABLE sale_returns DROP COLUMN account_cents;
