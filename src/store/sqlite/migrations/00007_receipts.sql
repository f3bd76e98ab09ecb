-- Receipt printing: every sale gets a consecutive folio per tenant, the
-- amount handed over and the time of its first print. Existing sales are
-- numbered in the order they were made. Printers belong to each computer,
-- not to the tenant, so the printer address leaves the settings, which gain
-- the texts printed on receipts.

-- +goose Up
ALTER TABLE sales ADD COLUMN folio INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sales ADD COLUMN paid_cents INTEGER NOT NULL DEFAULT 0 CHECK (paid_cents >= 0);
ALTER TABLE sales ADD COLUMN printed_at INTEGER;

UPDATE sales
SET folio = numbered.n
FROM (SELECT id, row_number() OVER (PARTITION BY tenant_id ORDER BY created_at, id) AS n
      FROM sales) AS numbered
WHERE numbered.id = sales.id;

CREATE UNIQUE INDEX sales_tenant_folio ON sales (tenant_id, folio);

ALTER TABLE settings DROP COLUMN printer_ip;
ALTER TABLE settings ADD COLUMN address TEXT NOT NULL DEFAULT '';
ALTER TABLE settings ADD COLUMN phone TEXT NOT NULL DEFAULT '';
ALTER TABLE settings ADD COLUMN rfc TEXT NOT NULL DEFAULT '';
ALTER TABLE settings ADD COLUMN receipt_footer TEXT NOT NULL DEFAULT '';

-- +goose Down
ALTER TABLE settings DROP COLUMN receipt_footer;
ALTER TABLE settings DROP COLUMN rfc;
ALTER TABLE settings DROP COLUMN phone;
ALTER TABLE settings DROP COLUMN address;
ALTER TABLE settings ADD COLUMN printer_ip TEXT NOT NULL DEFAULT '';
DROP INDEX sales_tenant_folio;
ALTER TABLE sales DROP COLUMN printed_at;
ALTER TABLE sales DROP COLUMN paid_cents;
ALTER TABLE sales DROP COLUMN folio;
