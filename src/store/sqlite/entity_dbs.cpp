// The entity database files: one SQLite file per extension in extdata/
// beside extensions.db, opened on first use with one connection and kept
// open, and the binding of a store copy to one of them.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/format.hpp"
#include "store/errors.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/ext_store.hpp"

namespace qv::store::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageCount = "PRAGMA page_count";
constexpr std::string_view kPageSize = "PRAGMA page_size";

[[noreturn]] void invalidExtension(std::string_view id) {
    throw base::Errorf("sqlite: extensión inválida: %q", id);
}

bool isLowerOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Removes the entry at `path` itself, whatever it is: a link goes and never
// what it points to, a folder goes with what it holds. True when something
// was there; a missing entry is no error.
bool removeIfThere(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) return false;
    if (ec) throw base::Errorf("sqlite: examinar %s: %s", path, ec.message());
    if (status.type() == fs::file_type::directory) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) throw base::Errorf("sqlite: borrar %s: %s", path, ec.message());
    return true;
}

// An entry of extdata/ named after an extension's entity database or one of
// its journals.
struct entityEntry {
    std::string id;
    std::string name;
    // "" for the database, else "-wal", "-shm" or "-journal".
    std::string companion;
    // What it is when not a regular file (UnusualEntry); "" for a regular file.
    std::string kind;
    int64_t bytes = 0;
};

// The entries of `folder`/extdata, looked at without following links. A
// missing folder has none.
std::vector<entityEntry> entityEntries(const std::string& folder) {
    std::vector<entityEntry> out;
    const fs::path dir = fs::path(folder) / "extdata";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) throw base::Errorf("sqlite: leer %s: %s", dir.string(), ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        entityEntry e{.name = name};
        std::string stem = name;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            if (name.ends_with(std::string(".db") + suffix)) {
                e.companion = suffix;
                stem = name.substr(0, name.size() - e.companion.size());
            }
        }
        if (!stem.ends_with(".db")) continue;
        e.id = stem.substr(0, stem.size() - 3);
        if (!validExtensionID(e.id)) continue;
        e.kind = base::UnusualEntry(it->path());
        if (e.kind.empty()) {
            std::error_code sizeEc;
            const auto size = fs::file_size(it->path(), sizeEc);
            // Gone since it was listed: nothing left to count or to open.
            if (sizeEc) continue;
            e.bytes = static_cast<int64_t>(size);
        }
        out.push_back(std::move(e));
    }
    if (ec) throw base::Errorf("sqlite: leer %s: %s", dir.string(), ec.message());
    return out;
}

}  // namespace

std::exception_ptr markDamage(const std::exception_ptr& err) {
    if (base::Is(err, ErrDamagedEntityDatabase)) return err;
    const auto* e = base::As<SqliteError>(err);
    const bool unreadable =
        e != nullptr && (e->Primary() == SQLITE_CORRUPT || e->Primary() == SQLITE_NOTADB ||
                         e->Code() == SQLITE_CANTOPEN_SYMLINK);
    if (!unreadable && !base::Is(err, ErrNotRegularFile)) return err;
    return std::make_exception_ptr(base::Errorf("%w: %w", ErrDamagedEntityDatabase, err));
}

bool validExtensionID(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    if (!isLowerOrDigit(id.front()) || !isLowerOrDigit(id.back())) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return isLowerOrDigit(c) || c == '-'; });
}

std::string entityDatabases::pathOf(std::string_view id) const {
    if (folder.empty()) return "";
    return (fs::path(folder) / "extdata" / (std::string(id) + ".db")).string();
}

std::shared_ptr<Pool> entityDatabases::open(const Context& ctx, std::string_view id, bool create) {
    if (!validExtensionID(id)) invalidExtension(id);
    std::lock_guard lock(mu);
    if (auto it = dbs.find(std::string(id)); it != dbs.end()) return it->second;

    std::string name = ":memory:";
    if (!folder.empty()) {
        name = pathOf(id);
        if (!create) {
            // A link is there even when it leads nowhere: the open refuses it.
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(name, ec);
            const bool missing =
                ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found;
            if (ec && !missing) throw base::Errorf("sqlite: examinar %s: %s", name, ec.message());
            if (missing) throw base::Error(ErrNotFound);
        } else {
            std::error_code ec;
            fs::create_directories(fs::path(name).parent_path(), ec);
            if (ec) throw base::Errorf("sqlite: crear la carpeta de %s: %s", name, ec.message());
        }
    } else if (!create) {
        throw base::Error(ErrNotFound);
    }

    ConnOptions options;
    // An extension's file replaced by a link must not be written through;
    // a large write (an install hook's) leaves no log of itself behind.
    options.regularFileOnly = !folder.empty();
    options.truncateWal = true;
    std::shared_ptr<Pool> pool = Pool::Open(name, options);
    pool->SetMaxOpen(1);
    try {
        applyMigrations(ctx, *pool, collectMigrations(extEntityMigrations()));
    } catch (...) {
        try {
            pool->Close();
        } catch (const std::exception&) {
            // The migration's error is the one reported; nothing was cached.
        }
        throw;
    }
    dbs.emplace(std::string(id), pool);
    return pool;
}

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

