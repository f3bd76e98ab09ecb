/*
 * Stores custom field definitions and the values records hold in them, for the store's own tenant,
 * and finds records by those values. A definition's configuration travels as JSON text: it is
 * encoded before the write that stores it and decoded when rows become domain objects, with an
 * absent configuration kept as NULL. Fixed statements go through the store's query object, while
 * the two record searches send their own SQL text through its runner. The filter search builds
 * that text piece by piece together with its argument list, so both must grow in the same order.
 * Both searches page by ascending record id.
 */
#include "store/sqlite/custom_fields.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/json.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/query.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// Stored configurations were written by encodeConfig; keys a later build
// adds are let through.
constexpr base::json::DecodeOptions kStoredConfig{.ignoreUnknownKeys = true};

// An absent configuration becomes SQL NULL rather than JSON text. The callers encode before they
// start their statement or transaction, so a configuration that cannot be encoded throws with
// nothing written.
NullString encodeConfig(const std::optional<domain::CustomFieldConfig>& config) {
    if (!config) return std::nullopt;
    try {
        return base::json::Marshal(*config);
    } catch (const base::Error& e) {
        throw base::Errorf("sqlite: configuración de campo: %w", e);
    }
}

// NULL gives back an absent configuration. Text that does not decode throws, and since toDefs
// converts row by row, one such row fails the whole list.
std::optional<domain::CustomFieldConfig> decodeConfig(const NullString& text) {
    if (!text) return std::nullopt;
    domain::CustomFieldConfig config;
    try {
        config = base::json::Decode<domain::CustomFieldConfig>(*text, kStoredConfig);
    } catch (const base::Error& e) {
        throw base::Errorf("sqlite: configuración de campo guardada: %w", e);
    }
    // Stored text may carry no options. An empty set is put in place so that whoever gets a
    // present configuration can read Options without testing it first.
    if (!config.Options) config.Options.emplace();
    return config;
}

// Takes the row by value so that its strings can be moved out. A NULL DeclaredBy becomes an empty
// string, the reverse of the nullIfEmpty that Create applies.
domain::CustomFieldDef toDef(db::GetCustomFieldDefRow row) {
    domain::CustomFieldDef d;
    d.Id = std::move(row.ID);
    d.Entity = std::move(row.Entity);
    d.Key = std::move(row.Key);
    d.Label = std::move(row.Label);
    d.Type = std::move(row.Type);
    d.Config = decodeConfig(row.Config);
    d.Position = row.Position;
    d.DeclaredBy = orEmpty(row.DeclaredBy);
    d.UsedBy = row.UsedBy;
    return d;
}

// The list queries yield the same row type as the single lookup, so one conversion serves both.
// The order of the rows is kept, and no rows give an empty vector.
std::vector<domain::CustomFieldDef> toDefs(std::vector<db::GetCustomFieldDefRow> rows) {
    std::vector<domain::CustomFieldDef> out;
    out.reserve(rows.size());
    for (db::GetCustomFieldDefRow& row : rows) out.push_back(toDef(std::move(row)));
    return out;
}

// ---- the record query

