/*
 * Pins the JSON text of sales, returns and checkout requests, and the small rules that judge and
 * label them. The JSON tests fill a struct, marshal it and compare the whole text, so key order,
 * left-out keys and written zeros are checked together. PlainSale supplies a bare sale, which one
 * test then fills in and another voids. The other tests call the checkout and payment helpers
 * directly, without going through JSON.
 */
#include "domain/sales.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

// Leaves the optional times, the customer and the return counters untouched, because the callers
// depend on their being absent: the first golden text expects no such keys, and the status test
// needs an unset VoidedAt to read "completed".
Sale PlainSale() {
    Sale s;
    s.Payments = {{"cash", 1500, 0}};
    s.Id = "s1";
    s.Folio = 12;
    s.UserId = "u1";
    s.User = "ana";
    s.CreatedAt = 100;
    s.TotalCents = 1500;
    s.PaidCents = 0;
    s.PaymentMethod = "cash";
    SaleItem it;
    it.Id = "i1";
    it.ProductId = "";  // the product was deleted
    it.ProductName = "Pan";
    it.UnitPriceCents = 500;
    it.Unit = "piece";
    // Thousandths of a unit: 3000 is 3 pieces, and 3 × 500 cents gives the 1500 of the subtotal,
    // the total and the payment line.
    it.QuantityMilli = 3000;
    it.SubtotalCents = 1500;
    s.Items = {it};
    return s;
}

// Two extremes of the same struct: first nearly everything empty, then every OmitEmpty key filled,
// so that both the leaving out and the writing of those keys are covered.
TEST(SalesJson, SaleFamily) {
    // Never printed, voided or given a customer; a line never returned; a cash
    // line without a tendered amount keeps "tenderedCents":0.
    EXPECT_EQ(Marshal(PlainSale()),
              R"({"payments":[{"method":"cash","amountCents":1500,"tenderedCents":0}],"id":"s1","folio":12,)"
              R"("userId":"u1","user":"ana","createdAt":100,"totalCents":1500,"paidCents":0,)"
              R"("paymentMethod":"cash","items":[{"id":"i1","productId":"","productName":"Pan",)"
              R"("unitPriceCents":500,"unit":"piece","quantityMilli":3000,"subtotalCents":1500}]})");

    Sale s = PlainSale();
    s.LotWarnings = {{"expired-lot", "p1", "Leche", "A", 5, 1000}};
    // The lines add up to the total, 1000 + 500 = 1500, while 2000 is the cash handed over. A
    // recorded line writes "tenderedCents" even for credit, where it is 0.
    s.Payments = {{"cash", 1000, 2000}, {"credit", 500, 0}};
    s.PaidCents = 2000;
    s.PaymentMethod = "mixed";
    s.CashSessionId = "cs1";
    s.CustomerId = "c1";
    s.CustomerName = "Luis";
    // An optional is left out when absent, not when zero, so this 0 must appear as "printedAt":0.
    // A plain integer marked OmitEmpty, such as ReturnedMilli, disappears at 0 instead.
    s.PrintedAt = 0;
    s.VoidedAt = 200;
    s.VoidedBy = "u2";
    s.VoidedByName = "beto";
    // A reference into the vector, so the changes below reach `s` before it is marshalled; it
    // would dangle if Items were to reallocate.
    SaleItem& it = s.Items[0];
    // The two components differ in their cost: the absent one drops "unitCostCents", the 0 keeps
    // it. The empty component id is written too, since that key is not OmitEmpty.
    it.Components = {{"", "Sobre", "piece", 2000, std::nullopt}, {"k2", "Caja", "piece", 1000, 0}};
    it.ReturnedMilli = 1000;
    it.ReturnedCents = 500;
    it.ReturnedPresentationCount = 1;
    it.PresentationId = "pr1";
    it.PresentationName = "Paquete";
    it.PresentationCount = 3;
    // A known cost of 0 must stay distinguishable from a cost withheld from the reader, which is
    // an absent optional and writes no key.
    it.UnitCostCents = 0;
    it.CostCents = 0;
    EXPECT_EQ(
        Marshal(s),
        R"({"lotWarnings":[{"kind":"expired-lot","productId":"p1","productName":"Leche","lotCode":"A",)"
        R"("expiresAt":5,"quantityMilli":1000}],)"
        R"("payments":[{"method":"cash","amountCents":1000,"tenderedCents":2000},)"
        R"({"method":"credit","amountCents":500,"tenderedCents":0}],"id":"s1","folio":12,)"
        R"("userId":"u1","user":"ana","createdAt":100,"totalCents":1500,"paidCents":2000,)"
        R"("paymentMethod":"mixed","cashSessionId":"cs1","customerId":"c1","customerName":"Luis",)"
        R"("printedAt":0,"voidedAt":200,"voidedBy":"u2","voidedByName":"beto",)"
        R"("items":[{"components":[{"componentId":"","name":"Sobre","unit":"piece","quantityMilli":2000},)"
        R"({"componentId":"k2","name":"Caja","unit":"piece","quantityMilli":1000,"unitCostCents":0}],)"
        R"("returnedMilli":1000,"returnedCents":500,"returnedPresentationCount":1,"id":"i1",)"
        R"("productId":"","productName":"Pan","unitPriceCents":500,"unit":"piece","quantityMilli":3000,)"
        R"("subtotalCents":1500,"presentationId":"pr1","presentationName":"Paquete",)"
        R"("presentationCount":3,"unitCostCents":0,"costCents":0}]})");
    // Sale has no equality operator, so the round trip is compared as text: a key that Decode
    // failed to read back would be missing or different the second time.
    EXPECT_EQ(Marshal(Decode<Sale>(Marshal(s))), Marshal(s));
}

