#include "store/sqlite/backups.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/format.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

namespace {

constexpr std::string_view kScopeTables = R"(SELECT
    CAST((SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'users') AS INTEGER),
    CAST((SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'extension_packages') AS INTEGER))";

constexpr std::string_view kBytesInUse =
    "SELECT (c.page_count - f.freelist_count) * s.page_size "
    "FROM pragma_page_count() c, pragma_freelist_count() f, pragma_page_size() s";

constexpr std::string_view kHighestVersion =
    "SELECT CAST(COALESCE(MAX(version_id), 0) AS INTEGER) FROM goose_db_version";

constexpr std::string_view kSchemaObjects =
    "SELECT type, name, tbl_name, sql IS NULL, COALESCE(sql, '') FROM sqlite_master";

// One row of sqlite_master; the SQL is absent for the indexes that SQLite
// makes for UNIQUE and PRIMARY KEY constraints.
struct schemaObject {
    std::string type;
    std::string name;
    std::string table;
    std::optional<std::string> sql;

    auto operator<=>(const schemaObject&) const = default;
};

// The database's schema objects in a fixed order.
std::vector<schemaObject> schemaObjects(DBTX& db) {
    std::vector<schemaObject> out;
    db.Query(Context(), kSchemaObjects, {}, [&](const Row& row) {
        schemaObject o{row.Text(0), row.Text(1), row.Text(2), std::nullopt};
        if (!row.Bool(3)) o.sql = row.Text(4);
        out.push_back(std::move(o));
    });
    std::sort(out.begin(), out.end());
    return out;
}

bool keepInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~/:@$&+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

namespace fs = std::filesystem;

// A folder of the probe's own (mode 0700) under the process's temporary
// folder, removed with what it holds when the probe ends.
class privateFolder {
public:
    privateFolder() {
        std::string pattern = (base::TempFolder() / "qv-probe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw base::Errorf("sqlite: crear carpeta temporal: %s",
                               std::error_code(errno, std::generic_category()).message());
        }
        path_ = pattern;
    }
    ~privateFolder() {
        // What is left behind is a copy in the temporary folder, never the
        // file judged; the probe's answer does not depend on removing it.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    privateFolder(const privateFolder&) = delete;
    privateFolder& operator=(const privateFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void copyInto(const std::string& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (ec) throw base::Errorf("sqlite: copiar %s: %s", from, ec.message());
}

// Closes a probe on every way out. Closing a read-only connection that wrote
// nothing cannot lose anything; the probe's answer (or error) is what matters.
struct probeCloser {
    Pool& pool;
    ~probeCloser() {
        try {
            pool.Close();
        } catch (...) {
        }
    }
};

// Runs `fn` on a probe of `path` and closes the probe on every way out.
//
// A file copied with its -wal holds part of its data in the -wal. Reading
// that takes a wal-index (-shm) beside the file, which SQLite would create
// there and leave behind; so such a file and its -wal are copied into a
// folder of the probe's own and the copy is read. A file without frames in a
// -wal is read in place, immutable.
template <class F>
auto withProbe(const std::string& path, F&& fn) {
    std::optional<privateFolder> folder;
    std::string uri = fileURI(path);
    std::error_code walEc;
    const auto walSize = fs::file_size(path + "-wal", walEc);
    const bool walFrames = !walEc && walSize > 0;
    if (walFrames) {
        folder.emplace();
        const fs::path copy = folder->path() / "probe.db";
        copyInto(path, copy);
        copyInto(path + "-wal", copy.string() + "-wal");
        uri = fileURI(copy.string());
    }
    std::shared_ptr<Pool> pool = openProbe(uri, !walFrames);
    probeCloser closer{*pool};
    return fn(*pool);
}

}  // namespace

std::string fileURI(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        if (keepInPath(c)) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 15]);
        }
    }
    return (escaped.starts_with("//") ? "file://" : "file:") + escaped;
}

