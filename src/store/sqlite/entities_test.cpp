/*
 * Checks the shared entity registry: the core entities a new database starts with, creation, the
 * switch by owner, relabelling and deletion. Listings are compared whole, as lines of text, so
 * their order is tested along with their content. A second tenant's store shows that entities are
 * common to all tenants, and that fields made under either one keep an entity from being deleted.
 */
#include "store/sqlite/entities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/catalog_repo_test_util.hpp"
#include "store/sqlite/custom_fields.hpp"

namespace qv::store::sqlite {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::Lines;

class EntityRepoTest : public testing::CatalogRepoTest {
protected:
    // Built anew on each call, which is cheap: it only points at the fixture's store and clock and
    // keeps no state between calls.
    entityRepo entities() { return entityRepo(*store_, clock_); }

    Lines Listed() {
        Lines out;
        for (const domain::Entity& e : entities().List(ctx_)) {
            // One entity reads like "shop.zeta|shop|zeta|Zeta|0". The creation time is left out
            // and has its own checks.
            out.push_back(e.Id + "|" + e.Owner + "|" + e.Name + "|" + e.Label + "|" + (e.Active ? "1" : "0"));
        }
        return out;
    }
};

TEST_F(EntityRepoTest, AFreshDatabaseHoldsTheThreeCoreEntities) {
    EXPECT_EQ(Listed(), (Lines{"customer|core|customer|Clientes|1", "product|core|product|Productos|1",
                               "provider|core|provider|Proveedores|1"}));
    EXPECT_EQ(entities().Get(ctx_, "product").Label, "Productos");
    EXPECT_TRUE(FailsWith([&] { entities().Get(ctx_, "nope"); }, ErrNotFound));
}

TEST_F(EntityRepoTest, CreateStampsTheTimeOnlyWhenNoneIsGiven) {
    entities().Create(ctx_, {"shop.zeta", "shop", "zeta", "Zeta", false, 0});
    entities().Create(ctx_, {"ahorro.metas", "ahorro", "metas", "Metas", true, 1234});
    domain::Entity zeta = entities().Get(ctx_, "shop.zeta");
    // Equal only while the test's clock stands still between the creation and this line.
    EXPECT_EQ(zeta.CreatedAt, clock_.Now());
    EXPECT_FALSE(zeta.Active);
    EXPECT_EQ(entities().Get(ctx_, "ahorro.metas").CreatedAt, 1234);

    // Core first, then by owner and name; the registry has no tenant.
    EXPECT_EQ(Listed(), (Lines{"customer|core|customer|Clientes|1", "product|core|product|Productos|1",
                               "provider|core|provider|Proveedores|1", "ahorro.metas|ahorro|metas|Metas|1",
                               "shop.zeta|shop|zeta|Zeta|0"}));
    // The three core entities and the two made above, seen from another tenant.
    EXPECT_EQ(store_->ForTenant("other")->Entities()->List(ctx_).size(), 5u);

    // The id alone makes the conflict: the label and the time differ from the stored ones.
    EXPECT_TRUE(FailsWith(
        [&] {
            entities().Create(ctx_, {"shop.zeta", "shop", "zeta", "Otra", true, 1});
        },
        ErrConflict));
    // This id is new, but "shop.zeta2" does not fit owner "shop" and name "otra". The next one,
    // "cosas", lacks its owner's prefix. Both are refused.
    EXPECT_TRUE(FailsUnmapped([&] {
        entities().Create(ctx_, {"shop.zeta2", "shop", "otra", "X", true, 1});
    }));
    EXPECT_TRUE(FailsUnmapped([&] { entities().Create(ctx_, {"cosas", "shop", "cosas", "X", true, 1}); }));
}

TEST_F(EntityRepoTest, OwnersSwitchTheirOwnEntitiesOnlyAndCoreLabelsStay) {
    entities().Create(ctx_, {"shop.a", "shop", "a", "A", true, 1});
    entities().Create(ctx_, {"shop.b", "shop", "b", "B", true, 1});
    entities().Create(ctx_, {"otro.c", "otro", "c", "C", true, 1});

    // The count covers shop.a and shop.b; otro.c belongs to another owner and stays active.
    EXPECT_EQ(entities().SetOwnerActive(ctx_, "shop", false), 2);
    EXPECT_FALSE(entities().Get(ctx_, "shop.b").Active);
    EXPECT_TRUE(entities().Get(ctx_, "otro.c").Active);
    EXPECT_EQ(entities().SetOwnerActive(ctx_, "nadie", false), 0);
    // Core entities are out of the switch's reach: naming their owner changes no row.
    EXPECT_EQ(entities().SetOwnerActive(ctx_, "core", false), 0);
    EXPECT_TRUE(entities().Get(ctx_, "product").Active);

    entities().UpdateLabel(ctx_, "shop.a", "Cosas A");
    EXPECT_EQ(entities().Get(ctx_, "shop.a").Label, "Cosas A");
    // "product" exists, yet its label can't be changed, and the answer is the same ErrNotFound as
    // for an unknown id.
    EXPECT_TRUE(FailsWith([&] { entities().UpdateLabel(ctx_, "product", "Artículos"); }, ErrNotFound));
    EXPECT_EQ(entities().Get(ctx_, "product").Label, "Productos");
    EXPECT_TRUE(FailsWith([&] { entities().UpdateLabel(ctx_, "nope", "X"); }, ErrNotFound));
}

TEST_F(EntityRepoTest, AnEntityWithFieldsCannotBeDeleted) {
    entities().Create(ctx_, {"shop.a", "shop", "a", "A", true, 1});
    // Both tenants may define the key "k" on the same entity. Only this field's id is kept, for
    // the deletion below.
    const std::string field = customFieldRepo(*store_).Create(ctx_, {"shop.a", "k", "K", "text", {}, ""}, 0);
    customFieldRepo(*store_->ForTenant("other")).Create(ctx_, {"shop.a", "k", "K", "text", {}, ""}, 0);

    // Every tenant's fields count.
    EXPECT_EQ(entities().FieldCount(ctx_, "shop.a"), 2);
    EXPECT_EQ(entities().FieldCount(ctx_, "product"), 0);
    EXPECT_TRUE(FailsWith([&] { entities().Delete(ctx_, "shop.a"); }, ErrForeignKeyViolation));

    customFieldRepo(*store_).Delete(ctx_, "shop.a", field);
    // The other tenant's field goes by plain SQL, as its id was not kept. While either field
    // remained, the entity could not be deleted.
    Exec("DELETE FROM custom_field_defs WHERE tenant_id = 'other'");
    entities().Delete(ctx_, "shop.a");
    EXPECT_TRUE(FailsWith([&] { entities().Delete(ctx_, "shop.a"); }, ErrNotFound));
}

}  // namespace
}  // namespace qv::store::sqlite
