#pragma once

// The store the service layer receives: it holds the open SQLite store and
// lets a restore close it, put a backup in place of its file and reopen it
// while the server keeps running. Every accessor reaches the store that is
// current at the moment of the call; the read-write lock guards only that
// swap, never the database work.
//
// A repository taken before a swap stays on the store it came from, which is
// closed then: its calls fail with the closed database's error. Replaced
// stores are kept (closed) until the holder goes, so nothing taken from them
// ever points at freed memory.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "domain/legacy_import.hpp"
#include "store/forwarding_store.hpp"
#include "store/store.hpp"

namespace qv::store::sqlite {
class Store;
}  // namespace qv::store::sqlite

namespace qv::platform {

class configController;

class StoreHolder final : public store::Store {
public:
    StoreHolder(std::string path, std::unique_ptr<store::sqlite::Store> st);
    ~StoreHolder() override;

#define QV_HOLDER_ACCESSOR(Type, Accessor) std::unique_ptr<::qv::store::Type> Accessor() override;
    QV_STORE_ACCESSORS(QV_HOLDER_ACCESSOR)
#undef QV_HOLDER_ACCESSOR

    // Run the whole transaction on the store current at the call.
    void WithTx(const Context& ctx, const TxFunc& fn) override;
    void ReadTx(const Context& ctx, const TxFunc& fn) override;
    // Closes the current store; waits for a running Restore.
    void Close() override;

    // Writes a consistent copy of the main database to `target` ("VACUUM
    // INTO"), which must not be an existing non-empty file.
    void Backup(const Context& ctx, const std::string& target);
    // What Backup would write now, at most.
    int64_t BackupSize(const Context& ctx);

    // Closes the idle database connections but the last one of each file.
    void CloseIdleConnections();

    // Replaces the main database with the backup at `source`: closes the
    // current store, waits (within `ctx`) until nothing uses it, copies the
    // backup beside the file and opens the copy there (migrating an older
    // backup), runs `prepare` on it when given (its failure fails the
    // restore) and closes it; then sets the live files aside, renames the
    // ready copy into place, reopens it and makes it current. Returns what
    // the opening moved of legacy extension data. Accessors called
    // meanwhile wait and then get the restored store. On any failure the
    // old files are put back and reopened; only when that reopening fails
    // too is the holder left with the closed store, whose calls fail until
    // the process restarts.
    //
    // A process ended at any step leaves either the old files in place or a
    // ready copy beside them that the next open (SettleRestore) finishes
    // putting in place: never no database beside a whole copy of the data.
    std::vector<domain::LegacyExtensionImport> Restore(
        const Context& ctx, const std::string& source,
        const std::function<void(store::Store&)>& prepare = {});

    // Called after each step of a restore's swap with its name: what is on
    // disk then is what a process ended there leaves, and a throw there is
    // that step failing. For tests; the same names end the process when
    // QUORVANE_TEST_KILL_AT holds them.
    void OnRestoreStep(std::function<void(std::string_view step)> fn) { onStep_ = std::move(fn); }

    // The main database file.
    const std::string& Path() const { return path_; }

private:
    std::shared_ptr<store::sqlite::Store> current() const;
    void reached(std::string_view step);

    const std::string path_;
    mutable std::shared_mutex mu_;
    std::shared_ptr<store::sqlite::Store> st_;
    std::vector<std::shared_ptr<store::sqlite::Store>> retired_;
    std::function<void(std::string_view)> onStep_;
};

// The main database file: "telk.db" in the data directory, or what the
// `SQLite` section of conf.ini says (written with its defaults when
// missing; a relative folder lies below the data directory), or what the
// flags name/path and DB_NAME/DB_PATH say (a relative folder lies below the
// working directory). Throws base::Error when conf.ini cannot be used.
std::string DatabasePath();
std::string DatabasePath(const configController& config, std::span<const std::string> args);

// Puts right what a restore's swap, ended by the end of its process, left
// beside the database at `path`: a ready copy whose old files were already
// set aside takes their place; the old files come back when the copy is
// not there; whatever else the swap left goes. Returns what was done, for
// the log ("" when nothing was left). Throws when the database is missing
// while a copy of the data lies beside it under the swap's name: nothing
// tells whether that copy is whole, and a new empty database in its place
// would open the shop to a first set-up.
std::string SettleRestore(const std::string& path);

// Opens the main database at `path` (its folder made when missing), copying
// the files aside into "update-backups" before a migration. A database of
// the old schema is moved aside with its journal files, under its name with
// ".legacy-" and the local time appended, and a new one made in its place.
// What a cut restore left beside it is settled first (SettleRestore).
std::unique_ptr<store::sqlite::Store> openStoreAt(const std::string& path,
                                                  const base::Clock& clock = base::RealClock());

std::unique_ptr<StoreHolder> NewStoreHolder(const std::string& path);
// The holder over DatabasePath().
std::unique_ptr<StoreHolder> OpenStoreHolder();

// What the process says when opening failed: the newer-data text with this
// program's version for a database of a newer build, else "No se pudo abrir
// la base de datos: " and the error.
std::string OpenErrorMessage(const std::exception_ptr& err);

}  // namespace qv::platform
