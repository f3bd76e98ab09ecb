/*
 * Opens the pair of databases behind a store, brings their schemas up to date and runs its
 * transactions. OpenFile opens the main file and extensions.db beside it, lets prepareUpgrade run,
 * and then hands both pools to setup, which migrates them and builds the Store. From then on
 * writing transactions pass through the pool's writer, and the callback gets a copy of the store
 * bound to the transaction. Copies for a transaction or another tenant share the same pools, so
 * closing one store closes them for all.
 */
#include "store/sqlite/sqlite.hpp"

#include <exception>
#include <filesystem>

#include "base/format.hpp"
#include "base/log.hpp"
#include "embedded/migrations_fs.hpp"
#include "store/sqlite/accounts.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/upgrade.hpp"

namespace qv::store::sqlite {

namespace {

// Asks for both tables in one row, each as 0 or 1, so a single query settles what isLegacy needs
// to know.
constexpr std::string_view kSchemaTables = R"(SELECT
    CAST((SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'users') AS INTEGER),
    CAST((SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'goose_db_version') AS INTEGER))";

// Closes a pool on the way out of a failed opening, whose own error is the
// one reported.
void closeAfterFailure(Pool& pool) noexcept {
    try {
        pool.Close();
    } catch (...) {
        // Nothing was written through it that a failed close could lose.
    }
}

}  // namespace

MigrationSet mainMigrations() {
    return MigrationSet{&MigrationsFS(), ""};
}

int64_t LatestVersion() {
    return latestVersionOf(mainMigrations());
}

// Takes every part ready made. runner is what plain queries go through: the pool for an ordinary
// store, the transaction for a copy inside one. transaction is set exactly when tx is true, which
// withTx relies on when it joins.
Store::Store(std::shared_ptr<DBTX> runner, std::shared_ptr<Pool> conn, db::Queries q, bool tx,
             std::string tenant, extStore ext, std::vector<domain::LegacyExtensionImport> legacy,
             std::shared_ptr<Tx> transaction)
    : runner_(std::move(runner)),
      conn_(std::move(conn)),
      q_(std::move(q)),
      tx_(tx),
      tenant_(std::move(tenant)),
      ext_(std::move(ext)),
      legacy_(std::move(legacy)),
      transaction_(std::move(transaction)) {}

void Store::WithTx(const Context& ctx, const TxFunc& fn) {
    withTx(ctx, TxOptions{}, fn);
}

void Store::ReadTx(const Context& ctx, const TxFunc& fn) {
    withTx(ctx, TxOptions{.readOnly = true}, fn);
}

