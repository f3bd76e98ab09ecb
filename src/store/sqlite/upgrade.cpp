/*
 * Guards a schema upgrade in two stages. prepareUpgrade first reads the applied version of both
 * database files through read-only probes, and an error there, including a file newer than the
 * build, ends the upgrade before any copy is made. The versions found are stored in the targets,
 * and backupBeforeMigrate decides from them whether to copy, what to name each copy and which old
 * copies to drop. The link between writing and rotating is the file name alone: parseCopyName must
 * accept the names that writePreMigrationBackup produces, except those marked "-kept".
 */
#include "store/sqlite/upgrade.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include "absl/time/civil_time.h"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/timeutil.hpp"
#include "store/sqlite/backups.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/ext_store.hpp"
#include "store/sqlite/query.hpp"

namespace qv::store::sqlite {

namespace fs = std::filesystem;

namespace {

// Counted per label, across all versions: the rotation sorts newest first and deletes from this
// index on.
constexpr size_t kKeptCopies = 3;

// MAX over no rows is NULL, which COALESCE turns into 0. An aggregate without GROUP BY still
// returns one row, so the row callback in appliedVersion runs even on an empty table.
constexpr std::string_view kAppliedVersion =
    "SELECT CAST(COALESCE(MAX(version_id), 0) AS INTEGER) FROM goose_db_version WHERE is_applied = 1";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the path of a "file:" URI so that the filesystem calls see the real name: "%41" gives 4
// * 16 + 1 = 65, the letter A. An escape cut short by the end of the text, or with a non-hex
// digit, throws instead of passing through, since a wrong name could look like a missing file and
// count as version 0.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            throw base::Errorf("invalid URL escape %q", text.substr(i, std::min<size_t>(3, text.size() - i)));
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Creates `dir` and its missing parents with `mode`.
void makeDirs(const fs::path& dir, mode_t mode) {
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        // The root needs no mkdir, and a trailing slash yields an empty last part.
        if (part.empty() || part == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), mode) == 0) continue;
        // Saved at once, because the is_directory call below may change errno.
        int err = errno;
        std::error_code ec;
        // An existing directory is fine, also when another process has just made it. A regular
        // file with that name is not, and ends in the throw.
        if (err == EEXIST && fs::is_directory(partial, ec)) continue;
        throw base::Errorf("mkdir %s: %s", partial.string(), base::ErrnoText(err));
    }
}

