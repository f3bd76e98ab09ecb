/*
 * Exercises stock moves made by hand, the move history by day, and the adjustments that extensions
 * send. The hand-made moves go through Move, which takes a product id and a waste, adjust or
 * count; extensions go through Adjust, which finds the product by external id and takes either a
 * difference or a target stock. StockTest starts with five bolts, and StockAdjustTest adds a
 * product with an external id and a context that carries an extension. Amounts are in thousandths
 * of a unit, so 5000 is five pieces. Tests compare the returned move with the rows and events left
 * in the database, and refusals with their exact code, status and text.
 */
#include "service/stock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/action_rules.hpp"
#include "service/catalog_test_util.hpp"
#include "service/kits.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class StockTest : public testing::CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        // The starting 5000 is itself recorded as a move and as a layer, so counts of either begin
        // at one for this product.
        bolt_ = Product("Tornillo", "piece", 5'000);
    }

    // The caller sets delta for waste and adjust or counted for a count, and leaves the other
    // empty, since Move refuses a request that carries both.
    domain::StockMoveRequest Request(const std::string& productId, std::string kind,
                                     std::optional<int64_t> delta, std::optional<int64_t> counted = {},
                                     std::string reason = "Revisión") {
        domain::StockMoveRequest r;
        r.ProductId = productId;
        r.Kind = std::move(kind);
        r.DeltaMilli = delta;
        r.CountedMilli = counted;
        r.Reason = std::move(reason);
        return r;
    }

    // A second provider linked to the product, with `cost` for it (absent: unknown).
    std::string LinkSecond(const std::string& productId, std::optional<int64_t> cost) {
        std::string second = Provider("Segundo");
        // The provider the product already had stays primary, and the new one is added beside it.
        store_->ProductProviders()->SetProviders(ctx_, productId, provider_, {provider_, second},
                                                 clock_->Now());
        if (cost) store_->ProductProviders()->SetCosts(ctx_, productId, {{second, *cost}});
        return second;
    }

    // The product's layers as "provider|remaining|cost|lot|expiry", oldest first.
    std::vector<std::string> Layers(const std::string& productId) {
        // NULLs become empty text, so a layer without lot or expiry ends in two bars. With the
        // oldest first, back() is the layer that the latest inflow made.
        return Rows(
            "SELECT COALESCE(provider_id, ''), remaining_milli, COALESCE(cost_cents, ''), lot_code, "
            "COALESCE(expires_at, '') FROM stock_layers WHERE product_id = ? ORDER BY created_at, id",
            {productId});
    }

    int64_t MoveCount() { return Int("SELECT COUNT(*) FROM stock_movements"); }

    std::string bolt_;
};

