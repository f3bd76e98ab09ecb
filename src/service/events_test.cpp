/*
 * Tests the emitter and the events module against a store, reading results back from its tables
 * with SQL. The fixture creates the user and provider that moves and products refer to, and its
 * helpers build products, kits and moves. Opening stock is itself booked through moveStock, with
 * the switch turned off meanwhile, so the outbox starts empty. The tests then cover event order
 * and payloads, alerts, rollback, nesting, the switch, kits, acting extensions and purging.
 */
#include "service/events.hpp"

#include <gtest/gtest.h>

#include "domain/catalog.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

using testing::ServiceTest;

class EmitterTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        store::Store& st = *store_;
        st.Roles()->EnsureDefaults(ctx_);
        user_ = st.Users()->Create(ctx_, {"ana", "Ana", "x", "admin", "super-admin"});
        provider_ = st.Providers()->Create(ctx_, domain::NewProvider{.Name = "Proveedor"});
    }

    // A product sold by the kilogram (its stock may go below 0) holding `stockMilli`.
    std::string Product(int64_t stockMilli, int64_t minMilli, const std::string& externalId = "") {
        store::ProductRecord p;
        p.IdProvider = provider_;
        p.Name = "Queso <fresco> & más";
        p.Unit = "kg";
        p.MinStockMilli = minMilli;
        p.ExternalId = externalId;
        std::string id = store_->Products()->Create(ctx_, p);
        // A product created with 0 needs no move and leaves the switch untouched, which the test
        // of a new shop depends on.
        if (stockMilli != 0) {
            SetSwitch(false);  // the set-up stock records no event
            ev_.withTx(ctx_, *store_,
                       [&](store::Store& tx) { ev_.moveStock(ctx_, tx, Move(id, "adjust", stockMilli)); });
            // Turned on explicitly, so a test that wants the switch off must turn it off after
            // creating its products.
            SetSwitch(true);
        }
        return id;
    }

    std::string Kit(const std::string& mode) {
        std::string component = Product(0, 0);
        store::ProductRecord k;
        k.IdProvider = provider_;
        k.Name = "Kit";
        k.Unit = "piece";
        k.KitMode = mode;
        return store_->Kits()->Create(ctx_, k, {{component, 1000}});
    }

    store::StockMoveRecord Move(const std::string& product, const std::string& kind, int64_t delta) {
        store::StockMoveRecord m;
        m.ProductId = product;
        m.Kind = kind;
        m.DeltaMilli = delta;
        m.UserId = user_;
        m.CreatedAt = clock_->Now();
        return m;
    }

    std::vector<std::string> Types() const { return Rows("SELECT type FROM event_outbox ORDER BY seq"); }

    eventEmitter ev_;
    std::string user_;
    std::string provider_;
};

