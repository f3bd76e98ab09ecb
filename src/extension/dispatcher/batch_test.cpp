/*
 * Runs the delivery worker against a test store, with an invoker, a host provider and a clock that
 * the tests control. A table of scenarios covers the common outcomes: events are emitted, one
 * deliver call runs on the test's thread, and the row, the notes and the number of invocations are
 * compared. The single tests after it cover the text of notes, purged events, trimming, and
 * changes made from inside a handler while a batch is running. Limits and handlers are set before
 * Build and a deliver call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "extension/dispatcher/dispatcher_test_util.hpp"

namespace qv::extension::dispatcher {
namespace {

using namespace std::chrono_literals;
using testing::Granted;

class BatchTest : public testing::DispatcherTest {};

// An event to put into the store. The field by is the id of the extension that emitted it, empty
// for none.
struct Emitted {
    std::string type;
    std::string by = "";
    std::string data = "{}";
};

// One worker over one extension "tags" whose delivery starts at cursor 0,
// and what the row and the error log hold afterwards.
struct Scenario {
    std::string name;
    std::vector<Emitted> events;
    std::vector<domain::ExtensionPermission> perms;
    int failAt = -1;  // index of the invocation that fails
    runner::ErrKind failKind = runner::ErrKind::Guest;
    // Failures already on the row before the run, put there by the test body under another owner.
    int64_t failuresBefore = 0;
    // Zero takes the default batch size of 100.
    int batch = 0;
    // Afterwards:
    int64_t cursor = 0;
    int64_t failures = 0;
    std::string state = "active";
    // Codes of the expected notes, in the order in which Notes returns them.
    std::vector<std::string> notes = {};
    // Also the expected number of hosts asked for, since a host is requested once the input has
    // been built, right before the call.
    size_t invoked = 0;
    int64_t retryAfter = 0;  // milliseconds before the next attempt, ±20%; 0: as the failures say
};

// These constants must stay above kScenarios: objects in one source file are initialised in the
// order of their definition, and the table copies them.
const auto kSale = Granted("event", "core.sale.completed");
const auto kLow = Granted("event", "core.stock.low");
const auto kFeed = Granted("source", "feed");
const Emitted kSaleEvent{.type = "core.sale.completed"};

// Sequence numbers start at 1, so a cursor of 3 means three events are done with. In
// ProgressRestartsTheCount the calls 0 to 2 succeed and call 3 fails, so the cursor is 3 and the
// count is 1 instead of 6. In PassedOverEventsCountAsProgress the event without permission alone
// moves the cursor to 1 and restarts the count. The two busy cases differ in the same way: a
// postponement after progress expects the count back at 0, one without progress leaves it at 7.
const std::vector<Scenario> kScenarios = {
    {.name = "AllDelivered",
     .events = {kSaleEvent, {.type = "core.stock.low"}, kSaleEvent},
     .perms = {kSale, kLow},
     .cursor = 3,
     .invoked = 3},
    {.name = "PendingPermissionPassedOver",
     .events = {kSaleEvent, kSaleEvent},
     .perms = {{"event", "core.sale.completed", false, true}},
     .cursor = 2,
     .invoked = 0},
    {.name = "OwnAndUnlistenedEventsPassedOver",
     .events = {{.type = "core.sale.completed", .by = "tags"},
                {.type = "core.product.created"},
                {.type = "core.sale.completed", .by = "acme"}},
     .perms = {kSale},
     .cursor = 3,
     .invoked = 1},
    {.name = "ProgressRestartsTheCount",
     .events = {kSaleEvent, kSaleEvent, kSaleEvent, kSaleEvent},
     .perms = {kSale},
     .failAt = 3,
     .failuresBefore = 5,
     .cursor = 3,
     .failures = 1,
     .notes = {"event-failed"},
     .invoked = 4},
    {.name = "PassedOverEventsCountAsProgress",
     .events = {{.type = "core.stock.low"}, kSaleEvent},
     .perms = {kSale},
     .failAt = 0,
     .failuresBefore = 4,
     .cursor = 1,
     .failures = 1,
     .notes = {"event-failed"},
     .invoked = 1},
    {.name = "SameEventFailsAgain",
     .events = {kSaleEvent, kSaleEvent},
     .perms = {kSale},
     .failAt = 0,
     .failuresBefore = 2,
     .cursor = 0,
     .failures = 3,
     .notes = {"event-failed"},
     .invoked = 1},
    {.name = "EighthFailureSuspends",
     .events = {kSaleEvent},
     .perms = {kSale},
     .failAt = 0,
     .failuresBefore = 7,
     .cursor = 0,
     .failures = 8,
     .state = "suspended",
     .notes = {"event-failed", "delivery-suspended"},
     .invoked = 1},
    {.name = "ABusyRunnerPostponesTheEventWithoutAFailure",
     .events = {kSaleEvent, kSaleEvent},
     .perms = {kSale},
     .failAt = 1,
     .failKind = runner::ErrKind::Busy,
     .failuresBefore = 3,
     .cursor = 1,
     .invoked = 2,
     .retryAfter = 1000},
    {.name = "ABusyRunnerNeverSuspends",
     .events = {kSaleEvent},
     .perms = {kSale},
     .failAt = 0,
     .failKind = runner::ErrKind::Busy,
     .failuresBefore = 7,
     .cursor = 0,
     .failures = 7,
     .invoked = 1,
     .retryAfter = 1000},
    {.name = "SourceDataThatIsNullFails",
     .events = {{.type = "source:tags:feed", .data = "null"}},
     .perms = {kFeed},
     .cursor = 0,
     .failures = 1,
     .notes = {"event-failed"},
     .invoked = 0},
    {.name = "SourceEventDelivered",
     .events = {{.type = "source:tags:feed", .data = R"({"kind":"message"})"}},
     .perms = {kFeed},
     .cursor = 1,
     .invoked = 1},
    {.name = "FullBatchesGoOnAtOnce",
     .events = {kSaleEvent, kSaleEvent, kSaleEvent, kSaleEvent, kSaleEvent},
     .perms = {kSale},
     .batch = 2,
     .cursor = 5,
     .invoked = 5},
};

class BatchScenarioTest : public BatchTest, public ::testing::WithParamInterface<Scenario> {};

// Each scenario runs one deliver call, which may take several batches. The clock does not move
// during the run, so the wait until the next attempt can be checked exactly against the backoff.
TEST_P(BatchScenarioTest, MovesTheCursorCountsFailuresAndWritesNotes) {
    const Scenario& c = GetParam();
    Install("tags", c.perms);
    if (c.failuresBefore > 0) {
        // Seeds the failures through the same repository calls a dispatcher uses. The next attempt
        // at 0 keeps the row due, and the release frees it for the dispatcher's own claim. The
        // text "x" and the time 1 are looked for again below.
        store_->ExtensionDeliveries()->Claim(ctx_, "tags", "seed", 1, 0);
        store_->ExtensionDeliveries()->Fail(ctx_, "tags", "seed", {0, c.failuresBefore, 0, "x", 1});
        store_->ExtensionDeliveries()->Release(ctx_, "tags", "seed");
    }
    for (const auto& e : c.events) Emit(e.type, e.data, e.by);
    invoker_.SetAct([&](const Context&, const runner::Request&, size_t index) {
        // Indexes start at 0, so the default failAt of -1 matches no call.
        if (static_cast<int>(index) == c.failAt) throw runner::Error(c.failKind, "falló");
    });
    limits_.Batch = c.batch;
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    domain::ExtensionDelivery row = Row("tags");
    EXPECT_EQ(row.CursorSeq, c.cursor);
    EXPECT_EQ(row.Failures, c.failures);
    EXPECT_EQ(row.State, c.state);
    // The worker gives its lease back however the run ended.
    EXPECT_EQ(row.LeaseOwner, "");
    EXPECT_EQ(Notes("tags"), c.notes) << LastNote("tags");
    if (c.notes.empty()) {
        // Delivered, passed over or postponed: no failure, so the last one stays.
        EXPECT_EQ(row.LastError, c.failuresBefore > 0 ? "x" : "");
        EXPECT_EQ(row.LastErrorAt, c.failuresBefore > 0 ? 1 : 0);
    }
    EXPECT_EQ(invoker_.Calls().size(), c.invoked);
    EXPECT_EQ(hosts_.Asked(), c.invoked);
    if (c.failures > 0 || c.retryAfter > 0) {
        const int64_t wait = row.NextAttemptAt - clock_.Now();
        // Expected step in milliseconds for each count. The eighth entry repeats the hour because
        // the backoff list has seven steps and stays on the last.
        const int64_t base = c.retryAfter > 0
                                 ? c.retryAfter
                                 : std::vector<int64_t>{1000,   5000,    30000,   120000,
                                                        600000, 1800000, 3600000, 3600000}[c.failures - 1];
        // The default jitter is 20 percent: for the third failure, 30000 ms, the wait must lie
        // between 24000 and 36000.
        EXPECT_GE(wait, base * 8 / 10);
        EXPECT_LE(wait, base * 12 / 10);
    }
    // The message is evaluated only if the check fails, so front() is not reached on an empty log.
    EXPECT_TRUE(Log().empty()) << Log().front();
}

// The scenario's name becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(BatchTest, BatchScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The note carries the event's type, id, sequence number and attempt, followed by the module's
// standard error, while the row keeps the short text alone. The two leading spaces are trimmed
// first; the limit of 1024 bytes then falls inside the two-byte character, which is dropped whole
// and leaves the 1023 letters.
TEST_F(BatchTest, FailureNotesNameTheEventAndQuoteStandardErrorAtACharacterBoundary) {
    Install("tags", {Granted("event", "core.sale.completed")});
    const int64_t seq = Emit("core.sale.completed");
    // 1023 bytes, then a two-byte character across the 1024-byte limit.
    const std::string stderrText = "  " + std::string(1023, 'x') + "é tail\n";
    invoker_.SetAct([&](const Context&, const runner::Request&, size_t) {
        runner::Error e(runner::ErrKind::Guest, "falló el módulo");
        e.Stderr = stderrText;
        throw e;
    });
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    const std::string eventId = store_->Events()->List(ctx_, 0, 1).front().Id;
    EXPECT_EQ(LastNote("tags"), "Evento core.sale.completed (id " + eventId + ", seq " + std::to_string(seq) +
                                    "), intento 1: guest: falló el módulo\nstderr del módulo:\n" +
                                    std::string(1023, 'x'));
    EXPECT_EQ(Row("tags").LastError, "guest: falló el módulo");
    EXPECT_EQ(d_->Stats().Failures, 1u);
}

// The handler turns the refusal of its host call into an error of kind Host, so the refusal shows
// up in the note with the prefix "host: ".
TEST_F(BatchTest, WithoutAnActionHostEveryHostCallFails) {
    Install("tags", {Granted("event", "core.sale.completed")});
    Emit("core.sale.completed");
    invoker_.SetAct([&](const Context& ctx, const runner::Request& req, size_t) {
        try {
            req.Host->Call(ctx, "storage.get", "{}");
        } catch (...) {
            throw runner::Error(runner::ErrKind::Host, base::ErrorText(std::current_exception()));
        }
    });
    // Built without a host provider, so the dispatcher falls back on its own, whose hosts refuse
    // each call.
    Build(false);
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    EXPECT_NE(LastNote("tags").find("host: no hay un host de acciones configurado"), std::string::npos)
        << LastNote("tags");
}

// Sixty events are stored and the first 49 purged, while the delivery starts at cursor 10. Events
// 11 to 49 are lost, which makes 39. The remaining eleven, 50 to 60, are of a type the extension
// has no permission for, so they are passed over and the cursor ends at 60.
TEST_F(BatchTest, EventsPurgedBeforeDeliveryAreCountedAsLost) {
    for (int i = 1; i <= 60; ++i) Emit("core.stock.low", "{}", "", i);
    store_->Events()->PurgeBefore(ctx_, 50);
    ASSERT_EQ(store_->Events()->Bounds(ctx_).Lowest, 50);
    Install("tags", {Granted("event", "core.sale.completed")}, 10);
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    domain::ExtensionDelivery row = Row("tags");
    EXPECT_EQ(row.LostEvents, 39);
    EXPECT_EQ(row.CursorSeq, 60);
    EXPECT_EQ(Notes("tags"), std::vector<std::string>{"events-lost"});
    EXPECT_EQ(LastNote("tags"),
              "Se perdieron 39 eventos (del 11 al 49): la bandeja los purgó antes de entregarlos.");
    EXPECT_EQ(d_->Stats().Lost, 39u);
    EXPECT_EQ(d_->Stats().Skipped, 11u);
}

// Five failures leave five notes, of which the newest three are kept. The count on the row is not
// affected by the trimming and still reads 5.
TEST_F(BatchTest, ErrorNotesAreTrimmedToTheNewest) {
    limits_.ErrorKeep = 3;
    Install("tags", {Granted("event", "core.sale.completed")});
    Emit("core.sale.completed");
    invoker_.SetAct([](const Context&, const runner::Request&, size_t) {
        throw runner::Error(runner::ErrKind::Guest, "falló");
    });
    Build();
    for (int i = 0; i < 5; ++i) {
        dispatcherTestAccess::deliver(*d_, ctx_, "tags");
        // Two hours exceed the longest wait, one hour plus 20 percent, so the row is due again in
        // each round.
        clock_.Advance(2h);
    }
    EXPECT_EQ(Notes("tags").size(), 3u);
    EXPECT_EQ(Row("tags").Failures, 5);
    // The first "intento" in the newest note must be the one followed by 5, which shows that the
    // oldest notes were the ones dropped.
    EXPECT_EQ(LastNote("tags").find("intento 5"), LastNote("tags").find("intento"));
}

// The first call replaces the package while the batch is running. The check before the second
// event sees another package hash, so the batch stores cursor 1 and asks to be run again. The
// second batch parses the new manifest and delivers the remaining event.
TEST_F(BatchTest, AnUpdateDuringABatchStopsItBeforeTheNextTakenEvent) {
    Install("tags", {Granted("event", "core.sale.completed")});
    Emit("core.sale.completed");
    Emit("core.sale.completed");
    invoker_.SetAct([&](const Context&, const runner::Request&, size_t index) {
        // Only the first call updates, otherwise the second batch would change the package as
        // well.
        if (index != 0) return;
        store::ExtensionUpdate u;
        u.Name = "tags";
        u.Version = "1.1.0";
        u.Sdk = 1;
        u.Manifest = testing::ManifestOf("tags");
        u.PackageSha256 = std::string(64, 'b');
        u.UpdatedAt = 2;
        store_->Extensions()->Update(ctx_, "tags", u);
    });
    Build();
    // deliverBatch is called here without deliver, which normally claims the lease, so the test
    // claims it under the dispatcher's own name.
    ASSERT_TRUE(
        store_->ExtensionDeliveries()->Claim(ctx_, "tags", d_->Owner(), clock_.Now() + 60000, clock_.Now()));
    EXPECT_TRUE(dispatcherTestAccess::deliverBatch(*d_, ctx_, "tags"));
    EXPECT_EQ(Row("tags").CursorSeq, 1);
    EXPECT_EQ(d_->Stats().ManifestParses, 1u);
    // One event is fewer than the batch limit, so this batch reports that nothing more needs to
    // follow.
    EXPECT_FALSE(dispatcherTestAccess::deliverBatch(*d_, ctx_, "tags"));
    EXPECT_EQ(Row("tags").CursorSeq, 2);
    EXPECT_EQ(invoker_.Calls().size(), 2u);
    EXPECT_EQ(d_->Stats().ManifestParses, 2u);
}

// The first event was handled before the switch was noticed, so its position is stored. The second
// stays for later, and the stop is not counted as a failure.
TEST_F(BatchTest, SwitchingExtensionsOffStopsARunningWorker) {
    Install("tags", {Granted("event", "core.sale.completed")});
    Emit("core.sale.completed");
    Emit("core.sale.completed");
    invoker_.SetAct([&](const Context&, const runner::Request&, size_t index) {
        if (index == 0) store_->ExtensionSwitch()->Set(ctx_, false, 5, "u1", "Ana");
    });
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    EXPECT_EQ(invoker_.Calls().size(), 1u);
    EXPECT_EQ(Row("tags").CursorSeq, 1);
    EXPECT_EQ(Row("tags").Failures, 0);
}

// The required extension is disabled during the first call. The check before the second event
// finds the requirement unmet, and the batch that follows stops at the same requirement, so the
// cursor stays at 1.
TEST_F(BatchTest, ARequirementLostStopsDelivery) {
    Install("base", {});
    Install("tags", {Granted("event", "core.sale.completed")}, 0,
            testing::ManifestOf("tags", R"(,"requires":[{"id":"base","min":"1.0.0"}])"));
    Emit("core.sale.completed");
    Emit("core.sale.completed");
    invoker_.SetAct([&](const Context&, const runner::Request& req, size_t) {
        if (req.ExtensionID == "tags") store_->Extensions()->SetEnabled(ctx_, "base", false, 3);
    });
    Build();
    dispatcherTestAccess::deliver(*d_, ctx_, "tags");
    EXPECT_EQ(invoker_.Calls().size(), 1u);
    EXPECT_EQ(Row("tags").CursorSeq, 1);
}

}  // namespace
}  // namespace qv::extension::dispatcher