// "20240131-235959" with valid date and time.
bool validStamp(std::string_view s) {
    if (s.size() != 15 || s[8] != '-') return false;
    // Yields -1 when a character is not a digit, which the range checks below reject.
    auto num = [&](size_t from, size_t len) {
        int v = 0;
        for (size_t i = from; i < from + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(11, 2), se = num(13, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) {
        return false;
    }
    // CivilDay normalizes impossible dates instead of failing: 20240230 becomes March 1, so the
    // month no longer matches and the stamp is refused. This is also the upper limit on the day,
    // which the check above leaves open.
    absl::CivilDay day(y, mo, d);
    return day.month() == mo && day.day() == d;
}

// A number without leading zeros: [1-9][0-9]*.
std::optional<int64_t> positive(std::string_view s) {
    if (s.empty() || s[0] < '1' || s[0] > '9') return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t v = 0;
    // Digits alone do not make a number that fits: from_chars reports a value beyond int64_t as an
    // error, and the result is nullopt.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// One file the rotation may delete. A name without a suffix counts as sequence 1, so it sorts as
// older than "-2" of the same stamp.
struct Copy {
    std::string stamp;
    int64_t sequence = 1;
    fs::path path;
};

// Reads "<version>-<stamp>[-<sequence>].db", the rest of a copy's name after
// its label and hyphen.
std::optional<Copy> parseCopyName(std::string_view rest) {
    if (!rest.ends_with(".db")) return std::nullopt;
    rest.remove_suffix(3);
    size_t dash = rest.find('-');
    // The version must be well formed, but its value is dropped: age is judged by stamp and
    // sequence only.
    if (dash == std::string_view::npos || !positive(rest.substr(0, dash))) return std::nullopt;
    rest.remove_prefix(dash + 1);
    if (rest.size() < 15 || !validStamp(rest.substr(0, 15))) return std::nullopt;
    Copy copy{std::string(rest.substr(0, 15))};
    rest.remove_prefix(15);
    if (rest.empty()) return copy;
    if (rest[0] != '-') return std::nullopt;
    auto sequence = positive(rest.substr(1));
    // writePreMigrationBackup starts its suffixes at 2, so "-1" is not one of its names. The
    // "-kept" mark fails here as well, since "kept" is not a number, and so does "-kept-2".
    if (!sequence || *sequence < 2) return std::nullopt;
    copy.sequence = *sequence;
    return copy;
}

}  // namespace

AppliedVersion appliedVersion(const Context& ctx, DBTX& db) {
    AppliedVersion out;
    out.hasTable = tableExists(ctx, db, "goose_db_version");
    if (!out.hasTable) return out;
    db.QueryRow(ctx, kAppliedVersion, {}, [&](const Row& row) { out.version = row.Int64(0); });
    return out;
}

// Failing to read the version is wrapped with the path, while NewerSchemaError is thrown outside
// the try so that callers can catch it by its own type.
int64_t checkNotNewer(const Context& ctx, DBTX& db, const std::string& path, int64_t latest) {
    AppliedVersion applied;
    try {
        applied = appliedVersion(ctx, db);
    } catch (...) {
        throw base::Errorf("sqlite: inspeccionar %s: %w", path, std::current_exception());
    }
    if (applied.version > latest) throw NewerSchemaError(path, applied.version, latest);
    return applied.version;
}

// Works with two forms of the same name, both cut at the first '?': `file` is the plain path for
// the filesystem calls, `uri` the still encoded form for SQLite. The caller's query parameters
// therefore do not reach the probe.
int64_t checkFileNotNewer(const Context& ctx, const std::string& path, int64_t latest) {
    std::string_view name = std::string_view(path).substr(0, path.find('?'));
    std::string file;
    std::string uri;
    if (name.starts_with("file:")) {
        try {
            file = percentDecode(name.substr(5));
        } catch (...) {
            throw base::Errorf("sqlite: inspeccionar %s: %w", path, std::current_exception());
        }
        uri = std::string(name);
    } else {
        file = std::string(name);
        uri = fileURI(name);
    }

    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    // Tested before `ec`, because a missing file can set the error code too, and here it means
    // version 0 rather than a failure.
    if (status.type() == fs::file_type::not_found) return 0;
    if (ec) throw base::Errorf("sqlite: inspeccionar %s: %w", path, base::Error(ec.message()));

    // Without a -wal holding frames, the file alone is the database: read it
    // immutable, so the probe leaves no -wal or -shm beside it. Otherwise the
    // committed state includes the -wal, which only a normal read-only
    // connection reads.
    std::error_code walEc;
    auto walSize = fs::file_size(file + "-wal", walEc);
    // A size that cannot be read, as when there is no -wal, sets walEc and counts as no frames.
    bool immutable = walEc || walSize == 0;

    std::shared_ptr<Pool> probe = openProbe(uri, immutable);
    int64_t applied = 0;
    try {
        applied = checkNotNewer(ctx, *probe, path, latest);
    } catch (...) {
        try {
            probe->Close();
        } catch (...) {
            // A read-only probe has nothing to lose on close; the check's error is what matters.
        }
        throw;
    }
    probe->Close();
    return applied;
}

// Claims a free name first and lets SQLite fill the file afterwards. VACUUM INTO accepts an
// existing target only when it is empty, which the file just created is, and this way the
// owner-only mode is in place before any data is written.
std::string writePreMigrationBackup(const Context& ctx, DBTX& db, const std::string& folder,
                                    const std::string& name) {
    makeDirs(folder, 0755);
    fs::path path = fs::path(folder) / (name + ".db");
    int fd = -1;
    for (int sequence = 2;; ++sequence) {
        // O_EXCL makes the test for a free name and its creation one step, so an existing copy is
        // never overwritten. With name.db and name-2.db taken, the third attempt creates
        // name-3.db.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        int err = errno;
        if (err != EEXIST) throw base::Errorf("open %s: %s", path.string(), base::ErrnoText(err));
        path = fs::path(folder) / base::Format("%s-%d.db", name, sequence);
    }
    try {
        // SQLite opens the file by its path, so this descriptor has done its work once the name is
        // claimed.
        if (::close(fd) != 0) throw base::Errorf("close %s: %s", path.string(), base::ErrnoText(errno));
        db.Exec(ctx, "VACUUM INTO ?", {path.string()});
        return path.string();
    } catch (...) {
        std::error_code ec;
        // Reached only after this call created the file, so the file removed is its own partial
        // copy. A failed removal is logged, and the original error still goes up.
        fs::remove(path, ec);
        if (ec) base::Logf("sqlite: borrar respaldo previo a actualizar %s: %v", path.string(), ec.message());
        throw;
    }
}

void rotatePreMigrationBackups(const std::string& folder, const std::string& label) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw base::Errorf("open %s: %s", folder, ec.message());
    std::string prefix = label + "-";
    std::vector<Copy> copies;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        // symlink_status does not follow links, so a link or folder with a matching name is passed
        // over.
        if (entry.symlink_status(typeEc).type() != fs::file_type::regular) continue;
        std::string fileName = entry.path().filename().string();
        if (!fileName.starts_with(prefix)) continue;
        if (auto copy = parseCopyName(std::string_view(fileName).substr(prefix.size()))) {
            copy->path = entry.path();
            copies.push_back(std::move(*copy));
        }
    }
    // A failed increment also ends the loop. Checking here, before anything is deleted, keeps a
    // half-read folder from being rotated.
    if (ec) throw base::Errorf("read %s: %s", folder, ec.message());
    // Newest first. Stamps have a fixed width with the largest unit first, so comparing them as
    // text orders them by time. Sequences are compared as numbers, which puts 10 after 9.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        if (a.stamp != b.stamp) return a.stamp > b.stamp;
        return a.sequence > b.sequence;
    });
    for (size_t i = kKeptCopies; i < copies.size(); ++i) {
        std::error_code removeEc;
        fs::remove(copies[i].path, removeEc);
        if (removeEc) {
            base::Logf("sqlite: borrar respaldo previo a actualizar %s: %v", copies[i].path.string(),
                       removeEc.message());
        }
    }
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