std::shared_ptr<Pool> openProbe(const std::string& uri, bool immutable) {
    ConnOptions options;
    options.readOnly = true;
    options.storeSettings = false;
    options.untrusted = true;
    return Pool::Open(uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro"), options);
}

std::string BackupScopeOf(const std::string& path) {
    return withProbe(path, [](Pool& pool) {
        int64_t users = 0;
        int64_t packages = 0;
        pool.QueryRow(Context(), kScopeTables, {}, [&](const Row& row) { row.Scan(users, packages); });
        if (users > 0) return std::string("data");
        if (packages > 0) return std::string("extensions");
        throw base::Error("sqlite: el archivo no es un respaldo de Quorvane");
    });
}

int64_t BackupVersion(const std::string& path) {
    return withProbe(path, [](Pool& pool) {
        if (!tableExists(Context(), pool, "goose_db_version"))
            throw base::Error("sqlite: el archivo no tiene tabla de versiones (goose_db_version)");
        int64_t version = 0;
        pool.QueryRow(Context(), kHighestVersion, {}, [&](const Row& row) { row.Scan(version); });
        return version;
    });
}

bool BackupIntact(const std::string& path) {
    return withProbe(path, [](Pool& pool) {
        std::vector<std::string> lines;
        pool.Query(Context(), "PRAGMA quick_check", {},
                   [&](const Row& row) { lines.push_back(row.Text(0)); });
        return lines == std::vector<std::string>{"ok"};
    });
}

bool BackupSchemaMatches(const std::string& path, const MigrationSet& set, int64_t version) {
    std::vector<schemaObject> offered = withProbe(path, [](Pool& pool) { return schemaObjects(pool); });

    privateFolder folder;
    std::shared_ptr<Pool> fresh = Pool::Open((folder.path() / "schema.db").string(), ConnOptions{});
    struct Closer {
        Pool& pool;
        // The new database is thrown away with its folder; only its schema was wanted.
        ~Closer() {
            try {
                pool.Close();
            } catch (...) {
            }
        }
    } closer{*fresh};
    applyMigrations(Context(), *fresh, collectMigrations(set), {.upTo = version});
    return offered == schemaObjects(*fresh);
}

std::string MainDatabaseFault(const std::string& path) {
    // SQLite takes an empty file for an empty database, which would open the
    // shop to a first set-up: a database begins with its header.
    constexpr std::string_view kHeader("SQLite format 3\0", 16);
    std::string head(kHeader.size(), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return base::Format("no se pudo leer: %s", base::ErrnoText(errno));
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    if (head.empty()) return "está vacío";
    if (head != kHeader) return "no es una base de datos SQLite";
    try {
        if (!BackupIntact(path)) return "está dañado: no pasó la revisión rápida de SQLite (quick_check)";
    } catch (const std::exception& e) {
        return base::Format("está dañado: %s", e.what());
    }
    int64_t version = 0;
    try {
        version = BackupVersion(path);
        if (version > LatestVersion()) return "es de una versión más nueva del programa";
        if (!BackupSchemaMatches(path, mainMigrations(), version))
            return "no tiene las tablas de los datos de la tienda";
    } catch (const std::exception& e) {
        return base::Format("no tiene las tablas de los datos de la tienda (%s)", e.what());
    }
    return "";
}

std::vector<std::string> BackupRegisterIds(const std::string& path) {
    return withProbe(path, [](Pool& pool) {
        std::vector<std::string> ids;
        pool.Query(Context(), "SELECT id FROM backups", {},
                   [&](const Row& row) { ids.push_back(row.Text(0)); });
        return ids;
    });
}

void Store::Backup(const Context& ctx, const std::string& path) const {
    conn_->Exec(ctx, "VACUUM INTO ?", {path});
}

int64_t Store::BackupSize(const Context& ctx) const {
    return WithBackupMargin(BytesInUse(ctx, *conn_));
}

int64_t BytesInUse(const Context& ctx, DBTX& db) {
    int64_t n = 0;
    db.QueryRow(ctx, kBytesInUse, {}, [&](const Row& row) { n = row.Int64(0); });
    return n;
}

int64_t WithBackupMargin(int64_t bytes) {
    return bytes + bytes / 64 + (int64_t{1} << 20);
}

BackupCheck CheckBackupFile(const std::string& path, int64_t fullCheckUpTo) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path + suffix, ec)))
            throw base::Errorf("quedó %s%s junto al respaldo", fs::path(path).filename().string(), suffix);
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw base::Errorf("examinar el respaldo: %s", ec.message());
    if (size < 100) throw base::Error("el respaldo está incompleto");
    // Bytes 18 and 19 of the header: 1 for a rollback journal, 2 for WAL,
    // whose file alone may lack what its log held.
    std::string header(20, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw base::Errorf("leer el respaldo: %s", base::ErrnoText(errno));
        in.read(header.data(), static_cast<std::streamsize>(header.size()));
        header.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    if (header.size() < 20 || header[18] != 1 || header[19] != 1)
        throw base::Error("el respaldo quedó en modo WAL");
    BackupCheck check;
    check.full = static_cast<int64_t>(size) <= fullCheckUpTo;
    check.pragma = check.full ? "integrity_check" : "quick_check";
    std::vector<std::string> lines;
    try {
        std::shared_ptr<Pool> pool = openProbe(fileURI(path), true);
        probeCloser closer{*pool};
        pool->Query(Context(), "PRAGMA " + check.pragma, {}, [&](const Row& row) {
            if (lines.size() < 3) lines.push_back(row.Text(0));
        });
    } catch (...) {
        throw base::Errorf("el respaldo no pasó la revisión (%s): %w", check.pragma,
                           std::current_exception());
    }
    if (lines != std::vector<std::string>{"ok"}) {
        std::string found;
        for (const std::string& l : lines) found += (found.empty() ? "" : "; ") + l;
        throw base::Errorf("el respaldo no pasó la revisión (%s): %s", check.pragma, found);
    }
    return check;
}

bool RemoveBackupFiles(const std::string& path) {
    bool all = true;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(path + suffix, ec);
        // A folder that is not there holds no file either.
        if (ec && ec != std::errc::not_a_directory) all = false;
    }
    return all;
}

}  // namespace qv::store::sqlite
