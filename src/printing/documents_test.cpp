/*
 * Prints through a registry to a printer listening on the loopback and compares the bytes that
 * arrive with those the escpos encoders give for the same document and layout. The fixture's store
 * is in memory; a test saves a printer, prints on a second thread and takes the job on its own.
 * Whole jobs are compared where the rows or the logo matter, and only the tail where the cut and
 * the drawer do, since these come last.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/log.hpp"
#include "printing/registry.hpp"
#include "printing/test_util.hpp"
#include "receipt/escpos/escpos.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "receipt/receipt.hpp"

namespace qv::printing {
namespace {

namespace escpos = receipt::escpos;
using testing::LoopbackPrinter;

// The length is given because the third byte is zero: built from the pointer alone, the string
// would stop after two bytes. The two constants below need it for the same reason.
const std::string kPulse("\x1b\x70\x00\x19\xfa", 5);
const std::string kCutThenPulse("\x1d\x56\x01\x1b\x70\x00\x19\xfa", 8);
const std::string kRasterHeader("\x1d\x76\x30\x00", 4);

// The size check comes first because the subtraction would wrap round for a tail longer than `s`;
// such a tail simply does not match.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One line of 2000 thousandths at 250 cents, which makes the total of 500. The total stays 500
// whatever the payments add up to. PaymentMethod reads the first payment before Payments moves the
// vector away; a braced list is evaluated in order, so swapping the two would read an emptied
// vector.
domain::Receipt saleReceipt(std::vector<domain::ReceiptPayment> payments) {
    return {.Store = {.Name = "Tienda Sol", .Address = "Calle 1"},
            .SaleId = "0190a000-0000-7000-8000-000000000001",
            .Folio = 7,
            .Date = "05/03/2026 14:07",
            .Cashier = "Ana",
            .Lines = {{.Name = "Café",
                       .QuantityMilli = 2000,
                       .Unit = "piece",
                       .UnitPriceCents = 250,
                       .SubtotalCents = 500}},
            .TotalCents = 500,
            .PaymentMethod = payments.empty() ? "cash" : payments[0].Method,
            .Payments = std::move(payments),
            .Notice = std::string(domain::ReceiptNotice)};
}

// A small PNG logo: a dark band on white.
std::string pngLogo() {
    return receipt::EncodePNG(receipt::testing::MakeImage(40, 20, [](int x, int) -> receipt::testing::Pixel {
        // Columns 11 to 29 of the 40 are black, in every row.
        const uint8_t v = (x > 10 && x < 30) ? 0 : 255;
        return {v, v, v, 255};
    }));
}

class DocumentsTest : public ::testing::Test {
protected:
    // Saves a printer on the loopback port, 32 characters and cp858 unless changed.
    std::string addPrinter(const std::function<void(domain::Printer&)>& change = {}) {
        domain::Printer p{
            .Name = "Caja", .Kind = std::string(domain::PrinterNetwork), .Target = printer.Address()};
        // `change` runs after the defaults and before Save, so it can override any of them. An
        // empty function is skipped, as calling one would throw.
        if (change) change(p);
        return registry->Save(p).Id;
    }

    // The bytes the printer receives while `print` runs.
    std::string printed(const std::function<void()>& print) {
        // Print returns only after the printer has closed its side of the connection, so it needs
        // a thread of its own while this one takes the job. Waiting for `done` before taking the
        // job could block for good.
        auto done = std::async(std::launch::async, print);
        std::string bytes = printer.TakeJob();
        // Rethrows here whatever `print` threw, so a failed print fails the test.
        done.get();
        return bytes;
    }

    // Declared before the registry, so it is destroyed after it and outlives whatever still prints
    // to it.
    LoopbackPrinter printer;
    std::unique_ptr<Registry> registry = NewRegistry(std::make_shared<testing::MemoryStore>());
};

TEST_F(DocumentsTest, EachDocumentPrintsItsRowsWithThePrinterLayout) {
    const std::string id = addPrinter([](domain::Printer& p) {
        p.WidthChars = 48;
        // Saved in capitals while the expected layout has it in lower case: the bytes must match
        // all the same.
        p.CodePage = "CP850";
        p.Cut = true;
        p.OpenDrawer = true;
    });
    // The printer allows the drawer for every document, yet only some may open it. The cash
    // report, the cash payment and the test page expect this layout; the card sale, the return to
    // the account, the statement and the plain document expect the one without the drawer.
    const receipt::Layout drawer{.WidthChars = 48, .CodePage = "cp850", .Cut = true, .OpenDrawer = true};
    receipt::Layout noDrawer = drawer;
    noDrawer.OpenDrawer = false;

    const domain::Receipt sale = saleReceipt({{.Method = "card", .AmountCents = 500}});
    domain::CashReport report;
    report.Store.Name = "Tienda Sol";
    report.Opened = "05/03/2026 08:00";
    report.SalesCount = 3;
    const domain::PaymentReceipt payment{.Store = {.Name = "Tienda Sol"},
                                         .Customer = "Luis",
                                         .Date = "05/03/2026 15:00",
                                         .PaymentMethod = "cash",
                                         .PreviousBalanceCents = 900,
                                         .AmountCents = 400,
                                         .NewBalanceCents = 500};
    const domain::ReturnReceipt ret{.Store = {.Name = "Tienda Sol"},
                                    .Folio = 2,
                                    .SaleFolio = 7,
                                    .Date = "05/03/2026 16:00",
                                    .TotalCents = 250,
                                    .RefundKind = "account",
                                    .AccountCents = 250};
    domain::CustomerStatement statement;
    statement.Store.Name = "Tienda Sol";
    statement.Customer.Name = "Luis";
    statement.From = "2026-03-01";
    statement.To = "2026-03-05";
    const domain::PrintDocument document{.Title = "Pedido", .Rows = {{.Left = "Total", .Right = "$5.00"}}};

    struct Case {
        const char* name;
        std::function<void()> print;
        std::string want;
    };
    // `want` is encoded while the table is built, but `print` runs later in the loop and holds
    // references to the documents above, which must therefore outlive it. The rows are laid out at
    // 48, the width saved for the printer; another width would change the bytes.
    const Case cases[] = {
        {"sale paid by card", [&] { registry->PrintReceipt({}, id, sale, ""); },
         escpos::Encode(sale, noDrawer)},
        {"cash report", [&] { registry->PrintCashReport({}, id, report); },
         escpos::EncodeCashReport(report, drawer)},
        {"payment in cash", [&] { registry->PrintPaymentReceipt({}, id, payment, ""); },
         escpos::EncodeRows(receipt::PaymentRows(48, payment), drawer)},
        {"return to the account", [&] { registry->PrintReturnReceipt({}, id, ret, ""); },
         escpos::EncodeRows(receipt::ReturnRows(48, ret), noDrawer)},
        {"statement", [&] { registry->PrintStatement({}, id, statement, ""); },
         escpos::EncodeRows(receipt::StatementRows(48, statement), noDrawer)},
        {"document", [&] { registry->PrintDocument({}, id, document); },
         escpos::EncodeRows(receipt::DocumentRows(document, 48), noDrawer)},
        {"test page", [&] { registry->PrintTest({}, id, "Tienda Sol"); },
         escpos::EncodeRows(receipt::TestRows("Tienda Sol", drawer), drawer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.print), c.want);
    }
}

// A lone cash payment opens the drawer even with amount 0, but beside a card payment cash counts
// only with an amount: 0 does not open it, 100 of the 500 does. The printer's own setting must be
// on as well.
TEST_F(DocumentsTest, SaleReceiptOpensTheDrawerOnlyForCash) {
    struct Case {
        const char* name;
        bool printerDrawer;
        std::vector<domain::ReceiptPayment> payments;
        bool pulse;
    };
    const Case cases[] = {
        {"only payment cash, amount 0", true, {{.Method = "cash"}}, true},
        {"cash 0 beside card", true, {{.Method = "cash"}, {.Method = "card", .AmountCents = 500}}, false},
        {"card and some cash",
         true,
         {{.Method = "card", .AmountCents = 400}, {.Method = "cash", .AmountCents = 100}},
         true},
        {"card only", true, {{.Method = "card", .AmountCents = 500}}, false},
        {"printer without drawer", false, {{.Method = "cash", .AmountCents = 500}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case saves one more printer with the same name and address, so the id alone selects
        // the drawer setting.
        const std::string id = addPrinter([&](domain::Printer& p) { p.OpenDrawer = c.printerDrawer; });
        const std::string bytes =
            printed([&] { registry->PrintReceipt({}, id, saleReceipt(c.payments), ""); });
        EXPECT_EQ(endsWith(bytes, kPulse), c.pulse);
    }
}

TEST_F(DocumentsTest, LogoPrintsUnlessSkippedOrUnreadable) {
    const domain::Receipt sale = saleReceipt({{.Method = "card", .AmountCents = 500}});
    // Must match the defaults of a printer saved by addPrinter without changes.
    const receipt::Layout layout{.WidthChars = 32, .CodePage = "cp858"};
    const std::string logo = pngLogo();
    const std::string plain = escpos::Encode(sale, layout);

    const std::string id = addPrinter();
    const std::string withLogo = printed([&] { registry->PrintReceipt({}, id, sale, logo); });
    EXPECT_EQ(withLogo, escpos::Encode(sale, layout, {escpos::WithLogo(receipt::LogoBitmap(logo, 384))}));
    // The comparison above would also pass if both sides dropped the logo, so the raster itself
    // has to be found in the job.
    EXPECT_NE(withLogo.find(kRasterHeader), std::string::npos);

    // Capturing starts after the good logo has printed, so the single message expected below
    // belongs to the unreadable one. That receipt still prints, just without a logo.
    base::LogCapture log;
    EXPECT_EQ(printed([&] { registry->PrintReceipt({}, id, sale, "not an image"); }), plain);
    // An assertion that ends the test, because the next line indexes the first message.
    ASSERT_EQ(log.Messages().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(log.Messages()[0].rfind("printing: convertir logo: ", 0), 0u) << log.Messages()[0];

    // Given the same unreadable logo, an attempt to convert it would log a second message; the
    // count staying at 1 shows there was none.
    const std::string skipping = addPrinter([](domain::Printer& p) { p.SkipLogo = true; });
    receipt::Layout skipLayout = layout;
    skipLayout.SkipLogo = true;
    EXPECT_EQ(printed([&] { registry->PrintReceipt({}, skipping, sale, "not an image"); }),
              escpos::Encode(sale, skipLayout));
    EXPECT_EQ(log.Messages().size(), 1u);  // never converted
}

TEST_F(DocumentsTest, TestPageCutsAndOpensTheDrawerAsThePrinterSays) {
    // Each tail starts with the feed, so a cut or pulse that was not asked for would come after it
    // and fail the match.
    const std::string feed("\x1b\x64\x04", 3);
    struct Case {
        bool cut, drawer;
        std::string tail;
    };
    const Case cases[] = {
        {false, false, feed},
        {true, false, feed + "\x1d\x56\x01"},
        {false, true, feed + kPulse},
        {true, true, feed + kCutThenPulse},
    };
    for (const Case& c : cases) {
        // The tails are 3, 6, 8 and 11 bytes long, so the size is enough to tell which case
        // failed.
        SCOPED_TRACE(c.tail.size());
        const std::string id = addPrinter([&](domain::Printer& p) {
            p.Cut = c.cut;
            p.OpenDrawer = c.drawer;
        });
        EXPECT_TRUE(endsWith(printed([&] { registry->PrintTest({}, id, "Tienda"); }), c.tail));
    }
}

}  // namespace
}  // namespace qv::printing
