/*
 * Checks the message formatter by comparing whole output strings with literal ones. One table
 * covers the verbs and flags, one the shortest float form, and one the inputs that are out of
 * range. Money stands for a type from outside the formatter and exercises the two ADL hooks.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qv::base {
namespace {

struct Money {
    int64_t cents;
};
// Argument-dependent lookup finds this only because it sits in the same namespace as Money. The
// integer division drops the cents, so 1234 prints as "$12".
std::string FormatValue(const Money& m) {
    return "$" + std::to_string(m.cents / 100);
}
std::string_view FormatTypeWord(const Money&) {
    return "domain.Money";
}

TEST(Format, Verbs) {
    const int64_t minInt = std::numeric_limits<int64_t>::min();
    struct Case {
        std::string got, want;
    };
    // "%.3s" must count characters, not bytes, as each ñ takes two bytes in UTF-8. 2.25 is exact
    // in binary, so "%.1f" meets a true tie and goes to the even digit, 2.2.
    const Case cases[] = {
        {Format("%s=%d", "a", 42), "a=42"},
        {Format("%v %v %v", true, 1.5, nullptr), "true 1.5 <nil>"},
        {Format("%d", minInt), "-9223372036854775808"},
        {Format("%q", "a\"b\n\x01"), R"("a\"b\n\x01")"},
        {Format("%.12s", "abcdefghijklmnopq"), "abcdefghijkl"},
        {Format("%.3s", "ñañañ"), "ñañ"},
        {Format("%.1f", 2.25), "2.2"},
        {Format("%.1f", int64_t{3}), "3.0"},
        {Format("%-12s|", "run"), "run         |"},
        {Format("%03d:%02d", 7, 5), "007:05"},
        {Format("%T %T %T %T", "x", int64_t{1}, 1.0, Money{1}), "string int64 float64 domain.Money"},
        {Format("%v", Money{1234}), "$12"},
        {Format("%x", 255), "ff"},
        {Format("100%%"), "100%"},
        {Format("%d %d"), "%!d(MISSING) %!d(MISSING)"},
        {Format("%v", std::optional<int>{}), "<nil>"},
        {Format("%v", std::optional<int>{3}), "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FloatsLikeTheirShortestForm) {
    // The values sit on both sides of each switch to exponent form: 123456 against 1234567, and
    // 0.0001 against 0.00001.
    const std::pair<double, std::string> cases[] = {
        {0, "0"},        {1, "1"},           {-2.5, "-2.5"},
        {0.1, "0.1"},    {123456, "123456"}, {1234567, "1.234567e+06"},
        {1e21, "1e+21"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
        {1e-7, "1e-07"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << v;
}

// Arguments and specs no message should carry still give defined text.
TEST(Format, OutOfRangeInputsGiveDefinedText) {
    const double nan = std::nan("");
    struct Case {
        std::string got, want;
    };
    // 9.3e18 lies just above the int64 maximum of about 9.22e18.
    const Case cases[] = {
        {Format("%.500f", 0.5), "0.5" + std::string(499, '0')},
        {Format("%.500f", -1e308).substr(0, 18), "-10000000000000000"},
        {Format("%d", 2.75), "2"},
        {Format("%d", nan), "%!d(float64=NaN)"},
        {Format("%d", -1e300), "%!d(float64=-1e+300)"},
        {Format("%d", 9.3e18), "%!d(float64=9.3e+18)"},
        {Format("%99999999999d|", 7), "%!(BADWIDTH)7|"},
        {Format("%.99999999999f", 1.0), "%!(BADPREC)1.000000"},
        {Format("%.2000000s", "ab"), "%!(BADPREC)ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // One sign, 309 integer digits, the point and 500 decimals.
    EXPECT_EQ(Format("%.500f", -1e308).size(), 1 + 309 + 1 + 500);
}

}  // namespace
}  // namespace qv::base