// A LIKE pattern matching texts that begin with `prefix`, with "%" and "_"
// taken literally (escaped with a backslash, itself doubled).
std::string prefixPattern(std::string_view prefix) {
    // For example, a_b% becomes a\_b\%% : both special characters are escaped and the last % is
    // the wildcard. An empty prefix gives just %, which matches any text. The result is only right
    // beside the ESCAPE clause that appendTest writes, as LIKE has no escape character of its own
    // in SQLite.
    std::string out;
    out.reserve(prefix.size() + 1);
    for (char c : prefix) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

// A filter's operand as a bound value: texts as text, numbers as their exact
// text (the stored form of a value), booleans as 0 or 1.
Value operand(const base::json::Value& v, std::string_view op) {
    switch (v.GetKind()) {
        case base::json::Value::Kind::String:
            return v.AsString();
        case base::json::Value::Kind::Number:
            // Bound as text and not as a number, so equality compares spellings: 10 is looked for
            // as the text "10".
            return v.AsNumber().Text();
        case base::json::Value::Kind::Bool:
            return v.AsBool();
        case base::json::Value::Kind::Null:
            // In SQL a comparison with NULL is never true, so a null operand makes both eq and ne
            // match nothing.
            return nullptr;
        default:
            // Arrays and objects end here; the in operator reads its array itself and does not
            // call this function for it.
            throw base::Errorf("sqlite: valor de campo inválido para %q", op);
    }
}

// A number field compared by order: the operand as a floating-point number.
Value numberOperand(const base::json::Value& v, std::string_view op) {
    // Accepts a JSON number or a string that parses as one, so 12.5 and "12.5" both bind 12.5. Any
    // other kind, or a string that does not parse, leaves the optional empty and throws below.
    std::optional<double> number;
    if (v.IsNumber()) {
        number = v.AsNumber().Float64();
    } else if (v.IsString()) {
        double parsed = 0;
        if (base::json::ParseFloat(v.AsString(), parsed)) number = parsed;
    }
    if (!number) throw base::Errorf("sqlite: valor de campo inválido para %q", op);
    return *number;
}

// Appends the test of one condition on `column` and binds its operands.
void appendTest(std::string& sql, Args& args, const std::string& column, const domain::FieldRecordFilter& f) {
    // The placeholders are unnumbered, so every ? added to the text needs its argument pushed in
    // the same order. `column` is spliced in as it stands and must be text built by this code,
    // never a caller's. A throw may leave both half extended, so the caller has to drop them, as
    // QueryRecords does.
    const std::string& op = f.Op;
    if (op == "eq" || op == "ne") {
        // The test runs on rows of stored values, so ne finds records that hold a different value;
        // a record with no value for the field has no row to match.
        sql += column + (op == "eq" ? " = ?" : " <> ?");
        args.push_back(operand(f.Value, op));
    } else if (op == "lt" || op == "lte" || op == "gt" || op == "gte") {
        const char* cmp = op == "lt" ? "<" : op == "lte" ? "<=" : op == "gt" ? ">" : ">=";
        if (f.Type == "number") {
            // Values are stored as text, where "10" sorts before "9". The cast compares them as
            // numbers, so the operand must be a floating-point number too.
            sql += "CAST(" + column + " AS REAL) " + cmp + " ?";
            args.push_back(numberOperand(f.Value, op));
        } else {
            sql += column + " " + cmp + " ?";
            args.push_back(operand(f.Value, op));
        }
    } else if (op == "in") {
        // At least one item is required, and each must be a string. Three items produce IN (?,?,?)
        // with three arguments.
        if (!f.Value.IsArray() || f.Value.AsArray().empty()) throw base::Error("sqlite: in vacío o inválido");
        sql += column + " IN (";
        bool first = true;
        for (const base::json::Value& item : f.Value.AsArray()) {
            if (!item.IsString()) throw base::Error("sqlite: in vacío o inválido");
            sql += first ? "?" : ",?";
            first = false;
            args.emplace_back(item.AsString());
        }
        sql += ")";
    } else if (op == "prefix") {
        if (!f.Value.IsString()) throw base::Error("sqlite: prefix sin texto");
        // The C++ literal yields a single backslash in the SQL, the same character prefixPattern
        // escapes with. By default SQLite's LIKE ignores case for ASCII letters.
        sql += column + " LIKE ? ESCAPE '\\'";
        args.emplace_back(prefixPattern(f.Value.AsString()));
    } else if (op == "contains") {
        // json_each turns the stored JSON array into one row per element, and the test holds if
        // any element equals the operand. It raises an error on text that is not well-formed JSON,
        // so this operator suits only fields whose values are stored as JSON.
        sql += "EXISTS (SELECT 1 FROM json_each(" + column + ") j WHERE j.value = ?)";
        args.push_back(operand(f.Value, op));
    } else {
        throw base::Errorf("sqlite: operador de campo inválido: %q", op);
    }
}

}  // namespace

std::string customFieldRepo::Create(const Context& ctx, const domain::NewCustomFieldDef& def,
                                    int64_t position) {
    // Encoded ahead of the transaction, so a bad configuration fails without the write lock being
    // taken.
    NullString config = encodeConfig(def.Config);
    // Drawn with the write lock held, like every id, so id order is creation order.
    return singleWriteTx(ctx, *s_, [&](Store& tx) {
        std::string id = newID();
        withMapErr([&] {
            // The insert goes through `tx`, not `s_`, so that it belongs to the transaction in
            // which the id was drawn.
            tx.q().CreateCustomFieldDef(ctx, {id, tx.tenant(), def.Entity, def.Key, def.Label, def.Type,
                                              config, position, now(clock_), nullIfEmpty(def.DeclaredBy)});
        });
        return id;
    });
}

