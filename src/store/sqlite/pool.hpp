#pragma once

// Connection pools and transactions over our SQLite connections, and DBTX:
// what statements run on, either a pool (each statement borrows a connection)
// or one transaction.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "store/sqlite/conn.hpp"

namespace qv::store::sqlite {

// Runs statements: a pool or a transaction. Every call takes the caller's
// context, whose end interrupts the statement.
class DBTX {
public:
    virtual ~DBTX() = default;

    // Runs `fn` with a connection that stays the caller's until `fn` returns.
    virtual void Run(const Context& ctx, FuncRef<void(Conn&)> fn) = 0;

    // Executes one statement; the number of rows it changed.
    int64_t Exec(const Context& ctx, std::string_view sql, const Args& args = {});
    // Runs a query and hands every row to `each`.
    void Query(const Context& ctx, std::string_view sql, const Args& args, FuncRef<void(const Row&)> each);
    // Runs a query and hands its first row to `read`; throws ErrNoRows when there is none.
    void QueryRow(const Context& ctx, std::string_view sql, const Args& args, FuncRef<void(const Row&)> read);
};

// What hand-written statements of the store run on.
using entitySQL = DBTX;

class Pool;

// One connection lent to one caller; it goes back to its pool when the lease
// ends, or is closed when discarded or left inside a transaction.
class Lease final : public DBTX {
public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() override;

    Conn& conn() const { return *conn_; }
    void Run(const Context& ctx, FuncRef<void(Conn&)> fn) override;

    // Closes the connection at the end of the lease instead of returning it:
    // for a connection whose state (pragmas, an open transaction) is unknown.
    void Discard() { discard_ = true; }

private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, uint64_t hold)
        : pool_(std::move(pool)), conn_(std::move(conn)), hold_(hold) {}

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conn> conn_;
    // The pool's count of holds on writes when the connection was lent.
    uint64_t hold_;
    bool discard_ = false;
};

struct TxOptions {
    // Begins with "BEGIN" (a consistent view for several reads) instead of
    // "BEGIN IMMEDIATE" (the write lock from the start).
    bool readOnly = false;
};

class Tx;
class Pool;

// A write transaction's turn among the writers of one pool; given back when
// destroyed.
class WriterTurn {
public:
    WriterTurn(WriterTurn&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    WriterTurn& operator=(WriterTurn&&) = delete;
    ~WriterTurn();

private:
    friend class Pool;
    explicit WriterTurn(Pool* pool) : pool_(pool) {}
    Pool* pool_;
};

// Connections to one database file, made when a statement needs one; each
// new connection applies the options before its first statement.
class Pool final : public DBTX, public std::enable_shared_from_this<Pool> {
public:
    // Opens nothing yet: the file is opened (and created, unless read-only)
    // by the first statement.
    static std::shared_ptr<Pool> Open(std::string name, ConnOptions options = {});
    ~Pool() override;

    const std::string& Name() const { return name_; }
    const ConnOptions& Options() const { return options_; }

    void Run(const Context& ctx, FuncRef<void(Conn&)> fn) override;

    // A connection for the caller alone, for work that must stay on one
    // connection. A thread that holds an open transaction of this pool may
    // read on it (what was committed) but not write (see Conn::RefuseWrites).
    Lease Take(const Context& ctx);

    // Begins a transaction on a connection of its own. The transaction is
    // bound to `ctx`: when it ends, the running statement is interrupted and
    // the transaction can only roll back. Throws SQLite's error (busy after
    // the busy timeout) when it cannot begin.
    //
    // Write transactions of this pool take turns before they begin: one that
    // finds another thread's transaction writing waits for its end and goes
    // on at once, instead of in SQLite's busy handler, which sleeps up to
    // 100 ms between tries. The wait is bounded by the pool's writer wait
    // (the busy timeout unless set; then SQLite's busy error) and by the
    // context.
    //
    // A thread that holds an open transaction of this pool gets
    // ErrTxOnSameThread at once: the new one would wait for the write lock
    // its own transaction holds.
    std::shared_ptr<Tx> Begin(const Context& ctx, TxOptions options = {});

