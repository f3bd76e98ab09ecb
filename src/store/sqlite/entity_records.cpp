// The records of the entity repository.

#include "base/format.hpp"
#include "domain/errors.hpp"
#include "store/sqlite/entity_repo.hpp"
#include "store/sqlite/entity_sql.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/query.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace json = base::json;
using domain::EntityField;
using domain::EntityRecord;
using domain::EntitySchema;

namespace {

const std::string kIdCol = quoteIdentifier("id");

// The type of a column that filters and ordering may name.
std::string_view columnType(const EntitySchema& schema, std::string_view name) {
    // These columns are in every record table query but not in the schema's field list, so they
    // are answered before the fields are searched.
    if (name == "id") return domain::EntityFieldText;
    if (name == "created_at" || name == "updated_at") return domain::EntityFieldInteger;
    for (const EntityField& f : schema.Fields) {
        if (f.Name == name) return f.Type;
    }
    // An unknown name counts as text. That is harmless for binding, since sqlValue singles out
    // only the number type: 5 is still bound as the integer 5.
    return domain::EntityFieldText;
}

// A canonical value as SQL: booleans as 1 and 0, numbers of number fields as
// floating point, other numbers as integers.
Value sqlValue(std::string_view type, const json::Value& v) {
    switch (v.GetKind()) {
        case json::Value::Kind::Null:
            return Value();
        case json::Value::Kind::Bool:
            return Value(v.AsBool());
        case json::Value::Kind::String:
            return Value(v.AsString());
        case json::Value::Kind::Number: {
            // In a number field 3 is bound as 3.0. In another field it is bound as the integer 3,
            // while 2.5 has no integer form and falls through to floating point.
            if (type != domain::EntityFieldNumber) {
                if (auto n = v.AsNumber().Int64()) return Value(*n);
            }
            return Value(v.AsNumber().Float64().value_or(0));
        }
        default:
            // The remaining kinds, such as arrays, are bound as their JSON text.
            return Value(json::Marshal(v));
    }
}

// An empty list gives an empty string. The WHERE clauses built with it hold at least the tenant
// condition, so they are not left blank.
std::string joinSql(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

// The order is a contract with scanEntity, which reads by position: four fixed columns at 0 to 3,
// then the fields in schema order from 4. Change both together.
std::string selectList(const EntitySchema& schema) {
    std::string out = kIdCol + "," + quoteIdentifier("rev") + "," + quoteIdentifier("created_at") + "," +
                      quoteIdentifier("updated_at");
    for (const EntityField& f : schema.Fields) out += "," + quoteIdentifier(f.Name);
    return out;
}

// Rebuilds JSON values from the stored type and the field's declared type. The row must come from
// selectList with the same schema, or values land under the wrong names.
EntityRecord scanEntity(const Row& row, const EntitySchema& schema) {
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
            // The field still gets an entry in Values, holding a default-constructed value, so a
            // NULL column does not make its key disappear.
            case Value::Type::Null:
                break;
            case Value::Type::Int:
                // The declared type decides, not the storage: an integer 3 in a number field comes
                // back as the double 3.0, the form sqlValue writes.
                if (f.Type == domain::EntityFieldNumber) {
                    out = json::Value(static_cast<double>(v.Int()));
                } else if (f.Type == domain::EntityFieldBoolean) {
                    out = json::Value(v.Int() != 0);
                } else {
                    out = json::Value(v.Int());
                }
                break;
            case Value::Type::Float:
                // A boolean is read only from NULL or an integer, where any non-zero integer is
                // true. Other storage types are an error rather than a guess.
                if (f.Type == domain::EntityFieldBoolean)
                    throw base::Errorf("sqlite: boolean inválido: %s", "float64");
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

// Runs on the runner of `b`, so inside a write transaction it sees that transaction's own changes.
// An id that belongs to another tenant behaves like a missing one. Delete relies on a missing row
// surfacing as ErrNotFound.
EntityRecord getRecord(const Context& ctx, const extStore& b, std::string_view extensionId,
                       const EntitySchema& schema, std::string_view recordId) {
    const std::string sql = "SELECT " + selectList(schema) + " FROM " +
                            quoteIdentifier(entityTable(extensionId, schema.Name)) +
                            " WHERE tenant_id = ? AND id = ?";
    EntityRecord out;
    withMapErr([&] {
        b.runner->QueryRow(ctx, sql, {b.tenant, recordId},
                           [&](const Row& row) { out = scanEntity(row, schema); });
    });
    return out;
}

// Turns the given values into parallel lists: args[i] belongs to columns[i], in the map's key
// order. Callers must emit one placeholder per column in that same order. Fields absent from
// `values` are absent from both lists, so an update leaves them as they are.
std::pair<std::vector<std::string>, Args> entityValues(const EntitySchema& schema,
                                                       const std::map<std::string, json::Value>& values) {
    std::vector<std::string> columns;
    Args args;
    for (const auto& [key, value] : values) {
        const EntityField* field = nullptr;
        for (const EntityField& f : schema.Fields) {
            if (f.Name == key) field = &f;
        }
        // Only names declared in the schema become columns, so a caller cannot set tenant_id or
        // rev through `values` unless the schema itself declares such a field.
        if (field == nullptr) throw base::Errorf("sqlite: campo desconocido: %s", key);
        if (!domain::IsIdentifier(key)) throw base::Error("sqlite: campo inválido");
        // Null skips the canonical check and is bound as SQL NULL, which is how an update clears a
        // field.
        if (!value.IsNull()) {
            bool canonical = false;
            try {
                // A value is canonical when normalizing it changes nothing. One that would be
                // altered is refused instead of being silently stored in another form; a
                // domain::Error from the normalizer counts as a refusal too.
                canonical = domain::NormalizeEntityValue(*field, value) == value;
            } catch (const domain::Error&) {
                canonical = false;
            }
            if (!canonical)
                throw base::Errorf("sqlite: valor no canónico del campo %s (%s)", key, entityTypeWord(value));
        }
        columns.push_back(quoteIdentifier(key));
        args.push_back(sqlValue(field->Type, value));
    }
    return {std::move(columns), std::move(args)};
}

// Builds the WHERE parts and their arguments. Placeholders are positional, so each condition must
// push its arguments in the order its marks appear, and callers that append conditions must append
// arguments likewise. The tenant condition comes first and is there even without filters.
std::pair<std::vector<std::string>, Args> entityConditions(const std::string& tenant,
                                                           const EntitySchema& schema,
                                                           const std::vector<domain::EntityFilter>& filters) {
    std::vector<std::string> conditions = {"tenant_id = ?"};
    Args args = {tenant};
    for (const domain::EntityFilter& f : filters) {
        const std::string c = quoteIdentifier(f.Field);
        const std::string_view type = columnType(schema, f.Field);
        // In SQL a comparison with NULL is not true for any row, so null needs IS NULL and IS NOT
        // NULL, which take no argument.
        if (f.Op == domain::EntityOpEq && f.Value.IsNull()) {
            conditions.push_back(c + " IS NULL");
        } else if (f.Op == domain::EntityOpNe && f.Value.IsNull()) {
            conditions.push_back(c + " IS NOT NULL");
        } else if (f.Op == domain::EntityOpIn) {
            // One mark per element: three values give "?,?,?". An empty array gives "IN ()", which
            // SQLite accepts and which matches no row.
            std::string marks;
            for (const json::Value& v : f.Value.AsArray()) {
                marks += marks.empty() ? "?" : ",?";
                args.push_back(sqlValue(type, v));
            }
            conditions.push_back(c + " IN (" + marks + ")");
        } else if (f.Op == domain::EntityOpPrefix) {
            std::string pattern;
            // Escapes the LIKE wildcards and the escape character itself, so the prefix is matched
            // literally: 50%_a becomes 50\%\_a, then gets the closing %. An empty prefix leaves
            // just %, which matches every value that is not NULL.
            for (char ch : f.Value.AsString()) {
                if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
                pattern += ch;
            }
            pattern += '%';
            conditions.push_back(c + " LIKE ? ESCAPE '\\'");
            args.emplace_back(std::move(pattern));
        } else {
            // The operator's SQL comes from this table, so the caller's text is not pasted into
            // the statement. With "ne", rows whose column is NULL do not match, because NULL <> ?
            // is not true.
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

}  // namespace

EntityRecord entityRecords::Get(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                std::string_view recordId) {
    // The result is unused here. Names that entityTable rejects by throwing fail at this point,
    // before a database is opened.
    entityTable(extensionId, entity);
    // With create false, a read does not bring a database into being: an extension without one
    // gives ErrNotFound.
    extStore b = s_.entityRepo(ctx, extensionId, false);
    EntitySchema schema = readEntitySchema(ctx, b, entity);
    return getRecord(ctx, b, extensionId, schema, recordId);
}

EntityRecord entityRecords::Insert(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                   const std::map<std::string, json::Value>& values, int64_t at) {
    entityTable(extensionId, entity);
    EntityRecord out;
    // The schema read, the insert and the read back share one transaction, and an exception undoes
    // them. If the store is already inside a transaction, inEntityTx runs this on it and leaves
    // the commit to its owner.
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
        EntitySchema schema = readEntitySchema(ctx, b, entity);
        auto [columns, args] = entityValues(schema, values);
        const std::string id = newID();
        std::string sql = "INSERT INTO " + quoteIdentifier(entityTable(extensionId, entity)) + " (" +
                          quoteIdentifier("tenant_id") + "," + kIdCol + "," + quoteIdentifier("created_at") +
                          "," + quoteIdentifier("updated_at");
        // Four marks for tenant_id, id, created_at and updated_at, then one per field; two fields
        // make six. The arguments below follow the same order. rev is not named, so the column's
        // default sets it.
        std::string marks = "?,?,?,?";
        for (const std::string& c : columns) {
            sql += "," + c;
            marks += ",?";
        }
        sql += ") VALUES (" + marks + ")";
        Args all = {b.tenant, id, at, at};
        all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        growingEntityDb(ctx, b, [&] { execEntitySql(ctx, b, sql, all); });
        // Read back so the caller gets the row as stored, including rev and the fields that were
        // not given.
        out = getRecord(ctx, b, extensionId, schema, id);
    });
    return out;
}

EntityRecord entityRecords::Update(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                   std::string_view recordId,
                                   const std::map<std::string, json::Value>& values,
                                   std::optional<int64_t> expectedRev, int64_t at) {
    entityTable(extensionId, entity);
    EntityRecord out;
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
        EntitySchema schema = readEntitySchema(ctx, b, entity);
        // Needed even without expectedRev: an UPDATE that matches no row is no error in SQL, so
        // this read is what reports a missing record.
        EntityRecord current = getRecord(ctx, b, extensionId, schema, recordId);
        // Compared inside the transaction that writes. Without expectedRev the update goes through
        // whatever the current revision is.
        if (expectedRev && *expectedRev != current.Rev) throw base::Error(ErrRevisionMismatch);
        auto [columns, args] = entityValues(schema, values);
        // SQLite raises rev itself, so 4 becomes 5. With no values given, the statement still
        // raises rev and sets updated_at.
        std::string sql = "UPDATE " + quoteIdentifier(entityTable(extensionId, entity)) + " SET " +
                          quoteIdentifier("rev") + " = " + quoteIdentifier("rev") + " + 1," +
                          quoteIdentifier("updated_at") + " = ?";
        for (const std::string& c : columns) sql += "," + c + " = ?";
        sql += " WHERE tenant_id = ? AND id = ?";
        // Argument order follows the statement: updated_at, the fields, then tenant and record id
        // for the WHERE.
        Args all = {at};
        all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        all.emplace_back(b.tenant);
        all.emplace_back(recordId);
        growingEntityDb(ctx, b, [&] { execEntitySql(ctx, b, sql, all); });
        out = getRecord(ctx, b, extensionId, schema, recordId);
    });
    return out;
}

bool entityRecords::Delete(const Context& ctx, std::string_view extensionId, std::string_view entity,
                           std::string_view recordId, std::optional<int64_t> expectedRev) {
    entityTable(extensionId, entity);
    bool deleted = false;
    s_.inEntityTx(ctx, extensionId, false, [&](extStore& b) {
        EntitySchema schema = readEntitySchema(ctx, b, entity);
        EntityRecord current;
        try {
            current = getRecord(ctx, b, extensionId, schema, recordId);
        } catch (const base::Error& e) {
            // A missing record is not an error, even with expectedRev set: this leaves only the
            // lambda, and the method returns false. The catch covers just this read, so failures
            // to open the database or read the schema still reach the caller.
            if (base::Is(e, ErrNotFound)) return;
            throw;
        }
        if (expectedRev && *expectedRev != current.Rev) throw base::Error(ErrRevisionMismatch);
        execEntitySql(ctx, b,
                      "DELETE FROM " + quoteIdentifier(entityTable(extensionId, entity)) +
                          " WHERE tenant_id = ? AND id = ?",
                      {b.tenant, recordId});
        deleted = true;
    });
    return deleted;
}

// Pages by position rather than by offset: each page asks for the rows that sort after the last
// one seen, so rows added or removed earlier in the order do not shift it.
std::vector<EntityRecord> entityRecords::List(const Context& ctx, std::string_view extensionId,
                                              std::string_view entity, const domain::EntityQuery& query) {
    const std::string table = quoteIdentifier(entityTable(extensionId, entity));
    extStore b = s_.entityRepo(ctx, extensionId, false);
    EntitySchema schema = readEntitySchema(ctx, b, entity);
    domain::EntityQuery q = query.Normalize(schema);
    auto [conditions, args] = entityConditions(b.tenant, schema, q.Where);

    std::string order;
    // Without OrderBy only After is used to resume; with OrderBy only Cursor is.
    if (q.OrderBy.empty()) {
        if (!q.After.empty()) {
            conditions.push_back(kIdCol + " > ?");
            args.emplace_back(q.After);
        }
        order = kIdCol + " ASC";
    } else {
        const std::string col = quoteIdentifier(q.OrderBy);
        const std::string dir = q.Desc ? "DESC" : "ASC";
        if (q.Cursor) {
            // Converted like a stored value of that column, so the comparison with the column is
            // between like types.
            const Value v = sqlValue(columnType(schema, q.OrderBy), q.Cursor->Value);
            const std::string& id = q.Cursor->Id;
            // The id alone fixes the position here, so the cursor's value is not used.
            if (q.OrderBy == "id") {
                conditions.push_back(kIdCol + (q.Desc ? " < ?" : " > ?"));
                args.emplace_back(id);
            } else if (!q.Desc && !v.IsNull()) {
                // SQLite sorts NULL first when ascending, so from a non-null value the NULL rows
                // are already behind. With rows (5,b), (5,d), (9,c) and the cursor at (5,b), the
                // id test yields (5,d) and the value test (9,c).
                conditions.push_back("(" + col + " > ? OR (" + col + " = ? AND " + kIdCol + " > ?))");
                args.insert(args.end(), {v, v, Value(id)});
            } else if (!q.Desc) {
                // Still among the leading NULL rows: what follows is the NULL rows with a greater
                // id, then every row that has a value.
                conditions.push_back("((" + col + " IS NULL AND " + kIdCol + " > ?) OR " + col +
                                     " IS NOT NULL)");
                args.emplace_back(id);
            } else if (!v.IsNull()) {
                // Descending puts NULL last, so those rows are still to come and must be asked for
                // by name; `<` alone would drop them.
                conditions.push_back("(" + col + " < ? OR (" + col + " = ? AND " + kIdCol + " < ?) OR " +
                                     col + " IS NULL)");
                args.insert(args.end(), {v, v, Value(id)});
            } else {
                // Already among the trailing NULL rows: only those with a smaller id remain.
                conditions.push_back("(" + col + " IS NULL AND " + kIdCol + " < ?)");
                args.emplace_back(id);
            }
        }
        order = col + " " + dir;
        // The id breaks ties, giving rows with equal values a fixed order. It must run in the same
        // direction as the column, because the cursor conditions above compare it that way.
        if (q.OrderBy != "id") order += ", " + kIdCol + " " + dir;
    }
    std::string sql = "SELECT " + selectList(schema) + " FROM " + table + " WHERE " +
                      joinSql(conditions, " AND ") + " ORDER BY " + order + " LIMIT ?";
    // LIMIT holds the last mark in the statement, so this must come after all the condition
    // arguments.
    args.emplace_back(q.Limit);
    std::vector<EntityRecord> out;
    withMapErr([&] {
        b.runner->Query(ctx, sql, args, [&](const Row& row) { out.push_back(scanEntity(row, schema)); });
    });
    return out;
}

int64_t entityRecords::Count(const Context& ctx, std::string_view extensionId, std::string_view entity) {
    // No filters leaves only the tenant condition, so this counts all of the tenant's records of
    // the entity.
    return CountWhere(ctx, extensionId, entity, {});
}

int64_t entityRecords::CountWhere(const Context& ctx, std::string_view extensionId, std::string_view entity,
                                  const std::vector<domain::EntityFilter>& filters) {
    const std::string table = quoteIdentifier(entityTable(extensionId, entity));
    extStore b = s_.entityRepo(ctx, extensionId, false);
    EntitySchema schema = readEntitySchema(ctx, b, entity);
    // Filters are normalized against the schema first, as List does through its query, and share
    // entityConditions with it.
    auto [conditions, args] =
        entityConditions(b.tenant, schema, domain::NormalizeEntityFilters(filters, schema));
    int64_t n = 0;
    withMapErr([&] {
        b.runner->QueryRow(ctx, "SELECT count(*) FROM " + table + " WHERE " + joinSql(conditions, " AND "),
                           args, [&](const Row& row) { n = row.Int64(0); });
    });
    return n;
}

}  // namespace qv::store::sqlite
