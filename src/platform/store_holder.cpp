#include "platform/store_holder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/timeutil.hpp"
#include "platform/config.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/version.hpp"
#include "store/repos.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// A database file and the journals SQLite keeps beside it, the file first.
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

// The names a restore's swap gives files beside the database: the ready
// copy of the backup, and the live files set aside until the copy opened.
std::string incomingOf(const std::string& path) {
    return path + ".restore-tmp";
}
std::string asideOf(const std::string& path) {
    return path + ".restore-old";
}

bool present(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Flushes the file at `path` to disk.
std::error_code flushFile(const std::string& path) {
    std::error_code ec;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    return ec;
}

// Copies `source` to `target` (which must not exist) and flushes it to
// disk. A copy cut by a full disk says so (base::ErrDiskFull).
void copyFlushed(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) ec = flushFile(target);
    if (ec) {
        std::error_code ignored;  // the copy failed already; a leftover is all a failed removal costs
        fs::remove(target, ignored);
        throw base::WriteError(ec.message(), ec.value());
    }
}

void renameFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw base::Error(ec.message());
}

// Renames the database file `from` with its journal files to `to`, the
// file first: a journal is never left beside a file that is not its own
// (one still under `from` once the file went belongs to the file at `to`).
// The files that are not there are skipped.
void moveDatabase(const std::string& from, const std::string& to) {
    for (std::string_view suffix : kJournalSuffixes) {
        std::string source = from + std::string(suffix);
        if (present(source)) renameFile(source, to + std::string(suffix));
    }
}

// Removes a database file with its journals, the journals first: a file
// closed cleanly is whole without them, while journals left without their
// file could be read as another file's.
void removeDatabase(const std::string& path) {
    for (std::string_view suffix : {"-journal", "-wal", "-shm", ""}) {
        std::error_code ec;
        if (!fs::remove(path + std::string(suffix), ec) && ec) throw base::Error(ec.message());
    }
}

void syncFolderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    base::SyncFolder(folder.empty() ? fs::path(".") : folder);
}

// How long a restore waits for the work running on the database to end,
// before the copy aside and before the swap.
constexpr auto kQuietLimit = std::chrono::seconds(30);

// Why the copy `copy` a restore made ready cannot take the place of the old
// files set aside at `old`, whose own fault is `oldFault` ("" when they read
// whole): what is wrong with it as a database, or, when the old files can
// tell, that it lacks an entry of their backup register, which a restore's
// copy of this shop's data takes over whole. "" when it can.
std::string copyFault(const std::string& copy, const std::string& old, const std::string& oldFault) {
    if (std::string why = store::sqlite::MainDatabaseFault(copy); !why.empty()) return why;
    if (!oldFault.empty()) return "";
    try {
        const std::vector<std::string> held = store::sqlite::BackupRegisterIds(copy);
        for (const std::string& id : store::sqlite::BackupRegisterIds(old)) {
            if (std::find(held.begin(), held.end(), id) == held.end())
                return "no es la copia que preparó la restauración: le faltan respaldos del registro de la "
                       "base anterior";
        }
    } catch (...) {
        return base::Format("no se pudo leer su registro de respaldos: %v", std::current_exception());
    }
    return "";
}

}  // namespace

const domain::Error ErrRestoreRunning = domain::NewError(
    503, "restore-in-progress",
    "Se está restaurando un respaldo de los datos de la tienda; intenta de nuevo en un momento.");
const domain::Error ErrRestoreBusy =
    domain::NewError(409, "restore-busy",
                     "La base de datos siguió ocupada con otro trabajo; intenta de nuevo en unos segundos. "
                     "No se restauró nada.");

domain::Error dataUnavailable(std::string_view why) {
    return domain::NewError(
        503, "data-unavailable",
        base::Format(
            "Los datos de la tienda no se pudieron volver a abrir después de una restauración que "
            "falló (%s). Cierra el servidor y vuelve a abrirlo; al iniciar revisa los archivos de la "
            "base de datos.",
            why));
}

StoreHolder::StoreHolder(std::string path, std::unique_ptr<store::sqlite::Store> st)
    : path_(std::move(path)), st_(std::move(st)) {}

StoreHolder::~StoreHolder() = default;

#define QV_HOLDER_ACCESSOR(Type, Accessor)                       \
    std::unique_ptr<::qv::store::Type> StoreHolder::Accessor() { \
        return st_->Accessor();                                  \
    }
QV_STORE_ACCESSORS(QV_HOLDER_ACCESSOR)
#undef QV_HOLDER_ACCESSOR

