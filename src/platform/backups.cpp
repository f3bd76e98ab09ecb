#include "platform/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "auth/tokens.hpp"
#include "base/disk_room.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "base/zones.hpp"
#include "domain/errors.hpp"
#include "platform/private_files.hpp"
#include "service/config.hpp"
#include "service/extensions/extensions.hpp"
#include "store/accounts_repos.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::platform {

const domain::Error ErrBackupNotFound = domain::NotFound("backup-not-found", "El respaldo no existe.");
const domain::Error ErrBackupFileMissing =
    domain::NotFound("backup-file-missing", "El archivo del respaldo ya no está en el disco.");
const domain::Error ErrBackupListFailed =
    domain::NewError(500, "internal-error", "No se pudo leer el registro de respaldos.");

namespace fs = std::filesystem;

namespace {

// Resumes what a restore paused (the extensions, the writes it held back),
// however the restore ends.
struct resumeAtExit {
    std::function<void()> resume;
    ~resumeAtExit() {
        if (resume) resume();
    }
};

constexpr auto kCheckEvery = std::chrono::minutes(30);
constexpr std::string_view kNoRoomPrefix = "No hay espacio para el respaldo:";
constexpr size_t kKeepDays = 7;
constexpr size_t kKeepWeeks = 4;
constexpr size_t kKeepAutoExtensions = 3;

domain::Error unwritable(std::string message) {
    return domain::BadRequest("backup-dir-unwritable", std::move(message));
}

// What an error of the file system means, for the person who chose the
// folder or reads the list.
std::string errnoWords(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "el servidor no tiene permiso";
        case EROFS:
            return "el disco es de solo lectura";
        case ENOSPC:
        case EDQUOT:
            return "el disco está lleno";
        default:
            return base::ErrnoText(err);
    }
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// "YYYYMMDD-HHMMSS" as a real local date and time.
std::optional<base::CivilSecond> parseStamp(std::string_view s) {
    if (s.size() != 15 || s[8] != '-' || !digits(s.substr(0, 8)) || !digits(s.substr(9))) return std::nullopt;
    int y = num(s.substr(0, 4)), mo = num(s.substr(4, 2)), d = num(s.substr(6, 2));
    int h = num(s.substr(9, 2)), mi = num(s.substr(11, 2)), se = num(s.substr(13, 2));
    base::CivilSecond t(y, mo, d, h, mi, se);
    if (t.year() != y || t.month() != mo || t.day() != d || t.hour() != h || t.minute() != mi ||
        t.second() != se) {
        return std::nullopt;
    }
    return t;
}

// "-N" (N from 2 to 999) that tells apart backups of the same second; 1 when absent.
std::optional<int> parseSeq(std::string_view s) {
    if (s.empty()) return 1;
    if (s.size() < 2 || s.size() > 4 || s[0] != '-' || !digits(s.substr(1)) || s[1] == '0')
        return std::nullopt;
    int n = num(s.substr(1));
    return n >= 2 ? std::optional<int>(n) : std::nullopt;
}

// "ext-auto-YYYYMMDD-HHMMSS.mmm[-N].db" or with "manual": the stamp and milliseconds.
bool isExtensionName(std::string_view name, std::string_view kind) {
    std::string prefix = "ext-" + std::string(kind) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return false;
    std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - 3);
    if (mid.size() < 19 || !parseStamp(mid.substr(0, 15)) || mid[15] != '.' || !digits(mid.substr(16, 3))) {
        return false;
    }
    return parseSeq(mid.substr(19)).has_value();
}

bool isSafetyName(std::string_view name) {
    constexpr std::string_view prefix = "telk-antes-de-restaurar-";
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return false;
    std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - 3);
    return mid.size() >= 15 && parseStamp(mid.substr(0, 15)) && parseSeq(mid.substr(15));
}

// Whether `path` is a full path whose file name is one the manager gives a
// backup: a register entry reaches no other file.
bool backupPath(const std::string& path) {
    fs::path p(path);
    std::string name = p.filename().string();
    return p.is_absolute() &&
           (!parseBackupFiles("", {name}).empty() || isSafetyName(name) ||
            isExtensionName(name, domain::BackupAuto) || isExtensionName(name, domain::BackupManual));
}

// Whether `path` is a regular file with no other name: a link, or a name
// another program gave the same file, is no file of ours.
bool regularAlone(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec)) && base::UnusualEntry(path).empty();
}

std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    return names;
}

