/*
 * Exercises the statements over the event outbox against the database that MainDBTest provides.
 * SetUp writes four events of two tenants, which take the numbers 1 to 4 in the order written, and
 * the tests below count on those numbers. Most checks go through q() and compare whole rows or the
 * ids returned by IDs. The remaining ones measure how much the database grows and look for index
 * names in the query plans.
 */
#include "store/sqlite/db/events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "base/format.hpp"
#include "store/fields_repos.hpp"
#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

// Three events of "local" at times 100, 200 and 300, one of "other" between them.
class EventOutboxTable : public MainDBTest {
protected:
    // The order of these calls matters: "local" gets the numbers 1, 3 and 4 and "other" gets 2, so
    // a tenant's own numbers have a gap. Only e2 names an extension and has a depth above 0.
    void SetUp() override {
        MainDBTest::SetUp();
        Emit("e1", "local", 100);
        Emit("o1", "other", 150);
        Emit("e2", "local", 200, "ext-a", 1);
        Emit("e3", "local", 300);
    }

    // Returns the number the outbox gave the event. Type and payload are the same for each event,
    // 19 and 7 bytes long, and the byte sums further down rely on that.
    int64_t Emit(const std::string& id, const std::string& tenant, int64_t at, NullString ext = std::nullopt,
                 int64_t depth = 0) {
        return q().EmitEvent(ctx_,
                             {id, tenant, 1, "core.sale.completed", R"({"n":1})", at, std::move(ext), depth});
    }

    // `after` is exclusive: the event with that very number is left out.
    std::vector<std::string> IDs(const std::string& tenant, int64_t after = 0, int64_t limit = 100) {
        std::vector<std::string> ids;
        for (const EventOutbox& e : q().ListEvents(ctx_, {tenant, after, limit})) ids.push_back(e.ID);
        return ids;
    }
};

TEST_F(EventOutboxTable, EventsAreNumberedInOrderAndReadAfterACursor) {
    EXPECT_EQ(Emit("e4", "local", 50), 5) << "numbers follow the writes, not the times";
    std::vector<EventOutbox> all = q().ListEvents(ctx_, {"local", 0, 10});
    ASSERT_EQ(all.size(), 4u);
    // The second event of "local" has number 3, because o1 took 2.
    EXPECT_EQ(all[1],
              (EventOutbox{3, "e2", "local", 1, "core.sale.completed", R"({"n":1})", 200, "ext-a", 1}));
    EXPECT_EQ(all[0].ExtensionID, std::nullopt);

    EXPECT_EQ(IDs("local", 0, 2), (std::vector<std::string>{"e1", "e2"}));
    // 3 is e2's own number, so reading goes on with e3, number 4.
    EXPECT_EQ(IDs("local", 3), (std::vector<std::string>{"e3", "e4"}));
    EXPECT_TRUE(IDs("local", 5).empty());
    EXPECT_EQ(IDs("other"), (std::vector<std::string>{"o1"}));
    // The bounds are the tenant's lowest and highest number; a tenant without events gets two
    // zeros instead of an error.
    EXPECT_EQ(q().EventBounds(ctx_, "local"), (EventBoundsRow{1, 5}));
    EXPECT_EQ(q().EventBounds(ctx_, "nobody"), (EventBoundsRow{0, 0}));
}

TEST_F(EventOutboxTable, TheTableRefusesWhatAnEnvelopeCannotCarry) {
    // A taken id is reported as ErrConflict. The rows after it each break one column rule, which
    // comes out as an unmapped failure: an empty type, a payload that is not JSON, a negative
    // depth and an empty extension id.
    EXPECT_TRUE(FailsWith([&] { Emit("e1", "local", 1); }, ErrConflict));
    EXPECT_TRUE(FailsUnmapped([&] {
        q().EmitEvent(ctx_, {"x1", "local", 1, "", "{}", 1, std::nullopt, 0});
    }));
    EXPECT_TRUE(FailsUnmapped([&] {
        q().EmitEvent(ctx_, {"x2", "local", 1, "t", "{no", 1, std::nullopt, 0});
    }));
    EXPECT_TRUE(FailsUnmapped([&] {
        q().EmitEvent(ctx_, {"x3", "local", 1, "t", "{}", 1, std::nullopt, -1});
    }));
    EXPECT_TRUE(FailsUnmapped([&] { q().EmitEvent(ctx_, {"x4", "local", 1, "t", "{}", 1, "", 0}); }));
    // The same shape with valid values goes in, so the refusals above come from the one bad value
    // in each.
    EXPECT_NO_THROW(q().EmitEvent(ctx_, {"x5", "local", 1, "t", "{}", 1, "ext-a", 0}));
}

