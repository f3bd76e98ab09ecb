/*
 * Builds the parts of a statement's text that can't be bound as arguments: the placeholders of a
 * list and quoted identifiers.
 */
#include "store/sqlite/query.hpp"

#include "base/format.hpp"

namespace qv::store::sqlite {

std::string expandSlice(std::string_view sql, std::string_view name, size_t count) {
    std::string marker = "/*SLICE:" + std::string(name) + "*/?";
    // The "?" belongs to the marker, so a marker comment without it counts as missing and throws.
    size_t at = sql.find(marker);
    if (at == std::string_view::npos) {
        throw base::Errorf("sqlite: la sentencia no tiene la lista %q", name);
    }
    std::string list;
    if (count == 0) {
        list = "NULL";
    } else {
        // Enough for `count` placeholders and their commas: 3 give "?,?,?", 5 characters of 6.
        list.reserve(count * 2);
        for (size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
    }
    std::string out;
    out.reserve(sql.size() + list.size());
    out.append(sql.substr(0, at)).append(list).append(sql.substr(at + marker.size()));
    return out;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace qv::store::sqlite
