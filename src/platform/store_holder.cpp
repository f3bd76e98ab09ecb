#include "platform/store_holder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/timeutil.hpp"
#include "platform/config.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/version.hpp"
#include "store/repos.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {

namespace fs = std::filesystem;
using store::sqlite::Pool;

namespace {

constexpr std::string_view kJournalSuffixes[] = {"", "-wal", "-shm"};

struct sqliteConfig {
    std::string Name = "telk.db";
    std::string Path;

    std::vector<IniField> iniFields() { return {{"name", &Name}, {"path", &Path}}; }
};

struct externalSqliteConfig {
    std::string Name;
    std::string Path;

    std::vector<FlagField> flagFields() {
        return {{"name", "DB_NAME", "Nombre de la base de datos.", "", &Name},
                {"path", "DB_PATH", "Directorio de la base de datos.", "", &Path}};
    }
};

// Copies `source` to `target` (which must not exist) and flushes it to disk.
void copyFlushed(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
        if (fd >= 0) ::close(fd);
    }
    if (ec) {
        std::error_code ignored;  // the copy failed already; a leftover is all a failed removal costs
        fs::remove(target, ignored);
        throw base::Error(ec.message());
    }
}

// Renames the database file `from` with its journal files to `to`; the
// files that are not there are skipped.
void moveDatabase(const std::string& from, const std::string& to) {
    for (std::string_view suffix : kJournalSuffixes) {
        std::string source = from + std::string(suffix);
        if (!FileExists(source)) continue;
        std::error_code ec;
        fs::rename(source, to + std::string(suffix), ec);
        if (ec) throw base::Error(ec.message());
    }
}

void removeDatabase(const std::string& path) {
    for (std::string_view suffix : kJournalSuffixes) {
        std::error_code ignored;  // a file that is not there is what is wanted
        fs::remove(path + std::string(suffix), ignored);
    }
}

// The pools of a store, taken before it closes: the entity databases are
// forgotten by closing.
std::vector<std::shared_ptr<Pool>> poolsOf(store::sqlite::Store& st) {
    std::vector<std::shared_ptr<Pool>> pools = {st.conn().shared_from_this(), st.ext().conn};
    if (auto entities = st.ext().entities) {
        std::lock_guard lock(entities->mu);
        for (const auto& [id, pool] : entities->dbs) pools.push_back(pool);
    }
    return pools;
}

}  // namespace

StoreHolder::StoreHolder(std::string path, std::unique_ptr<store::sqlite::Store> st)
    : path_(std::move(path)), st_(std::move(st)) {}

StoreHolder::~StoreHolder() = default;

std::shared_ptr<store::sqlite::Store> StoreHolder::current() const {
    std::shared_lock lock(mu_);
    return st_;
}

#define QV_HOLDER_ACCESSOR(Type, Accessor)                       \
    std::unique_ptr<::qv::store::Type> StoreHolder::Accessor() { \
        return current()->Accessor();                            \
    }
QV_STORE_ACCESSORS(QV_HOLDER_ACCESSOR)
#undef QV_HOLDER_ACCESSOR

void StoreHolder::WithTx(const Context& ctx, const TxFunc& fn) {
    // Held for the whole transaction, so a restore cannot free it meanwhile.
    auto st = current();
    st->WithTx(ctx, fn);
}

void StoreHolder::ReadTx(const Context& ctx, const TxFunc& fn) {
    auto st = current();
    st->ReadTx(ctx, fn);
}

void StoreHolder::Close() {
    std::unique_lock lock(mu_);
    st_->Close();
}

void StoreHolder::Backup(const Context& ctx, const std::string& target) {
    current()->Backup(ctx, target);
}

int64_t StoreHolder::BackupSize(const Context& ctx) {
    return current()->BackupSize(ctx);
}

void StoreHolder::CloseIdleConnections() {
    current()->CloseIdleConnections();
}

