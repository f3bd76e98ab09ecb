// 10,000 `settings.get` calls through the action host for an extension with a
// 64 KiB stored manifest and two requirements (the fuzz corpus's full-featured
// manifest, one requirement added, indented out to 64 KiB), beside the statements those
// calls run (switch, registry with permissions, settings, one log insert)
// replayed through sqlite3 prepared statements on the same file; prints both
// rates and their ratio.
//
// The database goes to a fresh folder under $QV_BENCH_DIR (the system's
// temporary folder by default), removed afterwards.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/crypto.hpp"
#include "extension/host_calls.hpp"
#include "service/extensions/actions.hpp"
#include "service/services.hpp"
#include "store/extension_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both timed loops run this many calls, and each rate is this count divided by the loop's seconds.
constexpr int kCalls = 10000;
constexpr const char* kExtension = "acme-crm";

// The extra text goes in just before the closing brace, so it must be empty or start with a comma.
// With "billing" and no extra text the result is
// {"sdk":1,"id":"billing","name":"billing","version":"1.2.0"}.
std::string manifestOf(const std::string& id, const std::string& extra) {
    return R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.2.0")" + extra + "}";
}

// Writes the registry row straight through the store. The hash is taken over the manifest text
// exactly as stored, so any padding has to be done before this call. The one permission listed is
// for settings.get, the action the benchmark calls.
void install(qv::store::Store& st, const std::string& id, const std::string& manifest) {
    qv::store::ExtensionRecord ext;
    ext.Id = id;
    ext.Name = id;
    ext.Version = "1.2.0";
    ext.Sdk = 1;
    ext.Manifest = manifest;
    ext.PackageSha256 = qv::base::SHA256Hex(manifest);
    ext.Enabled = true;
    ext.Permissions = {{"action", "settings.get", true, false}};
    st.Extensions()->Create(qv::Context(), ext);
}

