/*
 * Builds the profit report: totals for the asked days and for a comparison period, payments by
 * method, cost coverage and product rankings. ReportsModule::Profit resolves both periods, runs
 * collectProfit on each and passes the current products to rankProducts; the earlier period gives
 * only its days and totals. Both periods are read through one read transaction. Money sums made
 * here are kept in 128 bits and narrowed by fitCents once complete.
 */
#include "service/reports.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/int128.hpp"
#include "base/timeutil.hpp"
#include "domain/stock.hpp"
#include "service/cents.hpp"
#include "service/date_range.hpp"
#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

constexpr size_t kTopCount = 20;
constexpr size_t kNegativeCount = 50;

constexpr std::string_view kSalesFailed = "No se pudo obtener las ventas.";

bool byProfit(const domain::ProductProfit& a, const domain::ProductProfit& b) {
    if (a.ProfitCents != b.ProfitCents) return a.ProfitCents > b.ProfitCents;
    return a.Name < b.Name;
}

// Both margins must be present, as they are dereferenced; rankProducts drops the products without
// one before sorting. Equal margins fall back to byProfit.
bool byMargin(const domain::ProductProfit& a, const domain::ProductProfit& b) {
    if (*a.MarginBp != *b.MarginBp) return *a.MarginBp > *b.MarginBp;
    return byProfit(a, b);
}

// `min` keeps the end inside a short list: 5 products asked for 20 give 5.
std::vector<domain::ProductProfit> firstOf(const std::vector<domain::ProductProfit>& list, size_t n) {
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size()))};
}

}  // namespace

// Keeps the days as given beside the window's instants: the report echoes the text, while the
// queries use the instants.
period periodOf(const Context& ctx, store::Store& st, std::string_view from, std::string_view to) {
    if (from.empty() || to.empty()) throw ErrInvalidDate;
    const base::Window w = dateRange(ctx, st, from, to);
    return {std::string(from), std::string(to), w.start, w.end};
}

period previousPeriod(const Context& ctx, store::Store& st, const period& p) {
    const std::optional<base::CivilDay> from = base::ParseDay(p.from);
    const std::optional<base::CivilDay> to = base::ParseDay(p.to);
    if (!from || !to) throw ErrInvalidDate;
    const auto [previousFrom, previousTo] = domain::ComparisonPeriod(*from, *to);
    // Going back through periodOf gives the earlier days their window by the same rules as the
    // asked ones.
    return periodOf(ctx, st, base::FormatDay(previousFrom), base::FormatDay(previousTo));
}

