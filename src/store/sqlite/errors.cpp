/*
 * Turns failures of the SQLite layer into errors that callers can test against the storage
 * contract. The mapping works on exception pointers, so an error it has no rule for comes back as
 * the very object that went in.
 */
#include "store/sqlite/errors.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "base/format.hpp"
#include "store/errors.hpp"
#include "store/sqlite/conn.hpp"

namespace qv::store::sqlite {

// The message names the file alone, so /data/dir/telk.db reads as telk.db, while Path keeps the
// whole path. The base is built before the members, so path is still intact when the message reads
// it.
NewerSchemaError::NewerSchemaError(std::string path, int64_t version, int64_t latest)
    : base::Error(base::Format("sqlite: %s está en la migración %d y este programa llega a la %d",
                               std::filesystem::path(path).filename().string(), version, latest),
                  {std::make_exception_ptr(base::Error(ErrNewerSchema))}),
      Path(std::move(path)),
      Version(version),
      Latest(latest) {}

std::exception_ptr mapErr(const std::exception_ptr& err) {
    if (!err) return nullptr;
    // The no-row error is replaced rather than wrapped, so text put around it, such as "get
    // backup: ", is dropped.
    if (base::Is(err, ErrNoRows)) return std::make_exception_ptr(base::Error(ErrNotFound));
    const SqliteError* sqliteErr = base::As<SqliteError>(err);
    if (sqliteErr == nullptr) return err;
    switch (sqliteErr->Code()) {
        case SQLITE_CONSTRAINT_TRIGGER:
            // Triggers that guard references raise their failure with a
            // message naming FOREIGN KEY; SQLite gives no other mark of it.
            if (sqliteErr->Text().find("FOREIGN KEY") == std::string::npos) return err;
            [[fallthrough]];
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            return std::make_exception_ptr(base::Errorf("%w: %v", ErrForeignKeyViolation, *sqliteErr));
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_UNIQUE:
            return std::make_exception_ptr(base::Errorf("%w: %v", ErrConflict, *sqliteErr));
        default:
            return err;
    }
}

}  // namespace qv::store::sqlite
