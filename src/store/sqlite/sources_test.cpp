/*
 * Checks the repository of event sources: revisions, resume point, counters, leases and the count
 * of pending events. Most tests put a source named feed for the extension tags, drive it as a
 * worker would by claiming, recording and closing, and compare a one-line summary of the stored
 * record. Times are small numbers passed in by hand, so the moment a lease ends can be hit
 * exactly. Refused calls are checked both by their result and by the record staying as it was.
 */
#include "store/sqlite/sources.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/extension_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::Lines;
using testing::Throws;

const std::string kFeed = "https://example.com/feed";

// Registers the extension tags before each test, because a source cannot be put for an extension
// that is not stored.
class ExtensionSourceTest : public testing::ExtensionRepoTest {
protected:
    void SetUp() override {
        ExtensionRepoTest::SetUp();
        Register("tags");
    }

    // Revision, resume point, counters, error, closing reason and lease of tags/feed.
    std::string Source() const {
        ExtensionSource s = sources()->Get(ctx_, "tags", "feed");
        // Packs the record into one text, so a single comparison also catches a field that changed
        // when it should not have. After the last @ comes the end of the lease; a free one shows
        // as an empty owner with @0.
        return "r" + std::to_string(s.Revision) + " last=" + s.LastEventId + "@" +
               std::to_string(s.LastMessageAt) + " in" + std::to_string(s.Received) + " drop" +
               std::to_string(s.Dropped) + " err=" + s.LastError + "@" + std::to_string(s.LastErrorAt) +
               " closed=" + s.ClosedReason + " " + s.LeaseOwner + "@" + std::to_string(s.LeaseUntil);
    }
};

TEST_F(ExtensionSourceTest, EachPutIsANewRevisionThatReopensTheSource) {
    auto src = sources();
    EXPECT_EQ(src->Put(ctx_, "tags", "feed", kFeed, {{"Authorization", "Bearer x"}}, 100), 1);
    // Recording and closing demand the holder of the lease, so the claim has to come first;
    // nothing after it would be worth checking if it failed.
    ASSERT_TRUE(src->Claim(ctx_, "tags", "feed", "W", 500, 100));
    src->RecordMessage(ctx_, "tags", "feed", "W", 1, "ev-7", 110);
    src->RecordDropped(ctx_, "tags", "feed", 1);
    // Closing stores "401" as the last error at 120 and frees the lease, which the summary shows
    // as an empty owner at 0.
    src->Close(ctx_, "tags", "feed", "W", 1, "unauthorized", "401", 120);
    EXPECT_EQ(Source(), "r1 last=ev-7@110 in1 drop1 err=401@120 closed=unauthorized @0");

    // The same address keeps the resume point; the counters always stay.
    EXPECT_EQ(src->Put(ctx_, "tags", "feed", kFeed, {}, 200), 2);
    EXPECT_EQ(Source(), "r2 last=ev-7@110 in1 drop1 err=@0 closed= @0");
    // A different query string already makes a different address.
    EXPECT_EQ(src->Put(ctx_, "tags", "feed", kFeed + "?v=2", {{"X-Uno", "1"}}, 300), 3);
    // The event id is gone, since it meant something only at the old address, but the time of the
    // last message stays at 110.
    EXPECT_EQ(Source(), "r3 last=@110 in1 drop1 err=@0 closed= @0");

    const ExtensionSource s = src->Get(ctx_, "tags", "feed");
    EXPECT_EQ(s.Url, kFeed + "?v=2");
    EXPECT_EQ(s.Headers, (std::map<std::string, std::string>{{"X-Uno", "1"}}));
    EXPECT_EQ(s.CreatedAt, 100);
    EXPECT_EQ(s.UpdatedAt, 300);

    src->Put(ctx_, "tags", "bare", kFeed, {}, 1);
    // Looks at the raw column, because an empty map read back would not tell {} from some other
    // stored form.
    EXPECT_EQ(Rows("SELECT headers FROM extension_sources WHERE source = 'bare'"), Lines{"{}"});
    EXPECT_TRUE(src->Get(ctx_, "tags", "bare").Headers.empty());

    EXPECT_TRUE(Throws([&] { src->Put(ctx_, "gone", "feed", kFeed, {}, 1); }, ErrNotFound));
    // The name with a capital letter and the empty address are refused by the database, and the
    // error arrives without being turned into one of the store's own.
    EXPECT_TRUE(FailsUnmapped([&] { src->Put(ctx_, "tags", "Feed", kFeed, {}, 1); }));
    EXPECT_TRUE(FailsUnmapped([&] { src->Put(ctx_, "tags", "empty-url", "", {}, 1); }));
}

