#include "api/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/timers.hpp"

namespace qv::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// How a step of a story ends: admitted at once, admitted after waiting its
// pace, or refused for some seconds.
struct Expect {
    enum Kind { Now, Paced, Refused } kind = Now;
    seconds time{0};
    bool operator==(const Expect&) const = default;
};
const Expect ok{};
Expect paced(seconds s) {
    return {Expect::Paced, s};
}
Expect refused(seconds s) {
    return {Expect::Refused, s};
}

std::ostream& operator<<(std::ostream& os, const Expect& e) {
    const char* kind[] = {"ok", "paced", "refused"};
    return os << kind[e.kind] << " " << e.time.count() << "s";
}

struct Step {
    std::string address;
    std::string name;
    // 'F' the password was wrong, 'S' right; ignored when refused.
    char outcome;
    Expect want;
    // Time that passes before the step.
    milliseconds before{0};
};

class Throttle : public ::testing::Test {
protected:
    // An attempt that must not wait: a wait that is not expected ends after
    // a real timeout and shows as a refusal of 1 s.
    LoginThrottle::Attempt AdmitNow(const std::string& name, const std::string& address) {
        auto [ctx, cancel] = base::WithTimeout(base::Background(), seconds(10));
        auto attempt = throttle->Admit(ctx, name, address);
        cancel();
        return attempt;
    }

    // Runs one step to its end and says how it went.
    Expect Run(const Step& s) {
        if (s.before > milliseconds(0)) timers.Advance(s.before);
        auto tell = [&](LoginThrottle::Attempt& a) { s.outcome == 'S' ? a.Succeeded() : a.Failed(); };
        if (s.want.kind != Expect::Paced) {
            auto a = AdmitNow(s.name, s.address);
            if (!a.Admitted()) return refused(a.Wait());
            tell(a);
            return ok;
        }
        // The attempt waits on its own thread until the test moves time past its pace.
        auto waiting = std::async(std::launch::async,
                                  [&] { return throttle->Admit(base::Background(), s.name, s.address); });
        if (!timers.WaitForPending(1)) return refused(seconds(0));
        timers.Advance(s.want.time - milliseconds(1));
        const bool early = waiting.wait_for(seconds(0)) == std::future_status::ready;
        timers.Advance(milliseconds(1));
        auto a = waiting.get();
        if (early || !a.Admitted()) return refused(a.Wait());
        tell(a);
        return s.want;
    }

    base::ManualTimers timers;
    std::unique_ptr<LoginThrottle> throttle = std::make_unique<LoginThrottle>(timers);
};

std::vector<Step> failures(int n, const std::string& address, const std::string& name) {
    return std::vector<Step>(static_cast<size_t>(n), Step{address, name, 'F', ok});
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Throttle, GuessingSlowsTheGuessingDeviceAndNeverLocksANameElsewhere) {
    const std::string A = "192.168.1.20", B = "192.168.1.10";
    struct Story {
        std::string name;
        std::vector<Step> steps;
    };
    std::vector<Step> manyAddresses;
    for (int i = 1; i <= 5; ++i) manyAddresses.push_back({"10.0.0." + std::to_string(i), "jefa", 'F', ok});
    int host = 6;
    for (seconds pace : {seconds(1), seconds(2), seconds(4), seconds(8), seconds(8)}) {
        manyAddresses.push_back({"10.0.0." + std::to_string(host++), "jefa", 'F', paced(pace)});
    }
    const std::vector<Story> stories = {
        {"five guesses from A, the right password from B",
         failures(5, A, "cajera") + std::vector<Step>{{A, "cajera", 'S', refused(seconds(30))},
                                                      {B, "cajera", 'S', paced(seconds(1))},
                                                      // A stays locked, for this name and every other.
                                                      {A, "cajera", 'S', refused(seconds(29))},
                                                      {A, "jefa", 'S', refused(seconds(29))},
                                                      {B, "jefa", 'F', ok}}},
        {"letter case is one name", std::vector<Step>{{A, "Jefa", 'F', ok},
                                                      {A, "JEFA", 'F', ok},
                                                      {A, "jefa", 'F', ok},
                                                      {A, "jEfa", 'F', ok},
                                                      {A, "JEFa", 'F', ok},
                                                      {A, "jefa", 'S', refused(seconds(30))}}},
        {"an address is locked across names", std::vector<Step>{{A, "u1", 'F', ok},
                                                                {A, "u2", 'F', ok},
                                                                {A, "u3", 'F', ok},
                                                                {A, "u4", 'F', ok},
                                                                {A, "u5", 'F', ok},
                                                                {A, "nuevo", 'S', refused(seconds(30))},
                                                                {B, "nuevo", 'S', ok}}},
        {"the device's lock doubles with each failure up to 15 minutes",
         failures(5, A, "jefa") +
             std::vector<Step>{
                 {A, "jefa", 'F', ok, seconds(30)},
                 {A, "jefa", 'F', refused(minutes(1))},
                 {A, "jefa", 'F', ok, minutes(1)},
                 {A, "jefa", 'F', refused(minutes(2))},
                 {A, "jefa", 'F', ok, minutes(2)},
                 {A, "jefa", 'F', refused(minutes(4))},
                 {A, "jefa", 'F', ok, minutes(4)},
                 {A, "jefa", 'F', refused(minutes(8))},
                 {A, "jefa", 'F', ok, minutes(8)},
                 {A, "jefa", 'F', refused(minutes(15))},
                 {A, "jefa", 'F', ok, minutes(15)},
                 {A, "jefa", 'F', refused(minutes(15))},
                 // Forgotten a window after the last lock ends.
                 {A, "jefa", 'F', ok, minutes(30)},
             } +
             failures(4, A, "jefa") + std::vector<Step>{{A, "jefa", 'F', refused(seconds(30))}}},
        {"a name guessed from many addresses is paced, never refused",
         manyAddresses + std::vector<Step>{{"10.0.0.99", "jefa", 'S', paced(seconds(8))},
                                           // The success cleared the name's count.
                                           {"10.0.0.98", "jefa", 'F', ok}}},
        {"a success clears its pair, not its address",
         failures(4, A, "jefa") + std::vector<Step>{{A, "jefa", 'S', ok},
                                                    {A, "jefa", 'F', ok},
                                                    {A, "caja", 'F', refused(seconds(30))}}},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        throttle = std::make_unique<LoginThrottle>(timers);
        for (size_t i = 0; i < story.steps.size(); ++i) {
            EXPECT_EQ(Run(story.steps[i]), story.steps[i].want) << "step " << i;
        }
    }
}

