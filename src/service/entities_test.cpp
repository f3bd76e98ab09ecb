/*
 * Exercises the entity registry through the service: what registering refuses, what it stores, how
 * ids are looked up, the listing order, removal and switching an owner's entities off and on. Most
 * tests finish by comparing the whole list of ids, so an unwanted entry or change shows up as well
 * as a missing one. The list begins with the three core entities customer, product and provider.
 */
#include "service/entities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/fields.hpp"
#include "service/test_util.hpp"
#include "store/fields_repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using Names = std::vector<std::string>;

class EntitiesTest : public testing::ServiceTest {
protected:
    // Inactive entities get a suffix, so one comparison covers ids, order and state.
    Names Ids() {
        Names out;
        for (const domain::Entity& e : s_->Entities->List())
            out.push_back(e.Id + (e.Active ? "" : " (inactiva)"));
        return out;
    }
};

TEST_F(EntitiesTest, RegisterRefusesBadOwnersNamesAndLabels) {
    const std::string owner65(65, 'a');
    struct Case {
        std::string owner, name, label, want;
    };
    // The rows follow the order of the checks: owner, name, label. The blank label mixes spaces, a
    // tab and a no-break space, and the long one has 61 characters, one more than
    // MaxEntityLabelChars.
    const std::vector<Case> cases = {
        {"-ext", "orders", "Pedidos", "invalid-entity-owner"},
        {"ext-", "orders", "Pedidos", "invalid-entity-owner"},
        {"Ext", "orders", "Pedidos", "invalid-entity-owner"},
        {"a.b", "orders", "Pedidos", "invalid-entity-owner"},
        {"core", "orders", "Pedidos", "invalid-entity-owner"},
        {owner65, "orders", "Pedidos", "invalid-entity-owner"},
        {"", "orders", "Pedidos", "invalid-entity-owner"},
        {"my-ext", "Orders", "Pedidos", "invalid-entity-name"},
        {"my-ext", "a.b", "Pedidos", "invalid-entity-name"},
        {"my-ext", "", "Pedidos", "invalid-entity-name"},
        {"my-ext", std::string(33, 'a'), "Pedidos", "invalid-entity-name"},
        {"my-ext", "orders", " \t\u00a0 ", "missing-entity-label"},
        {"my-ext", "orders", std::string(61, 'x'), "entity-label-too-long"},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, so a case that is wrongly accepted fails the
        // comparison.
        std::string code;
        try {
            s_->Entities->Register(c.owner, c.name, c.label);
        } catch (const domain::Error& e) {
            code = e.Code;
        }
        EXPECT_EQ(code, c.want) << c.owner << " / " << c.name << " / " << c.label;
    }
    // None of the refused calls left an entry behind.
    EXPECT_EQ(Ids(), (Names{"customer", "product", "provider"}));
}

TEST_F(EntitiesTest, RegisterStoresTheExtensionEntityOnce) {
    // The label has blanks at both ends and runs of them inside; the ends are trimmed and each run
    // becomes one space.
    const domain::Entity e = s_->Entities->Register("my-ext", "orders", "  Pedidos   del  día ");
    EXPECT_EQ(e.Id, "my-ext.orders");
    EXPECT_EQ(e.Owner, "my-ext");
    EXPECT_EQ(e.Name, "orders");
    EXPECT_EQ(e.Label, "Pedidos del día");
    EXPECT_TRUE(e.Active);
    // Register sends 0, so a positive time shows that the answer was read back from the store.
    EXPECT_GT(e.CreatedAt, 0);
    // No first-character rule; 60 accented characters are 60, not 120.
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "é";
    EXPECT_EQ(s_->Entities->Register("my-ext", "2nd_list", sixty).Label, sixty);

    // A different label does not make it a different entity: owner and name alone decide the
    // conflict.
    EXPECT_EQ(ErrorOf([&] { s_->Entities->Register("my-ext", "orders", "Otra"); }),
              "entity-exists 409 La entidad ya está registrada.");
    // Comparing the whole entity shows that the refused call did not change the first label.
    EXPECT_EQ(s_->Entities->Get("my-ext.orders"), e);
}