TEST_F(StockTest, MoveRefusesBadRequestsBeforeTouchingTheStock) {
    // The module has to be on before the kit can be created. This kit is of the default type,
    // whose stock cannot be moved, unlike the stocked one in a later test.
    const std::string virtualKit = [&] {
        SetModule("kits", true);
        return s_->Kits->Create(&user_, KitInput("Juego", {{bolt_, 1000}})).Id;
    }();
    domain::User system = user_;
    system.Kind = "system";
    // The letter takes two bytes in UTF-8, so 201 of them are 402 bytes. Together with the 200
    // accepted in the next test, this pins the limit to characters, not bytes.
    std::string reason201;
    for (int i = 0; i < 201; ++i) reason201 += "ñ";

    auto Counted = [&](int64_t milli) { return Request(bolt_, "count", {}, milli); };
    // Each case changes a request that would succeed, so the error it gets comes from that change
    // or from the user it names.
    struct Case {
        std::string want;
        std::function<void(domain::StockMoveRequest&)> change;
        const domain::User* user = nullptr;
    };
    const std::string counted = "invalid-quantity 400 Falta la cantidad contada.";
    const std::string delta = "invalid-quantity 400 Falta la cantidad del movimiento.";
    const std::string large = "invalid-quantity 400 La cantidad es demasiado grande.";
    // Without a user or with a system user the request is left valid, so only the caller can be
    // the reason for the refusal. The limit of 1'000'000'000 is tested one past it on both sides
    // of the request: as a negative difference and as a counted amount.
    const std::vector<Case> cases = {
        {"required-login 401 Inicio de sesión requerido.", [](auto&) {}, nullptr},
        {"internal-error 500 Una operación del sistema no tiene extensión.", [](auto&) {}, &system},
        {"missing-product 400 Falta el producto.", [](auto& r) { r.ProductId = ""; }, &user_},
        {"reason-too-long 400 El motivo admite hasta 200 caracteres.", [&](auto& r) { r.Reason = reason201; },
         &user_},
        {"invalid-move-kind 400 El movimiento debe ser merma, ajuste o conteo.",
         [](auto& r) { r.Kind = "Waste"; }, &user_},
        {counted, [](auto& r) { r.Kind = "count"; }, &user_},
        {counted,
         [](auto& r) {
             // The difference of 2000 from the base request is still set, so this sends both
             // amounts; a count with both is refused just like one with no counted amount.
             r.Kind = "count";
             r.CountedMilli = 1000;
         },
         &user_},
        {delta,
         [](auto& r) {
             // The same rule the other way round: the difference is present, but a counted amount
             // beside it makes the adjustment invalid.
             r.Kind = "adjust";
             r.CountedMilli = 1000;
         },
         &user_},
        {delta, [](auto& r) { r.DeltaMilli.reset(); }, &user_},
        {large, [](auto& r) { r.DeltaMilli = -1'000'000'001; }, &user_},
        {large, [&](auto& r) { r = Counted(1'000'000'001); }, &user_},
        {"invalid-quantity 400 La cantidad contada no puede ser negativa.", [&](auto& r) { r = Counted(-1); },
         &user_},
        {"invalid-quantity 400 La cantidad del movimiento no puede ser 0.", [](auto& r) { r.DeltaMilli = 0; },
         &user_},
        {"invalid-quantity 400 La cantidad de una merma debe ser positiva.",
         [](auto& r) { r.DeltaMilli = -2000; }, &user_},
        {"missing-reason 400 Falta el motivo.", [](auto& r) { r.Reason = " \t "; }, &user_},
        {"product-not-found 404 El producto no existe.", [](auto& r) { r.ProductId = "nada"; }, &user_},
        {"kit-no-stock 409 Un kit no tiene existencia propia.", [&](auto& r) { r.ProductId = virtualKit; },
         &user_},
        {"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
         [](auto& r) {
             r.Kind = "adjust";
             // One and a half pieces out of five would be covered by the stock, so only the
             // whole-piece rule can refuse this.
             r.DeltaMilli = -1500;
         },
         &user_},
        {"invalid-quantity 400 Un producto por pieza solo admite cantidades enteras.",
         [&](auto& r) { r = Counted(2500); }, &user_},
        {"insufficient-stock 409 La existencia de Tornillo (5 pz) no alcanza para esa salida; si el "
         "inventario "
         "está mal, haz un conteo físico.",
         [](auto& r) { r.DeltaMilli = 6000; }, &user_},
    };
    for (const Case& c : cases) {
        // A waste of two of the five bolts, valid as it stands.
        domain::StockMoveRequest r = Request(bolt_, "waste", 2000);
        c.change(r);
        EXPECT_EQ(ErrorOf([&] { s_->Stock->Move(c.user, r); }), c.want) << c.want;
    }
    // The one move is the bolts' opening stock; creating the kit adds none.
    EXPECT_EQ(MoveCount(), 1) << "only the initial stock";
}

TEST_F(StockTest, EachKindRecordsOneSignedMove) {
    SetSwitch(true);
    const std::string flour = Product("Harina", "kg", 2'000);
    // Taken after the products exist, so that only the events of the moves below are counted.
    const size_t eventsBefore = EventTypes().size();

    // A waste is sent as a positive amount and stored as a negative one: 5000 - 2000 leaves 3000.
    // The reason is trimmed and its inner runs of spaces shrink to one.
    domain::StockMoveResult waste =
        s_->Stock->Move(&user_, Request(bolt_, "waste", 2000, {}, "  Se   rompió "));
    ASSERT_TRUE(waste.Move);
    EXPECT_EQ(waste.Move->DeltaMilli, -2000);
    EXPECT_EQ(waste.Move->StockAfterMilli, 3000);
    EXPECT_EQ(waste.Move->Reason, "Se rompió");
    EXPECT_EQ(waste.Move->ProductName, "Tornillo");
    EXPECT_EQ(waste.Move->User, "ana");
    EXPECT_EQ(waste.Move->UserId, user_.Id);
    EXPECT_EQ(waste.Move->CreatedAt, clock_->Now());

    // Flour is sold by the kilo, so a fraction is allowed: 2000 - 1500 leaves 500.
    EXPECT_EQ(s_->Stock->Move(&user_, Request(flour, "adjust", -1500)).Move->StockAfterMilli, 500);
    // A count needs no reason and records the difference to the counted stock.
    const domain::StockMoveResult count = s_->Stock->Move(&user_, Request(bolt_, "count", {}, 1000, ""));
    EXPECT_EQ(count.Move->Kind, "count");
    // The waste left 3000 and 1000 were counted, hence -2000.
    EXPECT_EQ(count.Move->DeltaMilli, -2000);
    EXPECT_EQ(Get(bolt_).StockMilli, 1000);

    // Counting what is there records nothing: no move, no event, no "move" key.
    const int64_t moves = MoveCount();
    const size_t events = EventTypes().size();
    const domain::StockMoveResult same = s_->Stock->Move(&user_, Request(bolt_, "count", {}, 1000, ""));
    EXPECT_FALSE(same.Move);
    EXPECT_EQ(base::json::Marshal(same), "{}");
    EXPECT_EQ(MoveCount(), moves);
    EXPECT_EQ(EventTypes().size(), events);
    // The waste, the adjustment and the first count make three; the count that changed nothing
    // adds none.
    EXPECT_EQ(events - eventsBefore, 3u) << "one core.stock.moved per recorded move";

    std::string reason200;
    for (int i = 0; i < 200; ++i) reason200 += "ñ";
    // Exactly 200 characters, though 400 bytes, are accepted and stored whole.
    EXPECT_EQ(s_->Stock->Move(&user_, Request(bolt_, "adjust", 1000, {}, reason200)).Move->Reason, reason200);
}

TEST_F(StockTest, TheResolvedProviderDecidesWhoseStockMoves) {
    // The initial 5 pieces came from the primary provider at 500.
    const std::string second = LinkSecond(bolt_, 700);
    domain::StockMoveRequest waste = Request(bolt_, "waste", 1000);
    // With two linked providers and none named there is no way to tell whose stock goes, so the
    // move is refused instead of falling back to the primary one.
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Move(&user_, waste); }),
              "missing-provider 400 Tornillo tiene varios proveedores: elige uno.");
    // This provider exists but has no link to the bolts, which is a different error from naming
    // none.
    waste.ProviderId = Provider("Ajeno");
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Move(&user_, waste); }),
              "invalid-provider 400 El proveedor no está vinculado al producto.");

    // Stock in from the second provider comes at its cost, on its own layer.
    domain::StockMoveRequest in = Request(bolt_, "adjust", 2000);
    // The spaces around the id are trimmed before it is matched.
    in.ProviderId = " " + second + " ";
    EXPECT_EQ(s_->Stock->Move(&user_, in).Move->UnitCostCents, 700);
    EXPECT_EQ(Layers(bolt_), (std::vector<std::string>{provider_ + "|5000|500||", second + "|2000|700||"}));

    // An outflow beyond the named provider's stock is refused although the
    // product holds enough; within it, that provider's layers go first.
    waste.ProviderId = second;
    // The product holds 7000, but the named provider only 2000, and that smaller figure is the one
    // that limits the outflow.
    waste.DeltaMilli = 3000;
    EXPECT_EQ(
        ErrorOf([&] { s_->Stock->Move(&user_, waste); }),
        "insufficient-stock 409 La existencia de Tornillo con Segundo (2 pz) no alcanza para esa salida; "
        "elige otro proveedor o haz un conteo físico.");
    waste.DeltaMilli = 1000;
    s_->Stock->Move(&user_, waste);
    EXPECT_EQ(Layers(bolt_), (std::vector<std::string>{provider_ + "|5000|500||", second + "|1000|700||"}));

    // A count naming the provider compares with that provider's stock.
    domain::StockMoveRequest count = Request(bolt_, "count", {}, 3000);
    count.ProviderId = second;
    // The second provider has 1000 left, so counting 3000 adds 2000. Measured against the whole
    // product's 6000 it would have been -3000.
    EXPECT_EQ(s_->Stock->Move(&user_, count).Move->DeltaMilli, 2000);
    // 5000 of the primary provider plus the 3000 counted for the second.
    EXPECT_EQ(Get(bolt_).StockMilli, 8000);
}

