#pragma once

// The SQLite store: the storage contract over the main database, with the
// extension database extensions.db beside it and the extensions' entity
// databases. OpenFile opens both files, refuses files of a newer build,
// copies them aside before a pending migration and brings both schemas up to
// date.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "domain/legacy_import.hpp"
#include "store/sqlite/db/db.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"
#include "store/store.hpp"

namespace qv::store::sqlite {

// The embedded main migration set and its newest version.
MigrationSet mainMigrations();
int64_t LatestVersion();

// Settings of OpenFile that only tests change.
struct OpenOptions {
    // The busy timeout of every connection.
    std::chrono::milliseconds busyTimeout = kBusyTimeout;
    // A main migration set in place of the embedded one.
    std::optional<MigrationSet> mainMigrations;
    // The size quota of each entity database in place of the extensions' own.
    std::optional<int64_t> entityQuotaBytes;
};

class Store final : public store::Store {
public:
    std::unique_ptr<BackupRepo> Backups() override;
    std::unique_ptr<CashRepo> Cash() override;
    void Close() override;
    std::unique_ptr<CustomFieldRepo> CustomFields() override;
    std::unique_ptr<CustomerRepo> Customers() override;
    std::unique_ptr<DashboardRepo> Dashboards() override;
    std::unique_ptr<EntityRepo> Entities() override;
    std::unique_ptr<EventRepo> Events() override;
    std::unique_ptr<store::ExtensionData> ExtensionData() override;
    std::unique_ptr<ExtensionDeliveryRepo> ExtensionDeliveries() override;
    std::unique_ptr<ExtensionLogRepo> ExtensionLog() override;
    std::unique_ptr<ExtensionSourceRepo> ExtensionSources() override;
    std::unique_ptr<ExtensionSwitchRepo> ExtensionSwitch() override;
    std::unique_ptr<ExtensionRepo> Extensions() override;
    std::unique_ptr<FlagRepo> Flags() override;
    std::unique_ptr<KitRepo> Kits() override;
    std::unique_ptr<PresentationImageRepo> PresentationImages() override;
    std::unique_ptr<PresentationRepo> Presentations() override;
    std::unique_ptr<ProductImageRepo> ProductImages() override;
    std::unique_ptr<ProductProviderRepo> ProductProviders() override;
    std::unique_ptr<ProductRepo> Products() override;
    std::unique_ptr<ProviderRepo> Providers() override;
    std::unique_ptr<ReportRepo> Reports() override;
    std::unique_ptr<RoleRepo> Roles() override;
    std::unique_ptr<SaleReturnRepo> SaleReturns() override;
    std::unique_ptr<SaleRepo> Sales() override;
    std::unique_ptr<SessionRepo> Sessions() override;
    std::unique_ptr<SettingsRepo> Settings() override;
    std::unique_ptr<ShortcutRepo> Shortcuts() override;
    std::unique_ptr<StockRepo> Stock() override;
    std::unique_ptr<StoreLogoRepo> StoreLogos() override;
    std::unique_ptr<TourRepo> Tours() override;
    std::unique_ptr<UserRepo> Users() override;

    void WithTx(const Context& ctx, const TxFunc& fn) override;
    void ReadTx(const Context& ctx, const TxFunc& fn) override;

    // WithTx with transaction options: a read-only transaction begins with
    // "BEGIN" and gives several reads one consistent view. Inside a
    // transaction the options are ignored and `fn` runs under a savepoint of
    // the running transaction: an exception from it undoes its writes and
    // passes on; SQLite having abandoned the whole transaction makes every
    // later statement, and the commit, fail. A write transaction of its own
    // runs `fn` on the main pool's writer thread (Pool::RunOnWriter).
    void withTx(const Context& ctx, TxOptions options, const TxFunc& fn);

    // Closes the idle connections of each database file but the one given
    // back last: for a server gone quiet after a burst.
    void CloseIdleConnections() const;

    // A copy bound to another tenant over the same files.
    std::unique_ptr<Store> ForTenant(std::string tenant) const;

    // What opening moved from the main database's old extension tables.
    std::vector<domain::LegacyExtensionImport> LegacyExtensionImports() const { return legacy_; }

    // Writes a compacted, consistent copy of the committed main database to
    // `path` ("VACUUM INTO"), which must not name an existing non-empty file.
    void Backup(const Context& ctx, const std::string& path) const;
    // What Backup would write now, at most.
    int64_t BackupSize(const Context& ctx) const;

    // For the repositories of this store: where their statements run (the
    // pool, or the transaction in a transactional copy), the pool itself,
    // the statement set, whether this is a transactional copy, the tenant,
    // and the extension store.
    DBTX& runner() const { return *runner_; }
    Pool& conn() const { return *conn_; }
    const db::Queries& q() const { return q_; }
    bool tx() const { return tx_; }
    const std::string& tenant() const { return tenant_; }
    const extStore& ext() const { return ext_; }

    Store(std::shared_ptr<DBTX> runner, std::shared_ptr<Pool> conn, db::Queries q, bool tx,
          std::string tenant, extStore ext, std::vector<domain::LegacyExtensionImport> legacy,
          std::shared_ptr<Tx> transaction);

private:
    // A new transaction on the calling thread.
    void runTx(const Context& ctx, TxOptions options, const TxFunc& fn);

    std::shared_ptr<DBTX> runner_;
    std::shared_ptr<Pool> conn_;
    db::Queries q_;
    bool tx_;
    std::string tenant_;
    extStore ext_;
    std::vector<domain::LegacyExtensionImport> legacy_;
    // The running transaction of a transactional copy.
    std::shared_ptr<Tx> transaction_;
};

// Opens the main database at `path` and extensions.db beside it (creating
// them when missing), checks and copies them aside before migrating (into
// `backupFolder`; none when empty), moves legacy extension data, migrates
// both, and returns the store bound to the tenant "local". `clock` stamps the
// copies' names (the system clock when null). Throws ErrLegacySchema (itself)
// for a main file of the schema before the migration sets, and a
// NewerSchemaError for a file of a newer build.
std::unique_ptr<Store> OpenFile(const std::string& path, const std::string& backupFolder,
                                const base::Clock* clock = nullptr, const OpenOptions& options = {});

// The steps of opening after the version guard: extension migrations, the
// legacy move, main migrations, then the store. Closes both pools on failure.
std::unique_ptr<Store> setup(const std::shared_ptr<Pool>& mainPool, const std::shared_ptr<Pool>& extPool,
                             const std::string& tenant, const MigrationSet& mainSet);

// Applies the main migration set; refuses a legacy file with ErrLegacySchema.
void migrate(const Context& ctx, Pool& pool, const MigrationSet& set, const MigrateOptions& options = {});

// Whether the file has a `users` table and no `goose_db_version` table.
bool isLegacy(const Context& ctx, DBTX& db);

// Copies what the main database's old extension_packages and
// extension_storage tables hold into the extension database, in one
// transaction of the extension database, verifies the copy after the commit
// and reports one record per extension concerned, ordered by id. Never
// changes the main database.
std::vector<domain::LegacyExtensionImport> moveLegacyExtensionData(const Context& ctx, Pool& mainDB,
                                                                   Pool& extDB);

}  // namespace qv::store::sqlite