// Why the file at `path` alone cannot be read as a whole database now; ""
// when it can.
std::string unreadable(const std::string& path) {
    try {
        store::sqlite::CheckBackupFile(path);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A backup's failure in words for the register and the person: a full disk
// is told in Spanish, as every other answer tells it.
std::string failureText(const std::exception_ptr& err) {
    if (base::Is(err, base::ErrDiskFull)) return domain::ErrDiskFull.Message;
    return base::ErrorText(err);
}

// Where a copy is written until it is whole and checked: only then does it
// take its backup's name, so a file under that name is a finished copy
// whatever cut its process short.
std::string partialPath(const std::string& path) {
    return path + ".parcial";
}

// How the entry of a whole copy at `path` ends.
store::FinishBackupRecord finishedWhole(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return {std::string(domain::BackupOk), ec ? 0 : static_cast<int64_t>(size), "", std::nullopt};
}

// `name` with "-2", "-3", ... before `ext` until no file of that name exists
// in `dir` (backups run one at a time, so the name stays free).
std::string freeName(const std::string& dir, const std::string& stem, const std::string& ext) {
    std::string name = stem + ext;
    for (int n = 2; fs::exists(fs::path(dir) / name) && n < 1000; ++n) {
        name = stem + "-" + std::to_string(n) + ext;
    }
    return (fs::path(dir) / name).string();
}

fs::path normal(const std::string& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(fs::path(p), ec);
    return ec ? fs::path(p).lexically_normal() : out;
}

// Whether `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    if (o == outer.end()) return true;
    // A trailing separator of `outer` shows up as an empty last element.
    return std::next(o) == outer.end() && o->empty();
}

std::string ms3(int64_t unixMilli) {
    int64_t ms = ((unixMilli % 1000) + 1000) % 1000;
    return base::Format("%03d", ms);
}

const domain::Error ErrInvalidBackup =
    domain::BadRequest("invalid-backup", "El archivo no es un respaldo válido de Quorvane.");
const domain::Error ErrBackupTooNew = domain::BadRequest(
    "backup-too-new",
    "Este respaldo es de una versión más nueva de la app; actualízala antes de restaurarlo.");
const domain::Error ErrWrongBackupType = domain::BadRequest(
    "wrong-backup-type",
    "Ese archivo es un respaldo del almacén de extensiones, no de los datos de la tienda: no se "
    "restauró nada.");
const domain::Error ErrNoBackupGiven =
    domain::BadRequest("invalid-backup", "Falta el respaldo: elige uno de la lista o sube el archivo.");
const domain::Error ErrInvalidExtensionBackup =
    domain::BadRequest("invalid-backup", "El archivo no es un respaldo válido del almacén de extensiones.");
const domain::Error ErrDataBackupListed = domain::BadRequest(
    "wrong-backup-type", "Ese respaldo es de los datos de la tienda, no del almacén de extensiones.");
const domain::Error ErrDataBackupUploaded = domain::BadRequest(
    "wrong-backup-type",
    "Ese archivo es un respaldo de los datos de la tienda, no del almacén de extensiones: no se "
    "restauró nada.");
const domain::Error ErrExtensionRestoreUnavailable =
    domain::NewError(501, "backups-unavailable", "Este servidor no hace respaldos locales.");
const domain::Error ErrExtensionsBusy =
    domain::NewError(409, "extensions-busy",
                     "Hay extensiones ejecutándose; intenta de nuevo en unos segundos. No se restauró nada.");

constexpr auto kPauseLimit = std::chrono::seconds(30);

// Ends every session of the restored data, whose sessions are those of the
// day it was written (some signed out since), and brings over `keep` when
// its user is there.
void signOutAllBut(const Context& ctx, store::Store& st, const std::optional<store::NewSessionRecord>& keep) {
    st.WithTx(ctx, [&](store::Store& tx) {
        tx.Sessions()->DeleteAll(ctx);
        if (!keep) return;
        try {
            tx.Users()->Get(ctx, keep->UserId);
        } catch (const std::exception& e) {
            if (base::Is(e, store::ErrNotFound)) return;
            throw;
        }
        tx.Sessions()->Create(ctx, *keep);
    });
}

// A data backup's file holds the register as it was during its copy, with
// that copy's own entry pending (backups run one at a time). Restored, the
// entry is of a copy that finished: it is recorded so, its file kept. A
// failure leaves it to the next start, which tells a finished copy by its file.
void finishOwnEntry(const Context& ctx, store::Store& restored) {
    try {
        auto repo = restored.Backups();
        for (const domain::Backup& r : repo->List(ctx)) {
            if (r.Status == domain::BackupPending && r.Scope == domain::BackupScopeData)
                repo->Finish(ctx, r.Id, finishedWhole(r.Path));
        }
    } catch (const std::exception& e) {
        base::Logf("platform: actualizar el registro de respaldos: %v", e.what());
    }
}

// The register of a restored file takes over every entry of the register
// it replaces that it lacks: the backups made since its file was written,
// the safety copy just taken among them, stay listed, downloadable,
// restorable and under rotation.
void adoptRegister(const Context& ctx, store::Store& restored, const std::vector<domain::Backup>& live) {
    restored.WithTx(ctx, [&](store::Store& tx) {
        auto repo = tx.Backups();
        for (const domain::Backup& b : live) repo->Adopt(ctx, b);
    });
}

domain::Error internalError(const std::string& message) {
    return domain::NewError(500, "internal-error", message);
}

// A write of the working copy that failed with `err`: a full disk is told
// as such, so that the person knows to free space.
domain::Error copyFailed(std::string_view step, int err) {
    if (base::DiskFullErrno(err)) return domain::ErrDiskFull;
    return internalError(std::string(step) + ": " + std::strerror(err));
}

// The working copy of an upload: a new file of its own in the process's
// temporary folder, removed with this object.
class WorkingCopy {
public:
    WorkingCopy(const std::string& dir, std::string_view stem) {
        std::string folder = dir.empty() ? base::TempFolder().string() : dir;
        std::string pattern = (fs::path(folder) / (std::string(stem) + "XXXXXX.db")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd_ = ::mkstemps(buf.data(), 3);
        if (fd_ < 0) throw copyFailed("No se pudo preparar el archivo temporal", errno);
        path_ = buf.data();
    }
    ~WorkingCopy() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        fs::remove(path_, ec);  // gone or not, nothing else reads it
    }
    WorkingCopy(const WorkingCopy&) = delete;
    WorkingCopy& operator=(const WorkingCopy&) = delete;

    // Copies the whole upload, at most `max` bytes, while `free` (the free
    // bytes where the copy goes, negative when unknown) stays above the
    // data backups' reserve: an upload never fills the shop's disk.
    void Fill(const UploadReader& upload, uint64_t max, const std::function<int64_t()>& free) {
        std::vector<char> buf(1 << 16);
        uint64_t total = 0;
        uint64_t checked = 0;
        for (;;) {
            size_t n = 0;
            try {
                n = upload(buf.data(), buf.size());
            } catch (const std::exception&) {
                throw domain::BadRequest("invalid-backup", "No se pudo leer el archivo.");
            }
            if (n == 0) break;
            total += n;
            if (total > max) {
                throw domain::NewError(
                    413, "backup-too-large",
                    base::Format("El archivo pasa del tamaño máximo de un respaldo (%d MB).",
                                 static_cast<long long>(max >> 20)));
            }
            if (total - checked >= kUploadRoomEvery || checked == 0) {
                checked = total;
                if (const int64_t left = free();
                    left >= 0 && left < kDataBackupReserve + static_cast<int64_t>(n)) {
                    throw domain::NewError(
                        507, "backup-no-room",
                        base::Format("No hay espacio para recibir el respaldo: quedan %d MiB en el disco.",
                                     left >> 20));
                }
            }
            if (base::WriteAllResult r = base::WriteAll(fd_, std::string_view(buf.data(), n)); r.error != 0) {
                throw copyFailed("No se pudo guardar el archivo temporal", r.error);
            }
        }
        int rc = ::fsync(fd_);
        int closed = ::close(fd_);
        fd_ = -1;
        if (rc != 0 || closed != 0) {
            throw copyFailed("No se pudo guardar el archivo temporal", errno);
        }
    }

    const std::string& Path() const { return path_; }
    std::string Folder() const { return fs::path(path_).parent_path().string(); }

private:
    // How much of an upload is written between two looks at the free space.
    static constexpr uint64_t kUploadRoomEvery = uint64_t{8} << 20;

    int fd_ = -1;
    std::string path_;
};

}  // namespace

