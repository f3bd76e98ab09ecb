/*
 * Pins the exact JSON of the receipt, print-request and printer types. Each test fills a value by
 * hand, marshals it and compares the whole text, so key names, key order and the choice between
 * omitting and writing an empty value are all fixed. Nothing is computed here: totals, change and
 * balances are plain inputs chosen to agree with each other. Some values are also decoded again,
 * to show that omitted keys come back as the defaults.
 */
#include "domain/receipts.hpp"

#include <gtest/gtest.h>

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

const ReceiptStore kStore{"Abarrotes <Rosa>", "Centro 1", "", ""};

// One Receipt is marshalled twice. The second half overwrites just the fields that differ, so
// Store, SaleId, Date, Cashier, Footer and Notice carry over into the second text.
TEST(Receipts, SaleReceiptGoldenJson) {
    Receipt r;
    r.Store = kStore;
    r.SaleId = "s1";
    r.Folio = 12;
    r.Date = "05/03/2026 14:07";
    r.Cashier = "Ana López";
    // Values go in declaration order: 2000 thousandths is 2 pieces, at 250 cents each makes 500.
    // The empty presentation and its count of 0 are left out of the JSON.
    r.Lines = {{"Pan", 2000, "piece", 250, "", 0, 500}};
    r.TotalCents = 500;
    r.PaymentMethod = "cash";
    // 1000 handed over for 500 leaves the 500 set as ChangeCents below.
    r.Payments = {{"cash", 500, 1000}};
    r.PaidCents = 1000;
    r.ChangeCents = 500;
    r.Footer = "Gracias";
    r.Notice = ReceiptNotice;
    // Customer, balance, returns, returned and net are unset here, and their OmitEmpty marks keep
    // them out of the text.
    EXPECT_EQ(
        Marshal(r),
        R"({"store":{"name":"Abarrotes \u003cRosa\u003e","address":"Centro 1","phone":"","rfc":""},)"
        R"("saleId":"s1","folio":12,"date":"05/03/2026 14:07","cashier":"Ana López","lines":[{"name":"Pan",)"
        R"("quantityMilli":2000,"unit":"piece","unitPriceCents":250,"subtotalCents":500}],"totalCents":500,)"
        R"("paymentMethod":"cash","payments":[{"method":"cash","amountCents":500,"tenderedCents":1000}],)"
        R"("paidCents":1000,"changeCents":500,"footer":"Gracias",)"
        R"("notice":"Este ticket no es un comprobante fiscal","reprint":false,"voided":false})");

    // A credit sale with a customer, a pack line and one return.
    r.Customer = "Rosa";
    // The subtotal is 1 Caja at 1800, not 12 litres at 1800, which would be 21600.
    r.Lines = {{"Leche", 12000, "l", 1800, "Caja", 1, 1800}};
    r.TotalCents = 1800;
    r.PaymentMethod = "credit";
    // A tendered amount of 0 drops tenderedCents from the payment.
    r.Payments = {{"credit", 1800, 0}};
    // Paid and change carry no OmitEmpty, so they are written even at 0.
    r.PaidCents = 0;
    r.ChangeCents = 0;
    // An optional holding 0 is not empty: balanceAfterCents must appear as 0, while an unset
    // optional leaves the key out.
    r.BalanceAfterCents = 0;
    r.Reprint = true;
    // The innermost braces are the return's own list of lines, each ending in its refunded amount.
    r.Returns = {{"r1", 2, "06/03/2026 09:00", "account", 300, {{"Leche", 1000, "l", "", 0, 300}}}};
    r.ReturnedCents = 300;
    // 1800 sold less 300 returned.
    r.NetCents = 1500;
    EXPECT_EQ(
        Marshal(r),
        R"({"store":{"name":"Abarrotes \u003cRosa\u003e","address":"Centro 1","phone":"","rfc":""},)"
        R"("saleId":"s1","folio":12,"date":"05/03/2026 14:07","cashier":"Ana López","customer":"Rosa",)"
        R"("lines":[{"name":"Leche","quantityMilli":12000,"unit":"l","unitPriceCents":1800,)"
        R"("presentation":"Caja","presentationCount":1,"subtotalCents":1800}],"totalCents":1800,)"
        R"("paymentMethod":"credit","payments":[{"method":"credit","amountCents":1800}],"paidCents":0,)"
        R"("changeCents":0,"balanceAfterCents":0,"footer":"Gracias",)"
        R"("notice":"Este ticket no es un comprobante fiscal","reprint":true,"voided":false,)"
        R"("returns":[{"id":"r1","folio":2,"date":"06/03/2026 09:00","refundKind":"account",)"
        R"("totalCents":300,"lines":[{"name":"Leche","quantityMilli":1000,"unit":"l","amountCents":300}]}],)"
        R"("returnedCents":300,"netCents":1500})");
    // The keys dropped above, such as tenderedCents, must decode to their default values, or the
    // member-by-member comparison fails.
    EXPECT_EQ(Decode<Receipt>(Marshal(r)), r);
}