TEST_F(ExtensionSourceTest, SourcesAreListedCountedAndDeleted) {
    Register("alpha");
    auto src = sources();
    src->Put(ctx_, "tags", "b", kFeed, {}, 1);
    src->Put(ctx_, "tags", "a", kFeed, {}, 1);
    src->Put(ctx_, "alpha", "z", kFeed, {}, 1);
    // The other tenant has an extension of the same name with a source of its own, which must show
    // up in neither the list nor the counts.
    store_->ForTenant("other")->Extensions()->Create(ctx_, Record("tags"));
    store_->ForTenant("other")->ExtensionSources()->Put(ctx_, "tags", "c", kFeed, {}, 1);

    Lines names;
    for (const ExtensionSource& s : src->List(ctx_)) names.push_back(s.ExtensionId + "/" + s.Source);
    // Ordered by extension and then by source, although they were put in another order.
    EXPECT_EQ(names, (Lines{"alpha/z", "tags/a", "tags/b"}));
    EXPECT_EQ(src->Count(ctx_), 3);
    EXPECT_EQ(src->CountOf(ctx_, "tags"), 2);
    // An unknown extension counts as 0 instead of raising an error.
    EXPECT_EQ(src->CountOf(ctx_, "gone"), 0);

    EXPECT_TRUE(src->Delete(ctx_, "tags", "a"));
    EXPECT_FALSE(src->Delete(ctx_, "tags", "a"));
    EXPECT_TRUE(Throws([&] { src->Get(ctx_, "tags", "a"); }, ErrNotFound));
    EXPECT_EQ(src->Count(ctx_), 2);
}

TEST_F(ExtensionSourceTest, HeadersThatAreNotAnObjectOfTextsFailTheRead) {
    sources()->Put(ctx_, "tags", "feed", kFeed, {}, 1);
    sources()->Put(ctx_, "tags", "good", kFeed, {}, 1);
    // Valid JSON, but with a number where a text is expected. Put takes a map of texts and cannot
    // produce this, so the row is changed directly.
    Exec(R"(UPDATE extension_sources SET headers = '{"X-N":1}' WHERE source = 'feed')");
    EXPECT_THROW(sources()->Get(ctx_, "tags", "feed"), base::Error);
    // The intact source is lost to the listing as well, though it can still be read alone.
    EXPECT_THROW(sources()->List(ctx_), base::Error);
    EXPECT_EQ(sources()->Get(ctx_, "tags", "good").Source, "good");
}

TEST_F(ExtensionSourceTest, ALeaseHasEndedAtItsLastMillisecond) {
    auto src = sources();
    src->Put(ctx_, "tags", "feed", kFeed, {}, 1);
    EXPECT_TRUE(src->Claim(ctx_, "tags", "feed", "A", 100, 50));
    // At 99 the lease until 100 has one millisecond left, so B is turned away while A can still
    // renew.
    EXPECT_FALSE(src->Claim(ctx_, "tags", "feed", "B", 200, 99));
    EXPECT_TRUE(src->Renew(ctx_, "tags", "feed", "A", 150, 99));
    EXPECT_FALSE(src->Renew(ctx_, "tags", "feed", "A", 300, 150)) << "ended at its own millisecond";
    // At 150 the renewed lease has ended, and B can take it without A ever having released it.
    EXPECT_TRUE(src->Claim(ctx_, "tags", "feed", "B", 300, 150));
    // A comes too late: the lease is B's by now and must stay B's until 300.
    src->Release(ctx_, "tags", "feed", "A");
    EXPECT_EQ(Source(), "r1 last=@0 in0 drop0 err=@0 closed= B@300");
    src->Release(ctx_, "tags", "feed", "B");
    EXPECT_EQ(Source(), "r1 last=@0 in0 drop0 err=@0 closed= @0");

    // An empty owner holds nothing, even on a free lease.
    EXPECT_FALSE(src->Claim(ctx_, "tags", "feed", "", 100, 1));
    EXPECT_FALSE(src->Renew(ctx_, "tags", "feed", "", 100, 1));
    src->Release(ctx_, "tags", "feed", "");
    EXPECT_TRUE(Throws([&] { src->RecordMessage(ctx_, "tags", "feed", "", 1, "e", 1); }, ErrStaleDelivery));
    EXPECT_TRUE(Throws([&] { src->Close(ctx_, "tags", "feed", "", 1, "x", "", 1); }, ErrStaleDelivery));

    // For a source that does not exist, claiming and renewing answer false, the same as for a
    // lease that cannot be had.
    EXPECT_FALSE(src->Claim(ctx_, "tags", "gone", "A", 100, 1));
    EXPECT_FALSE(src->Renew(ctx_, "tags", "gone", "A", 100, 1));
    EXPECT_EQ(Source(), "r1 last=@0 in0 drop0 err=@0 closed= @0");
}

