-- Extensions are shown only to the roles they are assigned to. Cashiers keep
-- the checkout commands they saw before: every role but 'super-admin' that
-- has the checkout gets every extension of its tenant whose manifest declares
-- at least one checkout command. json_array_length with a path answers 0
-- when the value there is not an array, so a manifest whose ui.checkout is a
-- text, even one that looks like an array, assigns nothing.

-- +goose Up
INSERT INTO role_extensions (tenant_id, role_id, extension_id)
SELECT s.tenant_id, s.role_id, e.id
FROM role_sections AS s
JOIN extensions AS e ON e.tenant_id = s.tenant_id
WHERE s.section = 'checkout'
  AND s.role_id <> 'super-admin'
  AND json_array_length(e.manifest, '$.ui.checkout') > 0
ON CONFLICT DO NOTHING;

-- +goose Down
DELETE FROM role_extensions;
