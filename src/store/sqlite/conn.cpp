#include "store/sqlite/conn.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/json_token.hpp"
#include "base/log.hpp"

namespace qv::store::sqlite {

namespace {

// json_valid for connections that do not trust their schema: SQLite 3.40
// does not mark its own one innocuous, so the CHECK (json_valid(schema)) of
// our own extension_entities tables would make every statement fail there.
// Deterministic and free of side effects, as the schema may call it.
void innocuousJsonValid(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
        case SQLITE_NULL:
            sqlite3_result_null(ctx);
            return;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            sqlite3_result_int(ctx, 1);
            return;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            const int n = sqlite3_value_bytes(argv[0]);
            try {
                sqlite3_result_int(ctx,
                                   base::json::Valid(std::string_view(text, static_cast<size_t>(n))) ? 1 : 0);
            } catch (const std::exception&) {
                sqlite3_result_error_nomem(ctx);  // no exception may cross into SQLite
            }
            return;
        }
        default:
            sqlite3_result_int(ctx, 0);
            return;
    }
}

// Statements kept prepared per connection. The fixed statements of the
// program fit many times over; the limit only bounds the texts that list
// expansion makes.
constexpr size_t kCacheCapacity = 512;

// How much of a savepoint's or a statement's journal SQLite keeps in memory,
// in one block, before it moves the journal to a temporary file. A sale's
// largest journal takes about 100 KiB.
constexpr int kJournalInMemoryBytes = 1 << 20;

// Settings of the SQLite library itself, which only take before its first
// connection; whether they took.
bool configureLibrary() {
    // Nothing reads SQLite's memory figures, and keeping them puts every
    // allocation of every connection behind one global lock.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kJournalInMemoryBytes) == SQLITE_OK;
}

bool onlySpaceOrSemicolons(const char* tail) {
    for (; tail != nullptr && *tail != '\0'; ++tail) {
        char c = *tail;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
    }
    return true;
}

// Refuses a file or journal of `name` that is there and is not a regular
// file of its own.
void requireRegularFiles(const std::string& name) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = name + suffix;
        const std::string kind = base::UnusualEntry(path);
        if (!kind.empty()) throw base::Errorf("%w: %s (%s)", ErrNotRegularFile, path, kind);
    }
}

}  // namespace

namespace {

// A full disk is one failure however SQLite reports it (SQLITE_FULL, or an
// I/O error whose system error says so), and it is told by its identity.
std::vector<std::exception_ptr> withDiskFull(int code, std::vector<std::exception_ptr> causes) {
    if ((code & 0xff) == SQLITE_FULL && !std::any_of(causes.begin(), causes.end(), [](const auto& c) {
            return base::Is(c, base::ErrDiskFull);
        })) {
        causes.push_back(std::make_exception_ptr(base::Error(base::ErrDiskFull)));
    }
    return causes;
}

}  // namespace

SqliteError::SqliteError(int extendedCode, std::string message, std::vector<std::exception_ptr> causes)
    : base::Error(std::move(message), withDiskFull(extendedCode, std::move(causes))), code_(extendedCode) {}

// Row

int Row::Columns() const {
    return sqlite3_column_count(stmt_);
}

bool Row::IsNull(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

int64_t Row::Int64(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

double Row::Float64(int col) const {
    return sqlite3_column_double(stmt_, col);
}

std::string Row::Text(int col) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(n));
}

Bytes Row::Blob(int col) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return data == nullptr ? Bytes() : Bytes(std::string_view(data, static_cast<size_t>(n)));
}

NullInt64 Row::NullInt(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Int64(col);
}

NullString Row::NullText(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Text(col);
}

Value Row::Any(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return Value(Int64(col));
        case SQLITE_FLOAT:
            return Value(Float64(col));
        case SQLITE_TEXT:
            return Value(Text(col));
        case SQLITE_BLOB:
            return Value(Blob(col));
        default:
            return Value();
    }
}

// Stmt

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)), inUse_(other.inUse_) {}

Stmt::~Stmt() {
    if (stmt_ != nullptr) conn_->release(stmt_, inUse_);
}