std::vector<backupFile> parseBackupFiles(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<backupFile> out;
    for (const auto& name : names) {
        std::string_view n(name);
        if (!n.starts_with("telk-") || !n.ends_with(".db") || n.size() < 5 + 15 + 3) continue;
        std::string_view mid = n.substr(5, n.size() - 8);
        auto t = parseStamp(mid.substr(0, 15));
        auto seq = t ? parseSeq(mid.substr(15)) : std::nullopt;
        if (!t || !seq) continue;
        out.push_back({(fs::path(dir) / name).string(), *t, *seq});
    }
    std::sort(out.begin(), out.end(), [](const backupFile& a, const backupFile& b) {
        return a.t != b.t ? a.t > b.t : a.seq > b.seq;
    });
    return out;
}

std::vector<std::string> survivingBackups(const std::vector<backupFile>& files) {
    std::vector<std::string> keep;
    std::set<base::CivilDay> days;
    std::set<base::IsoWeek> covered;
    for (const auto& f : files) {
        base::CivilDay day(f.t);
        if (days.contains(day)) continue;
        if (days.size() == kKeepDays) break;
        days.insert(day);
        covered.insert(base::IsoWeekOf(day));
        keep.push_back(f.path);
    }
    std::vector<base::IsoWeek> weeks;
    for (const auto& f : files) {
        if (weeks.size() == kKeepWeeks) break;
        base::IsoWeek w = base::IsoWeekOf(base::CivilDay(f.t));
        if (covered.contains(w) || std::find(weeks.begin(), weeks.end(), w) != weeks.end()) continue;
        weeks.push_back(w);
    }
    std::set<base::IsoWeek> taken;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        base::IsoWeek w = base::IsoWeekOf(base::CivilDay(it->t));
        if (std::find(weeks.begin(), weeks.end(), w) == weeks.end() || taken.contains(w)) continue;
        taken.insert(w);
        keep.push_back(it->path);
    }
    return keep;
}

std::string skippedNote(std::string_view note, const std::vector<store::SkippedEntityDatabase>& skipped) {
    std::string out(note);
    for (const store::SkippedEntityDatabase& s : skipped) {
        if (!out.empty()) out += ' ';
        out += base::Format("No se respaldó %s: %s.", s.File, s.Reason);
    }
    return out;
}

BackupsManager::BackupsManager(store::Store& st, BackupsOptions opts) : st_(st), opts_(std::move(opts)) {
    if (opts_.clock == nullptr) opts_.clock = &base::RealClock();
    if (opts_.timers == nullptr) opts_.timers = &base::SystemTimers();
}

std::vector<domain::Backup> BackupsManager::List(const Context& ctx) {
    std::vector<domain::Backup> records;
    try {
        records = st_.Backups()->List(ctx);
    } catch (const std::exception&) {
        throw ErrBackupListFailed;
    }
    // A record outlives its file (pruning keeps records), and a file may
    // stop reading as its backup: say so, rather than offer a download that
    // can only fail.
    const std::vector<std::string> folders = trustedFolders();
    for (domain::Backup& r : records) {
        if (r.Status != domain::BackupOk) continue;
        served got = serve(r, folders);
        r.FileMissing = got.missing;
        r.Unreadable = std::move(got.unreadable);
    }
    return records;
}

void BackupsManager::ValidateDir(std::string_view dir) {
    if (dir.empty()) return;
    fs::path p{std::string(dir)};
    if (!p.is_absolute()) {
        throw unwritable("La carpeta de respaldos debe ser una ruta completa, por ejemplo D:\\Respaldos.");
    }
    if (!opts_.programDir.empty() && within(normal(p.string()), normal(opts_.programDir))) {
        throw unwritable("La carpeta de respaldos no puede estar dentro de la carpeta del programa.");
    }
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) throw unwritable("No se pudo usar esa carpeta: " + errnoWords(ec.value()));
    // The error is read where it happens: the clean-up after it sets errno again.
    const fs::path probe = p / ".quorvane-write-test";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        err = base::WriteAll(fd, "ok").error;
        if (::close(fd) != 0 && err == 0) err = errno;
        ::unlink(probe.c_str());  // a probe left behind harms nothing
    }
    if (err != 0) throw unwritable("La carpeta no admite escritura: " + errnoWords(err));
}