    // Runs `job` on this pool's writer thread, which runs the jobs of all
    // callers one after another, and waits for it; what `job` throws comes
    // back to the caller. Write transactions run there: under load the
    // next one begins at once on a thread that is already running, with its
    // caches warm, instead of waiting for a sleeping thread to be woken for
    // its turn. A job that has not started within the busy timeout is
    // dropped with SQLite's busy error, and one whose context ends before it
    // starts with the context's error. Called on the writer thread (a job
    // that asks for another), runs `job` at once; a thread that holds an
    // open transaction of this pool gets ErrTxOnSameThread, as from Begin.
    void RunOnWriter(const Context& ctx, FuncRef<void()> job);

    // Closes the idle connections now and the lent ones when they come back;
    // later statements fail.
    void Close();

    // Waits until every lent connection has come back (after Close: until
    // the last one is closed, so nothing of this pool touches its files any
    // more); false when `ctx` ended first.
    [[nodiscard]] bool WaitReturned(const Context& ctx);

    // At most `n` connections at once (0, as opened: no limit). A caller
    // beyond it waits for one to come back, as long as its context lasts; a
    // thread whose own transaction holds the last one is refused at once with
    // ErrTxOnSameThread instead of waiting for itself.
    void SetMaxOpen(size_t n);
    // Whether a connection is lent right now (a statement or a transaction
    // running on it).
    bool InUse();
    // Closes the pool only when no connection is lent, deciding under the
    // pool's own lock so that no caller takes one in between; false (and the
    // pool stays open) otherwise.
    bool CloseIfIdle();
    // Closes the idle connections past the `keep` used last. A burst leaves
    // one per request that ran at once, each holding its parsed schema and
    // cached pages; a quiet server needs few of them.
    void CloseIdle(size_t keep);

    // Holds the pool's writes back: a connection lent from now on refuses
    // to write (a write transaction, or a statement that would write) with
    // `why`, but one lent under a context of HoldersContext. Returns once
    // every connection lent before has come back, so that no write still
    // runs; throws the error of `ctx` when it ends first, and holds nothing
    // then. One hold at a time.
    void HoldWrites(const Context& ctx, std::exception_ptr why);
    // `ctx` marked as the one of who holds the writes back: the connections
    // lent under it write meanwhile.
    Context HoldersContext(const Context& ctx) const;
    // Lets the connections lent from now on write again.
    void ReleaseWrites();

    // Lends no connection until Resume: a caller waits for it at most the
    // busy timeout (and its context), then gets `why`. Returns once every
    // lent connection is back and every connection closed, when the pool
    // no longer has its files open, so that they may be replaced; false (and
    // the pool lends again) when `ctx` ends first.
    [[nodiscard]] bool Suspend(const Context& ctx, std::exception_ptr why);
    // Lends again, each connection opened anew on what is now at the pool's
    // name; with `broken`, refuses every caller with it instead.
    void Resume(std::exception_ptr broken = nullptr);

private:
    friend class Lease;
    friend class Tx;
    friend class WriterTurn;
    Pool(std::string name, ConnOptions options) : name_(std::move(name)), options_(options) {}
    // Take for a write transaction (`writer`) or anything else.
    Lease take(const Context& ctx, bool writer);
    // With mu_ held: the idle connection to lend, out of idle_, or nullptr.
    std::unique_ptr<Conn> takeIdleLocked(bool writer);
    void giveBack(std::unique_ptr<Conn> conn, bool discard, uint64_t hold);
    // Whether the calling thread holds an open transaction of this pool.
    // Called with mu_ held.
    bool heldByThisThread() const;
    // Throws ErrTxOnSameThread (and logs the mistake) when it does.
    void refuseNestedTx();
    void txEnded(std::thread::id thread);
    WriterTurn takeWriterTurn(const Context& ctx);
    void endWriterTurn() noexcept;
    // Counts one lent connection, lent under hold number `hold`, as back.
    // Called with mu_ held.
    void returnedLocked(uint64_t hold);
    void returnedOne(uint64_t hold);

