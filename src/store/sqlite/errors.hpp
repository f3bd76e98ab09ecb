#pragma once

// The SQLite store's own error values, and mapErr, which turns the errors of
// SQLite and of the statement layer into the storage contract's.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "base/errors.hpp"

namespace qv::store::sqlite {

// The main database still has the schema from before the migration sets (a
// `users` table and no `goose_db_version` table).
inline constexpr base::Sentinel ErrLegacySchema{"sqlite: la base de datos usa el esquema heredado"};

// A database file has applied a schema version above the newest this build
// carries. Thrown inside a NewerSchemaError.
inline constexpr base::Sentinel ErrNewerSchema{"sqlite: la base de datos es de una versión más nueva"};

class NewerSchemaError : public base::Error {
public:
    NewerSchemaError(std::string path, int64_t version, int64_t latest);

    // The path handed to the version guard.
    std::string Path;
    // The version the file has applied, and the newest this build carries.
    int64_t Version = 0;
    int64_t Latest = 0;
};

// none -> none; the statement layer's no-row result -> ErrNotFound itself; a
// foreign-key failure -> "%w: %v" with ErrForeignKeyViolation and SQLite's
// error; a primary-key or unique failure -> the same with ErrConflict; any
// other error unchanged (wrapped ones are looked into).
std::exception_ptr mapErr(const std::exception_ptr& err);

// Runs `fn` and throws what it throws through mapErr.
template <class F>
auto withMapErr(F&& fn) -> decltype(fn()) {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        std::rethrow_exception(mapErr(std::current_exception()));
    }
}

}  // namespace qv::store::sqlite
