// The cash report of a shift and the read-only views over shifts.

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "domain/cash.hpp"
#include "domain/net_payments.hpp"
#include "domain/sales.hpp"
#include "service/cash.hpp"
#include "service/cents.hpp"
#include "service/config.hpp"
#include "service/date_range.hpp"
#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// The methods of a report's totals, in the order they are listed.
constexpr std::array<std::string_view, 5> kMethodOrder = {domain::PaymentCash, domain::PaymentCard,
                                                          domain::PaymentTransfer, domain::PaymentCredit,
                                                          domain::PaymentWallet};

// Payment lines and amounts per method. A method outside the table is not
// listed, so it is not kept either.
class methodTally {
public:
    // The method is looked up by position in kMethodOrder, and both arrays use that same index.
    // buildReport adds one payment line at a time with a count of 1; Day adds the finished totals
    // of a whole report. The sums stay in int128 until list narrows them.
    void add(std::string_view method, int128 count, int128 totalCents) {
        for (size_t i = 0; i < kMethodOrder.size(); ++i) {
            if (kMethodOrder[i] != method) continue;
            counts_[i] += count;
            totals_[i] += totalCents;
        }
    }

    // Cash, card, transfer and credit always; wallet only when it was used.
    std::vector<domain::PaymentTotal> list() const {
        std::vector<domain::PaymentTotal> out;
        for (size_t i = 0; i < kMethodOrder.size(); ++i) {
            // A wallet total without any lines is left out, while the other methods stay in the
            // answer at zero.
            if (kMethodOrder[i] == domain::PaymentWallet && counts_[i] <= 0) continue;
            out.push_back({std::string(kMethodOrder[i]), fitCents(counts_[i]), fitCents(totals_[i])});
        }
        return out;
    }

private:
    // Both arrays run parallel to kMethodOrder, so a method added there needs their size raised
    // too.
    std::array<int128, 5> counts_{};
    std::array<int128, 5> totals_{};
};

// What is left of one product after returns, over the shift's sales. The wide sums are narrowed
// only when the ranking list is built.
struct productSums {
    int128 quantityMilli = 0;
    int128 totalCents = 0;
    int64_t lines = 0;
};

// What the kept returns took back from one sale line; several returns of the same line add up
// here.
struct lineReturned {
    int128 quantityMilli = 0;
    int128 amountCents = 0;
};

// Voided while the shift was still open: the sale does not count as sold.
bool voidedInShift(const domain::Sale& sale, const domain::CashSession& session) {
    // The comparison is strict: a void at the very millisecond of the close counts as later, and
    // the sale stays in the report. In an open shift a void at any time qualifies.
    return sale.VoidedAt && (!session.ClosedAt || *sale.VoidedAt < *session.ClosedAt);
}

}  // namespace

// The report and its drawer figures rest on this one reading, so movements, their sums and the
// expected cash fit each other when `st` is a transaction.
Drawer readDrawer(const Context& ctx, store::Store& st, const domain::CashSession& session) {
    Drawer d;
    d.Movements = guarded("No se pudo obtener los movimientos del turno.",
                          [&] { return st.Cash()->Movements(ctx, session.Id); });
    d.CashSalesCents = guarded("No se pudo obtener las ventas del turno.",
                               [&] { return st.Cash()->CashSalesCents(ctx, session.Id); });
    int128 in = 0;
    int128 out = 0;
    // Any kind other than domain::CashIn is summed as money taken out.
    for (const domain::CashMovement& m : d.Movements) (m.Kind == domain::CashIn ? in : out) += m.AmountCents;
    d.InCents = fitCents(in);
    d.OutCents = fitCents(out);
    // A closed shift answers with its frozen figure, whatever the sums say by now. An open one is
    // worked out: cash sales of 25000, a float of 50000, 2000 put in and 4500 taken out give
    // 72500.
    d.ExpectedCents = session.ExpectedCents
                          ? *session.ExpectedCents
                          : fitCents(int128{d.CashSalesCents} + session.OpeningCents + in - out);
    return d;
}