// Return receipts are checked first as a cash refund without a customer, then as a refund to a
// customer's account; a customer payment follows.
TEST(Receipts, ReturnAndPaymentReceiptsGoldenJson) {
    ReturnReceipt rr;
    rr.Store = kStore;
    rr.ReturnId = "r1";
    rr.Folio = 2;
    rr.SaleId = "s1";
    rr.SaleFolio = 12;
    rr.Date = "06/03/2026 09:00";
    rr.Cashier = "ana";
    // An empty list of lines is written as [], neither omitted nor null.
    rr.Lines = {};
    rr.TotalCents = 300;
    rr.RefundKind = "cash";
    rr.CashCents = 300;
    rr.Notice = ReceiptNotice;
    EXPECT_EQ(Marshal(rr),
              R"({"store":{"name":"Abarrotes \u003cRosa\u003e","address":"Centro 1","phone":"","rfc":""},)"
              R"("returnId":"r1","folio":2,"saleId":"s1","saleFolio":12,"date":"06/03/2026 09:00",)"
              R"("cashier":"ana","lines":[],"totalCents":300,"refundKind":"cash","cashCents":300,)"
              R"("accountCents":0,"fullyReturned":false,"reprint":false,)"
              R"("notice":"Este ticket no es un comprobante fiscal"})");
    // The same return, now refunded to the account. Just the changed stretches are searched for,
    // each with its neighbouring keys so that the order is checked too.
    rr.Customer = "Rosa";
    rr.AccountCents = 300;
    rr.CashCents = 0;
    // A negative balance keeps its sign in the JSON.
    rr.BalanceAfterCents = -300;
    rr.FullyReturned = true;
    std::string text = Marshal(rr);
    EXPECT_NE(text.find(R"("cashier":"ana","customer":"Rosa","lines")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("accountCents":300,"balanceAfterCents":-300,"fullyReturned":true)"),
              std::string::npos)
        << text;

    PaymentReceipt pr;
    pr.Store = kStore;
    pr.EntryId = "l1";
    pr.Customer = "Rosa";
    pr.Date = "07/03/2026 10:15";
    pr.Cashier = "Ana López";
    pr.PaymentMethod = "transfer";
    // 1500 owed less a payment of 1000 leaves 500; the payment itself is held as a positive
    // amount.
    pr.PreviousBalanceCents = 1500;
    pr.AmountCents = 1000;
    pr.NewBalanceCents = 500;
    pr.Notice = ReceiptNotice;
    EXPECT_EQ(
        Marshal(pr),
        R"({"store":{"name":"Abarrotes \u003cRosa\u003e","address":"Centro 1","phone":"","rfc":""},)"
        R"("entryId":"l1","customer":"Rosa","date":"07/03/2026 10:15","cashier":"Ana López",)"
        R"("paymentMethod":"transfer","previousBalanceCents":1500,"amountCents":1000,)"
        R"("newBalanceCents":500,"note":"","reprint":false,"notice":"Este ticket no es un comprobante fiscal"})");
}

TEST(Printers, RequestsAndPrintersGoldenJson) {
    EXPECT_EQ(Marshal(PrintRequest{"p1", true}), R"({"printerId":"p1","reprint":true})");
    // A missing key is no error: the field keeps its default, so an absent printer id reads as an
    // empty string.
    EXPECT_EQ(Decode<PrintRequest>("{}").PrinterId, "");
    EXPECT_EQ(Marshal(StatementPrintRequest{"p1", "2026-03-01", "2026-03-31"}),
              R"({"printerId":"p1","from":"2026-03-01","to":"2026-03-31"})");

    // Filled by position, ending in Cut, OpenDrawer and SkipLogo. The empty Id is that of a
    // printer not yet added, and it is still written.
    Printer p{"", "Caja 1", "network", "192.168.1.50", 48, "cp858", true, true, false};
    EXPECT_EQ(Marshal(p),
              R"({"id":"","name":"Caja 1","kind":"network","target":"192.168.1.50","widthChars":48,)"
              R"("codePage":"cp858","cut":true,"openDrawer":true,"skipLogo":false})");
    // Decoded inside an array, to cover a list of printers as well as a single one.
    EXPECT_EQ(Decode<std::vector<Printer>>("[" + Marshal(p) + "]").at(0), p);
    EXPECT_EQ(Marshal(AvailablePrinter{"EPSON TM-T20", "windows-spooler", "EPSON TM-T20"}),
              R"({"name":"EPSON TM-T20","kind":"windows-spooler","target":"EPSON TM-T20"})");
}

}  // namespace
}  // namespace qv::domain
