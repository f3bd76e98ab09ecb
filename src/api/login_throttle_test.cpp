#include "api/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::api {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class Throttle : public ::testing::Test {
protected:
    // The wait of a refused attempt; none when admitted (its outcome then told).
    std::optional<seconds> Try(const std::string& name, const std::string& address, bool ok = false) {
        auto attempt = throttle.Admit(name, address);
        if (!attempt.Admitted()) return attempt.Wait();
        ok ? attempt.Succeeded() : attempt.Failed();
        return std::nullopt;
    }

    std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(1'700'000'000'000);
    LoginThrottle throttle{clock};
};

TEST_F(Throttle, FailuresOnANameFromManyAddressesLockItWithAGrowingDelayUpToFifteenMinutes) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Try("Jefa", "10.0.0." + std::to_string(i)), std::nullopt);
    // Letter case does not make another name; other names go on.
    EXPECT_EQ(Try("JEFA", "10.0.0.9"), seconds(30));
    EXPECT_EQ(Try("caja", "10.0.0.9"), std::nullopt);

    std::vector<seconds> locks;
    for (int i = 0; i < 7; ++i) {
        auto wait = Try("jefa", "10.0.1.1");
        ASSERT_TRUE(wait);
        locks.push_back(*wait);
        clock->Advance(*wait);
        EXPECT_EQ(Try("jefa", "10.0.1." + std::to_string(i + 2)), std::nullopt);
    }
    EXPECT_EQ(locks, (std::vector<seconds>{seconds(30), minutes(1), minutes(2), minutes(4), minutes(8),
                                           minutes(15), minutes(15)}));
    // Forgotten a window after the last lock ends.
    clock->Advance(minutes(30));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Try("jefa", "10.0.2.1"), std::nullopt);
}

TEST_F(Throttle, AnAddressIsLockedAcrossNamesAndASuccessClearsOnlyTheName) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Try("user" + std::to_string(i), "10.0.0.1"), std::nullopt);
    EXPECT_EQ(Try("nuevo", "10.0.0.1"), seconds(30));
    EXPECT_EQ(Try("nuevo", "10.0.0.2"), std::nullopt);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(Try("ana", "10.0.1." + std::to_string(i)), std::nullopt);
    EXPECT_EQ(Try("ana", "10.0.1.9", true), std::nullopt);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Try("ana", "10.0.2." + std::to_string(i)), std::nullopt);
}

TEST_F(Throttle, ParallelGuessesPastTheFreeOnesGoOneAtATime) {
    std::vector<LoginThrottle::Attempt> running;
    for (int i = 0; i < 5; ++i) {
        running.push_back(throttle.Admit("jefa", "10.0.0." + std::to_string(i)));
        EXPECT_TRUE(running.back().Admitted());
    }
    EXPECT_FALSE(throttle.Admit("jefa", "10.0.0.9").Admitted());
    for (auto& attempt : running) attempt.Failed();
    running.clear();
    clock->Advance(seconds(30));
    auto one = throttle.Admit("jefa", "10.0.1.1");
    EXPECT_TRUE(one.Admitted());
    EXPECT_FALSE(throttle.Admit("jefa", "10.0.1.2").Admitted());
    // An attempt whose outcome is never told counts as nothing.
    { auto dropped = std::move(one); }
    EXPECT_TRUE(throttle.Admit("jefa", "10.0.1.3").Admitted());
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