void Stmt::Bind(const Args& args) {
    int want = sqlite3_bind_parameter_count(stmt_);
    if (static_cast<size_t>(want) != args.size()) {
        throw base::Errorf("sqlite: la sentencia espera %d argumentos y recibió %d", want, args.size());
    }
    for (size_t i = 0; i < args.size(); ++i) {
        int index = static_cast<int>(i) + 1;
        const Value& v = args[i];
        int rc = SQLITE_OK;
        switch (v.type()) {
            case Value::Type::Null:
                rc = sqlite3_bind_null(stmt_, index);
                break;
            case Value::Type::Int:
                rc = sqlite3_bind_int64(stmt_, index, v.Int());
                break;
            case Value::Type::Float:
                rc = sqlite3_bind_double(stmt_, index, v.Float());
                break;
            case Value::Type::Text:
                rc = sqlite3_bind_text64(stmt_, index, v.Data().data(), v.Data().size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
                break;
            case Value::Type::Blob:
                rc = sqlite3_bind_blob64(stmt_, index, v.Data().data(), v.Data().size(), SQLITE_STATIC);
                break;
        }
        if (rc != SQLITE_OK) throw conn_->LastError(rc);
    }
}

bool Stmt::Step() {
    if (conn_->guardWrites_ && !sqlite3_stmt_readonly(stmt_)) conn_->refuseWrite(stmt_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw conn_->LastError(rc);
}

int64_t Stmt::Run() {
    while (Step()) {
    }
    return sqlite3_changes64(conn_->Handle());
}

// Conn

std::unique_ptr<Conn> Conn::Open(const std::string& name, const ConnOptions& options) {
    static const bool journalsInMemory = configureLibrary();
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (options.regularFileOnly) {
        requireRegularFiles(name);
        flags |= SQLITE_OPEN_NOFOLLOW;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError err(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw err;
    }
    std::unique_ptr<Conn> conn(new Conn(db));
    sqlite3_extended_result_codes(db, 1);
    if (options.untrusted) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        rc = sqlite3_create_function_v2(db, "json_valid", 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                        innocuousJsonValid, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw conn->LastError(rc);
    }
    if (options.storeSettings) conn->ExecScript("PRAGMA foreign_keys = 1");
    rc = sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
    if (rc != SQLITE_OK) throw conn->LastError(rc);
    if (options.storeSettings) {
        conn->ExecScript("PRAGMA journal_mode = WAL");
        // Otherwise a savepoint's journal goes to a temporary file. In-memory
        // temporary storage keeps it in memory too, but in 1 KiB pieces: five
        // allocations for every page a savepoint journals.
        if (!journalsInMemory) conn->ExecScript("PRAGMA temp_store = MEMORY");
    }
    return conn;
}

Conn::~Conn() {
    if (db_ == nullptr) return;
    prepareClose();
    // close_v2 cannot fail on a connection whose statements are finalised;
    // there is nobody left to tell in a destructor anyway.
    sqlite3_close_v2(db_);
}

void Conn::Close() {
    if (db_ == nullptr) return;
    prepareClose();
    int rc = sqlite3_close_v2(db_);
    if (rc != SQLITE_OK) throw LastError(rc);
    db_ = nullptr;
}

void Conn::prepareClose() {
    finalizeAll();
    // An interrupt stays pending in SQLite after the statement it stopped
    // (or after one that ended just before it came) until the next statement
    // starts. The last connection to a file checkpoints the write-ahead log
    // into it when it closes; that checkpoint stops at a pending interrupt
    // and the log would stay beside the file. Starting a statement while
    // none runs clears it.
    if (interrupted_.exchange(false)) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT 1", -1, &stmt, nullptr) == SQLITE_OK) sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
}

void Conn::finalizeAll() {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
    cache_.clear();
    lru_.clear();
}

Stmt Conn::Prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        // A statement still stepping (a query run inside the loop over its
        // own rows) cannot be shared; that caller gets a copy of its own.
        if (it->second.inUse) return PrepareOnce(sql);
        it->second.inUse = true;
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return Stmt(*this, it->second.stmt, &it->second.inUse);
    }
    sqlite3_stmt* stmt = prepareOne(sql, SQLITE_PREPARE_PERSISTENT);
    while (cache_.size() >= kCacheCapacity) {
        // Drop the least recently used statement that nobody is stepping.
        auto victim = lru_.end();
        for (auto lit = lru_.rbegin(); lit != lru_.rend(); ++lit) {
            if (!cache_.at(*lit).inUse) {
                victim = std::prev(lit.base());
                break;
            }
        }
        if (victim == lru_.end()) break;
        auto cit = cache_.find(*victim);
        sqlite3_finalize(cit->second.stmt);
        cache_.erase(cit);
        lru_.erase(victim);
    }
    lru_.emplace_front(sql);
    auto entry = cache_.emplace(lru_.front(), Cached{stmt, true, lru_.begin()}).first;
    return Stmt(*this, stmt, &entry->second.inUse);
}

Stmt Conn::PrepareOnce(std::string_view sql) {
    return Stmt(*this, prepareOne(sql, 0), nullptr);
}

void Conn::Exec(std::string_view sql) {
    Prepare(sql).Run();
}

sqlite3_stmt* Conn::prepareOne(std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) throw LastError(rc);
    if (stmt == nullptr || !onlySpaceOrSemicolons(tail)) {
        sqlite3_finalize(stmt);
        throw base::Errorf("sqlite: el texto no es una sola sentencia: %q", sql);
    }
    return stmt;
}

