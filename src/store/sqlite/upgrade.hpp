#pragma once

// The schema version guard and the copies taken before a migration. Before
// anything is opened for writing, both database files are judged through
// read-only probes: a file written by a newer build is refused. When either
// file has migrations pending, both existing files are copied aside first,
// and the three newest copies per file kind are kept.

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

// The applied version of a database: the highest version_id among the rows
// with is_applied = 1 (0 when there is none), and whether goose_db_version exists.
struct AppliedVersion {
    int64_t version = 0;
    bool hasTable = false;
};
AppliedVersion appliedVersion(const Context& ctx, DBTX& db);

// One database file on its way to being migrated.
struct upgradeTarget {
    Pool* pool = nullptr;
    std::string path;
    std::string label;  // "extensions" or "quorvane": the copies' names begin with it
    int64_t latest = 0;
    int64_t applied = 0;  // once inspected
    MigrationSet set;     // the set about to be applied
};

// Tables that the pending files of `set` (versions above `applied`) drop
// without carrying their rows, named by a "-- +qv KeepBackupIfRows: a, b"
// line, and that hold rows in `db`; with the first such version.
struct DroppedRows {
    std::vector<std::string> tables;
    int64_t version = 0;
};
DroppedRows pendingDropsWithRows(const Context& ctx, DBTX& db, const MigrationSet& set, int64_t applied);

// The guard and the copies, for the extension database and then the main
// database. `mainSet` is the main migration set (its newest version is the
// main target's). An empty `backupFolder` makes no copy.
void prepareUpgrade(const Context& ctx, Pool& mainPool, Pool& extPool, const std::string& mainPath,
                    const std::string& extPath, const std::string& backupFolder, const base::Clock& clock,
                    const MigrationSet& mainSet);

// The applied version of the file at `path` (a path or a "file:" URI), read
// through a read-only probe; 0 for a file that does not exist, which is left
// uncreated. Throws a NewerSchemaError when it is above `latest`.
int64_t checkFileNotNewer(const Context& ctx, const std::string& path, int64_t latest);
int64_t checkNotNewer(const Context& ctx, DBTX& db, const std::string& path, int64_t latest);

// Copies every target with an applied version above 0 when at least one
// target has migrations pending, then rotates the copies of those labels. A
// copy holding rows that a pending file drops is named so that the rotation
// never removes it: it may be the shop's last copy of those rows.
void backupBeforeMigrate(const Context& ctx, const std::vector<upgradeTarget>& targets,
                         const std::string& folder, const base::Clock& clock);

// A new copy of the database `db` at folder/name.db (or name-2.db, name-3.db,
// ... when taken), created owner-only and filled by "VACUUM INTO"; returns its path.
std::string writePreMigrationBackup(const Context& ctx, DBTX& db, const std::string& folder,
                                    const std::string& name);

// Keeps the three newest copies of `label` in `folder`; names that are not
// exactly "<label>-<version>-<stamp>[-<sequence>].db" are never touched.
void rotatePreMigrationBackups(const std::string& folder, const std::string& label);

}  // namespace qv::store::sqlite
