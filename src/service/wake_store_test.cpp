/*
 * Checks when and how often the wrapper calls its callback: once after a commit that stored
 * events, and not after reads, rollbacks or refused writes. The callback records the committed
 * event count, so a single list shows both the number of wakes and their timing.
 */
#include "service/wake_store.hpp"

#include <gtest/gtest.h>

#include "service/events.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

class WakeStoreTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        testing::ServiceTest::SetUp();
        // Each wake notes how many events were committed when it came.
        wake_ = std::make_unique<wakeStore>(
            *store_, [this] { wakes_.push_back(Int("SELECT COUNT(*) FROM event_outbox")); });
    }
    void TearDown() override {
        // The wrapper refers to the store, so it goes before the base fixture takes that down.
        wake_.reset();
        testing::ServiceTest::TearDown();
    }

    void emit(store::Store& tx) { tx.Events()->Emit(ctx_, {"t", "{}", 1, "", 0}); }

    std::unique_ptr<wakeStore> wake_;
    std::vector<int64_t> wakes_;
};

TEST_F(WakeStoreTest, ACommitThatStoredEventsWakesOnceAfterIt) {
    wake_->WithTx(ctx_, [&](store::Store& tx) {
        emit(tx);
        tx.WithTx(ctx_, [&](store::Store& nested) {
            EXPECT_EQ(&nested, &tx) << "a nested call joins with the same wrapper";
            emit(nested);
        });
        emit(tx);
        EXPECT_TRUE(wakes_.empty()) << "no wake before the commit";
    });
    // One entry means one wake, and its value 3 means that the events before, inside and after the
    // nested call were all stored by then.
    EXPECT_EQ(wakes_, std::vector<int64_t>{3});
}

// Covers a read, a write without events, a rolled-back transaction, and an outer commit whose only
// event was undone in a nested call.
TEST_F(WakeStoreTest, NoWakeWithoutStoredEvents) {
    wake_->WithTx(ctx_, [&](store::Store& tx) { tx.Events()->List(ctx_, 0, 10); });
    wake_->WithTx(ctx_, [&](store::Store& tx) { tx.Roles()->EnsureDefaults(ctx_); });
    EXPECT_THROW(wake_->WithTx(ctx_,
                               [&](store::Store& tx) {
                                   emit(tx);
                                   throw base::Error("after the event");
                               }),
                 base::Error);
    // A nested call's events rolled back with its savepoint were never stored.
    wake_->WithTx(ctx_, [&](store::Store& tx) {
        EXPECT_THROW(tx.WithTx(ctx_,
                               [&](store::Store& nested) {
                                   emit(nested);
                                   throw base::Error("nested");
                               }),
                     base::Error);
    });
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), 0);
    EXPECT_TRUE(wakes_.empty());
}

// The root wrapper hands out the inner repository as it is, so the store's own refusal comes
// through.
TEST_F(WakeStoreTest, OutsideATransactionTheOutboxRefusesAndNothingWakes) {
    try {
        wake_->Events()->Emit(ctx_, {"t", "{}", 1, "", 0});
        ADD_FAILURE() << "an event was written outside a transaction";
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, store::ErrRequiresTx)) << e.what();
    }
    EXPECT_TRUE(wakes_.empty());
}

TEST_F(WakeStoreTest, QueuedEventsOfTheEmitterWakeOnceThroughTheWrapper) {
    eventEmitter ev;
    // The emitter holds events back until its outer body ends; they must still be written through
    // the wrapper, inside the transaction, or no wake would follow.
    ev.withTx(ctx_, *wake_, [&](store::Store& tx) {
        ev.queueOrEmit(ctx_, tx, "first", domain::CashOpenedData{}, 1, "");
        ev.withTx(ctx_, tx, [&](store::Store& nested) {
            ev.queueOrEmit(ctx_, nested, "second", domain::CashOpenedData{}, 2, "");
        });
        EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), 0) << "queued until the end of the outer body";
    });
    EXPECT_EQ(Rows("SELECT type FROM event_outbox ORDER BY seq"),
              (std::vector<std::string>{"first", "second"}));
    // Both queued events lead to a single wake, which finds the two of them stored.
    EXPECT_EQ(wakes_, std::vector<int64_t>{2});
}

}  // namespace
}  // namespace qv::service
