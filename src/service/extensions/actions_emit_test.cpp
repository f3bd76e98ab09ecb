/*
 * Drives the events.emit call of an extension's host and checks both what it answers and what it
 * leaves behind in the event outbox, the action log and the subscriptions to ui events. The
 * fixture installs two extensions; a test then sends JSON bodies either as a plain call or as the
 * handling of a delivered event, and compares answers and rows. Several tests build the services
 * again with a small log budget or a fake disk reading. Time comes from a clock the tests move by
 * hand, so daily limits and rates can be checked without waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/extensions/action_host_test_util.hpp"

namespace qv::service {
namespace {

using namespace std::chrono_literals;

// Starts with a comma because it continues a JSON object. The two levels declare different names,
// so "hecho" sent as ui, or "listo" sent as internal, is a name that level does not declare.
const std::string kEmits = R"(,"events":{"emit":{"ui":["listo"],"internal":["hecho"]}})";

// Builds a JSON string that takes exactly this many bytes with its quotes: Data(16384) is 16,382
// letters and two quotes. Needs at least 2, as the subtraction is unsigned and would wrap.
std::string Data(size_t bytes) {
    return "\"" + std::string(bytes - 2, 'x') + "\"";
}

// Builds a JSON array of n ids: Ids(3) gives ["u","u1","u2"]. The first id can be replaced, so
// Ids(2, "") gives ["","u1"], one empty id beside a good one.
std::string Ids(size_t n, const std::string& first = "u") {
    std::string out = "[\"" + first + "\"";
    for (size_t i = 1; i < n; ++i) out += ",\"u" + std::to_string(i) + "\"";
    return out + "]";
}

// Both extensions declare the same events. "apagada" is installed switched off, so a refusal it
// gets comes from its state and not from its manifest.
class EmitTest : public testing::OutboundTest {
protected:
    void SetUp() override {
        OutboundTest::SetUp();
        Install("acme", {}, kEmits);
        Install("apagada", {}, kEmits, false);
    }

    // Emits outside any delivery: no event stands behind the call, so a stored event gets depth 1
    // and an emit without a key stays without one.
    std::string Emit(const std::string& body, const std::string& ext = "acme") {
        return s_->Actions->HostForCall(ext)->Call(ctx_, "events.emit", body);
    }

    // Emits as acme while it handles the given event. The event's Id and Depth matter: the first
    // goes into the key given to a keyless emit, the second sets the depth of what is stored.
    std::string EmitFrom(const domain::StoredEvent& event, const std::string& body) {
        return s_->Actions->HostFor("acme", event)->Call(ctx_, "events.emit", body);
    }

    // "type|extension|depth|data" of the stored events, oldest first.
    std::vector<std::string> Events() const {
        return Rows("SELECT type, extension_id, depth, data FROM event_outbox ORDER BY seq");
    }
};

// Each limit is tried on both sides: 16,384 bytes of ui data pass and 16,385 do not, and for
// internal data the step is from 65,536 to 65,537. An accepted ui emit leaves no record in the
// action log, while an accepted internal one and each refusal in the table leave one.
TEST_F(EmitTest, RequestsAndTheirAnswers) {
    struct Case {
        std::string title;
        std::string body;
        std::string code;    // "" when the emit passes
        std::string logged;  // "action|ok|code" of the one record, or "" for none
    };
    const std::string notUI = R"(Un evento ui lleva users (de 1 a 100 ids) o all: true, y no los dos.)";
    const std::vector<Case> cases = {
        {"ui to one user", R"({"name":"listo","level":"ui","users":["u"]})", "", ""},
        {"ui to all, data at the limit",
         R"({"name":"listo","level":"ui","all":true,"data":)" + Data(16384) + "}", "", ""},
        {"ui data over the limit", R"({"name":"listo","level":"ui","all":true,"data":)" + Data(16385) + "}",
         "payload-too-large", "events.emit|0|payload-too-large"},
        {"ui with a key", R"({"name":"listo","level":"ui","all":true,"idempotencyKey":"k"})",
         "invalid-request", "events.emit|0|invalid-request"},
        {"ui without name", R"({"level":"ui","all":true})", "invalid-request",
         "events.emit|0|invalid-request"},
        {"ui not declared", R"({"name":"hecho","level":"ui","all":true})", "event-not-declared",
         "events.emit|0|event-not-declared"},
        {"users and all", R"({"name":"listo","level":"ui","all":true,"users":["u"]})", "invalid-audience",
         "events.emit|0|invalid-audience"},
        {"no audience", R"({"name":"listo","level":"ui"})", "invalid-audience",
         "events.emit|0|invalid-audience"},
        {"101 ids", R"({"name":"listo","level":"ui","users":)" + Ids(101) + "}", "invalid-audience",
         "events.emit|0|invalid-audience"},
        {"an empty id", R"({"name":"listo","level":"ui","users":)" + Ids(2, "") + "}", "invalid-audience",
         "events.emit|0|invalid-audience"},
        {"level in capitals is no ui", R"({"name":"listo","level":"UI","all":true})", "invalid-request",
         "events.emit|0|invalid-request"},
        {"unknown key", R"({"name":"listo","level":"ui","all":true,"to":1})", "invalid-request",
         "events.emit|0|invalid-request"},
        {"internal with an empty audience", R"({"name":"hecho","level":"internal","users":[],"all":false})",
         "", "events.emit|1|"},
        {"internal with users", R"({"name":"hecho","level":"internal","users":["u"]})", "invalid-audience",
         "events.emit|0|invalid-audience"},
        {"internal data at the limit", R"({"name":"hecho","level":"internal","data":)" + Data(65536) + "}",
         "", "events.emit|1|"},
        {"internal data over the limit", R"({"name":"hecho","level":"internal","data":)" + Data(65537) + "}",
         "payload-too-large", "events.emit|0|payload-too-large"},
        {"internal key out of pattern", R"({"name":"hecho","level":"internal","idempotencyKey":"a b"})",
         "invalid-request", "events.emit|0|invalid-request"},
        {"internal not declared", R"({"name":"listo","level":"internal"})", "event-not-declared",
         "events.emit|0|event-not-declared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Emptied for each case, so the comparison below sees the record of this emit alone.
        Exec("DELETE FROM extension_action_log");
        const base::json::Value answer = base::json::Parse(Emit(c.body));
        if (c.code.empty()) {
            EXPECT_TRUE(answer.Find("ok")->AsBool());
            EXPECT_EQ(answer.Find("id")->AsString().size(), 36u);
        } else {
            EXPECT_EQ(answer.Find("code")->AsString(), c.code);
            // The text is compared for ui bodies only. "internal with users" is refused with the
            // same code, but its body contains "internal" and skips this check.
            if (c.code == "invalid-audience" && c.body.find("ui") != std::string::npos &&
                c.body.find("internal") == std::string::npos) {
                EXPECT_EQ(answer.Find("message")->AsString(), notUI);
            }
        }
        std::vector<std::string> log;
        // Drops the last column of the row, which the table does not state:
        // "events.emit|0|invalid-request|" becomes "events.emit|0|invalid-request".
        for (const std::string& row : Log()) log.push_back(row.substr(0, row.rfind('|')));
        EXPECT_EQ(log, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    }
    Exec("DELETE FROM extension_action_log");
    // An extension that is switched off is refused even with a valid body, and unlike the refusals
    // in the table this one leaves no record.
    EXPECT_EQ(Emit(R"({"name":"listo","level":"ui","all":true})", "apagada"),
              R"({"ok":false,"code":"extension-disabled","message":"La extensión está desactivada."})");
    EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(EmitTest, AUIEventIsPublishedUnderTheExtensionsNameAndNotStored) {
    // Subscribed before the emit, since the event is not stored and could not be read back later.
    const auto sub = s_->UIEvents->Subscribe("u7", "s", UIAccess{true, {}}, {});
    const base::json::Value answer =
        base::json::Parse(Emit(R"({"name":"listo","level":"ui","users":["u7"],"data":{ "n" : 1.50 }})"));
    const auto got = sub->Take();
    // An assert and not an expect, because the lines below index the first element.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->Id, answer.Find("id")->AsString());
    EXPECT_EQ(got[0]->Name, "acme.listo");
    // The spaces go but the number keeps its text: 1.50 does not become 1.5.
    EXPECT_EQ(got[0]->Data, R"({"n":1.50})");
    EXPECT_EQ(got[0]->ExtensionId, "acme");
    EXPECT_EQ(Events(), std::vector<std::string>{});
}

TEST_F(EmitTest, InternalEventsCarryTheChainsDepthAndReplayByKey) {
    // Stands for the event being handled. An emit made while handling it is stored one level
    // deeper, so depth 3 gives 4.
    domain::StoredEvent delivered;
    delivered.Id = "ev-3";
    delivered.Depth = 3;
    const std::string first =
        EmitFrom(delivered, R"({"name":"hecho","level":"internal","data":{"a":[1, 2]}})");
    EXPECT_NE(first.find(R"("ok":true)"), std::string::npos);
    // The same delivery again: the keyless emit gets the same key and is replayed.
    EXPECT_EQ(EmitFrom(delivered, R"({"name":"hecho","level":"internal","data":{"a":[1,2]}})"), first);
    EXPECT_EQ(Events(), (std::vector<std::string>{R"(acme.hecho|acme|4|{"a":[1,2]})"}));

    // One level more would store depth 5, over the maximum of 4, so the emit is refused and the
    // outbox gains no row.
    delivered.Depth = 4;
    EXPECT_EQ(
        EmitFrom(delivered, R"({"name":"hecho","level":"internal"})"),
        R"({"ok":false,"code":"depth-exceeded","message":"La cadena de eventos llega a la profundidad 5; )"
        R"(el máximo es 4."})");

    // With a key of its own, the same data in another spacing replays the first answer, and other
    // data under that key is a conflict.
    const std::string keyed =
        Emit(R"({"name":"hecho","level":"internal","idempotencyKey":"k1","data":{"b":1}})");
    EXPECT_EQ(Emit(R"({"name":"hecho","level":"internal","idempotencyKey":"k1","data":{ "b" : 1 }})"), keyed);
    EXPECT_NE(Emit(R"({"name":"hecho","level":"internal","idempotencyKey":"k1","data":{"b":2}})")
                  .find("idempotency-conflict"),
              std::string::npos);
    // One row from the delivery and one from k1; the replays, the conflict and the refusal for
    // depth added none.
    EXPECT_EQ(Events().size(), 2u);
}

TEST_F(EmitTest, TheInternalEventsOfADayStopAtTheirBoundCountedWholeAsStored) {
    // What acme stored an hour ago leaves 1,000 bytes of its day; another
    // extension's events do not count.
    const std::string type = "acme.hecho";
    // Asks the store for the size of an event instead of repeating its sum here, so the test
    // follows the store if the cost of a row changes.
    const auto stored = [&](const std::string& data) {
        return store::StoredEventBytes({type, data, 0, "acme", 1});
    };
    // Written straight to the store, so these 513 events do not pass through the emit call and its
    // checks.
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // 512 events that take 64 KiB each as stored.
        const size_t each = 65536 - static_cast<size_t>(stored(""));
        for (int i = 0; i < 511; ++i)
            tx.Events()->Emit(ctx_, {type, Data(each), clock_->Now() - 3'600'000, "acme", 1});
        // The last event is 1,000 bytes short: 512 * 65,536 - 1,000 = 33,553,432 bytes are taken.
        tx.Events()->Emit(ctx_, {type, Data(each - 1000), clock_->Now() - 3'600'000, "acme", 1});
        // Larger than the 1,000 bytes left, so if it counted against acme the first tiny emit
        // below would already be refused.
        tx.Events()->Emit(ctx_, {"otra.hecho", Data(65536), clock_->Now(), "otra", 1});
    });
    // Tiny events: their rows count, not only their data.
    const int64_t fit = 1000 / stored("1");
    for (int64_t i = 0; i < fit; ++i)
        ASSERT_EQ(Emit(R"({"name":"hecho","level":"internal","data":1})").rfind(R"({"ok":true)", 0), 0u) << i;
    const std::string refused = Emit(R"({"name":"hecho","level":"internal","data":1})");
    EXPECT_EQ(refused.rfind(R"({"ok":false,"code":"events-quota-exceeded")", 0), 0u) << refused;
    // Counts the 512 seeded events and the ones that fit; the refused emit stored nothing.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE extension_id = 'acme'"), 512 + fit);
    EXPECT_EQ(Log().back(), "events.emit|0|events-quota-exceeded|");
    // A day later the old ones are out of the count.
    clock_->Advance(25h);
    EXPECT_EQ(
        Emit(R"({"name":"hecho","level":"internal","data":)" + Data(2000) + "}").rfind(R"({"ok":true)", 0),
        0u);
}

// Writes that keep their key and answer for a replay have the day's budget
// of such records, and past it they are refused: their keys are not kept,
// so a retry is a new call, not a replay.
TEST_F(EmitTest, KeyedEmitsStopAtTheDaysBudgetWithoutKeepingTheirKeys) {
    constexpr int64_t kBudget = 4096;
    Build({WithExtensionHTTP(http_), WithExtensionSources(sources_), WithExtensionInvoker(invoker_),
           WithActionLogBudget(kBudget)});
    const auto keyed = [&](const std::string& key, int data = 1) {
        return Emit(R"({"name":"hecho","level":"internal","idempotencyKey":")" + key + R"(","data":)" +
                    std::to_string(data) + "}");
    };
    // What the rows that keep a key take, counted as the budget counts them.
    const auto keptBytes = [&] {
        // COALESCE is there because SUM over no rows is NULL, not 0.
        return Int("SELECT COALESCE(SUM(" + std::to_string(store::kActionRowBytes) +
                   " + length(action) + length(code) + length(event_id) + length(idem_key) + length(req_hash)"
                   " + length(response) + length(summary)), 0) FROM extension_action_log"
                   " WHERE idem_key IS NOT NULL");
    };
    const auto rows = [&] { return Int("SELECT COUNT(*) FROM extension_action_log"); };

    const std::string first = keyed("k0");
    int accepted = 1;
    std::string refused;
    // Stops at the first refusal and gives up after k99; the assert after the loop fails if no key
    // was refused.
    for (int i = 1; i < 100 && refused.empty(); ++i) {
        const std::string answer = keyed("k" + std::to_string(i));
        if (answer.rfind(R"({"ok":true)", 0) == 0) {
            ++accepted;
        } else {
            // Kept for the end of the test, which sends this key again on the next day.
            refused = "k" + std::to_string(i);
            EXPECT_EQ(answer.rfind(R"({"ok":false,"code":"action-log-full","message":"Las escrituras con )"
                                   R"(idempotencyKey y las que se hacen al atender un evento que la )"
                                   R"(extensión anotó hoy ocupan )",
                                   0),
                      0u)
                << answer;
            EXPECT_NE(
                answer.find("el máximo por día es 4 KiB: hasta las 00:00 UTC no se admiten más de ellas."),
                std::string::npos)
                << answer;
        }
    }
    ASSERT_FALSE(refused.empty());
    EXPECT_GT(accepted, 5);
    EXPECT_LE(keptBytes(), kBudget);
    // One stored event for each accepted emit, so the refusal came before the write.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), accepted);

    // Full: fresh keys, and keyless writes during a delivery, are refused
    // before they run; a kept key still replays; a keyless emit outside a
    // delivery keeps no key and goes on.
    const int64_t full = rows();
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(keyed("otra" + std::to_string(i)).find("action-log-full"), std::string::npos) << i;
    domain::StoredEvent delivered;
    delivered.Id = "ev-1";
    // Has no key in its body, but a delivery gives it one, so it falls under the same budget.
    EXPECT_NE(EmitFrom(delivered, R"({"name":"hecho","level":"internal"})").find("action-log-full"),
              std::string::npos);
    EXPECT_EQ(keyed("k0"), first);
    EXPECT_EQ(Emit(R"({"name":"hecho","level":"internal","data":2})").rfind(R"({"ok":true)", 0), 0u);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), accepted + 1);
    // The refusals are records of their own room: those made outside a
    // delivery count into one, the one of the delivery (with its event) is another.
    EXPECT_EQ(rows(), full + 2);
    EXPECT_LE(keptBytes(), kBudget);
    // The refusal that ended the loop, the 50 fresh keys and the one in the delivery: 1 + 50 + 1.
    EXPECT_EQ(Int("SELECT SUM(calls) FROM extension_action_log WHERE code = 'action-log-full'"), 52);

    // The next day the refused key is free: other data is no conflict.
    clock_->Advance(24h);
    // Had the refused call kept its key with data 1, sending 7 under it would be an idempotency
    // conflict.
    const std::string retried = keyed(refused, 7);
    EXPECT_EQ(retried.rfind(R"({"ok":true)", 0), 0u) << retried;
    EXPECT_EQ(Events().back(), "acme.hecho|acme|1|7");
}

TEST_F(EmitTest, BelowTheDiskFloorNothingIsStored) {
    // Captured by reference below, so assigning to it changes the free space the services see
    // without building them again.
    int64_t free = 100;
    Build({WithExtensionHTTP(http_), WithExtensionSources(sources_), WithExtensionInvoker(invoker_),
           WithDiskRoom(std::make_shared<base::DiskRoom>([&] { return free; }, 1000))});
    try {
        Emit(R"({"name":"hecho","level":"internal","data":1})");
        // Reached only if nothing was thrown: a full disk has to surface as an exception, not as a
        // refusal in the answer.
        ADD_FAILURE() << "the emit went through";
    } catch (const domain::Error& e) {
        // The invocation fails, so a delivery that emits is tried again later.
        EXPECT_EQ(e.Code, "disk-space-low");
        EXPECT_EQ(e.Status, 507);
    }
    // ui events are not stored.
    EXPECT_EQ(Emit(R"({"name":"listo","level":"ui","all":true})").rfind(R"({"ok":true)", 0), 0u);
    free = 5000;
    EXPECT_EQ(Emit(R"({"name":"hecho","level":"internal","data":1})").rfind(R"({"ok":true)", 0), 0u);
    // Just the emit made once there was room; neither the failed one nor the ui event left a row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox"), 1);
}

TEST_F(EmitTest, ALoopOfRefusedEmitsKeepsTheActionLogWithinItsDailyBudget) {
    int64_t free = 5000;
    constexpr int64_t kBudget = 4096;
    Build({WithExtensionHTTP(http_), WithExtensionSources(sources_), WithExtensionInvoker(invoker_),
           WithDiskRoom(std::make_shared<base::DiskRoom>([&] { return free; }, 1000)),
           WithActionLogBudget(kBudget)});
    // Two bodies refused with different codes, event-not-declared and invalid-request, so that
    // taking turns between them gives two different refusals in a row.
    const std::string undeclared = R"({"name":"nada","level":"internal"})";
    const std::string badLevel = R"({"name":"hecho","level":"INTERNAL"})";
    const auto rows = [&] {
        return Int("SELECT COUNT(*) FROM extension_action_log WHERE extension_id = 'acme'");
    };
    const auto calls = [&] {
        return Int("SELECT COALESCE(SUM(calls), 0) FROM extension_action_log WHERE extension_id = 'acme'");
    };
    const auto bytes = [&] { return store_->ExtensionLog()->ActionBytesSince(ctx_, "acme", 0).Other; };

    // The same refusal over and over is one record.
    for (int i = 0; i < 200; ++i) Emit(undeclared);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(calls(), 200);

    // Refusals that take turns are recorded one by one until the day's
    // budget is spent (a few dozen of them), then only counted.
    for (int i = 0; i < 200; ++i) Emit(i % 2 == 0 ? badLevel : undeclared);
    const int64_t rowsOfTheDay = rows();
    EXPECT_EQ(calls(), 400);
    EXPECT_LT(rowsOfTheDay, 50);
    // Allows 400 bytes over the budget, 4,496 in all.
    EXPECT_LE(bytes(), kBudget + 2 * 200);
    // With the budget spent, 200 more refusals raise the counters and add no row.
    for (int i = 0; i < 200; ++i) Emit(i % 2 == 0 ? badLevel : undeclared);
    EXPECT_EQ(rows(), rowsOfTheDay);
    EXPECT_EQ(calls(), 600);

    // A new day has a budget of its own, but not below the disk's floor.
    clock_->Advance(24h);
    free = 100;
    for (int i = 0; i < 50; ++i) Emit(i % 2 == 0 ? badLevel : undeclared);
    // One row for each of the two refusals: below the floor the 50 calls are counted into those
    // two.
    EXPECT_EQ(rows(), rowsOfTheDay + 2);
    free = 5000;
    // A third kind of refusal, for a missing audience. With room on the disk it gets a row of its
    // own, and the calls come to 600 + 50 + 1.
    Emit(R"({"name":"listo","level":"ui"})");
    EXPECT_EQ(rows(), rowsOfTheDay + 3);
    EXPECT_EQ(calls(), 651);
}

TEST_F(EmitTest, TokenBucketsPerLevelSpendOnlyPassedCallsAndIgnoreAClockGoingBack) {
    const std::string ui = R"({"name":"listo","level":"ui","all":true})";
    // The clock stands still, so these 100 emits use up the burst and nothing is refilled
    // meanwhile.
    for (int i = 0; i < 100; ++i) ASSERT_NE(Emit(ui).find(R"("ok":true)"), std::string::npos) << i;
    EXPECT_EQ(Emit(ui),
              R"({"ok":false,"code":"rate-limited","message":"La extensión emite más de 50 eventos )"
              R"(por segundo."})");
    // A refusal before the rate check spends nothing: internal still has its whole burst.
    EXPECT_NE(Emit(R"({"name":"listo","level":"ui","all":true,"users":["u"]})").find("invalid-audience"),
              std::string::npos);
    clock_->Advance(-1s);
    EXPECT_NE(Emit(ui).find("rate-limited"), std::string::npos);
    // Ends 20 ms past the latest time seen, which at 50 per second is one token: one emit passes
    // and the next does not. Had the step back moved the bucket's reference time, 1.02 seconds
    // would have refilled 51.
    clock_->Advance(1s + 20ms);
    EXPECT_NE(Emit(ui).find(R"("ok":true)"), std::string::npos);
    EXPECT_NE(Emit(ui).find("rate-limited"), std::string::npos);
    // Internal events have a bucket of their own: its 100 are still there although the ui one is
    // empty, and its rate is 20 per second.
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(Emit(R"({"name":"hecho","level":"internal"})").find(R"("ok":true)"), std::string::npos)
            << i;
    }
    EXPECT_EQ(
        Emit(R"({"name":"hecho","level":"internal"})"),
        R"({"ok":false,"code":"rate-limited","message":"La extensión emite más de 20 eventos por segundo."})");
}

}  // namespace
}  // namespace qv::service
