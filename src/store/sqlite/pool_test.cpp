/*
 * Runs the connection pool against real database files: settings of new connections, prepared
 * statements, write locks, interruption, closing, the choice of the idle connection to lend, held
 * writes and a file replaced under a suspended pool. Each test opens its pool into the fixture's
 * pool_, which the teardown closes. Where a test needs a writer the pool knows nothing of, it
 * opens a raw connection to the same path, so the conflict arises in SQLite and not in the pool's
 * own turns. Scopes and resets matter here: the end of a lease gives its connection back, and many
 * checks depend on that moment.
 */
#include "store/sqlite/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "base/test_thread.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;

class PoolTest : public TempDirTest {
protected:
    // Closes the pool before the base fixture's teardown, while the test's leases are already
    // gone. A test that closed its pool itself gets a second Close here; one that reset the
    // pointer is skipped.
    void TearDown() override {
        if (pool_) pool_->Close();
        TempDirTest::TearDown();
    }
    std::shared_ptr<Pool> pool_;
};

int64_t pragma(DBTX& db, const std::string& name) {
    int64_t v = -1;
    db.QueryRow(Context(), "PRAGMA " + name, {}, [&](const Row& row) { v = row.Int64(0); });
    return v;
}

TEST_F(PoolTest, EveryNewConnectionAppliesTheStoreSettings) {
    std::string path = Path("a.db");
    pool_ = Pool::Open(path);
    EXPECT_FALSE(fs::exists(path)) << "the file is made by the first statement";

    // Two connections at once: both were made by the pool.
    Lease first = pool_->Take(Context());
    // The first connection is still lent, so the pool has to open another one for this lease.
    Lease second = pool_->Take(Context());
    for (Lease* lease : {&first, &second}) {
        // Foreign keys and the busy timeout belong to a connection and not to the file, so each
        // connection must have set them itself.
        EXPECT_EQ(pragma(*lease, "foreign_keys"), 1);
        EXPECT_EQ(pragma(*lease, "busy_timeout"), 5000);
        std::string mode;
        lease->QueryRow(Context(), "PRAGMA journal_mode", {}, [&](const Row& row) { mode = row.Text(0); });
        EXPECT_EQ(mode, "wal");
    }
    // Extended result codes: a unique failure is told apart from other constraints.
    first.Exec(Context(), "CREATE TABLE t (id TEXT PRIMARY KEY, u TEXT UNIQUE)");
    // Only u repeats; the primary key differs, so the failure can come from nothing but the UNIQUE
    // column.
    first.Exec(Context(), "INSERT INTO t VALUES ('a', 'x')");
    try {
        first.Exec(Context(), "INSERT INTO t VALUES ('b', 'x')");
        FAIL();
    } catch (const SqliteError& e) {
        // The extended code is 19 | (8 << 8) = 2067. Plain result codes would give 19 for every
        // kind of constraint.
        EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(e.Text(), "UNIQUE constraint failed: t.u");
    }
    // WAL mode is recorded in the database file, so a connection made outside the pool sees it as
    // well.
    EXPECT_EQ(Text(*RawConn(path, true), "PRAGMA journal_mode"), "wal");
}

