/*
 * Checks the unit predicates, the invalid quantity error and both formatters against literal
 * expected text. The tables lean on the edges: amounts below one unit, negative values, the step
 * to a thousands comma, unknown units and the limits of int64_t.
 */
#include "domain/units.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qv::domain {
namespace {

TEST(Units, ValidAndBulk) {
    struct Case {
        const char* unit;
        bool valid;
        bool bulk;
    };
    // Matching is case-sensitive, and "pz" is refused although FormatQty prints it for pieces: it
    // is a label, not a unit value.
    const Case cases[] = {
        {"piece", true, false}, {"kg", true, true},   {"l", true, true},  {"KG", false, false},
        {"Kg", false, false},   {"pz", false, false}, {"", false, false}, {"L", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitValid(c.unit), c.valid) << c.unit;
        EXPECT_EQ(UnitIsBulk(c.unit), c.bulk) << c.unit;
    }
    EXPECT_STREQ(ErrInvalidQuantity.what(),
                 "invalid-quantity: Un producto por pieza solo admite cantidades enteras.");
    EXPECT_EQ(ErrInvalidQuantity.Status, 400);
}

TEST(Units, FormatMoney) {
    struct Case {
        int64_t cents;
        const char* text;
    };
    // -5 has a whole part of 0, so its sign must come from the input and not from that part. The
    // minimum ends in 08 and the maximum in 07, since its magnitude is one larger.
    const Case cases[] = {
        {0, "$0.00"},
        {5, "$0.05"},
        {-5, "-$0.05"},
        {99, "$0.99"},
        {-100, "-$1.00"},
        {99999, "$999.99"},
        {100000, "$1,000.00"},
        {123456, "$1,234.56"},
        {10000000, "$100,000.00"},
        {100000000, "$1,000,000.00"},
        {std::numeric_limits<int64_t>::max(), "$92,233,720,368,547,758.07"},
        {std::numeric_limits<int64_t>::min(), "-$92,233,720,368,547,758.08"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatMoney(c.cents), c.text) << c.cents;
}

TEST(Units, FormatQty) {
    struct Case {
        int64_t milli;
        const char* unit;
        const char* text;
    };
    // Formatting does not refuse part pieces: 500 prints as "0.5 pz". For 1050 the fraction is
    // "050", trimmed only at the end to "05", and the unknown unit is printed as given.
    const Case cases[] = {
        {2000, "piece", "2 pz"},
        {1500, "kg", "1.500 kg"},
        {2000, "kg", "2.000 kg"},
        {250, "l", "0.25 l"},
        {500, "piece", "0.5 pz"},
        {-3000, "piece", "-3 pz"},
        {0, "kg", "0.000 kg"},
        {0, "l", "0 l"},
        {0, "", "0 pz"},
        {1, "kg", "0.001 kg"},
        {1, "piece", "0.001 pz"},
        {1234567, "piece", "1234.567 pz"},
        {-1500, "kg", "-1.500 kg"},
        {1050, "caja", "1.05 caja"},
        {std::numeric_limits<int64_t>::min(), "piece", "-9223372036854775.808 pz"},
        {std::numeric_limits<int64_t>::min(), "kg", "-9223372036854775.808 kg"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatQty(c.milli, c.unit), c.text) << c.milli << " " << c.unit;
}

}  // namespace
}  // namespace qv::domain
