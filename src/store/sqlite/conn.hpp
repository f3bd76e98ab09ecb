#pragma once

// Our thin layer over the SQLite C API: values and their binding, errors
// carrying SQLite's extended result code, one connection with its cache of
// prepared statements, and the rows a statement yields.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store::sqlite {

// How long a statement that meets another connection's lock waits before it
// fails with SQLite's busy error. Nothing retries after that.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Bytes bound and read as a BLOB (a plain std::string is bound as TEXT, whose
// length() SQLite counts in characters).
struct Bytes : std::string {
    Bytes() = default;
    explicit Bytes(std::string s) : std::string(std::move(s)) {}
    explicit Bytes(std::string_view s) : std::string(s) {}
};

// A nullable column or parameter: absent is NULL.
using NullInt64 = std::optional<int64_t>;
using NullString = std::optional<std::string>;

// One SQL value: a statement's argument or a column whose type SQLite cannot tell.
class Value {
public:
    enum class Type { Null, Int, Float, Text, Blob };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int64_t v) : type_(Type::Int), int_(v) {}
    Value(int v) : Value(static_cast<int64_t>(v)) {}
    Value(bool v) : Value(static_cast<int64_t>(v ? 1 : 0)) {}
    Value(double v) : type_(Type::Float), float_(v) {}
    Value(std::string v) : type_(Type::Text), bytes_(std::move(v)) {}
    Value(std::string_view v) : type_(Type::Text), bytes_(v) {}
    Value(const char* v) : type_(Type::Text), bytes_(v) {}
    Value(sqlite::Bytes v) : type_(Type::Blob), bytes_(std::move(v)) {}
    template <class T>
    Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}

    Type type() const { return type_; }
    bool IsNull() const { return type_ == Type::Null; }
    int64_t Int() const { return int_; }
    double Float() const { return float_; }
    // The text or the blob's bytes.
    const std::string& Data() const { return bytes_; }

    bool operator==(const Value&) const = default;

private:
    Type type_ = Type::Null;
    int64_t int_ = 0;
    double float_ = 0;
    std::string bytes_;
};

// Arguments of a statement, bound in order to its parameters 1, 2, ...
// (numbered parameters ?N take the N-th).
using Args = std::vector<Value>;

// A failure reported by SQLite. The text is SQLite's own message.
class SqliteError : public base::Error {
public:
    SqliteError(int extendedCode, std::string message, std::vector<std::exception_ptr> causes = {});

    // The extended result code (SQLITE_CONSTRAINT_UNIQUE is 2067, ...).
    int Code() const { return code_; }
    // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
    int Primary() const { return code_ & 0xff; }

private:
    int code_;
};

// The result of a one-row query that found no row.
inline constexpr base::Sentinel ErrNoRows{"sql: no rows in result set"};

// A thread asked for a second transaction of a database, or wrote on another
// connection to it, while it holds an open transaction of that database: a
// fault of the program, which would otherwise wait for the write lock its
// own transaction holds.
inline constexpr base::Sentinel ErrTxOnSameThread{
    "sqlite: el hilo ya tiene una transacción abierta en esta base de datos"};

// The current row of a running statement.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int Columns() const;
    bool IsNull(int col) const;
    int64_t Int64(int col) const;
    double Float64(int col) const;
    bool Bool(int col) const { return Int64(col) != 0; }
    std::string Text(int col) const;
    sqlite::Bytes Blob(int col) const;
    NullInt64 NullInt(int col) const;
    NullString NullText(int col) const;
    Value Any(int col) const;

    // Reads the columns from the first on into `out...`, by their types.
    template <class... T>
    void Scan(T&... out) const {
        ScanAt(0, out...);
    }

    // Reads the columns from `first` on into `out...`, by their types, and
    // returns the column after the last one read: the records of a join sit
    // side by side in one row.
    template <class... T>
    int ScanAt(int first, T&... out) const {
        int col = first;
        (read(col++, out), ...);
        return col;
    }

private:
    void read(int col, int64_t& out) const { out = Int64(col); }
    void read(int col, double& out) const { out = Float64(col); }
    void read(int col, bool& out) const { out = Bool(col); }
    void read(int col, std::string& out) const { out = Text(col); }
    void read(int col, sqlite::Bytes& out) const { out = Blob(col); }
    void read(int col, NullInt64& out) const { out = NullInt(col); }
    void read(int col, NullString& out) const { out = NullText(col); }
    void read(int col, Value& out) const { out = Any(col); }

    sqlite3_stmt* stmt_;
};

class Conn;

