#pragma once

// What a receipt printer prints (sale, return and customer-payment receipts),
// the bodies of the print requests, and the printers of the registry and of
// the operating system. Dates on receipts are "DD/MM/YYYY HH:MM" in the
// store's zone (base::FormatDayTime).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::domain {

// Printed on every receipt.
inline constexpr std::string_view ReceiptNotice = "Este ticket no es un comprobante fiscal";

// The shop's heading, copied from the store settings.
struct ReceiptStore {
    std::string Name;
    std::string Address;
    std::string Phone;
    std::string Rfc;

    bool operator==(const ReceiptStore&) const = default;
};
QV_JSON_FIELDS(ReceiptStore, (Name, "name"), (Address, "address"), (Phone, "phone"), (Rfc, "rfc"))

struct ReceiptLine {
    std::string Name;
    int64_t QuantityMilli = 0;
    std::string Unit;
    int64_t UnitPriceCents = 0;
    std::string Presentation;
    int64_t PresentationCount = 0;
    int64_t SubtotalCents = 0;

    bool operator==(const ReceiptLine&) const = default;
};
QV_JSON_FIELDS(ReceiptLine, (Name, "name"), (QuantityMilli, "quantityMilli"), (Unit, "unit"),
               (UnitPriceCents, "unitPriceCents"), (Presentation, "presentation", OmitEmpty),
               (PresentationCount, "presentationCount", OmitEmpty), (SubtotalCents, "subtotalCents"))

struct ReceiptPayment {
    std::string Method;
    int64_t AmountCents = 0;
    // Cash handed over for this payment.
    int64_t TenderedCents = 0;

    bool operator==(const ReceiptPayment&) const = default;
};
QV_JSON_FIELDS(ReceiptPayment, (Method, "method"), (AmountCents, "amountCents"),
               (TenderedCents, "tenderedCents", OmitEmpty))

struct ReceiptReturnLine {
    std::string Name;
    int64_t QuantityMilli = 0;
    std::string Unit;
    std::string Presentation;
    int64_t PresentationCount = 0;
    int64_t AmountCents = 0;

    bool operator==(const ReceiptReturnLine&) const = default;
};
QV_JSON_FIELDS(ReceiptReturnLine, (Name, "name"), (QuantityMilli, "quantityMilli"), (Unit, "unit"),
               (Presentation, "presentation", OmitEmpty), (PresentationCount, "presentationCount", OmitEmpty),
               (AmountCents, "amountCents"))

// One return of a sale, as listed on the sale's receipt.
struct ReceiptReturn {
    std::string Id;
    int64_t Folio = 0;
    std::string Date;
    std::string RefundKind;
    int64_t TotalCents = 0;
    std::vector<ReceiptReturnLine> Lines;

    bool operator==(const ReceiptReturn&) const = default;
};
QV_JSON_FIELDS(ReceiptReturn, (Id, "id"), (Folio, "folio"), (Date, "date"), (RefundKind, "refundKind"),
               (TotalCents, "totalCents"), (Lines, "lines"))

// The receipt of one sale.
struct Receipt {
    ReceiptStore Store;
    std::string SaleId;
    int64_t Folio = 0;
    std::string Date;
    // The user's full name, or the name stored on the sale when it has none.
    std::string Cashier;
    std::string Customer;
    std::vector<ReceiptLine> Lines;
    int64_t TotalCents = 0;
    std::string PaymentMethod;
    std::vector<ReceiptPayment> Payments;
    // What the customer handed over; set (with ChangeCents) only for a sale
    // with a cash payment and an amount above 0.
    int64_t PaidCents = 0;
    // PaidCents minus TotalCents, never below 0.
    int64_t ChangeCents = 0;
    // The customer's balance right after a sale paid partly or wholly on
    // credit or from the prepaid balance.
    std::optional<int64_t> BalanceAfterCents;
    std::string Footer;
    std::string Notice;
    bool Reprint = false;
    bool Voided = false;
    // Oldest first, ties by folio.
    std::vector<ReceiptReturn> Returns;
    int64_t ReturnedCents = 0;
    // TotalCents minus ReturnedCents, set only when there are returns.
    int64_t NetCents = 0;

    bool operator==(const Receipt&) const = default;
};
QV_JSON_FIELDS(Receipt, (Store, "store"), (SaleId, "saleId"), (Folio, "folio"), (Date, "date"),
               (Cashier, "cashier"), (Customer, "customer", OmitEmpty), (Lines, "lines"),
               (TotalCents, "totalCents"), (PaymentMethod, "paymentMethod"), (Payments, "payments"),
               (PaidCents, "paidCents"), (ChangeCents, "changeCents"),
               (BalanceAfterCents, "balanceAfterCents", OmitEmpty), (Footer, "footer"), (Notice, "notice"),
               (Reprint, "reprint"), (Voided, "voided"), (Returns, "returns", OmitEmpty),
               (ReturnedCents, "returnedCents", OmitEmpty), (NetCents, "netCents", OmitEmpty))

