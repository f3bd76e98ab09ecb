/*
 * Checks kits and recipes against the database from CatalogDBTest, including the rules its schema
 * enforces. The fixture builds one stocked kit, k1, from a component sold by the kilo and one sold
 * by the piece. The tests then cover the fixed defaults, listing order, tenant limits, recipe
 * replacement and the counting of stock movements.
 */
#include "store/sqlite/db/kits.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsUnmapped;
using testing::FailsWith;
using testing::IDList;

// A kit of two components, a bulk one and a piece one.
class KitsTable : public CatalogDBTest {
protected:
    void SetUp() override {
        CatalogDBTest::SetUp();
        AddProvider("pv-a", "Acme");
        AddProduct("c-rice", "Arroz", "pv-a", 1, "kg");
        AddProduct("c-bean", "Frijol", "pv-a");
        // Stock 4000 and cost 250, which come back in the recipe line for c-bean below. c-rice
        // gets neither, so its line shows stock 0 and a null cost.
        SetStock("c-bean", 4000, 250);
        AddKit("k1", "Despensa", "pv-a", "stocked");
        // One kit takes 1.5 kg of rice and, on the next line, two pieces of beans.
        q().InsertKitComponent(ctx_, {"local", "k1", "c-rice", 1500});
        q().InsertKitComponent(ctx_, {"local", "k1", "c-bean", 2000});
    }

    // Keeps the query's order, which goes by component name: Arroz precedes Frijol, so c-rice
    // comes before c-bean although the ids sort the other way.
    IDList ComponentIDs(const std::string& kit) const {
        IDList out;
        for (const auto& c : q().ListKitComponentsByKit(ctx_, {"local", kit})) out.push_back(c.ComponentID);
        return out;
    }
};

