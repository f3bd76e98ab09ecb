/*
 * Runs the presentation statements against a test database with three rows, and checks what they
 * return, which error a refused row raises and how many rows a change reports. The tests share the
 * fixture's rows, which SetUp writes before each one, so a test may change or delete them freely.
 * Several tests repeat a call under the tenant "other" to show that the tenant is part of the key.
 * One test also looks at the SQL text, because the length of an id list changes the statement
 * itself.
 */
#include "store/sqlite/db/presentations.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/catalog_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::CatalogDBTest;
using testing::FailsUnmapped;
using testing::FailsWith;
using testing::IDList;

// Two products of tenant "local"; p1 has a box (its purchase presentation)
// and a pack, p2 a sack without bar code.
class PresentationsTable : public CatalogDBTest {
protected:
    // The order follows the foreign keys: the provider before the products, and the products
    // before their presentations. The base SetUp comes first because the rows are written through
    // the base fixture.
    void SetUp() override {
        CatalogDBTest::SetUp();
        AddProvider("pv-a", "Acme");
        AddProduct("p1", "Refresco", "pv-a");
        AddProduct("p2", "Azucar", "pv-a", 1, "kg");
        // By position: id, tenant, product, name, factor, price, bar code, purchase mark, creation
        // time. The box holds 24 units (24000 thousandths) at 300.00 (30000 cents).
        q().CreatePresentation(ctx_, {"pr-box", "local", "p1", "Caja", 24000, 30000, "750100", 1, 10});
        q().CreatePresentation(ctx_, {"pr-pack", "local", "p1", "Paquete", 6000, 8000, "750200", 0, 11});
        q().CreatePresentation(ctx_, {"pr-sack", "local", "p2", "Bulto", 25000, 50000, "", 0, 12});
    }

    // Keeps the order of the rows, so comparing the result with a list checks the sorting too.
    static IDList IDs(const std::vector<ProductPresentation>& rows) {
        IDList out;
        for (const auto& r : rows) out.push_back(r.ID);
        return out;
    }
    int64_t ForPurchase(const std::string& id) const {
        return q().GetPresentation(ctx_, {"local", id}).ForPurchase;
    }
};

TEST_F(PresentationsTable, ReadsByIdAndBarCodeWithinTheTenant) {
    // The closing 0 is the image version, which creation doesn't take.
    const ProductPresentation box{"pr-box", "local", "p1", "Caja", 24000, 30000, "750100", 1, 10, 0};
    EXPECT_EQ(q().GetPresentation(ctx_, {"local", "pr-box"}), box);
    EXPECT_EQ(q().GetPresentationByBarcode(ctx_, {"local", "750100"}), box);
    EXPECT_TRUE(FailsWith([&] { q().GetPresentation(ctx_, {"other", "pr-box"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { q().GetPresentationByBarcode(ctx_, {"other", "750100"}); }, ErrNotFound));
    // The empty code finds nothing, though pr-sack has none.
    EXPECT_TRUE(FailsWith([&] { q().GetPresentationByBarcode(ctx_, {"local", ""}); }, ErrNotFound));
}

TEST_F(PresentationsTable, BarCodesAreUniquePerTenantExceptTheEmptyOne) {
    // pr-box already has this code. That the new row belongs to another product, p2, makes no
    // difference.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreatePresentation(ctx_, {"x", "local", "p2", "X", 1000, 1, "750100", 0, 1});
        },
        ErrConflict));
    q().CreatePresentation(ctx_, {"x1", "local", "p2", "X", 1000, 1, "", 0, 1});
    q().CreatePresentation(ctx_, {"x2", "local", "p2", "Y", 1000, 1, "", 0, 1});
    // The second tenant needs a provider and a product of its own before x3 can point to one.
    AddProvider("pv-o", "Otro", "other");
    CreateProductParams other = NewProduct("o1", "Otro", "pv-o");
    other.TenantID = "other";
    q().CreateProduct(ctx_, other);
    q().CreatePresentation(ctx_, {"x3", "other", "o1", "X", 1000, 1, "750100", 0, 1});
    EXPECT_EQ(q().GetPresentationByBarcode(ctx_, {"other", "750100"}).ID, "x3");

    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreatePresentation(ctx_, {"x4", "local", "nope", "X", 1000, 1, "", 0, 1});
        },
        ErrForeignKeyViolation));
    // Each row breaks one rule: a factor of 0, a negative price, a purchase mark other than 0 or
    // 1. They can share the id x5 because none of them gets stored.
    for (auto bad : {CreatePresentationParams{"x5", "local", "p2", "X", 0, 1, "", 0, 1},
                     CreatePresentationParams{"x5", "local", "p2", "X", 1000, -1, "", 0, 1},
                     CreatePresentationParams{"x5", "local", "p2", "X", 1000, 1, "", 2, 1}}) {
        EXPECT_TRUE(FailsUnmapped([&] { q().CreatePresentation(ctx_, bad); }));
    }
}