// The statements of one call, prepared once.
class Replay {
public:
    // Opening creates a missing file, but the prepares below need the tables to exist already, so
    // the store must have created the schema in this file first. A failed prepare surfaces as an
    // exception.
    explicit Replay(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        // The store's own connection settings.
        exec("PRAGMA foreign_keys = 1");
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA temp_store = MEMORY");
        switch_ = prepare(
            "SELECT enabled, changed_at, changed_by_id, changed_by_name FROM extension_switch WHERE "
            "tenant_id = ?");
        get_ = prepare(R"(SELECT tenant_id, id, name, version, sdk, description, manifest,
    package_sha256, enabled, installed_at, updated_at, installed_by_id, installed_by_name, review_pending
FROM extensions WHERE tenant_id = ? AND id = ?)");
        permissions_ = prepare(R"(SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions WHERE tenant_id = ? AND extension_id = ? ORDER BY kind, name)");
        list_ = prepare(R"(SELECT tenant_id, id, name, version, sdk, description, manifest,
    package_sha256, enabled, installed_at, updated_at, installed_by_id, installed_by_name, review_pending
FROM extensions WHERE tenant_id = ? ORDER BY name, id)");
        allPermissions_ = prepare(R"(SELECT tenant_id, extension_id, kind, name, granted, pending
FROM extension_permissions WHERE tenant_id = ? ORDER BY extension_id, kind, name)");
        settings_ = prepare(R"(SELECT tenant_id, store_name, timezone, address, phone, rfc,
    receipt_footer, min_margin_pct, default_credit_limit_cents, backup_dir, logo_version,
    show_custom_fields, show_install_from_file FROM settings WHERE tenant_id = ?)");
        insert_ = prepare(R"(INSERT INTO extension_action_log (
    id, tenant_id, extension_id, action, at, ok, code, event_id, idem_key, req_hash, response, summary,
    duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    }
    ~Replay() {
        // Statements are finalized before the connection because sqlite3_close refuses to close,
        // with SQLITE_BUSY, while any are still open.
        for (sqlite3_stmt* s : {switch_, get_, permissions_, list_, allPermissions_, settings_, insert_}) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
    }

    // Reads every column of every row, as the store's scans do; each read
    // in its own transaction, as the host's reads are.
    void call(int i) {
        // With no BEGIN around it, this select runs in autocommit mode and is a transaction of its
        // own. The two pairs below are wrapped so that both selects of a pair see the same
        // snapshot.
        read(switch_, {"local"});
        exec("BEGIN");
        read(get_, {"local", kExtension});
        read(permissions_, {"local", kExtension});
        exec("COMMIT");
        exec("BEGIN");
        read(list_, {"local"});
        read(allPermissions_, {"local"});
        exec("COMMIT");
        read(settings_, {"local"});
        // IMMEDIATE takes the write lock at BEGIN instead of at the insert.
        exec("BEGIN IMMEDIATE");
        const std::string id = "raw-" + std::to_string(i);
        // The id is a local string that dies when this method returns, while the binding outlives
        // the reset, so SQLite is told to copy it. The other texts are literals or kExtension,
        // which live as long as the program and can be bound by pointer.
        sqlite3_bind_text(insert_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 2, "local", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 3, kExtension, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 4, "settings.get", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert_, 5, 1'700'000'000'000 + i);
        sqlite3_bind_int(insert_, 6, 1);
        for (int k : {7, 8}) sqlite3_bind_text(insert_, k, "", -1, SQLITE_STATIC);
        sqlite3_bind_null(insert_, 9);
        for (int k : {10, 11, 12}) sqlite3_bind_text(insert_, k, "", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert_, 13, 0);
        if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        // The reset lets the next call bind again; SQLite rejects binds on a statement that has
        // been stepped and not reset. The bindings stay in place, which is harmless as all
        // thirteen are set again on each call.
        sqlite3_reset(insert_);
        exec("COMMIT");
    }

private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and reused many times.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return s;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Binds the arguments to parameters 1, 2 and so on, then steps to the end. The pointers are
    // bound without a copy, so callers must pass text that outlives the statement's use, as the
    // literals in call do.
    void read(sqlite3_stmt* s, std::initializer_list<const char*> args) {
        int n = 1;
        for (const char* a : args) sqlite3_bind_text(s, n++, a, -1, SQLITE_STATIC);
        for (;;) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const unsigned char* text = sqlite3_column_text(s, c);
                // Copies the text into a string first, so the cost of an allocation and copy per
                // large column, such as the 64 KiB manifest, counts in the raw rate too. A null
                // column adds zero.
                sink_ += text != nullptr ? std::string(reinterpret_cast<const char*>(text)).size() : 0;
            }
        }
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* switch_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* permissions_ = nullptr;
    sqlite3_stmt* list_ = nullptr;
    sqlite3_stmt* allPermissions_ = nullptr;
    sqlite3_stmt* settings_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    size_t sink_ = 0;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    const char* base = std::getenv("QV_BENCH_DIR");
    // The process id in the folder name keeps runs that overlap from sharing a database.
    const fs::path dir = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
                         ("qv-action-host-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "main.db").string();
    const qv::Context ctx;
    double host = 0;
    {
        auto st = qv::store::sqlite::OpenFile(path, "");
        // The two required extensions are registered before the one that requires them.
        install(*st, "clientes", manifestOf("clientes", ""));
        install(*st, "billing", manifestOf("billing", ""));
        // A full-featured manifest that requires both, indented out to 64 KiB.
        std::ifstream file(QV_FULL_MANIFEST, std::ios::binary);
        std::string manifest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string requiresKey = R"("requires": [)";
        const size_t at = manifest.find(requiresKey);
        if (at == std::string::npos) throw std::runtime_error("the sample manifest has no requirements");
        // The new entry goes in front of the existing ones and ends in a comma, so the sample's
        // list must already hold at least one entry for the JSON to stay valid.
        manifest.insert(at + requiresKey.size(), R"({"id":"clientes","min":"1.0.0"},)");
        // Position 1 is just after the opening brace, where JSON allows any run of spaces. A
        // manifest of 5,536 bytes gets 60,000 spaces and ends at exactly 65,536; one already that
        // long is left alone.
        if (manifest.size() < 65536) manifest.insert(1, std::string(65536 - manifest.size(), ' '));
        install(*st, kExtension, manifest);
        auto services = qv::service::New(*st);
        std::unique_ptr<qv::extension::Host> warm = services->Actions->HostForCall(kExtension);
        // One untimed call warms things up and proves the action really answers. Without this
        // check a refusal would be timed as if it were a read.
        const std::string first = warm->Call(ctx, "settings.get", "{}");
        if (first.find("\"ok\":false") != std::string::npos || first.find("timezone") == std::string::npos) {
            std::fprintf(stderr, "settings.get was refused: %s\n", first.c_str());
            return 1;
        }
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // A new host is obtained for each call, so the cost of setting it up is part of the
            // measured rate.
            std::unique_ptr<qv::extension::Host> h = services->Actions->HostForCall(kExtension);
            h->Call(ctx, "settings.get", "{}");
        }
        host = kCalls / seconds(Clock::now() - t0);
        // The services were built over the store, so they are released before it closes.
        services.reset();
        st->Close();
    }
    Replay replay(path);
    // An untimed call fills the page cache before the clock starts. Its id is "raw--1", which
    // cannot clash with "raw-0" to "raw-9999" from the loop.
    replay.call(-1);
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) replay.call(i);
    const double raw = kCalls / seconds(Clock::now() - t0);

    std::printf("settings.get through the action host: %.0f calls/s\n", host);
    std::printf("its statements on sqlite3 directly:   %.0f calls/s\n", raw);
    // Shows how many times faster the bare statements are: 20,000 raw calls/s against 5,000
    // through the host prints 4.00x.
    std::printf("ratio (sqlite3 / host): %.2fx\n", raw / host);
    fs::remove_all(dir);
    return 0;
}
