/*
 * Lays out the cash report of a session as rows: heading, session data, sales, cash drawer, best
 * sellers and note, with separators between the blocks. Apart from the total sold, which is added
 * up here, the figures are printed as the report brings them, so nothing checks that they agree.
 * Optional figures and empty lists leave their rows out.
 */
#include "domain/cash.hpp"

#include <string>

#include "base/format.hpp"
#include "domain/units.hpp"
#include "receipt/builder.hpp"
#include "receipt/receipt.hpp"

namespace qv::receipt {

std::vector<Row> CashReportRows(int width, const domain::CashReport& r) {
    using domain::FormatMoney;
    const domain::CashSession& s = r.Session;
    // The presence of a closing time alone decides between a final and a partial report; its value
    // is not printed, since r.Closed holds the text.
    const bool closed = s.ClosedAt.has_value();

    builder b(width);
    b.center(r.Store.Name, true, true);
    b.center("CORTE DE CAJA", true);
    if (!closed) b.center("*** CORTE PARCIAL ***", true);
    if (r.Reprint) b.center("*** REIMPRESIÓN ***", true);
    b.separator();
    b.left("Cajero: " + s.User);
    b.left("Apertura: " + r.Opened);
    if (closed) {
        b.left("Cierre: " + r.Closed);
        // The ids are compared and the name is printed, so the row appears just when somebody
        // other than the session's cashier closed it.
        if (!s.ClosedBy.empty() && s.ClosedBy != s.UserId) b.left("Cerró: " + s.ClosedByName);
    } else {
        b.left("Turno abierto");
    }
    b.separator();

    b.left("VENTAS", true);
    b.pair("Tickets", base::Format("%d", r.SalesCount));
    int64_t sold = 0;
    for (const domain::PaymentTotal& m : r.ByMethod) {
        b.pair(base::Format("%s (%d)", domain::PaymentMethodLabel(m.Method), m.Count),
               FormatMoney(m.TotalCents));
        // Voided sales and returns, shown below, are not taken off this sum: 45000 in cash and
        // 12000 by card give $570.00.
        sold += m.TotalCents;
    }
    b.pair("Total vendido", FormatMoney(sold), true);
    if (r.VoidedCount > 0) b.pair(base::Format("Anuladas (%d)", r.VoidedCount), FormatMoney(r.VoidedCents));
    if (r.ReturnsCount > 0) {
        b.pair(base::Format("Devoluciones (%d)", r.ReturnsCount), "-" + FormatMoney(r.ReturnedCents));
    }
    b.separator();

    b.left("EFECTIVO", true);
    b.pair("Fondo inicial", FormatMoney(s.OpeningCents));
    b.pair("Ventas en efectivo", FormatMoney(r.CashSalesCents));
    for (const domain::CashMovement& m : r.Movements) {
        const bool out = m.Kind == domain::CashOut;
        b.pair(std::string("  ") + (out ? "Salida" : "Entrada") + ": " + m.Reason,
               (out ? "-" : "+") + FormatMoney(m.AmountCents));
    }
    // Both totals come from the report rather than from the loop above, so they print even with no
    // movements listed.
    b.pair("Entradas", FormatMoney(r.InCents));
    b.pair("Salidas", FormatMoney(r.OutCents));
    // These three are optional: an absent figure drops its row, while a figure of zero still
    // prints.
    if (r.ExpectedCents) b.pair("ESPERADO", FormatMoney(*r.ExpectedCents), true);
    if (r.CountedCents) b.pair("CONTADO", FormatMoney(*r.CountedCents), true);
    if (r.DifferenceCents) {
        b.pair("DIFERENCIA", signedMoney(*r.DifferenceCents), true);
        if (*r.DifferenceCents > 0) b.right("(sobrante)");
        if (*r.DifferenceCents < 0) b.right("(faltante)");
    }

    if (!r.TopProducts.empty()) {
        b.separator();
        b.left("MÁS VENDIDOS", true);
        for (const domain::TopProduct& p : r.TopProducts) {
            b.left(p.Name);
            b.pair("  " + domain::FormatQty(p.QuantityMilli, p.Unit), FormatMoney(p.TotalCents));
        }
    }
    if (!s.Note.empty()) {
        b.separator();
        b.left("Nota: " + s.Note);
    }
    b.separator();
    return std::move(b).rows();
}

}  // namespace qv::receipt
