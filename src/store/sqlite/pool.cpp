#include "store/sqlite/pool.hpp"

#include <utility>

#include "base/format.hpp"

namespace qv::store::sqlite {

namespace {

// Idle connections a pool keeps open for the next statements; more are made
// when more callers run at once, and closed when they come back. Opening one
// costs far more than a short query, so the pool keeps enough for the
// requests a shop's devices send at once; an idle connection holds little
// memory until it reads.
constexpr size_t kMaxIdle = 16;

}  // namespace

const base::Error ErrPoolClosed = base::NewSentinel("sqlite: la base de datos está cerrada");
const base::Error ErrTxDone = base::NewSentinel("sqlite: la transacción ya terminó");
const base::Error ErrTxAbandoned =
    base::NewSentinel("sqlite: SQLite deshizo la transacción: no puede continuar");

// DBTX

int64_t DBTX::Exec(const Context& ctx, std::string_view sql, const Args& args) {
    int64_t changed = 0;
    Run(ctx, [&](Conn& conn) {
        Stmt stmt = conn.Prepare(sql);
        stmt.Bind(args);
        changed = stmt.Run();
    });
    return changed;
}

void DBTX::Query(const Context& ctx, std::string_view sql, const Args& args,
                 const std::function<void(const Row&)>& each) {
    Run(ctx, [&](Conn& conn) {
        Stmt stmt = conn.Prepare(sql);
        stmt.Bind(args);
        while (stmt.Step()) each(stmt.Current());
    });
}

void DBTX::QueryRow(const Context& ctx, std::string_view sql, const Args& args,
                    const std::function<void(const Row&)>& read) {
    bool found = false;
    Run(ctx, [&](Conn& conn) {
        Stmt stmt = conn.Prepare(sql);
        stmt.Bind(args);
        if (stmt.Step()) {
            read(stmt.Current());
            found = true;
        }
    });
    if (!found) throw ErrNoRows;
}

// Lease

Lease::~Lease() {
    if (conn_ == nullptr) return;
    bool discard = discard_ || !conn_->Autocommit();
    pool_->giveBack(std::move(conn_), discard);
}

void Lease::Run(const Context& ctx, const std::function<void(Conn&)>& fn) {
    RunWithContext(ctx, *conn_, fn);
}

// Pool

std::shared_ptr<Pool> Pool::Open(std::string name, ConnOptions options) {
    return std::shared_ptr<Pool>(new Pool(std::move(name), options));
}

Pool::~Pool() {
    // Connections close with their owners; nothing can fail here that a
    // caller could still act on.
    idle_.clear();
}

Lease Pool::Take(const Context& ctx) {
    if (ctx.Done()) std::rethrow_exception(ctx.Err());
    {
        std::lock_guard lock(mu_);
        if (closed_) throw ErrPoolClosed;
        ++lent_;
        if (!idle_.empty()) {
            std::unique_ptr<Conn> conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(shared_from_this(), std::move(conn));
        }
    }
    std::unique_ptr<Conn> conn;
    try {
        conn = Conn::Open(name_, options_);
    } catch (...) {
        returnedOne();
        throw;
    }
    return Lease(shared_from_this(), std::move(conn));
}

void Pool::returnedOne() {
    {
        std::lock_guard lock(mu_);
        --lent_;
    }
    returned_.notify_all();
}

void Pool::giveBack(std::unique_ptr<Conn> conn, bool discard) {
    {
        std::lock_guard lock(mu_);
        if (!discard && !closed_ && idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(conn));
            --lent_;
            returned_.notify_all();
            return;
        }
    }
    // Closing may meet an error only through misuse (statements left
    // unfinalised, which the connection finalises first); the connection is
    // gone either way.
    conn.reset();
    returnedOne();
}

bool Pool::WaitReturned(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(returned_, lock, [&] { return lent_ == 0; });
}

void Pool::Run(const Context& ctx, const std::function<void(Conn&)>& fn) {
    Lease lease = Take(ctx);
    lease.Run(ctx, fn);
}

std::shared_ptr<Tx> Pool::Begin(const Context& ctx, TxOptions options) {
    Lease lease = Take(ctx);
    lease.Run(ctx, [&](Conn& conn) { conn.ExecScript(options.readOnly ? "BEGIN" : "BEGIN IMMEDIATE"); });
    return std::shared_ptr<Tx>(new Tx(std::move(lease), ctx));
}

void Pool::Close() {
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        idle.swap(idle_);
    }
    std::exception_ptr first;
    for (auto& conn : idle) {
        try {
            conn->Close();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// Tx

Tx::Tx(Lease lease, const Context& ctx) : lease_(std::move(lease)), ctx_(ctx) {
    whileOpen_.emplace(ctx_, lease_->conn());
}

Tx::~Tx() {
    Rollback();
}

void Tx::checkUsable() {
    if (state_ == State::Done) throw ErrTxDone;
    if (state_ == State::Abandoned || lease_->conn().Autocommit()) {
        state_ = State::Abandoned;
        throw ErrTxAbandoned;
    }
    if (ctx_.Done()) std::rethrow_exception(ctx_.Err());
}

void Tx::Run(const Context& ctx, const std::function<void(Conn&)>& fn) {
    std::lock_guard lock(mu_);
    checkUsable();
    Conn& conn = lease_->conn();
    try {
        RunWithContext(ctx, conn, fn);
    } catch (...) {
        if (conn.Autocommit()) state_ = State::Abandoned;
        throw;
    }
}

void Tx::Commit() {
    std::lock_guard lock(mu_);
    try {
        checkUsable();
        RunWithContext(ctx_, lease_->conn(), [](Conn& conn) { conn.ExecScript("COMMIT"); });
    } catch (...) {
        rollbackLocked();
        throw;
    }
    finish(false);
}

void Tx::Rollback() noexcept {
    std::lock_guard lock(mu_);
    rollbackLocked();
}

void Tx::rollbackLocked() noexcept {
    if (state_ == State::Done) return;
    bool discard = false;
    Conn& conn = lease_->conn();
    if (!conn.Autocommit()) {
        try {
            conn.ExecScript("ROLLBACK");
        } catch (...) {
            // The connection stays inside a transaction it cannot end: it is
            // closed below, which ends the transaction without a commit.
            discard = true;
        }
    }
    finish(discard);
}

void Tx::finish(bool discard) noexcept {
    state_ = State::Done;
    whileOpen_.reset();
    if (discard) lease_->Discard();
    lease_.reset();
}

std::string Tx::Savepoint(const Context& ctx) {
    std::lock_guard lock(mu_);
    std::string name = base::Format("qv_sp_%d", ++savepoints_);
    Run(ctx, [&](Conn& conn) { conn.ExecScript("SAVEPOINT " + name); });
    return name;
}

void Tx::RollbackTo(const std::string& name) noexcept {
    std::lock_guard lock(mu_);
    if (state_ != State::Active) return;
    Conn& conn = lease_->conn();
    if (conn.Autocommit()) {
        state_ = State::Abandoned;
        return;
    }
    try {
        conn.ExecScript("ROLLBACK TO " + name);
        conn.ExecScript("RELEASE " + name);
    } catch (...) {
        // Writes that cannot be undone must not be committed with the rest.
        state_ = State::Abandoned;
    }
}

void Tx::Release(const Context& ctx, const std::string& name) {
    Run(ctx, [&](Conn& conn) { conn.ExecScript("RELEASE " + name); });
}

}  // namespace qv::store::sqlite