TEST_F(EmitterTest, ANewShopRecordsEventsWithoutEverSettingTheSwitch) {
    EXPECT_TRUE(ev_.active(ctx_, *store_));
    std::string product = Product(0, 0);
    // A manual move in a plain transaction of the store: its event is written at once.
    store_->WithTx(ctx_, [&](store::Store& tx) { ev_.moveStock(ctx_, tx, Move(product, "adjust", 2'000)); });
    EXPECT_EQ(Types(), std::vector<std::string>{"core.stock.moved"});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_switch"), 0) << "reading the switch writes nothing";
}

TEST_F(EmitterTest, SaleEventComesBeforeTheQueuedStockEventsOfItsTransaction) {
    // A sale of 6000 leaves 4000, under the minimum of 5000, so this product goes low.
    std::string first = Product(10'000, 5'000, "ext-1");
    // Already under its minimum at 4000; selling 4000 leaves 0, so it goes out and gets no low
    // alert.
    std::string second = Product(4'000, 5'000);

    domain::Sale sale;
    sale.Id = "sale-1";
    sale.Folio = 7;
    sale.CreatedAt = 1'700'000'000'000;
    sale.UserId = user_;
    sale.User = "ana";
    sale.PaymentMethod = "mixed";
    // Wallet stands before cash and voucher is not a listed method, so both the reordering and the
    // omission show in the payload.
    sale.Payments = {{"wallet", 300, 0}, {"cash", 700, 1000}, {"voucher", 5, 0}};
    sale.TotalCents = 1000;
    sale.PaidCents = 1000;
    sale.Items = {{.ProductId = first,
                   .ProductName = "a<b>&c",
                   .UnitPriceCents = 100,
                   .Unit = "kg",
                   .QuantityMilli = 6000,
                   .SubtotalCents = 600}};

    ev_.withTx(ctx_, *store_, [&](store::Store& tx) {
        ev_.moveStock(ctx_, tx, Move(first, "sale", -6'000));
        ev_.moveStock(ctx_, tx, Move(second, "sale", -4'000));
        // emit writes straight away while the two moves' events are still queued, which puts the
        // sale first though it is called last. The repeated id passed to externalIDs is looked up
        // once.
        ev_.emit(ctx_, tx, domain::EventSaleCompleted,
                 saleCompletedData(sale, ev_.externalIDs(ctx_, tx, {first, first})), sale.CreatedAt);
    });

    EXPECT_EQ(Types(), (std::vector<std::string>{"core.sale.completed", "core.stock.moved", "core.stock.low",
                                                 "core.stock.moved", "core.stock.out"}));
    // Keys in field order, payments in method order without unknown methods,
    // and <, >, & escaped as the outbox's readers expect.
    EXPECT_EQ(
        Rows("SELECT data FROM event_outbox ORDER BY seq LIMIT 1")[0],
        R"({"saleId":"sale-1","folio":7,"createdAt":1700000000000,"userId":")" + user_ +
            R"(","user":"ana","cashSessionId":"","customerId":"","customerName":"","paymentMethod":"mixed",)"
            R"("payments":[{"method":"cash","amountCents":700,"tenderedCents":1000},)"
            R"({"method":"wallet","amountCents":300}],"totalCents":1000,"paidCents":1000,)"
            R"("items":[{"productId":")" +
            first +
            R"(","externalId":"ext-1","name":"a\u003cb\u003e\u0026c","unit":"kg","quantityMilli":6000,)"
            R"("unitPriceCents":100,"subtotalCents":600,"presentationName":"","presentationCount":0}]})");
    std::vector<std::string> low = Rows("SELECT data FROM event_outbox WHERE type = 'core.stock.low'");
    EXPECT_EQ(low, std::vector<std::string>{
                       R"({"productId":")" + first +
                       R"(","externalId":"ext-1","name":"Queso \u003cfresco\u003e \u0026 más",)"
                       R"("unit":"kg","stockMilli":4000,"minStockMilli":5000})"});
}

TEST_F(EmitterTest, StockAlertsFollowTheMoveThatCausedThem) {
    struct Case {
        const char* name;
        int64_t start, min, delta;
        const char* kind;
        std::vector<std::string> want;
    };
    // Alerts mark a crossing made by an outflow. From 4000 with a minimum of 5000, -1000 ends at
    // 3000 and is still low, so nothing new is reported. From 10000, -12000 ends at -2000 and
    // passes both limits, yet just the out alert is given. From -5000, +3000 ends at -2000, where
    // an inflow raises none. With no minimum, 1000 left is not low.
    const std::vector<Case> cases = {
        {"ok to low", 10'000, 5'000, -6'000, "waste", {"core.stock.moved", "core.stock.low"}},
        {"low stays low", 4'000, 5'000, -1'000, "waste", {"core.stock.moved"}},
        {"low to out", 4'000, 5'000, -4'000, "waste", {"core.stock.moved", "core.stock.out"}},
        {"ok to below zero is out, never low",
         10'000,
         5'000,
         -12'000,
         "adjust",
         {"core.stock.moved", "core.stock.out"}},
        {"no minimum", 10'000, 0, -9'000, "waste", {"core.stock.moved"}},
        {"inflow from below zero", -5'000, 5'000, 3'000, "purchase", {"core.stock.moved"}},
        {"out stays out", -1'000, 0, -1'000, "adjust", {"core.stock.moved"}},
        {"no quantity", 10'000, 5'000, 0, "cost", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string product = Product(c.start, c.min);
        Exec("DELETE FROM event_outbox");
        ev_.withTx(ctx_, *store_, [&](store::Store& tx) {
            store::StockMoveRecord m = Move(product, c.kind, c.delta);
            // A move without quantity carries a cost instead. moveStock writes it but returns
            // before any event, hence the empty expectation.
            if (c.delta == 0) m.InCostCents = 250;
            domain::StockMove written = ev_.moveStock(ctx_, tx, m);
            EXPECT_EQ(written.StockAfterMilli, c.start + c.delta);
        });
        EXPECT_EQ(Types(), c.want);
    }
}

TEST_F(EmitterTest, FailedBodyLeavesNeitherMovesNorEvents) {
    std::string product = Product(10'000, 0);
    int64_t moves = Int("SELECT COUNT(*) FROM stock_movements");
    EXPECT_THROW(ev_.withTx(ctx_, *store_,
                            [&](store::Store& tx) {
                                ev_.moveStock(ctx_, tx, Move(product, "waste", -1'000));
                                ev_.moveStock(ctx_, tx, Move(product, "waste", -1'000));
                                throw base::Error("boom");
                            }),
                 base::Error);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM stock_movements"), moves);
    EXPECT_EQ(Types(), std::vector<std::string>{});

    // The queue went with the failure: the next transaction writes only its own.
    ev_.withTx(ctx_, *store_,
               [&](store::Store& tx) { ev_.moveStock(ctx_, tx, Move(product, "waste", -1'000)); });
    EXPECT_EQ(Types(), std::vector<std::string>{"core.stock.moved"});
}

TEST_F(EmitterTest, NestedCallThatFailsTakesItsQueuedEventsWithIt) {
    std::string a = Product(10'000, 0);
    std::string b = Product(10'000, 0);
    std::string c = Product(10'000, 0);
    // The outer queue holds a's event when the first nested call starts. That call queues b's,
    // making 2, and its failure cuts the queue back to 1; the second nested call then adds c's.
    // The final order is a, c.
    ev_.withTx(ctx_, *store_, [&](store::Store& tx) {
        ev_.moveStock(ctx_, tx, Move(a, "waste", -1'000));
        EXPECT_THROW(ev_.withTx(ctx_, tx,
                                [&](store::Store& nested) {
                                    // The nested body must get the same store object, since its
                                    // address is how withTx finds the outer queue.
                                    EXPECT_EQ(&nested, &tx);
                                    ev_.moveStock(ctx_, nested, Move(b, "waste", -1'000));
                                    throw base::Error("nested failure");
                                }),
                     base::Error);
        ev_.withTx(ctx_, tx,
                   [&](store::Store& nested) { ev_.moveStock(ctx_, nested, Move(c, "waste", -1'000)); });
    });
    EXPECT_EQ(Rows("SELECT json_extract(data, '$.productId') FROM event_outbox ORDER BY seq"),
              (std::vector<std::string>{a, c}));
    EXPECT_EQ(Int("SELECT stock_milli FROM products WHERE id = ?", {b}), 10'000);
}

TEST_F(EmitterTest, NothingIsRecordedWhileTheExtensionSwitchIsOff) {
    std::string product = Product(10'000, 5'000, "ext-1");
    SetSwitch(false);
    ev_.withTx(ctx_, *store_, [&](store::Store& tx) {
        EXPECT_FALSE(ev_.active(ctx_, tx));
        ev_.emit(ctx_, tx, domain::EventCashOpened, domain::CashOpenedData{}, 1);
        ev_.moveStock(ctx_, tx, Move(product, "waste", -6'000));
        // An empty map here means that recording is off, not that the product is unknown: a lookup
        // would have given "ext-1".
        EXPECT_TRUE(ev_.externalIDs(ctx_, tx, {product}).empty());
    });
    EXPECT_EQ(Types(), std::vector<std::string>{});
    EXPECT_EQ(Int("SELECT stock_milli FROM products WHERE id = ?", {product}), 4'000);
}

TEST_F(EmitterTest, ExternalIDsMapMissingProductsToEmpty) {
    std::string product = Product(0, 0, "ext-9");
    // The empty id is skipped, the repeated one collapses and the unknown one stays as a key with
    // an empty value.
    std::map<std::string, std::string> ids =
        ev_.externalIDs(ctx_, *store_, {"", product, "0190aaaa-0000-7000-8000-000000000000", product});
    EXPECT_EQ(ids, (std::map<std::string, std::string>{{product, "ext-9"},
                                                       {"0190aaaa-0000-7000-8000-000000000000", ""}}));
}

TEST_F(EmitterTest, KitsWithoutStockOfTheirOwnRefuseManualMoves) {
    std::string virtualKit = Kit("virtual");
    // Caught by hand because the code and status are checked, not just the type. It also shows
    // that withTx lets the domain error through unchanged.
    try {
        ev_.withTx(ctx_, *store_,
                   [&](store::Store& tx) { ev_.moveStock(ctx_, tx, Move(virtualKit, "adjust", 1'000)); });
        ADD_FAILURE() << "a manual move on a virtual kit was accepted";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "kit-no-stock");
        EXPECT_EQ(e.Status, 409);
    }

    std::string stockedKit = Kit("stocked");
    // A stocked kit passes the check and its 2000 is written; moveStock then returns before the
    // events because the product is a kit.
    ev_.withTx(ctx_, *store_,
               [&](store::Store& tx) { ev_.moveStock(ctx_, tx, Move(stockedKit, "adjust", 2'000)); });
    EXPECT_EQ(Int("SELECT stock_milli FROM products WHERE id = ?", {stockedKit}), 2'000);
    EXPECT_EQ(Types(), std::vector<std::string>{}) << "kits get no stock events";
}

TEST_F(EmitterTest, TheActingExtensionIsRecordedOnMovesAndEvents) {
    std::string product = Product(10'000, 0);
    Context asExtension = base::WithValue(ctx_, ExtensionIdKey, std::string("acme"));
    ev_.withTx(asExtension, *store_, [&](store::Store& tx) {
        // moveStock copies the context's id onto the move, so the stock row and the queued event
        // agree; emit takes the id from the context itself.
        ev_.moveStock(asExtension, tx, Move(product, "waste", -1'000));
        ev_.emit(asExtension, tx, domain::EventCashOpened, domain::CashOpenedData{}, 1);
    });
    // The cash event was emitted second but comes first, because the stock event waited in the
    // queue.
    EXPECT_EQ(Rows("SELECT type, extension_id, depth FROM event_outbox ORDER BY seq"),
              (std::vector<std::string>{"core.cash.opened|acme|0", "core.stock.moved|acme|0"}));
    EXPECT_EQ(Rows("SELECT extension_id FROM stock_movements WHERE kind = 'waste'"),
              std::vector<std::string>{"acme"});
}

TEST_F(EmitterTest, CashClosedPayloadWritesAbsentAmountsAsNull) {
    // The counted amount and the difference are left unset and must appear as null, since 0 would
    // read as a real count of nothing.
    domain::CashReport report;
    report.Session.Id = "s1";
    report.Session.ClosedAt = 9;
    report.ByMethod = {{"cash", 2, 500}};
    report.ExpectedCents = 500;
    EXPECT_EQ(
        base::json::Marshal(cashClosedData(report)),
        R"({"sessionId":"s1","userId":"","user":"","openedAt":0,"closedAt":9,"closedBy":"",)"
        R"("closedByName":"","openingCents":0,"countedCents":null,"expectedCents":500,)"
        R"("differenceCents":null,"salesCount":0,"voidedCount":0,"voidedCents":0,"inCents":0,)"
        R"("outCents":0,"cashSalesCents":0,"byMethod":[{"method":"cash","count":2,"totalCents":500}]})");
}

TEST_F(EmitterTest, PurgeKeepsAWeekAndAlwaysTheNewestEvent) {
    const int64_t day = 86'400'000;
    const int64_t now = clock_->Now();
    auto emitAt = [&](int64_t at) {
        store_->WithTx(ctx_, [&](store::Store& tx) { ev_.emitEvent(ctx_, tx, "t", "{}", at, ""); });
    };
    // Seven days is the limit, so both of these are past it. The first purge removes the one from
    // 9 days ago and keeps the one from 8, the newest so far.
    emitAt(now - 9 * day);
    emitAt(now - 8 * day);
    EXPECT_EQ(s_->Events->Purge(now), 1) << "the newest event stays even when it is old";
    // Now the newest is 6 days old, so the 8-day one loses its exemption and goes in the second
    // purge.
    emitAt(now - 6 * day);
    EXPECT_EQ(s_->Events->Purge(now), 1);
    std::vector<domain::StoredEvent> left = s_->Events->List(0, 10);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].OccurredAt, now - 6 * day);
    EXPECT_TRUE(s_->Events->List(0, 0).empty());
}

}  // namespace
}  // namespace qv::service
