/*
 * Compares the collected function references, paths included, with lists written out by hand. One
 * test covers the flat list over nearly every place a manifest can name a function, and the other
 * covers the cut into groups. Since whole vectors are compared, a changed order fails just as a
 * missing entry does.
 */
#include "extension/functions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "extension/manifest.hpp"

namespace qv::extension {
namespace {

TEST(Functions, ListsEveryNamedFunctionWhereItStands) {
    Manifest m;
    // Given with stock first, yet expected with sale first, because the map orders its keys.
    m.Events.Listen.Internal = {{"core.stock.low", "on_low"}, {"core.sale.completed", "on_sale"}};
    m.Events.Listen.Source = {{"feed", "on_feed"}};
    m.OnClose = "";
    m.OnInstall = "setup";
    m.OnUninstall = "9bad";  // invalid names are listed too
    m.UI.Products = {{.Id = "p", .View = "ui/p/", .Fns = {"load"}}};
    m.UI.Admin = {{.View = "ui/a/", .Fns = {"load", "save"}}};
    // "column_fn" is absent from the expected list, as a provider column's function is not
    // collected.
    m.UI.Providers = {{.Id = "prov", .View = "ui/prov/", .Column = ProviderColumn{"Saldo", "column_fn"}}};
    m.UI.Dashboard = {{.Id = "w", .View = "ui/w/", .Fns = {"tile"}}};
    m.UI.Checkout = {{.Id = "a", .View = "ui/c/", .Fns = {"c_load"}}, {.Id = "b", .Fn = "charge"}};
    // Repeats a listener's function on purpose: "on_sale" must appear twice, once under each path.
    m.Exports = {{.Name = "sum", .Fn = "on_sale"}};
    const std::vector<FunctionRef> want = {
        {"events.listen.internal.core.sale.completed", "on_sale"},
        {"events.listen.internal.core.stock.low", "on_low"},
        {"events.listen.source.feed", "on_feed"},
        {"onInstall", "setup"},
        {"onUninstall", "9bad"},
        {"ui.admin[0].fns[0]", "load"},
        {"ui.admin[0].fns[1]", "save"},
        {"ui.dashboard[0].fns[0]", "tile"},
        {"ui.products[0].fns[0]", "load"},
        {"ui.checkout[0].fns[0]", "c_load"},
        {"ui.checkout[1].fn", "charge"},
        {"exports[0].fn", "on_sale"},
    };
    EXPECT_EQ(Functions(m), want);
    EXPECT_TRUE(Functions(Manifest{}).empty());
}

TEST(Functions, GroupsKeepOneEntryPerCheckoutCommandEvenWithoutFunctions) {
    Manifest m;
    m.OnInstall = "setup";
    m.UI.Admin = {{.View = "ui/a/", .Fns = {"load"}}};
    // The middle command names no function, so its group is empty, but it still holds position 1
    // and the third command keeps the path ui.checkout[2].
    m.UI.Checkout = {
        {.Id = "a", .Fn = "charge"}, {.Id = "b", .View = "ui/b/"}, {.Id = "c", .Fns = {"x", "y"}}};
    m.Exports = {{.Name = "sum", .Fn = "total"}};
    const FunctionGroups groups = GroupedFunctions(m);
    EXPECT_EQ(groups.Leading,
              (std::vector<FunctionRef>{{"onInstall", "setup"}, {"ui.admin[0].fns[0]", "load"}}));
    EXPECT_EQ(groups.Checkout, (std::vector<std::vector<FunctionRef>>{
                                   {{"ui.checkout[0].fn", "charge"}},
                                   {},
                                   {{"ui.checkout[2].fns[0]", "x"}, {"ui.checkout[2].fns[1]", "y"}},
                               }));
    EXPECT_EQ(groups.Exports, (std::vector<FunctionRef>{{"exports[0].fn", "total"}}));
}

}  // namespace
}  // namespace qv::extension
