#pragma once

// The extension store: extensions.db and one entity database per extension,
// kept apart from the main database and outside its transactions. Opening
// the main store builds it; every copy of it (a transaction's, another
// tenant's, one bound to an extension's entity database) shares the open
// files.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "domain/entity_schema.hpp"
#include "domain/extension_registry.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

// An extension backup written by a newer build.
inline constexpr base::Sentinel ErrExtensionBackupTooNew{
    "sqlite: el respaldo es de una versión más nueva de la app"};
// An empty package handed to the package repository.
inline constexpr base::Sentinel ErrEmptyPackage{"sqlite: el paquete de la extensión está vacío"};
// The faults of an entity database image (wrapped with their cause), and an
// image of a newer build (alone).
inline constexpr const base::Sentinel& ErrEntityDatabaseInvalid = store::ErrInvalidEntityDatabase;
inline constexpr const base::Sentinel& ErrEntityDatabaseTooNew = store::ErrNewerEntityDatabase;

// How long a write to extensions.db waits for another write transaction of
// the process to end: longer than the slowest work kept in one (30 s).
inline constexpr std::chrono::milliseconds kExtensionWriterWait{60000};

// Largest entity database image a backup carries.
inline constexpr int64_t kMaxEntityImage = 536870912;

// A failure of SQLite that says an entity database file cannot be read (not
// a database, or damaged) wrapped as ErrDamagedEntityDatabase; any other
// failure unchanged.
std::exception_ptr markDamage(const std::exception_ptr& err);

// Runs `fn` and throws what it throws through markDamage.
template <class F>
auto withDamage(F&& fn) -> decltype(fn()) {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        std::rethrow_exception(markDamage(std::current_exception()));
    }
}

// Whether `id` may name an entity database: 1 to 64 lower-case letters,
// digits and hyphens, neither first nor last a hyphen.
bool validExtensionID(std::string_view id);

// The open entity databases, one per extension, opened lazily and shared by
// every copy of the store.
struct entityDatabases {
    std::mutex mu;
    // Where extdata/ lives (the folder of extensions.db); empty keeps the
    // entity databases in private in-memory databases.
    std::string folder;
    // Extension id -> its open entity database.
    std::map<std::string, std::shared_ptr<Pool>> dbs;
    // Most bytes the pages in use of one entity database may take; a write
    // that would go past it and grow the database is refused. Set once, when
    // the store is opened.
    int64_t quotaBytes = domain::ExtensionQuotaEntityBytes;

    // The extension's entity database, opened (and migrated) on first use.
    // Without `create` a missing one is ErrNotFound and nothing is made.
    std::shared_ptr<Pool> open(const Context& ctx, std::string_view id, bool create);

    // The file of an extension's entity database; "" without a folder.
    std::string pathOf(std::string_view id) const;

    // Closes and forgets every open entity database; throws every close
    // error joined into one.
    void close();
};

// The entity-database transactions begun inside one transaction of the
// extension store.
struct entityTransactions {
    std::mutex mu;
    // Extension id -> the open transaction on its entity database.
    std::map<std::string, std::shared_ptr<Tx>> txs;
    // Extensions whose entity database is deleted after a successful commit.
    std::set<std::string> drops;
};

// The transaction of extensions.db inside WithTx, begun by the first
// statement that needs it: a WithTx that only touches entity databases (a
// lifecycle hook that only changes its own tables) never holds the store's
// write lock, which the other extensions' writes would wait for.
class lazyTx final : public DBTX {
public:
    lazyTx(std::shared_ptr<Pool> pool, Context ctx) : pool_(std::move(pool)), ctx_(std::move(ctx)) {}

    void Run(const Context& ctx, FuncRef<void(Conn&)> fn) override;
    // The transaction, begun now when it was not yet.
    std::shared_ptr<Tx> get();
    // The transaction when it was begun; null otherwise.
    std::shared_ptr<Tx> begun();

private:
    std::mutex mu_;
    const std::shared_ptr<Pool> pool_;
    const Context ctx_;
    std::shared_ptr<Tx> tx_;
};

// An entity database image checked and brought to the current entity schema.
struct preparedEntityDatabase {
    std::vector<domain::EntitySchema> schemas;
    std::string image;
};

class extStore final : public store::ExtensionData {
public:
    extStore(const std::shared_ptr<Pool>& conn, std::string tenant,
             std::shared_ptr<entityDatabases> entities);
    extStore(const extStore&) = default;
    extStore& operator=(const extStore&) = default;
    extStore(extStore&&) noexcept = default;
    extStore& operator=(extStore&&) noexcept = default;