// Scans each pending migration's source line by line for the marker, which must stand at the very
// start of a line, and looks up the tables it names in the live database.
DroppedRows pendingDropsWithRows(const Context& ctx, DBTX& db, const MigrationSet& set, int64_t applied) {
    static constexpr std::string_view kMarker = "-- +qv KeepBackupIfRows:";
    DroppedRows out;
    for (const Migration& m : collectMigrations(set)) {
        // These have already run, so what they drop is gone.
        if (m.version <= applied) continue;
        for (std::string_view rest = m.source; !rest.empty();) {
            const size_t eol = rest.find('\n');
            const std::string_view line = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            if (!line.starts_with(kMarker)) continue;
            std::string names(line.substr(kMarker.size()));
            std::replace(names.begin(), names.end(), ',', ' ');
            for (std::string_view name : base::Fields(names)) {
                const std::string table(name);
                // A table that does not exist has no rows to lose, and selecting from it would
                // fail.
                if (!tableExists(ctx, db, table)) continue;
                bool rows = false;
                // A table name cannot be a bound parameter, so it is quoted into the text. EXISTS
                // can stop at the first row, which keeps the check cheap on large tables.
                db.QueryRow(ctx, "SELECT EXISTS (SELECT 1 FROM " + quoteIdentifier(table) + ")", {},
                            [&](const Row& row) { row.Scan(rows); });
                if (!rows) continue;
                if (out.tables.empty()) out.version = m.version;
                out.tables.push_back(table);
            }
        }
    }
    return out;
}

// All copies are written before any rotation starts, so a failed copy throws while the older ones
// are still there. A failed rotation is only logged, because the new copies exist by then and the
// upgrade can go on.
void backupBeforeMigrate(const Context& ctx, const std::vector<upgradeTarget>& targets,
                         const std::string& folder, const base::Clock& clock) {
    // Version 0 neither triggers a copy nor gets one. With targets at 3 of 3 and 61 of 62, the
    // second triggers and both are copied.
    bool pending = std::any_of(targets.begin(), targets.end(),
                               [](const upgradeTarget& t) { return t.applied > 0 && t.applied < t.latest; });
    if (!pending) return;
    // Read once, so the copies of one upgrade share a stamp and can be matched as a pair.
    std::string stamp = base::FileStamp(clock.Now());
    for (const upgradeTarget& t : targets) {
        if (t.applied <= 0) continue;
        try {
            DroppedRows dropped;
            if (t.set.fs != nullptr) dropped = pendingDropsWithRows(ctx, *t.pool, t.set, t.applied);
            std::string name = base::Format("%s-%d-%s", t.label, t.applied, stamp);
            // Outside the rotation's name pattern, so it is never removed.
            if (!dropped.tables.empty()) name += "-kept";
            std::string path = writePreMigrationBackup(ctx, *t.pool, folder, name);
            if (!dropped.tables.empty()) {
                base::Logf(
                    "sqlite: se conserva el respaldo %s: guarda filas de %s, que la migración %d quita", path,
                    joined(dropped.tables), dropped.version);
            }
        } catch (...) {
            throw base::Errorf("respaldar %s antes de actualizar: %w", t.label, std::current_exception());
        }
    }
    for (const upgradeTarget& t : targets) {
        if (t.applied <= 0) continue;
        try {
            rotatePreMigrationBackups(folder, t.label);
        } catch (const std::exception& e) {
            base::Logf("sqlite: limpiar respaldos previos a actualizar de %s: %v", t.label, e);
        }
    }
}

void prepareUpgrade(const Context& ctx, Pool& mainPool, Pool& extPool, const std::string& mainPath,
                    const std::string& extPath, const std::string& backupFolder, const base::Clock& clock,
                    const MigrationSet& mainSet) {
    std::vector<upgradeTarget> targets = {
        {&extPool, extPath, "extensions", latestExtVersion(), 0, extMigrations()},
        {&mainPool, mainPath, "quorvane", latestVersionOf(mainSet), 0, mainSet},
    };
    // Both files are judged before the first copy, extensions first, so a refusal of either leaves
    // the backup folder untouched. The versions stored here are what backupBeforeMigrate works
    // from.
    for (upgradeTarget& t : targets) t.applied = checkFileNotNewer(ctx, t.path, t.latest);
    if (!backupFolder.empty()) backupBeforeMigrate(ctx, targets, backupFolder, clock);
}

}  // namespace qv::store::sqlite