void Conn::ExecScript(std::string_view sql) {
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &tail);
        if (rc != SQLITE_OK) throw LastError(rc);
        next = tail;
        if (stmt == nullptr) continue;  // only white space or comments
        Stmt use(*this, stmt, nullptr);
        use.Run();
    }
}

void Conn::release(sqlite3_stmt* stmt, bool* inUse) {
    if (inUse == nullptr) {
        sqlite3_finalize(stmt);
        return;
    }
    // The error a reset repeats was already reported by the step that met it.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    *inUse = false;
}

bool Conn::Autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

void Conn::refuseWrite(sqlite3_stmt* stmt) const {
    if (!refuseWrites_) std::rethrow_exception(held_);
    // The caller wrote through the store it took a transaction of instead of
    // the transaction's store: a mistake in the program, never a state of the data.
    base::Logf(
        "sqlite: error de programación: escritura en %s fuera de la transacción abierta del mismo hilo: %s",
        sqlite3_db_filename(db_, "main"), sqlite3_sql(stmt));
    throw base::Error(ErrTxOnSameThread);
}

void Conn::Interrupt() {
    interrupted_ = true;
    sqlite3_interrupt(db_);
}

SqliteError Conn::LastError(int rc) const {
    int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) != (rc & 0xff)) return SqliteError(rc, sqlite3_errstr(rc));
    std::vector<std::exception_ptr> causes;
    if ((code & 0xff) == SQLITE_IOERR && base::DiskFullErrno(sqlite3_system_errno(db_))) {
        causes.push_back(std::make_exception_ptr(base::Error(base::ErrDiskFull)));
    }
    return SqliteError(code, sqlite3_errmsg(db_), std::move(causes));
}

// Interruption

InterruptOnDone::InterruptOnDone(const Context& ctx, Conn& conn) : target_(std::make_shared<Target>()) {
    target_->conn = &conn;
    stop_ = base::AfterFunc(ctx, [target = target_] {
        std::lock_guard lock(target->mu);
        if (target->conn != nullptr) target->conn->Interrupt();
    });
}

InterruptOnDone::~InterruptOnDone() {
    {
        std::lock_guard lock(target_->mu);
        target_->conn = nullptr;
    }
    stop_();
}

void RunWithContext(const Context& ctx, Conn& conn, FuncRef<void(Conn&)> fn, bool watched) {
    if (ctx.Done()) std::rethrow_exception(ctx.Err());
    // A context that can never end needs no watch.
    std::optional<InterruptOnDone> guard;
    if (!watched && ctx.StopToken().stop_possible()) guard.emplace(ctx, conn);
    try {
        fn(conn);
    } catch (const SqliteError& e) {
        if (e.Primary() == SQLITE_INTERRUPT && ctx.Done()) {
            throw SqliteError(e.Code(), e.Text(), {ctx.Err()});
        }
        throw;
    }
}

}  // namespace qv::store::sqlite
