// The extension store's hot paths through its repositories against the same
// statements prepared once on a plain sqlite3 connection with the same
// settings, on real files: storage Put and Get of 1 KiB values (every storage
// host call of an extension), an entity Insert and a keyset page of 100
// records with one filter, ordered by a field. Prints each repository's speed
// relative to the plain statements (1.00: as fast).
//
// Run the release build: build/release/bench/qv_ext_store_bench
// The files go to a fresh folder under $QV_BENCH_DIR (the system's temporary
// folder when unset) and are removed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/context.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"
#include "domain/entity_schema.hpp"
#include "ratio_reporter.hpp"
#include "store/extension_data.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = qv::base::json;
namespace sq = qv::store::sqlite;
using qv::Context;

constexpr int64_t kAt = 1'700'000'000'000;
// Half of these get a true flag, so 5,000 records match the filter of the page benchmarks.
constexpr int kRecords = 10000;
const std::string kValue(1024, 'v');

// The benchmarks write keys the seed already stored, so it is the conflict branch that runs: the
// value is replaced and rev goes up by one. RETURNING makes the step yield a row rather than
// finish at once.
constexpr const char* kUpsertStorage =
    R"(INSERT INTO extension_storage (tenant_id, extension_id, key, value, rev, updated_at)
VALUES (?, ?, ?, ?, 1, ?)
ON CONFLICT (tenant_id, extension_id, key) DO UPDATE SET
    value = excluded.value,
    rev = extension_storage.rev + 1,
    updated_at = excluded.updated_at
RETURNING rev)";
constexpr const char* kGetStorage =
    "SELECT value, rev FROM extension_storage WHERE tenant_id = ? AND extension_id = ? AND key = ?";
// The column order here fixes the parameter numbers bound in the raw insert: 1 tenant, 2 id, 3 and
// 4 the times, 5 to 7 the fields.
constexpr const char* kInsertItem =
    R"(INSERT INTO "xe_bench__item" ("tenant_id","id","created_at","updated_at","title","score","flag") VALUES (?,?,?,?,?,?,?))";
// Selects the same columns in the same order as the page statement, so in both title is column 4,
// score 5 and flag 6, counted from 0.
constexpr const char* kGetItem =
    R"(SELECT "id","rev","created_at","updated_at","title","score","flag" FROM "xe_bench__item" WHERE tenant_id = ? AND id = ?)";
// Keyset condition: rows with a higher score, or with the same score and a higher id. The id is
// needed because scores repeat; records 0, 1954 and 3908 all have score 0 and a true flag, and a
// cursor on score alone would skip or repeat some of them. The cursor's score is bound twice, as
// parameters 3 and 4.
constexpr const char* kPage =
    R"(SELECT "id","rev","created_at","updated_at","title","score","flag" FROM "xe_bench__item" WHERE tenant_id = ? AND "flag" = ? AND ("score" > ? OR ("score" = ? AND "id" > ?)) ORDER BY "score" ASC, "id" ASC LIMIT ?)";

// The field names are also the column names in the plain statements, so a change here has to be
// made there too. The index puts flag before score, which suits the page: equality on flag, then
// order by score.
qv::domain::EntitySchema itemSchema() {
    using qv::domain::EntityField;
    return {"item",
            "Artículo",
            {EntityField{"title", "Título", "text", false, {}},
             EntityField{"score", "Puntos", "number", false, {}},
             EntityField{"flag", "Marca", "boolean", false, {}}},
            {qv::domain::EntityIndex{"by_score", {"flag", "score"}, false}}};
}

// Values follow from the number alone, so both databases get equal fields. Record 7 becomes
// "artículo 7", score 7 / 4 = 1.75 and flag false. Scores run from 0 to 244 in quarters, which a
// double holds exactly, so the cursor's equality test on score works.
std::map<std::string, json::Value> itemValues(int i) {
    return {{"title", json::Value("artículo " + std::to_string(i))},
            {"score", json::Value(static_cast<double>(i % 977) / 4)},
            {"flag", json::Value(i % 2 == 0)}};
}

