/*
 * Pins down version ranges, the queries over a manifest's requirements and the dependency order.
 * The range and query tests build their values in place. The order tests go through OrderOrError,
 * which folds a list or a thrown base::Error into one string, so both outcomes compare alike.
 */
#include "extension/requirements.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace qv::extension {
namespace {

TEST(Requirements, RangeIncludesMinimumAndExcludesMaximum) {
    const Requirement r{"inv", "1.2.0", "2.0.0"};
    // A prerelease sorts before its release, so 2.0.0-rc.1 is still under the excluded maximum
    // while 1.2.0-rc.1 falls short of the minimum.
    for (const char* v : {"1.2.0", "1.9.9", "2.0.0-rc.1"}) EXPECT_TRUE(r.Allows(v)) << v;
    for (const char* v : {"1.2.0-rc.1", "2.0.0", "abc", ""}) EXPECT_FALSE(r.Allows(v)) << v;
    EXPECT_TRUE((Requirement{"inv", "1.2.0", ""}).Allows("9.0.0"));
    EXPECT_FALSE((Requirement{"inv", "x", ""}).Allows("9.0.0"));
}

TEST(Requirements, QueriesOfAManifest) {
    Manifest m;
    m.Requires = {{"b", "1.0.0", ""}, {"a", "1.0.0", "2.0.0"}, {"c", "1.0.0", ""}, {"d", "1.0.0", ""}};
    m.Optional = {{"a"}, {"opt"}};
    // An id both required and optional shows up twice here, in declaration order; the sorted list
    // merges it.
    EXPECT_EQ(m.DeclaredIDs(), (std::vector<std::string>{"b", "a", "c", "d", "a", "opt"}));
    EXPECT_EQ(m.SortedDeclared(), (std::vector<std::string>{"a", "b", "c", "d", "opt"}));
    EXPECT_TRUE(m.RequiresID("a"));
    EXPECT_FALSE(m.RequiresID("opt"));
    ASSERT_TRUE(m.RequirementOf("a"));
    EXPECT_EQ(m.RequirementOf("a")->Max, "2.0.0");
    EXPECT_FALSE(m.RequirementOf("opt"));

    const std::map<std::string, Presence> installed = {
        {"b", {"1.5.0", false}}, {"a", {"2.0.0", true}}, {"c", {"1.0.0", true}}};
    const Lookup lookup = [&](std::string_view id) -> std::optional<Presence> {
        auto it = installed.find(std::string(id));
        if (it == installed.end()) return std::nullopt;
        return it->second;
    };
    // a is installed at its excluded maximum and d is absent. b has a fitting version but a false
    // flag, so it joins only when the second argument is true.
    EXPECT_EQ(m.Unmet(lookup, false), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(m.Unmet(lookup, true), (std::vector<std::string>{"b", "a", "d"}));
}

std::string OrderOrError(const std::vector<Node>& nodes) {
    try {
        std::string out;
        for (const std::string& id : OrderByRequires(nodes)) out += id + " ";
        return out;
    } catch (const base::Error& e) {
        return e.what();
    }
}

TEST(Requirements, OrderDepthFirstInInputOrder) {
    EXPECT_EQ(OrderOrError({{"a", {"b"}}, {"b", {}}, {"c", {"a"}}}), "b a c ");
    EXPECT_EQ(OrderOrError({{"b", {}}, {"a", {"b"}}}), "b a ");
    EXPECT_EQ(OrderOrError({{"a", {"x"}}}), "a ");
    EXPECT_EQ(OrderOrError({{"c", {}}, {"a", {"b"}}, {"b", {"d"}}, {"d", {}}}), "c d b a ");
    EXPECT_EQ(OrderOrError({{"a", {"b"}}, {"b", {"a"}}}), "ciclo de requisitos en \"a\"");
    EXPECT_EQ(OrderOrError({{"a", {"a"}}}), "ciclo de requisitos en \"a\"");
    // The walk goes a, b, c and back to b, so the error names b, not a, which merely leads into
    // the cycle.
    EXPECT_EQ(OrderOrError({{"z", {}}, {"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}),
              "ciclo de requisitos en \"b\"");
    // For an id given twice, the later node is the one reached through requirements.
    EXPECT_EQ(OrderOrError({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}, {"b", {}}}), "b a c ");
}

}  // namespace
}  // namespace qv::extension