std::string BackupsManager::folder(const domain::ConfigData& config) const {
    return config.BackupDir.empty() ? opts_.defaultDir : config.BackupDir;
}

int64_t BackupsManager::freeSpace(const std::string& folder) const {
    return opts_.freeSpace ? opts_.freeSpace(folder) : base::FreeBytes(folder);
}

std::string BackupsManager::noRoom(const Context& ctx, std::string_view scope, const std::string& dir,
                                   std::string_view what, int64_t beside) {
    const bool extensions = scope == domain::BackupScopeExtensions;
    store::BackupNeeds needs;
    if (extensions) {
        needs = opts_.sizeExtensions ? opts_.sizeExtensions(ctx) : st_.ExtensionData()->BackupSize(ctx);
    } else if (opts_.sizeData) {
        needs.FileBytes = opts_.sizeData(ctx);
    }
    const int64_t reserve = extensions ? base::kShopDiskFloor : kDataBackupReserve;
    // What lands on each disk: the file in the backup folder, the copies on
    // the way in the temporary folder.
    struct disk {
        std::string folder;
        int64_t bytes = 0;
    };
    std::vector<disk> disks;
    const std::string temp = opts_.tempDir.empty() ? base::TempFolder().string() : opts_.tempDir;
    for (const disk& d :
         {disk{dir, needs.FileBytes}, disk{temp, needs.TempBytes}, disk{opts_.dataDir, beside}}) {
        if (d.bytes <= 0) continue;
        auto same = std::find_if(disks.begin(), disks.end(),
                                 [&](const disk& o) { return base::SameDisk(o.folder, d.folder); });
        if (same != disks.end()) {
            same->bytes += d.bytes;
        } else {
            disks.push_back(d);
        }
    }
    for (const disk& d : disks) {
        const bool shops = !opts_.dataDir.empty() && base::SameDisk(d.folder, opts_.dataDir);
        const int64_t need = d.bytes + (shops ? reserve : 0);
        const int64_t free = freeSpace(d.folder);
        if (free < 0 || free >= need) continue;
        constexpr int64_t kMiB = int64_t{1} << 20;
        return base::Format("%s se necesitan %d MiB y quedan %d.", what, (need + kMiB - 1) / kMiB,
                            free / kMiB);
    }
    return "";
}

BackupsManager::outcome BackupsManager::backupScopeTo(const Context& ctx, std::string_view scope,
                                                      std::string_view note, const std::string& path,
                                                      std::string_view kind) {
    // Nothing is written for a backup that would not fit.
    std::exception_ptr refused;
    std::string why;
    try {
        why = noRoom(ctx, scope, fs::path(path).parent_path().string(), kNoRoomPrefix);
        if (!why.empty()) refused = std::make_exception_ptr(base::Error(why));
    } catch (...) {
        refused = std::make_exception_ptr(base::Errorf("medir el respaldo: %w", std::current_exception()));
    }

    auto repo = st_.Backups();
    std::string id;
    try {
        id = repo->Create(ctx, {path, std::string(kind), std::string(scope), std::string(note)});
    } catch (const std::exception&) {
        if (refused) return {std::nullopt, refused, why};
        return {std::nullopt,
                std::make_exception_ptr(
                    base::Error(base::Format("registrar respaldo: %v", failureText(std::current_exception())),
                                {std::current_exception()}))};
    }
    if (!refused) recordFolder(fs::path(path).parent_path().string());
    std::exception_ptr copyErr = refused;
    std::vector<store::SkippedEntityDatabase> skipped;
    std::optional<store::sqlite::BackupCheck> check;
    const std::string partial = partialPath(path);
    if (!refused) {
        try {
            if (scope == domain::BackupScopeExtensions && opts_.copyExtensions) {
                skipped = opts_.copyExtensions(ctx, partial);
            } else if (scope == domain::BackupScopeExtensions) {
                skipped = st_.ExtensionData()->Backup(ctx, partial);
            } else {
                opts_.copyData(ctx, partial);
            }
            // Recorded good only when the file alone is whole.
            check = store::sqlite::CheckBackupFile(partial);
            std::error_code ec;
            fs::rename(partial, path, ec);
            if (ec) throw base::Errorf("nombrar el respaldo: %s", ec.message());
        } catch (const std::exception&) {
            copyErr = std::current_exception();
        }
    }
    store::FinishBackupRecord fin;
    std::string finalNote(note);
    if (!skipped.empty()) finalNote = skippedNote(finalNote, skipped);
    if (copyErr) {
        // Everything the copy wrote goes at once: a full disk is freed
        // before the register (on the same disk, often) is written.
        if (!refused && !store::sqlite::RemoveBackupFiles(partial))
            base::Logf("platform: no se pudo borrar el respaldo fallido %s", partial);
        fin.Status = std::string(domain::BackupFailed);
        fin.Error = failureText(copyErr);
    } else {
        TightenDatabase(path);
        fin = finishedWhole(path);
        if (!check->full) {
            if (!finalNote.empty()) finalNote += ' ';
            finalNote += base::Format(
                "Por su tamaño se revisó con la comprobación rápida de SQLite (%s), que no compara los "
                "índices con sus tablas.",
                check->pragma);
        }
    }
    if (finalNote != note) fin.Note = finalNote;
    try {
        repo->Finish(ctx, id, fin);
    } catch (const std::exception& e) {
        base::Logf("platform: actualizar el registro de respaldos: %v", e.what());
    }
    domain::Backup rec;
    try {
        rec = repo->Get(ctx, id);
    } catch (const std::exception&) {
        return {std::nullopt,
                std::make_exception_ptr(base::Error(
                    base::Format("leer el respaldo registrado: %v", failureText(std::current_exception())),
                    {std::current_exception()}))};
    }
    if (refused) return {rec, refused, why};
    if (copyErr) {
        return {rec, std::make_exception_ptr(base::Error(
                         base::Format("escribir %s: %v", path, failureText(copyErr)), {copyErr}))};
    }
    return {rec, nullptr};
}