// Row and done count as success along with OK, so one check serves open, prepare and step. Without
// a connection the message is the general text for the code, as when opening fails.
void check(int rc, sqlite3* db = nullptr) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw std::runtime_error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
}

// A plain connection with the store's settings.
class Raw {
public:
    // Opens without the create flag, so the database file must already exist; the seeding makes
    // it. With NOMUTEX the connection must not be used by two threads at once.
    explicit Raw(const std::string& path) {
        check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
        exec("PRAGMA foreign_keys = 1");
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode = WAL");
    }
    // Statements go first: sqlite3_close_v2 keeps a connection alive while any of its statements
    // remains unfinalized.
    ~Raw() {
        for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
    // The returned statement belongs to this object and callers must not finalize it. The library
    // may call a benchmark function several times while it settles the iteration count; each call
    // prepares its own statement, kept until the destructor runs.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db_);
        stmts_.push_back(s);
        return s;
    }
    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> stmts_;
};

// SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the string must outlive the
// step and stay unchanged. Passing a temporary would leave the statement pointing at freed memory.
// The length is in bytes, not characters.
void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// State shared by the benchmarks: the store works on the repo folder and the two plain connections
// on the raw folder, so neither side's writes touch the other's files.
struct Files {
    fs::path dir;
    std::unique_ptr<sq::Store> store;
    std::unique_ptr<qv::store::ExtensionData> ext;
    std::unique_ptr<Raw> rawExt;
    std::unique_ptr<Raw> rawEntities;
    std::string cursor;      // the page's cursor for the repository
    double cursorScore = 0;  // and its parts for the plain statement
    std::string cursorId;
};

// Benchmark functions receive only their State, so they reach the files through this pointer. It
// is valid from setUp to tearDown.
Files* files = nullptr;

// Runs once for each folder, so both sides start from the same keys and field values. The entity
// has to be created before its records go in, and the inserts share one transaction to avoid
// 10,000 commits.
void seed(qv::store::ExtensionData& ext) {
    const Context ctx;
    auto st = ext.Storage();
    for (int i = 0; i < 1000; ++i) st->Put(ctx, "bench", "key-" + std::to_string(i), kValue, kAt);
    ext.Entities()->Create(ctx, "bench", itemSchema(), kAt);
    ext.WithTx(ctx, [&](qv::store::ExtensionData& tx) {
        auto entities = tx.Entities();
        for (int i = 0; i < kRecords; ++i) entities->Insert(ctx, "bench", "item", itemValues(i), kAt);
    });
}