TEST_F(PoolTest, StatementsArePreparedOnceAndValuesBoundByType) {
    pool_ = Pool::Open(Path("a.db"));
    Lease lease = pool_->Take(Context());
    // Walks SQLite's own list of the statements that exist on this connection. Prepared statements
    // belong to one connection, which is why the test stays on a single lease.
    auto prepared = [&] {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(lease.conn().Handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(lease.conn().Handle(), s)) {
            ++n;
        }
        return n;
    };
    // Columns without a declared type convert nothing, so typeof shows the type that was really
    // bound.
    lease.Exec(Context(), "CREATE TABLE v (a, b, c, d, e)");
    // Only the difference from this count matters: opening the connection and creating the table
    // may have left statements of their own.
    int base = prepared();
    const std::string insert = "INSERT INTO v VALUES (?, ?, ?, ?, ?)";
    // The explicit length 2 keeps the zero byte, at which a plain C string would end. The text has
    // six bytes in UTF-8, but length() counts characters in text, hence 5 and 2 below.
    lease.Exec(Context(), insert, {int64_t{7}, 1.5, "héllo", Bytes(std::string("\0\xff", 2)), nullptr});
    // An empty string must stay text and empty Bytes a blob, both of length 0; only the null
    // wrapper without a value becomes NULL. The bool arrives as an integer.
    lease.Exec(Context(), insert, {NullInt64(), NullString("x"), std::string(), Bytes(), true});
    EXPECT_EQ(prepared(), base + 1) << "the second run reuses the prepared statement";

    EXPECT_EQ(
        Rows(lease.conn(),
             "SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), length(c), "
             "length(d) FROM v ORDER BY rowid"),
        (std::vector<std::string>{"integer|real|text|blob|null|5|2", "null|text|text|blob|integer|0|0"}));

    // Text and blob come back as they went in, quotes and all: nothing is spliced.
    std::string tricky = "it's'); DROP TABLE v; --";
    lease.Exec(Context(), "INSERT INTO v (a) VALUES (?)", {tricky});
    std::string back;
    lease.QueryRow(Context(), "SELECT a FROM v WHERE a = ?", {tricky},
                   [&](const Row& row) { back = row.Text(0); });
    EXPECT_EQ(back, tricky);

    // SQLite itself treats unbound parameters as NULL and would insert the row, so the count has
    // to be checked before the statement runs.
    EXPECT_THROW(lease.Exec(Context(), insert, {int64_t{1}}), base::Error) << "too few arguments";
    EXPECT_THROW(lease.QueryRow(Context(), "SELECT a FROM v WHERE 0", {}, [](const Row&) {}), base::Error);
}

TEST_F(PoolTest, AWriteMeetingAnotherWritersLockFailsAfterTheBusyTimeout) {
    std::string path = Path("a.db");
    ConnOptions options;
    // Keeps the expected failures short; each would otherwise wait the 5000 ms of the default
    // settings.
    options.busyTimeout = std::chrono::milliseconds(20);
    pool_ = Pool::Open(path, options);
    pool_->Exec(Context(), "CREATE TABLE t (x)");

    // This lock holder is outside the pool, so Begin gets its turn among the pool's writers and
    // then fails on SQLite's lock.
    auto holder = RawConn(path);
    holder->ExecScript("BEGIN IMMEDIATE");
    try {
        pool_->Begin(Context());
        FAIL() << "the write lock is taken";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.Primary(), SQLITE_BUSY);
    }
    // A single statement needs the write lock too, although it begins no transaction explicitly.
    EXPECT_THROW(pool_->Exec(Context(), "INSERT INTO t VALUES (1)"), SqliteError);
    // Readers are not blocked by the writer (WAL).
    EXPECT_EQ(pragma(*pool_, "user_version"), 0);
    holder->ExecScript("ROLLBACK");
    // Succeeds only if the two failures left no lock or open transaction behind in the pool.
    pool_->Exec(Context(), "INSERT INTO t VALUES (1)");
}

TEST_F(PoolTest, WriteTransactionsTakeTheLockAtBeginReadOnlyOnesDoNot) {
    std::string path = Path("a.db");
    pool_ = Pool::Open(path);
    pool_->Exec(Context(), "CREATE TABLE t (x)");
    auto other = RawConn(path);
    {
        auto reading = pool_->Begin(Context(), {.readOnly = true});
        // ExecScript would throw here and fail the test if the reading transaction held the write
        // lock.
        other->ExecScript("BEGIN IMMEDIATE; ROLLBACK");
        reading->Commit();
    }
    // No statement runs in this transaction before the check, so the lock can only come from Begin
    // itself.
    auto writing = pool_->Begin(Context());
    try {
        other->ExecScript("BEGIN IMMEDIATE");
        FAIL() << "BEGIN IMMEDIATE took the write lock";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.Primary(), SQLITE_BUSY);
    }
    writing->Rollback();
}

// A SQL function that ends a context when called with 1000, so a long query
// is interrupted in its middle without any waiting.
void cancelAt(sqlite3_context* ctx, int, sqlite3_value** args) {
    // The user data is the address of the test's own cancel function, which must still exist
    // whenever the query runs. The cancel happens on the thread that is stepping the query.
    if (sqlite3_value_int64(args[0]) == 1000) (*static_cast<base::CancelFunc*>(sqlite3_user_data(ctx)))();
    // A true result keeps the row, so the count goes on until SQLite notices the interrupt.
    sqlite3_result_int(ctx, 1);
}

