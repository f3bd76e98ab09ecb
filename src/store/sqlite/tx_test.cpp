/*
 * Runs the SQLite store against a real database file and checks what its transactions promise:
 * commit or rollback as the function ends, nested calls joining the outer one, refusal or waiting
 * when the write lock is taken, and which thread does the work. The fixture opens a store on a
 * fresh folder. Tests write through the store handed to their function, and look at the result
 * through a separate read-only connection, so they see what was committed and not what is pending.
 * Writing through the fixture's own store from inside a transaction goes outside that transaction,
 * which several tests use on purpose to provoke a refusal or a busy error.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "base/test_thread.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/full_disk_test_util.hpp"
#include "store/sqlite/sqlite.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using namespace testing;
using base::testing::TestThread;

// An error of the caller's own, to see it come back unchanged.
class CallerError : public base::Error {
public:
    explicit CallerError(int n) : base::Error(base::Format("caller error %d", n)), N(n) {}
    int N;
};

// Holds one open store per test. The migration set must provide the `items` table with `id` and
// `n`, since the helpers below write and read it directly.
class Transactions : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        store_ = OpenFile(Path("telk.db"), "", nullptr, {.mainMigrations = TestSet("store")});
    }

    // For a test that proves a refusal: nothing releases the lock while the
    // refused call waits, so a short wait gives the same answer as a long
    // one. The wait still covers the writer thread's start on a busy machine,
    // which every write transaction of the test waits for; queued work keeps
    // the default wait of seconds.
    void ReopenWithShortBusyTimeout() {
        // The right-hand side of the assignment runs before the old store is destroyed, so without
        // this call both stores would have the file open at once. Rows already committed stay in
        // the file.
        store_->Close();
        store_ =
            OpenFile(Path("telk.db"), "", nullptr,
                     {.busyTimeout = std::chrono::milliseconds(250), .mainMigrations = TestSet("store")});
    }
    // The pointer may be null, because a test can reset it after closing the store itself. Closing
    // comes before the base class deletes the folder that holds the open files.
    void TearDown() override {
        if (store_) store_->Close();
        TempDirTest::TearDown();
    }

    // Reaches what the general store interface lacks, such as `runner()`, `tx()` and `withTx()`. A
    // store of another type makes the reference cast throw std::bad_cast.
    static Store& sq(store::Store& s) { return dynamic_cast<Store&>(s); }
    // The row belongs to whichever store is passed: the one given to a transaction's function
    // writes inside that transaction, while `*store_` writes outside it. `id` is bound as a
    // parameter and `n` is 1 for each row.
    static void insert(store::Store& s, const std::string& id, const Context& ctx = Context()) {
        sq(s).runner().Exec(ctx, "INSERT INTO items (id, n) VALUES (?, 1)", {id});
    }
    // Opens a new connection for each call, so rows of a transaction still running do not show up.
    // Sorting by id makes the expected lists independent of insertion order.
    std::vector<std::string> ids() {
        return Rows(*RawConn(Path("telk.db"), true), "SELECT id FROM items ORDER BY id");
    }

    std::unique_ptr<Store> store_;
};

TEST_F(Transactions, CommitOrRollBackAsTheFunctionEnds) {
    store_->WithTx(Context(), [&](store::Store& s) {
        EXPECT_TRUE(sq(s).tx());
        EXPECT_EQ(sq(s).tenant(), "local");
        insert(s, "a");
    });
    try {
        store_->WithTx(Context(), [&](store::Store& s) {
            insert(s, "b");
            throw CallerError(7);
        });
        // Reached when WithTx swallows the exception. FAIL returns from the test function, so the
        // row check below is then skipped.
        FAIL();
    } catch (const CallerError& e) {
        EXPECT_EQ(e.N, 7) << "the function's own error comes back unchanged";
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));
}

TEST_F(Transactions, AFullDiskFailsTheWriteAsDiskFullAndKeepsNoneOfIt) {
    store_->Close();
    FullDisk& disk = FullDisk::Install();
    // The store is opened again after the disk double is installed, so its files are opened with
    // the double in place. Row "a" is written while there is still room and must survive the
    // failures below.
    store_ = OpenFile(Path("telk.db"), "", nullptr, {.mainMigrations = TestSet("store")});
    insert(*store_, "a");

    disk.Fill(true);
    // Collects the errors of both ways to write: a transaction of two inserts and a lone statement
    // outside any transaction.
    std::vector<std::exception_ptr> failures;
    try {
        store_->WithTx(Context(), [&](store::Store& s) {
            insert(s, "b");
            insert(s, "c");
        });
    } catch (...) {
        failures.push_back(std::current_exception());
    }
    try {
        insert(*store_, "d");
    } catch (...) {
        failures.push_back(std::current_exception());
    }
    // A write that wrongly succeeded adds nothing to the list, and the loop below would pass on an
    // empty one, so the count is checked first.
    ASSERT_EQ(failures.size(), 2u);
    for (const std::exception_ptr& err : failures) {
        EXPECT_TRUE(base::Is(err, base::ErrDiskFull)) << base::ErrorText(err);
        // Mapping an error that has already come out of the store must keep it recognizable as a
        // full disk.
        EXPECT_TRUE(base::Is(mapErr(err), base::ErrDiskFull));
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));

    // Once there is room again, the same writes go through.
    disk.Fill(false);
    store_->WithTx(Context(), [&](store::Store& s) { insert(s, "b"); });
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Transactions, NestedCallsJoinTheSameTransactionAndStore) {
    store_->WithTx(Context(), [&](store::Store& outer) {
        insert(outer, "outer");
        // A nested failure the caller tolerates leaves none of its writes.
        try {
            // The exception has to cross the inner WithTx for its row to be undone. Catching it
            // outside that call, but inside the outer function, lets the outer transaction go on.
            outer.WithTx(Context(), [&](store::Store& inner) {
                EXPECT_EQ(&inner, &outer);
                insert(inner, "inner-failed");
                throw CallerError(1);
            });
        } catch (const CallerError&) {
        }
        outer.WithTx(Context(), [&](store::Store& inner) { insert(inner, "inner-kept"); });
        // Nothing is committed before the outermost call ends.
        EXPECT_EQ(ids(), std::vector<std::string>{});
    });
    // "inner-kept" was written after "outer" but sorts before it. "inner-failed" is missing
    // although the transaction around it committed.
    EXPECT_EQ(ids(), (std::vector<std::string>{"inner-kept", "outer"}));

    // The outer function failing takes the nested writes with it.
    EXPECT_THROW(store_->WithTx(Context(),
                                [&](store::Store& outer) {
                                    // This nested call returns normally, yet its row is still
                                    // pending: what counts is how the outermost function ends.
                                    outer.WithTx(Context(),
                                                 [&](store::Store& inner) { insert(inner, "gone"); });
                                    throw CallerError(2);
                                }),
                 CallerError);
    EXPECT_EQ(ids(), (std::vector<std::string>{"inner-kept", "outer"}));
}

// Ends the context given as user data when called with 1000.
void cancelAt(sqlite3_context* ctx, int, sqlite3_value** args) {
    // Runs in the middle of the statement that calls it, so the context ends while SQLite is still
    // stepping through rows. The user data must point to a live CancelFunc.
    if (sqlite3_value_int64(args[0]) == 1000) (*static_cast<base::CancelFunc*>(sqlite3_user_data(ctx)))();
    // Returning 1 for row 1000 as well keeps the WHERE clause true, so the statement does not stop
    // by itself and has to be interrupted.
    sqlite3_result_int(ctx, 1);
}

// Inside `s`'s transaction: a long insert that an ending context interrupts
// halfway, which makes SQLite roll the whole transaction back.
void interruptedInsert(store::Store& s) {
    // This context covers the nested call and its insert, not the transaction around them, which
    // was begun with another one. What the outer call reports is therefore the lost transaction
    // and not a cancelled context.
    auto [ctx, cancel] = base::WithCancel(Context());
    DBTX& runner = dynamic_cast<Store&>(s).runner();
    runner.Run(Context(), [&](Conn& conn) {
        // SQL functions belong to one connection, so this is registered through the same runner
        // that executes the insert. SQLite keeps the raw pointer to the local `cancel`, so
        // `cancel_at` may be called while this function runs but not afterwards; the next call
        // registers it again with a new pointer.
        sqlite3_create_function(conn.Handle(), "cancel_at", 1, SQLITE_UTF8, &cancel, cancelAt, nullptr,
                                nullptr);
    });
    s.WithTx(ctx, [&](store::Store& inner) {
        // Rows x1, x2 and so on are inserted until x reaches 1000 and the context ends. The limit
        // of 100000000 leaves plenty of work after that point, so the interruption finds the
        // statement still running.
        dynamic_cast<Store&>(inner).runner().Exec(
            ctx,
            "INSERT INTO items (id, n) SELECT 'x' || x, x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
            "SELECT x + 1 FROM c WHERE x < 100000000) SELECT x FROM c) WHERE cancel_at(x)");
    });
}

TEST_F(Transactions, ATransactionSQLiteAbandonedFailsInsteadOfGoingOnWithoutIt) {
    // Going on writing after the swallowed failure.
    try {
        store_->WithTx(Context(), [&](store::Store& s) {
            insert(s, "before");
            try {
                interruptedInsert(s);
                ADD_FAILURE() << "the insert must be interrupted";
            } catch (const SqliteError& e) {
                EXPECT_EQ(e.Primary(), SQLITE_INTERRUPT);
            }
            insert(s, "after");  // would run in autocommit and stay
        });
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, ErrTxAbandoned)) << e.what();
    }
    // Returning success after it.
    try {
        // Here nothing touches the database after the failure, so the loss has to be noticed when
        // the function returns and the commit is due.
        store_->WithTx(Context(), [&](store::Store& s) {
            insert(s, "before");
            EXPECT_THROW(interruptedInsert(s), SqliteError);
        });
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, ErrTxAbandoned)) << e.what();
    }
    // Neither "before" row survives, as SQLite had already rolled them back, and "after" was never
    // written on its own.
    EXPECT_EQ(ids(), std::vector<std::string>{});
    // The store carries on.
    store_->WithTx(Context(), [&](store::Store& s) { insert(s, "next"); });
    EXPECT_EQ(ids(), std::vector<std::string>{"next"});
}

TEST_F(Transactions, AContextEndedBeforeTheCommitRollsBack) {
    auto [ctx, cancel] = base::WithCancel(Context());
    try {
        store_->WithTx(ctx, [&](store::Store& s) {
            insert(s, "a", ctx);
            // The insert has already succeeded when the context ends, and the function returns
            // normally. The rollback must therefore come from a look at the context between the
            // function's end and the commit.
            cancel();
        });
        FAIL();
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, base::Canceled));
    }
    EXPECT_EQ(ids(), std::vector<std::string>{});
    bool called = false;
    // The same context has already ended, so this call must fail before its function runs.
    EXPECT_THROW(store_->WithTx(ctx, [&](store::Store&) { called = true; }), base::Error);
    EXPECT_FALSE(called);
}

TEST_F(Transactions, ALockHeldElsewhereFailsTheBeginWithoutCallingTheFunction) {
    ReopenWithShortBusyTimeout();
    auto holder = RawConn(Path("telk.db"));
    // BEGIN IMMEDIATE takes the write lock without writing anything, which is enough to block
    // another writer until the ROLLBACK at the end.
    holder->ExecScript("BEGIN IMMEDIATE");
    bool called = false;
    try {
        store_->WithTx(Context(), [&](store::Store&) { called = true; });
        FAIL();
    } catch (const base::Error& e) {
        // The text names the failed step, while the SQLite error stays reachable in the chain, so
        // callers can still tell a busy database from other failures.
        EXPECT_EQ(std::string(e.what()), "sqlite: iniciar transacción: database is locked");
        const SqliteError* sqliteErr = base::As<SqliteError>(e);
        ASSERT_NE(sqliteErr, nullptr);
        EXPECT_EQ(sqliteErr->Primary(), SQLITE_BUSY);
    }
    EXPECT_FALSE(called);
    // A read-only transaction does not wait for the writer.
    store_->withTx(Context(), {.readOnly = true}, [&](store::Store& s) {
        // Starts at -1 so that a row callback that never ran is not mistaken for a count of 0.
        int64_t n = -1;
        sq(s).runner().QueryRow(Context(), "SELECT COUNT(*) FROM items", {},
                                [&](const Row& r) { n = r.Int64(0); });
        EXPECT_EQ(n, 0);
    });
    holder->ExecScript("ROLLBACK");
}

TEST_F(Transactions, AReadTransactionKeepsOneViewWhileAnotherWriterCommits) {
    auto count = [](store::Store& s) {
        int64_t n = -1;
        sq(s).runner().QueryRow(Context(), "SELECT COUNT(*) FROM items", {},
                                [&](const Row& r) { n = r.Int64(0); });
        return n;
    };
    insert(*store_, "a");
    store_->ReadTx(Context(), [&](store::Store& s) {
        EXPECT_TRUE(sq(s).tx());
        // SQLite fixes a read transaction's view at its first read, so this count must come before
        // the other connection's insert; otherwise the view could already include "b".
        EXPECT_EQ(count(s), 1);
        // Would wait out the busy timeout and fail if the read held the write lock.
        RawConn(Path("telk.db"))->ExecScript("INSERT INTO items (id, n) VALUES ('b', 1)");
        EXPECT_EQ(count(s), 1);
    });
    // Read outside the transaction, so the row committed meanwhile now counts: "a" and "b".
    EXPECT_EQ(count(*store_), 2);
}

TEST_F(Transactions, AThreadHoldingATransactionIsRefusedAnotherAtOnce) {
    ReopenWithShortBusyTimeout();
    // Waiting for the lock instead would end in SQLite's busy error.
    auto refused = [](const std::function<void()>& fn) {
        // True needs the store's own refusal with no SQLite error in its chain. A call that goes
        // through gives false, and so does a busy error, which also fails the check inside.
        try {
            fn();
        } catch (const base::Error& e) {
            EXPECT_EQ(base::As<SqliteError>(e), nullptr) << e.what();
            return base::Is(e, ErrTxOnSameThread);
        }
        return false;
    };
    base::LogCapture log;
    // The order of the rounds matters: the write round commits the rows that the read-only round
    // then counts.
    for (bool readOnly : {false, true}) {
        store_->withTx(Context(), {.readOnly = readOnly}, [&](store::Store& s) {
            if (!readOnly) insert(s, "a");
            bool called = false;
            EXPECT_TRUE(refused([&] { store_->WithTx(Context(), [&](store::Store&) { called = true; }); }));
            EXPECT_FALSE(called);
            EXPECT_TRUE(refused([&] { insert(*store_, "b"); })) << "a write on another connection";
            // A read on another connection sees what was committed.
            int64_t n = -1;
            store_->runner().QueryRow(Context(), "SELECT COUNT(*) FROM items", {},
                                      [&](const Row& r) { n = r.Int64(0); });
            // In the write round "a" is still uncommitted, so the outside read finds 0 rows. In
            // the read-only round "a" and "c" have been committed, which gives 2.
            EXPECT_EQ(n, readOnly ? 2 : 0);
            if (!readOnly) insert(s, "c");  // the transaction goes on
        });
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
    // Two rounds with two refused calls each, the WithTx and the lone insert, leave four messages.
    // The outside reads are allowed and log nothing.
    EXPECT_EQ(log.Messages().size(), 4u);
    for (const std::string& line : log.Messages()) {
        EXPECT_EQ(line.rfind("sqlite: error de programación: ", 0), 0u) << line;
    }

    // Once it ends, the same thread and the same connections write again.
    insert(*store_, "d");
    store_->WithTx(Context(), [&](store::Store& s) { insert(s, "e"); });
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d", "e"}));

    // Another thread is not refused: it waits for the lock as before.
    store_->WithTx(Context(), [&](store::Store& s) {
        insert(s, "f");
        TestThread other([&] {
            try {
                // Uses the fixture's store, hence a connection outside the running transaction.
                // The lock is held until the surrounding function returns, so the wait ends in
                // SQLITE_BUSY after the short timeout.
                insert(*store_, "g");
                ADD_FAILURE() << "written beside a running transaction";
            } catch (const SqliteError& e) {
                EXPECT_EQ(e.Primary(), SQLITE_BUSY);
            }
        });
    });
}

TEST_F(Transactions, AWriterWaitingForAnotherThreadsTransactionGivesUpAfterTheBusyTimeout) {
    ReopenWithShortBusyTimeout();
    store_->WithTx(Context(), [&](store::Store& s) {
        insert(s, "a");
        // The thread object lives inside the transaction's function, so the second writer does its
        // waiting while the first still holds its turn.
        TestThread other([&] {
            bool called = false;
            try {
                store_->WithTx(Context(), [&](store::Store&) { called = true; });
                ADD_FAILURE() << "began beside a running write transaction";
            } catch (const base::Error& e) {
                EXPECT_EQ(std::string(e.what()), "sqlite: iniciar transacción: database is locked");
                const SqliteError* busy = base::As<SqliteError>(e);
                // Inside a lambda ASSERT_NE leaves just the lambda, which is enough to keep the
                // next line from dereferencing null.
                ASSERT_NE(busy, nullptr);
                EXPECT_EQ(busy->Primary(), SQLITE_BUSY);
            }
            EXPECT_FALSE(called);
            // Readers do not wait for writers.
            store_->withTx(Context(), {.readOnly = true}, [&](store::Store&) { called = true; });
            // `called` was still false after the refused write, so the read-only call alone can
            // have set it.
            EXPECT_TRUE(called);
        });
    });
    // The turn went back with the commit.
    store_->WithTx(Context(), [&](store::Store& s) { insert(s, "b"); });
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Transactions, WriteTransactionsOfAllThreadsRunOnOneThreadAndAnswerTheirOwnCaller) {
    std::mutex mu;
    std::set<std::thread::id> bodies;
    std::set<std::thread::id> callers;
    {
        // The block destroys the threads before the rows and the two sets are read below, which
        // the test relies on to have them finished.
        std::vector<TestThread> threads;
        for (int n = 0; n < 4; ++n) {
            threads.emplace_back([&, n] {
                {
                    // Both sets are filled from several threads, so one mutex guards them until
                    // the block ends.
                    std::lock_guard lock(mu);
                    callers.insert(std::this_thread::get_id());
                }
                try {
                    store_->WithTx(Context(), [&](store::Store& s) {
                        {
                            std::lock_guard lock(mu);
                            bodies.insert(std::this_thread::get_id());
                        }
                        insert(s, base::Format("%d", n));
                        // Just one of the four functions fails. Its caller must get the exception,
                        // with its number, while 0, 1 and 3 commit, even though the functions
                        // share one thread.
                        if (n == 2) throw CallerError(n);
                    });
                    EXPECT_NE(n, 2);
                } catch (const CallerError& e) {
                    EXPECT_EQ(e.N, 2);
                }
            });
        }
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"0", "1", "3"}));
    // Stops the test unless there is exactly one thread id, since the next line dereferences the
    // first element.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_FALSE(callers.contains(*bodies.begin()));

    // A caller whose context ends while it waits is dropped before it runs.
    auto [ctx, cancel] = base::WithCancel(Context());
    store_->WithTx(Context(), [&](store::Store& s) {
        insert(s, "a");
        TestThread other([&] {
            bool called = false;
            try {
                store_->WithTx(ctx, [&](store::Store&) { called = true; });
                ADD_FAILURE() << "ran after its context ended";
            } catch (const base::Error& e) {
                EXPECT_TRUE(base::Is(e, base::Canceled)) << e.what();
            }
            EXPECT_FALSE(called);
        });
        // Must happen before `other` is destroyed at the end of this function, or that thread
        // would still be waiting for its turn with a live context. Whether it is already waiting
        // or has yet to call WithTx, the answer is Canceled.
        cancel();
    });
    EXPECT_EQ(ids(), (std::vector<std::string>{"0", "1", "3", "a"}));
}

TEST_F(Transactions, AReadOnlyCallInsideAWriteTransactionJoinsIt) {
    store_->WithTx(Context(), [&](store::Store& s) {
        insert(s, "a");
        // The nested request for read-only does not restrict the transaction it joins: the insert
        // of "b" succeeds and is committed with "a".
        sq(s).withTx(Context(), {.readOnly = true}, [&](store::Store& inner) { insert(inner, "b"); });
    });
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Transactions, TheExtensionDatabaseIsOutsideTheMainTransaction) {
    EXPECT_THROW(store_->WithTx(Context(),
                                [&](store::Store& s) {
                                    insert(s, "a");
                                    // This runner writes to extensions.db, a file of its own, and
                                    // its statement commits by itself. The exception afterwards
                                    // undoes "a" in the main database but leaves this row, hence
                                    // the count of 1 below.
                                    sq(s).ext().runner->Exec(
                                        Context(),
                                        "INSERT INTO extension_index VALUES ('local', 'e', ?, '1', 0)",
                                        {std::string(64, 'a')});
                                    throw CallerError(3);
                                }),
                 CallerError);
    EXPECT_EQ(ids(), std::vector<std::string>{});
    EXPECT_EQ(Scalar(*RawConn(Path("extensions.db"), true), "SELECT COUNT(*) FROM extension_index"), 1);
}

TEST_F(Transactions, CloseIsRefusedInsideATransactionAndClosesOutside) {
    store_->WithTx(Context(), [&](store::Store& s) {
        try {
            // Called on the store handed to the function. The refusal must leave the transaction
            // usable, which the insert after it proves.
            s.Close();
            ADD_FAILURE();
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), "sqlite: Close dentro de una transacción");
        }
        insert(s, "a");  // the transaction goes on
    });
    EXPECT_EQ(ids(), std::vector<std::string>{"a"});

    // Gives a separate store for another tenant, whose extension part carries the same tenant; the
    // store it came from keeps "local".
    auto other = store_->ForTenant("other");
    EXPECT_EQ(other->tenant(), "other");
    EXPECT_EQ(other->ext().tenant, "other");
    EXPECT_EQ(store_->tenant(), "local");
    EXPECT_TRUE(store_->LegacyExtensionImports().empty());

    store_->Close();
    // After Close both the main and the extension runner must answer with the store's own error
    // type, even for a statement that touches no table.
    EXPECT_THROW(store_->runner().Exec(Context(), "SELECT 1"), base::Error);
    EXPECT_THROW(store_->ext().runner->Exec(Context(), "SELECT 1"), base::Error);
    // Leaves a null pointer, so TearDown does not close the store a second time.
    store_.reset();
}

}  // namespace
}  // namespace qv::store::sqlite