domain::CustomFieldDef customFieldRepo::Get(const Context& ctx, std::string_view entity,
                                            std::string_view id) {
    return toDef(withMapErr([&] {
        return s_->q().GetCustomFieldDef(ctx, {s_->tenant(), std::string(entity), std::string(id)});
    }));
}

std::vector<domain::CustomFieldDef> customFieldRepo::List(const Context& ctx, std::string_view entity) {
    return toDefs(withMapErr([&] {
        return s_->q().ListCustomFieldDefs(ctx, {s_->tenant(), std::string(entity)});
    }));
}

std::vector<domain::CustomFieldDef> customFieldRepo::ListByDeclarer(const Context& ctx,
                                                                    std::string_view extensionId) {
    return toDefs(withMapErr([&] {
        return s_->q().ListCustomFieldDefsByDeclarer(ctx, {s_->tenant(), std::string(extensionId)});
    }));
}

std::vector<domain::CustomFieldDef> customFieldRepo::ListDeclared(const Context& ctx) {
    return toDefs(withMapErr([&] { return s_->q().ListDeclaredCustomFieldDefs(ctx, s_->tenant()); }));
}

void customFieldRepo::Update(const Context& ctx, std::string_view entity, std::string_view id,
                             std::string_view label, const std::optional<domain::CustomFieldConfig>& config,
                             int64_t position) {
    // Label, configuration and position are all sent on each call; an absent configuration is sent
    // as NULL.
    NullString text = encodeConfig(config);
    requireRow(withMapErr([&] {
        return s_->q().UpdateCustomFieldDef(
            ctx, {std::string(label), text, position, s_->tenant(), std::string(entity), std::string(id)});
    }));
}

void customFieldRepo::SetDeclaration(const Context& ctx, std::string_view entity, std::string_view id,
                                     std::string_view label,
                                     const std::optional<domain::CustomFieldConfig>& config, int64_t position,
                                     std::string_view declaredBy) {
    NullString text = encodeConfig(config);
    requireRow(withMapErr([&] {
        return s_->q().SetCustomFieldDeclaration(
            ctx, {std::string(label), text, position, std::string(declaredBy), s_->tenant(),
                  std::string(entity), std::string(id)});
    }));
}

void customFieldRepo::ConvertType(const Context& ctx, std::string_view entity, std::string_view id,
                                  std::string_view type,
                                  const std::optional<domain::CustomFieldConfig>& config) {
    // Only the new type and configuration are sent here, not values. WrapValues and UnwrapValues
    // are separate calls that address a field's stored values.
    NullString text = encodeConfig(config);
    requireRow(withMapErr([&] {
        return s_->q().ConvertCustomFieldType(
            ctx, {std::string(type), text, s_->tenant(), std::string(entity), std::string(id)});
    }));
}

void customFieldRepo::Archive(const Context& ctx, std::string_view entity, std::string_view id,
                              std::string_view newKey, std::string_view newLabel) {
    requireRow(withMapErr([&] {
        return s_->q().ArchiveCustomFieldDef(ctx, {std::string(newKey), std::string(newLabel), s_->tenant(),
                                                   std::string(entity), std::string(id)});
    }));
}

int64_t customFieldRepo::Release(const Context& ctx, std::string_view extensionId) {
    // The count is returned without requireRow, so an extension that has no definitions gives a
    // plain result, not an error.
    return withMapErr([&] {
        return s_->q().ReleaseCustomFieldDefs(ctx, {s_->tenant(), std::string(extensionId)});
    });
}

void customFieldRepo::Delete(const Context& ctx, std::string_view entity, std::string_view id) {
    requireRow(withMapErr([&] {
        return s_->q().DeleteCustomFieldDef(ctx, {s_->tenant(), std::string(entity), std::string(id)});
    }));
}