void StoreHolder::WithTx(const Context& ctx, const TxFunc& fn) {
    st_->WithTx(ctx, fn);
}

void StoreHolder::ReadTx(const Context& ctx, const TxFunc& fn) {
    st_->ReadTx(ctx, fn);
}

void StoreHolder::Close() {
    std::lock_guard lock(restoreMu_);
    st_->Close();
}

void StoreHolder::Backup(const Context& ctx, const std::string& target) {
    st_->Backup(ctx, target);
}

int64_t StoreHolder::BackupSize(const Context& ctx) {
    return st_->BackupSize(ctx);
}

void StoreHolder::CloseIdleConnections() {
    st_->CloseIdleConnections();
}

std::pair<Context, std::function<void()>> StoreHolder::HoldWrites(const Context& ctx) {
    auto [limited, cancel] = base::WithTimeout(ctx, kQuietLimit);
    const base::CancelOnExit cancelOnExit(cancel);
    store::sqlite::Pool& pool = st_->conn();
    try {
        pool.HoldWrites(limited, std::make_exception_ptr(ErrRestoreRunning));
    } catch (...) {
        if (ctx.Done()) throw;
        throw ErrRestoreBusy;
    }
    return {pool.HoldersContext(ctx), [&pool] { pool.ReleaseWrites(); }};
}

void StoreHolder::reached(std::string_view step) {
    base::KillPoint(step);
    if (onStep_) onStep_(step);
}

std::vector<domain::LegacyExtensionImport> StoreHolder::Restore(
    const Context& ctx, const std::string& source, const std::function<void(store::Store&)>& prepare) {
    std::lock_guard lock(restoreMu_);

    // The copy is made whole beside the live files first, while the shop
    // keeps reading them: opened (and migrated), prepared and closed, a file
    // alone. From then on each step leaves a state that the next open
    // finishes or undoes (SettleRestore).
    const std::string incoming = incomingOf(path_);
    const std::string aside = asideOf(path_);
    auto dropIncoming = [&] {
        try {
            removeDatabase(incoming);
        } catch (...) {
            // Left beside the old files, the next open removes it.
            base::Logf("platform: borrar %s: %v", incoming, std::current_exception());
        }
    };
    try {
        removeDatabase(incoming);
        copyFlushed(source, incoming);
    } catch (...) {
        auto err = std::current_exception();
        dropIncoming();
        throw base::Errorf("no se pudo copiar el respaldo junto a la base de datos: %w", err);
    }
    std::vector<domain::LegacyExtensionImport> imports;
    try {
        auto ready = store::sqlite::OpenFile(incoming, "");
        try {
            if (prepare) prepare(*ready);
            imports = ready->LegacyExtensionImports();
        } catch (...) {
            try {
                ready->Close();
            } catch (...) {
                // Its files are removed next; what closing them says changes nothing.
                base::Logf("platform: cerrar la base restaurada: %v", std::current_exception());
            }
            throw;
        }
        ready->Close();
        // Closed cleanly, the copy is its file alone: renamed, it takes no
        // journal along.
        for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
            if (present(incoming + std::string(suffix)))
                throw base::Errorf("quedó %s%s junto a la copia", incoming, suffix);
        }
        if (std::error_code ec = flushFile(incoming)) throw base::Error(ec.message());
        syncFolderOf(path_);
        reached("restore-ready");
    } catch (...) {
        auto err = std::current_exception();
        dropIncoming();
        throw base::Errorf("no se pudo abrir ni preparar la copia del respaldo: %w", err);
    }

    // The swap: no statement runs on the live files from here until the
    // pool lends again, on whichever file is then in place. A connection
    // still working on the old files would, once it closes, checkpoint into
    // them and delete the journal beside them by name.
    store::sqlite::Pool& pool = st_->conn();
    {
        auto [limited, cancel] = base::WithTimeout(ctx, kQuietLimit);
        const base::CancelOnExit cancelOnExit(cancel);
        if (!pool.Suspend(limited, std::make_exception_ptr(ErrRestoreRunning))) {
            dropIncoming();
            if (ctx.Done()) std::rethrow_exception(ctx.Err());
            throw ErrRestoreBusy;
        }
    }
    try {
        removeDatabase(aside);
        moveDatabase(path_, aside);
        syncFolderOf(path_);
        reached("restore-aside");
    } catch (...) {
        auto err = std::current_exception();
        try {
            moveDatabase(aside, path_);
        } catch (...) {
            base::Logf("platform: no se pudo devolver %s a su lugar: %v", path_, std::current_exception());
        }
        dropIncoming();
        pool.Resume();
        throw base::Errorf("no se pudo apartar la base de datos en uso: %w", err);
    }

    try {
        renameFile(incoming, path_);
        syncFolderOf(path_);
        reached("restore-placed");
        // Opened on its own before anybody reaches it: what the pool then
        // lends opens as well.
        store::sqlite::OpenFile(path_, "")->Close();
        reached("restore-opened");
    } catch (...) {
        auto err = std::current_exception();
        // Back the same way: the restored files go (journals first), then
        // the old ones return; cut on the way, the next open ends up with
        // one whole database.
        try {
            removeDatabase(path_);
            reached("restore-undone");
            moveDatabase(aside, path_);
            syncFolderOf(path_);
        } catch (...) {
            base::Logf("platform: no se pudo devolver %s a su lugar: %v", path_, std::current_exception());
        }
        dropIncoming();
        try {
            store::sqlite::OpenFile(path_, "")->Close();
        } catch (...) {
            const domain::Error broken = dataUnavailable(base::ErrorText(std::current_exception()));
            base::Logf("platform: %s", broken.Message);
            pool.Resume(std::make_exception_ptr(broken));
            throw broken;
        }
        pool.Resume();
        throw base::Errorf("la copia del respaldo no se pudo abrir en el lugar de la base de datos: %w", err);
    }
    try {
        removeDatabase(aside);
    } catch (...) {
        // The next open removes what stayed.
        base::Logf("platform: borrar %s: %v", aside, std::current_exception());
    }
    pool.Resume();
    return imports;
}