TEST_F(EventOutboxTable, BytesSinceCountsEachEventsTextsAndFixedPartInBucketsOfTime) {
    // At a width of 100, the times 250 and 260 fall into the bucket of e2, which starts at 200.
    // The "ñ" takes two bytes in UTF-8, so counting characters would give 129 for s2 and not 130.
    q().EmitEvent(ctx_, {"s1", "local", 1, "source:ext-a:feed", R"({"d":"12345"})", 250, std::nullopt, 0});
    q().EmitEvent(ctx_, {"s2", "local", 1, "source:ext-a:feed2", R"({"d":"ñ"})", 260, std::nullopt, 0});
    // 100 for each event, and its id, type, data and extension: each core
    // event 2 + 19 + 7 bytes and "ext-a" for e2; s1 2 + 17 + 13 and s2 2 + 18 + 10.
    struct Case {
        std::string what;
        EventBytesSinceParams params;
        std::vector<EventBytesRow> want;
    };
    // The values are tenant, earliest time, bucket width, exact type, type prefix, extension and
    // the fixed bytes per event; an empty text or an absent extension does not filter. Buckets
    // start at multiples of the width, not at the earliest time: from 201 on, e2 is gone but the
    // bucket is still 200.
    const std::vector<Case> cases = {
        {"every event of the tenant",
         {"local", 0, 100, "", "", std::nullopt, 100},
         {{100, 128}, {200, 133 + 132 + 130}, {300, 128}}},
        {"from a time on", {"local", 201, 100, "", "", std::nullopt, 100}, {{200, 132 + 130}, {300, 128}}},
        {"one type", {"local", 0, 1000, "source:ext-a:feed", "", std::nullopt, 100}, {{0, 132}}},
        {"a prefix of types", {"local", 0, 1000, "", "source:ext-a:", std::nullopt, 100}, {{0, 262}}},
        {"what an extension caused", {"local", 0, 1000, "", "", "ext-a", 100}, {{0, 133}}},
        {"another tenant", {"other", 0, 1000, "", "", std::nullopt, 100}, {{0, 128}}},
        {"none", {"nobody", 0, 1000, "", "", std::nullopt, 100}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(q().EventBytesSince(ctx_, c.params), c.want) << c.what;
}

// What an extension's events may take is counted per event as
// StoredEventBytes says: no less than what their rows and index entries take.
TEST_F(EventOutboxTable, WhatAnEventIsCountedAsCoversWhatItTakes) {
    const auto size = [&] { return Int("PRAGMA page_count") * Int("PRAGMA page_size"); };
    // Taken after SetUp, so the four events there are not part of the growth.
    const int64_t empty = size();
    constexpr int kEvents = 500;
    std::shared_ptr<Tx> tx = pool_->Begin(ctx_);
    for (int i = 0; i < kEvents; ++i) {
        // The padded counter makes each id 36 characters long and different from the others.
        Queries(tx).EmitEvent(ctx_, {base::Format("0190a1b2-c3d4-7000-8000-%012d", i), "local", 1,
                                     "acme.tick", "1", 1000 + i, "acme", 1});
    }
    // Committed before the size is read again, so the growth covers the whole batch.
    tx->Commit();
    const int64_t grown = size() - empty;
    EXPECT_GE(kEvents * StoredEventBytes({"acme.tick", "1", 0, "acme", 1}), grown) << grown;
}

TEST_F(EventOutboxTable, APurgeKeepsTheNewestEventSoNumbersNeverGoBack) {
    // Only e1, at 100, lies before 200.
    EXPECT_EQ(q().PurgeEventsBefore(ctx_, {"local", 200}), 1);
    EXPECT_EQ(IDs("local"), (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(q().PurgeEventsBefore(ctx_, {"local", 200}), 0) << "an event at the cut-off stays";

    // The cut-off is past both remaining events, yet e3 stays as the tenant's newest.
    EXPECT_EQ(q().PurgeEventsBefore(ctx_, {"local", 10'000}), 1);
    EXPECT_EQ(IDs("local"), (std::vector<std::string>{"e3"}));
    EXPECT_EQ(q().EventBounds(ctx_, "local"), (EventBoundsRow{4, 4}));
    EXPECT_EQ(IDs("other"), (std::vector<std::string>{"o1"}));

    // o1 is the only event of its tenant and therefore also its newest.
    EXPECT_EQ(q().PurgeEventsBefore(ctx_, {"other", 10'000}), 0);
    EXPECT_EQ(q().PurgeEventsBefore(ctx_, {"nobody", 10'000}), 0);

    // Even with every row of every tenant gone, numbering goes on.
    Exec("DELETE FROM event_outbox");
    // The highest number so far was 4. Getting 5 and not 1 shows that the number is not worked out
    // from the rows still there.
    EXPECT_EQ(Emit("e5", "local", 400), 5);
}

TEST_F(EventOutboxTable, StatementsUseTheIndexesMadeForThem) {
    // The purge needs two indexes: one finds the old events by time, the other gives the tenant's
    // numbers without reading the table.
    std::string purge = PlanOf([&](const Queries& s) { s.PurgeEventsBefore(ctx_, {"local", 1}); });
    EXPECT_NE(purge.find("SEARCH event_outbox USING INDEX event_outbox_occurred (occurred_at<?)"),
              std::string::npos)
        << purge;
    EXPECT_NE(purge.find("COVERING INDEX event_outbox_tenant_seq (tenant_id=?)"), std::string::npos) << purge;

    std::string list = PlanOf([&](const Queries& s) { s.ListEvents(ctx_, {"local", 0, 1}); });
    // `seq>?` in the plan means the cursor narrows the index search itself, so events already read
    // are not walked again.
    EXPECT_NE(list.find("INDEX event_outbox_tenant_seq (tenant_id=? AND seq>?)"), std::string::npos) << list;
    std::string bounds = PlanOf([&](const Queries& s) { s.EventBounds(ctx_, "local"); });
    EXPECT_NE(bounds.find("INDEX event_outbox_tenant_seq (tenant_id=?)"), std::string::npos) << bounds;
}

}  // namespace
}  // namespace qv::store::sqlite::db
