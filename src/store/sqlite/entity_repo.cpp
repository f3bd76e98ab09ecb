// Entity tables and records in each extension's entity database. Every
// operation reads the tenant's schema record afresh; writes run in one
// transaction of the entity database (the WithTx one when there is one).

#include <charconv>
#include <cmath>

#include "base/format.hpp"
#include "domain/errors.hpp"
#include "store/sqlite/entity_sql.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace json = base::json;
using domain::EntityField;
using domain::EntityRecord;
using domain::EntitySchema;

namespace {

constexpr std::string_view kGetSchema =
    "SELECT schema FROM extension_entities WHERE tenant_id = ? AND extension_id = ? AND name = ?";
constexpr std::string_view kListSchemas =
    "SELECT schema FROM extension_entities WHERE tenant_id = ? AND extension_id = ? ORDER BY name";
constexpr std::string_view kOtherTenantSchema =
    "SELECT schema FROM extension_entities WHERE tenant_id <> ? AND extension_id = ? AND name = ? LIMIT 1";
constexpr std::string_view kCountOtherTenants =
    "SELECT count(*) FROM extension_entities WHERE tenant_id <> ? AND extension_id = ? AND name = ?";
constexpr std::string_view kInsertSchema =
    "INSERT INTO extension_entities (tenant_id,extension_id,name,schema,created_at,updated_at) VALUES "
    "(?,?,?,?,?,?)";
constexpr std::string_view kUpdateSchema =
    "UPDATE extension_entities SET schema = ?, updated_at = ? WHERE tenant_id = ? AND extension_id = ? AND "
    "name = ?";
constexpr std::string_view kDeleteSchema =
    "DELETE FROM extension_entities WHERE tenant_id = ? AND extension_id = ? AND name = ?";
constexpr std::string_view kCountAllSchemas = "SELECT count(*) FROM extension_entities";

// SQLite's extended result code of a NOT NULL constraint failure.
constexpr int kNotNullFailed = 1299;

const std::string kIdCol = quoteIdent("id");

std::string typeWord(const json::Value& v) {
    switch (v.GetKind()) {
        case json::Value::Kind::Null: return "<nil>";
        case json::Value::Kind::Bool: return "bool";
        case json::Value::Kind::String: return "string";
        case json::Value::Kind::Number:
            return v.AsNumber().Int64() ? "int64" : "float64";
        case json::Value::Kind::Array: return "[]interface {}";
        case json::Value::Kind::Object: return "map[string]interface {}";
    }
    return "?";
}

// The type of a column that filters and ordering may name.
std::string_view columnType(const EntitySchema& schema, std::string_view name) {
    if (name == "id") return domain::EntityFieldText;
    if (name == "created_at" || name == "updated_at") return domain::EntityFieldInteger;
    for (const EntityField& f : schema.Fields) {
        if (f.Name == name) return f.Type;
    }
    return domain::EntityFieldText;
}

// A canonical value as SQL: booleans as 1 and 0, numbers of number fields as
// floating point, other numbers as integers.
Value sqlValue(std::string_view type, const json::Value& v) {
    switch (v.GetKind()) {
        case json::Value::Kind::Null: return Value();
        case json::Value::Kind::Bool: return Value(v.AsBool());
        case json::Value::Kind::String: return Value(v.AsString());
        case json::Value::Kind::Number: {
            if (type != domain::EntityFieldNumber) {
                if (auto n = v.AsNumber().Int64()) return Value(*n);
            }
            return Value(v.AsNumber().Float64().value_or(0));
        }
        default: return Value(json::Marshal(v));
    }
}

EntitySchema decodeEntitySchema(const std::string& text) {
    return json::Decode<EntitySchema>(text);
}

// Runs one statement on a bound copy: a missing required value says so, other
// failures go through mapErr.
void exec(const Context& ctx, const extStore& s, std::string_view sql, const Args& args = {}) {
    try {
        s.runner->Exec(ctx, sql, args);
    } catch (const SqliteError& e) {
        if (e.Code() == kNotNullFailed) {
            throw base::Errorf("sqlite: falta valor del campo obligatorio: %w", std::current_exception());
        }
        std::rethrow_exception(mapErr(std::current_exception()));
    } catch (...) {
        std::rethrow_exception(mapErr(std::current_exception()));
    }
}

constexpr std::string_view kBytesInUse =
    "SELECT (c.page_count - f.freelist_count) * s.page_size "
    "FROM pragma_page_count() c, pragma_freelist_count() f, pragma_page_size() s";

// The bytes the pages in use of the bound entity database take, as the open
// transaction sees them.
int64_t bytesInUse(const Context& ctx, const extStore& b) {
    int64_t n = 0;
    b.runner->QueryRow(ctx, kBytesInUse, {}, [&](const Row& row) { n = row.Int64(0); });
    return n;
}

// Runs a write that may grow the bound entity database under a savepoint of
// its transaction: when the database ends up past its quota and larger than
// before, what the write did is undone and it is refused. A database already
// past its quota can still shrink or stay the same size.
void growing(const Context& ctx, const extStore& b, const std::function<void()>& fn) {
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
        if (after > quota && after > before) throw base::Error(ErrEntityQuotaExceeded);
    } catch (...) {
        tx->RollbackTo();
        throw;
    }
    tx->Release(ctx);
}

