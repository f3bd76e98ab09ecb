// Entity databases in extension backups: each one's compacted image in a row
// of the backup's extension_databases table.

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/scope.hpp"
#include "store/sqlite/entity_sql.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"

namespace qv::store::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInsertEntityImage =
    "INSERT INTO extension_databases (tenant_id, extension_id, data, size, created_at) VALUES (?, ?, ?, ?, "
    "?)";

constexpr std::string_view kListEntityImages = R"(SELECT extension_id, size
FROM extension_databases
WHERE tenant_id = ?
ORDER BY extension_id)";

constexpr std::string_view kGetEntityImage =
    "SELECT data FROM extension_databases WHERE tenant_id = ? AND extension_id = ?";

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

constexpr std::string_view kTempBackupPrefix = "telk-entity-backup-";
constexpr std::string_view kTempValidatePrefix = "telk-entity-validate-";
constexpr const char* kTempLockName = ".lock";
// A temporary folder without its lock file is swept once it is this old.
constexpr std::chrono::minutes kTempUnlockedAge{10};

// A folder of its own under the process's temporary folder, removed with what
// it holds on every way out. Its maker holds a lock on a file inside it for
// as long as it lives, so that a sweep at the next start (SweepEntityTemp)
// removes only the folders of a process that has ended.
class tempFolder {
public:
    explicit tempFolder(std::string_view prefix) {
        std::string pattern = (base::TempFolder() / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw base::Errorf("sqlite: crear carpeta temporal: %s", lastError().message());
        }
        path_ = pattern;
        lock_ = ::open((path_ / kTempLockName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            // Unlocked, the folder is only swept once it is old.
            ::close(lock_);
            lock_ = -1;
        }
    }
    ~tempFolder() {
        // Only copies live here; a leftover costs disk space, not data, and
        // the next start sweeps it.
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (lock_ >= 0) ::close(lock_);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int lock_ = -1;
};

}  // namespace

int SweepEntityTemp(const std::string& dir, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kTempBackupPrefix) && !name.starts_with(kTempValidatePrefix)) continue;
        std::error_code entryEc;
        if (!it->is_directory(entryEc) || it->is_symlink(entryEc)) continue;
        const int fd = ::open((it->path() / kTempLockName).c_str(), O_RDONLY | O_CLOEXEC);
        bool ended = false;
        if (fd >= 0) {
            ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
        } else {
            // No lock: left by an older build, or its maker stopped before
            // taking one. Old enough, nobody uses it any more.
            const auto written = fs::last_write_time(it->path(), entryEc);
            ended = !entryEc && fs::file_time_type::clock::to_sys(written) + kTempUnlockedAge <= now;
        }
        if (!ended) continue;
        if (fs::remove_all(it->path(), entryEc) > 0 && !entryEc) ++removed;
    }
    return removed;
}

namespace {

// A file mapped read-only into memory: its pages are read from disk as
// SQLite copies them, never held whole on the heap.
class mappedFile {
public:
    explicit mappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw base::Errorf("sqlite: abrir %s: %s", path, lastError().message());
        base::Finally closeFd([fd] { ::close(fd); });
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw base::Errorf("sqlite: examinar %s: %s", path, lastError().message());
        size_ = static_cast<size_t>(st.st_size);
        if (size_ == 0) return;
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data_ == MAP_FAILED) {
            data_ = nullptr;
            throw base::Errorf("sqlite: leer %s: %s", path, lastError().message());
        }
    }
    ~mappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    mappedFile(const mappedFile&) = delete;
    mappedFile& operator=(const mappedFile&) = delete;

    const void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Inserts one image row, its bytes bound straight from the mapped copy.
