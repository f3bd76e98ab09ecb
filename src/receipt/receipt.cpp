/*
 * Prints a sale in two stages. Build gathers the sale, the store settings and any returns into a
 * domain::Receipt, with dates already formatted and change and net amounts worked out; Rows then
 * lays that receipt out for a given width. Rows sees nothing but the receipt, so whatever should
 * appear on paper has to be stored there by Build. Returns leave the sold lines and the total
 * untouched and get a section of their own.
 */
#include "receipt/receipt.hpp"

#include <algorithm>
#include <string>

#include "base/format.hpp"
#include "domain/cash.hpp"
#include "domain/units.hpp"
#include "receipt/builder.hpp"

namespace qv::receipt {

namespace {

// The second line of an item: how much at what price.
std::string lineDetail(const domain::ReceiptLine& line) {
    const std::string price = domain::FormatMoney(line.UnitPriceCents);
    // A presentation takes precedence over the measured quantity: a count of 2 of "Caja" starts
    // the line with "2 x Caja x".
    if (!line.Presentation.empty()) {
        return base::Format("%d x %s x %s", line.PresentationCount, line.Presentation, price);
    }
    const std::string qty = domain::FormatQty(line.QuantityMilli, line.Unit);
    // Bulk goods repeat the unit after the price, to show that it is a price per unit.
    if (domain::UnitIsBulk(line.Unit)) return base::Format("%s x %s/%s", qty, price, line.Unit);
    return qty + " x " + price;
}

// Amounts are kept positive in the receipt and get their minus sign only here, as text. Needs a
// receipt with returns, because Build works out NetCents only then.
void returnsSection(builder& b, const domain::Receipt& r) {
    b.separator();
    b.center("DEVOLUCIONES", true);
    for (const domain::ReceiptReturn& ret : r.Returns) {
        b.left(base::Format("D%d - %s", ret.Folio, ret.Date));
        for (const domain::ReceiptReturnLine& line : ret.Lines) {
            b.left("  " + line.Name);
            b.pair("  " + returnLineDetail(line), "-" + domain::FormatMoney(line.AmountCents));
        }
        b.left("  Reembolso: " + refundLabel(ret.RefundKind));
    }
    b.separator();
    b.pair("Devuelto", "-" + domain::FormatMoney(r.ReturnedCents));
    b.pair("NETO", domain::FormatMoney(r.NetCents), true);
}

}  // namespace

domain::Receipt Build(const domain::Sale& sale, const domain::ConfigData& settings, std::string_view cashier,
                      bool reprint, const std::vector<domain::SaleReturn>& returns,
                      std::optional<int64_t> balanceAfter) {
    // One zone serves the sale and its returns, so all dates on the receipt agree.
    const base::Zone zone = receiptZone(settings.Timezone);

    domain::Receipt r;
    r.Store = {settings.Name, settings.Address, settings.Phone, settings.Rfc};
    r.SaleId = sale.Id;
    r.Folio = sale.Folio;
    r.Date = base::FormatDayTime(sale.CreatedAt, zone);
    r.Cashier = std::string(cashier);
    r.Customer = sale.CustomerName;
    r.Lines.reserve(sale.Items.size());
    for (const domain::SaleItem& item : sale.Items) {
        r.Lines.push_back(domain::ReceiptLine{
            .Name = item.ProductName,
            .QuantityMilli = item.QuantityMilli,
            .Unit = item.Unit,
            .UnitPriceCents = item.UnitPriceCents,
            .Presentation = item.PresentationName,
            .PresentationCount = item.PresentationCount,
            .SubtotalCents = item.SubtotalCents,
        });
    }
    r.TotalCents = sale.TotalCents;
    // A sale without a method counts as cash, which also decides below whether change is shown.
    r.PaymentMethod = sale.PaymentMethod.empty() ? std::string(domain::PaymentCash) : sale.PaymentMethod;

    for (const domain::SalePayment& p : sale.Payments) {
        r.Payments.push_back({p.Method, p.AmountCents, p.TenderedCents});
    }
    // One payment for the whole total is made up, so later code can rely on at least one. The
    // tendered amount is kept only for cash that covers the total: with a total of 5000, 10000
    // paid is kept, but 3000 paid becomes 0.
    if (r.Payments.empty()) {
        // A sale recorded with a single method has no payment rows.
        const bool tendered = r.PaymentMethod == domain::PaymentCash && sale.PaidCents >= 1 &&
                              sale.PaidCents >= sale.TotalCents;
        r.Payments.push_back({r.PaymentMethod, sale.TotalCents, tendered ? sale.PaidCents : 0});
    }
    // Looks at the finished list, so it also sees the payment made up above and any cash part of a
    // mixed sale.
    const bool paidInCash = std::any_of(r.Payments.begin(), r.Payments.end(),
                                        [](const auto& p) { return p.Method == domain::PaymentCash; });
    if (sale.PaidCents > 0 && paidInCash) {
        r.PaidCents = sale.PaidCents;
        // A total of 18550 paid with 20000 gives 1450. Paying less than the total gives 0, never
        // negative change.
        r.ChangeCents = std::max<int64_t>(0, sale.PaidCents - sale.TotalCents);
    }

    r.BalanceAfterCents = balanceAfter;
    r.Footer = settings.ReceiptFooter;
    r.Notice = std::string(domain::ReceiptNotice);
    r.Reprint = reprint;
    r.Voided = sale.VoidedAt.has_value();

    if (!returns.empty()) {
        // Sorts pointers, which leaves the caller's list in its order and copies no returns. They
        // stay valid because `returns` outlives this call.
        std::vector<const domain::SaleReturn*> sorted;
        sorted.reserve(returns.size());
        for (const domain::SaleReturn& ret : returns) sorted.push_back(&ret);
        // Oldest first, then by folio; the stable sort keeps the given order when both are equal.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
            if (a->CreatedAt != b->CreatedAt) return a->CreatedAt < b->CreatedAt;
            return a->Folio < b->Folio;
        });
        for (const domain::SaleReturn* ret : sorted) {
            r.Returns.push_back(domain::ReceiptReturn{
                .Id = ret->Id,
                .Folio = ret->Folio,
                .Date = base::FormatDayTime(ret->CreatedAt, zone),
                .RefundKind = ret->RefundKind,
                .TotalCents = ret->TotalCents,
                .Lines = returnLines(ret->Items),
            });
            r.ReturnedCents += ret->TotalCents;
        }
        // A total of 10000 with returns of 2500 and 1500 leaves 6000. Without returns this is not
        // reached, and Rows prints no net either.
        r.NetCents = r.TotalCents - r.ReturnedCents;
    }
    return r;
}