TEST_F(ExtensionSourceTest, WritesUnderAnOldRevisionOrLostLeaseChangeNothing) {
    auto src = sources();
    src->Put(ctx_, "tags", "feed", kFeed, {}, 1);
    ASSERT_TRUE(src->Claim(ctx_, "tags", "feed", "A", 1000, 1));
    // Reconfiguring while A runs sets the scene: A is still the owner on record, but what it knows
    // is revision 1.
    src->Put(ctx_, "tags", "feed", kFeed, {}, 2);  // revision 2; A keeps its lease

    // Each case gets one thing wrong, the revision, the owner or the source, so every condition is
    // tested on its own.
    const struct {
        const char* name;
        std::function<void()> fn;
    } stale[] = {
        {"message under the old revision", [&] { src->RecordMessage(ctx_, "tags", "feed", "A", 1, "e", 5); }},
        {"message by another owner", [&] { src->RecordMessage(ctx_, "tags", "feed", "B", 2, "e", 5); }},
        {"close under the old revision",
         [&] { src->Close(ctx_, "tags", "feed", "A", 1, "redirect", "", 5); }},
        {"close by another owner", [&] { src->Close(ctx_, "tags", "feed", "B", 2, "redirect", "", 5); }},
        {"message of a missing source", [&] { src->RecordMessage(ctx_, "tags", "gone", "A", 1, "e", 5); }},
    };
    for (const auto& c : stale) EXPECT_TRUE(Throws(c.fn, ErrStaleDelivery)) << c.name;
    // These two return nothing and do not throw under an old revision, so only the unchanged
    // summary shows that they were ignored.
    src->RecordDropped(ctx_, "tags", "feed", 1);
    src->SetError(ctx_, "tags", "feed", 1, "viejo", 5);
    EXPECT_EQ(Source(), "r2 last=@0 in0 drop0 err=@0 closed= A@1000");

    // The same worker under revision 2 gets through, which shows that the revision was what held
    // it back.
    src->RecordDropped(ctx_, "tags", "feed", 2);
    src->SetError(ctx_, "tags", "feed", 2, "reconectando", 6);
    src->RecordMessage(ctx_, "tags", "feed", "A", 2, "ev-1", 7);
    src->RecordMessage(ctx_, "tags", "feed", "A", 2, "ev-2", 8);
    // Both messages are counted, but only the last one's id and time remain as the resume point.
    // The earlier error is still there, since a message does not clear it.
    EXPECT_EQ(Source(), "r2 last=ev-2@8 in2 drop1 err=reconectando@6 closed= A@1000");
    src->Close(ctx_, "tags", "feed", "A", 2, "invalid-content-type", "text/html", 9);
    EXPECT_EQ(Source(), "r2 last=ev-2@8 in2 drop1 err=text/html@9 closed=invalid-content-type @0");
    EXPECT_EQ(src->Get(ctx_, "tags", "feed").UpdatedAt, 2) << "closing is not a configuration";
}

TEST_F(ExtensionSourceTest, PendingEventsCountOwnSourceEventsPastTheCursor) {
    Register("tags-2");
    // This event comes before the cursor exists, and the cursor is then placed exactly on it, so
    // it counts as already delivered.
    const int64_t before = Emit("source:tags:feed");
    deliveries()->Create(ctx_, "tags", before, 1);
    EXPECT_EQ(sources()->PendingEvents(ctx_, "tags"), 0) << "at the cursor";
    Emit("source:tags:feed");
    Emit("source:tags:other");
    Emit("source:tags-2:feed");
    Emit("core.sale.completed");
    Emit("source:tags");
    // Two of the five count: feed and other. The rest belong to tags-2, to the core, or lack the
    // colon after the id.
    EXPECT_EQ(sources()->PendingEvents(ctx_, "tags"), 2);
    EXPECT_EQ(sources()->PendingEvents(ctx_, "tags-2"), 0) << "no cursor";
}

}  // namespace
}  // namespace qv::store::sqlite
