/*
 * Checks the event hub through its public calls: limits and counts, overflow, filtering by
 * extension, races between threads, and how access follows from a user's role. The first four
 * tests need no store and pass access sets by hand; the last one builds a store, because AccessOf
 * reads roles from it. Expected numbers follow from MaxUIStreamsPerUser (8) and UIEventQueueSize
 * (64), and some are written out, so changing the stream limit means changing them too.
 */
#include "service/ui_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/test_thread.hpp"
#include "service/roles.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

// Event("acme") has the name "acme.listo" and the extension id "acme". Repeated calls give the
// same Id, which does not matter here as the hub compares no ids.
UIEvent Event(const std::string& ext, const std::string& name = "listo") {
    return UIEvent{"id-" + name, ext + "." + name, "{}", ext};
}

UIAccess Everything() {
    return UIAccess{true, {}};
}

TEST(UIEventsHub, LimitsAudienceAndClosing) {
    UIEventsHub hub;
    std::vector<std::shared_ptr<UISubscription>> ana;
    for (int i = 0; i < MaxUIStreamsPerUser; ++i)
        ana.push_back(hub.Subscribe("ana", "s-ana", Everything(), {}));
    try {
        hub.Subscribe("ana", "s-ana", Everything(), {});
        FAIL() << "a ninth stream was accepted";
    } catch (const base::Error& e) {
        EXPECT_TRUE(e.SameAs(ErrTooManyUIStreams));
        EXPECT_STREQ(e.what(), "service: demasiadas conexiones de eventos de este usuario");
    }
    // The second close must not lower the count again: 8 open streams become 7, not 6.
    ana.back()->Close();
    ana.back()->Close();
    EXPECT_EQ(hub.OpenOf("ana"), 7u);
    // Takes the freed place under another session, so that closing "s-ana" later must spare this
    // stream.
    ana.back() = hub.Subscribe("ana", "s-otra", Everything(), {});
    const auto beto = hub.Subscribe("beto", "s-beto", Everything(), {});

    EXPECT_EQ(hub.Publish(Event("acme"), {{"nadie"}, false}), 0u);
    EXPECT_EQ(hub.Publish(Event("acme"), {{}, false}), 0u);
    EXPECT_EQ(hub.Publish(Event("acme"), {{"beto"}, false}), 1u);
    // Ana's 8 and Beto's 1 make 9. Beto has then taken two events, this one and the one addressed
    // to him alone.
    EXPECT_EQ(hub.Publish(Event("acme"), {{}, true}), 9u);
    EXPECT_EQ(beto->Take().size(), 2u);
    EXPECT_TRUE(beto->Take().empty());

    EXPECT_EQ(hub.CloseSession(""), 0u);
    // Seven of Ana's eight streams carry this key. What stays open is her "s-otra" stream and
    // Beto's, hence 1 and 2 below.
    EXPECT_EQ(hub.CloseSession("s-ana"), 7u);
    EXPECT_EQ(hub.CloseSession("s-ana"), 0u);
    EXPECT_TRUE(ana.front()->Done());
    EXPECT_FALSE(ana.front()->Overflowed());
    EXPECT_EQ(hub.OpenOf("ana"), 1u);
    EXPECT_EQ(hub.Open(), 2u);
}

TEST(UIEventsHub, AFullQueueClosesItsSubscriptionWithoutHoldingThePublisher) {
    UIEventsHub hub;
    int wakes = 0;
    const auto slow = hub.Subscribe("ana", "s", Everything(), [&] { ++wakes; });
    const auto fast = hub.Subscribe("beto", "s2", Everything(), {});
    for (size_t i = 0; i < UIEventQueueSize; ++i) {
        EXPECT_EQ(hub.Publish(Event("acme"), {{}, true}), 2u);
        // Emptying this queue each round keeps it from filling, so only the slow stream reaches
        // the limit.
        fast->Take();
    }
    // Exactly 64 events wait and the stream is still open: the size is tested before the push, so
    // only the 65th event closes it.
    EXPECT_FALSE(slow->Done());
    EXPECT_EQ(hub.Publish(Event("acme"), {{}, true}), 1u);
    EXPECT_TRUE(slow->Done());
    EXPECT_TRUE(slow->Overflowed());
    // One wake for each of the 64 queued events and one for the close, 65 in all.
    EXPECT_EQ(wakes, static_cast<int>(UIEventQueueSize) + 1);
    EXPECT_EQ(hub.OpenOf("ana"), 0u);
    EXPECT_EQ(hub.Publish(Event("acme"), {{"ana"}, false}), 0u);
}

