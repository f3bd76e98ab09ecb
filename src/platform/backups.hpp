#pragma once

// The backups manager: one automatic copy of the main database a day (the
// day counted in the store's zone), copies on request of either database,
// automatic copies of the extension database before an extension changes,
// a register of every attempt in the main database, and the pruning of old
// files. Backups (and restores) run one at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/outside.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/timers.hpp"
#include "base/timeutil.hpp"
#include "domain/backups.hpp"
#include "domain/errors.hpp"
#include "domain/extension_registry.hpp"
#include "domain/settings.hpp"
#include "domain/users.hpp"
#include "service/extensions/extensions.hpp"
#include "store/extension_data.hpp"
#include "store/store.hpp"

namespace qv::platform {

extern const domain::Error ErrBackupNotFound;
extern const domain::Error ErrBackupFileMissing;
extern const domain::Error ErrBackupListFailed;

// The free space a data backup leaves on the disk of the databases for the
// shop's own writes. A data backup is one of those writes (the floor of
// base::kShopDiskFloor is sized for it) and may go below the floor; an
// extension backup keeps the whole floor.
inline constexpr int64_t kDataBackupReserve = int64_t{64} << 20;

// A data backup file found in a folder, with the local time of its name.
struct backupFile {
    std::string path;
    base::CivilSecond t;
    // 1 for the plain name, 2 and up for a second backup of the same second.
    int seq = 1;
};

// Data backup files of `names` ("telk-YYYYMMDD-HHMMSS.db", optionally with
// "-N" before ".db"), newest first; every other name is left out.
std::vector<backupFile> parseBackupFiles(const std::string& dir, const std::vector<std::string>& names);

// Of `files` (newest first): the newest file of each of the 7 most recent
// days that have one, and the oldest file of each of the 4 most recent ISO
// weeks that hold none of those days.
std::vector<std::string> survivingBackups(const std::vector<backupFile>& files);

// The note of an extension backup that left entity databases out: `note`,
// then one sentence per file saying which and why.
std::string skippedNote(std::string_view note, const std::vector<store::SkippedEntityDatabase>& skipped);

struct BackupsOptions {
    // Writes a consistent copy of the main database to a path that does not exist yet.
    std::function<void(const Context&, const std::string& target)> copyData;
    // The most bytes copyData writes now.
    std::function<int64_t(const Context&)> sizeData;
    // The same for the extension database with its entity databases, giving
    // the entity databases it left out; absent: the store's own extension
    // data writes it.
    std::function<std::vector<store::SkippedEntityDatabase>(const Context&, const std::string& target)>
        copyExtensions;
    // What copyExtensions takes now at most; absent: the store's own figure.
    std::function<store::BackupNeeds(const Context&)> sizeExtensions;
    // The folder of the databases: a backup never leaves less free space
    // on its disk than kDataBackupReserve (data) or base::kShopDiskFloor
    // (extensions). Empty: no disk is the databases'.
    std::string dataDir;
    // The free bytes on the disk of a folder, negative when unknown; absent:
    // what the file system says.
    std::function<int64_t(const std::string& folder)> freeSpace;
    // The folder used while the settings name none.
    std::string defaultDir;
    // Where the folders backups were written to are kept, outside the
    // register (which a restore replaces): a register entry is served only
    // from those folders, the default one and the settings' own. Empty:
    // none is kept.
    std::string foldersFile;
    // The program's own folder: no backup folder may lie inside it.
    std::string programDir;
    // Puts the file at `source` in place of the main database and reopens it
    // (the store holder's swap), running `prepare` on the reopened store
    // before anybody else reaches it; returns what the reopening moved of
    // legacy extension data.
    std::function<std::vector<domain::LegacyExtensionImport>(
        const Context&, const std::string& source, const std::function<void(store::Store&)>& prepare)>
        restoreData;
    // The extension administration's plan and application of a restore from
    // an opened extension backup; absent: extension restores are refused 501.
    std::function<domain::ExtensionRestoreReport(const Context&, store::ExtensionData& backup,
                                                 const domain::User& user)>
        planExtensionRestore;
    std::function<domain::ExtensionRestoreReport(const Context&, store::ExtensionData& backup, bool confirmed,
                                                 const domain::User& user)>
        applyExtensionRestore;
    // Holds back every other write to the main database until the function
    // it returns runs, once the writes already running have ended; the
    // context it returns is the restore's own, whose writes go through.
    // Absent: nothing is held.
    std::function<std::pair<Context, std::function<void()>>(const Context&)> holdWrites;
    // Brings the extension runtime to rest within the context and returns
    // its resume function; absent: nothing to pause.
    std::function<std::function<void()>(const Context&)> pause;
    // Where the working copy of an upload goes; "" for the process's temporary folder.
    std::string tempDir;
    // The largest upload a restore reads.
    uint64_t maxUpload = uint64_t{4} << 30;
    const base::Clock* clock = nullptr;
    base::TimerSource* timers = nullptr;
};

// Reads up to `size` bytes of an upload into `data`; 0 at its end. Throws on
// a broken upload.
using UploadReader = api::Backups::Upload;

class BackupsManager final : public api::Backups, public service::ExtensionBackuper {
public:
    // `st` holds the register and the settings; it must outlive the manager.
    BackupsManager(store::Store& st, BackupsOptions opts);