class extEntityRepo final : public ExtensionEntityRepo {
public:
    explicit extEntityRepo(extStore s) : s_(std::move(s)) {}

    EntitySchema Schema(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        entityTable(extensionId, entity);
        extStore bound = s_.entityRepo(ctx, extensionId, false);
        return readSchema(ctx, bound, entity);
    }

    std::vector<EntitySchema> Schemas(const Context& ctx, std::string_view extensionId) override {
        std::optional<extStore> bound;
        try {
            bound.emplace(s_.entityRepo(ctx, extensionId, false));
        } catch (const base::Error& e) {
            if (base::Is(e, ErrNotFound)) return {};
            throw;
        }
        return readSchemas(ctx, *bound);
    }

    void Create(const Context& ctx, std::string_view extensionId, const EntitySchema& schema, int64_t at) override {
        entityTable(extensionId, schema.Name);
        schema.Validate();
        s_.inEntityTx(ctx, extensionId, true, [&](extStore& b) {
            try {
                readSchema(ctx, b, schema.Name);
                throw base::Error(ErrConflict);
            } catch (const base::Error& e) {
                if (!base::Is(e, ErrNotFound)) throw;
            }
            std::optional<std::string> other;
            withMapErr([&] {
                b.runner->Query(ctx, kOtherTenantSchema, {b.tenant, extensionId, schema.Name},
                                [&](const Row& row) { other = row.Text(0); });
            });
            growing(ctx, b, [&] {
                if (!other) {
                    for (const std::string& sql : entityTableStatements(extensionId, schema))
                        exec(ctx, b, sql);
                } else if (decodeEntitySchema(*other).Normalize() != schema) {
                    throw base::Error("sqlite: esquema incompatible con la tabla compartida");
                }
                exec(ctx, b, kInsertSchema,
                     {b.tenant, extensionId, schema.Name, json::Marshal(schema), at, at});
            });
        });
    }