void insertImage(const Context& ctx, DBTX& db, const std::string& tenant, const std::string& id,
                 const mappedFile& image, int64_t at) {
    db.Run(ctx, [&](Conn& conn) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(conn.Handle(), kInsertEntityImage.data(),
                                    static_cast<int>(kInsertEntityImage.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) throw conn.LastError(rc);
        base::Finally finalize([stmt] { sqlite3_finalize(stmt); });
        sqlite3_bind_text(stmt, 1, tenant.data(), static_cast<int>(tenant.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_blob64(stmt, 3, image.data(), image.size(), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 4, static_cast<sqlite3_int64>(image.size()));
        sqlite3_bind_int64(stmt, 5, at);
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) throw conn.LastError(rc);
    });
}

[[noreturn]] void tooLarge(std::string_view id) {
    throw base::Errorf("sqlite: respaldo de extensión %q supera 512 MiB", id);
}

}  // namespace

namespace {

// Whether a failure to copy one entity database is the file's own (it
// cannot be read, is damaged or not a database, or is no regular file),
// which leaves that file out, rather than this side's (a full disk, a write
// that failed, the end of the request), which stops the backup.
bool fileFault(const Context& ctx, const std::exception_ptr& err) {
    if (ctx.Done()) return false;
    const auto* sqlite = base::As<SqliteError>(err);
    if (sqlite == nullptr) return true;
    switch (sqlite->Code()) {
        case SQLITE_FULL:
        case SQLITE_IOERR_WRITE:
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_TRUNCATE:
        case SQLITE_IOERR_NOMEM:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::vector<SkippedEntityDatabase> extStore::backupEntities(const Context& ctx, const std::string& path) {
    std::vector<SkippedEntityDatabase> skipped;
    for (const UnusualEntityEntry& e : UnusualEntityEntries(ctx)) {
        skipped.push_back({e.File, base::Format("no es un archivo común (%s)", e.Kind)});
    }
    std::vector<EntityDatabaseInfo> databases = EntityDatabases(ctx);
    if (databases.empty()) return skipped;

    tempFolder folder(kTempBackupPrefix);
    // The file stays in rollback-journal mode: alone, it is the whole backup.
    ConnOptions options;
    options.storeSettings = false;
    std::shared_ptr<Pool> backup = Pool::Open(path, options);
    base::Finally closeBackup([&] {
        try {
            backup->Close();
        } catch (const std::exception&) {
            // Nothing uncommitted is left to lose; the backup's outcome is
            // what the caller hears.
        }
    });
    std::shared_ptr<Tx> tx = backup->Begin(ctx);
    base::Finally rollback([&] { tx->Rollback(); });

    for (const EntityDatabaseInfo& info : databases) {
        const std::string copy = (folder.path() / (info.ExtensionId + ".db")).string();
        // A file that cannot be read (damaged, not a database, too large) is
        // left out with its reason, so that one extension's file never stops
        // the backups of all the others. A full disk stops the whole backup.
        try {
            if (info.Bytes > kMaxEntityImage) tooLarge(info.ExtensionId);
            std::shared_ptr<Pool> pool = entities->open(ctx, info.ExtensionId, false);
            pool->Exec(ctx, "VACUUM INTO ?", {copy});
            if (static_cast<int64_t>(fs::file_size(copy)) > kMaxEntityImage) tooLarge(info.ExtensionId);
        } catch (...) {
            const std::exception_ptr err = std::current_exception();
            if (!fileFault(ctx, err)) throw;
            skipped.push_back({"extdata/" + info.ExtensionId + ".db", base::ErrorText(err)});
            std::error_code ignored;  // a partial copy goes with the folder
            fs::remove(copy, ignored);
            continue;
        }
        {
            mappedFile image(copy);
            insertImage(ctx, *tx, tenant, info.ExtensionId, image, base::RealClock().Now());
        }
        std::error_code ec;
        fs::remove(copy, ec);
        if (ec) throw base::Errorf("sqlite: borrar %s: %s", copy, ec.message());
    }
    tx->Commit();
    backup->Close();
    return skipped;
}

std::vector<EntityDatabaseInfo> extStore::EntityBackups(const Context& ctx) {
    std::vector<EntityDatabaseInfo> out;
    runner->Query(ctx, kListEntityImages, {tenant}, [&](const Row& row) {
        out.push_back({row.Text(0), row.Int64(1)});
    });
    return out;
}

std::string extStore::EntityBackupData(const Context& ctx, std::string_view extensionId) {
    return withMapErr([&] {
        std::string data;
        runner->QueryRow(ctx, kGetEntityImage, {tenant, extensionId},
                         [&](const Row& row) { data = row.Blob(0); });
        return data;
    });
}

namespace {

constexpr std::string_view kIntegrityCheck = "PRAGMA integrity_check";
constexpr std::string_view kAppliedVersion =
    "SELECT CAST(COALESCE(MAX(version_id), 0) AS INTEGER) FROM goose_db_version WHERE is_applied = 1";
constexpr std::string_view kSchemaRows =
    "SELECT tenant_id, extension_id, name, schema FROM extension_entities ORDER BY name, tenant_id";
constexpr std::string_view kObjects = R"(SELECT type, name, tbl_name, COALESCE(sql, '')
FROM sqlite_master
WHERE name NOT LIKE 'sqlite\_%' ESCAPE '\'
ORDER BY name)";
constexpr std::string_view kTables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
constexpr std::string_view kHiddenColumns = "SELECT count(*) FROM pragma_table_xinfo(?) WHERE hidden <> 0";

// Writes `bytes` to a new file of mode 0600 (which must not exist) and
// flushes it to disk.
void writeNewFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw base::Errorf("sqlite: crear %s: %s", path, lastError().message());
    std::vector<std::exception_ptr> errs;
    if (base::WriteAllResult r = base::WriteAll(fd, bytes); r.error != 0) {
        errs.push_back(
            std::make_exception_ptr(base::Errorf("sqlite: escribir %s: %s", path, base::ErrnoText(r.error))));
    }
    if (errs.empty() && ::fsync(fd) != 0) {
        errs.push_back(
            std::make_exception_ptr(base::Errorf("sqlite: guardar %s: %s", path, lastError().message())));
    }
    if (::close(fd) != 0) {
        errs.push_back(
            std::make_exception_ptr(base::Errorf("sqlite: cerrar %s: %s", path, lastError().message())));
    }
    if (auto joined = base::Join(errs)) std::rethrow_exception(joined);
}

// The checks of an image that come before anything runs on it: whole, no
// code of its own, the tables of an entity database, not of a newer build.
void checkImage(const Context& ctx, Pool& db, int64_t newest) {
    std::vector<std::string> integrity;
    db.Query(ctx, kIntegrityCheck, {}, [&](const Row& row) { integrity.push_back(row.Text(0)); });
    if (integrity.empty() || integrity.front() != "ok") {
        throw base::Errorf("integrity_check: %s", integrity.empty() ? "" : integrity.front());
    }
    if (hasTriggersOrViews(ctx, db)) throw base::Error("contiene disparadores o vistas");
    for (std::string_view table : {"goose_db_version", "extension_entities"}) {
        if (!tableExists(ctx, db, table)) throw base::Errorf("falta la tabla %s", table);
    }
    int64_t applied = 0;
    db.QueryRow(ctx, kAppliedVersion, {}, [&](const Row& row) { applied = row.Int64(0); });
    if (applied > newest) throw base::Error(ErrEntityDatabaseTooNew);
}

bool wordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// SQL text without the blanks that carry no meaning: quoted names and
// literals stay as written, a run of blanks between two word characters
// becomes one blank, and every other blank goes. SQLite writes ", " where
// ALTER TABLE added a column; the statements that made the table wrote ",".
std::string squeezeSQL(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const size_t end = std::min(j + 1, sql.size());
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            size_t j = i;
            while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j])) != 0) ++j;
            if (!out.empty() && j < sql.size() && wordByte(out.back()) && wordByte(sql[j])) out += ' ';
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// One object of the image's schema, as sqlite_master lists it.
struct schemaObject {
    std::string type;
    std::string table;
    std::string sql;
};

