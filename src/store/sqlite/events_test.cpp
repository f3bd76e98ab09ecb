/*
 * Runs the event outbox against a real store: what Emit refuses, how List pages forward, what a
 * purge leaves behind and how stored bytes are counted. The fixture's helpers emit a batch in one
 * transaction and count the rows of the whole table, whatever their tenant. A second tenant's
 * store shows that events stay apart, and parallel writers put the order of ids under load.
 */
#include "store/sqlite/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/test_thread.hpp"
#include "store/errors.hpp"
#include "store/sqlite/repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

class EventsTest : public testing::RepoTest {
protected:
    // Emits the events in one transaction; their sequence numbers.
    std::vector<int64_t> EmitAll(const std::vector<EventRecord>& events, Store* s = nullptr) {
        // The numbers are collected inside the callback but returned only after WithTx has come
        // back. If an event is refused, the exception leaves through WithTx and no list is
        // returned. A null s means the fixture's own store.
        std::vector<int64_t> seqs;
        (s ? s : store_.get())->WithTx(ctx_, [&](store::Store& tx) {
            for (const EventRecord& e : events) seqs.push_back(tx.Events()->Emit(ctx_, e));
        });
        return seqs;
    }

    // Gives a valid event with depth 0 and no extension, so a test names only the time and, if it
    // matters, the type.
    static EventRecord Event(int64_t occurredAt, std::string type = "core.stock.moved") {
        return EventRecord{std::move(type), R"({"n":1})", occurredAt, "", 0};
    }

    int64_t Count() const { return Int("SELECT COUNT(*) FROM event_outbox"); }
};

TEST_F(EventsTest, EmitNeedsATransactionAndChecksInOrder) {
    EXPECT_THROW(
        {
            try {
                // Called on the store itself, with no transaction open.
                store_->Events()->Emit(ctx_, Event(1));
            } catch (const base::Error& e) {
                EXPECT_TRUE(base::Is(e, ErrRequiresTx));
                // Thrown on so that EXPECT_THROW sees it; the catch is there just to look at the
                // cause first.
                throw;
            }
        },
        base::Error);

    struct Case {
        std::string type;
        int64_t depth;
        std::string data;
        std::string want;
    };
    const std::string typeErr = "sqlite: el tipo del evento está vacío";
    const std::string depthErr = "sqlite: la profundidad del evento no puede ser negativa";
    const std::string dataErr = "sqlite: data del evento debe ser JSON válido no vacío";
    // The first row is wrong in type, depth and data and must report the type; the second has a
    // type and must report the depth. The rest are wrong in the data alone: empty, cut short, two
    // values in a row, and nothing but spaces.
    const Case cases[] = {
        {"", -1, "{", typeErr}, {"t", -1, "{", depthErr},   {"t", 0, "", dataErr},
        {"t", 0, "{", dataErr}, {"t", 0, "{} {}", dataErr}, {"t", 0, "   ", dataErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + "/" + std::to_string(c.depth) + "/" + c.data);
        // The refusal is caught inside the callback, so the transaction ends normally. The count
        // of 0 after the loop therefore shows that nothing was written, not that something was
        // rolled back.
        store_->WithTx(ctx_, [&](store::Store& tx) {
            try {
                tx.Events()->Emit(ctx_, {c.type, c.data, 1, "", c.depth});
                ADD_FAILURE() << "accepted";
            } catch (const base::Error& e) {
                EXPECT_EQ(e.Text(), c.want);
            }
        });
    }
    EXPECT_EQ(Count(), 0);
}

TEST_F(EventsTest, EventsAreStoredAndReadForwardBySequence) {
    std::vector<int64_t> seqs = EmitAll({
        {"core.sale.completed", R"({"saleId":"s1","total":1500})", 10, "", 0},
        {"ext.note", R"(["a"])", 11, "acme.notes", 2},
        {"core.stock.moved", "1", 12, "", 0},
    });
    ASSERT_EQ(seqs.size(), 3u);
    // The batch went in through one transaction with no other writer, so its numbers follow each
    // other without a gap.
    EXPECT_EQ(seqs[1], seqs[0] + 1);
    EXPECT_EQ(seqs[2], seqs[1] + 1);
    // No extension is stored as NULL, never as empty text.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM event_outbox WHERE extension_id IS NULL"), 2);

    std::vector<domain::StoredEvent> all = store_->Events()->List(ctx_, 0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Seq, seqs[0]);
    EXPECT_EQ(all[0].V, 1);
    EXPECT_EQ(all[0].Type, "core.sale.completed");
    EXPECT_EQ(all[0].Data.text, R"({"saleId":"s1","total":1500})");
    EXPECT_EQ(all[0].OccurredAt, 10);
    EXPECT_EQ(all[0].ExtensionId, "");
    EXPECT_EQ(all[1].ExtensionId, "acme.notes");
    EXPECT_EQ(all[1].Depth, 2);
    EXPECT_LT(all[0].Id, all[1].Id);

    // The starting number is exclusive: reading after the first event with a limit of 1 gives the
    // second.
    EXPECT_EQ(store_->Events()->List(ctx_, seqs[0], 1).at(0).Seq, seqs[1]);
    EXPECT_TRUE(store_->Events()->List(ctx_, seqs[2], 10).empty());
    EXPECT_TRUE(store_->Events()->List(ctx_, 0, 0).empty());
    EXPECT_TRUE(store_->Events()->List(ctx_, 0, -1).empty());
    // The other tenant sees an empty list, though the same table holds three events.
    EXPECT_TRUE(store_->ForTenant("other")->Events()->List(ctx_, 0, 10).empty());
}

