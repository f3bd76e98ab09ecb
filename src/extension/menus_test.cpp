/*
 * Runs the menu merge on a table of cases and compares the whole result as text. Each case's
 * sources go through ResolveMenus; the tree is flattened to indented lines and each warning to one
 * line, so a change in order, depth, label, weight or icon shows up as a differing line. A second
 * test covers the rule on menu ids and the labels derived from them.
 */
#include "extension/menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::extension {
namespace {

// The icon comes last here but third in MenuDecl, so a case that needs a weight and no icon can
// leave it out. Mind the swap when a field is added.
MenuDecl Decl(std::string id, std::optional<std::string> label = {}, std::optional<int64_t> weight = {},
              std::optional<std::string> icon = {}) {
    return MenuDecl{std::move(id), std::move(label), std::move(icon), weight};
}

// Without `in` the entry has no Place at all, and a weight passed with it is dropped.
MenuEntryDecl Entry(int64_t index, std::string label, std::optional<std::string> in = {},
                    std::optional<int64_t> weight = {}) {
    MenuEntryDecl e{index, std::move(label), "", std::nullopt};
    if (in) e.Place = Place{*in, weight};
    return e;
}

// One line per node, indented by depth: "id 'label' weight".
void Render(const std::vector<domain::ExtensionMenuNode>& nodes, int depth, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + n.Id + " '" + n.Label + "' " +
                      std::to_string(n.Weight) + (n.Icon.empty() ? "" : " " + n.Icon));
        // Children follow their parent at once, so the list is the tree read depth first.
        Render(n.Children, depth + 1, out);
    }
}

struct MenuCase {
    const char* name;
    std::vector<MenuSource> sources;
    std::vector<std::string> tree;
    std::vector<std::string> warnings;  // "menu extension attr requested kept"
};

// In the expected trees a menu without a declared weight has 500, as has a placed entry without
// one, while an unplaced entry has kUnplacedWeight, 1000. Equal weights fall back to the label:
// "Arriba" precedes "Mis reportes", both at 1000. An entry's id is its extension and index; a
// submenu's puts the extension before its own name, so two extensions can both declare
// "ventas/extra". Entries that name a submenu their extension did not declare vanish without a
// warning.
std::vector<MenuCase> MenuCases() {
    return {
        {"placed in an undeclared top menu",
         {{"a", {}, {Entry(0, "Diario", "reportes")}}},
         {"reportes 'Reportes' 500", "  a/0 'Diario' 500"},
         {}},
        {"first declaration wins, later ones warn",
         {{"a", {Decl("ventas", "Ventas", 300, "cart")}, {Entry(0, "Uno", "ventas")}},
          {"b", {Decl("ventas", "Ventas y más", 400, "cart")}, {Entry(0, "Dos", "ventas", 10)}}},
         {"ventas 'Ventas' 300 cart", "  b/0 'Dos' 10", "  a/0 'Uno' 500"},
         {"ventas b label Ventas y más Ventas", "ventas b weight 400 300"}},
        {"a later label fills an absent one",
         {{"a", {Decl("ventas")}, {}}, {"b", {Decl("ventas", "Caja")}, {Entry(0, "x", "ventas")}}},
         {"ventas 'Caja' 500", "  b/0 'x' 500"},
         {}},
        {"menus without entries are dropped",
         {{"a", {Decl("ventas"), Decl("otros/extra")}, {Entry(0, "Suelto")}}},
         {"a/0 'Suelto' 1000"},
         {}},
        {"submenus belong to their extension",
         {{"b", {Decl("ventas/extra")}, {Entry(0, "B", "ventas/extra")}},
          {"a", {Decl("ventas/extra", "Más")}, {Entry(0, "A", "ventas/extra"), Entry(1, "C", "ventas/otro")}},
          {"c", {}, {Entry(0, "Perdida", "ventas/extra")}}},
         {"ventas 'Ventas' 500", "  ventas/b.extra 'Extra' 500", "    b/0 'B' 500",
          "  ventas/a.extra 'Más' 500", "    a/0 'A' 500"},
         {}},
        {"spanish order, then extension and index",
         {{"b",
           {},
           {Entry(0, "ñu", "m"), Entry(1, "nz", "m"), Entry(2, "Ábaco", "m"), Entry(3, "abeja", "m"),
            Entry(4, "b", "m"), Entry(5, "zeta", "m"), Entry(6, "Zeta", "m"), Entry(7, "Igual", "m"),
            Entry(8, "Igual", "m")}},
          {"a", {}, {Entry(0, "Igual", "m")}}},
         {"m 'M' 500", "  b/2 'Ábaco' 500", "  b/3 'abeja' 500", "  b/4 'b' 500", "  a/0 'Igual' 500",
          "  b/7 'Igual' 500", "  b/8 'Igual' 500", "  b/1 'nz' 500", "  b/0 'ñu' 500", "  b/5 'zeta' 500",
          "  b/6 'Zeta' 500"},
         {}},
        {"top level by weight, unplaced entries last",
         {{"a",
           {Decl("zz", {}, 999), Decl("mis-reportes", {}, 1000)},
           {Entry(0, "Arriba"), Entry(1, "R", "mis-reportes"), Entry(2, "Z", "zz")}}},
         {"zz 'Zz' 999", "  a/2 'Z' 500", "a/0 'Arriba' 1000", "mis-reportes 'Mis reportes' 1000",
          "  a/1 'R' 500"},
         {}},
    };
}

TEST(Menus, ResolvedTreesAndWarnings) {
    for (const MenuCase& c : MenuCases()) {
        const domain::ExtensionMenu menu = ResolveMenus(c.sources);
        std::vector<std::string> tree;
        Render(menu.Items, 0, tree);
        EXPECT_EQ(tree, c.tree) << c.name;
        std::vector<std::string> warnings;
        for (const auto& w : menu.Warnings) {
            warnings.push_back(w.Menu + " " + w.ExtensionId + " " + w.Attr + " " + w.Requested + " " +
                               w.Kept);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(Menus, IdsAndDerivedLabels) {
    for (const char* id : {"ventas", "ventas/cierres", "a", "a-1/b2"}) EXPECT_TRUE(validMenuID(id)) << id;
    // The second segment of the last id has 33 bytes, one more than a segment may have.
    for (const std::string& id : std::vector<std::string>{"", "a/b/c", "Ventas", "ventas/", "/ventas", "1a",
                                                          "a/" + std::string(33, 'b')}) {
        EXPECT_FALSE(validMenuID(id)) << id;
    }
    EXPECT_EQ(menuLabel("mis-reportes"), "Mis reportes");
    EXPECT_EQ(menuLabel("ventas/cierres-z"), "Cierres z");
    // "ñ" takes two bytes in UTF-8, so the upper-casing has to work on the character and not on
    // the first byte.
    EXPECT_EQ(menuLabel("ñandú"), "Ñandú");
}

}  // namespace
}  // namespace qv::extension