void setUp() {
    const char* base = std::getenv("QV_BENCH_DIR");
    fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    files = new Files;
    files->dir = root / ("qv-ext-store-bench-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so seeding starts on empty
    // folders.
    fs::remove_all(files->dir);
    fs::create_directories(files->dir / "repo");
    fs::create_directories(files->dir / "raw");
    files->store = sq::OpenFile((files->dir / "repo" / "main.db").string(), "");
    files->ext = files->store->ExtensionData();
    seed(*files->ext);
    {
        // The store creates the schema and the data, then closes, leaving these files to the plain
        // connections opened next.
        auto raw = sq::OpenFile((files->dir / "raw" / "main.db").string(), "");
        seed(*raw->ExtensionData());
        raw->Close();
    }
    // Storage rows and entity records live in different database files, hence two plain
    // connections.
    files->rawExt = std::make_unique<Raw>((files->dir / "raw" / "extensions.db").string());
    files->rawEntities = std::make_unique<Raw>((files->dir / "raw" / "extdata" / "bench.db").string());

    // A cursor in the middle of the flagged records ordered by score.
    auto page = files->ext->Entities()->List(
        Context(), "bench", "item",
        {.Where = {{"flag", "eq", json::Value(true)}}, .OrderBy = "score", .Limit = 500});
    // The last of 500 results is the 500th of the 5,000 flagged records, so thousands remain after
    // it and a page of 100 can be filled.
    const auto& last = page.back();
    // The same position is kept in two forms: encoded for the repository, and as score and id for
    // the plain statement. Both sides thus look for the page after the same place in the order.
    files->cursor = qv::domain::EncodeEntityCursor("score", false, last.OrderValue("score"), last.Id);
    files->cursorScore = *last.Values.at("score").AsNumber().Float64();
    files->cursorId = last.Id;
}

// The plain connections and the store are closed before their folder is removed.
void tearDown() {
    files->rawEntities.reset();
    files->rawExt.reset();
    files->ext.reset();
    files->store->Close();
    fs::remove_all(files->dir);
    delete files;
}

void BM_StoragePut_Store(benchmark::State& state) {
    const Context ctx;
    int i = 0;
    for (auto _ : state) {
        // Keys cycle through the 1,000 seeded ones, so each Put overwrites and the table does not
        // grow. Asking the store for its storage repository is part of the measured time.
        benchmark::DoNotOptimize(
            files->ext->Storage()->Put(ctx, "bench", "key-" + std::to_string(i++ % 1000), kValue, kAt));
    }
}
BENCHMARK(BM_StoragePut_Store)->UseRealTime();

void BM_StoragePut_Raw(benchmark::State& state) {
    sqlite3_stmt* s = files->rawExt->prepare(kUpsertStorage);
    // Kept as named strings outside the loop because text binds them without a copy. The tenant
    // has to be the one the store seeded under, or the statements would miss the seeded rows.
    const std::string tenant = "local", ext = "bench";
    int i = 0;
    for (auto _ : state) {
        const std::string key = "key-" + std::to_string(i++ % 1000);
        text(s, 1, tenant);
        text(s, 2, ext);
        text(s, 3, key);
        sqlite3_bind_blob(s, 4, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 5, kAt);
        check(sqlite3_step(s), files->rawExt->db());
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
        // Only one row is read, so the statement is still open here. The reset ends it, and with
        // it the write's own transaction, before the next iteration binds again.
        sqlite3_reset(s);
    }
}
BENCHMARK(BM_StoragePut_Raw)->UseRealTime();

void BM_StorageGet_Store(benchmark::State& state) {
    const Context ctx;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            files->ext->Storage()->Get(ctx, "bench", "key-" + std::to_string(i++ % 1000)));
    }
}
BENCHMARK(BM_StorageGet_Store)->UseRealTime();

void BM_StorageGet_Raw(benchmark::State& state) {
    sqlite3_stmt* s = files->rawExt->prepare(kGetStorage);
    const std::string tenant = "local", ext = "bench";
    int i = 0;
    for (auto _ : state) {
        const std::string key = "key-" + std::to_string(i++ % 1000);
        text(s, 1, tenant);
        text(s, 2, ext);
        text(s, 3, key);
        check(sqlite3_step(s), files->rawExt->db());
        const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
        // Copies the bytes out because the column pointer is no longer valid after the reset.
        std::string value(data, static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 1));
        sqlite3_reset(s);
    }
}
BENCHMARK(BM_StorageGet_Raw)->UseRealTime();