int64_t customFieldRepo::DeleteByDeclarer(const Context& ctx, std::string_view extensionId) {
    // As with Release, the count goes straight back to the caller and finding nothing to delete is
    // no error.
    return withMapErr([&] {
        return s_->q().DeleteCustomFieldDefsByDeclarer(ctx, {s_->tenant(), std::string(extensionId)});
    });
}

std::vector<domain::CustomFieldValue> customFieldRepo::Values(const Context& ctx, std::string_view entity,
                                                              std::string_view recordId) {
    std::vector<db::ListCustomFieldValuesByRecordRow> rows = withMapErr([&] {
        return s_->q().ListCustomFieldValuesByRecord(
            ctx, {s_->tenant(), std::string(entity), std::string(recordId)});
    });
    std::vector<domain::CustomFieldValue> out;
    out.reserve(rows.size());
    for (db::ListCustomFieldValuesByRecordRow& r : rows) {
        out.push_back({std::move(r.FieldID), std::move(r.Value)});
    }
    return out;
}

std::map<std::string, std::vector<domain::CustomFieldValue>> customFieldRepo::ValuesByIds(
    const Context& ctx, std::string_view entity, const std::vector<std::string>& recordIds) {
    std::map<std::string, std::vector<domain::CustomFieldValue>> out;
    // With no ids there is nothing to look up, so the database is not asked.
    if (recordIds.empty()) return out;
    std::string ids;
    try {
        // All the ids travel as one JSON array, such as ["a","b"], in a single parameter. The
        // statement's text therefore stays the same however many ids are asked for.
        ids = base::json::Marshal(recordIds);
    } catch (const base::Error& e) {
        throw base::Errorf("sqlite: ids de registros: %w", e);
    }
    std::vector<db::ListCustomFieldValuesByIdsRow> rows = withMapErr([&] {
        return s_->q().ListCustomFieldValuesByIds(ctx, {s_->tenant(), std::string(entity), ids});
    });
    for (db::ListCustomFieldValuesByIdsRow& r : rows) {
        // The entry is made when a record's first row arrives, so a record without values has no
        // key in the map. Callers should use find and not at.
        out[r.EntityID].push_back({std::move(r.FieldID), std::move(r.Value)});
    }
    return out;
}

void customFieldRepo::SetValues(const Context& ctx, std::string_view entity, std::string_view recordId,
                                const std::vector<domain::CustomFieldValue>& values) {
    const std::string ent(entity);
    const std::string record(recordId);
    // The given values replace the whole set: everything the record holds is deleted first, and an
    // empty list just clears it. No transaction is opened here, so the caller must hold one for
    // the change to be all or nothing; otherwise an insert that throws leaves the old values gone
    // and only the earlier new ones stored.
    withMapErr([&] { s_->q().DeleteRecordCustomFieldValues(ctx, {s_->tenant(), ent, record}); });
    for (const domain::CustomFieldValue& v : values) {
        // No row: the field is not this entity's, or the core record is missing.
        requireRow(withMapErr([&] {
            return s_->q().InsertCustomFieldValue(ctx, {s_->tenant(), ent, record, v.Value, v.FieldId});
        }));
    }
}

std::vector<domain::CustomFieldValue> customFieldRepo::FieldValues(const Context& ctx,
                                                                   std::string_view fieldId) {
    std::vector<db::ListCustomFieldValuesByFieldRow> rows = withMapErr([&] {
        return s_->q().ListCustomFieldValuesByField(ctx, {s_->tenant(), std::string(fieldId)});
    });
    std::vector<domain::CustomFieldValue> out;
    out.reserve(rows.size());
    // The field is already known to the caller, so the first member, which Values fills with the
    // field's id, carries the record's id here.
    for (db::ListCustomFieldValuesByFieldRow& r : rows)
        out.push_back({std::move(r.EntityID), std::move(r.Value)});
    return out;
}

void customFieldRepo::WrapValues(const Context& ctx, std::string_view fieldId) {
    // The rewrite is done inside SQLite by one statement, without loading the values. The result
    // is not checked for rows, so a field that no record uses yet passes.
    withMapErr([&] { return s_->q().WrapCustomFieldValues(ctx, {s_->tenant(), std::string(fieldId)}); });
}

void customFieldRepo::UnwrapValues(const Context& ctx, std::string_view fieldId) {
    withMapErr([&] { return s_->q().UnwrapCustomFieldValues(ctx, {s_->tenant(), std::string(fieldId)}); });
}

