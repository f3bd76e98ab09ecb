-- Roles grant sections of the application and extensions to people. Every
-- tenant with users gets the two fixed roles: 'super-admin', which holds
-- every section and every extension without rows, and 'cashier' with the
-- checkout. Administrators become super administrators and cashiers
-- cashiers; the system user has no role. users.role_id has no foreign key:
-- a composite reference cannot be added to an existing table by a column
-- addition.

-- +goose Up
CREATE TABLE roles (
    tenant_id TEXT NOT NULL,
    id TEXT NOT NULL CHECK (id <> ''),
    name TEXT NOT NULL CHECK (trim(name) <> ''),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (tenant_id, id)
);

CREATE UNIQUE INDEX roles_name ON roles (tenant_id, name COLLATE NOCASE);

CREATE TABLE role_sections (
    tenant_id TEXT NOT NULL,
    role_id TEXT NOT NULL,
    section TEXT NOT NULL CHECK (section <> ''),
    PRIMARY KEY (tenant_id, role_id, section),
    FOREIGN KEY (tenant_id, role_id) REFERENCES roles (tenant_id, id) ON DELETE CASCADE
);

CREATE TABLE role_extensions (
    tenant_id TEXT NOT NULL,
    role_id TEXT NOT NULL,
    extension_id TEXT NOT NULL,
    PRIMARY KEY (tenant_id, role_id, extension_id),
    FOREIGN KEY (tenant_id, role_id) REFERENCES roles (tenant_id, id) ON DELETE CASCADE,
    FOREIGN KEY (tenant_id, extension_id) REFERENCES extensions (tenant_id, id) ON DELETE CASCADE
);

CREATE INDEX role_extensions_extension ON role_extensions (tenant_id, extension_id);

ALTER TABLE users ADD COLUMN role_id TEXT;

INSERT INTO roles (tenant_id, id, name, created_at, updated_at)
SELECT tenants.tenant_id, fixed.id, fixed.name, t.ms, t.ms
FROM (SELECT DISTINCT tenant_id FROM users) AS tenants,
     (SELECT 1 AS position, 'super-admin' AS id, 'Super admin' AS name
      UNION ALL SELECT 2, 'cashier', 'Cajero') AS fixed,
     (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000 AS ms) AS t
ORDER BY tenants.tenant_id, fixed.position;

INSERT INTO role_sections (tenant_id, role_id, section)
SELECT tenant_id, id, 'checkout'
FROM roles
WHERE id = 'cashier';

UPDATE users
SET role_id = CASE kind WHEN 'admin' THEN 'super-admin' WHEN 'cashier' THEN 'cashier' END
WHERE kind IN ('admin', 'cashier');

-- +goose Down
ALTER TABLE users DROP COLUMN role_id;
DROP TABLE role_extensions;
DROP TABLE role_sections;
DROP TABLE roles;
