/*
 * Pins down the permission list built from a manifest and the sensitivity given to single names.
 * The first test compares a whole list, flags included, and the second probes IsSensitive directly
 * and against the host call catalogue.
 */
#include "extension/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "extension/host_calls.hpp"
#include "extension/manifest.hpp"

namespace qv::extension {
namespace {

TEST(Requested, SortsByKindThenNameWithTheirSensitivity) {
    Manifest m;
    // The four events cover the separate outcomes: "core.cash.closed" is on the sensitive list,
    // "billing.invoice-paid" lacks the "core." prefix, and the other two are plain core events.
    m.Events.Listen.Internal = {{"core.stock.low", "a"},
                                {"core.sale.completed", "b"},
                                {"core.cash.closed", "c"},
                                {"billing.invoice-paid", "d"}};
    m.Events.Listen.Source = {{"feed", "e"}};  // not a permission
    m.Permissions = {.Actions = {"stock.receive", "products.list", "cash.sessions.list"},
                     .Hosts = {"api.example.com"},
                     .Storage = true,
                     .Checkout = {"sale.read", "sale.modify"},
                     .Sources = {"feed"},
                     .Background = {"stock.layers.list"}};
    m.Imports = {{.Name = "billing.invoice"}};
    // Equality is memberwise, so a wrong flag fails the comparison just as a wrong order does. The
    // import "billing.invoice" comes first because it is filed as an action and sorts before
    // "cash.sessions.list".
    const std::vector<Permission> want = {
        {"action", "billing.invoice", true},
        {"action", "cash.sessions.list", true},
        {"action", "products.list", false},
        {"action", "stock.receive", true},
        {"background", "stock.layers.list", true},
        {"checkout", "sale.modify", true},
        {"checkout", "sale.read", false},
        {"event", "billing.invoice-paid", true},
        {"event", "core.cash.closed", true},
        {"event", "core.sale.completed", false},
        {"event", "core.stock.low", false},
        {"host", "api.example.com", true},
        {"source", "feed", true},
        {"storage", "", false},
    };
    EXPECT_EQ(Requested(m), want);

    // Reversing the manifest lists must leave the result unchanged, since order comes from the
    // sort and not from the manifest.
    std::reverse(m.Permissions.Actions.begin(), m.Permissions.Actions.end());
    std::reverse(m.Permissions.Checkout.begin(), m.Permissions.Checkout.end());
    EXPECT_EQ(Requested(m), want);
}

// The count is tied to HostCallTable: adding a sensitive action there, or changing a flag, means
// updating this number too.
TEST(Requested, EighteenOfTheCatalogueActionsAreSensitive) {
    const auto sensitive = std::count_if(
        HostCallTable.begin(), HostCallTable.end(),
        [](const HostCallInfo& c) { return c.Group == CallGroup::Action && IsSensitive("action", c.Name); });
    EXPECT_EQ(sensitive, 18);
    EXPECT_FALSE(IsSensitive("action", "settings.get"));
    EXPECT_TRUE(IsSensitive("action", "sales.costs.list"));
    EXPECT_TRUE(IsSensitive("action", "billing.invoice"));  // another extension's function
    EXPECT_FALSE(IsSensitive("action", "core.products.list"));
    // This string must fail to parse as an import name, otherwise it would be taken for another
    // extension's function.
    EXPECT_FALSE(IsSensitive("action", "not a name"));
    EXPECT_TRUE(IsSensitive("event", "core.customer.payment"));
    EXPECT_TRUE(IsSensitive("event", "core.sale.returned"));
    EXPECT_FALSE(IsSensitive("storage", ""));
    // An unknown kind is reported as not sensitive instead of raising an error.
    EXPECT_FALSE(IsSensitive("menu", "x"));
}

}  // namespace
}  // namespace qv::extension