// Runs fn in a new transaction, or inside the current one if this store is already a transaction's
// copy. When joining, the options are not consulted, so a nested read takes on the mode of the
// outer transaction.
void Store::withTx(const Context& ctx, TxOptions options, const TxFunc& fn) {
    if (tx_) {
        // Joining under a savepoint: a failure the caller tolerates leaves
        // nothing of the nested part behind.
        transaction_->Savepoint(ctx);
        try {
            fn(*this);
        } catch (...) {
            // Undoes the nested part alone and passes the error on. The outer callback may catch
            // it and still commit its own work.
            transaction_->RollbackTo();
            throw;
        }
        transaction_->Release(ctx);
        return;
    }

    // Readers do not wait for the writer's turn.
    if (options.readOnly) {
        runTx(ctx, options, fn);
        return;
    }
    // Keeps errors of the work apart from errors of getting the writer. What fn throws is carried
    // out in failed and rethrown unchanged, so callers can still match it, while a failure of
    // RunOnWriter itself is reported as a transaction that could not start.
    std::exception_ptr failed;
    try {
        conn_->RunOnWriter(ctx, [&] {
            try {
                runTx(ctx, options, fn);
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (...) {
        throw base::Errorf("sqlite: iniciar transacción: %w", std::current_exception());
    }
    if (failed) std::rethrow_exception(failed);
}

// Begins the transaction, runs fn on a copy of the store and commits when fn returns, or rolls
// back and rethrows when it throws.
void Store::runTx(const Context& ctx, TxOptions options, const TxFunc& fn) {
    std::shared_ptr<Tx> transaction;
    try {
        transaction = conn_->Begin(ctx, options);
    } catch (...) {
        throw base::Errorf("sqlite: iniciar transacción: %w", std::current_exception());
    }
    // The copy sends its queries through the transaction and has tx_ set, so a WithTx called on it
    // joins under a savepoint instead of starting another transaction. Work done through the
    // original store is not part of this transaction. The copy does not carry the legacy imports.
    Store copy(transaction, conn_, q_.WithTx(transaction), true, tenant_, ext_, {}, transaction);
    try {
        fn(copy);
    } catch (...) {
        transaction->Rollback();
        throw;
    }
    transaction->Commit();
}

void Store::Close() {
    // A copy inside a transaction shares the pools with the store that started it and must not
    // close them underneath it.
    if (tx_) throw base::Error("sqlite: Close dentro de una transacción");
    std::exception_ptr first;
    // Every step runs even if an earlier one failed, so one error does not leave the remaining
    // databases open. The first error is the one thrown at the end.
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    attempt([&] { conn_->Close(); });
    attempt([&] {
        if (ext_.entities) ext_.entities->close();
    });
    attempt([&] { ext_.conn->Close(); });
    if (first) std::rethrow_exception(first);
}

void Store::CloseIdleConnections() const {
    conn_->CloseIdle(1);
    ext_.conn->CloseIdle(1);
    if (!ext_.entities) return;
    // The map of open entity databases is shared between stores, so it must not change while it is
    // walked.
    std::lock_guard lock(ext_.entities->mu);
    for (auto& [id, db] : ext_.entities->dbs) db->CloseIdle(1);
}

std::unique_ptr<Store> Store::ForTenant(std::string tenant) const {
    // Another tenant shares the files and the running transactions, not a binding.
    extStore ext = ext_;
    // Copied before the call below, which moves tenant away.
    ext.tenant = tenant;
    ext.entityID.clear();
    return std::make_unique<Store>(runner_, conn_, q_, tx_, std::move(tenant), std::move(ext),
                                   std::vector<domain::LegacyExtensionImport>{}, transaction_);
}

// Recognises a database that has users but no migration record. An empty new file gives 0 and 0
// and is not legacy; 1 and 0 is; 1 and 1 is a database already under migrations.
bool isLegacy(const Context& ctx, DBTX& db) {
    int64_t users = 0;
    int64_t versions = 0;
    db.QueryRow(ctx, kSchemaTables, {}, [&](const Row& row) { row.Scan(users, versions); });
    return users > 0 && versions == 0;
}

// Refuses a legacy schema before applying anything, so such a file is left as it was. The other
// failures are wrapped with the stage they happened in.
void migrate(const Context& ctx, Pool& pool, const MigrationSet& set, const MigrateOptions& options) {
    bool legacy = false;
    try {
        legacy = isLegacy(ctx, pool);
    } catch (...) {
        throw base::Errorf("sqlite: inspeccionar esquema: %w", std::current_exception());
    }
    if (legacy) throw base::Error(ErrLegacySchema);
    std::vector<Migration> migrations;
    try {
        migrations = collectMigrations(set);
    } catch (...) {
        throw base::Errorf("sqlite: preparar migraciones: %w", std::current_exception());
    }
    try {
        applyMigrations(ctx, pool, migrations, options);
    } catch (...) {
        throw base::Errorf("sqlite: aplicar migraciones: %w", std::current_exception());
    }
}

// Brings both databases up to date and builds the store on them. If that fails it closes both
// pools itself, so the caller must not do so again.
std::unique_ptr<Store> setup(const std::shared_ptr<Pool>& mainPool, const std::shared_ptr<Pool>& extPool,
                             const std::string& tenant, const MigrationSet& mainSet) {
    Context ctx;
    std::vector<domain::LegacyExtensionImport> legacy;
    try {
        // The order matters: extensions.db needs its tables before data can move into it, and the
        // move takes place before the main migrations change the database it reads from.
        migrateExt(ctx, *extPool);
        legacy = moveLegacyExtensionData(ctx, *mainPool, *extPool);
        migrate(ctx, *mainPool, mainSet);
    } catch (...) {
        closeAfterFailure(*mainPool);
        closeAfterFailure(*extPool);
        throw;
    }
    extStore ext(extPool, tenant, std::make_shared<entityDatabases>());
    // The main pool is passed twice, as the runner of plain queries and as the source of
    // transactions.
    auto store = std::make_unique<Store>(mainPool, mainPool, db::Queries(mainPool), false, tenant,
                                         std::move(ext), std::move(legacy), nullptr);
    try {
        refreshUserNameKeys(ctx, *store);
    } catch (...) {
        // Names then meet their twins only as they are written again; the
        // shop itself works.
        base::Logf("sqlite: no se pudieron poner al día las claves de los nombres de usuario: %v",
                   std::current_exception());
    }
    return store;
}

// Opens the database at path together with extensions.db in the same folder. On any failure the
// pools opened so far are closed before the error leaves.
std::unique_ptr<Store> OpenFile(const std::string& path, const std::string& backupFolder,
                                const base::Clock* clock, const OpenOptions& options) {
    ConnOptions connOptions;
    connOptions.busyTimeout = options.busyTimeout;
    std::shared_ptr<Pool> mainPool;
    try {
        mainPool = Pool::Open(path, connOptions);
    } catch (...) {
        throw base::Errorf("sqlite: abrir %s: %w", path, std::current_exception());
    }
    // A bare name such as "main.db" has an empty parent folder; extensions.db is then opened
    // relative to the working directory too.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string extPath = (folder / "extensions.db").string();
    std::shared_ptr<Pool> extPool;
    try {
        // A transaction of extensions.db may stay open while slow work runs
        // in it (a restore of the extension store): other writers wait their
        // turn for longer than the busy timeout.
        ConnOptions extOptions = connOptions;
        extOptions.writerWait = kExtensionWriterWait;
        extPool = Pool::Open(extPath, extOptions);
    } catch (...) {
        // The main pool is already open at this point, and no Store exists yet that would close
        // it.
        closeAfterFailure(*mainPool);
        throw base::Errorf("sqlite: abrir %s: %w", extPath, std::current_exception());
    }

    // The same set goes to prepareUpgrade and to setup, so both work towards the same schema
    // version.
    MigrationSet mainSet = options.mainMigrations.value_or(mainMigrations());
    try {
        // Has to run before setup, while both files are still as they were found, ahead of any
        // migration.
        prepareUpgrade(Context(), *mainPool, *extPool, path, extPath, backupFolder,
                       clock != nullptr ? *clock : base::RealClock(), mainSet);
    } catch (...) {
        closeAfterFailure(*mainPool);
        closeAfterFailure(*extPool);
        throw;
    }

    // No handler is needed around this call, since setup closes both pools when it fails.
    std::unique_ptr<Store> store = setup(mainPool, extPool, "local", mainSet);
    {
        // The folder and quota are filled in under the mutex that guards the shared entity
        // databases, and before the store is handed to anyone.
        const auto& entities = store->ext().entities;
        std::lock_guard lock(entities->mu);
        // Without links on the way: an entity database is opened only when
        // no link leads to it (regularFileOnly).
        std::error_code ec;
        const std::filesystem::path real =
            std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ec);
        // If the real path cannot be worked out, the folder is used as given. An empty one becomes
        // "." in either case, so the entity folder is never an empty path.
        entities->folder = ec ? (folder.empty() ? "." : folder.string()) : real.string();
        if (options.entityQuotaBytes) entities->quotaBytes = *options.entityQuotaBytes;
    }
    return store;
}

}  // namespace qv::store::sqlite
