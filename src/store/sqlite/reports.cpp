/*
 * Reads the sales figures of a time window for one tenant by running statements and moving their
 * rows into domain types. The split by payment method takes more steps: SalesByMethod starts from
 * the rows before returns, groups the window's returns by sale, asks domain::NetPayments what is
 * left of each payment line, and has netOut take the difference off the rows. Profit, margin and
 * the value of a stock move are left for the caller to work out.
 */
#include "store/sqlite/reports.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "domain/net_payments.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sales.hpp"

namespace qv::store::sqlite {

namespace {

// Takes off the method rows what the returns gave back of one sale's payment
// lines: the amount each line lost, and one from the count for a line the
// returns emptied.
void netOut(std::vector<domain::PaymentTotal>& rows, const std::vector<domain::SalePayment>& lines,
            const std::vector<domain::SalePayment>& net) {
    // The index pairs a payment line with what is left of it, so `net` must keep the order of
    // `lines`.
    for (std::size_t i = 0; i < lines.size() && i < net.size(); ++i) {
        const int64_t given = lines[i].AmountCents - net[i].AmountCents;
        // A line stored with zero cents does not count as emptied. A 600 cash line with 0 left
        // takes 600 off the cash total and 1 off its count; a 900 card line with 500 left takes
        // off 400 and keeps its count.
        const bool emptied = lines[i].AmountCents > 0 && net[i].AmountCents == 0;
        for (domain::PaymentTotal& row : rows) {
            if (row.Method != lines[i].Method) continue;
            row.TotalCents = std::max<int64_t>(row.TotalCents - given, 0);
            if (emptied) row.Count = std::max<int64_t>(row.Count - 1, 0);
        }
    }
}

}  // namespace

std::vector<domain::PaymentTotal> reportRepo::SalesByMethod(const Context& ctx, int64_t start, int64_t end) {
    const db::SalesTotalsByMethodParams window{s_->tenant(), start, end};
    std::vector<domain::PaymentTotal> rows;
    for (db::SalesTotalsByMethodRow& r :
         withMapErr([&] { return s_->q().SalesTotalsByMethod(ctx, window); })) {
        rows.push_back({std::move(r.Method), r.Lines, r.TotalCents});
    }

    // Only the sales with returns need their payment lines read.
    std::vector<std::string> saleIds;
    std::unordered_map<std::string, std::vector<domain::SaleReturn>> returns;
    for (db::ListSaleReturnsForNetMethodsRow& r :
         withMapErr([&] { return s_->q().ListSaleReturnsForNetMethods(ctx, window); })) {
        // Adds an empty list for a sale met for the first time, which is how the next line puts
        // each id in saleIds once. This must come before SaleID is moved out below.
        std::vector<domain::SaleReturn>& ofSale = returns[r.SaleID];
        if (ofSale.empty()) saleIds.push_back(r.SaleID);
        // The rows come in the order the returns were made; the running
        // number keeps that order where NetPayments sorts.
        domain::SaleReturn ret;
        ret.SaleId = std::move(r.SaleID);
        // Counts 0, 1, 2 within the sale; it is not the stored folio.
        ret.Folio = static_cast<int64_t>(ofSale.size());
        ret.RefundKind = std::move(r.RefundKind);
        ret.TotalCents = r.TotalCents;
        ret.CashCents = r.CashCents;
        ret.AccountCents = r.AccountCents;
        ofSale.push_back(std::move(ret));
    }

    if (saleIds.empty()) return rows;
    std::unordered_map<std::string, std::vector<domain::SalePayment>> payments =
        salePayments(ctx, *s_, saleIds);
    for (const std::string& id : saleIds) {
        // A sale missing from the map gets an empty list here, which the fallback below then
        // fills.
        std::vector<domain::SalePayment>& lines = payments[id];
        // A sale stored without payment lines reads back with its made-up one.
        if (lines.empty()) lines = saleRepo(*s_).Get(ctx, id).Payments;
        netOut(rows, lines, domain::NetPayments(lines, returns[id]));
    }
    return rows;
}

std::vector<domain::ProductProfit> reportRepo::SalesByProduct(const Context& ctx, int64_t start,
                                                              int64_t end) {
    std::vector<domain::ProductProfit> out;
    for (db::SaleItemsByProductRow& r : withMapErr([&] {
             return s_->q().SaleItemsByProduct(ctx, {s_->tenant(), start, end});
         })) {
        // ProfitCents and MarginBp keep their defaults. Costed sales are summed apart from all
        // sales, so a margin can leave the uncosted lines out.
        domain::ProductProfit p;
        p.ProductId = std::move(r.ProductID);
        p.Name = std::move(r.ProductName);
        p.Unit = std::move(r.Unit);
        p.QuantityMilli = r.QuantityMilli;
        p.SalesCents = r.SalesCents;
        p.CostedSalesCents = r.CostedSalesCents;
        p.CostCents = r.CostCents;
        p.Lines = r.Lines;
        p.UncostedLines = r.UncostedLines;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<domain::Sale> reportRepo::SalesForExport(const Context& ctx, int64_t start, int64_t end) {
    // The statement pushes its rows into the sink that readSales hands over.
    return readSales(ctx, *s_, [&](const RowSink<db::GetSaleRow>& each) {
        s_->q().ListSalesForExport(ctx, {s_->tenant(), start, end}, each);
    });
}

SalesTotalsResult reportRepo::SalesTotals(const Context& ctx, int64_t start, int64_t end) {
    const db::SalesTotalsRow r = withMapErr([&] {
        return s_->q().SalesTotals(ctx, {s_->tenant(), start, end});
    });
    return {r.Sales, r.TotalCents};
}

// Counts sales, not lines: a sale with one uncosted line among three adds 1.
int64_t reportRepo::UncostedSales(const Context& ctx, int64_t start, int64_t end) {
    return withMapErr([&] { return s_->q().CountUncostedSales(ctx, {s_->tenant(), start, end}); });
}

std::vector<ValuedMove> reportRepo::ValuedMoves(const Context& ctx, int64_t start, int64_t end) {
    std::vector<ValuedMove> out;
    for (db::ListValuedStockMovementsRow& r : withMapErr([&] {
             return s_->q().ListValuedStockMovements(ctx, {s_->tenant(), start, end});
         })) {
        // A move without a unit cost is passed on with the cost empty, not valued at zero.
        out.push_back({std::move(r.Kind), r.DeltaMilli, r.UnitCostCents});
    }
    return out;
}

}  // namespace qv::store::sqlite
