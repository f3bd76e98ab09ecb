// The table definitions of the entity repository: schemas, creation,
// changes and drops.

#include <optional>

#include "base/format.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/entity_repo.hpp"
#include "store/sqlite/entity_sql.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/query.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace json = base::json;
using domain::EntityField;
using domain::EntitySchema;

namespace {

constexpr std::string_view kGetSchema =
    "SELECT schema FROM extension_entities WHERE tenant_id = ? AND extension_id = ? AND name = ?";
constexpr std::string_view kListSchemas =
    "SELECT schema FROM extension_entities WHERE tenant_id = ? AND extension_id = ? ORDER BY name";
// Takes one row of another tenant, whichever SQLite finds first, for Create to compare its schema
// with.
constexpr std::string_view kOtherTenantSchema =
    "SELECT schema FROM extension_entities WHERE tenant_id <> ? AND extension_id = ? AND name = ? LIMIT 1";
constexpr std::string_view kCountOtherTenants =
    "SELECT count(*) FROM extension_entities WHERE tenant_id <> ? AND extension_id = ? AND name = ?";
constexpr std::string_view kInsertSchema =
    "INSERT INTO extension_entities (tenant_id,extension_id,name,schema,created_at,updated_at) VALUES "
    "(?,?,?,?,?,?)";
// The new values are bound before the three key columns, unlike in the other statements, where the
// tenant comes first. created_at stays as it was.
constexpr std::string_view kUpdateSchema =
    "UPDATE extension_entities SET schema = ?, updated_at = ? WHERE tenant_id = ? AND extension_id = ? AND "
    "name = ?";
constexpr std::string_view kDeleteSchema =
    "DELETE FROM extension_entities WHERE tenant_id = ? AND extension_id = ? AND name = ?";
// Has no tenant condition: the result is zero only when no tenant has an entity left in this
// database.
constexpr std::string_view kCountAllSchemas = "SELECT count(*) FROM extension_entities";

// SQLite's extended result code of a NOT NULL constraint failure.
constexpr int kNotNullFailed = 1299;

EntitySchema decodeEntitySchema(const std::string& text) {
    return json::Decode<EntitySchema>(text);
}

// The bytes the pages in use of the bound entity database take, as the open
// transaction sees them.
int64_t bytesInUse(const Context& ctx, const extStore& b) {
    return BytesInUse(ctx, *b.runner);
}

// The tenant's own row is left out, so the result is the same before and after that row is
// deleted. Zero means that no other tenant uses the table.
int64_t otherTenants(const Context& ctx, const extStore& b, std::string_view entity) {
    int64_t n = 0;
    b.runner->QueryRow(ctx, kCountOtherTenants, {b.tenant, b.entityID, entity},
                       [&](const Row& row) { n = row.Int64(0); });
    return n;
}

// Removes one tenant's share of an entity. All tenants of the extension keep their rows in the
// same table, so the table itself goes only with the last of them. The table argument must already
// be quoted, as it is put into the SQL unchanged.
void dropIn(const Context& ctx, extStore& b, std::string_view extensionId, std::string_view entity,
            const std::string& table) {
    // The result is not needed. The read throws ErrNotFound when the tenant has no such entity,
    // before anything is deleted.
    readEntitySchema(ctx, b, entity);
    execEntitySql(ctx, b, "DELETE FROM " + table + " WHERE tenant_id = ?", {b.tenant});
    execEntitySql(ctx, b, kDeleteSchema, {b.tenant, extensionId, entity});
    // Dropping the table also drops its indexes, so they need no statements of their own.
    if (otherTenants(ctx, b, entity) == 0) execEntitySql(ctx, b, "DROP TABLE " + table);
}

}  // namespace

EntitySchema readEntitySchema(const Context& ctx, const extStore& b, std::string_view entity) {
    std::string text;
    withMapErr([&] {
        b.runner->QueryRow(ctx, kGetSchema, {b.tenant, b.entityID, entity},
                           [&](const Row& row) { text = row.Text(0); });
    });
    // Decoding happens outside withMapErr, so a schema text that does not decode fails with the
    // decoder's own error.
    return decodeEntitySchema(text).Normalize();
}

std::vector<EntitySchema> readEntitySchemas(const Context& ctx, const extStore& b) {
    std::vector<std::string> texts;
    withMapErr([&] {
        b.runner->Query(ctx, kListSchemas, {b.tenant, b.entityID},
                        [&](const Row& row) { texts.push_back(row.Text(0)); });
    });
    std::vector<EntitySchema> out;
    out.reserve(texts.size());
    // The texts are decoded once the query has finished, not while its rows are being read.
    for (const std::string& text : texts) out.push_back(decodeEntitySchema(text).Normalize());
    return out;
}

