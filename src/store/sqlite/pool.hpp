#pragma once

// Connection pools and transactions over our SQLite connections, and DBTX:
// what statements run on, either a pool (each statement borrows a connection)
// or one transaction.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    virtual void Run(const Context& ctx, const std::function<void(Conn&)>& fn) = 0;

    // Executes one statement; the number of rows it changed.
    int64_t Exec(const Context& ctx, std::string_view sql, const Args& args = {});
    // Runs a query and hands every row to `each`.
    void Query(const Context& ctx, std::string_view sql, const Args& args,
               const std::function<void(const Row&)>& each);
    // Runs a query and hands its first row to `read`; throws ErrNoRows when there is none.
    void QueryRow(const Context& ctx, std::string_view sql, const Args& args,
                  const std::function<void(const Row&)>& read);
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
    void Run(const Context& ctx, const std::function<void(Conn&)>& fn) override;

    // Closes the connection at the end of the lease instead of returning it:
    // for a connection whose state (pragmas, an open transaction) is unknown.
    void Discard() { discard_ = true; }

private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conn> conn_;
    bool discard_ = false;
};

struct TxOptions {
    // Begins with "BEGIN" (a consistent view for several reads) instead of
    // "BEGIN IMMEDIATE" (the write lock from the start).
    bool readOnly = false;
};

class Tx;

// Connections to one database file, made when a statement needs one; each
// new connection applies the options before its first statement.
class Pool final : public DBTX, public std::enable_shared_from_this<Pool> {
public:
    // Opens nothing yet: the file is opened (and created, unless read-only)
    // by the first statement.
    static std::shared_ptr<Pool> Open(std::string name, ConnOptions options = {});
    ~Pool() override;

    const std::string& Name() const { return name_; }

    void Run(const Context& ctx, const std::function<void(Conn&)>& fn) override;

    // A connection for the caller alone, for work that must stay on one connection.
    Lease Take(const Context& ctx);

    // Begins a transaction on a connection of its own. The transaction is
    // bound to `ctx`: when it ends, the running statement is interrupted and
    // the transaction can only roll back. Throws SQLite's error (busy after
    // the busy timeout) when it cannot begin.
    std::shared_ptr<Tx> Begin(const Context& ctx, TxOptions options = {});

    // Closes the idle connections now and the lent ones when they come back;
    // later statements fail.
    void Close();

    // Waits until every lent connection has come back (after Close: until
    // the last one is closed, so nothing of this pool touches its files any
    // more); false when `ctx` ended first.
    [[nodiscard]] bool WaitReturned(const Context& ctx);

private:
    friend class Lease;
    Pool(std::string name, ConnOptions options) : name_(std::move(name)), options_(options) {}
    void giveBack(std::unique_ptr<Conn> conn, bool discard);
    // Counts one lent connection as back.
    void returnedOne();

    const std::string name_;
    const ConnOptions options_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Conn>> idle_;
    // Connections lent and not back yet.
    size_t lent_ = 0;
    std::condition_variable_any returned_;
    bool closed_ = false;
};

// Statements on a closed pool.
extern const base::Error ErrPoolClosed;  // "sqlite: la base de datos está cerrada"
// Statements on a transaction that has committed or rolled back.
extern const base::Error ErrTxDone;  // "sqlite: la transacción ya terminó"
// SQLite rolled the whole transaction back by itself (an interrupt, a full
// disk, an I/O error): nothing more may run in it, and it cannot commit.
extern const base::Error ErrTxAbandoned;  // "sqlite: SQLite deshizo la transacción: no puede continuar"

// One transaction on one connection, used by one caller at a time.
// Savepoints let a nested part fail without taking the rest with it.
class Tx final : public DBTX {
public:
    ~Tx() override;

    // Throws ErrTxDone after the end, ErrTxAbandoned once SQLite rolled the
    // transaction back, and the transaction context's error once it ended.
    void Run(const Context& ctx, const std::function<void(Conn&)>& fn) override;

    // Commits. A transaction whose context ended, or that SQLite abandoned,
    // is rolled back instead and the reason thrown; a failed commit is rolled
    // back and its error thrown.
    void Commit();
    // Rolls back whatever is still open; never fails (a connection that
    // cannot roll back is closed instead of reused).
    void Rollback() noexcept;

    // Opens a savepoint and returns its name.
    std::string Savepoint(const Context& ctx);
    // Undoes everything since the savepoint and closes it. When that is not
    // possible the transaction is marked abandoned.
    void RollbackTo(const std::string& name) noexcept;
    // Keeps what was done since the savepoint and closes it.
    void Release(const Context& ctx, const std::string& name);

private:
    friend class Pool;
    Tx(Lease lease, const Context& ctx);
    void checkUsable();
    void finish(bool discard) noexcept;
    void rollbackLocked() noexcept;

    enum class State { Active, Abandoned, Done };

    std::recursive_mutex mu_;
    std::optional<Lease> lease_;
    Context ctx_;
    std::optional<InterruptOnDone> whileOpen_;
    State state_ = State::Active;
    int savepoints_ = 0;
};

}  // namespace qv::store::sqlite
