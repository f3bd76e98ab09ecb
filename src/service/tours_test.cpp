/*
 * Runs the tours module over a real database with a fake clock, through the services the fixture
 * builds. It covers the order in which Put refuses bad input, the cycle of recording, replacing
 * and resetting a tour, and the answers once the user's row is gone. Errors are compared as "code
 * status message", and some results are checked with plain SQL.
 */
#include "service/tours.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/prefs_test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class ToursTest : public testing::PrefsTest {};

TEST_F(ToursTest, PutRefusalsInCheckOrder) {
    struct Case {
        const char* name;
        const domain::User* user;
        std::string tour;
        domain::UserTourPut put;
        std::string want;
    };
    const std::string badTour = "invalid-tour 400 El recorrido no existe.";
    const std::string badStatus = "invalid-tour-status 400 El estado del recorrido no es válido.";
    const std::string badVersion = "invalid-tour-version 400 La versión del recorrido no es válida.";
    // The first rows carry several faults at once to prove the order: without a user, the bad
    // tour, status and version go unmentioned, and "tour-x" hides both the status and the version.
    // The version rows stand on each side of the limits: 0 and 1, 1000 and 1001.
    const std::vector<Case> cases = {
        {"no user first", nullptr, "nope", {"nope", 0}, "required-login 401 Inicio de sesión requerido."},
        {"the tour before the status", &user_, "tour-x", {"Completed", 0}, badTour},
        {"status with a capital", &user_, "welcome", {"Completed", 0}, badStatus},
        {"no status", &user_, "welcome", {"", 1}, badStatus},
        {"version 0", &user_, "welcome", {"completed", 0}, badVersion},
        {"version -1", &user_, "welcome", {"skipped", -1}, badVersion},
        {"version 1001", &user_, "welcome", {"skipped", 1001}, badVersion},
        {"version 1", &user_, "admin-intro", {"completed", 1}, ""},
        {"version 1000", &user_, "cashier-intro", {"skipped", 1000}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Tours->Put(c.user, c.tour, c.put); }), c.want) << c.name;
    }
    // Only the two accepted cases left a row, so no refusal wrote anything.
    EXPECT_EQ(Rows("SELECT tour_id FROM user_tours ORDER BY tour_id"),
              (std::vector<std::string>{"admin-intro", "cashier-intro"}));
}

TEST_F(ToursTest, RecordReplaceAndReset) {
    EXPECT_EQ(base::json::Marshal(s_->Tours->List(&user_)), R"({"tours":[]})");

    s_->Tours->Put(&user_, "welcome", {"completed", 1});
    // Moves the clock between the two writes of "welcome"; without this the check of updated_at
    // below could not tell a renewed time from the first one.
    clock_->Advance(std::chrono::minutes(1));
    s_->Tours->Put(&user_, "welcome", {"skipped", 2});
    s_->Tours->Put(&user_, "getting-started", {"completed", 3});
    // "welcome" appears once, with the later status and version, and "getting-started" comes first
    // although it was recorded last: the list goes by tour id.
    EXPECT_EQ(base::json::Marshal(s_->Tours->List(&user_)),
              R"({"tours":[{"tourId":"getting-started","status":"completed","version":3},)"
              R"({"tourId":"welcome","status":"skipped","version":2}]})");
    EXPECT_EQ(Int("SELECT updated_at FROM user_tours WHERE tour_id = 'welcome'"), clock_->Now());

    s_->Tours->Delete(&user_, "admin-intro");  // never recorded
    s_->Tours->Delete(&user_, "welcome");
    EXPECT_EQ(s_->Tours->List(&user_).Tours,
              (std::vector<domain::UserTour>{{"getting-started", "completed", 3}}));
    // The capital makes the id unknown. The same id without a user is answered with the login
    // error, so Delete checks in the same order as Put.
    EXPECT_EQ(ErrorOf([&] { s_->Tours->Delete(&user_, "Welcome"); }),
              "invalid-tour 400 El recorrido no existe.");
    EXPECT_EQ(ErrorOf([&] { s_->Tours->Delete(nullptr, "Welcome"); }),
              "required-login 401 Inicio de sesión requerido.");
}

// The test still holds user_ after the removal, so the user check passes and the failure comes
// from the store call, with each operation's own message.
TEST_F(ToursTest, UserGone) {
    RemoveUser();
    EXPECT_EQ(ErrorOf([&] { s_->Tours->List(&user_); }),
              "internal-error 500 No se pudieron obtener los recorridos.");
    EXPECT_EQ(ErrorOf([&] {
                  // Tour, status and version are all valid here, so the call gets past the checks.
                  s_->Tours->Put(&user_, "welcome", {"completed", 1});
              }),
              "internal-error 500 No se pudo guardar el recorrido.");
    // A null user is still refused as not logged in, before the store is asked.
    EXPECT_EQ(ErrorOf([&] { s_->Tours->List(nullptr); }), "required-login 401 Inicio de sesión requerido.");
}

}  // namespace
}  // namespace qv::service
