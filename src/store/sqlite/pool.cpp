#include "store/sqlite/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"

namespace qv::store::sqlite {

namespace {

// Idle connections a pool keeps open for the next statements; more are made
// when more callers run at once, and closed when they come back. Opening one
// costs far more than a short query, so the pool keeps enough for the
// requests a shop's devices send at once; an idle connection holds little
// memory until it reads.
constexpr size_t kMaxIdle = 16;

// One savepoint name serves every level: each ROLLBACK TO and RELEASE acts
// on the innermost savepoint of that name, and the statements stay prepared.
constexpr std::string_view kSavepoint = "SAVEPOINT qv_sp";
constexpr std::string_view kRollbackToSavepoint = "ROLLBACK TO qv_sp";
constexpr std::string_view kReleaseSavepoint = "RELEASE qv_sp";

// Checkpoints. SQLite's automatic checkpoint runs inside the commit, while
// the transaction still holds its pool's writer turn, so every writer behind
// it waits for the copy. Our write connections only note that the
// write-ahead log reached the same size, and the thread that committed
// checkpoints once its turn is given back. Such a checkpoint may not finish
// while other writers keep committing (on a slow disk it never does), and
// the log grows; past kCheckpointInTurnFrames the commit checkpoints inside
// its turn, as SQLite would, so the next writer starts the log over.
constexpr int kCheckpointFrames = 1000;  // SQLite's own threshold
constexpr int kCheckpointInTurnFrames = 4 * kCheckpointFrames;

// The pool whose log is due for a checkpoint, noted on the committing thread.
thread_local const Pool* tCheckpointDue = nullptr;
// Set while a transaction gives its connection back: it checkpoints after
// its writer turn.
thread_local bool tEndingTx = false;
// The pool whose writer thread this is: its jobs leave their checkpoints to
// their callers, so that the next job need not wait for them.
thread_local const Pool* tWriterOf = nullptr;

// Marks the context of the one who holds a pool's writes back (HoldWrites):
// the connections lent under it write meanwhile.
constexpr base::ContextKey<const Pool*> kWritesHeldBy{"pool-writes-held-by"};

int noteWalSize(void* pool, sqlite3* db, const char* schema, int frames) {
    if (frames >= kCheckpointFrames && static_cast<const Pool*>(pool)->Options().truncateWal) {
        // One connection to the file: no reader holds the log, so the copy
        // finishes at once and the file is cut; when it cannot, the next
        // commit tries again.
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    } else if (frames >= kCheckpointInTurnFrames) {
        // What SQLite's own hook does; a busy checkpoint is tried again at the next commit.
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (frames >= kCheckpointFrames) {
        tCheckpointDue = static_cast<const Pool*>(pool);
    }
    return SQLITE_OK;
}

void checkpointIfDue(Pool& pool) noexcept {
    if (tCheckpointDue != &pool || tEndingTx || tWriterOf == &pool) return;
    tCheckpointDue = nullptr;
    try {
        Lease lease = pool.Take(Context());
        // A passive checkpoint neither waits nor holds up writers; busy only
        // means another connection checkpoints at the moment.
        (void)sqlite3_wal_checkpoint_v2(lease.conn().Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                        nullptr);
    } catch (...) {
        // A closed pool: its last connection checkpoints when it closes.
    }
}

}  // namespace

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

void DBTX::Query(const Context& ctx, std::string_view sql, const Args& args, FuncRef<void(const Row&)> each) {
    Run(ctx, [&](Conn& conn) {
        Stmt stmt = conn.Prepare(sql);
        stmt.Bind(args);
        while (stmt.Step()) each(stmt.Current());
    });
}

void DBTX::QueryRow(const Context& ctx, std::string_view sql, const Args& args,
                    FuncRef<void(const Row&)> read) {
    bool found = false;
    Run(ctx, [&](Conn& conn) {
        Stmt stmt = conn.Prepare(sql);
        stmt.Bind(args);
        if (stmt.Step()) {
            read(stmt.Current());
            found = true;
        }
    });
    if (!found) throw base::Error(ErrNoRows);
}

// Lease

Lease::~Lease() {
    if (conn_ == nullptr) return;
    bool discard = discard_ || !conn_->Autocommit();
    pool_->giveBack(std::move(conn_), discard, hold_);
    checkpointIfDue(*pool_);
}

void Lease::Run(const Context& ctx, FuncRef<void(Conn&)> fn) {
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

bool Pool::heldByThisThread() const {
    return std::find(holders_.begin(), holders_.end(), std::this_thread::get_id()) != holders_.end();
}

void Pool::txEnded(std::thread::id thread) {
    std::lock_guard lock(mu_);
    auto it = std::find(holders_.begin(), holders_.end(), thread);
    if (it != holders_.end()) holders_.erase(it);
}

WriterTurn::~WriterTurn() {
    if (pool_ != nullptr) pool_->endWriterTurn();
}

WriterTurn Pool::takeWriterTurn(const Context& ctx) {
    const auto wait = options_.writerWait.count() > 0 ? options_.writerWait : options_.busyTimeout;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mu_);
    if (!turnFree_.wait_until(lock, ctx.StopToken(), deadline, [&] { return !writerTurn_; })) {
        if (ctx.Done()) std::rethrow_exception(ctx.Err());
        // What SQLite itself answers after the busy timeout.
        throw SqliteError(SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY));
    }
    writerTurn_ = true;
    return WriterTurn(this);
}

void Pool::endWriterTurn() noexcept {
    {
        std::lock_guard lock(mu_);
        writerTurn_ = false;
    }
    turnFree_.notify_one();
}

Lease Pool::Take(const Context& ctx) {
    return take(ctx, false);
}

std::unique_ptr<Conn> Pool::takeIdleLocked(bool writer) {
    if (idle_.empty()) return nullptr;
    auto it = std::prev(idle_.end());
    if (writer) {
        auto last =
            std::find_if(idle_.begin(), idle_.end(), [&](const auto& c) { return c.get() == lastWriter_; });
        if (last != idle_.end()) it = last;
    } else if (it->get() == lastWriter_ && idle_.size() > 1) {
        --it;
    }
    std::unique_ptr<Conn> conn = std::move(*it);
    idle_.erase(it);
    return conn;
}

Lease Pool::take(const Context& ctx, bool writer) {
    if (ctx.Done()) std::rethrow_exception(ctx.Err());
    std::unique_ptr<Conn> conn;
    bool holder = false;
    std::exception_ptr held;
    uint64_t hold = 0;
    {
        std::unique_lock lock(mu_);
        holder = heldByThisThread();
        for (;;) {
            if (closed_) throw base::Error(ErrPoolClosed);
            if (suspended_) {
                // Bounded: a caller whose own lease the suspension waits for
                // must let go of it rather than wait for the suspension.
                const auto deadline = std::chrono::steady_clock::now() + options_.busyTimeout;
                if (!returned_.wait_until(lock, ctx.StopToken(), deadline,
                                          [&] { return closed_ || !suspended_; })) {
                    if (ctx.Done()) std::rethrow_exception(ctx.Err());
                    std::rethrow_exception(suspendedWhy_);
                }
                continue;
            }
            if (broken_) std::rethrow_exception(broken_);
            if (maxOpen_ > 0 && lent_ >= maxOpen_) {
                if (holder) throw base::Error(ErrTxOnSameThread);
                if (!ctx.Wait(returned_, lock, [&] { return closed_ || suspended_ || lent_ < maxOpen_; })) {
                    std::rethrow_exception(ctx.Err());
                }
                continue;
            }
            break;
        }
        ++lent_;
        hold = holds_;
        const Pool* const* heldBy = ctx.Value(kWritesHeldBy);
        if (heldWhy_ && (heldBy == nullptr || *heldBy != this)) held = heldWhy_;
        conn = takeIdleLocked(writer);
    }
    if (conn == nullptr) {
        try {
            conn = Conn::Open(name_, options_);
            if (options_.storeSettings && !options_.readOnly)
                sqlite3_wal_hook(conn->Handle(), noteWalSize, this);
        } catch (...) {
            returnedOne(hold);
            throw;
        }
    }
    if (writer) {
        std::lock_guard lock(mu_);
        lastWriter_ = conn.get();
    }
    // A read beside one's own transaction sees what was committed; a write
    // would wait for that transaction's write lock.
    conn->RefuseWrites(holder, std::move(held));
    return Lease(shared_from_this(), std::move(conn), hold);
}

void Pool::returnedLocked(uint64_t hold) {
    --lent_;
    if (hold != holds_ && lentBefore_ > 0) --lentBefore_;
}

void Pool::returnedOne(uint64_t hold) {
    {
        std::lock_guard lock(mu_);
        returnedLocked(hold);
    }
    returned_.notify_all();
}

void Pool::giveBack(std::unique_ptr<Conn> conn, bool discard, uint64_t hold) {
    {
        std::lock_guard lock(mu_);
        if (!discard && !closed_ && !suspended_ && idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(conn));
            returnedLocked(hold);
            returned_.notify_all();
            return;
        }
        if (conn.get() == lastWriter_) lastWriter_ = nullptr;
    }
    // Closing may meet an error only through misuse (statements left
    // unfinalised, which the connection finalises first); the connection is
    // gone either way.
    conn.reset();
    returnedOne(hold);
}