std::string SettleRestore(const std::string& path) {
    const std::string incoming = incomingOf(path);
    const std::string aside = asideOf(path);
    std::string done;
    if (present(aside)) {
        // Set aside by a swap whose copy is ready beside the database or
        // already in its place, or whose copy failed and went.
        const bool placed = present(path);
        if (!placed && !present(incoming)) {
            moveDatabase(aside, path);
            syncFolderOf(path);
            return "se deshizo la restauración que quedó a medias: la base anterior volvió a su lugar";
        }
        if (!placed) {
            // Cut between the two renames: the journals still on their way
            // aside follow the file.
            for (std::string_view suffix : {"-wal", "-shm"}) {
                if (present(path + std::string(suffix)))
                    renameFile(path + std::string(suffix), aside + std::string(suffix));
            }
        }
        const std::string copy = placed ? path : incoming;
        const std::string oldFault = store::sqlite::MainDatabaseFault(aside);
        const std::string fault = copyFault(copy, aside, oldFault);
        if (!fault.empty() && !oldFault.empty()) {
            throw base::Errorf(
                "no se pudo terminar ni deshacer la restauración que quedó a medias: la copia restaurada "
                "%s no sirve (%s) y la base anterior %s tampoco (%s). No se borró nada: pon en lugar de %s "
                "una copia sana de los datos, por ejemplo el respaldo más reciente de la carpeta de "
                "respaldos",
                copy, fault, aside, oldFault, path);
        }
        if (!fault.empty()) {
            removeDatabase(copy);
            moveDatabase(aside, path);
            syncFolderOf(path);
            done = base::Format(
                "se deshizo la restauración que quedó a medias: la copia restaurada no servía (%s); la base "
                "anterior volvió a su lugar",
                fault);
        } else {
            if (!placed) renameFile(incoming, path);
            syncFolderOf(path);
            removeDatabase(aside);
            done =
                placed
                    ? "se terminó la restauración que quedó a medias: se borró la base anterior"
                    : "se terminó la restauración que quedó a medias: la copia restaurada está en su lugar";
        }
    } else if (present(path)) {
        // Cut while the old files came back: their journals follow them.
        for (std::string_view suffix : {"-wal", "-shm"}) {
            if (present(aside + std::string(suffix)))
                renameFile(aside + std::string(suffix), path + std::string(suffix));
        }
    } else if (present(incoming)) {
        throw base::Errorf(
            "no está %s, pero a su lado quedó %s, una copia de los datos: ponla en su lugar "
            "con ese nombre o bórrala",
            path, incoming);
    }
    if (present(incoming)) {
        // A copy made ready while the live files were still in place.
        removeDatabase(incoming);
        if (done.empty()) done = "se borró la copia de una restauración que quedó a medias";
    }
    return done;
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
    if (std::string settled = SettleRestore(path); !settled.empty()) base::Logf("platform: %s", settled);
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