// COUNT gives its row only after the last of 100000000 values, so a cancel at 1000 lands long
// before the end. Without an interrupt the statement would finish normally and the test would
// reach its FAIL.
constexpr const char* kLongQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
    "SELECT COUNT(*) FROM c WHERE cancel_at(x)";

TEST_F(PoolTest, EndingTheContextInterruptsTheRunningStatement) {
    pool_ = Pool::Open(Path("a.db"));
    auto [ctx, cancel] = base::WithCancel(Context());
    Lease lease = pool_->Take(Context());
    // SQL functions are registered per connection, so the query has to run on this same lease. The
    // lease was taken under another context, and so outlasts the cancel.
    sqlite3_create_function(lease.conn().Handle(), "cancel_at", 1, SQLITE_UTF8, &cancel, cancelAt, nullptr,
                            nullptr);
    try {
        lease.Exec(ctx, kLongQuery);
        FAIL() << "the query must be interrupted";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.Primary(), SQLITE_INTERRUPT);
        EXPECT_TRUE(base::Is(e, base::Canceled)) << "the context's error travels with it";
    }
    // The connection serves the next caller; an ended context fails before running.
    EXPECT_EQ(pragma(lease, "foreign_keys"), 1);
    EXPECT_THROW(lease.Exec(ctx, "SELECT 1"), base::Error);
    try {
        pool_->Exec(ctx, "SELECT 1");
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, base::Canceled));
    }
}

TEST_F(PoolTest, ClosingAfterAnInterruptedStatementMergesTheLogIntoTheFile) {
    const std::string path = Path("a.db");
    pool_ = Pool::Open(path);
    pool_->Exec(Context(), "CREATE TABLE t (v INTEGER)");
    pool_->Exec(Context(), "INSERT INTO t VALUES (1)");
    // The log exists while the pool keeps its connection open, even idle. Without this check its
    // absence at the end would prove nothing.
    ASSERT_TRUE(fs::exists(path + "-wal"));
    {
        // The pool's only connection is interrupted and goes back idle.
        auto [ctx, cancel] = base::WithCancel(Context());
        // The scope ends this lease before Close, which closes idle connections at once but lent
        // ones only when they return.
        Lease lease = pool_->Take(Context());
        sqlite3_create_function(lease.conn().Handle(), "cancel_at", 1, SQLITE_UTF8, &cancel, cancelAt,
                                nullptr, nullptr);
        EXPECT_THROW(lease.Exec(ctx, kLongQuery), SqliteError);
    }
    // SQLite merges and removes the log when the last connection closes, which cannot complete
    // while a statement on it is not finalized.
    pool_->Close();
    EXPECT_FALSE(fs::exists(path + "-wal"));
    // Opened only after the log was checked: another open connection would have kept the pool's
    // from being the last.
    EXPECT_EQ(Text(*RawConn(path, true), "SELECT COUNT(*) FROM t"), "1");
}

TEST_F(PoolTest, AClosedPoolRefusesStatements) {
    pool_ = Pool::Open(Path("a.db"));
    // Makes the pool open a connection, so that Close has an idle one to deal with.
    pool_->Exec(Context(), "SELECT 1");
    pool_->Close();
    try {
        pool_->Exec(Context(), "SELECT 1");
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, ErrPoolClosed));
    }
    // Drops the last reference, so the destructor runs on a pool already closed and the teardown
    // finds null.
    pool_.reset();
}