    const std::string name_;
    const ConnOptions options_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Conn>> idle_;
    // The connection of the latest write transaction (only compared, never
    // followed). In WAL mode a connection drops its whole page cache when
    // another one has committed since its last transaction: write
    // transactions keep to this one, whose cache their commits leave valid,
    // and other work takes it only when no other connection is idle.
    const Conn* lastWriter_ = nullptr;
    // One entry per open transaction: the thread that began it.
    std::vector<std::thread::id> holders_;
    // Whether a write transaction has its turn; writers wait on turnFree_.
    bool writerTurn_ = false;
    std::condition_variable_any turnFree_;
    // Connections lent and not back yet.
    size_t lent_ = 0;
    std::condition_variable_any returned_;
    bool closed_ = false;
    size_t maxOpen_ = 0;
    // The writes held back (HoldWrites): what a connection lent meanwhile
    // answers a write with; null while they are not.
    std::exception_ptr heldWhy_;
    // How many holds began; a lease keeps the number of its lending.
    uint64_t holds_ = 0;
    // Connections lent before the latest hold and not back yet.
    size_t lentBefore_ = 0;
    // Suspend: no connection is lent; a caller meanwhile waits, then gets
    // suspendedWhy_. After a Resume with an error, every caller gets broken_.
    bool suspended_ = false;
    std::exception_ptr suspendedWhy_;
    std::exception_ptr broken_;

    // RunOnWriter's queue and thread. The thread starts with the first job
    // and ends with the pool; a job lives on its caller's stack until done.
    struct writerJob;
    void runWriter(std::stop_token stop);
    std::mutex writerMu_;
    std::condition_variable_any writerWork_;
    std::deque<writerJob*> writerQueue_;
    std::jthread writer_;  // last: stopped and joined before the queue goes
};

// Statements on a closed pool.
inline constexpr base::Sentinel ErrPoolClosed{"sqlite: la base de datos está cerrada"};
// Statements on a transaction that has committed or rolled back.
inline constexpr base::Sentinel ErrTxDone{"sqlite: la transacción ya terminó"};
// SQLite rolled the whole transaction back by itself (an interrupt, a full
// disk, an I/O error): nothing more may run in it, and it cannot commit.
inline constexpr base::Sentinel ErrTxAbandoned{"sqlite: SQLite deshizo la transacción: no puede continuar"};

// One transaction on one connection, used by one caller at a time.
// Savepoints let a nested part fail without taking the rest with it.
class Tx final : public DBTX {
public:
    ~Tx() override;

    // Throws ErrTxDone after the end, ErrTxAbandoned once SQLite rolled the
    // transaction back, and the transaction context's error once it ended.
    void Run(const Context& ctx, FuncRef<void(Conn&)> fn) override;

    // Commits. A transaction whose context ended, or that SQLite abandoned,
    // is rolled back instead and the reason thrown; a failed commit is rolled
    // back and its error thrown.
    void Commit();
    // Rolls back whatever is still open; never fails (a connection that
    // cannot roll back is closed instead of reused).
    void Rollback() noexcept;

    // Savepoints nest: each call of RollbackTo or Release closes the one
    // opened last.
    void Savepoint(const Context& ctx);
    // Undoes everything since the savepoint and closes it. When that is not
    // possible the transaction is marked abandoned.
    void RollbackTo() noexcept;
    // Keeps what was done since the savepoint and closes it.
    void Release(const Context& ctx);

private:
    friend class Pool;
    Tx(Lease lease, const Context& ctx, std::shared_ptr<Pool> pool, std::optional<WriterTurn> turn);
    void checkUsable();
    void finish(bool discard) noexcept;
    void rollbackLocked() noexcept;

    enum class State { Active, Abandoned, Done };

    std::recursive_mutex mu_;
    std::optional<Lease> lease_;
    Context ctx_;
    // Statements under the transaction's own context need no watch of their own.
    std::stop_token ctxStop_;
    std::optional<InterruptOnDone> whileOpen_;
    State state_ = State::Active;
    const std::shared_ptr<Pool> pool_;
    std::optional<WriterTurn> turn_;  // held until the commit or rollback is over
    const std::thread::id thread_;
};

}  // namespace qv::store::sqlite
