/*
 * Exercises putting stocked kits together from components and taking them apart again, against the
 * fixture's database. The two fixture products start without stock, so a test first books the
 * moves it needs, creates a kit, then calls Assemble or Disassemble. Results are read from the
 * returned KitAssembly and, for side effects, from the stock layers, movements and outbox. Stock
 * amounts are in thousandths, so 1000 is one piece, while the kit count passed to the service is a
 * plain number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ids.hpp"
#include "base/json.hpp"
#include "service/catalog_test_util.hpp"
#include "service/kits.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class KitAssemblyTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        // The base fixture has to run first: the module switch and the products are created on
        // what it sets up.
        CatalogTest::SetUp();
        SetModule("kits", true);
        a_ = Product("A");
        b_ = Product("B");
    }

    // A stocked kit of 2 A and 1 B.
    std::string Kit(const std::string& name = "Kit") {
        // The mode matters: Assemble refuses a kit that has no stock of its own.
        return s_->Kits->Create(&user_, KitInput(name, {{a_, 2000}, {b_, 1000}}, "stocked")).Id;
    }

    // "name|quantity|stock after|unit cost" per component.
    static std::vector<std::string> Components(const domain::KitAssembly& got) {
        std::vector<std::string> out;
        for (const domain::KitAssemblyComponent& c : got.Components) {
            // A negative quantity was drawn, a positive one returned. A missing cost prints as
            // null so that it cannot pass for a cost of 0.
            out.push_back(c.Name + "|" + std::to_string(c.QuantityMilli) + "|" +
                          std::to_string(c.StockAfterMilli) + "|" +
                          (c.UnitCostCents ? std::to_string(*c.UnitCostCents) : "null"));
        }
        return out;
    }

    std::string a_;
    std::string b_;
};

TEST_F(KitAssemblyTest, CostsFollowTheDrawnLayersExactly) {
    // Three kits use up all 6 A and 3 B. A costs 4 × 1000 + 2 × 1200 = 6400, shown as 1067 apiece,
    // and B costs 999. The total of 7399 must come from the unrounded layers: 6 × 1067 + 999 =
    // 7401 would make the kit 2467 instead of 2466.
    Move(a_, "purchase", 4000, 1000);
    Move(a_, "purchase", 2000, 1200);
    Move(b_, "purchase", 3000, 333);
    const std::string kit = Kit();
    // An older kit at 2467 is the first taken apart later.
    Move(kit, "adjust", 1000, 2467);

    const domain::KitAssembly made = s_->Kits->Assemble(&user_, kit, 3);
    EXPECT_EQ(made.KitId, kit);
    EXPECT_EQ(made.Quantity, 3);
    EXPECT_EQ(made.UnitCostCents, 2466) << "7399 / 3";
    EXPECT_EQ(made.StockAfterMilli, 4000);
    EXPECT_EQ(Components(made), (std::vector<std::string>{"A|-6000|0|1067", "B|-3000|0|333"}));
    EXPECT_EQ(
        Rows("SELECT qty_in_milli, cost_cents FROM stock_layers WHERE product_id = ? ORDER BY id", {kit}),
        (std::vector<std::string>{"1000|2467", "3000|2466"}));

    // Taken apart at today's costs of A (1100) and B (300): 2467 shared
    // 88 to 12, each share rounded on its own.
    Move(a_, "cost", 0, 1100);
    // A cost move with quantity 0 changes the current cost and leaves the stock as it is.
    Move(b_, "cost", 0, 300);
    const domain::KitAssembly undone = s_->Kits->Disassemble(&user_, kit, 1);
    // The result reports the cost of the layer taken, 2467. The average is (2467 + 3 × 2466) / 4 =
    // 2466.25, hence the 2466 in the movement row below.
    EXPECT_EQ(undone.UnitCostCents, 2467);
    EXPECT_EQ(undone.StockAfterMilli, 3000);
    // A weighs 2 × 1100 = 2200 of 2500 and B 300. A gets 2467 × 0.88 = 2170.96, or 1085.48 for
    // each of its two pieces; B gets 296.04.
    EXPECT_EQ(Components(undone), (std::vector<std::string>{"A|2000|2000|1085", "B|1000|1000|296"}));
    // The kit's own move out is valued at its average, as every outflow is.
    EXPECT_EQ(
        Rows("SELECT kind, delta_milli, COALESCE(unit_cost_cents, '') FROM stock_movements WHERE ref_id = ? "
             "ORDER BY id",
             {undone.RefId}),
        (std::vector<std::string>{"disassemble|-1000|2466", "disassemble|2000|1085",
                                  "disassemble|1000|296"}));

    // One fresh random reference per operation, on every move of it.
    for (const std::string& ref : {made.RefId, undone.RefId}) {
        // Index 14 is the version digit of a dashed UUID, and 4 marks a random one.
        EXPECT_TRUE(base::IsCanonicalUUID(ref) && ref[14] == '4') << ref;
    }
    EXPECT_NE(made.RefId, undone.RefId);
    // One move out for each of the two components and one in for the kit. The disassembly adds
    // three more, which makes the six below.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements WHERE ref_id = ?", {made.RefId}), 3);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements WHERE kind IN ('assemble', 'disassemble')"), 6);
}

TEST_F(KitAssemblyTest, StockWithoutCostLeavesTheKitWithoutCost) {
    Move(a_, "purchase", 2000, 1000);
    // The product's cost is cleared first because the adjust move below names none, and this stock
    // must enter without a cost.
    Exec("UPDATE products SET cost_cents = NULL WHERE id = ?", {b_});
    Move(b_, "adjust", 1000);
    const std::string kit = Kit();

    const domain::KitAssembly made = s_->Kits->Assemble(&user_, kit, 1);
    // One component without a cost is enough: the 2000 known for A is not passed off as the cost
    // of the whole kit.
    EXPECT_FALSE(made.UnitCostCents);
    EXPECT_EQ(Components(made), (std::vector<std::string>{"A|-2000|0|1000", "B|-1000|0|null"}));
    EXPECT_EQ(
        Rows("SELECT COALESCE(unit_cost_cents, 'none') FROM stock_movements WHERE product_id = ?", {kit}),
        std::vector<std::string>{"none"});
    EXPECT_NE(base::json::Marshal(made).find(R"("unitCostCents":null,"stockAfterMilli":1000)"),
              std::string::npos);

    const domain::KitAssembly undone = s_->Kits->Disassemble(&user_, kit, 1);
    EXPECT_FALSE(undone.UnitCostCents);
    // With no kit cost to share out, A also returns without one, although it was drawn at 1000.
    EXPECT_EQ(Components(undone), (std::vector<std::string>{"A|2000|2000|null", "B|1000|1000|null"}));
}

TEST_F(KitAssemblyTest, RefusesWhatCannotBeAssembledOrTakenApart) {
    const std::string kit = Kit();
    const std::string virtualKit = s_->Kits->Create(&user_, KitInput("Virtual", {{a_, 1000}})).Id;
    // At 100'001 per kit, 10'000 kits need 1'000'010'000 thousandths of flour. The kit count is
    // within its range, so that case is refused for the component amount.
    const std::string flour = Product("Harina", "kg");
    const std::string bulkKit =
        s_->Kits->Create(&user_, KitInput("Granel", {{flour, 100'001}}, "stocked")).Id;
    const std::string empty = Kit("Vacío");
    // The recipe is emptied in the database because saving a kit without components is refused.
    Exec("DELETE FROM kit_components WHERE kit_id = ?", {empty});
    Move(a_, "adjust", 1000);
    Move(flour, "adjust", -250);

    const std::string invalid =
        "kit-quantity-invalid 400 La cantidad de kits debe ser de 1 a 10000 y no exceder el máximo de "
        "componentes.";
    struct Case {
        std::string want;
        std::string kit;
        int64_t n;
        bool disassemble = false;
        const domain::User* user = nullptr;
    };
    // Several rows break more than one rule and so fix the order of checks. The flour is below
    // zero, yet the bulk row gets the quantity error, not the stock error. In the last row both A
    // and B are short, and the message names A.
    const std::vector<Case> cases = {
        {"required-login 401 Inicio de sesión requerido.", kit, 1, false, nullptr},
        {invalid, kit, 0, false, &user_},
        {invalid, kit, 10'001, true, &user_},
        {"kit-not-found 404 El kit no existe.", "nada", 1, false, &user_},
        {"kit-not-found 404 El kit no existe.", a_, 1, false, &user_},
        {"kit-not-stocked 409 El kit no tiene existencia propia.", virtualKit, 1, false, &user_},
        {"kit-empty 400 El kit no tiene componentes.", empty, 1, false, &user_},
        {invalid, bulkKit, 10'000, false, &user_},
        {"insufficient-stock 409 No hay suficiente stock de Kit para desarmar.", kit, 1, true, &user_},
        {"insufficient-stock 409 No hay suficiente stock de A para armar Kit (disponible: 1 pz).", kit, 1,
         false, &user_},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] {
                      c.disassemble ? s_->Kits->Disassemble(c.user, c.kit, c.n)
                                    : s_->Kits->Assemble(c.user, c.kit, c.n);
                  }),
                  c.want)
            << c.want;
    }
    // Stock below zero shows as none available.
    EXPECT_EQ(
        ErrorOf([&] { s_->Kits->Assemble(&user_, bulkKit, 1); }),
        "insufficient-stock 409 No hay suficiente stock de Harina para armar Granel (disponible: 0.000 kg).");

    // An archived component is never drawn; an archived kit is not assembled
    // but may be taken apart.
    Move(a_, "adjust", 1000);
    // A now has 2000 and B 1000, exactly enough for one kit, so only the archiving can cause the
    // next refusal.
    Move(b_, "adjust", 1000);
    s_->Products->SetArchived(&user_, b_, true);
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Assemble(&user_, kit, 1); }),
              "insufficient-stock 409 B está archivado: no alcanza para armar Kit.");
    s_->Products->SetArchived(&user_, b_, false);
    // Leaves one kit in stock, which the disassembly after archiving needs.
    s_->Kits->Assemble(&user_, kit, 1);
    s_->Products->SetArchived(&user_, kit, true);
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Assemble(&user_, kit, 1); }),
              "product-archived 409 Kit está archivado: no se puede armar.");
    EXPECT_EQ(s_->Kits->Disassemble(&user_, kit, 1).StockAfterMilli, 0);
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Disassemble(&user_, kit, 1); }),
              "insufficient-stock 409 No hay suficiente stock de Kit para desarmar.");

    SetModule("kits", false);
    // The kit is still archived here, so the module check must come before the archived check.
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Assemble(&user_, kit, 1); }),
              "feature-disabled 404 Kits no está disponible.");
}

TEST_F(KitAssemblyTest, DrawingAComponentToZeroTellsExtensionsOnlyOfTheComponents) {
    SetSwitch(true);
    Move(a_, "adjust", 4000);
    Move(b_, "adjust", 5000);
    const std::string kit = Kit();
    // Drops the events of the setup so that only those of the assembly are compared.
    Exec("DELETE FROM event_outbox");
    s_->Kits->Assemble(&user_, kit, 2);
    // A goes from 4000 to 0 and gives a moved and an out event. B goes from 5000 to 3000 and gives
    // only a moved one. The kit gains two units without an event.
    EXPECT_EQ(EventTypes(),
              (std::vector<std::string>{"core.stock.moved", "core.stock.out", "core.stock.moved"}));
}

TEST_F(KitAssemblyTest, NewStockExpiresWithTheEarliestStockDrawnForIt) {
    const int64_t early = 1'800'000'000'000;
    const int64_t late = 1'900'000'000'000;
    const std::string kit = Kit();
    auto stockUp = [&] {
        // The earliest date sits on B, the last stock booked, so taking the date of the first
        // layer or first component would fail.
        Move(a_, "adjust", 1000, 100, "", late);
        Move(a_, "adjust", 1000, 100, "", early + 5);
        Move(b_, "adjust", 1000, 100, "", early);
    };
    stockUp();
    // One kit uses up all 2 A and 1 B, so nothing of this round mixes with the next.
    s_->Kits->Assemble(&user_, kit, 1);
    EXPECT_EQ(Rows("SELECT COALESCE(expires_at, 'none') FROM stock_layers WHERE product_id = ?", {kit}),
              std::vector<std::string>{"none"})
        << "lots off";

    SetModule("lots", true);
    stockUp();
    s_->Kits->Assemble(&user_, kit, 1);
    EXPECT_EQ(Rows("SELECT COALESCE(expires_at, 'none') FROM stock_layers WHERE product_id = ? AND "
                   "remaining_milli > 0 "
                   "ORDER BY id",
                   {kit}),
              (std::vector<std::string>{"none", std::to_string(early)}));

    // The kit expiring first is taken apart first, and its components come
    // back with its expiry.
    s_->Kits->Disassemble(&user_, kit, 1);
    // A's own layers had other dates, late and early + 5. They are not restored: both components
    // take the date of the kit.
    EXPECT_EQ(
        Rows("SELECT expires_at FROM stock_layers WHERE product_id IN (?, ?) AND remaining_milli > 0 AND "
             "movement_id IN (SELECT id FROM stock_movements WHERE kind = 'disassemble')",
             {a_, b_}),
        (std::vector<std::string>{std::to_string(early), std::to_string(early)}));
}

TEST_F(KitAssemblyTest, AnExpiredLotBlocksTheWholeAssemblyWhileBlocked) {
    SetModule("lots", true);
    SetModule("block-expired-lots", true);
    const std::string kit = Kit();
    // A's lot expires at the very instant of the clock and B's one tick before it; the refusal
    // names B.
    Move(a_, "adjust", 2000, 100, "", clock_->Now());
    Move(b_, "adjust", 1000, 100, "L-9", clock_->Now() - 1);
    // Counted beforehand to catch a half-done assembly: the refusal over B must leave no move of A
    // behind either.
    const int64_t moves = Int("SELECT COUNT(*) FROM stock_movements");

    // 2023-11-14 16:13 in the shop's zone (Mexico City) is 22:13 UTC.
    EXPECT_EQ(ErrorOf([&] { s_->Kits->Assemble(&user_, kit, 1); }),
              "expired-lot 409 No se puede vender B: el lote L-9 venció el 14/11/2023. Dalo de baja con una "
              "merma antes de vender.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements"), moves);
    EXPECT_EQ(Get(a_).StockMilli, 2000);

    // Lots stay on; with only the block lifted, the same expired stock can be drawn.
    SetModule("block-expired-lots", false);
    EXPECT_EQ(s_->Kits->Assemble(&user_, kit, 1).StockAfterMilli, 1000);
}

}  // namespace
}  // namespace qv::service