profitData collectProfit(const Context& ctx, store::Store& st, const period& p) {
    profitData out;
    std::unique_ptr<store::ReportRepo> reports = st.Reports();

    out.byMethod = domain::PaymentTotalsByMethod(
        guarded(kSalesFailed, [&] { return reports->SalesByMethod(ctx, p.startAt, p.endAt); }));

    const store::SalesTotalsResult sales =
        guarded(kSalesFailed, [&] { return reports->SalesTotals(ctx, p.startAt, p.endAt); });
    out.totals.SalesCount = sales.Count;
    out.totals.NetSalesCents = sales.TotalCents;

    out.products = guarded("No se pudo obtener lo vendido.",
                           [&] { return reports->SalesByProduct(ctx, p.startAt, p.endAt); });
    int128 costOfSales = 0;
    int128 lines = 0;
    int128 uncostedLines = 0;
    int128 uncostedSalesCents = 0;
    for (domain::ProductProfit& product : out.products) {
        costOfSales += product.CostCents;
        lines += product.Lines;
        uncostedLines += product.UncostedLines;
        // The cast comes first so that the subtraction runs in 128 bits. Sales of 1000 cents of
        // which 700 have a cost add 300 uncosted cents.
        uncostedSalesCents += static_cast<int128>(product.SalesCents) - product.CostedSalesCents;
        // A product with neither costed sales nor cost has no profit to tell.
        if (product.CostedSalesCents > 0 || product.CostCents > 0) domain::CompleteProductProfit(product);
    }
    out.totals.CostOfSalesCents = fitCents(costOfSales);
    out.coverage.Lines = fitCents(lines);
    out.coverage.UncostedLines = fitCents(uncostedLines);
    out.coverage.UncostedSalesCents = fitCents(uncostedSalesCents);

    out.coverage.UncostedSales = guarded("No se pudo obtener las ventas sin costo.",
                                         [&] { return reports->UncostedSales(ctx, p.startAt, p.endAt); });

    const std::vector<store::ValuedMove> moves =
        guarded("No se pudo obtener los movimientos de inventario.",
                [&] { return reports->ValuedMoves(ctx, p.startAt, p.endAt); });
    int128 waste = 0;
    int128 adjust = 0;
    int128 count = 0;
    for (const store::ValuedMove& move : moves) {
        // Worked out in 128 bits: quantity × unit cost can leave 64.
        const std::optional<int64_t> value = domain::MoveValueCents(move.UnitCostCents, move.DeltaMilli);
        // Tested before the kind, so a move without a value, whatever its kind, is counted as
        // uncosted and enters no sum.
        if (!value) {
            ++out.coverage.UncostedMoves;
        } else if (move.Kind == domain::StockMoveCount) {
            count += *value;
        } else if (move.Kind == domain::StockMoveWaste) {
            // Waste takes stock out, so its value comes negative and is subtracted to give a
            // positive loss: -500 adds 500. Counts and adjustments keep their sign.
            waste -= *value;
        } else if (move.Kind == domain::StockMoveAdjust) {
            adjust += *value;
        }
    }
    out.totals.WasteCents = fitCents(waste);
    out.totals.AdjustCents = fitCents(adjust);
    out.totals.CountCents = fitCents(count);
    // Runs last, once the sales, cost and stock sums above are all in place.
    domain::CompleteProfitTotals(out.totals);
    return out;
}

void rankProducts(std::vector<domain::ProductProfit> products, domain::ProfitReport& report) {
    // byMargin reads the margin without a test, so products lacking one must go first; they are
    // then missing from all three lists.
    std::erase_if(products, [](const domain::ProductProfit& p) { return !p.MarginBp; });
    std::stable_sort(products.begin(), products.end(), byProfit);
    report.TopByProfit = firstOf(products, kTopCount);
    std::stable_sort(products.begin(), products.end(), byMargin);
    report.TopByMargin = firstOf(products, kTopCount);

    // The losses among the lowest margins.
    report.NegativeMargin.clear();
    // Walks the margin order from its end, lowest first, and stops at 50 losses. With 60 losing
    // products, the ten left out are those with the least bad margins, not those with the smallest
    // losses.
    for (auto it = products.rbegin(); it != products.rend() && report.NegativeMargin.size() < kNegativeCount;
         ++it) {
        if (it->ProfitCents < 0) report.NegativeMargin.push_back(*it);
    }
    // Puts the largest loss first: -900 comes before -200, and names settle ties.
    std::stable_sort(report.NegativeMargin.begin(), report.NegativeMargin.end(),
                     [](const domain::ProductProfit& a, const domain::ProductProfit& b) {
                         if (a.ProfitCents != b.ProfitCents) return a.ProfitCents < b.ProfitCents;
                         return a.Name < b.Name;
                     });
}

domain::ProfitReport ReportsModule::Profit(std::string_view from, std::string_view to) {
    const Context ctx;
    domain::ProfitReport out;
    guarded("No se pudo obtener el reporte de resultados.", [&] {
        st_.ReadTx(ctx, [&](store::Store& tx) {
            const period current = periodOf(ctx, tx, from, to);
            const period previous = previousPeriod(ctx, tx, current);
            // Not const, unlike `before`, because its method list and products are moved into the
            // report below.
            profitData now = collectProfit(ctx, tx, current);
            const profitData before = collectProfit(ctx, tx, previous);
            out.From = current.from;
            out.To = current.to;
            out.PreviousFrom = previous.from;
            out.PreviousTo = previous.to;
            out.Totals = now.totals;
            out.Previous = before.totals;
            out.ByMethod = std::move(now.byMethod);
            out.Coverage = now.coverage;
            rankProducts(std::move(now.products), out);
        });
    });
    return out;
}

}  // namespace qv::service