void execEntitySql(const Context& ctx, const extStore& s, std::string_view sql, const Args& args) {
    try {
        s.runner->Exec(ctx, sql, args);
    } catch (const SqliteError& e) {
        // This case is taken out before mapErr, and the original exception stays wrapped inside
        // the new one through %w.
        if (e.Code() == kNotNullFailed) {
            throw base::Errorf("sqlite: falta valor del campo obligatorio: %w", std::current_exception());
        }
        std::rethrow_exception(mapErr(std::current_exception()));
    } catch (...) {
        std::rethrow_exception(mapErr(std::current_exception()));
    }
}

// The check needs a transaction and a positive quota. Without either, fn simply runs, with no
// measurement and no savepoint.
void growingEntityDb(const Context& ctx, const extStore& b, const std::function<void()>& fn) {
    const std::shared_ptr<Tx> tx = std::dynamic_pointer_cast<Tx>(b.runner);
    const int64_t quota = b.entities ? b.entities->quotaBytes : 0;
    if (tx == nullptr || quota <= 0) {
        fn();
        return;
    }
    const int64_t before = bytesInUse(ctx, b);
    tx->Savepoint(ctx);
    try {
        fn();
        const int64_t after = bytesInUse(ctx, b);
        // Both conditions must hold. With a quota of 100, going from 120 to 110 is accepted, from
        // 120 to 130 is refused, and from 90 to exactly 100 is accepted.
        if (after > quota && after > before) throw base::Error(ErrEntityQuotaExceeded);
    } catch (...) {
        // Failures of fn itself come through here as well, so its partial work is undone before
        // the exception goes on to the surrounding transaction.
        tx->RollbackTo();
        throw;
    }
    // Releasing keeps the work as part of the surrounding transaction, which can still roll it
    // back.
    tx->Release(ctx);
}

EntitySchema entityTables::Schema(const Context& ctx, std::string_view extensionId, std::string_view entity) {
    // Called only for its check of the two names, so that a bad one throws before the database is
    // looked up.
    entityTable(extensionId, entity);
    extStore bound = s_.entityRepo(ctx, extensionId, false);
    return readEntitySchema(ctx, bound, entity);
}

std::vector<EntitySchema> entityTables::Schemas(const Context& ctx, std::string_view extensionId) {
    std::optional<extStore> bound;
    try {
        bound.emplace(s_.entityRepo(ctx, extensionId, false));
    } catch (const base::Error& e) {
        // An extension without an entity database has no schemas, so this is an empty result and
        // not a failure. Other errors go on to the caller.
        if (base::Is(e, ErrNotFound)) return {};
        throw;
    }
    return readEntitySchemas(ctx, *bound);
}

void entityTables::Create(const Context& ctx, std::string_view extensionId, const EntitySchema& schema,
                          int64_t at) {
    entityTable(extensionId, schema.Name);
    schema.Validate();
    s_.inEntityTx(ctx, extensionId, true, [&](extStore& b) {
        try {
            // Here ErrNotFound is the good outcome. If the read succeeds, the ErrConflict thrown
            // next lands in the catch below, is not ErrNotFound, and is thrown again.
            readEntitySchema(ctx, b, schema.Name);
            throw base::Error(ErrConflict);
        } catch (const base::Error& e) {
            if (!base::Is(e, ErrNotFound)) throw;
        }
        std::optional<std::string> other;
        withMapErr([&] {
            b.runner->Query(ctx, kOtherTenantSchema, {b.tenant, extensionId, schema.Name},
                            [&](const Row& row) { other = row.Text(0); });
        });
        growingEntityDb(ctx, b, [&] {
            // The first tenant to create the entity makes the table and its indexes. A later one
            // only adds its schema row, and only if its schema equals the stored one.
            if (!other) {
                for (const std::string& sql : entityTableStatements(extensionId, schema))
                    execEntitySql(ctx, b, sql);
            } else if (decodeEntitySchema(*other).Normalize() != schema) {
                throw base::Error("sqlite: esquema incompatible con la tabla compartida");
            }
            // The row is written in the same transaction as the table, so a failure leaves neither
            // behind. Both timestamps start as at.
            execEntitySql(ctx, b, kInsertSchema,
                          {b.tenant, extensionId, schema.Name, json::Marshal(schema), at, at});
        });
    });
}

