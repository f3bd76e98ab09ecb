/*
 * Lays out two customer documents: the receipt of a payment on account and the account statement
 * for a period. Both fill a builder from the store header down and hand over its rows at the end.
 * The statement writes a credit balance in words without a sign, while the payment receipt prints
 * its balances with their sign.
 */
#include "domain/customers.hpp"

#include <string>

#include "base/format.hpp"
#include "domain/cash.hpp"
#include "domain/units.hpp"
#include "receipt/builder.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt {

namespace {

// A "YYYY-MM-DD" day (any text of ten bytes) as "DD/MM/YYYY"; other texts unchanged.
std::string dayLabel(std::string_view day) {
    if (day.size() != 10) return std::string(day);
    std::string out;
    // "2025-03-01" gives "01", "03" and "2025". The length check above keeps these offsets inside
    // the text.
    out.append(day.substr(8, 2)).append("/").append(day.substr(5, 2)).append("/").append(day.substr(0, 4));
    return out;
}

// Either end may be empty, which leaves the period open on that side.
std::string periodLabel(std::string_view from, std::string_view to) {
    if (!from.empty() && !to.empty()) return dayLabel(from) + " al " + dayLabel(to);
    if (!from.empty()) return "desde " + dayLabel(from);
    if (!to.empty()) return "hasta " + dayLabel(to);
    return "todo";
}

void entryRows(builder& b, const domain::LedgerEntry& e) {
    // An entry with an empty date gets no date row, because blank text adds none.
    b.left(e.Date);
    std::string label = domain::LedgerKindLabel(e.Kind);
    // The sale folio takes precedence: an entry with both a folio and a payment method shows just
    // the folio.
    if (e.SaleFolio) {
        label += base::Format(" folio %d", *e.SaleFolio);
    } else if (!e.PaymentMethod.empty()) {
        label += " (" + std::string(domain::PaymentMethodLabel(e.PaymentMethod)) + ")";
    }
    b.pair("  " + label, signedMoney(e.AmountCents));
    // Notes of other kinds of entry are not printed.
    if (e.Kind == domain::LedgerAdjust && !e.Note.empty()) b.left("  " + e.Note);
    // This is the balance stored with the entry, not one worked out here, so entries must arrive
    // in the order in which their balances were computed.
    const balanceWords after = balanceLabel(e.BalanceAfterCents);
    b.pair(after.words.empty() ? "  Saldo" : "  Saldo " + std::string(after.words),
           domain::FormatMoney(after.cents));
}

}  // namespace

std::vector<Row> PaymentRows(int width, const domain::PaymentReceipt& r) {
    using domain::FormatMoney;
    builder b(width);
    storeHeader(b, r.Store);
    b.center("COMPROBANTE DE ABONO", true);
    if (r.Reprint) b.center("*** REIMPRESIÓN ***", true);
    b.separator();
    b.left("Fecha: " + r.Date);
    b.left("Cliente: " + r.Customer);
    b.left("Atendió: " + r.Cashier);
    b.separator();
    // A credit balance keeps its minus sign here: -1000 prints as "-$10.00".
    b.pair("Saldo anterior", FormatMoney(r.PreviousBalanceCents));
    b.pair("ABONO", FormatMoney(r.AmountCents), true);
    b.pair("Forma de pago", domain::PaymentMethodLabel(r.PaymentMethod));
    b.pair("SALDO NUEVO", FormatMoney(r.NewBalanceCents), true);
    if (!r.Note.empty()) b.left("Nota: " + r.Note);
    b.separator();
    b.center(r.Notice);
    return std::move(b).rows();
}

std::vector<Row> StatementRows(int width, const domain::CustomerStatement& st) {
    using domain::FormatMoney;
    builder b(width);
    storeHeader(b, st.Store);
    b.center("ESTADO DE CUENTA", true);
    b.separator();
    b.left("Cliente: " + st.Customer.Name);
    if (!st.Customer.Phone.empty()) b.left("Tel. " + st.Customer.Phone);
    b.left("Periodo: " + periodLabel(st.From, st.To));
    b.left("Emitido: " + st.Printed);
    b.separator();
    const balanceWords opening = balanceLabel(st.OpeningCents);
    b.pair(opening.words.empty() ? "Saldo inicial" : "Saldo inicial " + std::string(opening.words),
           FormatMoney(opening.cents), true);
    for (const domain::LedgerEntry& e : st.Entries) entryRows(b, e);
    b.separator();
    b.pair("Cargos", FormatMoney(st.ChargesCents));
    b.pair("Abonos", FormatMoney(st.CreditsCents));
    // The label carries the meaning of the sign, so the amount is negated: -3000 prints as "SALDO
    // A FAVOR" and $30.00.
    if (st.ClosingCents < 0) {
        b.pair("SALDO A FAVOR", FormatMoney(-st.ClosingCents), true);
    } else {
        b.pair("SALDO", FormatMoney(st.ClosingCents), true);
    }
    // A limit of zero still prints; just an unset limit drops the row.
    if (st.Customer.CreditLimitCents) b.pair("Límite de crédito", FormatMoney(*st.Customer.CreditLimitCents));
    b.separator();
    return std::move(b).rows();
}

}  // namespace qv::receipt