    EntitySchema Alter(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityChange>& changes, int64_t at) override {
        const std::string table = quoteIdent(entityTable(extensionId, entity));
        EntitySchema next;
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
            EntitySchema current = readSchema(ctx, b, entity);
            next = domain::ApplyEntityChanges(changes, current);
            if (otherTenants(ctx, b, entity) > 0) {
                for (const auto& c : changes) {
                    if (c.Op != domain::EntityChangeSetLabel) {
                        throw base::Error("sqlite: no se puede alterar una tabla compartida entre tenants");
                    }
                }
            }
            growing(ctx, b, [&] {
                for (const auto& c : changes) {
                    if (c.Op == domain::EntityChangeAddField) {
                        EntityField field = *c.Field;
                        field.Default = domain::NormalizeEntityValue(field, field.Default);
                        exec(ctx, b, "ALTER TABLE " + table + " ADD COLUMN " + entityColumn(field));
                    } else if (c.Op == domain::EntityChangeAddIndex) {
                        exec(ctx, b, createIndexStatement(extensionId, next.Name, *c.Index));
                    } else if (c.Op == domain::EntityChangeDropField) {
                        if (!domain::IsIdentifier(c.Name)) throw base::Error("sqlite: campo inválido");
                        exec(ctx, b, "ALTER TABLE " + table + " DROP COLUMN " + quoteIdent(c.Name));
                    } else if (c.Op == domain::EntityChangeDropIndex) {
                        exec(ctx, b,
                             "DROP INDEX " + quoteIdent(entityIndexName(extensionId, entity, c.Name)));
                    } else if (c.Op == domain::EntityChangeRenameField) {
                        if (!domain::IsIdentifier(c.From) || !domain::IsIdentifier(c.To)) {
                            throw base::Error("sqlite: campo inválido");
                        }
                        // A rename to the same name changes nothing (SQLite would refuse it).
                        if (c.From != c.To) {
                            exec(ctx, b,
                                 "ALTER TABLE " + table + " RENAME COLUMN " + quoteIdent(c.From) + " TO " +
                                     quoteIdent(c.To));
                        }
                    }
                }
                exec(ctx, b, kUpdateSchema, {json::Marshal(next), at, b.tenant, extensionId, entity});
            });
        });
        return next;
    }

    void Drop(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        const std::string table = quoteIdent(entityTable(extensionId, entity));
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) { dropIn(ctx, b, extensionId, entity, table); });
    }

    int64_t DropAll(const Context& ctx, std::string_view extensionId) override {
        try {
            s_.entityRepo(ctx, extensionId, false);
        } catch (const base::Error& e) {
            if (base::Is(e, ErrNotFound)) return 0;
            throw;
        }
        int64_t dropped = 0;
        int64_t left = 0;
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
            for (const EntitySchema& schema : readSchemas(ctx, b)) {
                dropIn(ctx, b, extensionId, schema.Name, quoteIdent(entityTable(extensionId, schema.Name)));
                ++dropped;
            }
            withMapErr([&] {
                b.runner->QueryRow(ctx, kCountAllSchemas, {}, [&](const Row& row) { left = row.Int64(0); });
            });
            if (left == 0 && b.entityTxs) {
                std::lock_guard lock(b.entityTxs->mu);
                b.entityTxs->drops.insert(std::string(extensionId));
            }
        });
        if (left == 0 && !s_.entityTxs) s_.DropEntityDatabase(ctx, extensionId);
        return dropped;
    }

    EntityRecord Get(const Context& ctx, std::string_view extensionId, std::string_view entity,
                     std::string_view recordId) override {
        entityTable(extensionId, entity);
        extStore b = s_.entityRepo(ctx, extensionId, false);
        EntitySchema schema = readSchema(ctx, b, entity);
        return get(ctx, b, extensionId, schema, recordId);
    }

    EntityRecord Insert(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        const std::map<std::string, json::Value>& values, int64_t at) override {
        entityTable(extensionId, entity);
        EntityRecord out;
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
            EntitySchema schema = readSchema(ctx, b, entity);
            auto [columns, args] = entityValues(schema, values);
            const std::string id = newID();
            std::string sql = "INSERT INTO " + quoteIdent(entityTable(extensionId, entity)) + " (" +
                              quoteIdent("tenant_id") + "," + kIdCol + "," + quoteIdent("created_at") + "," +
                              quoteIdent("updated_at");
            std::string marks = "?,?,?,?";
            for (const std::string& c : columns) {
                sql += "," + c;
                marks += ",?";
            }
            sql += ") VALUES (" + marks + ")";
            Args all = {b.tenant, id, at, at};
            all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
            growing(ctx, b, [&] { exec(ctx, b, sql, all); });
            out = get(ctx, b, extensionId, schema, id);
        });
        return out;
    }

    EntityRecord Update(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        std::string_view recordId, const std::map<std::string, json::Value>& values,
                        std::optional<int64_t> expectedRev, int64_t at) override {
        entityTable(extensionId, entity);
        EntityRecord out;
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
            EntitySchema schema = readSchema(ctx, b, entity);
            EntityRecord current = get(ctx, b, extensionId, schema, recordId);
            if (expectedRev && *expectedRev != current.Rev) throw base::Error(ErrRevisionMismatch);
            auto [columns, args] = entityValues(schema, values);
            std::string sql = "UPDATE " + quoteIdent(entityTable(extensionId, entity)) + " SET " +
                              quoteIdent("rev") + " = " + quoteIdent("rev") + " + 1," + quoteIdent("updated_at") +
                              " = ?";
            for (const std::string& c : columns) sql += "," + c + " = ?";
            sql += " WHERE tenant_id = ? AND id = ?";
            Args all = {at};
            all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
            all.emplace_back(b.tenant);
            all.emplace_back(recordId);
            growing(ctx, b, [&] { exec(ctx, b, sql, all); });
            out = get(ctx, b, extensionId, schema, recordId);
        });
        return out;
    }

    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view entity, std::string_view recordId,
                std::optional<int64_t> expectedRev) override {
        entityTable(extensionId, entity);
        bool deleted = false;
        s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
            EntitySchema schema = readSchema(ctx, b, entity);
            EntityRecord current;
            try {
                current = get(ctx, b, extensionId, schema, recordId);
            } catch (const base::Error& e) {
                if (base::Is(e, ErrNotFound)) return;
                throw;
            }
            if (expectedRev && *expectedRev != current.Rev) throw base::Error(ErrRevisionMismatch);
            exec(ctx, b, "DELETE FROM " + quoteIdent(entityTable(extensionId, entity)) + " WHERE tenant_id = ? AND id = ?",
                 {b.tenant, recordId});
            deleted = true;
        });
        return deleted;
    }

    std::vector<EntityRecord> List(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                   const domain::EntityQuery& query) override {
        const std::string table = quoteIdent(entityTable(extensionId, entity));
        extStore b = s_.entityRepo(ctx, extensionId, false);
        EntitySchema schema = readSchema(ctx, b, entity);
        domain::EntityQuery q = query.Normalize(schema);
        auto [conditions, args] = entityConditions(b.tenant, schema, q.Where);

        std::string order;
        if (q.OrderBy.empty()) {
            if (!q.After.empty()) {
                conditions.push_back(kIdCol + " > ?");
                args.emplace_back(q.After);
            }
            order = kIdCol + " ASC";
        } else {
            const std::string col = quoteIdent(q.OrderBy);
            const std::string dir = q.Desc ? "DESC" : "ASC";
            if (q.Cursor) {
                const Value v = sqlValue(columnType(schema, q.OrderBy), q.Cursor->Value);
                const std::string& id = q.Cursor->Id;
                if (q.OrderBy == "id") {
                    conditions.push_back(kIdCol + (q.Desc ? " < ?" : " > ?"));
                    args.emplace_back(id);
                } else if (!q.Desc && !v.IsNull()) {
                    conditions.push_back("(" + col + " > ? OR (" + col + " = ? AND " + kIdCol + " > ?))");
                    args.insert(args.end(), {v, v, Value(id)});
                } else if (!q.Desc) {
                    conditions.push_back("((" + col + " IS NULL AND " + kIdCol + " > ?) OR " + col + " IS NOT NULL)");
                    args.emplace_back(id);
                } else if (!v.IsNull()) {
                    conditions.push_back("(" + col + " < ? OR (" + col + " = ? AND " + kIdCol + " < ?) OR " + col +
                                         " IS NULL)");
                    args.insert(args.end(), {v, v, Value(id)});
                } else {
                    conditions.push_back("(" + col + " IS NULL AND " + kIdCol + " < ?)");
                    args.emplace_back(id);
                }
            }
            order = col + " " + dir;
            if (q.OrderBy != "id") order += ", " + kIdCol + " " + dir;
        }
        std::string sql = "SELECT " + selectList(schema) + " FROM " + table + " WHERE " + join(conditions, " AND ") +
                          " ORDER BY " + order + " LIMIT ?";
        args.emplace_back(q.Limit);
        std::vector<EntityRecord> out;
        withMapErr([&] {
            b.runner->Query(ctx, sql, args, [&](const Row& row) { out.push_back(scanEntity(row, schema)); });
        });
        return out;
    }

    int64_t Count(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        return CountWhere(ctx, extensionId, entity, {});
    }

    int64_t CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityFilter>& filters) override {
        const std::string table = quoteIdent(entityTable(extensionId, entity));
        extStore b = s_.entityRepo(ctx, extensionId, false);
        EntitySchema schema = readSchema(ctx, b, entity);
        auto [conditions, args] = entityConditions(b.tenant, schema, domain::NormalizeEntityFilters(filters, schema));
        int64_t n = 0;
        withMapErr([&] {
            b.runner->QueryRow(ctx, "SELECT count(*) FROM " + table + " WHERE " + join(conditions, " AND "), args,
                               [&](const Row& row) { n = row.Int64(0); });
        });
        return n;
    }

