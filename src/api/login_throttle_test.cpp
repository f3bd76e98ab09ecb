/*
 * Drives LoginThrottle from a single thread with a hand-moved clock and checks how each sign-in
 * attempt is decided. Try asks for an attempt and returns a Turn that the throttle's callback
 * fills in, at once or later; State turns it into a Told that can be compared and printed. The
 * table of stories plays attempts one after another, telling each outcome before the next, so
 * locks and their doubling show without any queueing. The other throttle tests keep several
 * attempts open to reach the limits on running and waiting ones. The last test covers the wording
 * of waits and needs no throttle.
 */
#include "api/login_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/timers.hpp"

namespace qv::api {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Refusal = LoginThrottle::Refusal;

// How an attempt was decided: admitted, refused (why, for how long), or
// not yet (waiting for its turn).
struct Told {
    // The order of the enumerators is used as an index into `kinds` when a Told is printed, so the
    // two must change together.
    enum Kind { Admitted, Refused, Waiting } kind = Waiting;
    Refusal why = Refusal::None;
    seconds wait{0};
    // Compares all three members, so a refusal with the right reason but the wrong wait still
    // fails a test.
    bool operator==(const Told&) const = default;
};
const Told admitted{Told::Admitted};
const Told waiting{Told::Waiting};
Told refused(Refusal why, seconds wait) {
    return {Told::Refused, why, wait};
}
Told own(seconds wait) {
    return refused(Refusal::OwnFailures, wait);
}
Told nameLock(seconds wait) {
    return refused(Refusal::NameLocked, wait);
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. `whys` is
// indexed by Refusal and must keep that enum's order, from None to Gone.
std::ostream& operator<<(std::ostream& os, const Told& t) {
    const char* kinds[] = {"admitted", "refused", "waiting"};
    const char* whys[] = {"", "own failures", "name locked", "busy", "gone"};
    os << kinds[t.kind];
    if (t.kind == Told::Refused) os << " (" << whys[static_cast<int>(t.why)] << ") " << t.wait.count() << "s";
    return os;
}

// "device:<id>" is a browser showing a valid device token, from an address
// when "@<address>" follows; anything else is the remote address of the
// request.
LoginThrottle::Source sourceOf(const std::string& from) {
    if (!from.starts_with("device:")) return LoginThrottle::FromAddress(from);
    const size_t at = from.find('@');
    const std::string device = from.substr(7, at == std::string::npos ? std::string::npos : at - 7);
    // A device given without an address gets an ordinary network address, so its trust can only
    // come from the device and not from being on this computer.
    return LoginThrottle::Of(at == std::string::npos ? "192.168.1.99" : from.substr(at + 1), device);
}

// One attempt, from the moment it is asked for until the test tells its outcome.
struct Turn {
    // Kept apart from `attempt` because a default Attempt is not admitted and carries
    // Refusal::None: without the flag a waiting attempt would read as a refusal. It stays true
    // once set, so State says nothing useful after `attempt` has been replaced by an empty one.
    bool told = false;
    LoginThrottle::Attempt attempt;

    Told State() const {
        if (!told) return waiting;
        if (attempt.Admitted()) return admitted;
        return refused(attempt.Refused(), attempt.Wait());
    }
};

class Throttle : public ::testing::Test {
protected:
    // The Turn is shared between the caller and the callback, since the callback may run inside
    // Admit or long after Try has returned. A test can therefore hold the Turn, end some other
    // attempt and then see this one change from waiting to decided.
    std::shared_ptr<Turn> Try(const std::string& from, const std::string& name,
                              const Context& ctx = base::Background()) {
        auto turn = std::make_shared<Turn>();
        throttle->Admit(ctx, name, sourceOf(from), [turn](LoginThrottle::Attempt a) {
            turn->attempt = std::move(a);
            turn->told = true;
        });
        return turn;
    }

    // Declared before `throttle` so that it is built first and destroyed last: the throttle and
    // its attempts need the timers for as long as they live.
    base::ManualTimers timers;
    std::unique_ptr<LoginThrottle> throttle = std::make_unique<LoginThrottle>(timers);
};

// One attempt of a story: tried after `before`, then its password found
// wrong ('F') or right ('S') when it was admitted.
struct Step {
    std::string from;
    std::string name;
    // The story loop tells the outcome to refused attempts too, and the stories expect that to
    // change nothing: the refused 'F' of A for "u6" leaves the lock at one minute, so "u7" is
    // admitted a minute later.
    char outcome;
    Told want;
    milliseconds before{0};
};

// Each address fails `each` times in a row, and every one of these attempts is expected to be
// admitted. Five addresses with two failures reach the name's limit of 10 while each address stays
// below its own limit of 5.
std::vector<Step> failures(const std::vector<std::string>& from, const std::string& name, int each = 1) {
    std::vector<Step> steps;
    for (const auto& address : from) {
        for (int i = 0; i < each; ++i) steps.push_back({address, name, 'F', admitted});
    }
    return steps;
}

// Both ends are included: 1 to 10 gives ten addresses.
std::vector<std::string> addresses(const std::string& prefix, int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Lets a story be written as a sum of generated failures and hand-written steps, played from left
// to right.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The waits follow from the failures counted so far. For a name, the 10th untrusted failure locks
// for 15 minutes, the 11th for 30, and so on to 16 hours at the 16th; the 17th would give 32 hours
// and is cut to 24. For an address, the 5th failure locks for 30 seconds, the 9th for 8 minutes,
// and the 10th would give 16 minutes and is cut to 15.
TEST_F(Throttle, TrustedSourcesAnswerForTheirOwnFailuresOnlyAndOthersShareTheNamesLimit) {
    struct Story {
        std::string name;
        // Long pauses add a lock and the window after it: 48 hours is the 24-hour name lock plus
        // kNameWindow, and 30 minutes is the 15-minute address lock plus kWindow.
        std::vector<Step> steps;
    };
    // Two addresses of a local network, which are untrusted like any other. A is admitted to
    // "jefa" after five failures on this computer and five on a tablet: those ten would lock the
    // name if trusted failures counted toward it.
    const std::string A = "192.168.1.20", B = "192.168.1.30";
    const std::vector<Story> stories = {
        {"guesses from many addresses lock the name for untrusted sources, not for this computer "
         "or a trusted browser",
         failures(addresses("10.0.0.", 1, 5), "jefa", 2) +
             std::vector<Step>{
                 {"10.0.0.11", "jefa", 'S', nameLock(minutes(15))},
                 {"10.0.0.12", "JEFA", 'S', nameLock(minutes(15))},
                 {"127.0.0.1", "jefa", 'S', admitted},
                 {"::1", "jefa", 'S', admitted},
                 {"::ffff:127.0.0.1", "jefa", 'S', admitted},
                 {"device:owner-laptop", "jefa", 'S', admitted},
                 // Only the browser on this computer is this computer.
                 {"127.0.0.2", "jefa", 'S', nameLock(minutes(15))},
                 {"2001:db8::7", "jefa", 'S', nameLock(minutes(15))},
                 // Another name is not held by it.
                 {"10.0.0.13", "caja", 'S', admitted},
                 // Each failure past the lock doubles it; trusted successes forget nothing.
                 {"10.0.0.13", "jefa", 'F', admitted, minutes(15)},
                 {"10.0.0.14", "jefa", 'S', nameLock(minutes(30))},
                 {"127.0.0.1", "jefa", 'S', admitted},
                 {"10.0.0.14", "jefa", 'F', admitted, minutes(30)},
                 {"10.0.0.15", "jefa", 'F', nameLock(hours(1))},
             }},
        {"the name's lock doubles up to a day and is forgotten a day after it ends",
         failures(addresses("10.0.1.", 1, 10), "jefa") +
             std::vector<Step>{
                 {"10.0.1.11", "jefa", 'F', admitted, minutes(15)},
                 {"10.0.1.12", "jefa", 'F', admitted, minutes(30)},
                 {"10.0.1.13", "jefa", 'F', admitted, hours(1)},
                 {"10.0.1.14", "jefa", 'F', admitted, hours(2)},
                 {"10.0.1.15", "jefa", 'F', admitted, hours(4)},
                 {"10.0.1.16", "jefa", 'F', admitted, hours(8)},
                 {"10.0.1.17", "jefa", 'F', admitted, hours(16)},
                 {"10.0.1.18", "jefa", 'F', nameLock(hours(24))},
                 {"10.0.1.18", "jefa", 'F', admitted, hours(24)},
                 {"10.0.1.19", "jefa", 'F', nameLock(hours(24))},
                 {"10.0.1.19", "jefa", 'S', admitted, hours(48)},
             } +
             failures(addresses("10.0.2.", 1, 9), "jefa") +
             std::vector<Step>{{"10.0.2.10", "jefa", 'F', admitted},
                               {"10.0.2.11", "jefa", 'F', nameLock(minutes(15))}}},
        {"a name is the same in either normalization form",
         failures(addresses("10.0.5.", 1, 10), "jos\u00e9") +
             std::vector<Step>{{"10.0.5.11", "Jose\u0301", 'S', nameLock(minutes(15))}}},
        {"an untrusted success forgets the name's failures",
         failures(addresses("10.0.3.", 1, 9), "jefa") +
             std::vector<Step>{{"10.0.3.10", "jefa", 'S', admitted}} +
             failures(addresses("10.0.4.", 1, 9), "jefa") +
             std::vector<Step>{{"10.0.4.10", "jefa", 'S', admitted}}},
        {"this computer and a trusted browser are locked by their own failures",
         failures({"127.0.0.1"}, "jefa", 5) + failures({"device:tablet"}, "jefa", 5) +
             std::vector<Step>{
                 {"::1", "jefa", 'S', own(seconds(30))},
                 // This computer is one address, whatever the name.
                 {"127.0.0.1", "caja", 'S', own(seconds(30))},
                 {"device:tablet", "jefa", 'S', own(seconds(30))},
                 {"device:laptop", "jefa", 'S', admitted},
                 {A, "jefa", 'S', admitted},
                 {"127.0.0.1", "jefa", 'F', admitted, seconds(30)},
                 {"127.0.0.1", "jefa", 'S', own(minutes(1))},
             }},
        {"a browser on this computer showing its device token answers for its own failures only",
         failures({"127.0.0.1"}, "caja", 5) +
             std::vector<Step>{
                 {"127.0.0.1", "jefa", 'S', own(seconds(30))},
                 {"device:owner@127.0.0.1", "jefa", 'S', admitted},
                 {"device:owner@::1", "jefa", 'S', admitted},
             } +
             failures({"device:owner@127.0.0.1"}, "jefa", 5) +
             std::vector<Step>{
                 {"device:owner@::1", "jefa", 'S', own(seconds(30))},
                 {"device:counter@127.0.0.1", "caja", 'S', admitted},
                 {"127.0.0.1", "caja", 'S', admitted, seconds(30)},
             }},
        {"an address is locked across names and its lock doubles up to 15 minutes",
         std::vector<Step>{{A, "u1", 'F', admitted},
                           {A, "u2", 'F', admitted},
                           {A, "u3", 'F', admitted},
                           {A, "u4", 'F', admitted},
                           {A, "u5", 'F', admitted},
                           {A, "nuevo", 'S', own(seconds(30))},
                           {B, "nuevo", 'S', admitted},
                           {A, "u6", 'F', admitted, seconds(30)},
                           {A, "u6", 'F', own(minutes(1))},
                           {A, "u7", 'F', admitted, minutes(1)},
                           {A, "u8", 'F', admitted, minutes(2)},
                           {A, "u9", 'F', admitted, minutes(4)},
                           {A, "u10", 'F', admitted, minutes(8)},
                           {A, "u11", 'F', own(minutes(15))},
                           // Forgotten a window after the last lock ends.
                           {A, "u12", 'F', admitted, minutes(30)},
                           {A, "u12", 'S', admitted}}},
        {"an IPv6 address counts by its /64; an IPv4 one as itself however it is written",
         failures({"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:aaaa::3",
                   "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::5"},
                  "caja") +
             failures({"10.9.9.9", "::ffff:10.9.9.9", "10.9.9.9", "::ffff:10.9.9.9", "10.9.9.9"}, "cajera") +
             std::vector<Step>{
                 {"2001:db8:1:2:1234::9", "otro", 'S', own(seconds(30))},
                 {"2001:db8:1:3::1", "otro", 'S', admitted},
                 {"fe80::1%eth0", "otro", 'S', admitted},
                 {"::ffff:10.9.9.9", "otro", 'S', own(seconds(30))},
                 {"10.9.9.10", "otro", 'S', admitted},
             }},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        // A new throttle keeps failures from passing between stories. The clock is not reset, so
        // steps may rely only on the time that passes between them.
        throttle = std::make_unique<LoginThrottle>(timers);
        for (size_t i = 0; i < story.steps.size(); ++i) {
            const Step& s = story.steps[i];
            // Many steps move the clock by exactly the length of the lock, so they also fix its
            // edge: an attempt made at the moment the lock ends is admitted.
            if (s.before > milliseconds(0)) timers.Advance(s.before);
            auto turn = Try(s.from, s.name);
            // Must be read before the outcome is told, while the attempt still shows how it was
            // decided.
            EXPECT_EQ(turn->State(), s.want) << "step " << i << ": " << s.from << " " << s.name;
            if (s.outcome == 'S') {
                turn->attempt.Succeeded();
            } else {
                turn->attempt.Failed();
            }
        }
    }
}

TEST_F(Throttle, PasswordsAreCheckedAFewAtATimeTrustedAttemptsFirstAndWaitingHoldsNoThread) {
    std::vector<std::shared_ptr<Turn>> running;
    for (size_t i = 0; i < LoginThrottle::kChecksAtOnce; ++i) {
        // Every attempt has its own address and name, so the number of checks at once is the only
        // limit in play.
        running.push_back(Try("10.0.0." + std::to_string(i + 1), "u" + std::to_string(i)));
        EXPECT_EQ(running.back()->State(), admitted);
    }
    // Asked for before the two trusted attempts but admitted after both, which shows that trust
    // goes before order of arrival.
    auto untrusted = Try("10.0.0.50", "jefa");
    auto counter = Try("127.0.0.1", "jefa");
    auto laptop = Try("device:laptop", "jefa");
    EXPECT_EQ(untrusted->State(), waiting);
    EXPECT_EQ(counter->State(), waiting);
    EXPECT_EQ(throttle->Waiting(), 3u);

    // Each check that ends hands its place over on the thread that ends it.
    running[0]->attempt.Failed();
    EXPECT_EQ(counter->State(), admitted);
    EXPECT_EQ(untrusted->State(), waiting);
    running[1]->attempt.Succeeded();
    EXPECT_EQ(laptop->State(), admitted);
    running[2]->attempt = {};  // never told: counts as nothing
    EXPECT_EQ(untrusted->State(), admitted);
    // The places are now held by the fourth of the first attempts, `counter`, `laptop` and
    // `untrusted`: a handed-over check never leaves the count above or below four.
    EXPECT_EQ(throttle->Checking(), LoginThrottle::kChecksAtOnce);
    EXPECT_EQ(throttle->Waiting(), 0u);
}

TEST_F(Throttle, AFullWaitingLineRefusesUntrustedAttemptsOnly) {
    std::vector<std::shared_ptr<Turn>> turns;
    // 4 + 64 = 68 attempts: the first four take the checks and the rest fill the waiting line
    // exactly.
    for (size_t i = 0; i < LoginThrottle::kChecksAtOnce + LoginThrottle::kMostWaiting; ++i) {
        turns.push_back(
            Try("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "u" + std::to_string(i)));
    }
    EXPECT_EQ(throttle->Waiting(), LoginThrottle::kMostWaiting);
    EXPECT_EQ(Try("10.2.0.1", "jefa")->State(), refused(Refusal::Busy, LoginThrottle::kBusyWait));
    auto counter = Try("::1", "jefa");
    auto laptop = Try("device:laptop", "jefa");
    EXPECT_EQ(counter->State(), waiting);
    EXPECT_EQ(laptop->State(), waiting);
    // Two places are freed for two trusted waiters, so the untrusted attempt that has waited
    // longest, at index kChecksAtOnce, still gets none.
    turns[0]->attempt.Failed();
    turns[1]->attempt.Failed();
    EXPECT_EQ(counter->State(), admitted);
    EXPECT_EQ(laptop->State(), admitted);
    EXPECT_EQ(turns[LoginThrottle::kChecksAtOnce]->State(), waiting);
}

TEST_F(Throttle, AttemptsStillRunningCountAsFailuresToCome) {
    // Five at once from one address: the sixth is refused, whatever the name.
    std::vector<std::shared_ptr<Turn>> guesses;
    // Four of the five run and the fifth waits for a check. The waiting one has to count as well,
    // or the sixth would not be refused.
    for (int i = 0; i < 5; ++i) guesses.push_back(Try("10.0.0.1", "jefa"));
    EXPECT_EQ(guesses[3]->State(), admitted);
    EXPECT_EQ(guesses[4]->State(), waiting);
    EXPECT_EQ(Try("10.0.0.1", "otra")->State(), own(seconds(30)));
    // Dropping the first attempt admits the fifth, which the same loop drops when it reaches it.
    // Nothing is counted as a failure, so the next part starts with no failures against "jefa".
    for (auto& g : guesses) g->attempt = {};

    // Ten at once at one name from untrusted addresses: the eleventh is
    // refused for the lock that follows if they all fail.
    guesses.clear();
    for (int i = 0; i < 10; ++i) guesses.push_back(Try("10.0.1." + std::to_string(i), "jefa"));
    EXPECT_EQ(Try("10.0.1.99", "jefa")->State(), nameLock(minutes(15)));
    for (auto& g : guesses) g->attempt = {};

    // Trusted attempts past their free failures wait for their own to end
    // instead, and pass when those succeed, or are refused when they fail.
    std::vector<std::shared_ptr<Turn>> mine;
    // Indexes 0 to 3 run, and 4 is within the five free failures but lacks a check. 5 and 6 are
    // beyond the five, so they would wait even if a check were free.
    for (int i = 0; i < 7; ++i) mine.push_back(Try("127.0.0.1", "jefa"));
    EXPECT_EQ(mine[3]->State(), admitted);
    EXPECT_EQ(mine[4]->State(), waiting);
    EXPECT_EQ(mine[5]->State(), waiting);
    mine[0]->attempt.Succeeded();
    EXPECT_EQ(mine[4]->State(), admitted);
    EXPECT_EQ(mine[5]->State(), waiting) << "no check free";
    mine[1]->attempt.Failed();
    EXPECT_EQ(mine[5]->State(), admitted) << "one failure and three running leave room for one";
    EXPECT_EQ(mine[6]->State(), waiting);
    // Before this loop there is one failure and four attempts running, five in all. Each further
    // failure only moves one from running to failed, so the last attempt stays held until the
    // fifth failure starts the 30-second lock.
    for (int i = 2; i <= 5; ++i) mine[i]->attempt.Failed();
    EXPECT_EQ(mine[6]->State(), own(seconds(30)));
}

TEST_F(Throttle, AnAttemptWhoseRequestEndsLeavesTheLineAndItsPlaceGoesOn) {
    std::vector<std::shared_ptr<Turn>> running;
    for (size_t i = 0; i < LoginThrottle::kChecksAtOnce; ++i) {
        running.push_back(Try("10.0.0." + std::to_string(i + 1), "jefa"));
    }
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto leaving = Try("10.0.0.9", "jefa", ctx);
    auto next = Try("10.0.0.10", "jefa");
    // The waiting attempt is answered on this thread before cancel returns, so its state can be
    // checked on the next line.
    cancel();
    EXPECT_EQ(leaving->State(), refused(Refusal::Gone, seconds(1)));
    EXPECT_EQ(throttle->Waiting(), 1u);
    // The freed check has to go to `next`, not to the attempt that left the line ahead of it.
    running[0]->attempt.Succeeded();
    EXPECT_EQ(next->State(), admitted);

    // A request that has already ended when it comes is turned away at once.
    running[1]->attempt = {};
    running[2]->attempt = {};
    // `running[3]` and `next` still hold two checks, so these two attempts bring the number back
    // to four. The attempt after them would wait if its context had not ended, so being refused as
    // Gone shows that the context is looked at before it joins the line.
    auto filler = Try("10.0.0.11", "caja");
    auto another = Try("10.0.0.12", "caja");
    EXPECT_EQ(another->State(), admitted);
    EXPECT_EQ(Try("10.0.0.13", "caja", ctx)->State(), refused(Refusal::Gone, seconds(1)));
    EXPECT_EQ(throttle->Waiting(), 0u);
}

TEST_F(Throttle, AnAttemptMayOutliveItsThrottleAndWaitersAreDropped) {
    std::vector<std::shared_ptr<Turn>> running;
    for (size_t i = 0; i < LoginThrottle::kChecksAtOnce; ++i)
        running.push_back(Try("127.0.0.1", "u" + std::to_string(i)));
    // With four running, this is the fifth attempt of this computer and still within its free
    // failures, so it waits only for a check.
    auto waiter = Try("127.0.0.1", "jefa");
    throttle.reset();
    // An attempt shares ownership of the throttle's state, so its outcome can still be told once
    // the throttle is gone. In a living throttle the freed check would go to `waiter`; here its
    // callback must never run.
    running[0]->attempt.Failed();
    running[1]->attempt = {};
    EXPECT_EQ(waiter->State(), waiting);
}

// Parts of a unit are rounded up, so the page never names a shorter wait than the real one: 61
// seconds reads as 2 minutes and 61 minutes as 2 hours. The values 1, 60 seconds and 60 minutes
// check the singular forms and the points where the unit changes.
TEST(DescribeWait, SaysSecondsUnderAMinuteWholeMinutesUnderAnHourAndHoursAbove) {
    EXPECT_EQ(describeWait(seconds(1)), "1 segundo");
    EXPECT_EQ(describeWait(seconds(59)), "59 segundos");
    EXPECT_EQ(describeWait(seconds(60)), "1 minuto");
    EXPECT_EQ(describeWait(seconds(61)), "2 minutos");
    EXPECT_EQ(describeWait(minutes(15)), "15 minutos");
    EXPECT_EQ(describeWait(minutes(60)), "1 hora");
    EXPECT_EQ(describeWait(minutes(61)), "2 horas");
    EXPECT_EQ(describeWait(hours(24)), "24 horas");
}

}  // namespace
}  // namespace qv::api
