#pragma once

// Backup files: plain SQLite copies of one database, recognised by the tables
// they hold and versioned by their goose_db_version table, and the read-only
// probes that judge a file offered for restore.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

// The kind of backup a file is: "data" (it has a `users` table; a copy of the
// main database) or "extensions" (no `users`, an `extension_packages` table).
// Throws "sqlite: el archivo no es un respaldo de Quorvane" for any other
// SQLite file, and SQLite's own error for a file that is missing or not SQLite.
//
// Both probes read what a -wal beside the file still holds, and never create
// or change a file beside it.
std::string BackupScopeOf(const std::string& path);

// The highest version_id of the file's goose_db_version table over all its
// rows (0 when empty). Throws "sqlite: el archivo no tiene tabla de versiones
// (goose_db_version)" when there is no such table.
int64_t BackupVersion(const std::string& path);

// Whether SQLite finds the file whole ("PRAGMA quick_check" answers only
// "ok"): pages, b-trees and records readable. Throws SQLite's error for a
// file that is missing or not SQLite.
bool BackupIntact(const std::string& path);

// Whether the file holds exactly the schema objects (tables, indexes,
// triggers, views: type, name, table and SQL as sqlite_master gives them)
// that a new database gets from `set` migrated up to `version`. A file that
// came from outside is opened as the program's own only when this holds: a
// trigger or view of its own would run inside the program. The file is read
// through a probe; the new database lives in a private temporary folder.
// Throws SQLite's error for a file that is missing or not SQLite, and the
// migration runner's for a set that cannot reach `version`.
bool BackupSchemaMatches(const std::string& path, const MigrationSet& set, int64_t version);

// Why the file at `path`, read with what a -wal beside it holds, cannot be
// taken as the shop's main database: not an SQLite database (an empty file,
// one of another kind), damaged (SQLite's quick check), of a newer program,
// or without exactly the schema this program makes at its version; "" when
// it can. Reads through a probe; changes nothing on disk.
std::string MainDatabaseFault(const std::string& path);

// The ids of the backup register held by the main database file at `path`,
// read through a probe. Throws SQLite's error.
std::vector<std::string> BackupRegisterIds(const std::string& path);

// The bytes the pages in use of the database take (its size without the
// free pages), as `db` sees them: at most what a compacted copy takes.
int64_t BytesInUse(const Context& ctx, DBTX& db);

// What a backup file holds besides the bytes it copies: page and record
// overhead, with room to spare.
int64_t WithBackupMargin(int64_t bytes);

// How a backup file was found whole: by "integrity_check", or, for a file
// too large for that to be quick, by "quick_check" (pages, b-trees and
// records, but not whether each index matches its table).
struct BackupCheck {
    std::string pragma;
    bool full = true;
};

// Files up to this size get the full integrity check.
inline constexpr int64_t kFullCheckBytes = int64_t{128} << 20;

// Checks that the file at `path` alone is a whole database: no journal or
// log beside it, not in WAL mode, and SQLite's check answering only "ok"
// (the full one up to `fullCheckUpTo` bytes). Throws an Error saying what is
// wrong.
BackupCheck CheckBackupFile(const std::string& path, int64_t fullCheckUpTo = kFullCheckBytes);

// Removes a backup file with its journals; false when something was there
// and could not go (every one is still tried).
bool RemoveBackupFiles(const std::string& path);

// The "file:" URI that names a plain path to SQLite: backslashes become
// slashes, the path is percent-escaped, and a path that begins with "//" (a
// network share) is written after "file://".
std::string fileURI(std::string_view path);

// A pool over a file that must stay as it is: read-only, so SQLite never
// creates or writes it; with `immutable`, without locks or -wal/-shm
// companions (only for a file that nothing writes, or whose -wal is empty);
// defensive, with an untrusted schema. `uri` is a "file:" URI without
// parameters.
std::shared_ptr<Pool> openProbe(const std::string& uri, bool immutable);

}  // namespace qv::store::sqlite