void Pool::SetMaxOpen(size_t n) {
    {
        std::lock_guard lock(mu_);
        maxOpen_ = n;
    }
    returned_.notify_all();
}

bool Pool::InUse() {
    std::lock_guard lock(mu_);
    return lent_ > 0;
}

bool Pool::CloseIfIdle() {
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(mu_);
        if (lent_ > 0) return false;
        closed_ = true;
        lastWriter_ = nullptr;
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
    return true;
}

void Pool::CloseIdle(size_t keep) {
    std::vector<std::unique_ptr<Conn>> surplus;
    {
        std::lock_guard lock(mu_);
        if (idle_.size() <= keep) return;
        // Take reuses from the back: the front ones waited longest. The
        // writers' connection stays among those kept.
        auto end = idle_.begin() + static_cast<std::ptrdiff_t>(idle_.size() - keep);
        auto writer = std::find_if(idle_.begin(), end, [&](const auto& c) { return c.get() == lastWriter_; });
        if (writer != end) {
            if (keep > 0) {
                std::iter_swap(writer, end);
            } else {
                lastWriter_ = nullptr;
            }
        }
        surplus.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(end));
        idle_.erase(idle_.begin(), end);
    }
    // Closed outside the lock, as giveBack closes a surplus connection.
}

bool Pool::WaitReturned(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.Wait(returned_, lock, [&] { return lent_ == 0; });
}