TEST_F(EventsTest, EventsOfAnOpenTransactionAreNotSeenAndGoWithItsRollback) {
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    tx.Events()->Emit(ctx_, Event(1));
                                    // The transaction sees its own uncommitted event, while the
                                    // next line reads through the outer store and must still find
                                    // none.
                                    EXPECT_EQ(tx.Events()->List(ctx_, 0, 10).size(), 1u);
                                    EXPECT_TRUE(store_->Events()->List(ctx_, 0, 10).empty());
                                    throw base::Error("deshacer");
                                }),
                 base::Error);
    EXPECT_EQ(Count(), 0);
}

TEST_F(EventsTest, PurgeKeepsTheNewestAndBoundsFollow) {
    EventBounds empty = store_->Events()->Bounds(ctx_);
    // With no events both bounds are 0 rather than an error.
    EXPECT_EQ(empty.Lowest, 0);
    EXPECT_EQ(empty.Highest, 0);
    EXPECT_EQ(store_->Events()->PurgeBefore(ctx_, 1'000), 0);

    std::vector<int64_t> seqs = EmitAll({Event(10), Event(20), Event(30)});
    // The time of 5 lies before both cutoffs used below, yet purges for the first tenant must
    // leave this event alone.
    std::vector<int64_t> others = EmitAll({Event(5)}, store_->ForTenant("other").get());
    EventBounds all = store_->Events()->Bounds(ctx_);
    EXPECT_EQ(all.Lowest, seqs[0]);
    EXPECT_EQ(all.Highest, seqs[2]);

    // Of the times 10, 20 and 30 only 10 lies before 15, so one event goes and the lower bound
    // moves to the second.
    EXPECT_EQ(store_->Events()->PurgeBefore(ctx_, 15), 1);
    EXPECT_EQ(store_->Events()->Bounds(ctx_).Lowest, seqs[1]);
    // Later than every event: all but the newest go.
    EXPECT_EQ(store_->Events()->PurgeBefore(ctx_, 1'000), 1);
    EventBounds after = store_->Events()->Bounds(ctx_);
    EXPECT_EQ(after.Lowest, seqs[2]);
    EXPECT_EQ(after.Highest, seqs[2]);
    // The other tenant's event stayed, and numbers are never reused.
    EXPECT_EQ(store_->ForTenant("other")->Events()->Bounds(ctx_).Lowest, others[0]);
    // The other tenant's event was emitted after the first three, so a new number above it shows
    // that one sequence serves both tenants.
    EXPECT_GT(EmitAll({Event(40)})[0], others[0]);
}

// The bound on what events take reads back what StoredEventBytes counted as
// they were written.
TEST_F(EventsTest, BytesSinceCountsEachEventAsStoredEventBytesDoes) {
    const EventRecord sale{"core.sale.completed", R"({"saleId":"s1"})", 10, "", 0};
    const EventRecord tick{"acme.tick", "1", 20, "acme", 1};
    EmitAll({sale, tick});
    std::vector<EventBytes> all = store_->Events()->BytesSince(ctx_, 0, 1000, {});
    // Times 10 and 20 both fall into the first interval of 1000, so the two events come back as
    // one sum.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Bytes, StoredEventBytes(sale) + StoredEventBytes(tick));
    // Only the extension is set, so the sale, which has none, drops out of the sum.
    std::vector<EventBytes> acme = store_->Events()->BytesSince(ctx_, 0, 1000, {.ExtensionId = "acme"});
    ASSERT_EQ(acme.size(), 1u);
    EXPECT_EQ(acme[0].Bytes, StoredEventBytes(tick));
}

TEST_F(EventsTest, ConcurrentWritersCommitInIdOrder) {
    // Ids are drawn inside the writers' transactions, so id order follows
    // sequence order however the writers interleave; the invariants check it.
    std::vector<base::testing::TestThread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            // Both events of a batch carry the same time, and the writers repeat the same times,
            // so time cannot decide the order.
            for (int i = 0; i < 15; ++i) EmitAll({Event(i), Event(i)});
        });
    }
    for (auto& t : writers) t.join();
    // 4 writers with 15 batches of 2 events make 120, so no batch was lost to another writer.
    EXPECT_EQ(Count(), 120);
}

}  // namespace
}  // namespace qv::store::sqlite