// Without the filter, `all` would carry what an administrator's view read
// to every signed-in person, cashiers included.
TEST(UIEventsHub, AnExtensionsEventsReachOnlyUsersWhoMayUseIt) {
    UIEventsHub hub;
    const auto admin = hub.Subscribe("admin", "s1", Everything(), {});
    const auto cashier = hub.Subscribe("caja", "s2", UIAccess{false, {"otra"}}, {});
    EXPECT_EQ(hub.Publish(Event("acme"), {{}, true}), 1u);
    // Naming the cashier in the audience does not get round the access set: only the administrator
    // takes the event.
    EXPECT_EQ(hub.Publish(Event("acme"), {{"caja", "admin"}, false}), 1u);
    EXPECT_TRUE(cashier->Take().empty());
    EXPECT_EQ(admin->Take().size(), 2u);

    // Given out of order on purpose of the lookup: Renew sorts the list to "acme", "otra", which
    // the binary search depends on.
    hub.Renew(*cashier, UIAccess{false, {"otra", "acme"}});
    EXPECT_EQ(hub.Publish(Event("acme"), {{}, true}), 2u);
    hub.Renew(*cashier, UIAccess{});
    EXPECT_EQ(hub.Publish(Event("acme"), {{"caja"}, false}), 0u);
    // The event queued while access was granted survives its withdrawal; the later one never
    // entered the queue.
    EXPECT_EQ(cashier->Take().size(), 1u);
}

TEST(UIEventsHub, CountsStayExactWhilePublishersRaceClosesAndLogouts) {
    UIEventsHub hub;
    constexpr int kUsers = 40;
    std::vector<std::shared_ptr<UISubscription>> subs;
    for (int u = 0; u < kUsers; ++u) {
        for (int i = 0; i < MaxUIStreamsPerUser; ++i) {
            subs.push_back(hub.Subscribe("u" + std::to_string(u), "s" + std::to_string(u), Everything(), {}));
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> taken{0};
    std::vector<base::testing::TestThread> publishers;
    for (int p = 0; p < 3; ++p) {
        publishers.emplace_back([&] {
            while (!stop) taken += hub.Publish(Event("acme"), {{}, true});
        });
    }
    base::testing::TestThread readers([&] {
        for (int round = 0; round < 200; ++round) {
            // Reads only every seventh stream, so others can fill up and close by overflow while
            // closes and logouts go on.
            for (size_t i = 0; i < subs.size(); i += 7) subs[i]->Take();
        }
    });
    base::testing::TestThread closers([&] {
        // Even positions are closed twice while logouts close whole sessions, so the same stream
        // can be closed from several sides; each must be counted once.
        for (size_t i = 0; i < subs.size(); i += 2) {
            subs[i]->Close();
            subs[i]->Close();
        }
    });
    base::testing::TestThread logouts([&] {
        for (int u = 0; u < kUsers; u += 3) hub.CloseSession("s" + std::to_string(u));
    });
    closers.join();
    logouts.join();
    readers.join();
    // Set only after the other threads have ended, so publishing goes on throughout their work.
    // Once the publishers are joined nothing changes the hub, and the counts below can be
    // compared.
    stop = true;
    for (auto& t : publishers) t.join();

    size_t open = 0;
    for (int u = 0; u < kUsers; ++u) {
        size_t mine = 0;
        for (int i = 0; i < MaxUIStreamsPerUser; ++i)
            mine += subs[u * MaxUIStreamsPerUser + i]->Done() ? 0 : 1;
        EXPECT_EQ(hub.OpenOf("u" + std::to_string(u)), mine);
        open += mine;
    }
    EXPECT_EQ(hub.Open(), open);
    for (const auto& s : subs) s->Close();
    EXPECT_EQ(hub.Open(), 0u);
    EXPECT_EQ(hub.OpenOf("u1"), 0u);
    EXPECT_GT(taken.load(), 0u);
}

class UIAccessTest : public testing::ServiceTest {};

TEST_F(UIAccessTest, AdministratorsEverythingOthersTheirRolesExtensions) {
    Build({});
    store::ExtensionRecord ext;
    ext.Id = "acme";
    ext.Name = "acme";
    ext.Version = "1.0.0";
    ext.Sdk = 1;
    ext.Manifest = R"({"sdk":1,"id":"acme","name":"acme","version":"1.0.0"})";
    ext.PackageSha256 = base::SHA256Hex(ext.Manifest);
    store_->Extensions()->Create(ctx_, ext);
    s_->Roles->List();
    s_->Roles->SetExtensions("cashier", {"acme"});
    UIEventsHub hub(store_.get());

    domain::User admin;
    // This user is never stored: the flag alone decides, before any role is read.
    admin.IsAdmin = true;
    EXPECT_TRUE(hub.AccessOf(ctx_, admin).All);
    domain::User cashier = AddUser("caja", "Caja", {"checkout"});
    const UIAccess access = hub.AccessOf(ctx_, cashier);
    EXPECT_FALSE(access.All);
    EXPECT_TRUE(access.Allows("acme"));
    EXPECT_FALSE(access.Allows("otra"));
    // A role id that matches no role, and below an empty one, must give an empty set and not an
    // error.
    cashier.RoleId = "borrado";
    EXPECT_FALSE(hub.AccessOf(ctx_, cashier).Allows("acme"));
    cashier.RoleId.clear();
    EXPECT_FALSE(hub.AccessOf(ctx_, cashier).Allows("acme"));
}

}  // namespace
}  // namespace qv::service
