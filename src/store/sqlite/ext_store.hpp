#pragma once

// The extension store: extensions.db and one entity database per extension,
// kept apart from the main database and outside its transactions. Opening
// the main store builds it; its repositories and its own transactions live
// with extension storage.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "store/sqlite/extdb/db.hpp"
#include "store/sqlite/migrate.hpp"
#include "store/sqlite/pool.hpp"

namespace qv::store::sqlite {

// The open entity databases, one per extension, opened lazily and shared by
// every copy of the store.
struct entityDatabases {
    std::mutex mu;
    // Where the entity databases live; empty keeps them in memory.
    std::string folder;
    // Extension id -> its open entity database.
    std::map<std::string, std::shared_ptr<Pool>> dbs;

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

struct extStore {
    // The pool of extensions.db.
    std::shared_ptr<Pool> conn;
    // What hand-written statements run on: the pool, or the extension
    // store's own transaction.
    std::shared_ptr<DBTX> runner;
    extdb::Queries q;
    bool tx = false;
    std::string tenant;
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

}  // namespace qv::store::sqlite