// The sections print in the order of the calls below, so moving a call moves it on the paper.
std::vector<Row> Rows(int width, const domain::Receipt& r) {
    builder b(width);
    storeHeader(b, r.Store);
    if (r.Voided) b.center("*** VENTA ANULADA ***", true);
    if (r.Reprint) b.center("*** REIMPRESIÓN ***", true);
    b.separator();
    b.left(base::Format("Folio: %d", r.Folio));
    b.left("Fecha: " + r.Date);
    b.left("Cajero: " + r.Cashier);
    if (!r.Customer.empty()) b.left("Cliente: " + r.Customer);
    b.separator();
    for (const domain::ReceiptLine& line : r.Lines) {
        b.left(line.Name);
        b.pair("  " + lineDetail(line), domain::FormatMoney(line.SubtotalCents));
    }
    b.separator();
    b.pair("TOTAL", domain::FormatMoney(r.TotalCents), true);
    // Decided by the number of payments, not by PaymentMethod. A single payment is not itemised,
    // since it would only repeat the total.
    const bool mixed = r.Payments.size() >= 2;
    b.pair("Forma de pago", mixed ? domain::PaymentMethodLabel(domain::PaymentMixed)
                                  : domain::PaymentMethodLabel(r.PaymentMethod));
    if (mixed) {
        for (const domain::ReceiptPayment& p : r.Payments) {
            b.pair("  " + std::string(domain::PaymentMethodLabel(p.Method)),
                   domain::FormatMoney(p.AmountCents));
        }
    }
    // Build sets this only when some of the sale was paid in cash, so a card receipt shows neither
    // the amount paid nor change.
    if (r.PaidCents > 0) {
        b.pair("Pagado", domain::FormatMoney(r.PaidCents));
        b.pair("Cambio", domain::FormatMoney(r.ChangeCents));
    }
    accountBalance(b, r.BalanceAfterCents);
    if (!r.Returns.empty()) returnsSection(b, r);
    b.separator();
    b.center(r.Footer);
    b.center(r.Notice);
    // rows() is called on an rvalue, so the builder must not be used after this.
    return std::move(b).rows();
}

}  // namespace qv::receipt