EntitySchema entityTables::Alter(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                 const std::vector<domain::EntityChange>& changes, int64_t at) {
    const std::string table = quoteIdentifier(entityTable(extensionId, entity));
    EntitySchema next;
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
        EntitySchema current = readEntitySchema(ctx, b, entity);
        // The resulting schema is worked out for the whole list before the first statement runs.
        next = domain::ApplyEntityChanges(changes, current);
        // Changing a shared table would make the schema rows of the other tenants wrong. Label
        // changes are allowed because they run no SQL on the table and touch only this tenant's
        // row.
        if (otherTenants(ctx, b, entity) > 0) {
            for (const auto& c : changes) {
                if (c.Op != domain::EntityChangeSetLabel) {
                    throw base::Error("sqlite: no se puede alterar una tabla compartida entre tenants");
                }
            }
        }
        growingEntityDb(ctx, b, [&] {
            // The changes run in list order, so one can build on an earlier one, such as an index
            // on a field that was just added.
            for (const auto& c : changes) {
                if (c.Op == domain::EntityChangeAddField) {
                    EntityField field = *c.Field;
                    // entityLiteral accepts only some kinds of value for a column, so the default
                    // is normalised before it becomes SQL.
                    field.Default = domain::NormalizeEntityValue(field, field.Default);
                    // When the table has rows, SQLite refuses a NOT NULL column without a non-null
                    // default, so a required field needs one here.
                    execEntitySql(ctx, b, "ALTER TABLE " + table + " ADD COLUMN " + entityColumn(field));
                } else if (c.Op == domain::EntityChangeAddIndex) {
                    execEntitySql(ctx, b, createIndexStatement(extensionId, next.Name, *c.Index));
                } else if (c.Op == domain::EntityChangeDropField) {
                    if (!domain::IsIdentifier(c.Name)) throw base::Error("sqlite: campo inválido");
                    // SQLite refuses to drop a column that an index still uses. Such an index has
                    // to be dropped earlier in the list.
                    execEntitySql(ctx, b, "ALTER TABLE " + table + " DROP COLUMN " + quoteIdentifier(c.Name));
                } else if (c.Op == domain::EntityChangeDropIndex) {
                    execEntitySql(
                        ctx, b,
                        "DROP INDEX " + quoteIdentifier(entityIndexName(extensionId, entity, c.Name)));
                } else if (c.Op == domain::EntityChangeRenameField) {
                    if (!domain::IsIdentifier(c.From) || !domain::IsIdentifier(c.To)) {
                        throw base::Error("sqlite: campo inválido");
                    }
                    // A rename to the same name changes nothing (SQLite would refuse it).
                    if (c.From != c.To) {
                        // SQLite also renames the column inside the table's indexes and CHECK
                        // constraints, so those of date and boolean fields keep working.
                        execEntitySql(ctx, b,
                                      "ALTER TABLE " + table + " RENAME COLUMN " + quoteIdentifier(c.From) +
                                          " TO " + quoteIdentifier(c.To));
                    }
                }
            }
            // Written after the table changes and under the same savepoint, so the stored schema
            // and the table change together or not at all.
            execEntitySql(ctx, b, kUpdateSchema, {json::Marshal(next), at, b.tenant, extensionId, entity});
        });
    });
    return next;
}

void entityTables::Drop(const Context& ctx, std::string_view extensionId, std::string_view entity) {
    const std::string table = quoteIdentifier(entityTable(extensionId, entity));
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) { dropIn(ctx, b, extensionId, entity, table); });
}

int64_t entityTables::DropAll(const Context& ctx, std::string_view extensionId) {
    try {
        // Only tests whether the database exists; the returned store is not used.
        s_.entityRepo(ctx, extensionId, false);
    } catch (const base::Error& e) {
        if (base::Is(e, ErrNotFound)) return 0;
        throw;
    }
    int64_t dropped = 0;
    int64_t left = 0;
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
        // The schemas are all read into a vector first, so no query on them is still open when the
        // tables are dropped.
        for (const EntitySchema& schema : readEntitySchemas(ctx, b)) {
            dropIn(ctx, b, extensionId, schema.Name, quoteIdentifier(entityTable(extensionId, schema.Name)));
            ++dropped;
        }
        withMapErr([&] {
            b.runner->QueryRow(ctx, kCountAllSchemas, {}, [&](const Row& row) { left = row.Int64(0); });
        });
        // Inside a wider transaction the database is not removed here. Its extension id is noted
        // in drops instead, under the mutex that guards the set.
        if (left == 0 && b.entityTxs) {
            std::lock_guard lock(b.entityTxs->mu);
            b.entityTxs->drops.insert(std::string(extensionId));
        }
    });
    // Runs after the entity transaction has ended. If two tenants have two entities each, the
    // first call returns 2 and leaves the database in place; the second also returns 2, finds no
    // schema left and removes it.
    if (left == 0 && !s_.entityTxs) s_.DropEntityDatabase(ctx, extensionId);
    return dropped;
}

}  // namespace qv::store::sqlite