// What a restore may put in place of `owner`'s entity database: its entity
// rows all name `owner`, and besides the tables of the migrations its
// schema holds exactly the tables and indexes that those entities' schemas
// make, column for column, with their types, checks and defaults. Returns
// the tenant's schemas, by name.
std::vector<domain::EntitySchema> checkOwnedObjects(const Context& ctx, Pool& db, std::string_view owner,
                                                    std::string_view tenant) {
    // No table may hide columns or compute them: what a restore brings back
    // is only stored data.
    std::vector<std::string> tables;
    db.Query(ctx, kTables, {}, [&](const Row& row) { tables.push_back(row.Text(0)); });
    for (const std::string& table : tables) {
        int64_t hidden = 0;
        db.QueryRow(ctx, kHiddenColumns, {table}, [&](const Row& row) { hidden = row.Int64(0); });
        if (hidden > 0) throw base::Errorf("la tabla %q tiene columnas generadas u ocultas", table);
    }

    struct schemaRow {
        std::string tenant;
        std::string extension;
        std::string name;
        std::string schema;
    };
    std::vector<schemaRow> rows;
    db.Query(ctx, kSchemaRows, {}, [&](const Row& row) {
        rows.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3)});
    });

    // Every tenant's entity of a name shares one table: any of their
    // schemas says what it is made of.
    std::map<std::string, domain::EntitySchema> byName;
    std::vector<domain::EntitySchema> out;
    for (const schemaRow& r : rows) {
        if (r.extension != owner)
            throw base::Errorf("la entidad %q es de otra extensión (%q)", r.name, r.extension);
        domain::EntitySchema schema = base::json::Decode<domain::EntitySchema>(r.schema).Normalize();
        if (schema.Name != r.name)
            throw base::Errorf("el esquema de la entidad %q lleva otro nombre", r.name);
        if (r.tenant == tenant) out.push_back(schema);
        byName.try_emplace(r.name, std::move(schema));
    }

    std::map<std::string, schemaObject> want;
    for (const auto& [name, schema] : byName) {
        const std::vector<std::string> statements = entityTableStatements(owner, schema);
        want[entityTable(owner, name)] = {"table", entityTable(owner, name), squeezeSQL(statements[0])};
        for (size_t i = 0; i < schema.Indexes.size(); ++i) {
            want[entityIndexName(owner, name, schema.Indexes[i].Name)] = {"index", entityTable(owner, name),
                                                                          squeezeSQL(statements[i + 1])};
        }
    }
    std::map<std::string, schemaObject> have;
    db.Query(ctx, kObjects, {}, [&](const Row& row) {
        have[row.Text(1)] = {row.Text(0), row.Text(2), squeezeSQL(row.Text(3))};
    });
    have.erase("goose_db_version");
    have.erase("extension_entities");

    const auto entityOf = [&](const std::string& table) -> std::string {
        for (const auto& [name, schema] : byName) {
            if (entityTable(owner, name) == table) return name;
        }
        return "";
    };
    for (const auto& [name, obj] : have) {
        auto it = want.find(name);
        if (it == want.end()) {
            const std::string_view what = obj.type == "table"   ? "la tabla"
                                          : obj.type == "index" ? "el índice"
                                                                : "el objeto";
            throw base::Errorf("%s %q no es de ninguna entidad de la extensión", what, name);
        }
        if (it->second.type != obj.type || it->second.table != obj.table || it->second.sql != obj.sql) {
            throw base::Errorf("la tabla de la entidad %q no coincide con su esquema",
                               entityOf(it->second.table));
        }
    }
    for (const auto& [name, obj] : want) {
        if (!have.contains(name)) {
            throw base::Errorf("la tabla de la entidad %q no coincide con su esquema", entityOf(obj.table));
        }
    }
    return out;
}

}  // namespace

