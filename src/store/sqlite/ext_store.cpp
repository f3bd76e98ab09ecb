/*
 * Runs the extension store's transactions, backups and migrations. WithTx hands its callback a
 * copy of the store whose statements go to a lazily begun transaction, with entity-database
 * transactions gathered in a shared set. When the callback returns, the entity databases commit
 * first, extensions.db second, and dropped entity databases are deleted last. WithSavepoint nests
 * a part that can fail alone inside such a transaction. OpenExtensionBackup checks scope, version
 * and schema objects, in that order, before it migrates the file and wraps it in a store.
 */
#include "store/sqlite/ext_store.hpp"

#include <utility>
#include <vector>

#include "base/format.hpp"
#include "base/scope.hpp"
#include "embedded/ext_entity_migrations_fs.hpp"
#include "embedded/ext_migrations_fs.hpp"
#include "store/sqlite/backups.hpp"

namespace qv::store::sqlite {

namespace {

constexpr std::string_view kTriggersOrViews =
    "SELECT CAST(COUNT(*) AS INTEGER) FROM sqlite_master WHERE type IN ('trigger', 'view')";

constexpr std::string_view kCountEntitySchemas = "SELECT CAST(COUNT(*) AS INTEGER) FROM extension_entities";

}  // namespace

extStore::extStore(const std::shared_ptr<Pool>& conn_, std::string tenant_,
                   std::shared_ptr<entityDatabases> entities_)
    : conn(conn_), runner(conn_), q(conn_), tenant(std::move(tenant_)), entities(std::move(entities_)) {}

void lazyTx::Run(const Context& ctx, FuncRef<void(Conn&)> fn) {
    get()->Run(ctx, fn);
}

std::shared_ptr<Tx> lazyTx::get() {
    // Held through Begin, so concurrent first statements share one transaction. When Begin throws,
    // tx_ stays null and the next call tries again.
    std::lock_guard lock(mu_);
    if (tx_ == nullptr) {
        try {
            tx_ = pool_->Begin(ctx_);
        } catch (...) {
            throw base::Errorf("sqlite: iniciar transacción del almacén de extensiones: %w",
                               std::current_exception());
        }
    }
    return tx_;
}

std::shared_ptr<Tx> lazyTx::begun() {
    std::lock_guard lock(mu_);
    return tx_;
}

void extStore::WithTx(const Context& ctx, const TxFunc& fn) {
    // A nested call joins the open transaction without a savepoint: if the outer callback catches
    // its exception, the inner writes stay in the transaction.
    if (tx) {
        fn(*this);
        return;
    }
    auto extTx = std::make_shared<lazyTx>(conn, ctx);
    auto set = std::make_shared<entityTransactions>();
    // Only the copy is bound to the transaction; statements sent through the original store during
    // fn run outside it.
    extStore copy = *this;
    copy.runner = extTx;
    copy.q = q.WithTx(extTx);
    copy.tx = true;
    copy.extTx = extTx;
    copy.entityTxs = set;

    // Every way out rolls back what did not commit; after a commit a
    // rollback does nothing.
    base::Finally rollback([&] {
        // Asks begun(), not get(), which would begin a transaction only to roll it back.
        if (auto begun = extTx->begun()) begun->Rollback();
        std::lock_guard lock(set->mu);
        for (auto& [id, entityTx] : set->txs) entityTx->Rollback();
    });

    fn(copy);

    // An entity created again after the last one was dropped keeps the file.
    std::vector<std::string> drops;
    {
        std::lock_guard lock(set->mu);
        for (auto it = set->drops.begin(); it != set->drops.end();) {
            // Stays 0 when this transaction never opened the entity database, so the drop goes
            // ahead.
            int64_t left = 0;
            auto found = set->txs.find(*it);
            if (found != set->txs.end()) {
                // Counted through the open transaction, which also sees schemas created in it and
                // not yet committed.
                found->second->QueryRow(ctx, kCountEntitySchemas, {},
                                        [&](const Row& row) { left = row.Int64(0); });
            }
            if (left != 0) {
                it = set->drops.erase(it);
            } else {
                drops.push_back(*it);
                ++it;
            }
        }
        // The map keeps its ids in ascending byte order.
        for (auto& [id, entityTx] : set->txs) entityTx->Commit();
    }
    // Comes after the entity commits, so one of those throwing still leaves extensions.db to be
    // rolled back.
    if (auto begun = extTx->begun()) begun->Commit();

    // Deleting a file cannot be rolled back, so it waits until every commit has succeeded.
    for (const std::string& id : drops) DropEntityDatabase(ctx, id);
}

void extStore::WithSavepoint(const Context& ctx, const TxFunc& fn) {
    if (!tx || !extTx) {
        WithTx(ctx, fn);
        return;
    }
    // Begins the transaction of extensions.db if no statement has yet, since the savepoint is set
    // on it.
    std::shared_ptr<Tx> t = extTx->get();
    t->Savepoint(ctx);
    try {
        fn(*this);
    } catch (...) {
        t->RollbackTo();
        throw;
    }
    t->Release(ctx);
}

std::vector<SkippedEntityDatabase> extStore::Backup(const Context& ctx, std::string_view path) {
    // Goes to the pool, not to runner: SQLite refuses VACUUM inside a transaction. The target must
    // be missing or empty.
    conn->Exec(ctx, "VACUUM INTO ?", {path});
    return backupEntities(ctx, std::string(path));
}

ExtensionBackup OpenExtensionBackup(const std::string& path) {
    const int64_t version = BackupVersion(path);
    std::string scope;
    try {
        scope = BackupScopeOf(path);
    } catch (const std::exception&) {
        // Whatever the probe found, the file is not an extension backup.
    }
    // Tested before the version, so another kind of file is named as such whatever its version.
    if (scope != "extensions")
        throw base::Error("sqlite: el archivo no es un respaldo del almacén de extensiones");
    if (version > latestExtVersion()) throw base::Error(ErrExtensionBackupTooNew);

    // The file may come from anywhere (an upload): its schema is not trusted
    // to run anything while it is migrated and read.
    ConnOptions options;
    options.storeSettings = false;
    options.untrusted = true;
    std::shared_ptr<Pool> pool = Pool::Open(path, options);
    pool->SetMaxOpen(1);
    try {
        // Must precede migrateExt, whose writes could fire a trigger of the file.
        if (hasTriggersOrViews(Context(), *pool))
            throw base::Error("sqlite: el respaldo de extensiones contiene disparadores o vistas");
        migrateExt(Context(), *pool);
    } catch (...) {
        try {
            pool->Close();
        } catch (const std::exception&) {
            // The opening's own error is the one that matters.
        }
        throw;
    }
    // The closure keeps its own reference to the pool, so Close works even after Data is gone.
    return ExtensionBackup{std::make_unique<extStore>(pool, "local", nullptr), [pool] { pool->Close(); }};
}

MigrationSet extMigrations() {
    return MigrationSet{&ExtMigrationsFS(), ""};
}

MigrationSet extEntityMigrations() {
    return MigrationSet{&ExtEntityMigrationsFS(), ""};
}

// Two try blocks tell a fault in the embedded set from one in the database; both keep the cause
// wrapped.
void migrateExt(const Context& ctx, Pool& db, const MigrateOptions& options) {
    std::vector<Migration> migrations;
    try {
        migrations = collectMigrations(extMigrations());
    } catch (...) {
        throw base::Errorf("sqlite: preparar las migraciones del almacén de extensiones: %w",
                           std::current_exception());
    }
    try {
        applyMigrations(ctx, db, migrations, options);
    } catch (...) {
        throw base::Errorf("sqlite: aplicar las migraciones del almacén de extensiones: %w",
                           std::current_exception());
    }
}

int64_t latestExtVersion() {
    return latestVersionOf(extMigrations());
}

bool hasTable(const Context& ctx, DBTX& db, std::string_view name) {
    try {
        return tableExists(ctx, db, name);
    } catch (...) {
        throw base::Errorf("sqlite: inspeccionar %s: %w", name, std::current_exception());
    }
}

bool hasTriggersOrViews(const Context& ctx, DBTX& db) {
    int64_t objects = 0;
    db.QueryRow(ctx, kTriggersOrViews, {}, [&](const Row& row) { objects = row.Int64(0); });
    return objects > 0;
}

}  // namespace qv::store::sqlite
