/*
 * Pins the JSON text of the domain events and the rules that choose a stock alert. Payload structs
 * and stored events are filled in, passed to Marshal and compared with literal strings, so a
 * renamed key, a reordered member or a null turned into zero makes a comparison fail. Two further
 * tests check the alert decision over a table of quantities and the list of event type names. The
 * tests share no state and can run in any order.
 */
#include "domain/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::domain {
namespace {

using base::json::Marshal;

// Envelope combines the stored event with a machine id that the caller supplies. The cases vary
// the time and the extension id; an empty extension id gives a source of type user with no
// extensionId member, while "acme" gives both members.
TEST(EventEnvelope, CopiesTheStoredEventAndWritesTimeAndSource) {
    struct Case {
        const char* name;
        int64_t occurredAt;
        std::string extensionId;
        std::string want;
    };
    // Times are milliseconds and the output has whole seconds, rounded down. 1714564800999 loses
    // its 999 and stays at 12:00:00, and -1 becomes second -1, which is 23:59:59 of the previous
    // day; division that truncates towards zero would give 1970 instead.
    const std::vector<Case> cases = {
        {"person at the epoch", 0, "",
         R"({"v":1,"id":"e1","seq":42,"type":"core.sale.voided","occurredAt":"1970-01-01T00:00:00Z",)"
         R"("machineId":"m-1","source":{"type":"user"},"data":{"saleId":"s\u003c1","folio":7}})"},
        {"extension, milliseconds dropped not rounded", 1714564800999, "acme",
         R"({"v":1,"id":"e1","seq":42,"type":"core.sale.voided","occurredAt":"2024-05-01T12:00:00Z",)"
         R"("machineId":"m-1","source":{"type":"extension","extensionId":"acme"},)"
         R"("data":{"saleId":"s\u003c1","folio":7}})"},
        {"before the epoch goes to the earlier second", -1, "",
         R"({"v":1,"id":"e1","seq":42,"type":"core.sale.voided","occurredAt":"1969-12-31T23:59:59Z",)"
         R"("machineId":"m-1","source":{"type":"user"},"data":{"saleId":"s\u003c1","folio":7}})"},
    };
    for (const Case& c : cases) {
        StoredEvent ev;
        ev.Seq = 42;
        ev.Id = "e1";
        ev.V = 1;
        ev.Type = std::string(EventSaleVoided);
        // The data is JSON text that is already encoded, and it has to appear in the envelope as
        // an object. Encoding it again as a string would wrap it in quotes and escape the ones
        // inside.
        ev.Data.text = R"({"saleId":"s\u003c1","folio":7})";
        ev.OccurredAt = c.occurredAt;
        ev.ExtensionId = c.extensionId;
        // Depth has a non-zero value although no expected text contains it, so the comparison also
        // shows that it stays out of the envelope.
        ev.Depth = 2;
        EXPECT_EQ(Marshal(ev.Envelope("m-1")), c.want) << c.name;
    }
}

TEST(EventEnvelope, EmptyMachineIdIsKept) {
    StoredEvent ev;
    // An array shows that the data member is not limited to objects. The other members keep their
    // defaults, and the expected text writes them as zeros and empty strings instead of leaving
    // them out.
    ev.Data.text = "[]";
    EventEnvelope env = ev.Envelope("");
    EXPECT_EQ(env.MachineId, "");
    EXPECT_EQ(Marshal(env),
              R"({"v":0,"id":"","seq":0,"type":"","occurredAt":"1970-01-01T00:00:00Z","machineId":"",)"
              R"("source":{"type":"user"},"data":[]})");
}

// StockAlert receives the change and the resulting stock, not the starting stock, so the table's
// from column reaches it only as the difference to - from. An alert marks a move into a worse
// status; an outflow that stays within the same status gives an empty string.
TEST(StockAlert, ComparesStatusBeforeAndAfterAnOutflow) {
    struct Case {
        int64_t from, to, min;
        std::string_view want;
    };
    // With a minimum of 2000, going from 3000 to 2000 is low because the limit is inclusive, while
    // 2001 is not. Zero or less is out, and that wins over low, even when the stock was low
    // before. A minimum of 0 turns the low alert off but not the out alert. The INT64_MAX row
    // keeps to - from within range, so the subtraction in the loop does not overflow.
    const std::vector<Case> cases = {
        {5000, 0, 2000, EventStockOut},
        {3000, 1000, 2000, EventStockLow},
        {1000, 0, 2000, EventStockOut},
        {0, -1000, 2000, ""},
        {10000, 4000, 5000, EventStockLow},
        {4000, 3000, 5000, ""},
        {4000, 0, 5000, EventStockOut},
        {10000, -2000, 5000, EventStockOut},
        {10000, 1000, 0, ""},
        {10000, 0, 0, EventStockOut},
        {3000, 2000, 2000, EventStockLow},
        {3000, 2001, 2000, ""},
        {0, 5000, 2000, ""},
        {1000, 1000, 2000, ""},
        {INT64_MAX, 1000, 2000, EventStockLow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StockAlert(c.to - c.from, c.to, c.min), c.want)
            << c.from << " -> " << c.to << " min " << c.min;
    }
}

TEST(EventCatalogue, ListsInOrder) {
    // ASSERT ends the test when the count differs, so the fixed index below is not read from a
    // list of another length.
    ASSERT_EQ(CoreEventTypes.size(), 15u);
    EXPECT_EQ(CoreEventTypes.front(), "core.sale.completed");
    EXPECT_EQ(CoreEventTypes[5], "core.stock.moved");
    EXPECT_EQ(CoreEventTypes.back(), "core.customer.payment");
    EXPECT_TRUE(IsCoreEventType("core.provider.deleted"));
    // A prefix of listed names is not itself a type; the whole name has to match.
    EXPECT_FALSE(IsCoreEventType("core.sale"));
}

TEST(EventPayloads, SaleFamilyGoldenJson) {
    SaleCompletedData sale;
    sale.SaleId = "s1";
    sale.Folio = 3;
    sale.CreatedAt = 1000;
    sale.UserId = "u1";
    sale.User = "ana";
    sale.CashSessionId = "c1";
    sale.PaymentMethod = "mixed";
    // A tendered amount of 0 is left out of the JSON, as the card entry shows, while the cash
    // entry writes its 1000. The two amounts, 500 and 250, add up to the total of 750.
    sale.Payments = {{"cash", 500, 1000}, {"card", 250, 0}};
    sale.TotalCents = 750;
    sale.PaidCents = 1000;
    // Quantities are in thousandths: 2000 at 250 cents is 2 x 250 = 500. Unlike tenderedCents, a
    // presentationCount of 0 is written.
    sale.Items = {{"p1", "", "Pan", "piece", 2000, 250, 500, "", 0},
                  {"p2", "X-2", "Leche", "l", 1000, 250, 250, "Caja", 1}};
    EXPECT_EQ(
        Marshal(sale),
        R"({"saleId":"s1","folio":3,"createdAt":1000,"userId":"u1","user":"ana","cashSessionId":"c1",)"
        R"("customerId":"","customerName":"","paymentMethod":"mixed","payments":[{"method":"cash",)"
        R"("amountCents":500,"tenderedCents":1000},{"method":"card","amountCents":250}],"totalCents":750,)"
        R"("paidCents":1000,"items":[{"productId":"p1","externalId":"","name":"Pan","unit":"piece",)"
        R"("quantityMilli":2000,"unitPriceCents":250,"subtotalCents":500,"presentationName":"",)"
        R"("presentationCount":0},{"productId":"p2","externalId":"X-2","name":"Leche","unit":"l",)"
        R"("quantityMilli":1000,"unitPriceCents":250,"subtotalCents":250,"presentationName":"Caja",)"
        R"("presentationCount":1}]})");

    // The balance is left unset here and must be written as null, and the empty item list as [].
    SaleReturnedData ret;
    ret.SaleId = "s1";
    ret.RefundKind = "cash";
    ret.TotalCents = 100;
    ret.CashCents = 100;
    EXPECT_EQ(
        Marshal(ret),
        R"({"saleId":"s1","saleFolio":0,"returnId":"","returnFolio":0,"userId":"","user":"",)"
        R"("createdAt":0,"refundKind":"cash","customerId":"","customerName":"","totalCents":100,)"
        R"("cashCents":100,"accountCents":0,"balanceAfterCents":null,"fullyReturned":false,"items":[]})");
    // A balance of zero is a known value and must be written as 0, distinct from the null above.
    ret.BalanceAfterCents = 0;
    ret.Items = {{"i1", "p1", "", "Pan", "piece", 1000, 100, "", 0}};
    EXPECT_EQ(Marshal(ret),
              R"({"saleId":"s1","saleFolio":0,"returnId":"","returnFolio":0,"userId":"","user":"",)"
              R"("createdAt":0,"refundKind":"cash","customerId":"","customerName":"","totalCents":100,)"
              R"("cashCents":100,"accountCents":0,"balanceAfterCents":0,"fullyReturned":false,"items":[)"
              R"({"saleItemId":"i1","productId":"p1","externalId":"","name":"Pan","unit":"piece",)"
              R"("quantityMilli":1000,"amountCents":100,"presentationName":"","presentationCount":0}]})");

    // The values are given by position, so reordering the members of the struct would change what
    // this line means.
    EXPECT_EQ(Marshal(SaleVoidedData{"s1", 3, "u2", "luis", 5000}),
              R"({"saleId":"s1","folio":3,"userId":"u2","user":"luis","voidedAt":5000})");

    // Read back, an event keeps every list a list.
    auto back = base::json::Decode<SaleCompletedData>(Marshal(sale));
    // Equality holds although the card payment's tenderedCents was omitted from the text: an
    // absent member is read back as 0.
    EXPECT_EQ(back, sale);
}

TEST(EventPayloads, CatalogueStockCashAndCustomerGoldenJson) {
    ProductEventData simple;
    simple.ProductId = "p1";
    simple.Name = "Pan";
    simple.Unit = "piece";
    EXPECT_EQ(Marshal(simple),
              R"({"archived":false,"productId":"p1","externalId":"","name":"Pan","description":"","sku":"",)"
              R"("priceCents":0,"unit":"piece","stockMilli":0,"minStockMilli":0,"targetStockMilli":0,)"
              R"("providerId":""})");
    // An empty kind is omitted, as the product above shows, but a set kind comes first in the
    // object. The first 33 bytes are enough to check that position and the archived flag.
    ProductEventData kit = simple;
    kit.Kind = "kit";
    kit.Archived = true;
    EXPECT_EQ(Marshal(kit).substr(0, 33), R"({"kind":"kit","archived":true,"pr)");

    EXPECT_EQ(
        Marshal(ProviderEventData{"v1", "Lala", 30, "LAL010101AAA", "Lala SA"}),
        R"({"providerId":"v1","name":"Lala","creditDays":30,"rfc":"LAL010101AAA","legalName":"Lala SA"})");
    EXPECT_EQ(Marshal(StockMovedEventData{"m1", "p1", "", "sale", -1000, 4000, "s1", 9}),
              R"({"moveId":"m1","productId":"p1","externalId":"","kind":"sale","deltaMilli":-1000,)"
              R"("stockAfterMilli":4000,"refId":"s1","createdAt":9})");
    EXPECT_EQ(Marshal(StockEventData{"p1", "X", "Pan", "piece", 0, 2000}),
              R"({"productId":"p1","externalId":"X","name":"Pan","unit":"piece","stockMilli":0,)"
              R"("minStockMilli":2000})");
    EXPECT_EQ(Marshal(CashOpenedData{"c1", "u1", "ana", 10, 50000}),
              R"({"sessionId":"c1","userId":"u1","user":"ana","openedAt":10,"openingCents":50000})");
    // The counted, expected and difference amounts stay null until they are set, whereas plain
    // counters are written as 0.
    CashClosedData closed;
    closed.SessionId = "c1";
    closed.OpeningCents = 50000;
    EXPECT_EQ(Marshal(closed),
              R"({"sessionId":"c1","userId":"","user":"","openedAt":0,"closedAt":0,"closedBy":"",)"
              R"("closedByName":"","openingCents":50000,"countedCents":null,"expectedCents":null,)"
              R"("differenceCents":null,"salesCount":0,"voidedCount":0,"voidedCents":0,"inCents":0,)"
              R"("outCents":0,"cashSalesCents":0,"byMethod":[]})");
    // A drawer counted as empty is 0, not null. The difference is supplied by the test as 0 - 100
    // = -100; encoding does not calculate it.
    closed.CountedCents = 0;
    closed.ExpectedCents = 100;
    closed.DifferenceCents = -100;
    closed.ByMethod = {{"cash", 2, 100}};
    std::string text = Marshal(closed);
    EXPECT_NE(text.find(R"("countedCents":0,"expectedCents":100,"differenceCents":-100,)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("byMethod":[{"method":"cash","count":2,"totalCents":100}]})"), std::string::npos);

    EXPECT_EQ(Marshal(CustomerPaymentData{"l1", "k1", "Rosa", 300, "cash", 200, "u1", "ana", 11}),
              R"({"entryId":"l1","customerId":"k1","customer":"Rosa","amountCents":300,)"
              R"("paymentMethod":"cash","balanceCents":200,"userId":"u1","user":"ana","createdAt":11})");
}

}  // namespace
}  // namespace qv::domain