// The receipt of one return.
struct ReturnReceipt {
    ReceiptStore Store;
    std::string ReturnId;
    int64_t Folio = 0;
    std::string SaleId;
    int64_t SaleFolio = 0;
    std::string Date;
    std::string Cashier;
    std::string Customer;
    std::vector<ReceiptReturnLine> Lines;
    int64_t TotalCents = 0;
    std::string RefundKind;
    int64_t CashCents = 0;
    int64_t AccountCents = 0;
    // Present only when part of the refund went to the customer's account.
    std::optional<int64_t> BalanceAfterCents;
    bool FullyReturned = false;
    bool Reprint = false;
    std::string Notice;

    bool operator==(const ReturnReceipt&) const = default;
};
QV_JSON_FIELDS(ReturnReceipt, (Store, "store"), (ReturnId, "returnId"), (Folio, "folio"), (SaleId, "saleId"),
               (SaleFolio, "saleFolio"), (Date, "date"), (Cashier, "cashier"),
               (Customer, "customer", OmitEmpty), (Lines, "lines"), (TotalCents, "totalCents"),
               (RefundKind, "refundKind"), (CashCents, "cashCents"), (AccountCents, "accountCents"),
               (BalanceAfterCents, "balanceAfterCents", OmitEmpty), (FullyReturned, "fullyReturned"),
               (Reprint, "reprint"), (Notice, "notice"))

// The receipt of one customer payment (a ledger entry of kind "payment").
struct PaymentReceipt {
    ReceiptStore Store;
    std::string EntryId;
    std::string Customer;
    std::string Date;
    std::string Cashier;
    std::string PaymentMethod;
    // The sum of the customer's entries before this one.
    int64_t PreviousBalanceCents = 0;
    // The entry's amount with its sign turned.
    int64_t AmountCents = 0;
    // PreviousBalanceCents plus the entry's (negative) amount.
    int64_t NewBalanceCents = 0;
    std::string Note;
    bool Reprint = false;
    std::string Notice;

    bool operator==(const PaymentReceipt&) const = default;
};
QV_JSON_FIELDS(PaymentReceipt, (Store, "store"), (EntryId, "entryId"), (Customer, "customer"), (Date, "date"),
               (Cashier, "cashier"), (PaymentMethod, "paymentMethod"),
               (PreviousBalanceCents, "previousBalanceCents"), (AmountCents, "amountCents"),
               (NewBalanceCents, "newBalanceCents"), (Note, "note"), (Reprint, "reprint"), (Notice, "notice"))

// The body that prints a sale, return or payment receipt or a cash report.
struct PrintRequest {
    std::string PrinterId;
    bool Reprint = false;
};
QV_JSON_FIELDS(PrintRequest, (PrinterId, "printerId"), (Reprint, "reprint"))

// The body that prints a customer's account statement; days as "YYYY-MM-DD"
// in the store's zone, both included.
struct StatementPrintRequest {
    std::string PrinterId;
    std::string From;
    std::string To;
};
QV_JSON_FIELDS(StatementPrintRequest, (PrinterId, "printerId"), (From, "from"), (To, "to"))

// Values of `PrinterKind` and what `Target` holds for each.
inline constexpr std::string_view PrinterNetwork = "network";  // host and port (9100 when missing)
inline constexpr std::string_view PrinterWindowsSpooler = "windows-spooler";  // the spooler's printer name
inline constexpr std::string_view PrinterLinuxDevice = "linux-device";        // the device path

// Characters per line by paper width; 0 is taken as 32.
inline constexpr int64_t PrinterWidth58mm = 32;
inline constexpr int64_t PrinterWidth80mm = 48;

// Character tables a printer may use, in the form they are stored.
inline constexpr std::string_view CodePage858 = "cp858";
inline constexpr std::string_view CodePage850 = "cp850";
inline constexpr std::string_view CodePage437 = "cp437";

// One printer of the registry, as kept in the printers file.
struct Printer {
    // Empty in a request that adds a printer.
    std::string Id;
    std::string Name;
    std::string Kind;
    std::string Target;
    int64_t WidthChars = 0;
    // Empty: the receipt encoder's default table.
    std::string CodePage;
    bool Cut = false;
    // Opened only when printing the receipt of a sale with a cash payment.
    bool OpenDrawer = false;
    bool SkipLogo = false;

    bool operator==(const Printer&) const = default;
};
QV_JSON_FIELDS(Printer, (Id, "id"), (Name, "name"), (Kind, "kind"), (Target, "target"),
               (WidthChars, "widthChars"), (CodePage, "codePage"), (Cut, "cut"), (OpenDrawer, "openDrawer"),
               (SkipLogo, "skipLogo"))

// A printer the operating system reports, offered when adding a printer.
struct AvailablePrinter {
    std::string Name;
    std::string Kind;
    // The same name, ready to be used as a printer's Target.
    std::string Target;

    bool operator==(const AvailablePrinter&) const = default;
};
QV_JSON_FIELDS(AvailablePrinter, (Name, "name"), (Kind, "kind"), (Target, "target"))

}  // namespace qv::domain
