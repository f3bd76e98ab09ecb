/*
 * Turns a stored return and its sale into the return's record, then lays that record out as rows
 * for a given width. BuildReturn copies the amounts as stored, and ReturnRows works from the
 * record alone, so it needs neither the settings nor the zone. The wrapping and padding are left
 * to the builder.
 */
#include <string>

#include "base/format.hpp"
#include "domain/units.hpp"
#include "receipt/builder.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt {

namespace {

// How the refund was split between cash, the account and other means.
void refundSplit(builder& b, const domain::ReturnReceipt& r) {
    using domain::FormatMoney;
    // A refund paid wholly in cash adds no rows here, since the total and the refund label already
    // tell it all.
    if (r.RefundKind == domain::RefundCash) {
        if (r.AccountCents > 0) {
            b.pair("En efectivo", FormatMoney(r.CashCents));
            b.pair("A la cuenta", FormatMoney(r.AccountCents));
            // What neither cash nor account covers: a total of 10000 with 6000 in cash and 3000 on
            // account leaves 1000.
            const int64_t rest = r.TotalCents - r.CashCents - r.AccountCents;
            if (rest > 0) b.pair("Por otro medio", FormatMoney(rest));
            accountBalance(b, r.BalanceAfterCents);
        } else if (r.CashCents < r.TotalCents) {
            b.pair("En efectivo", FormatMoney(r.CashCents));
            b.pair("Por otro medio", FormatMoney(r.TotalCents - r.CashCents));
        }
    } else if (r.RefundKind == domain::RefundAccount) {
        b.pair("Abonado a la cuenta", FormatMoney(r.AccountCents));
        accountBalance(b, r.BalanceAfterCents);
    }
}

}  // namespace

domain::ReturnReceipt BuildReturn(const domain::SaleReturn& ret, const domain::Sale& sale,
                                  const domain::ConfigData& settings, std::string_view cashier,
                                  bool reprint) {
    // Loaded first, so an unknown zone throws before any of the record is filled in.
    const base::Zone zone = receiptZone(settings.Timezone);
    domain::ReturnReceipt r;
    r.Store = {settings.Name, settings.Address, settings.Phone, settings.Rfc};
    r.ReturnId = ret.Id;
    r.Folio = ret.Folio;
    r.SaleId = sale.Id;
    r.SaleFolio = sale.Folio;
    r.Date = base::FormatDayTime(ret.CreatedAt, zone);
    r.Cashier = std::string(cashier);
    // The customer comes from the sale, not the return; when empty, ReturnRows leaves the row out.
    r.Customer = sale.CustomerName;
    r.Lines = returnLines(ret.Items);
    r.TotalCents = ret.TotalCents;
    r.RefundKind = ret.RefundKind;
    r.CashCents = ret.CashCents;
    r.AccountCents = ret.AccountCents;
    r.BalanceAfterCents = ret.BalanceAfterCents;
    r.FullyReturned = ret.FullyReturned;
    r.Reprint = reprint;
    r.Notice = std::string(domain::ReceiptNotice);
    return r;
}

std::vector<Row> ReturnRows(int width, const domain::ReturnReceipt& r) {
    builder b(width);
    storeHeader(b, r.Store);
    b.center("COMPROBANTE DE DEVOLUCIÓN", true);
    if (r.Reprint) b.center("*** REIMPRESIÓN ***", true);
    b.separator();
    b.left(base::Format("Devolución: D%d", r.Folio));
    b.left(base::Format("Venta: folio %d", r.SaleFolio));
    b.left("Fecha: " + r.Date);
    b.left("Atendió: " + r.Cashier);
    if (!r.Customer.empty()) b.left("Cliente: " + r.Customer);
    b.separator();
    for (const domain::ReceiptReturnLine& line : r.Lines) {
        b.left(line.Name);
        b.pair("  " + returnLineDetail(line), domain::FormatMoney(line.AmountCents));
    }
    b.separator();
    // Printed with its stored sign, whereas the sale receipt shows returned amounts with a minus.
    b.pair("DEVUELTO", domain::FormatMoney(r.TotalCents), true);
    b.pair("Reembolso", refundLabel(r.RefundKind));
    refundSplit(b, r);
    if (r.FullyReturned) b.center("*** VENTA DEVUELTA COMPLETA ***", true);
    b.separator();
    b.center(r.Notice);
    // Gives up the builder's rows, so this must stay the last use of it.
    return std::move(b).rows();
}

}  // namespace qv::receipt
