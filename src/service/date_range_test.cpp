/*
 * Checks day windows against literal Unix milliseconds, using a fixture that can save a time zone
 * and that renders either the window or the error as one string.
 */
#include "service/date_range.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class DateRangeTest : public testing::ServiceTest {
protected:
    // Changes only the zone of the default configuration.
    void SetZone(const std::string& zone) {
        domain::ConfigData config = domain::DefaultConfig();
        config.Timezone = zone;
        store_->Settings()->Save(ctx_, config);
    }

    std::string Range(std::string_view from, std::string_view to) {
        std::string got;
        std::string err = ErrorOf([&] {
            base::Window w = dateRange(ctx_, *store_, from, to);
            got = std::to_string(w.start) + " " + std::to_string(w.end);
        });
        return err.empty() ? got : err;
    }
};

TEST_F(DateRangeTest, DaysOfTheStoresZoneWithTheLastOneIncluded) {
    const std::string forever = std::to_string(std::numeric_limits<int64_t>::max());
    const std::string invalid = "invalid-date 400 La fecha solicitada no es válida.";
    // No settings saved: the default zone, Mexico City (UTC-6 all year since 2022).
    EXPECT_EQ(Range("", ""), "0 " + forever);
    // Midnight at UTC-6 is 06:00 UTC, which is 1704088800000; the end is 86,400,000 ms later, the
    // start of January 2.
    EXPECT_EQ(Range("2024-01-01", "2024-01-01"), "1704088800000 1704175200000");
    EXPECT_EQ(Range("2024-01-01", ""), "1704088800000 " + forever);
    EXPECT_EQ(Range("", "2024-01-31"), "0 1706767200000");
    // The end would be the start of January 2, equal to the window's start, so the window is
    // empty.
    EXPECT_EQ(Range("2024-01-02", "2024-01-01"), invalid);
    for (const char* bad : {"2024-1-01", "2024-02-30", "01/01/2024", " 2024-01-01"}) {
        EXPECT_EQ(Range(bad, ""), invalid) << bad;
        EXPECT_EQ(Range("", bad), invalid) << bad;
    }

    // A day the clocks go forward has 23 hours.
    SetZone("America/New_York");
    // The two instants are 82,800,000 ms apart, which is 23 hours.
    EXPECT_EQ(Range("2024-03-10", "2024-03-10"), "1710046800000 1710129600000");

    // Both days are empty, yet the zone is still read and its failure reported.
    Exec("UPDATE settings SET timezone = 'Mars/Olympus'");
    EXPECT_EQ(Range("", ""), "internal-error 500 Zona horaria inválida en la configuración.");
}

}  // namespace
}  // namespace qv::service