TEST_F(PoolTest, ClosingIdleConnectionsKeepsTheOneGivenBackLast) {
    pool_ = Pool::Open(Path("a.db"));
    // A burst of three at once, each connection marked by a table of its own.
    {
        std::vector<Lease> burst;
        for (int64_t i = 0; i < 3; ++i) {
            burst.push_back(pool_->Take(Context()));
            // A temporary table is visible only to the connection that made it and vanishes with
            // it, which makes it a mark for telling connections apart.
            burst.back().Exec(Context(), "CREATE TEMP TABLE mark (n INTEGER)");
            burst.back().Exec(Context(), "INSERT INTO mark VALUES (?)", {i});
        }
    }  // given back in order: 0, 1, 2
    pool_->CloseIdle(1);

    // The leases are kept together so that each Take yields a different connection: the one kept
    // idle and two new ones.
    std::vector<Lease> again;
    std::vector<int64_t> marks;
    for (int i = 0; i < 3; ++i) {
        again.push_back(pool_->Take(Context()));
        Lease& lease = again.back();
        int64_t marked = 0;
        // Asks the connection's own temporary schema first, because selecting from mark on an
        // unmarked connection would be an error.
        lease.QueryRow(Context(), "SELECT count(*) FROM sqlite_temp_master WHERE name = 'mark'", {},
                       [&](const Row& row) { marked = row.Int64(0); });
        if (marked == 0) continue;
        lease.QueryRow(Context(), "SELECT n FROM mark", {},
                       [&](const Row& row) { marks.push_back(row.Int64(0)); });
    }
    EXPECT_EQ(marks, std::vector<int64_t>{2}) << "only the last one back stays open";
}

TEST_F(PoolTest, WriteTransactionsKeepToOneConnectionThatOtherWorkTakesLast) {
    pool_ = Pool::Open(Path("a.db"));
    pool_->Exec(Context(), "CREATE TABLE t (n INTEGER)");
    // Recognizes the writers' connection by the temporary table that the first write transaction
    // below creates on it.
    auto isWriters = [](DBTX& db) {
        int64_t n = 0;
        db.QueryRow(Context(), "SELECT count(*) FROM sqlite_temp_master WHERE name = 'writers'", {},
                    [&](const Row& row) { n = row.Int64(0); });
        return n == 1;
    };
    {
        // Holding both at once forces a second connection; one after the other would reuse the
        // same one.
        Lease a = pool_->Take(Context());
        Lease b = pool_->Take(Context());
    }  // two idle connections
    {
        auto tx = pool_->Begin(Context());
        tx->Exec(Context(), "CREATE TEMP TABLE writers (n INTEGER)");
        tx->Exec(Context(), "INSERT INTO t VALUES (1)");
        tx->Commit();
    }
    {
        // Given back last, yet another idle connection is lent first.
        Lease first = pool_->Take(Context());
        EXPECT_FALSE(isWriters(first));
        Lease second = pool_->Take(Context());
        EXPECT_TRUE(isWriters(second)) << "the only one idle";
    }
    // The block above ended its leases in reverse order, so the writers' connection came back
    // first and the other last. Choosing the latest one back would therefore pick the wrong one.
    for (int i = 0; i < 2; ++i) {
        auto tx = pool_->Begin(Context());
        EXPECT_TRUE(isWriters(*tx)) << "write " << i;
        tx->Exec(Context(), "INSERT INTO t VALUES (2)");
        tx->Commit();
    }
    // A read-only transaction counts as other work and so leaves the writers' connection alone
    // while another is idle.
    auto reading = pool_->Begin(Context(), TxOptions{.readOnly = true});
    EXPECT_FALSE(isWriters(*reading));
    reading->Commit();
}