TEST_F(StockTest, TheOnlyProviderIsTakenWithoutNamingIt) {
    // One linked provider without a known cost: the product's stock is the
    // base of a count, and the entry carries no cost of its own.
    store_->ProductProviders()->SetProviders(ctx_, bolt_, provider_, {provider_}, clock_->Now());
    // Clears the cost on the link only; the product keeps its own cost of 500, which the entry
    // falls back on.
    Exec("UPDATE product_providers SET cost_cents = NULL");
    const domain::StockMoveResult count = s_->Stock->Move(&user_, Request(bolt_, "count", {}, 7000));
    // 7000 counted against the opening 5000.
    EXPECT_EQ(count.Move->DeltaMilli, 2000);
    EXPECT_EQ(count.Move->UnitCostCents, 500) << "valued at the product's cost";
    // The new layer still belongs to the only linked provider, although the request did not name
    // it.
    EXPECT_EQ(Layers(bolt_).back(), provider_ + "|2000|500||");
}

TEST_F(StockTest, AnIncomingAdjustCarriesItsLotOnlyWhileLotsAreOn) {
    domain::StockMoveRequest in = Request(bolt_, "adjust", 1000);
    in.LotCode = "  L-1 ";
    in.ExpiresAt = 1'800'000'000'000;
    // With the module off the lot and expiry are dropped without an error, and the same request is
    // sent again below with it on.
    s_->Stock->Move(&user_, in);
    EXPECT_EQ(Layers(bolt_).back(), provider_ + "|1000|500||");

    SetModule("lots", true);
    s_->Stock->Move(&user_, in);
    EXPECT_EQ(Layers(bolt_).back(), provider_ + "|1000|500|L-1|1800000000000");
    // One character over the limit of 40.
    in.LotCode = std::string(41, 'x');
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Move(&user_, in); }),
              "invalid-lot-code 400 El lote admite hasta 40 caracteres.");
    // A count ignores lots even with the module on.
    domain::StockMoveRequest count = Request(bolt_, "count", {}, 9000);
    count.LotCode = std::string(41, 'x');
    // The stock is 7000 by now, 5000 plus two adjustments of 1000, so the count adds 2000. The
    // overlong code that was just refused for an adjustment raises no error here, and the new
    // layer has no lot.
    s_->Stock->Move(&user_, count);
    EXPECT_EQ(Layers(bolt_).back(), provider_ + "|2000|500||");
}

