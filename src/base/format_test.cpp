#include "base/format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace qv::base {
namespace {

struct Money {
    int64_t cents;
};
std::string FormatValue(const Money& m) { return "$" + std::to_string(m.cents / 100); }
std::string_view FormatTypeWord(const Money&) { return "domain.Money"; }

TEST(Format, Verbs) {
    const int64_t minInt = std::numeric_limits<int64_t>::min();
    struct Case {
        std::string got, want;
    };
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
    const std::pair<double, std::string> cases[] = {
        {0, "0"},          {1, "1"},           {-2.5, "-2.5"},         {0.1, "0.1"},
        {123456, "123456"}, {1234567, "1.234567e+06"}, {1e21, "1e+21"}, {0.0001, "0.0001"},
        {0.00001, "1e-05"}, {1e-7, "1e-07"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << v;
}

}  // namespace
}  // namespace qv::base
