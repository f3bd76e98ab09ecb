#pragma once

// The SQL of entity tables, built from fixed pieces: names enter it only as
// quoted identifiers (quoteIdentifier) after their pattern check, values only
// as bound parameters (defaults as literals of their canonical form).

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "domain/entity_schema.hpp"

namespace qv::store::sqlite {

// The short type word of a JSON value in messages: "<nil>", "bool", "string",
// "int64", "float64", "[]interface {}" or "map[string]interface {}".
std::string entityTypeWord(const base::json::Value& v);

// The table of an entity: "xe_" + the extension id with "-" made "_" + "__" +
// the entity. Throws "sqlite: identificador de entidad inválido".
std::string entityTable(std::string_view extensionId, std::string_view entity);
// An index of it: "xi_" + ... + "__" + the index. Throws the table's error or
// "sqlite: nombre de índice inválido".
std::string entityIndexName(std::string_view extensionId, std::string_view entity, std::string_view index);

// A default's literal for a field of `type`: 1 and 0, integers in decimal,
// floating point in its shortest form (exponent form below 1e-4 and from 1e6
// on), text between single quotes. Throws "sqlite: default no canónico: %T".
std::string entityLiteral(std::string_view type, const base::json::Value& value);

// A field's column definition.
std::string entityColumn(const domain::EntityField& field);

// CREATE TABLE of a schema, then CREATE INDEX of each of its indexes.
std::vector<std::string> entityTableStatements(std::string_view extensionId,
                                               const domain::EntitySchema& schema);
std::string createIndexStatement(std::string_view extensionId, std::string_view entity,
                                 const domain::EntityIndex& index);

}  // namespace qv::store::sqlite