// A hold lets the writes already running end, among them a transaction
// lent before it, and only then returns; from then on every connection
// lent refuses to write with the hold's error, a statement or a write
// transaction alike, but reads, and the holder's own writes, go on.
TEST_F(PoolTest, HeldWritesLetTheRunningOnesEndAndRefuseTheOthers) {
    pool_ = Pool::Open(Path("a.db"));
    pool_->Exec(Context(), "CREATE TABLE t (x)");
    const auto why = std::make_exception_ptr(base::Error("retenidas"));
    // Tells whether the hold has begun. Each probe takes a new lease, because a connection lent
    // before the hold goes on being allowed to write.
    auto held = [&] { return !ErrorOf([&] { pool_->Take(Context()).conn().CheckNotHeld(); }).empty(); };

    auto before = pool_->Begin(Context());
    before->Exec(Context(), "INSERT INTO t VALUES (1)");
    // Needs a thread of its own: HoldWrites blocks until the transaction above has given its
    // connection back.
    base::testing::TestThread holding([&] { pool_->HoldWrites(Context(), why); });
    while (!held()) std::this_thread::yield();
    // Runs only once the hold is seen to be in force, which proves that a transaction lent earlier
    // can still commit.
    before->Commit();
    before.reset();
    holding.join();

    EXPECT_EQ(Scalar(pool_->Take(Context()).conn(), "SELECT COUNT(*) FROM t"), 1);
    EXPECT_EQ(ErrorOf([&] { pool_->Exec(Context(), "INSERT INTO t VALUES (2)"); }), "retenidas");
    EXPECT_EQ(ErrorOf([&] { pool_->Begin(Context()); }), "retenidas");
    const Context own = pool_->HoldersContext(Context());
    pool_->Exec(own, "INSERT INTO t VALUES (3)");
    pool_->Begin(own)->Commit();
    // Rows 1 and 3: the refused insert of 2 left nothing, and the holder's own went through.
    EXPECT_EQ(Scalar(pool_->Take(Context()).conn(), "SELECT COUNT(*) FROM t"), 2);

    pool_->ReleaseWrites();
    pool_->Exec(Context(), "INSERT INTO t VALUES (4)");
    EXPECT_EQ(Scalar(pool_->Take(Context()).conn(), "SELECT COUNT(*) FROM t"), 3);

    // A hold whose context ends before the writes running do holds nothing.
    auto running = pool_->Begin(Context());
    auto [ended, cancel] = base::WithCancel(Context());
    cancel();
    // The running transaction still has its connection and the context has already ended, so the
    // hold cannot be completed.
    EXPECT_EQ(ErrorOf([&] { pool_->HoldWrites(ended, why); }), "context canceled");
    // Frees the write lock first, so the insert below can fail only if the hold was left in place.
    running->Commit();
    pool_->Exec(Context(), "INSERT INTO t VALUES (5)");
}

// Suspended, a pool lends nothing and closes every connection once the
// lent ones are back, so that the file at its name may be replaced; the
// next connections open what is there then. A caller meanwhile waits at
// most the busy timeout; a pool resumed broken refuses everybody.
TEST_F(PoolTest, ASuspendedPoolReopensWhatIsAtItsNameWhenResumed) {
    const std::string path = Path("a.db");
    ConnOptions options;
    // Bounds how long each read waits while the pool is suspended.
    options.busyTimeout = std::chrono::milliseconds(20);
    pool_ = Pool::Open(path, options);
    pool_->Exec(Context(), "CREATE TABLE t (x)");
    pool_->Exec(Context(), "INSERT INTO t VALUES ('vieja')");
    {
        auto other = Pool::Open(Path("b.db"));
        other->Exec(Context(), "CREATE TABLE t (x)");
        other->Exec(Context(), "INSERT INTO t VALUES ('nueva')");
        // Closing merges the log into b.db, so renaming that single file later carries the row
        // along.
        other->Close();
    }
    auto read = [&] { return Text(pool_->Take(Context()).conn(), "SELECT x FROM t"); };
    const auto why = std::make_exception_ptr(base::Error("cambiando"));

    // Optional, so that the test can end the lease at a chosen moment; until then Suspend cannot
    // finish.
    std::optional<Lease> lent(pool_->Take(Context()));
    base::testing::TestThread suspending([&] { EXPECT_TRUE(pool_->Suspend(Context(), why)); });
    // Reads succeed until the other thread's suspension takes effect; the first one after that
    // waits its 20 ms and ends the loop with the error.
    std::string waited;
    while ((waited = ErrorOf(read)).empty()) std::this_thread::yield();
    EXPECT_EQ(waited, "cambiando");
    // Lent before, a connection still reads the old file until it goes back.
    EXPECT_EQ(Text(lent->conn(), "SELECT x FROM t"), "vieja");
    lent.reset();
    suspending.join();
    // Must hold before the rename, or the old file's log would lie beside the new file.
    EXPECT_FALSE(fs::exists(path + "-wal")) << "the last connection closed";

    fs::rename(Path("b.db"), path);
    pool_->Resume();
    EXPECT_EQ(read(), "nueva");

    // Nothing is lent now, so this call can run on the test's own thread; it closes the idle
    // connection left by the last read.
    ASSERT_TRUE(pool_->Suspend(Context(), why));
    pool_->Resume(std::make_exception_ptr(base::Error("rota")));
    // The error given to Resume replaces the one of the suspension.
    EXPECT_EQ(ErrorOf(read), "rota");
}

}  // namespace
}  // namespace qv::store::sqlite