TEST_F(StockTest, AStockedKitIsMovedByHandButNeverByAnExtension) {
    SetModule("kits", true);
    domain::KitInput input = KitInput("Caja", {{bolt_, 1000}}, "stocked");
    input.ExternalId = "caja";
    const std::string kit = s_->Kits->Create(&user_, input).Id;
    // A stocked kit has an existence of its own, so a move by hand works on it as on a plain
    // product.
    EXPECT_EQ(s_->Stock->Move(&user_, Request(kit, "adjust", 2000)).Move->StockAfterMilli, 2000);

    domain::ActionStockRequest r;
    r.ExternalId = "caja";
    r.DeltaMilli = 1000;
    r.Reason = "x";
    // The same kit reached by its external id is refused, stocked or not, and the message is the
    // one a virtual kit gets.
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Adjust(ctx_, &user_, r); }),
              "kit-no-stock 409 Un kit no tiene existencia propia.");
}

TEST_F(StockTest, TheKardexListsWholeDaysOfTheStoresZone) {
    domain::ConfigData config = domain::DefaultConfig();
    config.Timezone = "America/New_York";
    store_->Settings()->Save(ctx_, config);
    // Days of New York in Unix ms: the clocks go forward on the night of
    // 10 March (a day of 23 hours) and back on that of 3 November (25 hours).
    struct Day {
        std::string day;
        int64_t start;
        int64_t end;
    };
    // The days last 82'800'000 and 90'000'000 ms. Adding a fixed 24 hours to the start would take
    // in an hour of 11 March and lose the last hour of 3 November.
    const std::vector<Day> days = {
        {"2024-03-10", 1'710'046'800'000, 1'710'129'600'000},
        {"2024-11-03", 1'730'606'400'000, 1'730'696'400'000},
    };
    auto times = [](const std::vector<domain::StockMove>& moves) {
        std::vector<int64_t> out;
        for (const domain::StockMove& m : moves) out.push_back(m.CreatedAt);
        return out;
    };
    for (const Day& d : days) {
        // Created with no stock, it gets no opening move, so the four moves made below are the
        // only ones it has.
        const std::string flour = Product("Harina " + d.day, "kg", 0);
        // One instant on each side of both midnights, so an error of a single millisecond at
        // either end changes the result.
        for (int64_t at : {d.start - 1, d.start, d.end - 1, d.end}) {
            clock_->Set(at);
            s_->Stock->Move(&user_, Request(flour, "adjust", 1000));
        }
        // The start of the day belongs to it and the start of the next day does not; both dates
        // are inclusive as days.
        EXPECT_EQ(times(s_->Stock->Moves(flour, d.day, d.day)), (std::vector<int64_t>{d.start, d.end - 1}))
            << d.day;
        // An empty first day leaves the range open at the start, so the move from just before
        // midnight joins the list.
        EXPECT_EQ(times(s_->Stock->Moves(flour, "", d.day)),
                  (std::vector<int64_t>{d.start - 1, d.start, d.end - 1}))
            << d.day;
        EXPECT_EQ(s_->Stock->Moves(flour, "", "").size(), 4u);
        const domain::StockMove first = s_->Stock->Moves(flour, d.day, d.day).front();
        EXPECT_EQ(first.ProductName, "Harina " + d.day);
        EXPECT_EQ(first.User, "ana");
    }
    // Three moves of one product and the last millisecond of 2 November of the other.
    EXPECT_EQ(s_->Stock->Moves("", "2024-03-10", "2024-11-02").size(), 4u);
    EXPECT_TRUE(s_->Stock->Moves("nada", "", "").empty());
    // A first day after the last one is an error, not an empty list.
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Moves("", "2024-03-11", "2024-03-10"); }),
              "invalid-date 400 La fecha solicitada no es válida.");
}