private:
    static std::string join(const std::vector<std::string>& parts, std::string_view sep) {
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out += sep;
            out += parts[i];
        }
        return out;
    }

    static EntitySchema readSchema(const Context& ctx, const extStore& b, std::string_view entity) {
        std::string text;
        withMapErr([&] {
            b.runner->QueryRow(ctx, kGetSchema, {b.tenant, b.entityID, entity}, [&](const Row& row) { text = row.Text(0); });
        });
        return decodeEntitySchema(text).Normalize();
    }

    static std::vector<EntitySchema> readSchemas(const Context& ctx, const extStore& b) {
        std::vector<std::string> texts;
        withMapErr([&] {
            b.runner->Query(ctx, kListSchemas, {b.tenant, b.entityID}, [&](const Row& row) { texts.push_back(row.Text(0)); });
        });
        std::vector<EntitySchema> out;
        out.reserve(texts.size());
        for (const std::string& text : texts) out.push_back(decodeEntitySchema(text).Normalize());
        return out;
    }

    static int64_t otherTenants(const Context& ctx, const extStore& b, std::string_view entity) {
        int64_t n = 0;
        b.runner->QueryRow(ctx, kCountOtherTenants, {b.tenant, b.entityID, entity},
                           [&](const Row& row) { n = row.Int64(0); });
        return n;
    }

    static void dropIn(const Context& ctx, extStore& b, std::string_view extensionId, std::string_view entity,
                       const std::string& table) {
        readSchema(ctx, b, entity);
        exec(ctx, b, "DELETE FROM " + table + " WHERE tenant_id = ?", {b.tenant});
        exec(ctx, b, kDeleteSchema, {b.tenant, extensionId, entity});
        if (otherTenants(ctx, b, entity) == 0) exec(ctx, b, "DROP TABLE " + table);
    }

    static std::string selectList(const EntitySchema& schema) {
        std::string out = kIdCol + "," + quoteIdent("rev") + "," + quoteIdent("created_at") + "," + quoteIdent("updated_at");
        for (const EntityField& f : schema.Fields) out += "," + quoteIdent(f.Name);
        return out;
    }

    static EntityRecord scanEntity(const Row& row, const EntitySchema& schema) {
        EntityRecord r;
        r.Id = row.Text(0);
        r.Rev = row.Int64(1);
        r.CreatedAt = row.Int64(2);
        r.UpdatedAt = row.Int64(3);
        int col = 4;
        for (const EntityField& f : schema.Fields) {
            Value v = row.Any(col++);
            json::Value out;
            switch (v.type()) {
                case Value::Type::Null: break;
                case Value::Type::Int:
                    if (f.Type == domain::EntityFieldNumber) {
                        out = json::Value(static_cast<double>(v.Int()));
                    } else if (f.Type == domain::EntityFieldBoolean) {
                        out = json::Value(v.Int() != 0);
                    } else {
                        out = json::Value(v.Int());
                    }
                    break;
                case Value::Type::Float:
                    if (f.Type == domain::EntityFieldBoolean) throw base::Errorf("sqlite: boolean inválido: %s", "float64");
                    out = json::Value(v.Float());
                    break;
                case Value::Type::Text:
                case Value::Type::Blob:
                    if (f.Type == domain::EntityFieldBoolean) {
                        throw base::Errorf("sqlite: boolean inválido: %s",
                                           v.type() == Value::Type::Text ? "string" : "[]uint8");
                    }
                    out = json::Value(v.Data());
                    break;
            }
            r.Values.emplace(f.Name, std::move(out));
        }
        return r;
    }

    static EntityRecord get(const Context& ctx, const extStore& b, std::string_view extensionId,
                            const EntitySchema& schema, std::string_view recordId) {
        const std::string sql = "SELECT " + selectList(schema) + " FROM " +
                                quoteIdent(entityTable(extensionId, schema.Name)) + " WHERE tenant_id = ? AND id = ?";
        EntityRecord out;
        withMapErr([&] {
            b.runner->QueryRow(ctx, sql, {b.tenant, recordId}, [&](const Row& row) { out = scanEntity(row, schema); });
        });
        return out;
    }

    static std::pair<std::vector<std::string>, Args> entityValues(const EntitySchema& schema,
                                                                   const std::map<std::string, json::Value>& values) {
        std::vector<std::string> columns;
        Args args;
        for (const auto& [key, value] : values) {
            const EntityField* field = nullptr;
            for (const EntityField& f : schema.Fields) {
                if (f.Name == key) field = &f;
            }
            if (field == nullptr) throw base::Errorf("sqlite: campo desconocido: %s", key);
            if (!domain::IsIdentifier(key)) throw base::Error("sqlite: campo inválido");
            if (!value.IsNull()) {
                bool canonical = false;
                try {
                    canonical = domain::NormalizeEntityValue(*field, value) == value;
                } catch (const domain::Error&) {
                    canonical = false;
                }
                if (!canonical) throw base::Errorf("sqlite: valor no canónico del campo %s (%s)", key, typeWord(value));
            }
            columns.push_back(quoteIdent(key));
            args.push_back(sqlValue(field->Type, value));
        }
        return {std::move(columns), std::move(args)};
    }

    static std::pair<std::vector<std::string>, Args> entityConditions(
        const std::string& tenant, const EntitySchema& schema, const std::vector<domain::EntityFilter>& filters) {
        std::vector<std::string> conditions = {"tenant_id = ?"};
        Args args = {tenant};
        for (const domain::EntityFilter& f : filters) {
            const std::string c = quoteIdent(f.Field);
            const std::string_view type = columnType(schema, f.Field);
            if (f.Op == domain::EntityOpEq && f.Value.IsNull()) {
                conditions.push_back(c + " IS NULL");
            } else if (f.Op == domain::EntityOpNe && f.Value.IsNull()) {
                conditions.push_back(c + " IS NOT NULL");
            } else if (f.Op == domain::EntityOpIn) {
                std::string marks;
                for (const json::Value& v : f.Value.AsArray()) {
                    marks += marks.empty() ? "?" : ",?";
                    args.push_back(sqlValue(type, v));
                }
                conditions.push_back(c + " IN (" + marks + ")");
            } else if (f.Op == domain::EntityOpPrefix) {
                std::string pattern;
                for (char ch : f.Value.AsString()) {
                    if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
                    pattern += ch;
                }
                pattern += '%';
                conditions.push_back(c + " LIKE ? ESCAPE '\\'");
                args.emplace_back(std::move(pattern));
            } else {
                static const std::map<std::string, std::string, std::less<>> kOps = {
                    {"eq", "="}, {"ne", "<>"}, {"lt", "<"}, {"lte", "<="}, {"gt", ">"}, {"gte", ">="}};
                auto op = kOps.find(f.Op);
                if (op == kOps.end()) throw base::Errorf("sqlite: operador desconocido: %s", f.Op);
                conditions.push_back(c + " " + op->second + " ?");
                args.push_back(sqlValue(type, f.Value));
            }
        }
        return {std::move(conditions), std::move(args)};
    }

    extStore s_;
};