TEST_F(PresentationsTable, ListByProductsGroupsByProductSmallestFactorFirst) {
    q().CreatePresentation(
        ctx_, {"pr-six-b", "local", "p1", "Six", 6000, 7000, "", 0, 13});  // ties pr-pack's factor
    // The result doesn't follow the order of the ids asked for: p1's rows come before p2's, and
    // p-none adds nothing. Within p1 the factors run 6000, 6000, 24000. In the tie pr-pack comes
    // first, as it would by creation time, name or id.
    EXPECT_EQ(IDs(q().ListPresentationsByProducts(ctx_, {"local", {"p2", "p1", "p-none"}})),
              (IDList{"pr-pack", "pr-six-b", "pr-box", "pr-sack"}));
    EXPECT_EQ(IDs(q().ListPresentationsByProducts(ctx_, {"local", {}})), IDList{});
    EXPECT_EQ(IDs(q().ListPresentationsByProducts(ctx_, {"other", {"p1"}})), IDList{});

    // Three ids are bound after the tenant in four places, the last id
    // repeated; the empty list binds the tenant alone.
    std::vector<std::string> texts = SQLOf([&](const Queries& s) {
        s.ListPresentationsByProducts(ctx_, {"local", {"a", "b", "c"}});
    });
    // Stops the test here if no statement was recorded, since texts[0] would then read past the
    // end.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("IN (?,?,?,?)"), std::string::npos) << texts[0];
    texts = SQLOf([&](const Queries& s) { s.ListPresentationsByProducts(ctx_, {"local", {}}); });
    ASSERT_EQ(texts.size(), 1u);
    // In SQL nothing compares equal to NULL, so this list is valid syntax and matches no row.
    EXPECT_NE(texts[0].find("IN (NULL)"), std::string::npos) << texts[0];
}

TEST_F(PresentationsTable, OnePurchasePresentationPerProduct) {
    // pr-box still has p1's purchase mark, so a second one is refused.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpdatePresentation(ctx_, {"Paquete", 6000, 8000, "750200", 1, "local", "pr-pack"});
        },
        ErrConflict));

    // Clearing with the current one's id keeps it.
    q().ClearPurchasePresentation(ctx_, {"local", "p1", "pr-box"});
    EXPECT_EQ(ForPurchase("pr-box"), 1);
    // Another tenant clears nothing.
    q().ClearPurchasePresentation(ctx_, {"other", "p1", "pr-pack"});
    EXPECT_EQ(ForPurchase("pr-box"), 1);

    // Naming pr-pack as the exception takes the mark from pr-box but doesn't give it to pr-pack.
    // The update below does that, with the same values that were refused above.
    q().ClearPurchasePresentation(ctx_, {"local", "p1", "pr-pack"});
    EXPECT_EQ(ForPurchase("pr-box"), 0);
    EXPECT_EQ(q().UpdatePresentation(ctx_, {"Paquete", 6000, 8000, "750200", 1, "local", "pr-pack"}), 1);
    EXPECT_EQ(IDs(q().ListPurchasePresentations(ctx_, "local")), IDList{"pr-pack"});
    EXPECT_EQ(IDs(q().ListPurchasePresentations(ctx_, "other")), IDList{});

    // An id that matches none clears them all.
    q().ClearPurchasePresentation(ctx_, {"local", "p1", ""});
    EXPECT_EQ(IDs(q().ListPurchasePresentations(ctx_, "local")), IDList{});
}

TEST_F(PresentationsTable, GuardedChangesReportZeroRowsForAnotherTenant) {
    // A wrong tenant is not an error: the change matches no row and reports 0.
    EXPECT_EQ(q().UpdatePresentation(ctx_, {"Caja 12", 12000, 15000, "", 0, "other", "pr-box"}), 0);
    EXPECT_EQ(q().SetPresentationImageVersion(ctx_, {9, "other", "pr-box"}), 0);
    EXPECT_EQ(q().DeletePresentation(ctx_, {"other", "pr-box"}), 0);
    EXPECT_EQ(q().GetPresentation(ctx_, {"local", "pr-box"}).Name, "Caja");

    EXPECT_EQ(q().UpdatePresentation(ctx_, {"Caja 12", 12000, 15000, "", 0, "local", "pr-box"}), 1);
    EXPECT_EQ(q().SetPresentationImageVersion(ctx_, {9, "local", "pr-box"}), 1);
    // The update and the image version are separate statements, and both show here. The product
    // and the creation time 10 are as they were created.
    EXPECT_EQ(q().GetPresentation(ctx_, {"local", "pr-box"}),
              (ProductPresentation{"pr-box", "local", "p1", "Caja 12", 12000, 15000, "", 0, 10, 9}));
    EXPECT_EQ(q().DeletePresentation(ctx_, {"local", "pr-box"}), 1);
    EXPECT_EQ(q().DeletePresentation(ctx_, {"local", "pr-box"}), 0);
}

}  // namespace
}  // namespace qv::store::sqlite::db