void Pool::HoldWrites(const Context& ctx, std::exception_ptr why) {
    std::unique_lock lock(mu_);
    heldWhy_ = std::move(why);
    ++holds_;
    lentBefore_ = lent_;
    if (!ctx.Wait(returned_, lock, [&] { return lentBefore_ == 0 || closed_; })) {
        heldWhy_ = nullptr;
        std::rethrow_exception(ctx.Err());
    }
}

Context Pool::HoldersContext(const Context& ctx) const {
    return base::WithValue(ctx, kWritesHeldBy, static_cast<const Pool*>(this));
}

void Pool::ReleaseWrites() {
    std::lock_guard lock(mu_);
    heldWhy_ = nullptr;
}

bool Pool::Suspend(const Context& ctx, std::exception_ptr why) {
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::unique_lock lock(mu_);
        suspended_ = true;
        suspendedWhy_ = std::move(why);
        // Given back meanwhile, a connection is closed rather than kept idle.
        idle.swap(idle_);
        lastWriter_ = nullptr;
        if (!ctx.Wait(returned_, lock, [&] { return lent_ == 0; })) {
            suspended_ = false;
            lock.unlock();
            returned_.notify_all();
            return false;
        }
    }
    // Closed outside the lock; a connection that wrote nothing since its
    // last commit loses nothing whatever closing says.
    idle.clear();
    return true;
}

void Pool::Resume(std::exception_ptr broken) {
    {
        std::lock_guard lock(mu_);
        suspended_ = false;
        broken_ = std::move(broken);
    }
    returned_.notify_all();
}

void Pool::Run(const Context& ctx, FuncRef<void(Conn&)> fn) {
    Lease lease = Take(ctx);
    lease.Run(ctx, fn);
}

void Pool::refuseNestedTx() {
    std::lock_guard lock(mu_);
    if (heldByThisThread()) {
        // The caller asked the store it took a transaction of instead of
        // the transaction's store: a mistake in the program.
        base::Logf(
            "sqlite: error de programación: otra transacción de %s dentro de una transacción del mismo "
            "hilo",
            name_);
        throw base::Error(ErrTxOnSameThread);
    }
}

std::shared_ptr<Tx> Pool::Begin(const Context& ctx, TxOptions options) {
    refuseNestedTx();
    std::optional<WriterTurn> turn;
    if (!options.readOnly) turn.emplace(takeWriterTurn(ctx));
    Lease lease = take(ctx, !options.readOnly);
    if (!options.readOnly) lease.conn().CheckNotHeld();
    lease.Run(ctx, [&](Conn& conn) { conn.Exec(options.readOnly ? "BEGIN" : "BEGIN IMMEDIATE"); });
    return std::shared_ptr<Tx>(new Tx(std::move(lease), ctx, shared_from_this(), std::move(turn)));
}

struct Pool::writerJob {
    FuncRef<void()> fn;
    std::condition_variable_any done;
    bool started = false;
    bool finished = false;
    bool checkpointDue = false;
    std::exception_ptr err;
};