std::vector<std::string> customFieldRepo::QueryRecords(const Context& ctx, std::string_view entity,
                                                       const std::vector<domain::FieldRecordFilter>& filters,
                                                       std::string_view afterId, int64_t limit) {
    // The first condition supplies the SELECT, the FROM and the WHERE that everything later is
    // appended to, so without one there would be no statement to run.
    if (filters.empty()) throw base::Error("sqlite: consulta sin condiciones");
    std::string sql;
    Args args;
    // Each value is a row of its own, so one row cannot meet conditions on two fields. The first
    // condition reads rows as v0, and each further one adds an EXISTS over v1, v2 and so on, tied
    // to v0 by entity_id. Two filters give SELECT DISTINCT v0.entity_id ... WHERE (tests on v0)
    // AND EXISTS (... v1 ...), so a record must meet them all.
    for (size_t n = 0; n < filters.size(); ++n) {
        // The only names in the text are these aliases, made here from the
        // condition's number and quoted like any spliced name.
        const std::string alias = quoteIdentifier(base::Format("v%d", static_cast<int64_t>(n)));
        if (n == 0) {
            sql += "SELECT DISTINCT " + alias + ".entity_id FROM custom_field_values " + alias + " WHERE ";
        } else {
            sql += " AND EXISTS (SELECT 1 FROM custom_field_values " + alias + " WHERE " + alias +
                   ".entity_id = " + quoteIdentifier("v0") + ".entity_id AND ";
        }
        // These three placeholders come before those of appendTest, so their arguments are pushed
        // first, in the order tenant, entity, field.
        sql += alias + ".tenant_id = ? AND " + alias + ".entity = ? AND " + alias + ".field_id = ? AND ";
        args.emplace_back(s_->tenant());
        args.emplace_back(entity);
        args.emplace_back(filters[n].FieldId);
        appendTest(sql, args, alias + ".value", filters[n]);
        if (n > 0) sql += ")";
    }
    const std::string first = quoteIdentifier("v0");
    // `afterId` is the last id of the previous page. The strict comparison keeps it from being
    // returned again, and an empty one starts from the beginning.
    if (!afterId.empty()) {
        sql += " AND " + first + ".entity_id > ?";
        args.emplace_back(afterId);
    }
    sql += " ORDER BY " + first + ".entity_id LIMIT ?";
    args.emplace_back(limit);

    std::vector<std::string> ids;
    // A Row shows only the current row of the running statement, so each id is copied out in the
    // callback.
    withMapErr(
        [&] { s_->runner().Query(ctx, sql, args, [&](const Row& row) { ids.push_back(row.Text(0)); }); });
    return ids;
}

std::vector<std::string> customFieldRepo::RecordIdsAfter(const Context& ctx, std::string_view entity,
                                                         std::string_view afterId, int64_t limit) {
    // The table comes from this fixed list, never from the caller's text; the
    // unary + keeps SQLite on the primary key rather than the tenant's index.
    std::string_view sql;
    if (entity == "product") {
        sql = "SELECT id FROM products WHERE +tenant_id = ? AND id > ? ORDER BY id LIMIT ?";
    } else if (entity == "customer") {
        sql = "SELECT id FROM customers WHERE +tenant_id = ? AND id > ? ORDER BY id LIMIT ?";
    } else if (entity == "provider") {
        sql = "SELECT id FROM providers WHERE +tenant_id = ? AND id > ? ORDER BY id LIMIT ?";
    } else {
        throw base::Errorf("sqlite: la entidad %s no es del negocio", entity);
    }
    std::vector<std::string> ids;
    // SQLite takes a negative LIMIT as no limit at all, so zero and below return an empty list
    // before any query. The entity has been checked by then, so an unknown one throws whatever the
    // limit.
    if (limit <= 0) return ids;
    withMapErr([&] {
        // An empty `afterId` needs no SQL of its own, since every non-empty text id sorts after
        // the empty string.
        s_->runner().Query(ctx, std::string(sql), {s_->tenant(), std::string(afterId), limit},
                           [&](const Row& row) { ids.push_back(row.Text(0)); });
    });
    return ids;
}

}  // namespace qv::store::sqlite