// The entity repository with every failure that says the entity database
// file cannot be read marked as ErrDamagedEntityDatabase, so that callers can
// tell such a file from other failures.
class damageMarkingRepo final : public ExtensionEntityRepo {
public:
    explicit damageMarkingRepo(extStore s) : r_(std::move(s)) {}

    EntitySchema Alter(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityChange>& changes, int64_t at) override {
        return withDamage([&] { return r_.Alter(ctx, extensionId, entity, changes, at); });
    }
    int64_t Count(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        return withDamage([&] { return r_.Count(ctx, extensionId, entity); });
    }
    int64_t CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                       const std::vector<domain::EntityFilter>& filters) override {
        return withDamage([&] { return r_.CountWhere(ctx, extensionId, entity, filters); });
    }
    void Create(const Context& ctx, std::string_view extensionId, const EntitySchema& schema,
                int64_t at) override {
        withDamage([&] { r_.Create(ctx, extensionId, schema, at); });
    }
    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view entity,
                std::string_view recordId, std::optional<int64_t> expectedRev) override {
        return withDamage([&] { return r_.Delete(ctx, extensionId, entity, recordId, expectedRev); });
    }
    void Drop(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        withDamage([&] { r_.Drop(ctx, extensionId, entity); });
    }
    int64_t DropAll(const Context& ctx, std::string_view extensionId) override {
        return withDamage([&] { return r_.DropAll(ctx, extensionId); });
    }
    EntityRecord Get(const Context& ctx, std::string_view extensionId, std::string_view entity,
                     std::string_view recordId) override {
        return withDamage([&] { return r_.Get(ctx, extensionId, entity, recordId); });
    }
    EntityRecord Insert(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        const std::map<std::string, json::Value>& values, int64_t at) override {
        return withDamage([&] { return r_.Insert(ctx, extensionId, entity, values, at); });
    }
    std::vector<EntityRecord> List(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                   const domain::EntityQuery& query) override {
        return withDamage([&] { return r_.List(ctx, extensionId, entity, query); });
    }
    EntitySchema Schema(const Context& ctx, std::string_view extensionId, std::string_view entity) override {
        return withDamage([&] { return r_.Schema(ctx, extensionId, entity); });
    }
    std::vector<EntitySchema> Schemas(const Context& ctx, std::string_view extensionId) override {
        return withDamage([&] { return r_.Schemas(ctx, extensionId); });
    }
    EntityRecord Update(const Context& ctx, std::string_view extensionId, std::string_view entity,
                        std::string_view recordId, const std::map<std::string, json::Value>& values,
                        std::optional<int64_t> expectedRev, int64_t at) override {
        return withDamage(
            [&] { return r_.Update(ctx, extensionId, entity, recordId, values, expectedRev, at); });
    }

