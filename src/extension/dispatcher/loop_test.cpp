/*
 * Exercises the dispatcher's passes, workers, leases and pauses against a real store, with time
 * moved by hand. Most tests install extensions, emit events and build a dispatcher, then drive it
 * by single passes, by one worker called directly, or by Run on a thread of its own. What happened
 * is read back from the invocations recorded and from the delivery row: cursor, lease owner and
 * failures. Where a worker must be caught halfway, a gate holds its invocation until the test
 * opens it or the context ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/test_thread.hpp"
#include "base/test_wait.hpp"
#include "extension/dispatcher/dispatcher_test_util.hpp"
#include "store/errors.hpp"

namespace qv::extension::dispatcher {
namespace {

using namespace std::chrono_literals;
using testing::Granted;

// Holds invocations until opened, or until their context ends (then they
// fail as cancelled, as the runner does).
class Gate {
public:
    void Hold(const Context& ctx) {
        std::unique_lock lock(mu_);
        // Tells an opened gate from an ended context: a false result means the wait ended with the
        // gate still closed.
        if (!ctx.Wait(cv_, lock, [&] { return open_; })) {
            throw runner::Error(runner::ErrKind::Canceled, "cancelada");
        }
    }
    void Open() {
        std::lock_guard lock(mu_);
        // Never set back to false, so once opened the gate lets later invocations through at once.
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool open_ = false;
};

class LoopTest : public testing::DispatcherTest {
protected:
    const domain::ExtensionPermission sale_ = Granted("event", "core.sale.completed");

    std::vector<std::string> Invoked() {
        std::vector<std::string> ids;
        for (const auto& c : invoker_.Calls()) ids.push_back(c.ExtensionID);
        return ids;
    }
    // One pass, then the wait until its workers are done.
    void Pass() {
        // Needs a dispatcher from Build. The pass leaves its workers running on their own threads,
        // hence the wait before anything is checked.
        dispatcherTestAccess::tick(*d_, ctx_);
        dispatcherTestAccess::waitIdle(*d_);
    }
    void SetFailure(const std::string& id, int64_t failures, int64_t nextAttemptAt) {
        auto deliveries = store_->ExtensionDeliveries();
        // The row is written under a lease, as a dispatcher would: claim as "seed", record the
        // failure, give the lease back. Without the release the row would still name "seed" as its
        // owner. A failed assertion here leaves this helper only, not the calling test.
        ASSERT_TRUE(deliveries->Claim(ctx_, id, "seed", 1, 0));
        deliveries->Fail(ctx_, id, "seed", {Row(id).CursorSeq, failures, nextAttemptAt, "x", 1});
        deliveries->Release(ctx_, id, "seed");
    }
};

TEST_F(LoopTest, APassStartsWorkersOnlyForDueActiveEnabledExtensionsWithTheirRequirements) {
    const int64_t now = clock_.Now();
    Install("a-due", {sale_});
    Install("b-disabled", {sale_});
    store_->Extensions()->SetEnabled(ctx_, "b-disabled", false, 1);
    Install("c-suspended", {sale_});
    // A next attempt at 0 is long past, so no pending wait explains why this one stays out; its
    // eight failures in a row do.
    SetFailure("c-suspended", 8, 0);
    Install("d-due-now", {sale_});
    // The fake clock stands still, so the limit is exact: a next attempt equal to now is due, and
    // one at now + 1 below is not.
    SetFailure("d-due-now", 1, now);
    Install("e-waiting", {sale_});
    SetFailure("e-waiting", 1, now + 1);
    // Due in itself, but held back while the extension it requires is disabled.
    Install("g-requires", {sale_}, 0,
            testing::ManifestOf("g-requires", R"(,"requires":[{"id":"b-disabled","min":"1.0.0"}])"));
    Build();

    Pass();  // an empty outbox starts nothing
    EXPECT_TRUE(Invoked().empty());

    Emit("core.sale.completed");
    // Its cursor already equals the sequence of the one event, 1, so nothing lies ahead of it.
    Install("f-at-head", {sale_}, 1);
    store_->ExtensionSwitch()->Set(ctx_, false, 2, "u1", "Ana");
    Pass();
    EXPECT_TRUE(Invoked().empty());

    store_->ExtensionSwitch()->Set(ctx_, true, 3, "u1", "Ana");
    Pass();
    auto ids = Invoked();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a-due", "d-due-now"}));

    store_->Extensions()->SetEnabled(ctx_, "b-disabled", true, 4);
    Pass();
    // The record accumulates over the passes: a-due and d-due-now still appear once, so their
    // event was not handed over again, and enabling b-disabled released g-requires too.
    ids = Invoked();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a-due", "b-disabled", "d-due-now", "g-requires"}));
    EXPECT_EQ(Row("g-requires").CursorSeq, 1);
    EXPECT_TRUE(Log().empty());
}

TEST_F(LoopTest, PassesAndBatchesParseEachPackagesManifestOnce) {
    Install("tags", {sale_}, 0, testing::ManifestOf("tags", R"(,"requires":[{"id":"base","min":"1.0.0"}])"));
    Emit("core.sale.completed");
    Build();
    Pass();
    Pass();
    EXPECT_TRUE(Invoked().empty());  // its requirement is missing
    EXPECT_EQ(d_->Stats().ManifestParses, 1u);

    // Meets the requirement without listening to anything it is permitted to take. Its different
    // manifest has its own hash and costs the second parse; the one of "tags" is not parsed again.
    Install("base", {});
    Pass();
    EXPECT_EQ(Invoked(), std::vector<std::string>{"tags"});
    EXPECT_EQ(d_->Stats().ManifestParses, 2u);
}

TEST_F(LoopTest, RunPassesAtOnceOnWakeAndOnEveryPoll) {
    Install("tags", {sale_});
    Emit("core.sale.completed");
    Build();
    auto [ctx, cancel] = base::WithCancel(ctx_);
    // The init-capture gives the thread its own copy of the context.
    base::testing::TestThread run([&, ctx = ctx] { d_->Run(ctx); });
    ASSERT_TRUE(invoker_.WaitFor(1));

    Emit("core.sale.completed");
    d_->Wake();
    d_->Wake();
    ASSERT_TRUE(invoker_.WaitFor(2));

    Emit("core.sale.completed");
    // The loop must be waiting on its timer before time is moved; 2 s is the default poll period.
    ASSERT_TRUE(timers_.WaitForPending(1));
    timers_.Advance(2s);
    ASSERT_TRUE(invoker_.WaitFor(3));

    cancel();
    run.join();
    EXPECT_EQ(Row("tags").CursorSeq, 3);
    EXPECT_EQ(Row("tags").LeaseOwner, "");
    EXPECT_EQ(d_->Stats().Delivered, 3u);
}

// The first half drives passes by hand, with no loop to act on a repeat; the second runs the loop.
// Event 2 arrives after the first batch was read, so it stays behind with the cursor at 1.
TEST_F(LoopTest, APassThatFindsTheWorkerBusyIsRepeatedWhenItEnds) {
    Install("tags", {sale_});
    Emit("core.sale.completed");
    Gate gate;
    invoker_.SetAct([&](const Context& ctx, const runner::Request&, size_t index) {
        if (index == 0) gate.Hold(ctx);
    });
    Build();
    dispatcherTestAccess::tick(*d_, ctx_);
    ASSERT_TRUE(invoker_.WaitFor(1));
    Emit("core.sale.completed");
    dispatcherTestAccess::tick(*d_, ctx_);
    // Finding the worker busy does not raise the wake at once, which would make the loop spin
    // while the invocation lasts.
    EXPECT_FALSE(dispatcherTestAccess::wakePending(*d_));
    gate.Open();
    dispatcherTestAccess::waitIdle(*d_);
    EXPECT_EQ(invoker_.Calls().size(), 1u);
    EXPECT_EQ(Row("tags").CursorSeq, 1);

    // In the loop: the pass that found the worker busy comes back by itself.
    Emit("core.sale.completed");
    Gate second;
    invoker_.SetAct([&](const Context& ctx, const runner::Request&, size_t) { second.Hold(ctx); });
    auto [ctx, cancel] = base::WithCancel(ctx_);
    base::testing::TestThread run([&, ctx = ctx] { d_->Run(ctx); });
    ASSERT_TRUE(invoker_.WaitFor(2));
    Emit("core.sale.completed");
    d_->Wake();  // finds the worker busy
    // The held invocation keeps its own copy of the old action and still waits on the gate; later
    // ones run freely.
    invoker_.SetAct(nullptr);
    second.Open();
    // Events 2 and 3 belong to the held batch and event 4 came after it. The manual timers never
    // move here, so no poll can be what delivers it.
    ASSERT_TRUE(invoker_.WaitFor(4));
    cancel();
    run.join();
    EXPECT_EQ(Row("tags").CursorSeq, 4);
}

TEST_F(LoopTest, AnotherOwnersLeaseKeepsTheWorkerOut) {
    Install("tags", {sale_});
    Emit("core.sale.completed");
    // The lease ends exactly now and still counts as held; one millisecond later it is free.
    ASSERT_TRUE(store_->ExtensionDeliveries()->Claim(ctx_, "tags", "other", clock_.Now(), clock_.Now()));
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    EXPECT_TRUE(invoker_.Calls().empty());
    EXPECT_TRUE(Log().empty());
    clock_.Advance(1ms);  // the other's lease has run out
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    EXPECT_EQ(invoker_.Calls().size(), 1u);
    EXPECT_EQ(Row("tags").LeaseOwner, "");
}

// With another owner holding the lease (true) or the lease simply run out.
class RefusedRenewalTest : public LoopTest, public ::testing::WithParamInterface<bool> {};

// The first event is delivered and the second held, so the cursor has progress to save when the
// refused renewal cancels the batch.
TEST_P(RefusedRenewalTest, CancelsTheInvocationAndKeepsWhatWasDelivered) {
    const bool takenOver = GetParam();
    Install("tags", {sale_});
    Emit("core.sale.completed");
    Emit("core.sale.completed");
    Gate gate;
    invoker_.SetAct([&](const Context& ctx, const runner::Request&, size_t index) {
        if (index == 1) gate.Hold(ctx);
    });
    Build();
    base::testing::TestThread worker([&] { dispatcherTestAccess::deliver(*d_, ctx_, "tags"); });
    ASSERT_TRUE(invoker_.WaitFor(2));
    ASSERT_TRUE(timers_.WaitForPending(1));  // the renewer
    // The clock moves before the timers because the renewer computes the new end from it: claimed
    // at T until T+60 s, renewed at T+20 s until T+80 s.
    clock_.Advance(20s);
    timers_.Advance(20s);  // renewed
    // The renewer writes on its own thread: the clock may move on only
    // once the lease runs to a minute from now.
    const int64_t renewedUntil = clock_.Now() + 60000;
    base::testing::Eventually([&] { return Row("tags").LeaseUntil == renewedUntil; });
    ASSERT_EQ(Row("tags").LeaseUntil, renewedUntil);
    // Now T+81 s, one second past the renewed lease, so another owner's claim can succeed.
    clock_.Advance(61s);  // past the lease
    if (takenOver) {
        ASSERT_TRUE(
            store_->ExtensionDeliveries()->Claim(ctx_, "tags", "other", clock_.Now() + 60000, clock_.Now()));
    }
    timers_.Advance(20s);  // refused
    worker.join();
    domain::ExtensionDelivery row = Row("tags");
    EXPECT_EQ(row.Failures, 0);
    EXPECT_TRUE(Notes("tags").empty());
    if (takenOver) {
        // The cursor is written when the batch stops, not after each event, and is refused to a
        // former owner: the first event's progress is not saved.
        EXPECT_EQ(row.CursorSeq, 0);
        EXPECT_EQ(row.LeaseOwner, "other");
        EXPECT_EQ(Log(), std::vector<std::string>{
                             "la entrega de tags ya no es de este despachador (al avanzar el cursor)"});
    } else {
        // An expired lease nobody else claimed still bears this dispatcher's name, so the cursor
        // passes the first event and the lease is given back.
        EXPECT_EQ(row.CursorSeq, 1);
        EXPECT_EQ(row.LeaseOwner, "");
        EXPECT_TRUE(Log().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(LoopTest, RefusedRenewalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnotherOwnerTookTheLease" : "TheLeaseRanOut";
                         });

TEST_F(LoopTest, PauseWaitsForWorkersNestsAndUndoesItselfWhenItsContextEnds) {
    Install("tags", {sale_});
    Emit("core.sale.completed");
    Gate gate;
    invoker_.SetAct([&](const Context& ctx, const runner::Request&, size_t) { gate.Hold(ctx); });
    Build();
    dispatcherTestAccess::tick(*d_, ctx_);
    ASSERT_TRUE(invoker_.WaitFor(1));

    auto [short_, cancelShort] = base::WithCancel(ctx_);
    auto late = std::async(std::launch::async, [&, c = short_] { d_->Pause(c); });
    // The gate is still closed, so the worker cannot finish and the pause can end only by its
    // context.
    cancelShort();
    EXPECT_THROW(late.get(), std::exception);
    EXPECT_FALSE(dispatcherTestAccess::paused(*d_));

    // The gate opens only after the pause has begun, and the pause must find
    // it open when it returns: it waited for the worker.
    std::atomic<bool> opened{false};
    auto paused = std::async(std::launch::async, [&] {
        std::function<void()> resume = d_->Pause(ctx_);
        EXPECT_TRUE(opened) << "the pause ended while a worker still ran";
        return resume;
    });
    while (!dispatcherTestAccess::paused(*d_)) std::this_thread::yield();
    // Set before the gate opens; the other way round, the pause could return and find the flag
    // still false.
    opened = true;
    gate.Open();
    std::function<void()> resume = paused.get();
    EXPECT_EQ(Row("tags").LeaseOwner, "");
    EXPECT_EQ(Row("tags").CursorSeq, 1);

    std::function<void()> inner = d_->Pause(ctx_);  // no worker: at once
    Emit("core.sale.completed");
    // Two pauses are in force. Calling the same function twice takes back just one, so the pass
    // below starts nothing until inner() is called.
    resume();
    resume();
    dispatcherTestAccess::tick(*d_, ctx_);
    EXPECT_EQ(invoker_.Calls().size(), 1u);
    inner();
    Pass();
    EXPECT_EQ(invoker_.Calls().size(), 2u);
}

TEST_F(LoopTest, RunReturnsOnlyAfterEveryWorkerReleasedItsLease) {
    Install("tags", {sale_});
    Emit("core.sale.completed");
    Gate gate;
    invoker_.SetAct([&](const Context& ctx, const runner::Request&, size_t) { gate.Hold(ctx); });
    Build();
    auto [ctx, cancel] = base::WithCancel(ctx_);
    base::testing::TestThread run([&, ctx = ctx] { d_->Run(ctx); });
    ASSERT_TRUE(invoker_.WaitFor(1));
    EXPECT_EQ(Row("tags").LeaseOwner, d_->Owner());
    // Ends the held invocation as cancelled: the event is neither delivered nor counted as a
    // failure, and the lease is still released although the context is over.
    cancel();
    run.join();
    domain::ExtensionDelivery row = Row("tags");
    EXPECT_EQ(row.LeaseOwner, "");
    EXPECT_EQ(row.CursorSeq, 0);
    EXPECT_EQ(row.Failures, 0);
    EXPECT_TRUE(Log().empty());
}

TEST_F(LoopTest, OwnerNamesCarryTheProcessAndRandomDigits) {
    // Copied by auto: the second Build destroys the first dispatcher, and a reference to its name
    // would dangle.
    auto first = Build().Owner();
    auto second = Build().Owner();
    const std::regex form("dispatcher-" + std::to_string(::getpid()) + "-[0-9a-f]{16}");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    // Both share the process number, so the random digits alone tell them apart.
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace qv::extension::dispatcher
