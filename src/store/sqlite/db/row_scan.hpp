#pragma once

// Reading a run of columns that does not start at the first one: the whole
// row records embedded in the rows of joins sit side by side in one result.

#include <cstdint>
#include <string>

#include "store/sqlite/conn.hpp"

namespace qv::store::sqlite::db {

inline void readColumn(const Row& row, int col, int64_t& out) {
    out = row.Int64(col);
}
inline void readColumn(const Row& row, int col, bool& out) {
    out = row.Bool(col);
}
inline void readColumn(const Row& row, int col, std::string& out) {
    out = row.Text(col);
}
inline void readColumn(const Row& row, int col, Bytes& out) {
    out = row.Blob(col);
}
inline void readColumn(const Row& row, int col, NullInt64& out) {
    out = row.NullInt(col);
}
inline void readColumn(const Row& row, int col, NullString& out) {
    out = row.NullText(col);
}

// Reads the columns from `first` on into `out...`, by their types; returns the
// column after the last one read.
template <class... T>
int scanAt(const Row& row, int first, T&... out) {
    int col = first;
    (readColumn(row, col++, out), ...);
    return col;
}

}  // namespace qv::store::sqlite::db