// A return paid in cash, the same return moved to a customer's account, and then the request that
// asks for one.
TEST(SalesJson, ReturnFamily) {
    SaleReturn r;
    r.Id = "r1";
    r.SaleId = "s1";
    r.SaleFolio = 12;
    r.Folio = 3;
    r.UserId = "u1";
    r.User = "ana";
    r.CreatedAt = 300;
    r.RefundKind = "cash";
    r.TotalCents = 500;
    r.CashCents = 500;
    // Filled by position: line id, product name, unit, presentation name, quantity, amount,
    // presentation count. The empty product name and unit are still written; the empty
    // presentation name and the 0 count are not.
    r.Items = {{"i1", "", "", "", 1000, 500, 0}};
    EXPECT_EQ(Marshal(r),
              R"({"id":"r1","saleId":"s1","saleFolio":12,"folio":3,"userId":"u1","user":"ana",)"
              R"("createdAt":300,"refundKind":"cash","totalCents":500,"accountCents":0,"cashCents":500,)"
              R"("fullyReturned":false,"items":[{"saleItemId":"i1","productName":"","unit":"",)"
              R"("quantityMilli":1000,"amountCents":500}]})");

    // `r` is reused, so its ids, folios and total stay as set above. The refund moves from cash to
    // account, and the total still equals the two together: 500 + 0.
    r.RefundKind = "account";
    r.CustomerId = "c1";
    r.CashSessionId = "cs1";
    r.AccountCents = 500;
    r.CashCents = 0;
    // A balance of exactly 0 after the return is an answer in its own right and must be written;
    // in the cash case above the optional was absent and so was the key.
    r.BalanceAfterCents = 0;
    r.FullyReturned = true;
    r.Items = {{"i1", "Pan", "piece", "Paquete", 3000, 500, 1}};
    EXPECT_EQ(
        Marshal(r),
        R"({"id":"r1","saleId":"s1","saleFolio":12,"folio":3,"userId":"u1","user":"ana",)"
        R"("createdAt":300,"refundKind":"account","customerId":"c1","cashSessionId":"cs1",)"
        R"("totalCents":500,"accountCents":500,"balanceAfterCents":0,"cashCents":0,"fullyReturned":true,)"
        R"("items":[{"saleItemId":"i1","productName":"Pan","unit":"piece","presentationName":"Paquete",)"
        R"("quantityMilli":3000,"amountCents":500,"presentationCount":1}]})");

    ReturnRequest req;
    // Plain integers here, unlike CheckoutItem: a 0 is left out, so a quantity given as 0 and one
    // not given produce the same text.
    req.Items = {{"i1", 0, 0}};
    EXPECT_EQ(Marshal(req), R"({"items":[{"saleItemId":"i1"}]})");
    req.Items = {{"i1", 1000, 2}};
    req.RefundKind = "account";
    req.CustomerId = "c1";
    EXPECT_EQ(Marshal(req), R"({"items":[{"saleItemId":"i1","quantityMilli":1000,"presentationCount":2}],)"
                            R"("refundKind":"account","customerId":"c1"})");
}

TEST(SalesJson, CheckoutFamily) {
    CheckoutRequest req;
    CheckoutItem byQty;
    byQty.Id = "p1";
    byQty.QuantityMilli = 0;  // given as 0: still written
    // The two flags differ when false: "allowShortage" is written regardless, "allowOverLimit" is
    // left out.
    req.Items = {byQty};
    EXPECT_EQ(Marshal(req), R"({"items":[{"id":"p1","quantityMilli":0}],"allowShortage":false})");

    CheckoutItem byCount;
    // Id stays empty because the presentation names the product, yet the text keeps "id":"" since
    // that key is not OmitEmpty.
    byCount.PresentationId = "pr1";
    byCount.Count = 2;
    byCount.ProviderId = "v1";
    byCount.Origin = ExtensionOrigin{"acme", "promo"};
    req.Items = {byCount};
    // Marshalling keeps the given order and does not merge the two cash lines. In a request a
    // tendered amount of 0 means not given and is dropped, unlike in a recorded sale.
    req.Payments = {{"cash", 1000, 0}, {"card", 500, 0}, {"cash", 100, 200}};
    req.AllowShortage = true;
    // Payment lines together with the single-method form would not make a valid request; both are
    // filled here just to see their keys, as marshalling does not judge the combination.
    req.PaidCents = 1500;
    req.PaymentMethod = "cash";
    req.CustomerId = "c1";
    req.AllowOverLimit = true;
    req.IdempotencyKey = "venta-1";
    EXPECT_EQ(
        Marshal(req),
        R"({"payments":[{"method":"cash","amountCents":1000},{"method":"card","amountCents":500},)"
        R"({"method":"cash","amountCents":100,"tenderedCents":200}],)"
        R"("items":[{"id":"","presentationId":"pr1","count":2,"providerId":"v1",)"
        R"("origin":{"extension":"acme","command":"promo"}}],"allowShortage":true,"paidCents":1500,)"
        R"("paymentMethod":"cash","customerId":"c1","allowOverLimit":true,"idempotencyKey":"venta-1"})");

    // Presence of a quantity is what counts, whatever its value.
    auto item = Decode<CheckoutItem>(R"({"id":"p1","amountCents":0})");
    // CheckoutItemShapeValid counts which numbers are given, so decoding must keep an explicit 0
    // apart from a missing key.
    EXPECT_TRUE(item.AmountCents.has_value());
    EXPECT_FALSE(item.QuantityMilli.has_value());
}