std::vector<domain::LegacyExtensionImport> StoreHolder::Restore(
    const Context& ctx, const std::string& source, const std::function<void(store::Store&)>& prepare) {
    std::unique_lock lock(mu_);
    auto pools = poolsOf(*st_);
    try {
        st_->Close();
    } catch (...) {
        throw base::Errorf("cerrar la base en uso: %w", std::current_exception());
    }
    retired_.push_back(st_);

    // A connection still working on the old files would, once it closes,
    // checkpoint into them and delete the journal beside them by name: the
    // files are replaced only when none is left.
    for (const auto& pool : pools) {
        if (!pool->WaitReturned(ctx)) {
            try {
                st_ = store::sqlite::OpenFile(path_, "");
            } catch (...) {
                base::Logf("platform: no se pudo reabrir %s: %v", path_, std::current_exception());
            }
            throw base::Errorf("cerrar la base en uso: %w", ctx.Err());
        }
    }

    // The backup is copied beside the live file and renamed into place; the
    // live files wait aside until the restored one opens, and go back when
    // it does not.
    const std::string incoming = path_ + ".restore-tmp";
    const std::string aside = path_ + ".restore-old";
    auto reopenOld = [&] {
        try {
            st_ = store::sqlite::OpenFile(path_, "");
        } catch (...) {
            base::Logf("platform: no se pudo reabrir %s: %v", path_, std::current_exception());
        }
    };
    try {
        removeDatabase(incoming);
        copyFlushed(source, incoming);
    } catch (...) {
        reopenOld();
        throw base::Errorf("copiar el respaldo: %w", std::current_exception());
    }
    try {
        removeDatabase(aside);
        moveDatabase(path_, aside);
    } catch (...) {
        auto err = std::current_exception();
        try {
            moveDatabase(aside, path_);
        } catch (...) {
            base::Logf("platform: no se pudo devolver %s a su lugar: %v", path_, std::current_exception());
        }
        removeDatabase(incoming);
        reopenOld();
        throw base::Errorf("apartar la base en uso: %w", err);
    }
    std::unique_ptr<store::sqlite::Store> reopened;
    try {
        std::error_code ec;
        fs::rename(incoming, path_, ec);
        if (ec) throw base::Error(ec.message());
        reopened = store::sqlite::OpenFile(path_, "");
        if (prepare) prepare(*reopened);
    } catch (...) {
        auto err = std::current_exception();
        if (reopened) {
            try {
                reopened->Close();
            } catch (...) {
                // Its files are removed next; what closing them says changes nothing.
                base::Logf("platform: cerrar la base restaurada: %v", std::current_exception());
            }
        }
        removeDatabase(path_);
        removeDatabase(incoming);
        try {
            moveDatabase(aside, path_);
            reopenOld();
        } catch (...) {
            base::Logf("platform: no se pudo devolver %s a su lugar: %v", path_, std::current_exception());
        }
        throw base::Errorf("reabrir la base restaurada: %w", err);
    }
    removeDatabase(aside);
    auto imports = reopened->LegacyExtensionImports();
    st_ = std::move(reopened);
    return imports;
}

std::string DatabasePath(const configController& config, std::span<const std::string> args) {
    sqliteConfig ini;
    if (!config.HasSection("SQLite")) config.PutData("SQLite", ini);
    config.GetData("SQLite", ini);
    std::string folder = DataPath({ini.Path});
    std::string name = ini.Name;

    externalSqliteConfig external;
    auto fields = external.flagFields();
    LoadExternalConfig(fields, args, std::cerr);
    if (!external.Path.empty()) folder = AbsPath({external.Path});
    if (!external.Name.empty()) name = external.Name;
    return joinPath({folder, name});
}

std::string DatabasePath() {
    return DatabasePath(Config(), ProgramArgs());
}

std::unique_ptr<store::sqlite::Store> openStoreAt(const std::string& path, const base::Clock& clock) {
    {
        std::error_code ec;
        fs::path folder = fs::path(path).parent_path();
        if (!folder.empty() && !DirExists(folder.string())) fs::create_directories(folder, ec);
        if (ec)
            throw base::Errorf("crear la carpeta de la base de datos %s: %s", folder.string(), ec.message());
    }
    const std::string backups = DataPath({"update-backups"});
    auto open = [&] {
        TightenDatabase(path);
        auto st = store::sqlite::OpenFile(path, backups, &clock);
        // Made by this open, its journals included.
        TightenDatabase(path);
        return st;
    };
    try {
        return open();
    } catch (const std::exception& e) {
        if (!base::Is(e, store::sqlite::ErrLegacySchema)) throw;
    }

    std::string aside = path + ".legacy-" + base::FileStamp(clock.Now());
    try {
        moveDatabase(path, aside);
    } catch (...) {
        throw base::Errorf("respaldar base de datos heredada: %w", std::current_exception());
    }
    base::Logf("La base de datos %s usaba el esquema anterior; se respaldó en %s y se creó una nueva.", path,
               aside);
    return open();
}

std::unique_ptr<StoreHolder> NewStoreHolder(const std::string& path) {
    return std::make_unique<StoreHolder>(path, openStoreAt(path));
}

std::unique_ptr<StoreHolder> OpenStoreHolder() {
    return NewStoreHolder(DatabasePath());
}

std::string OpenErrorMessage(const std::exception_ptr& err) {
    if (base::Is(err, store::sqlite::ErrNewerSchema)) {
        return base::Format(
            "Los datos de esta computadora son de una versión más nueva de Quorvane que esta (%s). Instala "
            "la "
            "versión más reciente para abrirlos; no se modificó nada.",
            Version);
    }
    return "No se pudo abrir la base de datos: " + base::ErrorText(err);
}

}  // namespace qv::platform