std::string BackupsManager::readyFolder(const Context& ctx) {
    domain::ConfigData config;
    try {
        config = service::loadConfig(ctx, st_);
    } catch (const std::exception& e) {
        throw base::Error(base::Format("leer configuración: %v", e.what()), {std::current_exception()});
    }
    std::string dir = folder(config);
    std::error_code ec;
    fs::create_directories(dir, ec);  // a folder that cannot be made fails the copy, which is recorded
    return dir;
}

BackupsManager::outcome BackupsManager::runBackup(const Context& ctx, std::string_view kind) {
    std::string dir;
    try {
        dir = readyFolder(ctx);
    } catch (const std::exception&) {
        return {std::nullopt, std::current_exception()};
    }
    std::string path = freeName(dir, "telk-" + base::FileStamp(opts_.clock->Now()), ".db");
    outcome o = backupScopeTo(ctx, domain::BackupScopeData, "", path, kind);
    if (o.err) return o;
    rotate(ctx, dir, fs::path(path).filename().string());
    return o;
}

BackupsManager::outcome BackupsManager::runExtensionsBackup(const Context& ctx, std::string_view kind,
                                                            std::string_view note) {
    std::string dir;
    try {
        dir = readyFolder(ctx);
    } catch (const std::exception&) {
        return {std::nullopt, std::current_exception()};
    }
    int64_t now = opts_.clock->Now();
    std::string stem = "ext-" + std::string(kind) + "-" + base::FileStamp(now) + "." + ms3(now);
    const std::string path = freeName(dir, stem, ".db");
    outcome o = backupScopeTo(ctx, domain::BackupScopeExtensions, note, path, kind);
    if (o.err) return o;
    if (kind == domain::BackupAuto) rotateExtensions(ctx, dir, fs::path(path).filename().string());
    return o;
}

void BackupsManager::prune(
    const Context& ctx, const std::string& dir, std::string_view scope,
    const std::function<std::vector<std::string>(const std::vector<std::string>&)>& keep,
    const std::function<bool(std::string_view)>& named, const std::string& taken, std::string_view what) {
    std::vector<std::string> names;
    std::vector<domain::Backup> records;
    try {
        names = listNames(dir);
        records = st_.Backups()->List(ctx);
    } catch (const std::exception& e) {
        base::Logf("platform: rotar %s: %v", what, e.what());
        return;
    }
    // The newest entry of each path tells how its file came to be.
    std::map<fs::path, const domain::Backup*> byPath;
    for (const domain::Backup& r : records) {
        if (r.Scope == scope) byPath.try_emplace(fs::path(r.Path).lexically_normal(), &r);
    }
    std::vector<std::string> good;
    for (const std::string& name : names) {
        if (!named(name)) continue;
        const std::string path = (fs::path(dir) / name).string();
        auto it = byPath.find(fs::path(path).lexically_normal());
        if (it != byPath.end() && it->second->Status == domain::BackupOk) good.push_back(name);
    }
    // The entries of pruned files stay: the list tells their files are gone.
    // The backup just taken stays whatever its time says (a clock set back).
    std::vector<std::string> kept = keep(good);
    kept.push_back(taken);
    for (const std::string& name : good) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        const std::string path = (fs::path(dir) / name).string();
        std::error_code ec;
        if (!fs::remove(path, ec) && ec)
            base::Logf("platform: borrar %s rotado %s: %v", what, path, ec.message());
    }
}

void BackupsManager::rotate(const Context& ctx, const std::string& dir, const std::string& taken) {
    prune(
        ctx, dir, domain::BackupScopeData,
        // Parsed without a folder, the survivors' paths are their names.
        [](const std::vector<std::string>& names) { return survivingBackups(parseBackupFiles("", names)); },
        [](std::string_view name) { return !parseBackupFiles("", {std::string(name)}).empty(); }, taken,
        "respaldo");
}

void BackupsManager::rotateExtensions(const Context& ctx, const std::string& dir, const std::string& taken) {
    prune(
        ctx, dir, domain::BackupScopeExtensions,
        [](std::vector<std::string> names) {
            // The stamp, the milliseconds and the "-N" order the names by time.
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return a.size() != b.size() && a.substr(0, 28) == b.substr(0, 28) ? a.size() > b.size()
                                                                                  : a > b;
            });
            if (names.size() > kKeepAutoExtensions) names.resize(kKeepAutoExtensions);
            return names;
        },
        [](std::string_view name) { return isExtensionName(name, domain::BackupAuto); }, taken,
        "respaldo de extensiones");
}

domain::Backup BackupsManager::answer(outcome o) {
    if (o.record) return *o.record;
    if (!o.noRoom.empty()) throw domain::NewError(507, "backup-no-room", o.noRoom);
    if (base::Is(o.err, base::ErrDiskFull)) throw domain::ErrDiskFull;
    throw domain::NewError(500, "internal-error",
                           "No se pudo registrar el respaldo: " + base::ErrorText(o.err));
}

domain::Backup BackupsManager::Now(const Context& ctx) {
    std::lock_guard lock(mu_);
    return answer(runBackup(ctx, domain::BackupManual));
}

domain::Backup BackupsManager::NowExtensions(const Context& ctx) {
    std::lock_guard lock(mu_);
    return answer(runExtensionsBackup(ctx, domain::BackupManual, ""));
}

