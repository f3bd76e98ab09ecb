/*
 * Checks the audit entries that a sale leaves in extension_log for the extension commands behind
 * its lines. The fixture writes extensions straight into the store and stamps request lines with
 * an origin; a test then sells through the inherited Sell and reads the log back with SQL. One
 * test calls originNames directly to pin how sale lines are listed, and the last pins how an
 * overlong detail is shortened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "service/checkout.hpp"
#include "service/checkout_test_util.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {
namespace {

using testing::Pack;
using testing::Qty;

class AuditTest : public testing::CheckoutTest {
protected:
    // Every extension is enabled and asks for the same permission, so `granted` alone decides how
    // they differ.
    void Install(const std::string& id, bool granted) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = "{}";
        ext.PackageSha256 = std::string(64, 'a');
        ext.Enabled = true;
        ext.Permissions = {{"checkout", "sale.modify", granted, false}};
        store_->Extensions()->Create(ctx_, ext);
    }

    static domain::CheckoutItem By(domain::CheckoutItem item, const std::string& ext,
                                   const std::string& command) {
        // The item is a copy, so one line can be stamped with several origins without changing the
        // caller's.
        item.Origin = domain::ExtensionOrigin{ext, command};
        return item;
    }

    // "extension: detail" of every audit entry, oldest first.
    std::vector<std::string> Audited() {
        return Rows(
            "SELECT extension_id || ': ' || detail FROM extension_log WHERE kind = 'audit' "
            "AND what = 'sale.item-added' ORDER BY at, id");
    }
};

TEST_F(AuditTest, EachCommandThatTouchedTheSaleGetsOneEntry) {
    Install("cupones", true);
    Install("lealtad", true);
    Install("sin-permiso", false);
    const std::string other = Provider("Otro");
    const std::string bread = Stocked("Pan", "piece", 500, 100'000);
    const std::string soda = Stocked("Refresco", "piece", 300, 100'000);
    const std::string six = Presentation(soda, "Six", 6'000, 1200);

    // The default provider's bread adds up to 1 + 2 + 1 = 4 pz, while the other provider's stays a
    // line of 1 pz. The last five loose sodas carry an ungranted, wrongly cased, commandless,
    // uninstalled or overlong origin: they are sold but earn no entry.
    const domain::Sale sale = Sell(
        cashier_,
        Request({By(Qty(bread, 1000), "lealtad", "puntos"), By(Qty(bread, 2000), "cupones", "dos"),
                 By(Qty(bread, 1000), "cupones", "dos"), Qty(bread, 1000, other), Qty(soda, 1000),
                 By(Pack(six, 1), "cupones", "uno"), By(Qty(soda, 1000), "sin-permiso", "x"),
                 By(Qty(soda, 1000), "Cupones", "dos"), By(Qty(soda, 1000), "cupones", ""),
                 By(Qty(soda, 1000), "no-instalada", "x"), By(Qty(soda, 1000), std::string(65, 'a'), "x")}));

    // Both bread lines appear under each bread command because lines are matched by product, not
    // by provider. The pack is named alone, as 6 pz, without the loose soda of the same product.
    EXPECT_EQ(Audited(),
              (std::vector<std::string>{
                  "cupones: Venta con folio 1: el comando «dos» añadió o cambió Pan (4 pz), Pan (1 pz).",
                  "cupones: Venta con folio 1: el comando «uno» añadió o cambió Refresco (6 pz).",
                  "lealtad: Venta con folio 1: el comando «puntos» añadió o cambió Pan (4 pz), Pan (1 pz).",
              }));
    EXPECT_EQ(Rows("SELECT DISTINCT actor_id || '|' || actor_name FROM extension_log WHERE kind = 'audit'"),
              std::vector<std::string>{cashier_.Id + "|beto"});
    EXPECT_EQ(sale.Folio, 1);
}

TEST(OriginNames, NamesEachSaleItemOnceAndCutsLongLists) {
    domain::Sale sale;
    for (int i = 0; i < 23; ++i) {
        domain::SaleItem item;
        item.ProductId = "p" + std::to_string(i);
        item.ProductName = "Producto " + std::to_string(i);
        item.Unit = "kg";
        // Differs from the 1000 requested below, so the expected "1.500 kg" shows the quantity
        // comes from the sale.
        item.QuantityMilli = 1500;
        sale.Items.push_back(item);
    }
    std::vector<domain::CheckoutItem> all;
    for (int i = 0; i < 23; ++i) all.push_back(Qty("p" + std::to_string(i), 1000));
    const std::string names = originNames(all, sale);
    EXPECT_TRUE(names.starts_with("Producto 0 (1.500 kg), Producto 1 (1.500 kg)")) << names;
    // Products 0 to 19 fill the twenty names allowed, which leaves 23 - 20 = 3 to count.
    EXPECT_TRUE(names.ends_with("Producto 19 (1.500 kg) y 3 más")) << names;
    // A product the sale doesn't hold gives no names, so a general phrase stands in.
    EXPECT_EQ(originNames({Qty("otro", 1000)}, sale), "renglones de la venta");
}

TEST_F(AuditTest, ALongDetailIsCutToItsLimitOnACharacterBoundary) {
    Install("cupones", true);
    std::vector<domain::CheckoutItem> items;
    std::string ns;
    // Each "ñ" takes two bytes in UTF-8: 96 bytes, plus two digits, per name. Twenty such names
    // pass 2048 bytes without reaching the "y N más" form.
    for (int i = 0; i < 48; ++i) ns += "ñ";
    for (int i = 10; i < 30; ++i) {
        domain::NewProduct p = NewProduct("P" + std::to_string(i));
        p.Name = ns + std::to_string(i);
        p.StockMilli = 1000;
        items.push_back(By(Qty(Product(p), 1000), "cupones", "todo"));
    }
    const domain::Sale sale = Sell(cashier_, Request(items));
    const std::string full =
        "Venta con folio 1: el comando «todo» añadió o cambió " + originNames(items, sale) + ".";
    // The cut falls inside a two-byte letter.
    ASSERT_GT(full.size(), 2048u);
    ASSERT_EQ(static_cast<unsigned char>(full[2045]) & 0xC0, 0x80);

    const std::vector<std::string> detail = Rows("SELECT detail FROM extension_log WHERE kind = 'audit'");
    ASSERT_EQ(detail.size(), 1u);
    // Room for the three dots leaves 2045 bytes, but that would keep only the first half of a
    // letter. The cut steps back to 2044, giving 2047 bytes in all.
    EXPECT_EQ(detail[0], full.substr(0, 2044) + "...");
    EXPECT_TRUE(base::ValidUTF8(detail[0]));
}

}  // namespace
}  // namespace qv::service