void BM_EntityInsert_Store(benchmark::State& state) {
    const Context ctx;
    // The same values go in each time. Record 7 has a false flag, so the rows added here stay out
    // of the page benchmarks, which filter on true.
    auto values = itemValues(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(files->ext->Entities()->Insert(ctx, "bench", "item", values, kAt));
}
BENCHMARK(BM_EntityInsert_Store)->UseRealTime();

// The insert and the read-back in one transaction, without the schema read.
void BM_EntityInsert_Raw(benchmark::State& state) {
    Raw& raw = *files->rawEntities;
    // IMMEDIATE takes the write lock at the start, so a wait for another writer would happen here
    // and not at the insert.
    sqlite3_stmt* begin = raw.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = raw.prepare("COMMIT");
    sqlite3_stmt* insert = raw.prepare(kInsertItem);
    sqlite3_stmt* get = raw.prepare(kGetItem);
    const std::string tenant = "local", title = "artículo 7";
    for (auto _ : state) {
        const std::string id = qv::base::NewUUIDv7();
        check(sqlite3_step(begin), raw.db());
        sqlite3_reset(begin);
        text(insert, 1, tenant);
        text(insert, 2, id);
        sqlite3_bind_int64(insert, 3, kAt);
        sqlite3_bind_int64(insert, 4, kAt);
        text(insert, 5, title);
        // The score and flag of itemValues(7), written out by hand like the title above; they have
        // to change together with it.
        sqlite3_bind_double(insert, 6, 1.75);
        sqlite3_bind_int64(insert, 7, 0);
        check(sqlite3_step(insert), raw.db());
        sqlite3_reset(insert);
        text(get, 1, tenant);
        text(get, 2, id);
        check(sqlite3_step(get), raw.db());
        std::string gotId(reinterpret_cast<const char*>(sqlite3_column_text(get, 0)));
        std::string gotTitle(reinterpret_cast<const char*>(sqlite3_column_text(get, 4)));
        benchmark::DoNotOptimize(gotId);
        benchmark::DoNotOptimize(gotTitle);
        benchmark::DoNotOptimize(sqlite3_column_double(get, 5));
        // Ends the read before the commit, so that no open statement keeps a read transaction
        // going past it.
        sqlite3_reset(get);
        check(sqlite3_step(commit), raw.db());
        sqlite3_reset(commit);
    }
}
BENCHMARK(BM_EntityInsert_Raw)->UseRealTime();

void BM_EntityPage_Store(benchmark::State& state) {
    const Context ctx;
    // Built once outside the loop, so the time covers running the query and not preparing its
    // description.
    const qv::domain::EntityQuery query{.Where = {{"flag", "eq", json::Value(true)}},
                                        .OrderBy = "score",
                                        .Limit = 100,
                                        .After = files->cursor};
    for (auto _ : state) {
        auto page = files->ext->Entities()->List(ctx, "bench", "item", query);
        // Fewer than 100 records would make the page cheaper and the comparison meaningless, so
        // the run is reported as an error.
        if (page.size() != 100) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_EntityPage_Store)->UseRealTime();

void BM_EntityPage_Raw(benchmark::State& state) {
    Raw& raw = *files->rawEntities;
    sqlite3_stmt* s = raw.prepare(kPage);
    const std::string tenant = "local";
    for (auto _ : state) {
        text(s, 1, tenant);
        sqlite3_bind_int64(s, 2, 1);
        sqlite3_bind_double(s, 3, files->cursorScore);
        sqlite3_bind_double(s, 4, files->cursorScore);
        text(s, 5, files->cursorId);
        sqlite3_bind_int64(s, 6, 100);
        int rows = 0;
        // The limit ends the loop after 100 rows. A step that fails also ends it, and the row
        // count below then shows a page cut short.
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string id(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            std::string title(reinterpret_cast<const char*>(sqlite3_column_text(s, 4)));
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(title);
            benchmark::DoNotOptimize(sqlite3_column_double(s, 5));
            benchmark::DoNotOptimize(sqlite3_column_int64(s, 6));
            ++rows;
        }
        sqlite3_reset(s);
        if (rows != 100) state.SkipWithError("short page");
    }
}
BENCHMARK(BM_EntityPage_Raw)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Arguments the library does not know end the program here, before any files are created.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setUp();
    // Each entry pairs the plain run with the store's run by its full name. UseRealTime adds the
    // "/real_time" suffix, so dropping it or renaming a benchmark means changing these strings as
    // well.
    qv::bench::RatioReporter reporter({
        {"storage Put, store speed / plain", "BM_StoragePut_Raw/real_time", "BM_StoragePut_Store/real_time"},
        {"storage Get, store speed / plain", "BM_StorageGet_Raw/real_time", "BM_StorageGet_Store/real_time"},
        {"entity Insert, store speed / plain", "BM_EntityInsert_Raw/real_time",
         "BM_EntityInsert_Store/real_time"},
        {"entity page of 100, store speed / plain", "BM_EntityPage_Raw/real_time",
         "BM_EntityPage_Store/real_time"},
    });
    // Needs setUp to have run, since the benchmarks use the shared files without checking the
    // pointer.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tearDown();
    return 0;
}