void BackupsManager::BackupExtensions(const Context& ctx, std::string_view reason) {
    std::lock_guard lock(mu_);
    outcome o = runExtensionsBackup(ctx, domain::BackupAuto, reason);
    if (o.err) std::rethrow_exception(o.err);
}

int BackupsManager::SettleInterrupted(const Context& ctx) {
    std::lock_guard lock(mu_);
    auto repo = st_.Backups();
    const std::vector<std::string> folders = trustedFolders();
    int failed = 0;
    for (const domain::Backup& r : repo->List(ctx)) {
        if (r.Status != domain::BackupPending) continue;
        if (ownPath(r.Path, folders) && !store::sqlite::RemoveBackupFiles(partialPath(r.Path)))
            base::Logf("platform: borrar el respaldo interrumpido %s", partialPath(r.Path));
        if (servable(r.Path, folders)) {
            // Whole when it took this name: what reading it finds now is
            // said, never a reason to drop it.
            store::FinishBackupRecord fin = finishedWhole(r.Path);
            if (std::string why = unreadable(r.Path); !why.empty()) {
                fin.Note = (r.Note.empty() ? "" : r.Note + " ") +
                           base::Format(
                               "Al iniciar no se pudo leer (%s); se conserva: se revisó entero antes "
                               "de tomar su nombre.",
                               why);
            }
            repo->Finish(ctx, r.Id, fin);
            continue;
        }
        repo->Finish(ctx, r.Id,
                     {std::string(domain::BackupFailed), 0,
                      "Se interrumpió: el programa se cerró antes de terminar el respaldo.", std::nullopt});
        ++failed;
    }
    return failed;
}

void BackupsManager::checkDaily(const Context& ctx) {
    domain::ConfigData config;
    try {
        config = service::loadConfig(ctx, st_);
    } catch (const std::exception& e) {
        base::Logf("platform: respaldo automático: leer configuración: %v", e.what());
        return;
    }
    base::Zone zone;
    try {
        zone = base::LoadZone(config.Timezone.empty() ? domain::DefaultTimezone : config.Timezone);
    } catch (const std::exception&) {
        zone = base::Zone();  // an unknown zone counts days in UTC
    }
    int64_t now = opts_.clock->Now();
    int64_t midnight = base::DayStart(base::DayOf(now, zone), zone);
    std::vector<domain::Backup> records;
    try {
        records = st_.Backups()->List(ctx);
    } catch (const std::exception& e) {
        base::Logf("platform: respaldo automático: leer el registro: %v", e.what());
        return;
    }
    // Only an automatic backup of today covers the day; one made by hand
    // does not. Its entry counts even once a later backup of the day pruned
    // its file: that later file is the day's.
    bool refusedToday = false;
    for (const auto& r : records) {
        if (r.Scope == domain::BackupScopeExtensions || r.StartedAt < midnight) continue;
        if (r.Kind == domain::BackupAuto && r.Status == domain::BackupOk) return;
        refusedToday = refusedToday || (r.Kind == domain::BackupAuto && r.Status == domain::BackupFailed &&
                                        r.Error.starts_with(kNoRoomPrefix));
    }
    std::lock_guard lock(mu_);
    // A day without room gets one refusal in the register; the checks after
    // it try again quietly until there is room.
    if (refusedToday) {
        try {
            if (std::string why = noRoom(ctx, domain::BackupScopeData, readyFolder(ctx), kNoRoomPrefix);
                !why.empty())
                return;
        } catch (const std::exception& e) {
            base::Logf("platform: respaldo automático: %v", e.what());
            return;
        }
    }
    outcome o = runBackup(ctx, domain::BackupAuto);
    // The copy went through this thread's memory, which no request uses.
    base::GiveBackFreedMemory();
    if (o.err) base::Logf("platform: respaldo automático: %v", base::ErrorText(o.err));
}

void BackupsManager::Run(const Context& ctx) {
    do {
        checkDaily(ctx);
    } while (base::SleepFor(ctx, kCheckEvery, *opts_.timers));
}