class StockAdjustTest : public StockTest {
protected:
    void SetUp() override {
        StockTest::SetUp();
        domain::NewProduct p = NewProduct("Clavo");
        p.StockMilli = 4000;
        p.ExternalId = "clavo-1";
        nail_ = Product(p);
        // Adjust reads the extension and the person it acts for from the context. The person is
        // user_, so that user passes, while one with another id is refused below.
        asExtension_ = base::WithValue(base::WithValue(ctx_, ExtensionIdKey, std::string("acme")),
                                       PersonIdKey, user_.Id);
    }

    // One of delta and set is meant to be filled: delta asks for a difference, recorded as an
    // adjust, and set gives the target stock, recorded as a count.
    domain::ActionStockRequest Adjust(std::optional<int64_t> delta, std::optional<int64_t> set,
                                      std::string reason = "Inventario") {
        domain::ActionStockRequest r;
        r.ExternalId = "clavo-1";
        r.DeltaMilli = delta;
        r.SetMilli = set;
        r.Reason = std::move(reason);
        return r;
    }

    std::string nail_;
    Context asExtension_;
};

TEST_F(StockAdjustTest, AnExtensionAdjustsOrCountsByExternalId) {
    const domain::ActionStockResult added = s_->Stock->Adjust(asExtension_, &user_, Adjust(2000, {}));
    EXPECT_TRUE(added.Changed);
    EXPECT_EQ(added.Kind, "adjust");
    EXPECT_EQ(added.DeltaMilli, 2000);
    // The result reports the stock on both sides of the move: 4000 before and 6000 after adding
    // 2000.
    EXPECT_EQ(added.StockBeforeMilli, 4000);
    EXPECT_EQ(added.StockAfterMilli, 6000);
    EXPECT_EQ(added.Product.ProductId, nail_);
    EXPECT_EQ(added.Product.StockMilli, 6000);
    // The extension's id comes from the context, not from the request, and is stored with the
    // move.
    EXPECT_EQ(Rows("SELECT extension_id FROM stock_movements WHERE id = ?", {added.MoveId}),
              std::vector<std::string>{"acme"});
    EXPECT_EQ(added.Summary.Stock, (domain::ActionStockSummary{"adjust", 2000, 4000, 6000, "Inventario"}));

    // Setting the stock to what it already is changes nothing: changed is false, the move id is
    // empty and the summary is left out of the JSON.
    const domain::ActionStockResult same = s_->Stock->Adjust(asExtension_, &user_, Adjust({}, 6000));
    EXPECT_EQ(
        base::json::Marshal(same),
        R"({"changed":false,"kind":"count","deltaMilli":0,"stockBeforeMilli":6000,"stockAfterMilli":6000,)"
        R"("moveId":"","product":)" +
            base::json::Marshal(same.Product) + "}");
}

