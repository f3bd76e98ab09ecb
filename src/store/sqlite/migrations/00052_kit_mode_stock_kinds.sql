-- Kits with stock of their own ('stocked'), assembled from and disassembled
-- into their components, next to the kits sold straight from their
-- components' stock ('virtual'). The two new stock move kinds change a
-- CHECK, so stock_movements is rebuilt with its columns in the same order.
--
-- Cost layers and draws reference stock_movements: with foreign keys on,
-- dropping it would delete them in cascade. The rebuild therefore runs with
-- foreign keys off, in a transaction this file opens itself.

-- +goose NO TRANSACTION
-- +goose Up
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

ALTER TABLE products ADD COLUMN kit_mode TEXT NOT NULL DEFAULT 'virtual' CHECK (kit_mode IN ('virtual', 'stocked'));

CREATE TABLE stock_movements_new (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('initial', 'sale', 'void', 'purchase', 'waste', 'adjust', 'count', 'cost',
                                       'assemble', 'disassemble')),
    delta_milli INTEGER NOT NULL CHECK (delta_milli <> 0 OR kind = 'cost'),
    unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0),
    stock_after_milli INTEGER NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    ref_id TEXT,
    user_id TEXT REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> ''),
    CHECK (kind <> 'cost' OR delta_milli = 0)
);

INSERT INTO stock_movements_new (id, tenant_id, product_id, kind, delta_milli, unit_cost_cents, stock_after_milli,
                                 reason, ref_id, user_id, created_at, extension_id)
SELECT id, tenant_id, product_id, kind, delta_milli, unit_cost_cents, stock_after_milli,
       reason, ref_id, user_id, created_at, extension_id
FROM stock_movements;

DROP TABLE stock_movements;
ALTER TABLE stock_movements_new RENAME TO stock_movements;

CREATE INDEX stock_movements_product ON stock_movements (tenant_id, product_id, created_at);
CREATE INDEX stock_movements_kind ON stock_movements (tenant_id, kind, created_at);
CREATE INDEX stock_movements_user ON stock_movements (user_id);
CREATE INDEX stock_movements_extension ON stock_movements (tenant_id, extension_id)
    WHERE extension_id IS NOT NULL;

-- The pragma only lists orphan rows; a row counted here fails the CHECK and
-- with it the whole file.
CREATE TEMP TABLE kit_mode_fk_check (violations INTEGER NOT NULL CHECK (violations = 0));
INSERT INTO kit_mode_fk_check (violations) SELECT COUNT(*) FROM pragma_foreign_key_check;
DROP TABLE kit_mode_fk_check;

COMMIT;

PRAGMA foreign_keys = ON;

-- +goose Down
PRAGMA foreign_keys = OFF;

BEGIN IMMEDIATE;

CREATE TABLE stock_movements_old (
    id TEXT NOT NULL PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('initial', 'sale', 'void', 'purchase', 'waste', 'adjust', 'count', 'cost')),
    delta_milli INTEGER NOT NULL CHECK (delta_milli <> 0 OR kind = 'cost'),
    unit_cost_cents INTEGER CHECK (unit_cost_cents >= 0),
    stock_after_milli INTEGER NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    ref_id TEXT,
    user_id TEXT REFERENCES users (id) ON DELETE RESTRICT,
    created_at INTEGER NOT NULL,
    extension_id TEXT CHECK (extension_id IS NULL OR extension_id <> ''),
    CHECK (kind <> 'cost' OR delta_milli = 0)
);

INSERT INTO stock_movements_old
SELECT * FROM stock_movements WHERE kind NOT IN ('assemble', 'disassemble');

DROP TABLE stock_movements;
ALTER TABLE stock_movements_old RENAME TO stock_movements;

CREATE INDEX stock_movements_product ON stock_movements (tenant_id, product_id, created_at);
CREATE INDEX stock_movements_kind ON stock_movements (tenant_id, kind, created_at);
CREATE INDEX stock_movements_user ON stock_movements (user_id);
CREATE INDEX stock_movements_extension ON stock_movements (tenant_id, extension_id)
    WHERE extension_id IS NOT NULL;

ALTER TABLE products DROP COLUMN kit_mode;

COMMIT;

PRAGMA foreign_keys = ON;