preparedEntityDatabase extStore::prepareEntityDatabase(const Context& ctx, std::string_view extensionId,
                                                       std::string_view image) const {
    MigrationSet set;
    try {
        set = extEntityMigrations();
    } catch (...) {
        throw base::Errorf("%w: %w", ErrEntityDatabaseInvalid, std::current_exception());
    }
    return prepareEntityDatabaseWithMigrations(ctx, extensionId, image, set);
}

preparedEntityDatabase extStore::prepareEntityDatabaseWithMigrations(const Context& ctx,
                                                                     std::string_view extensionId,
                                                                     std::string_view image,
                                                                     const MigrationSet& set) const {
    try {
        tempFolder folder(kTempValidatePrefix);
        const std::string path = (folder.path() / "entity.db").string();
        writeNewFile(path, image);

        // The image may come from an uploaded backup: its schema is not
        // trusted to run anything.
        ConnOptions options;
        options.storeSettings = false;
        options.untrusted = true;
        std::shared_ptr<Pool> db = Pool::Open(path, options);
        db->SetMaxOpen(1);
        bool closed = false;
        base::Finally closeDb([&] {
            if (closed) return;
            try {
                db->Close();
            } catch (const std::exception&) {
                // Already failing; the folder goes with the copy.
            }
        });

        checkImage(ctx, *db, latestVersionOf(set));
        applyMigrations(ctx, *db, collectMigrations(set));

        preparedEntityDatabase out;
        out.schemas = checkOwnedObjects(ctx, *db, extensionId, tenant);

        closed = true;
        db->Close();
        out.image = base::ReadFile(path);
        return out;
    } catch (...) {
        auto err = std::current_exception();
        if (base::Is(err, ErrEntityDatabaseTooNew)) throw base::Error(ErrEntityDatabaseTooNew);
        throw base::Errorf("%w: %w", ErrEntityDatabaseInvalid, err);
    }
}