domain::RestoreReport BackupsManager::Restore(const Context& ctx, const UploadReader& upload,
                                              std::string_view keepToken) {
    std::lock_guard lock(mu_);
    WorkingCopy copy(opts_.tempDir, "telk-restore-");
    copy.Fill(upload, opts_.maxUpload, [&] { return freeSpace(copy.Folder()); });

    // Every probe reads the copy read-only, with its schema untrusted; a
    // damaged file is refused here, before anything changes.
    int64_t version = 0;
    try {
        if (!store::sqlite::BackupIntact(copy.Path())) throw ErrInvalidBackup;
        version = store::sqlite::BackupVersion(copy.Path());
    } catch (const std::exception&) {
        throw ErrInvalidBackup;
    }
    int64_t latest = 0;
    try {
        latest = store::sqlite::LatestVersion();
    } catch (const std::exception& e) {
        throw internalError(std::string("No se pudo comprobar la versión del esquema: ") + e.what());
    }
    if (latest < version) throw ErrBackupTooNew;
    std::string scope;
    try {
        scope = store::sqlite::BackupScopeOf(copy.Path());
    } catch (const std::exception&) {
        throw ErrInvalidBackup;
    }
    if (scope != domain::BackupScopeData) throw ErrWrongBackupType;
    // Only the schema this program writes may come in: a trigger or view
    // added to the file would otherwise run inside the live shop.
    bool known = false;
    try {
        known = store::sqlite::BackupSchemaMatches(copy.Path(), store::sqlite::mainMigrations(), version);
    } catch (const std::exception&) {
        throw ErrInvalidBackup;
    }
    if (!known) throw ErrInvalidBackup;

    std::optional<store::NewSessionRecord> keep;
    if (!keepToken.empty()) {
        try {
            keep = st_.Sessions()->Get(ctx, auth::HashToken(keepToken));
        } catch (const std::exception& e) {
            if (!base::Is(e, store::ErrNotFound)) throw internalError("No se pudo leer la sesión actual.");
        }
    }

    domain::ConfigData config;
    try {
        config = service::loadConfig(ctx, st_);
    } catch (const domain::Error&) {
        throw;
    } catch (const std::exception&) {
        throw internalError("No se pudo obtener la configuración.");
    }
    std::string dir = folder(config);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The safety copy goes to the backup folder and the swap's copy of the
    // upload beside the databases: both must fit before anything is written.
    std::string why;
    try {
        why = noRoom(ctx, domain::BackupScopeData, dir,
                     "No hay espacio para restaurar:", static_cast<int64_t>(fs::file_size(copy.Path())));
    } catch (const std::exception& e) {
        throw internalError(std::string("No se pudo medir el espacio para restaurar: ") + e.what());
    }
    if (!why.empty()) throw domain::NewError(507, "backup-no-room", why + " No se restauró nada.");
    // From the safety copy to the end of the swap no other write reaches
    // the data: one answered before is in the safety copy, one after lands
    // in the restored data, and one meanwhile is refused (restore-in-progress).
    Context held = ctx;
    std::function<void()> releaseWrites;
    if (opts_.holdWrites) std::tie(held, releaseWrites) = opts_.holdWrites(ctx);
    const resumeAtExit writesAgain{std::move(releaseWrites)};

    std::string safety =
        freeName(dir, "telk-antes-de-restaurar-" + base::FileStamp(opts_.clock->Now()), ".db");
    outcome taken = backupScopeTo(held, domain::BackupScopeData, "", safety, domain::BackupManual);
    if (taken.err) {
        throw internalError("No se pudo respaldar la base actual antes de restaurar; no se restauró nada: " +
                            base::ErrorText(taken.err));
    }
    std::vector<domain::Backup> registered;
    try {
        registered = st_.Backups()->List(held);
    } catch (const std::exception&) {
        throw internalError("No se pudo leer el registro de respaldos; no se restauró nada.");
    }

    const resumeAtExit resumed{pauseExtensions(ctx)};

    domain::RestoreReport report;
    try {
        report.ImportedExtensions = opts_.restoreData(held, copy.Path(), [&](store::Store& restored) {
            signOutAllBut(held, restored, keep);
            finishOwnEntry(held, restored);
            adoptRegister(held, restored, registered);
        });
    } catch (const domain::Error&) {
        throw;
    } catch (const std::exception& e) {
        if (base::Is(e, base::ErrDiskFull)) throw domain::ErrDiskFull;
        if (const domain::Error* found = domain::AsDomainError(std::current_exception())) throw *found;
        throw domain::NewError(
            409, "restore-failed",
            base::Format("No se restauró nada: %s. La tienda sigue con los datos de antes.", e.what()));
    }
    return report;
}

std::function<void()> BackupsManager::pauseExtensions(const Context& ctx) {
    if (!opts_.pause) return {};
    auto [pctx, cancel] = base::WithTimeout(ctx, kPauseLimit, *opts_.timers);
    const base::CancelOnExit cancelOnExit(cancel);
    try {
        return opts_.pause(pctx);
    } catch (const std::exception&) {
        throw ErrExtensionsBusy;
    }
}

domain::ExtensionRestoreReport BackupsManager::RestoreExtensions(const Context& ctx,
                                                                 std::string_view backupId,
                                                                 const UploadReader* upload, bool apply,
                                                                 bool confirm, const domain::User& user) {
    if (!opts_.planExtensionRestore || !opts_.applyExtensionRestore) throw ErrExtensionRestoreUnavailable;
    // Clean-up runs in reverse order of these: resume, close the opened
    // backup, close the listed file, delete the working copy, unlock.
    std::lock_guard lock(mu_);
    WorkingCopy copy(opts_.tempDir, "telk-ext-restore-");
    std::unique_ptr<std::istream> listed;
    if (!backupId.empty()) {
        domain::Backup rec;
        try {
            rec = st_.Backups()->Get(ctx, backupId);
        } catch (const std::exception&) {
            throw ErrBackupNotFound;
        }
        if (rec.Scope != domain::BackupScopeExtensions) throw ErrDataBackupListed;
        listed = Open(ctx, backupId).second;
        std::istream* in = listed.get();
        copy.Fill(
            [in](char* data, size_t size) -> size_t {
                in->read(data, static_cast<std::streamsize>(size));
                if (in->bad()) throw base::Error("leer el respaldo");
                return static_cast<size_t>(in->gcount());
            },
            opts_.maxUpload, [&] { return freeSpace(copy.Folder()); });
    } else if (upload == nullptr) {
        throw ErrNoBackupGiven;
    } else {
        copy.Fill(*upload, opts_.maxUpload, [&] { return freeSpace(copy.Folder()); });
    }

    store::sqlite::ExtensionBackup opened;
    try {
        opened = store::sqlite::OpenExtensionBackup(copy.Path());
    } catch (const std::exception& e) {
        if (base::Is(e, store::sqlite::ErrExtensionBackupTooNew)) throw ErrBackupTooNew;
        std::string scope;
        try {
            scope = store::sqlite::BackupScopeOf(copy.Path());
        } catch (const std::exception&) {
            // No scope to tell: the file is simply not a usable backup.
        }
        if (scope == domain::BackupScopeData) throw ErrDataBackupUploaded;
        throw ErrInvalidExtensionBackup;
    }
    struct Close {
        std::function<void()>& fn;
        ~Close() {
            if (!fn) return;
            try {
                fn();
            } catch (const std::exception& e) {
                base::Logf("platform: cerrar el respaldo de extensiones: %v", e.what());
            }
        }
    } closeAtEnd{opened.Close};

    domain::ExtensionRestoreReport plan = opts_.planExtensionRestore(ctx, *opened.Data, user);
    if (!apply) return plan;
    if (plan.Restored.empty() && plan.Reconciled.empty() && plan.Created.empty()) return plan;
    if (plan.NeedsConfirmation && !confirm) throw service::ErrConfirmationRequired;

    outcome taken =
        runExtensionsBackup(ctx, domain::BackupManual, "Antes de restaurar el almacén de extensiones");
    if (taken.err) {
        throw internalError(
            "No se pudo respaldar el almacén de extensiones antes de restaurar; no se restauró nada: " +
            base::ErrorText(taken.err));
    }
    const resumeAtExit resumed{pauseExtensions(ctx)};
    return opts_.applyExtensionRestore(ctx, *opened.Data, confirm, user);
}