domain::CashReport buildReport(const Context& ctx, store::Store& st, const domain::CashSession& session) {
    const domain::ConfigData config =
        guarded("No se pudo obtener la configuración.", [&] { return loadConfig(ctx, st); });
    const base::Zone zone = configZone(config);
    const std::vector<domain::Sale> sales = guarded("No se pudo obtener las ventas del turno.", [&] {
        return st.Sales()->ListBySession(ctx, session.Id);
    });
    const std::vector<domain::SaleReturn> returns =
        guarded("No se pudieron obtener las devoluciones del turno.",
                [&] { return st.SaleReturns()->ListByCashSession(ctx, session.Id); });
    // Returns made from the close on belong to the shift that paid them out.
    std::map<std::string, std::vector<domain::SaleReturn>, std::less<>> keptBySale;
    // The returns are grouped by sale because they are only used through their sale below: one
    // whose sale is voided in the shift, or not among `sales`, adds nothing to the report.
    for (const domain::SaleReturn& r : returns) {
        if (!session.ClosedAt || r.CreatedAt < *session.ClosedAt) keptBySale[r.SaleId].push_back(r);
    }

    Drawer drawer = readDrawer(ctx, st, session);
    domain::CashReport report;
    // Only the movement list is moved out; the drawer's sums are still read further down.
    report.Movements = std::move(drawer.Movements);
    report.Session = session;
    report.Store = receiptStore(config);
    report.Opened = base::FormatDayTime(session.OpenedAt, zone);
    if (session.ClosedAt) report.Closed = base::FormatDayTime(*session.ClosedAt, zone);

    int128 voidedCents = 0;
    int128 returnedCents = 0;
    methodTally tally;
    std::map<std::pair<std::string, std::string>, productSums> products;  // by name and unit as sold
    const std::vector<domain::SaleReturn> noReturns;
    for (const domain::Sale& sale : sales) {
        // A voided sale adds its full total to the voided figures and leaves the loop here, so its
        // payments, returns and products are not counted as well.
        if (voidedInShift(sale, session)) {
            ++report.VoidedCount;
            voidedCents += sale.TotalCents;
            continue;
        }
        ++report.SalesCount;
        auto kept = keptBySale.find(sale.Id);
        // Both branches are lvalues, so the reference binds without copying the list; `noReturns`
        // is declared outside the loop to outlive it.
        const std::vector<domain::SaleReturn>& saleReturns =
            kept != keptBySale.end() ? kept->second : noReturns;
        report.ReturnsCount += static_cast<int64_t>(saleReturns.size());

        std::map<std::string, lineReturned, std::less<>> byLine;
        for (const domain::SaleReturn& r : saleReturns) {
            returnedCents += r.TotalCents;
            for (const domain::SaleReturnItem& item : r.Items) {
                lineReturned& line = byLine[item.SaleItemId];
                line.quantityMilli += item.QuantityMilli;
                line.amountCents += item.AmountCents;
            }
        }
        // Payments are counted net of the kept returns. A cash sale of 4000 with 2000 returned
        // counts as one line of 2000, and a payment returned in full is not counted as a line.
        for (const domain::SalePayment& p : domain::NetPayments(sale.Payments, saleReturns)) {
            if (p.AmountCents > 0) tally.add(p.Method, 1, p.AmountCents);
        }
        for (const domain::SaleItem& item : sale.Items) {
            auto returned = byLine.find(item.Id);
            const lineReturned back = returned != byLine.end() ? returned->second : lineReturned{};
            // The floor of zero keeps a line that was returned beyond its figures from lowering
            // the totals of other sales. Two pieces sold for 4000 with one returned for 2000 leave
            // 1000 thousandths and 2000 cents.
            const int128 quantity = std::max<int128>(0, item.QuantityMilli - back.quantityMilli);
            const int128 amount = std::max<int128>(0, item.SubtotalCents - back.amountCents);
            // A line returned whole drops out, together with any amount still left on it.
            if (quantity <= 0) continue;
            productSums& sums = products[{item.ProductName, item.Unit}];
            sums.quantityMilli += quantity;
            sums.totalCents += amount;
            ++sums.lines;
        }
    }

    report.ByMethod = tally.list();
    report.VoidedCents = fitCents(voidedCents);
    report.ReturnedCents = fitCents(returnedCents);
    report.InCents = drawer.InCents;
    report.OutCents = drawer.OutCents;
    report.CashSalesCents = drawer.CashSalesCents;

    std::vector<domain::TopProduct> top;
    top.reserve(products.size());
    for (const auto& [key, sums] : products) {
        top.push_back(
            {key.first, key.second, fitCents(sums.quantityMilli), fitCents(sums.totalCents), sums.lines});
    }
    report.TopProducts = domain::RankTopProducts(std::move(top));

    report.ExpectedCents = drawer.ExpectedCents;
    // Both are passed on as stored in the session, whereas the expected cash above is also worked
    // out for an open shift.
    report.CountedCents = session.CountedCents;
    report.DifferenceCents = session.DifferenceCents;
    return report;
}