std::vector<domain::EntitySchema> extStore::ValidateEntityDatabase(const Context& ctx,
                                                                   std::string_view extensionId,
                                                                   std::string_view bytes) {
    return prepareEntityDatabase(ctx, extensionId, bytes).schemas;
}

void extStore::RestoreEntityDatabase(const Context& ctx, std::string_view extensionId,
                                     std::string_view bytes) {
    if (!validExtensionID(extensionId)) throw base::Errorf("sqlite: extensión inválida: %q", extensionId);
    if (!entities || entities->folder.empty()) {
        throw base::Error("sqlite: restaurar bases de entidades requiere un almacén en archivo");
    }
    if (tx || !entityID.empty()) {
        throw base::Error(
            "sqlite: no se puede restaurar una base de entidades con una transacción en curso en este "
            "almacén");
    }
    preparedEntityDatabase prepared = prepareEntityDatabase(ctx, extensionId, bytes);

    std::lock_guard lock(entities->mu);
    const std::string path = entities->pathOf(extensionId);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) throw base::Errorf("sqlite: crear la carpeta de %s: %s", path, ec.message());

    const std::string staging = path + ".restore";
    bool renamed = false;
    base::Finally removeStaging([&] {
        if (renamed) return;
        std::error_code ignored;  // a leftover is removed by the next attempt that meets it
        fs::remove(staging, ignored);
    });
    writeNewFile(staging, prepared.image);

    if (auto it = entities->dbs.find(std::string(extensionId)); it != entities->dbs.end()) {
        std::shared_ptr<Pool> pool = it->second;
        bool idle = false;
        try {
            idle = pool->CloseIfIdle();
        } catch (...) {
            entities->dbs.erase(it);
            throw;
        }
        // Refused at once: waiting here would hold every entity database.
        if (!idle) throw base::Error("sqlite: la base de entidades tiene una transacción en curso");
        entities->dbs.erase(it);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::remove(path + suffix, ec);
        if (ec) throw base::Errorf("sqlite: borrar %s%s: %s", path, suffix, ec.message());
    }
    fs::rename(staging, path, ec);
    if (ec) throw base::Errorf("sqlite: reemplazar %s: %s", path, ec.message());
    renamed = true;
}

}  // namespace qv::store::sqlite
