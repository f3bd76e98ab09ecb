#include "store/sqlite/ext_store.hpp"

#include <vector>

#include "base/format.hpp"
#include "embedded/ext_entity_migrations_fs.hpp"
#include "embedded/ext_migrations_fs.hpp"

namespace qv::store::sqlite {

void entityDatabases::close() {
    std::lock_guard lock(mu);
    std::vector<std::exception_ptr> errs;
    for (auto& [id, db] : dbs) {
        try {
            db->Close();
        } catch (...) {
            errs.push_back(std::current_exception());
        }
    }
    dbs.clear();
    if (auto joined = base::Join(errs)) std::rethrow_exception(joined);
}

MigrationSet extMigrations() {
    return MigrationSet{&ExtMigrationsFS(), ""};
}

MigrationSet extEntityMigrations() {
    return MigrationSet{&ExtEntityMigrationsFS(), ""};
}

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

}  // namespace qv::store::sqlite