    // Every record, newest first. Throws domain::Error.
    std::vector<domain::Backup> List(const Context& ctx) override;
    // A manual data backup now. A failed copy comes back as a "failed" record.
    domain::Backup Now(const Context& ctx) override;
    // A manual backup of the extension database now.
    domain::Backup NowExtensions(const Context& ctx) override;
    // The record and the file at its path, which must name a backup file
    // (by its name) of a folder backups go to or went to, be a regular file
    // with no other name and open as a backup of the record's scope: a
    // record never opens any other file. Throws ErrBackupNotFound /
    // ErrBackupFileMissing.
    std::pair<domain::Backup, std::unique_ptr<std::istream>> Open(const Context& ctx,
                                                                  std::string_view id) override;
    // Throws domain::Error (400 backup-dir-unwritable) when `dir` cannot serve.
    void ValidateDir(std::string_view dir) override;

    // An automatic backup of the extension database, with `reason` as note.
    void BackupExtensions(const Context& ctx, std::string_view reason) override;
    // At start: a backup still recorded as pending was cut short by the end
    // of the process that made it, or is the copy a restored register came
    // from. A copy takes its backup's name only once whole and checked, so
    // one found under that name finished: its record says ok and its file
    // stays, whatever reading it finds now (a file that cannot be read, a
    // journal beside it), which its note tells. Any other record is marked
    // failed, and its partial file is deleted where backups go. Returns how
    // many were marked failed.
    int SettleInterrupted(const Context& ctx);
    // Replaces the main database with an uploaded data backup, after
    // checking the whole file (its schema must be the one this program
    // writes) and taking a safety backup of the current one. The restored
    // register's entry of the copy itself says ok. Every session
    // of the restored data ends but the one of `keepToken`, taken over from
    // the current data while its user exists in the restored one. Throws
    // domain::Error; nothing changes before the safety backup.
    domain::RestoreReport Restore(const Context& ctx, const UploadReader& upload,
                                  std::string_view keepToken) override;

    // Plans (apply off) or applies the restore of the extension store from
    // the listed backup `backupId`, else from the upload. Applying takes a
    // safety backup of the extension store and pauses the extension runtime
    // first, unless the plan restores nothing. Throws domain::Error.
    domain::ExtensionRestoreReport RestoreExtensions(const Context& ctx, std::string_view backupId,
                                                     const UploadReader* upload, bool apply, bool confirm,
                                                     const domain::User& user) override;

    // The daily check at once and then every 30 minutes, until `ctx` ends.
    void Run(const Context& ctx);
    // Takes the automatic data backup of the day when none succeeded yet;
    // backups made by hand that day do not count.
    void checkDaily(const Context& ctx);

private:
    struct outcome {
        std::optional<domain::Backup> record;
        std::exception_ptr err;
        // Why the backup did not fit, when that was its end.
        std::string noRoom;
    };

    std::string folder(const domain::ConfigData& config) const;
    // The backup folder the settings name, made when missing. Throws
    // "leer configuración: ..." when the settings cannot be read.
    std::string readyFolder(const Context& ctx);
    outcome runBackup(const Context& ctx, std::string_view kind);
    outcome runExtensionsBackup(const Context& ctx, std::string_view kind, std::string_view note);
    outcome backupScopeTo(const Context& ctx, std::string_view scope, std::string_view note,
                          const std::string& path, std::string_view kind);
    // Prune the folder's data (extension) backups; `taken`, the file name
    // of the backup just written, always stays.
    void rotate(const Context& ctx, const std::string& dir, const std::string& taken);
    void rotateExtensions(const Context& ctx, const std::string& dir, const std::string& taken);
    domain::Backup answer(outcome o);
    // Why a backup of `scope` written to `dir`, with `beside` more bytes
    // written beside the databases, does not fit now, or "": `what` and
    // the bytes needed and left.
    std::string noRoom(const Context& ctx, std::string_view scope, const std::string& dir,
                       std::string_view what, int64_t beside = 0);
    int64_t freeSpace(const std::string& folder) const;
    // Deletes the files of `dir` whose register entry says "ok" and that
    // are neither among `keep(files)` nor `taken`; their entries stay.
    // Files with no entry, or whose entry says otherwise, are neither kept
    // nor counted, and stay.
    void prune(const Context& ctx, const std::string& dir, std::string_view scope,
               const std::function<std::vector<std::string>(const std::vector<std::string>&)>& keep,
               const std::function<bool(std::string_view)>& named, const std::string& taken,
               std::string_view what);
    // Brings the extension runtime to rest within 30 seconds; its resume
    // function (empty without a pauser). extensions-busy (409).
    std::function<void()> pauseExtensions(const Context& ctx);
    // The folders backups go to or went to: the default one, the settings'
    // own when they can be read, and those kept in foldersFile.
    std::vector<std::string> trustedFolders() const;
    // The folders kept in foldersFile.
    std::vector<std::string> recordedFolders() const;
    // Keeps `dir` among the folders backups went to.
    void recordFolder(const std::string& dir);
    // Whether `path` names a backup file (by its name) of those folders,
    // there or not: the only files a start may delete.
    bool ownPath(const std::string& path, const std::vector<std::string>& folders) const;
    // Whether the file of an entry may be handed out: a backup file of
    // those folders (ownPath) that is a regular file with no other name.
    bool servable(const std::string& path, const std::vector<std::string>& folders) const;
    // The file of `rec` opened to be handed out: servable as opened, and
    // read as a backup of the entry's scope. Without it, `missing` when no
    // such file of ours is there, else `unreadable` says why it cannot be read.
    struct served {
        std::unique_ptr<std::istream> file;
        bool missing = false;
        std::string unreadable;
    };
    served serve(const domain::Backup& rec, const std::vector<std::string>& folders) const;

    store::Store& st_;
    BackupsOptions opts_;
    std::mutex mu_;
};

}  // namespace qv::platform