std::vector<std::string> BackupsManager::recordedFolders() const {
    if (opts_.foldersFile.empty() || !fs::exists(opts_.foldersFile)) return {};
    try {
        return base::json::Decode<std::vector<std::string>>(base::ReadFile(opts_.foldersFile));
    } catch (const std::exception& e) {
        base::Logf("platform: leer las carpetas de respaldos: %v", e.what());
        return {};
    }
}

std::vector<std::string> BackupsManager::trustedFolders() const {
    std::vector<std::string> folders = recordedFolders();
    folders.push_back(opts_.defaultDir);
    try {
        folders.push_back(service::loadConfig(Context{}, st_).BackupDir);
    } catch (const std::exception&) {
        // Without the settings, the other folders still count.
    }
    return folders;
}

void BackupsManager::recordFolder(const std::string& dir) {
    if (opts_.foldersFile.empty()) return;
    const fs::path here = normal(dir);
    std::vector<std::string> kept = recordedFolders();
    if (here == normal(opts_.defaultDir) ||
        std::any_of(kept.begin(), kept.end(), [&](const std::string& f) { return normal(f) == here; }))
        return;
    kept.push_back(here.string());
    try {
        std::error_code ec;
        fs::create_directories(fs::path(opts_.foldersFile).parent_path(), ec);
        base::WriteFileAtomic(opts_.foldersFile, base::json::Marshal(kept), {.ownerOnly = true});
    } catch (const std::exception& e) {
        // The backup still goes; its file is then served while the folder is the settings' own.
        base::Logf("platform: guardar las carpetas de respaldos: %v", e.what());
    }
}

bool BackupsManager::ownPath(const std::string& path, const std::vector<std::string>& folders) const {
    if (!backupPath(path)) return false;
    fs::path parent = normal(fs::path(path).parent_path().string());
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& f) { return !f.empty() && normal(f) == parent; });
}

bool BackupsManager::servable(const std::string& path, const std::vector<std::string>& folders) const {
    return ownPath(path, folders) && regularAlone(path);
}

namespace {

// A file opened for reading, handed out as a stream that closes it.
class openedFile final : public std::istream {
public:
    explicit openedFile(int fd) : std::istream(nullptr), buf_(fd, std::ios::in) { rdbuf(&buf_); }

private:
    __gnu_cxx::stdio_filebuf<char> buf_;
};

}  // namespace

BackupsManager::served BackupsManager::serve(const domain::Backup& rec,
                                             const std::vector<std::string>& folders) const {
    // The register may be a restored file's, whose entries name any path:
    // only a backup of ours, there as it was written, is handed out. What
    // the name leads to is judged on the file opened, not looked at first.
    if (!ownPath(rec.Path, folders)) return {nullptr, true, ""};
    const int fd = ::open(rec.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) return {nullptr, true, ""};
        return {nullptr, false, "no se pudo abrir: " + errnoWords(err)};
    }
    auto file = std::make_unique<openedFile>(fd);
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1)
        return {nullptr, true, ""};
    const std::string want = rec.Scope.empty() ? std::string(domain::BackupScopeData) : rec.Scope;
    std::string scope;
    std::string why;
    try {
        scope = store::sqlite::BackupScopeOf(rec.Path);
        if (scope != want) {
            why = scope == domain::BackupScopeData
                      ? "es un respaldo de los datos de la tienda, no de las extensiones"
                      : "es un respaldo de las extensiones, no de los datos de la tienda";
        }
    } catch (const std::exception& e) {
        why = base::Format("no se pudo leer como respaldo (%s)", e.what());
    }
    if (!why.empty()) {
        // A backup is a file alone: a journal beside it is another file's,
        // and SQLite reads it as if it were its own.
        for (const char* suffix : {"-wal", "-journal"}) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(rec.Path + suffix, ec)))
                why += base::Format("; junto a él está %s, que no es suyo",
                                    fs::path(rec.Path + suffix).filename().string());
        }
        return {nullptr, false, why};
    }
    // The file read by the probe is the one opened.
    if (::lstat(rec.Path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return {nullptr, true, ""};
    }
    return {std::move(file), false, ""};
}

std::pair<domain::Backup, std::unique_ptr<std::istream>> BackupsManager::Open(const Context& ctx,
                                                                              std::string_view id) {
    domain::Backup rec;
    try {
        rec = st_.Backups()->Get(ctx, id);
    } catch (const std::exception&) {
        throw ErrBackupNotFound;
    }
    served got = serve(rec, trustedFolders());
    if (!got.file) throw ErrBackupFileMissing;
    return {rec, std::move(got.file)};
}

}  // namespace qv::platform