TEST_F(EntitiesTest, GetTakesEitherFormOfTheId) {
    EXPECT_EQ(s_->Entities->Get("core.provider").Id, "provider");
    EXPECT_EQ(s_->Entities->Get("provider").Label, "Proveedores");
    const std::string unknown = "unknown-entity 400 La entidad de los campos personalizados no existe.";
    // These fail for different reasons, such as capitals in "Product" or an extension entity never
    // registered in this test, but they share one error.
    for (const char* id : {"orders", "core.sale", "my-ext.orders", "Product"}) {
        EXPECT_EQ(ErrorOf([&] { s_->Entities->Get(id); }), unknown) << id;
    }
}

TEST_F(EntitiesTest, ListPutsCoreEntitiesFirst) {
    // Registered out of order, so the expected list can only come from sorting by owner and then
    // by name.
    s_->Entities->Register("zeta", "b", "B");
    s_->Entities->Register("alpha", "z", "Z");
    s_->Entities->Register("alpha", "a", "A");
    EXPECT_EQ(Ids(), (Names{"customer", "product", "provider", "alpha.a", "alpha.z", "zeta.b"}));
}

TEST_F(EntitiesTest, UnregisterRefusals) {
    s_->Entities->Register("my-ext", "orders", "Pedidos");
    s_->Entities->Register("my-ext", "notes", "Notas");
    // One field definition is enough to keep "my-ext.orders" from being removed.
    s_->Fields->Create("my-ext.orders", {"Folio", "text", false, {}});
    EXPECT_EQ(ErrorOf([&] { s_->Entities->Unregister("core", "customer"); }),
              "core-entity 409 No se puede dar de baja una entidad del núcleo.");
    EXPECT_EQ(ErrorOf([&] { s_->Entities->Unregister("my-ext", "orders"); }),
              "entity-in-use 409 La entidad tiene campos personalizados.");
    // An unregistered name, an owner with capitals and a core name that does not exist are all
    // answered as not found.
    for (const auto& [owner, name] :
         {std::pair{"my-ext", "missing"}, {"My-Ext", "notes"}, {"core", "sale"}}) {
        EXPECT_EQ(ErrorOf([&] { s_->Entities->Unregister(owner, name); }),
                  "entity-not-found 404 La entidad no está registrada.")
            << owner << "." << name;
    }

    // The check is made for each entity: "notes" can go although "orders" of the same owner is in
    // use.
    s_->Entities->Unregister("my-ext", "notes");
    EXPECT_EQ(Ids(), (Names{"customer", "product", "provider", "my-ext.orders"}));
}

TEST_F(EntitiesTest, SetOwnerActiveNeverTouchesCoreEntities) {
    s_->Entities->Register("my-ext", "orders", "Pedidos");
    s_->Entities->Register("other", "items", "Artículos");
    // The call for "core" is accepted without an error, but the core entities stay active.
    s_->Entities->setOwnerActive(ctx_, "core", false);
    s_->Entities->setOwnerActive(ctx_, "my-ext", false);
    EXPECT_EQ(Ids(), (Names{"customer", "product", "provider", "my-ext.orders (inactiva)", "other.items"}));

    // Inside a caller's transaction, which decides: rolled back, nothing changes.
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    s_->Entities->setOwnerActive(ctx_, tx, "my-ext", true);
                                    // Thrown after the change was made, so the entity can only be
                                    // inactive afterwards if the rollback took the change back.
                                    throw std::runtime_error("caller failed");
                                }),
                 std::runtime_error);
    // Index 3 is the first entry after the three core entities.
    EXPECT_EQ(Ids()[3], "my-ext.orders (inactiva)");
    // The same call in a transaction that finishes normally does take effect.
    store_->WithTx(ctx_, [&](store::Store& tx) { s_->Entities->setOwnerActive(ctx_, tx, "my-ext", true); });
    EXPECT_EQ(Ids()[3], "my-ext.orders");
}

}  // namespace
}  // namespace qv::service