// A callable borrowed for the length of one call, without the allocation a
// std::function makes for a lambda holding more than two references.
template <class Sig>
class FuncRef;
template <class R, class... A>
class FuncRef<R(A...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FuncRef> && std::is_invocable_r_v<R, F&, A...>)
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): requires excludes FuncRef
    FuncRef(F&& f) noexcept
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* obj, A... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<A>(args)...);
          }) {}

    R operator()(A... args) const { return call_(obj_, std::forward<A>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// A prepared statement in use: arguments bound, stepped row by row. Ending
// its use resets it for the next caller (cached) or finalises it.
class Stmt {
public:
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&&) = delete;
    ~Stmt();

    // Binds without copying: `args` must outlive the use of the statement.
    void Bind(const Args& args);
    // Advances to the next row: true when there is one, false when done.
    bool Step();
    Row Current() const { return Row(stmt_); }
    // Steps to the end; the number of rows the statement changed.
    int64_t Run();

private:
    friend class Conn;
    // `inUse` is the cache entry's mark, null for a statement prepared once.
    Stmt(Conn& conn, sqlite3_stmt* stmt, bool* inUse) : conn_(&conn), stmt_(stmt), inUse_(inUse) {}

    Conn* conn_;
    sqlite3_stmt* stmt_;
    bool* inUse_;
};

// What a connection applies when it is made.
struct ConnOptions {
    std::chrono::milliseconds busyTimeout = kBusyTimeout;
    // How long a write transaction of the pool waits for the turn of another
    // of its write transactions to end (Pool::Begin); 0 is the busy timeout.
    std::chrono::milliseconds writerWait{0};
    // Opened read-only: SQLite never creates or writes the file.
    bool readOnly = false;
    // The store's settings, in this order: foreign keys on, the busy timeout,
    // WAL journal. Without them only the busy timeout is set. Savepoint and
    // statement journals stay in memory on every connection (up to 1 MiB).
    bool storeSettings = true;
    // For files from outside (backups offered for restore): SQLite's
    // defensive mode on, and the schema not trusted to call functions with
    // side effects.
    bool untrusted = false;
    // The file and its journals must each be a regular file with no other
    // name or absent, and no link is followed to reach them (`name` must
    // then be a plain path whose folders are links no more): a link, a hard
    // link or a FIFO put in their place is never written through. Refused
    // with ErrNotRegularFile.
    bool regularFileOnly = false;
    // After a commit that leaves the write-ahead log above about 4 MiB, the
    // pool checkpoints the log and cuts it to nothing, so that a large write
    // leaves no copy of itself beside the file. For files with one connection.
    bool truncateWal = false;
};

// A database or journal file that is not a regular file of its own (a
// link, a hard link, a folder, a FIFO, ...), which a connection with
// regularFileOnly does not open.
inline constexpr base::Sentinel ErrNotRegularFile{"sqlite: no es un archivo común"};

// One SQLite connection. Not thread-safe: a pool lends it to one caller at a
// time. Only Interrupt may be called from another thread, and only while the
// connection is open.
class Conn {
public:
    // Opens `name` (a path or a "file:" URI) and applies the options. Throws
    // SqliteError.
    static std::unique_ptr<Conn> Open(const std::string& name, const ConnOptions& options);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    sqlite3* Handle() const { return db_; }

    // A statement of one SQL text, prepared once and kept for the next use.
    Stmt Prepare(std::string_view sql);
    // A statement prepared for this use only.
    Stmt PrepareOnce(std::string_view sql);

    // Runs one statement without arguments through the cache (BEGIN,
    // COMMIT, SAVEPOINT and the like).
    void Exec(std::string_view sql);

    // Runs every statement of `sql` (a script), ignoring the rows they yield.
    void ExecScript(std::string_view sql);

    // Whether no transaction is open (SQLite ends one by itself on some errors).
    bool Autocommit() const;

    // Makes the running statement fail with SQLITE_INTERRUPT.
    void Interrupt();

    // While `mistake` is on, a statement that would write fails with
    // ErrTxOnSameThread before it runs (logged as a fault of the program);
    // else while `held` is set, it fails with `held` (the pool's writes are
    // held back). Reads still run.
    void RefuseWrites(bool mistake, std::exception_ptr held = nullptr) {
        refuseWrites_ = mistake;
        held_ = std::move(held);
        guardWrites_ = mistake || held_ != nullptr;
    }
    // Throws `held` while it is set: for a write transaction, before it begins.
    void CheckNotHeld() const {
        if (held_) std::rethrow_exception(held_);
    }

    // The error SQLite reports for `rc` on this connection.
    SqliteError LastError(int rc) const;

    // Closes the connection now; the destructor does it otherwise.
    void Close();

private:
    friend class Stmt;
    explicit Conn(sqlite3* db) : db_(db) {}
    // Prepares `sql`, which must hold exactly one statement.
    sqlite3_stmt* prepareOne(std::string_view sql, unsigned flags);
    [[noreturn]] void refuseWrite(sqlite3_stmt* stmt) const;
    void release(sqlite3_stmt* stmt, bool* inUse);
    void finalizeAll();
    // Finalises every statement and drops a pending interrupt (see there).
    void prepareClose();

    struct Cached {
        sqlite3_stmt* stmt;
        bool inUse;
        std::list<std::string>::iterator lru;
    };
    // Looked up by the caller's text without copying it.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    sqlite3* db_;
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
    std::list<std::string> lru_;  // most recently used first
    bool refuseWrites_ = false;
    std::exception_ptr held_;
    // Either of the two: the one test a statement makes before it runs.
    bool guardWrites_ = false;
    // Set by Interrupt, which may come from another thread.
    std::atomic<bool> interrupted_ = false;
};

// Interrupts the statement running on a connection when a context ends, for
// as long as it lives; once destroyed it never touches the connection again,
// so the connection can go back to its pool.
class InterruptOnDone {
public:
    InterruptOnDone(const Context& ctx, Conn& conn);
    ~InterruptOnDone();
    InterruptOnDone(const InterruptOnDone&) = delete;
    InterruptOnDone& operator=(const InterruptOnDone&) = delete;

private:
    struct Target {
        std::mutex mu;
        Conn* conn;
    };
    std::shared_ptr<Target> target_;
    base::AfterFuncStop stop_;
};

// Runs `fn` on `conn` with the context able to interrupt it: a context that
// has already ended throws its error first, and an interrupted statement
// fails with an SqliteError that also wraps the context's error. `watched`
// says that the context's end already interrupts `conn` (a transaction
// watches its own context for as long as it is open).
void RunWithContext(const Context& ctx, Conn& conn, FuncRef<void(Conn&)> fn, bool watched = false);

}  // namespace qv::store::sqlite