// The lookup comes before the permission check, so an unknown id answers "not found" even to a
// user who may see no other shift. Both refusals pass through `guarded` with their own code.
domain::CashReport CashModule::Report(const domain::User* user, std::string_view sessionId, bool reprint) {
    const domain::User& u = requireUser(user);
    const bool holdsCuts = u.Has(domain::SectionCashSessions);
    const Context ctx;
    domain::CashReport report;
    guarded("No se pudo obtener el corte.", [&] {
        // Session, sales, returns and drawer are read in one read transaction, and the permission
        // is judged on that same session.
        st_.ReadTx(ctx, [&](store::Store& tx) {
            const domain::CashSession session = getSession(ctx, tx, sessionId);
            if (session.UserId != u.Id && !holdsCuts) throw ErrCashReportForbidden;
            report = buildReport(ctx, tx, session);
        });
    });
    report.Reprint = reprint;
    // Hiding comes last, on the finished report, since buildReport fills in every figure. It goes
    // by the session just read, so the same cashier sees the figures once the shift is closed.
    if (domain::CashReportBlind(report.Session, holdsCuts)) domain::MakeBlind(report);
    return report;
}

std::vector<domain::CashSession> CashModule::List(std::string_view from, std::string_view to,
                                                  std::string_view userId, std::string_view status) {
    // The status is checked before the dates, so it is the error reported when both are wrong.
    if (!status.empty() && status != "open" && status != "closed") throw ErrInvalidSessionStatus;
    const Context ctx;
    const base::Window w = dateRange(ctx, st_, from, to);
    std::vector<domain::CashSession> sessions = guarded("No se pudo obtener la lista de turnos.", [&] {
        // The store can narrow the list to open shifts only; "closed" is therefore fetched with
        // the open ones and filtered below.
        return st_.Cash()->List(ctx, {w.start, w.end, std::string(userId), status == "open"});
    });
    if (status == "closed") {
        std::erase_if(sessions, [](const domain::CashSession& s) { return !s.ClosedAt; });
    }
    return sessions;
}

domain::CashDay CashModule::Day(std::string_view day) {
    // In a date range an empty day means no bound, which would sum up every shift instead of one
    // day.
    if (day.empty()) throw ErrInvalidDate;
    const Context ctx;
    domain::CashDay out;
    out.Date = std::string(day);
    methodTally tally;
    int128 expected = 0;
    int128 counted = 0;
    int128 difference = 0;
    guarded("No se pudo obtener el resumen del día.", [&] {
        st_.ReadTx(ctx, [&](store::Store& tx) {
            const base::Window w = dateRange(ctx, tx, day, day);
            std::vector<domain::CashSession> sessions = guarded("No se pudo obtener los turnos.", [&] {
                return tx.Cash()->List(ctx, {w.start, w.end, "", false});
            });
            // The store lists the newest opening first.
            std::reverse(sessions.begin(), sessions.end());
            for (const domain::CashSession& s : sessions) {
                domain::CashReport report = buildReport(ctx, tx, s);
                // Open shifts count in the method totals too, unlike in the cash figures below.
                for (const domain::PaymentTotal& t : report.ByMethod)
                    tally.add(t.Method, t.Count, t.TotalCents);
                // Only closed shifts have a counted amount to compare. With closed shifts of 1000
                // and 3000 expected and 900 and 3100 counted, the day shows 4000, 4000 and a
                // difference of 0, whatever an open shift holds.
                if (s.ClosedAt) {
                    expected += report.ExpectedCents.value_or(0);
                    counted += report.CountedCents.value_or(0);
                    difference += report.DifferenceCents.value_or(0);
                } else {
                    ++out.OpenCount;
                }
                out.Reports.push_back(std::move(report));
            }
        });
        out.ByMethod = tally.list();
        out.ExpectedCents = fitCents(expected);
        out.CountedCents = fitCents(counted);
        out.DifferenceCents = fitCents(difference);
    });
    return out;
}

}  // namespace qv::service