    std::vector<SkippedEntityDatabase> Backup(const Context& ctx, std::string_view path) override;
    BackupNeeds BackupSize(const Context& ctx) override;
    bool DropEntityDatabase(const Context& ctx, std::string_view extensionId) override;
    std::unique_ptr<ExtensionEntityRepo> Entities() override;
    std::string EntityBackupData(const Context& ctx, std::string_view extensionId) override;
    std::vector<EntityDatabaseInfo> EntityBackups(const Context& ctx) override;
    std::vector<EntityDatabaseInfo> EntityDatabases(const Context& ctx) override;
    std::vector<UnusualEntityEntry> UnusualEntityEntries(const Context& ctx) override;
    std::unique_ptr<ExtensionIndexRepo> Index() override;
    std::unique_ptr<ExtensionPackageRepo> Packages() override;
    void RestoreEntityDatabase(const Context& ctx, std::string_view extensionId,
                               std::string_view bytes) override;
    std::unique_ptr<ExtensionStorageRepo> Storage() override;
    std::vector<domain::EntitySchema> ValidateEntityDatabase(const Context& ctx, std::string_view extensionId,
                                                             std::string_view bytes) override;
    void WithTx(const Context& ctx, const TxFunc& fn) override;
    void WithSavepoint(const Context& ctx, const TxFunc& fn) override;

    // A copy bound to the extension's entity database: its runner is that
    // database, or inside WithTx the transaction on it (begun on first use).
    extStore entityRepo(const Context& ctx, std::string_view id, bool create) const;
    // Runs `fn` with a bound copy inside one transaction of the extension's
    // entity database: the WithTx one, an enclosing one, or its own
    // (committed when `fn` returns, rolled back when it throws).
    void inEntityTx(const Context& ctx, std::string_view id, bool create,
                    const std::function<void(extStore&)>& fn) const;

    // Copies every readable entity database into the extension_databases
    // table of the backup just written at `path`, all rows in one
    // transaction or none; returns the files left out and why.
    std::vector<SkippedEntityDatabase> backupEntities(const Context& ctx, const std::string& path);

    // The image checked as `extensionId`'s entity database and migrated.
    preparedEntityDatabase prepareEntityDatabase(const Context& ctx, std::string_view extensionId,
                                                 std::string_view image) const;
    preparedEntityDatabase prepareEntityDatabaseWithMigrations(const Context& ctx,
                                                               std::string_view extensionId,
                                                               std::string_view image,
                                                               const MigrationSet& set) const;

    // The pool of extensions.db (of the backup file for a store opened from one).
    std::shared_ptr<Pool> conn;
    // What hand-written statements run on: the pool, the extension store's
    // own transaction, or in a bound copy the entity database or its
    // transaction.
    std::shared_ptr<DBTX> runner;
    extdb::Queries q;
    bool tx = false;
    // The transaction of extensions.db; absent outside WithTx.
    std::shared_ptr<lazyTx> extTx;
    std::string tenant;
    // Absent for a store opened from a backup file.
    std::shared_ptr<entityDatabases> entities;
    // Absent outside a transaction of the extension store.
    std::shared_ptr<entityTransactions> entityTxs;
    // The extension a copy is bound to; empty as opened.
    std::string entityID;
};

// The embedded migration sets of extensions.db and of the entity databases.
MigrationSet extMigrations();
MigrationSet extEntityMigrations();

// Brings an extension database (extensions.db, or a backup of it being
// restored) to the newest extension schema.
void migrateExt(const Context& ctx, Pool& db, const MigrateOptions& options = {});

// The newest version of the embedded extension migration set.
int64_t latestExtVersion();

// Whether the database has a table of that name; unlike tableExists, a
// failure to look names the table.
bool hasTable(const Context& ctx, DBTX& db, std::string_view name);

// Whether the database holds triggers or views: code of a file from outside
// that would run as it is migrated or read.
bool hasTriggersOrViews(const Context& ctx, DBTX& db);

// An extension store over a backup file, and what closes it.
struct ExtensionBackup {
    std::unique_ptr<store::ExtensionData> Data;
    std::function<void()> Close;
};

// Removes the temporary folders that the backups and validations of entity
// databases of an ended process left in `dir` (the system's temporary
// folder); those of a running process stay. Returns how many went.
int SweepEntityTemp(const std::string& dir,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Opens an extension backup for restore: checks its scope and version,
// refuses a file holding triggers or views, and migrates the file itself, so
// callers pass a copy. The store is for the tenant "local" and has no entity
// databases of its own.
ExtensionBackup OpenExtensionBackup(const std::string& path);

}  // namespace qv::store::sqlite