TEST_F(StockAdjustTest, AnAdjustmentRefusesWhatAnExtensionMayNotSend) {
    // A user whose id differs from the person in the context.
    domain::User stranger = user_;
    stranger.Id = "otro";
    domain::User system = user_;
    system.Kind = "system";
    struct Case {
        std::string want;
        domain::ActionStockRequest request;
        const domain::User* user;
    };
    domain::ActionStockRequest spaced = Adjust(1000, {});
    // The external id is not trimmed: the leading space makes it invalid, although the id without
    // it exists.
    spaced.ExternalId = " clavo-1";
    domain::ActionStockRequest unknown = Adjust(1000, {});
    unknown.ExternalId = "tuerca";
    // A target stock needs a reason here, while a count made by hand does not. In the last case
    // the stock is 4000 and 5000 would leave, so the error names 4 pieces.
    const std::vector<Case> cases = {
        {"required-login 401 Inicio de sesión requerido.", Adjust(1000, {}), nullptr},
        {"internal-error 500 Una operación de extensión no usa el usuario de sistema.", Adjust(1000, {}),
         &stranger},
        {"invalid-external-id 400 El ID externo no puede estar vacío ni tener espacios.", spaced, &user_},
        {"invalid-request 400 Manda exactamente uno de delta_milli y set_milli.", Adjust(1000, 1000), &user_},
        {"invalid-request 400 Manda exactamente uno de delta_milli y set_milli.", Adjust({}, {}), &user_},
        {"missing-reason 400 Falta el motivo.", Adjust({}, 1000, " "), &user_},
        {"product-not-found 404 El producto no existe.", unknown, &user_},
        {"insufficient-stock 409 La existencia de Clavo (4 pz) no alcanza para esa salida; si el inventario "
         "está mal, haz un conteo físico.",
         Adjust(-5000, {}), &user_},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Stock->Adjust(asExtension_, c.user, c.request); }), c.want) << c.want;
    }
    // The system user acts only for an extension.
    EXPECT_TRUE(s_->Stock->Adjust(asExtension_, &system, Adjust(1000, {})).Changed);
    EXPECT_EQ(ErrorOf([&] { s_->Stock->Adjust(ctx_, &system, Adjust(1000, {})); }),
              "internal-error 500 Una operación del sistema no tiene extensión.");
}

TEST_F(StockAdjustTest, AnAdjustmentJoinsTheCallersTransaction) {
    SetSwitch(true);
    const size_t events = EventTypes().size();
    // The adjustment succeeds inside the transaction, and the exception thrown after it then has
    // to undo it together with its event.
    EXPECT_THROW(
        store_->WithTx(asExtension_,
                       [&](store::Store& tx) {
                           // This overload writes through the caller's transaction instead of
                           // opening one of its own, which is why the rollback reaches it.
                           EXPECT_TRUE(s_->Stock->Adjust(asExtension_, tx, &user_, Adjust(1000, {})).Changed);
                           throw base::Error("the caller's write failed afterwards");
                       }),
        base::Error);
    EXPECT_EQ(Get(nail_).StockMilli, 4000);
    EXPECT_EQ(EventTypes().size(), events);

    store_->WithTx(asExtension_,
                   [&](store::Store& tx) { s_->Stock->Adjust(asExtension_, tx, &user_, Adjust(1000, {})); });
    // The rolled back attempt left the stock at 4000, so a committed 1000 gives 5000 and exactly
    // one new event.
    EXPECT_EQ(Get(nail_).StockMilli, 5000);
    EXPECT_EQ(EventTypes().size(), events + 1);
}

}  // namespace
}  // namespace qv::service