void Pool::RunOnWriter(const Context& ctx, FuncRef<void()> job) {
    if (tWriterOf == this) {
        job();
        return;
    }
    refuseNestedTx();
    if (ctx.Done()) std::rethrow_exception(ctx.Err());
    writerJob j{job};
    {
        std::unique_lock lock(writerMu_);
        if (!writer_.joinable()) writer_ = std::jthread([this](std::stop_token stop) { runWriter(stop); });
        writerQueue_.push_back(&j);
        writerWork_.notify_one();
        const auto deadline = std::chrono::steady_clock::now() + options_.busyTimeout;
        if (!j.done.wait_until(lock, ctx.StopToken(), deadline, [&] { return j.finished; })) {
            if (!j.started) {
                writerQueue_.erase(std::find(writerQueue_.begin(), writerQueue_.end(), &j));
                if (ctx.Done()) std::rethrow_exception(ctx.Err());
                // What waiting for the turn answers after the busy timeout.
                throw SqliteError(SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY));
            }
            // Started: the job itself answers to the context; it uses this
            // stack until it ends.
            j.done.wait(lock, [&] { return j.finished; });
        }
    }
    if (j.checkpointDue) {
        tCheckpointDue = this;
        checkpointIfDue(*this);
    }
    if (j.err) std::rethrow_exception(j.err);
}

void Pool::runWriter(std::stop_token stop) {
    tWriterOf = this;
    std::unique_lock lock(writerMu_);
    while (writerWork_.wait(lock, stop, [&] { return !writerQueue_.empty(); })) {
        writerJob* j = writerQueue_.front();
        writerQueue_.pop_front();
        j->started = true;
        lock.unlock();
        try {
            j->fn();
        } catch (...) {
            j->err = std::current_exception();
        }
        const bool due = tCheckpointDue == this;
        if (due) tCheckpointDue = nullptr;
        lock.lock();
        j->checkpointDue = due;
        j->finished = true;
        // Under the lock: the caller cannot see `finished` and leave, taking
        // `done` with it, before the notification.
        j->done.notify_one();
    }
}

void Pool::Close() {
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        lastWriter_ = nullptr;
        idle.swap(idle_);
    }
    returned_.notify_all();  // callers waiting for a connection learn of the close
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

Tx::Tx(Lease lease, const Context& ctx, std::shared_ptr<Pool> pool, std::optional<WriterTurn> turn)
    : lease_(std::move(lease)),
      ctx_(ctx),
      ctxStop_(ctx_.StopToken()),
      pool_(std::move(pool)),
      turn_(std::move(turn)),
      thread_(std::this_thread::get_id()) {
    if (ctxStop_.stop_possible()) whileOpen_.emplace(ctx_, lease_->conn());
    std::lock_guard lock(pool_->mu_);
    pool_->holders_.push_back(thread_);
}

Tx::~Tx() {
    Rollback();
}

void Tx::checkUsable() {
    if (state_ == State::Done) throw base::Error(ErrTxDone);
    if (state_ == State::Abandoned || lease_->conn().Autocommit()) {
        state_ = State::Abandoned;
        throw base::Error(ErrTxAbandoned);
    }
    if (ctx_.Done()) std::rethrow_exception(ctx_.Err());
}

void Tx::Run(const Context& ctx, FuncRef<void(Conn&)> fn) {
    std::lock_guard lock(mu_);
    checkUsable();
    Conn& conn = lease_->conn();
    try {
        RunWithContext(ctx, conn, fn, ctxStop_.stop_possible() && ctx.StopToken() == ctxStop_);
    } catch (...) {
        if (conn.Autocommit()) state_ = State::Abandoned;
        throw;
    }
}

void Tx::Commit() {
    std::lock_guard lock(mu_);
    try {
        checkUsable();
        RunWithContext(
            ctx_, lease_->conn(), [](Conn& conn) { conn.Exec("COMMIT"); }, true);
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
            conn.Exec("ROLLBACK");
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
    tEndingTx = true;
    lease_.reset();
    tEndingTx = false;
    turn_.reset();
    pool_->txEnded(thread_);
    checkpointIfDue(*pool_);
}

void Tx::Savepoint(const Context& ctx) {
    Run(ctx, [](Conn& conn) { conn.Exec(kSavepoint); });
}

void Tx::RollbackTo() noexcept {
    std::lock_guard lock(mu_);
    if (state_ != State::Active) return;
    Conn& conn = lease_->conn();
    if (conn.Autocommit()) {
        state_ = State::Abandoned;
        return;
    }
    try {
        conn.Exec(kRollbackToSavepoint);
        conn.Exec(kReleaseSavepoint);
    } catch (...) {
        // Writes that cannot be undone must not be committed with the rest.
        state_ = State::Abandoned;
    }
}

void Tx::Release(const Context& ctx) {
    Run(ctx, [](Conn& conn) { conn.Exec(kReleaseSavepoint); });
}

}  // namespace qv::store::sqlite