private:
    extEntityRepo r_;
};

}  // namespace

std::string quoteIdent(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string entityTable(std::string_view extensionId, std::string_view entity) {
    if (!validExtensionID(extensionId) || !domain::IsIdentifier(entity)) {
        throw base::Error("sqlite: identificador de entidad inválido");
    }
    std::string ext(extensionId);
    for (char& c : ext) {
        if (c == '-') c = '_';
    }
    return "xe_" + ext + "__" + std::string(entity);
}

std::string entityIndexName(std::string_view extensionId, std::string_view entity, std::string_view index) {
    std::string table = entityTable(extensionId, entity);
    if (!domain::IsIdentifier(index)) throw base::Error("sqlite: nombre de índice inválido");
    return "xi_" + table.substr(3) + "__" + std::string(index);
}

std::string entityLiteral(std::string_view type, const json::Value& value) {
    switch (value.GetKind()) {
        case json::Value::Kind::Bool: return value.AsBool() ? "1" : "0";
        case json::Value::Kind::String: {
            std::string out = "'";
            for (char c : value.AsString()) {
                if (c == '\'') out += '\'';
                out += c;
            }
            return out + "'";
        }
        case json::Value::Kind::Number: {
            if (type != domain::EntityFieldNumber) {
                if (auto n = value.AsNumber().Int64()) return std::to_string(*n);
                break;
            }
            std::optional<double> f = value.AsNumber().Float64();
            if (!f || !std::isfinite(*f)) break;
            char buf[64];
            auto sci = std::to_chars(buf, buf + sizeof buf, *f, std::chars_format::scientific);
            std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
            int exponent = 0;
            const size_t e = s.find('e');
            std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
            if (exponent < -4 || exponent >= 6) return std::string(s);
            auto fixed = std::to_chars(buf, buf + sizeof buf, *f, std::chars_format::fixed);
            return std::string(buf, fixed.ptr);
        }
        default: break;
    }
    throw base::Errorf("sqlite: default no canónico: %s", typeWord(value));
}

std::string entityColumn(const EntityField& field) {
    if (!domain::IsIdentifier(field.Name)) throw base::Errorf("sqlite: nombre de campo inválido: %q", field.Name);
    const std::string q = quoteIdent(field.Name);
    std::string type;
    if (field.Type == domain::EntityFieldText) {
        type = "TEXT";
    } else if (field.Type == domain::EntityFieldDate) {
        type = "TEXT CHECK (" + q + " IS NULL OR length(" + q + ") = 10)";
    } else if (field.Type == domain::EntityFieldNumber) {
        type = "REAL";
    } else if (field.Type == domain::EntityFieldInteger || field.Type == domain::EntityFieldDatetime) {
        type = "INTEGER";
    } else if (field.Type == domain::EntityFieldBoolean) {
        type = "INTEGER CHECK (" + q + " IN (0,1))";
    } else {
        throw base::Error("sqlite: tipo de campo inválido");
    }
    std::string out = q + " " + type;
    if (field.Required) out += " NOT NULL";
    if (!field.Default.IsNull()) out += " DEFAULT " + entityLiteral(field.Type, field.Default);
    return out;
}

std::string createIndexStatement(std::string_view extensionId, std::string_view entity,
                                 const domain::EntityIndex& index) {
    const std::string table = quoteIdent(entityTable(extensionId, entity));
    const std::string name = quoteIdent(entityIndexName(extensionId, entity, index.Name));
    std::string fields = quoteIdent("tenant_id");
    for (const std::string& f : index.Fields) {
        if (!domain::IsIdentifier(f)) throw base::Error("sqlite: campo de índice inválido");
        fields += "," + quoteIdent(f);
    }
    return std::string(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + " ON " + table + " (" +
           fields + ")";
}

std::vector<std::string> entityTableStatements(std::string_view extensionId, const EntitySchema& schema) {
    std::string defs =
        "tenant_id TEXT NOT NULL,id TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,rev "
        "INTEGER NOT NULL DEFAULT 1";
    for (const EntityField& f : schema.Fields) defs += "," + entityColumn(f);
    defs += ",PRIMARY KEY (tenant_id, id)";
    std::vector<std::string> out = {"CREATE TABLE " + quoteIdent(entityTable(extensionId, schema.Name)) + " (" +
                                    defs + ") WITHOUT ROWID"};
    for (const domain::EntityIndex& idx : schema.Indexes) out.push_back(createIndexStatement(extensionId, schema.Name, idx));
    return out;
}

std::unique_ptr<ExtensionEntityRepo> extStore::Entities() {
    return std::make_unique<damageMarkingRepo>(*this);
}

}  // namespace qv::store::sqlite
