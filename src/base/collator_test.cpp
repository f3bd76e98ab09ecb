#include "base/collator.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qv::base {
namespace {

TEST(Collator, SortsByTheLanguagesRules) {
    Collator es("es");
    ASSERT_TRUE(es.Valid());
    struct Case {
        std::string_view a, b;
        int sign;
    } cases[] = {
        {"árbol", "bolso", -1},                           // accents after the letter, not after z
        {"nube", "ñu", -1},                               // ñ is a letter of its own after n
        {"ñu", "oca", -1},       {"abeja", "Abeja", -1},  // case tells equal letters apart
        {"zapato", "zapato", 0},
    };
    for (const Case& c : cases) {
        std::optional<int> r = es.Compare(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " " << c.b;
        EXPECT_EQ((*r > 0) - (*r < 0), c.sign) << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace qv::base