TEST_F(Throttle, ChecksOfOneNameRunOneAtATimeInArrivalOrder) {
    auto first = AdmitNow("jefa", "10.0.0.1");
    ASSERT_TRUE(first.Admitted());
    auto second = std::async(std::launch::async,
                             [&] { return throttle->Admit(base::Background(), "jefa", "10.0.0.2"); });
    ASSERT_TRUE(throttle->WaitForQueued("jefa", 2));
    // Another name does not wait.
    EXPECT_TRUE(AdmitNow("caja", "10.0.0.3").Admitted());
    EXPECT_EQ(second.wait_for(seconds(0)), std::future_status::timeout);
    first.Failed();
    auto next = second.get();
    EXPECT_TRUE(next.Admitted());
    next.Succeeded();
}

TEST_F(Throttle, AFullQueueOfANameIsRefusedForAboutItsLength) {
    auto first = AdmitNow("jefa", "10.0.0.1");
    ASSERT_TRUE(first.Admitted());
    // Each waits its turn and then ends without telling anything.
    std::vector<std::future<bool>> queued;
    for (size_t i = 2; i <= LoginThrottle::kMostQueued; ++i) {
        queued.push_back(std::async(std::launch::async, [this, i] {
            return throttle->Admit(base::Background(), "jefa", "10.0.0." + std::to_string(i)).Admitted();
        }));
    }
    ASSERT_TRUE(throttle->WaitForQueued("jefa", LoginThrottle::kMostQueued));
    auto over = AdmitNow("jefa", "10.0.0.9");
    EXPECT_FALSE(over.Admitted());
    EXPECT_EQ(over.Wait(), seconds(5));
    first.Failed();
    for (auto& q : queued) EXPECT_TRUE(q.get());
}

TEST_F(Throttle, AnAttemptWhoseClientLeftGivesUpItsPlace) {
    // Five attempts from one address, none told yet: the sixth would be a
    // sixth guess, so it is refused whatever name it tries.
    std::vector<LoginThrottle::Attempt> running;
    running.reserve(5);
    for (int i = 0; i < 5; ++i) running.push_back(AdmitNow("user" + std::to_string(i), "10.0.0.1"));
    for (const auto& a : running) EXPECT_TRUE(a.Admitted());
    EXPECT_EQ(AdmitNow("otro", "10.0.0.1").Wait(), seconds(1));

    auto cancellable = base::WithCancel(base::Background());
    const Context ctx = cancellable.first;
    auto waiting = std::async(std::launch::async, [&] { return throttle->Admit(ctx, "user0", "10.0.0.2"); });
    ASSERT_TRUE(throttle->WaitForQueued("user0", 2));
    cancellable.second();
    EXPECT_FALSE(waiting.get().Admitted());
    // Attempts never told count as nothing, and the one that left holds
    // neither a turn nor a place among its address's attempts.
    running.clear();
    for (int i = 0; i < 5; ++i) running.push_back(AdmitNow("user" + std::to_string(i), "10.0.0.2"));
    for (const auto& a : running) EXPECT_TRUE(a.Admitted());
}

TEST(DescribeWait, SaysSecondsUnderAMinuteAndWholeMinutesAbove) {
    EXPECT_EQ(describeWait(seconds(1)), "1 segundo");
    EXPECT_EQ(describeWait(seconds(59)), "59 segundos");
    EXPECT_EQ(describeWait(seconds(60)), "1 minuto");
    EXPECT_EQ(describeWait(seconds(61)), "2 minutos");
    EXPECT_EQ(describeWait(minutes(15)), "15 minutos");
}

}  // namespace
}  // namespace qv::api
