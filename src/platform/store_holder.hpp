#pragma once

// The store the service layer receives: it holds the open SQLite store and
// lets a restore put a backup in place of its main database file while the
// server keeps running. The store stays the same object throughout: its main
// database's pool of connections is the read-write lock of a swap, every
// statement holding a lent connection as its read side and the swap
// suspending the pool (no connection lent, every one closed) as its write
// side, so a repository taken before a swap runs on the restored file after
// it, and nothing meets a closed database.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/legacy_import.hpp"
#include "store/forwarding_store.hpp"
#include "store/store.hpp"

namespace qv::store::sqlite {
class Store;
}  // namespace qv::store::sqlite

namespace qv::platform {

class configController;

// "restore-in-progress" (503): a write refused while a restore copies the
// shop's data aside and swaps it, or a request that met the swap for longer
// than the busy timeout.
extern const domain::Error ErrRestoreRunning;
// "restore-busy" (409): work on the database did not end within the time a
// restore waits for it; nothing was restored.
extern const domain::Error ErrRestoreBusy;

// "data-unavailable" (503): a restore failed and the shop's own data could not
// be opened again either; every request that reaches the data answers it
// until the process starts again.
domain::Error dataUnavailable(std::string_view why);

class StoreHolder final : public store::Store {
public:
    StoreHolder(std::string path, std::unique_ptr<store::sqlite::Store> st);
    ~StoreHolder() override;

#define QV_HOLDER_ACCESSOR(Type, Accessor) std::unique_ptr<::qv::store::Type> Accessor() override;
    QV_STORE_ACCESSORS(QV_HOLDER_ACCESSOR)
#undef QV_HOLDER_ACCESSOR

    void WithTx(const Context& ctx, const TxFunc& fn) override;
    void ReadTx(const Context& ctx, const TxFunc& fn) override;
    // Closes the store; waits for a running Restore.
    void Close() override;

    // Writes a consistent copy of the main database to `target` ("VACUUM
    // INTO"), which must not be an existing non-empty file.
    void Backup(const Context& ctx, const std::string& target);
    // What Backup would write now, at most.
    int64_t BackupSize(const Context& ctx);

    // Closes the idle database connections but the last one of each file.
    void CloseIdleConnections();

    // Holds back the writes to the main database until the returned
    // function runs: a write meanwhile (a write transaction, or a statement
    // that writes, from any caller) is refused with ErrRestoreRunning, but
    // one made under the returned context. Returns once the writes already
    // running have ended, so that a copy taken next holds every write
    // answered before; ErrRestoreBusy when they do not end within 30 seconds
    // (or `ctx` first), holding nothing then.
    std::pair<Context, std::function<void()>> HoldWrites(const Context& ctx);

    // Replaces the main database with the backup at `source`: copies it
    // beside the file and opens the copy there (migrating an older backup),
    // runs `prepare` on it when given (its failure fails the restore) and
    // closes it, a file alone; then suspends the store's main pool (waiting
    // for the statements running on it within `ctx`, and 30 seconds:
    // ErrRestoreBusy), sets the live files aside, renames the ready copy into place, checks that it opens and
    // lets the pool lend again on it. Returns what the opening moved of legacy extension data. Statements
    // meanwhile wait for the swap and then run on the restored file. On any failure the old files are put
    // back and the pool lends on them again; only when they cannot be opened either does every statement fail
    // with dataUnavailable until the process restarts.
    //
    // A process ended at any step leaves either the old files in place or a
    // ready copy beside them that the next open (SettleRestore) checks and
    // then finishes putting in place or undoes: never no database beside a
    // whole copy of the data.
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
    void reached(std::string_view step);

    const std::string path_;
    const std::unique_ptr<store::sqlite::Store> st_;
    // Restores run one at a time, and Close waits for the one running.
    std::mutex restoreMu_;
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
// beside the database at `path`. Nothing of the old files set aside is
// deleted on the word of the copy: the copy (ready beside them, or already
// renamed into place) is first opened and checked, whole and of this
// program's schema, holding every entry of the old data's backup register
// as a restore's copy of this shop does; then it stays and the old files
// go. A copy that fails is removed and the old files come back, the old
// files come back when the copy is not there, and whatever else the swap
// left goes. Returns what was done, for the log ("" when nothing was left).
// Throws, deleting nothing, when neither the copy nor the old files can be
// trusted, and when the database is missing while a copy of the data lies
// beside it with no old files: a new empty database in its place would open
// the shop to a first set-up.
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