TEST(Checkout, ItemShape) {
    // Builds a line with a fixed product id, so the cases differ just in the three numbers and the
    // presentation. An argument of {} is an absent number; 0 is a given one.
    auto item = [](std::optional<int64_t> qty, std::optional<int64_t> amount, std::optional<int64_t> count,
                   std::string presentation) {
        CheckoutItem it;
        it.Id = "p1";
        it.QuantityMilli = qty;
        it.AmountCents = amount;
        it.Count = count;
        it.PresentationId = std::move(presentation);
        return it;
    };
    EXPECT_TRUE(CheckoutItemShapeValid(item(1000, {}, {}, "")));
    EXPECT_TRUE(CheckoutItemShapeValid(item(0, {}, {}, "")));  // the range is judged later
    EXPECT_TRUE(CheckoutItemShapeValid(item({}, 500, {}, "")));
    EXPECT_TRUE(CheckoutItemShapeValid(item({}, {}, 2, "pr1")));
    EXPECT_FALSE(CheckoutItemShapeValid(item(1000, {}, 2, "pr1")));   // quantity and count
    EXPECT_FALSE(CheckoutItemShapeValid(item({}, {}, 2, "")));        // count without presentation
    EXPECT_FALSE(CheckoutItemShapeValid(item(1000, {}, {}, "pr1")));  // presentation without count
    // Nothing says how much to sell.
    EXPECT_FALSE(CheckoutItemShapeValid(item({}, {}, {}, "")));
    // Quantity and amount together are ambiguous, even when both are positive.
    EXPECT_FALSE(CheckoutItemShapeValid(item(1, 1, {}, "")));
}

TEST(Checkout, OriginCountsOnlyWhenWellFormed) {
    // The longest text allowed, 64 characters; adding one more letter below makes 65 and crosses
    // the limit.
    std::string max(64, 'a');
    struct Case {
        std::string extension, command;
        bool want;
    };
    // Each refused case breaks a single rule in one of the two texts while the other stays valid,
    // so a failure points at the rule: length, emptiness, upper case, underscore, space or a
    // letter outside ASCII.
    for (const Case& c : std::vector<Case>{{"acme", "promo-2", true},
                                           {max, max, true},
                                           {max + "a", "x", false},
                                           {"", "x", false},
                                           {"acme", "", false},
                                           {"Acme", "x", false},
                                           {"acme", "pro_mo", false},
                                           {"ac me", "x", false},
                                           {"acmé", "x", false}}) {
        EXPECT_EQ(ExtensionOriginValid({c.extension, c.command}), c.want) << c.extension << " " << c.command;
    }
}

TEST(Sales, PaymentOrderAndShownMethod) {
    // Given in nearly reverse order. "credit" and "other" share the last rank, so their order in
    // the result shows that the sort is stable.
    std::vector<SalePayment> p = {{"credit", 1, 0}, {"wallet", 2, 0}, {"transfer", 3, 0},
                                  {"card", 4, 0},   {"cash", 5, 0},   {"other", 6, 0}};
    SortSalePayments(p);
    std::vector<std::string> got;
    got.reserve(p.size());
    for (const auto& l : p) got.push_back(l.Method);
    EXPECT_EQ(got, (std::vector<std::string>{"cash", "card", "transfer", "wallet", "credit", "other"}));

    // A sale paid with its balance in favour shows "wallet" although its stored method is cash.
    EXPECT_EQ(ShownPaymentMethod({{"wallet", 100, 0}}, "cash"), "wallet");
    // Two lines give "mixed" even though one of them matches the stored method.
    EXPECT_EQ(ShownPaymentMethod({{"cash", 100, 0}, {"card", 1, 0}}, "cash"), "mixed");
    EXPECT_EQ(ShownPaymentMethod({}, "card"), "card");

    Sale s = PlainSale();
    EXPECT_EQ(SaleStatusOf(s), "completed");
    // Voiding is judged by the presence of the time, so even 0 counts as voided.
    s.VoidedAt = 0;
    EXPECT_EQ(SaleStatusOf(s), "voided");
}

}  // namespace
}  // namespace qv::domain
