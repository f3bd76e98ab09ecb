/*
 * Turns an entity schema into the text of its CREATE TABLE and CREATE INDEX statements and leaves
 * running them to the caller. entityTableStatements joins the fixed system columns with one
 * entityColumn definition per field, which in turn asks entityLiteral for the default. Table and
 * index names are derived from the extension id and the entity alone, plus the index name, so
 * later changes and drops arrive at the names used at creation. No state is kept, and a bad name
 * or value throws before any text is returned.
 */
#include "store/sqlite/entity_sql.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/format.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite {

namespace json = base::json;
using domain::EntityField;
using domain::EntitySchema;

std::string entityTypeWord(const json::Value& v) {
    switch (v.GetKind()) {
        case json::Value::Kind::Null:
            return "<nil>";
        case json::Value::Kind::Bool:
            return "bool";
        case json::Value::Kind::String:
            return "string";
        case json::Value::Kind::Number:
            // A number that Int64() cannot give as a 64-bit integer, such as 1.5, reads as
            // float64.
            return v.AsNumber().Int64() ? "int64" : "float64";
        case json::Value::Kind::Array:
            return "[]interface {}";
        case json::Value::Kind::Object:
            return "map[string]interface {}";
    }
    return "?";
}

// For the extension "my-ext" and the entity "notes" the result is "xe_my_ext__notes". It is not
// quoted yet; callers pass it through quoteIdentifier.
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
    // substr(3) cuts off "xe_", so the index "by_day" of "xe_my_ext__notes" becomes
    // "xi_my_ext__notes__by_day". SQLite index names are unique per database, not per table, so
    // the entity has to be part of the name.
    return "xi_" + table.substr(3) + "__" + std::string(index);
}

std::string entityLiteral(std::string_view type, const json::Value& value) {
    switch (value.GetKind()) {
        case json::Value::Kind::Bool:
            return value.AsBool() ? "1" : "0";
        case json::Value::Kind::String: {
            std::string out = "'";
            for (char c : value.AsString()) {
                // A quote inside the text is doubled, as SQL requires: O'Brien becomes 'O''Brien'.
                // Without this the literal would end early.
                if (c == '\'') out += '\'';
                out += c;
            }
            return out + "'";
        }
        case json::Value::Kind::Number: {
            // Field types other than number take integers only, so 1.5 as the default of an
            // integer field ends in the throw below.
            if (type != domain::EntityFieldNumber) {
                if (auto n = value.AsNumber().Int64()) return std::to_string(*n);
                break;
            }
            std::optional<double> f = value.AsNumber().Float64();
            if (!f || !std::isfinite(*f)) break;
            char buf[64];
            // Without a precision, to_chars writes the fewest digits that read back as the same
            // double.
            auto sci = std::to_chars(buf, buf + sizeof buf, *f, std::chars_format::scientific);
            std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
            int exponent = 0;
            const size_t e = s.find('e');
            // from_chars does not accept a leading plus, so it is skipped, while a minus is kept:
            // "1.5e+06" gives 6 and "5e-05" gives -5.
            std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
            // 1000000 stays "1e+06", while 250000 has exponent 5 and is written out in full.
            if (exponent < -4 || exponent >= 6) return std::string(s);
            // This overwrites buf, which s still points into, so s must not be used from here on.
            // The exponent range keeps the fixed form short enough for the buffer.
            auto fixed = std::to_chars(buf, buf + sizeof buf, *f, std::chars_format::fixed);
            return std::string(buf, fixed.ptr);
        }
        default:
            break;
    }
    throw base::Errorf("sqlite: default no canónico: %s", entityTypeWord(value));
}

std::string entityColumn(const EntityField& field) {
    if (!domain::IsIdentifier(field.Name))
        throw base::Errorf("sqlite: nombre de campo inválido: %q", field.Name);
    const std::string q = quoteIdentifier(field.Name);
    std::string type;
    if (field.Type == domain::EntityFieldText) {
        type = "TEXT";
    } else if (field.Type == domain::EntityFieldDate) {
        // Only the length is checked here, not that the ten characters form a date.
        type = "TEXT CHECK (" + q + " IS NULL OR length(" + q + ") = 10)";
    } else if (field.Type == domain::EntityFieldNumber) {
        type = "REAL";
    } else if (field.Type == domain::EntityFieldInteger || field.Type == domain::EntityFieldDatetime) {
        type = "INTEGER";
    } else if (field.Type == domain::EntityFieldBoolean) {
        // An optional boolean can still be NULL: NULL IN (0,1) is NULL, and a SQLite CHECK fails
        // only on a false result.
        type = "INTEGER CHECK (" + q + " IN (0,1))";
    } else {
        throw base::Error("sqlite: tipo de campo inválido");
    }
    std::string out = q + " " + type;
    if (field.Required) out += " NOT NULL";
    // A null Default means no DEFAULT clause, so entityLiteral is not called with null from here.
    // A required boolean with default true ends in "NOT NULL DEFAULT 1".
    if (!field.Default.IsNull()) out += " DEFAULT " + entityLiteral(field.Type, field.Default);
    return out;
}

std::string createIndexStatement(std::string_view extensionId, std::string_view entity,
                                 const domain::EntityIndex& index) {
    const std::string table = quoteIdentifier(entityTable(extensionId, entity));
    const std::string name = quoteIdentifier(entityIndexName(extensionId, entity, index.Name));
    // tenant_id comes first in every index. A unique index therefore holds within one tenant, and
    // two tenants may store the same value.
    std::string fields = quoteIdentifier("tenant_id");
    for (const std::string& f : index.Fields) {
        if (!domain::IsIdentifier(f)) throw base::Error("sqlite: campo de índice inválido");
        fields += "," + quoteIdentifier(f);
    }
    return std::string(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + " ON " + table +
           " (" + fields + ")";
}

std::vector<std::string> entityTableStatements(std::string_view extensionId, const EntitySchema& schema) {
    std::string defs =
        "tenant_id TEXT NOT NULL,id TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT "
        "NULL,rev "
        "INTEGER NOT NULL DEFAULT 1";
    for (const EntityField& f : schema.Fields) defs += "," + entityColumn(f);
    // Record ids need to be unique only within their tenant. WITHOUT ROWID stores the rows in the
    // order of this key, which keeps the rows of one tenant together.
    defs += ",PRIMARY KEY (tenant_id, id)";
    std::vector<std::string> out = {"CREATE TABLE " + quoteIdentifier(entityTable(extensionId, schema.Name)) +
                                    " (" + defs + ") WITHOUT ROWID"};
    // The index statements come after the table's because SQLite cannot index a table that does
    // not exist yet.
    for (const domain::EntityIndex& idx : schema.Indexes)
        out.push_back(createIndexStatement(extensionId, schema.Name, idx));
    return out;
}

}  // namespace qv::store::sqlite