extStore extStore::entityRepo(const Context& ctx, std::string_view id, bool create) const {
    if (!validExtensionID(id)) invalidExtension(id);
    if (!entityID.empty() && entityID == id) return *this;
    if (!entities) throw base::Error(ErrNotFound);
    std::shared_ptr<Pool> pool = entities->open(ctx, id, create);

    extStore bound = *this;
    bound.entityID = std::string(id);
    bound.runner = pool;
    if (entityTxs) {
        std::lock_guard lock(entityTxs->mu);
        auto& entityTx = entityTxs->txs[std::string(id)];
        if (entityTx == nullptr) {
            try {
                // Shared by the whole WithTx: a cancelled caller must not end it.
                entityTx = pool->Begin(base::WithoutCancel(ctx));
            } catch (...) {
                entityTxs->txs.erase(std::string(id));
                throw;
            }
        }
        bound.runner = entityTx;
    }
    return bound;
}

void extStore::inEntityTx(const Context& ctx, std::string_view id, bool create,
                          const std::function<void(extStore&)>& fn) const {
    extStore bound = entityRepo(ctx, id, create);
    if (std::dynamic_pointer_cast<Tx>(bound.runner) != nullptr) {
        fn(bound);
        return;
    }
    auto pool = std::static_pointer_cast<Pool>(bound.runner);
    std::shared_ptr<Tx> entityTx = pool->Begin(ctx);
    bound.runner = entityTx;
    try {
        fn(bound);
    } catch (...) {
        entityTx->Rollback();
        throw;
    }
    entityTx->Commit();
}

std::vector<EntityDatabaseInfo> extStore::EntityDatabases(const Context& ctx) {
    std::vector<EntityDatabaseInfo> out;
    if (!entities) return out;
    std::string folder;
    std::map<std::string, std::shared_ptr<Pool>> open;
    {
        std::lock_guard lock(entities->mu);
        folder = entities->folder;
        if (folder.empty()) open = entities->dbs;
    }
    if (!folder.empty()) {
        for (const entityEntry& e : entityEntries(folder)) {
            if (e.kind.empty() && e.companion.empty()) out.push_back({e.id, e.bytes});
        }
    } else {
        for (auto& [id, pool] : open) {
            // Through this WithTx's transaction on it, when there is one:
            // the pool's only connection is that transaction's.
            std::shared_ptr<DBTX> runner = pool;
            if (entityTxs) {
                std::lock_guard lock(entityTxs->mu);
                if (auto it = entityTxs->txs.find(id); it != entityTxs->txs.end()) runner = it->second;
            }
            int64_t pages = 0;
            int64_t pageSize = 0;
            runner->QueryRow(ctx, kPageCount, {}, [&](const Row& row) { pages = row.Int64(0); });
            runner->QueryRow(ctx, kPageSize, {}, [&](const Row& row) { pageSize = row.Int64(0); });
            out.push_back({id, pages * pageSize});
        }
    }
    std::sort(out.begin(), out.end(), [](const EntityDatabaseInfo& a, const EntityDatabaseInfo& b) {
        return a.ExtensionId < b.ExtensionId;
    });
    return out;
}

BackupNeeds extStore::BackupSize(const Context& ctx) {
    BackupNeeds out;
    int64_t images = 0;
    std::string folder;
    if (entities) {
        std::lock_guard lock(entities->mu);
        folder = entities->folder;
    }
    if (!folder.empty()) {
        // A compacted copy takes at most the database with what its log
        // still holds.
        std::map<std::string, int64_t> sizes;
        for (const entityEntry& e : entityEntries(folder)) {
            if (e.kind.empty() && (e.companion.empty() || e.companion == "-wal")) sizes[e.id] += e.bytes;
        }
        for (const auto& [id, bytes] : sizes) {
            images += bytes;
            out.TempBytes = std::max(out.TempBytes, WithBackupMargin(bytes));
        }
    } else {
        for (const EntityDatabaseInfo& db : EntityDatabases(ctx)) {
            images += db.Bytes;
            out.TempBytes = std::max(out.TempBytes, WithBackupMargin(db.Bytes));
        }
    }
    out.FileBytes = WithBackupMargin(BytesInUse(ctx, *conn) + images);
    return out;
}

std::vector<UnusualEntityEntry> extStore::UnusualEntityEntries(const Context&) {
    std::vector<UnusualEntityEntry> out;
    if (!entities) return out;
    std::string folder;
    {
        std::lock_guard lock(entities->mu);
        folder = entities->folder;
    }
    if (folder.empty()) return out;
    for (const entityEntry& e : entityEntries(folder)) {
        if (!e.kind.empty()) out.push_back({e.id, "extdata/" + e.name, e.kind});
    }
    std::sort(out.begin(), out.end(),
              [](const UnusualEntityEntry& a, const UnusualEntityEntry& b) { return a.File < b.File; });
    return out;
}

bool extStore::DropEntityDatabase(const Context&, std::string_view extensionId) {
    if (!validExtensionID(extensionId)) invalidExtension(extensionId);
    if (!entities) return false;
    std::lock_guard lock(entities->mu);
    bool existed = false;
    if (auto it = entities->dbs.find(std::string(extensionId)); it != entities->dbs.end()) {
        it->second->Close();
        entities->dbs.erase(it);
        existed = true;
    }
    if (entities->folder.empty()) return existed;
    const std::string path = entities->pathOf(extensionId);
    if (removeIfThere(path)) existed = true;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) removeIfThere(path + suffix);
    return existed;
}

}  // namespace qv::store::sqlite