TEST_F(KitsTable, AKitIsAProductRowWithFixedDefaults) {
    CreateKitParams p{"k2", "local", "pv-a", "Caja", "d", "K-2", 1200, "ext-k", "virtual", 33};
    q().CreateKit(ctx_, p);
    // "piece", the three zeros after it and "kit" come from the insert's fixed values, and 33 is
    // the creation stamp passed in. The two std::nullopt values and the 0 between them, around
    // "ext-k", belong to columns the insert leaves out.
    EXPECT_EQ(q().GetKit(ctx_, {"local", "k2"}),
              (GetKitRow{Product{"k2", "local", "pv-a", "Caja", "d", "K-2", 1200, "piece", 0, 0, 0, 33,
                                 std::nullopt, "ext-k", 0, std::nullopt, "kit", "virtual"},
                         Provider{"pv-a", "local", "Acme", "555", 1, "", "", "", "", 0}}));
    // c-bean exists, but as an ordinary product, so the kit read doesn't find it.
    EXPECT_TRUE(FailsWith([&] { q().GetKit(ctx_, {"local", "c-bean"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { q().GetKit(ctx_, {"other", "k2"}); }, ErrNotFound));
    EXPECT_TRUE(FailsUnmapped([&] {
        q().CreateKit(ctx_, {"k3", "local", "pv-a", "x", "", "", 0, std::nullopt, "assembled", 1});
    }));
}

TEST_F(KitsTable, ListKitsLeavesArchivedOutUnlessAskedWithOne) {
    AddKit("k0", "Despensa", "pv-a");  // same name: ordered by id
    AddKit("k9", "Basica", "pv-a");
    EXPECT_EQ(q().SetProductArchived(ctx_, {5, "local", "k9"}), 1);
    // Basica sorts first, then the two kits named Despensa by id: k0 before k1.
    EXPECT_EQ(IDs(q().ListKits(ctx_, {"local", 1})), (IDList{"k9", "k0", "k1"}));
    EXPECT_EQ(IDs(q().ListKits(ctx_, {"local", 0})), (IDList{"k0", "k1"}));
    // 2 behaves like 0, as only the exact value 1 includes archived kits.
    EXPECT_EQ(IDs(q().ListKits(ctx_, {"local", 2})), (IDList{"k0", "k1"}));
}

TEST_F(KitsTable, KitModeChangesOnlyOnKitsOfTheTenant) {
    EXPECT_EQ(q().SetKitMode(ctx_, {"virtual", "local", "c-bean"}), 0);
    EXPECT_EQ(q().GetProduct(ctx_, {"local", "c-bean"}).Product.KitMode, "virtual");
    EXPECT_EQ(q().SetKitMode(ctx_, {"virtual", "other", "k1"}), 0);
    // k1 was created as "stocked", so the read on the next line shows a real change.
    EXPECT_EQ(q().SetKitMode(ctx_, {"virtual", "local", "k1"}), 1);
    EXPECT_EQ(q().GetKit(ctx_, {"local", "k1"}).Product.KitMode, "virtual");
}

TEST_F(KitsTable, RecipeLinesCarryTheirComponentsColumns) {
    EXPECT_EQ(q().SetProductArchived(ctx_, {77, "local", "c-bean"}), 1);  // still listed
    // The c-bean line reads: 2000 per kit, 4000 in stock, cost 250, price 100, archived at 77.
    // Archiving marks the line but doesn't remove it.
    EXPECT_EQ(q().ListKitComponentsByKit(ctx_, {"local", "k1"}),
              (std::vector<ListKitComponentsByKitRow>{
                  {"k1", "c-rice", 1500, "Arroz", "kg", 0, std::nullopt, 100, std::nullopt},
                  {"k1", "c-bean", 2000, "Frijol", "piece", 4000, 250, 100, 77},
              }));
    EXPECT_TRUE(q().ListKitComponentsByKit(ctx_, {"other", "k1"}).empty());

    AddKit("k0", "Otro", "pv-a");
    q().InsertKitComponent(ctx_, {"local", "k0", "c-bean", 1000});
    IDList lines;
    for (const auto& c : q().ListKitComponents(ctx_, "local")) lines.push_back(c.KitID + "/" + c.ComponentID);
    // k0 comes first although its line was inserted last; within k1 the component name decides.
    EXPECT_EQ(lines, (IDList{"k0/c-bean", "k1/c-rice", "k1/c-bean"}));
}

TEST_F(KitsTable, ARecipeIsReplacedWholeAndGuardedByTheSchema) {
    q().DeleteKitComponents(ctx_, {"other", "k1"});  // another tenant's kit: nothing
    EXPECT_EQ(ComponentIDs("k1"), (IDList{"c-rice", "c-bean"}));
    q().DeleteKitComponents(ctx_, {"local", "k1"});
    EXPECT_EQ(ComponentIDs("k1"), IDList{});
    q().InsertKitComponent(ctx_, {"local", "k1", "c-bean", 1000});

    EXPECT_TRUE(FailsWith(
        [&] {
            // c-bean was put back just above, so this is a second line for the same component. It
            // is refused, not merged into 3000.
            q().InsertKitComponent(ctx_, {"local", "k1", "c-bean", 2000});
        },
        ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertKitComponent(ctx_, {"local", "k1", "nope", 2000});
        },
        ErrForeignKeyViolation));
    // A kit cannot be its own component.
    EXPECT_TRUE(FailsUnmapped([&] { q().InsertKitComponent(ctx_, {"local", "k1", "k1", 1000}); }));
    // c-rice left the recipe with the delete above, so this is no duplicate: the zero quantity is
    // what gets refused.
    EXPECT_TRUE(FailsUnmapped([&] { q().InsertKitComponent(ctx_, {"local", "k1", "c-rice", 0}); }));

    // A component in a recipe cannot go; the kit takes its recipe with it.
    EXPECT_TRUE(FailsWith([&] { q().DeleteProduct(ctx_, {"local", "c-bean"}); }, ErrForeignKeyViolation));
    // Deleting the kit removes its lines too, which is why the delete of c-bean that failed above
    // succeeds at the end.
    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "k1"}), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM kit_components"), 0);
    EXPECT_EQ(q().DeleteProduct(ctx_, {"local", "c-bean"}), 1);
}

TEST_F(KitsTable, CountProductStockMovementsCountsEveryKind) {
    EXPECT_EQ(q().CountProductStockMovements(ctx_, {"local", "k1"}), 0);
    q().CreateStockMovement(ctx_, {"m1", "local", "k1", "assemble", 1000, std::nullopt, 1000, "",
                                   std::nullopt, std::nullopt, 1, std::nullopt});
    // A cost entry moves a quantity of 0 and still counts, which brings the total for k1 to 2.
    q().CreateStockMovement(
        ctx_, {"m2", "local", "k1", "cost", 0, 300, 1000, "", std::nullopt, std::nullopt, 2, std::nullopt});
    EXPECT_EQ(q().CountProductStockMovements(ctx_, {"local", "k1"}), 2);
    EXPECT_EQ(q().CountProductStockMovements(ctx_, {"other", "k1"}), 0);
    EXPECT_EQ(q().CountProductStockMovements(ctx_, {"local", "c-bean"}), 0);
}

}  // namespace
}  // namespace qv::store::sqlite::db
