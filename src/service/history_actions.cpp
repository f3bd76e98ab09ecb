// The sales, their costs and their returns as extensions read them.

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "base/errors.hpp"
#include "service/errors.hpp"
#include "service/events.hpp"
#include "service/history.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kSalesFailed = "No se pudo obtener las ventas.";
constexpr std::string_view kCostsFailed = "No se pudieron obtener los costos de las ventas.";
constexpr std::string_view kReturnsFailed = "No se pudieron obtener las devoluciones de ventas.";

const domain::Error ErrSaleNotFound = domain::NotFound("sale-not-found", "La venta no existe.");
const domain::Error ErrNegativeAfter =
    domain::BadRequest("invalid-request", "El campo after no puede ser negativo.");

// Copies the draws in their stored order; a move without draws gives an empty list.
std::vector<domain::ActionSaleCostDraw> drawsOf(const store::SaleMovementDraws& move) {
    std::vector<domain::ActionSaleCostDraw> out;
    out.reserve(move.Draws.size());
    for (const store::SaleDraw& d : move.Draws)
        out.push_back({d.ProviderId, d.QuantityMilli, d.ReturnedMilli});
    return out;
}

}  // namespace

// The filter's three ways of selecting exclude each other and are tried in this order: ids, then
// folio, then the period. With ids present, the folio, period and limit are ignored. Only the
// period branch can set `next`, so a selection by ids or folio is always a single page.
actionSales actionSalesPage(const Context& ctx, store::Store& st, const domain::ActionSaleFilter& f) {
    actionSales out;
    if (!f.Ids.empty()) {
        std::set<std::string, std::less<>> seen;
        for (const std::string& id : f.Ids) {
            // The set's insert reports a repeated id, which is dropped before it costs a read or
            // shows the sale twice.
            if (!seen.insert(id).second) continue;
            try {
                out.sales.push_back(st.Sales()->Get(ctx, id));
            } catch (const base::Error& e) {
                // An id without a sale is left out, so the result can be shorter than the ids
                // asked for. Any other error ends the whole selection.
                if (!base::Is(e, store::ErrNotFound)) throw;
            }
        }
        // The sales were read in the order of the caller's ids, so they are put in folio order
        // here.
        std::sort(out.sales.begin(), out.sales.end(),
                  [](const domain::Sale& a, const domain::Sale& b) { return a.Folio < b.Folio; });
        return out;
    }
    if (f.Folio > 0) {
        try {
            out.sales.push_back(st.Sales()->GetByFolio(ctx, f.Folio));
        } catch (const base::Error& e) {
            // An unknown folio gives an empty list, not an error.
            if (!base::Is(e, store::ErrNotFound)) throw;
        }
        return out;
    }
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    // One sale more than the page is requested to learn whether another page follows. With a limit
    // of 50, 51 are requested: if 51 come back the page is cut to 50 and gets a `next`; if 50 or
    // fewer come back, `next` stays empty and this is the last page.
    out.sales = st.Sales()->ListPage(ctx, f.From, f.To, f.After, limit + 1);
    if (static_cast<int64_t>(out.sales.size()) > limit) {
        out.sales.resize(static_cast<size_t>(limit));
        // Taken after the cut, so it is the folio of the last sale kept. The folio of the extra
        // sale would make the following page, which starts after it, skip that sale.
        out.next = out.sales.back().Folio;
    }
    return out;
}

std::map<std::string, std::string> actionExternalIDs(const Context& ctx, store::Store& st,
                                                     const std::vector<domain::Sale>& sales) {
    std::map<std::string, std::string> out;
    for (const domain::Sale& sale : sales) {
        for (const domain::SaleItem& item : sale.Items) {
            // The result doubles as the record of what was read, so a product sold on many lines
            // is read once. Lines without a product id get no entry.
            if (item.ProductId.empty() || out.contains(item.ProductId)) continue;
            try {
                out[item.ProductId] = st.Products()->Get(ctx, item.ProductId).ExternalId;
            } catch (const base::Error& e) {
                if (!base::Is(e, store::ErrNotFound)) throw;
                // Storing the empty id also keeps a deleted product from being read again for its
                // next line.
                out[item.ProductId] = "";
            }
        }
    }
    return out;
}

// The common fields come from saleCompletedData, so a sale read here carries the same values as
// that payload. The status and the void time are added from the sale itself. `d` is a local copy,
// which is why its strings and lists can be moved out.
domain::ActionSale actionSale(const domain::Sale& sale,
                              const std::map<std::string, std::string>& externalIds) {
    domain::SaleCompletedData d = saleCompletedData(sale, externalIds);
    domain::ActionSale out;
    out.SaleId = std::move(d.SaleId);
    out.Folio = d.Folio;
    out.CreatedAt = d.CreatedAt;
    out.UserId = std::move(d.UserId);
    out.User = std::move(d.User);
    out.CashSessionId = std::move(d.CashSessionId);
    out.CustomerId = std::move(d.CustomerId);
    out.CustomerName = std::move(d.CustomerName);
    out.PaymentMethod = std::move(d.PaymentMethod);
    out.Payments = std::move(d.Payments);
    out.TotalCents = d.TotalCents;
    out.PaidCents = d.PaidCents;
    out.Status = sale.VoidedAt ? "voided" : "completed";
    out.VoidedAt = sale.VoidedAt;
    out.Items = std::move(d.Items);
    return out;
}

// Lines and moves are walked together, so both must keep their order. With lines A, B and moves A,
// B each line gets its own draws. With lines A, B and the single move B, A gets none, the head
// stays, and B takes it. With moves X, A and the single line A, the head X never matches and A
// gets no draws. Two lines of one product take its moves one after the other.
domain::ActionSaleCost actionSaleCost(const std::vector<store::SaleMovementDraws>& moves,
                                      const domain::Sale& sale) {
    domain::ActionSaleCost out;
    out.SaleId = sale.Id;
    out.Folio = sale.Folio;
    size_t head = 0;
    // The head's draws when it is for `productId`, which then leaves the queue.
    auto take = [&](const std::string& productId) {
        if (productId.empty() || head >= moves.size() || moves[head].ProductId != productId) {
            return std::vector<domain::ActionSaleCostDraw>{};
        }
        // The head advances only here, on a match; a line that finds nothing leaves the queue as
        // it was for the next one.
        return drawsOf(moves[head++]);
    };
    out.Items.reserve(sale.Items.size());
    for (const domain::SaleItem& item : sale.Items) {
        domain::ActionSaleCostItem line;
        line.SaleItemId = item.Id;
        line.ProductId = item.ProductId;
        line.QuantityMilli = item.QuantityMilli;
        line.UnitCostCents = item.UnitCostCents;
        line.CostCents = item.CostCents;
        // A kit's draws hang from its components, each taking from the same queue in turn, and the
        // kit's own line keeps an empty list.
        if (item.Components.empty()) {
            line.Draws = take(item.ProductId);
        } else {
            for (const domain::SaleItemComponent& c : item.Components) {
                line.Components.push_back(
                    {c.ComponentId, c.QuantityMilli, c.UnitCostCents, take(c.ComponentId)});
            }
        }
        out.Items.push_back(std::move(line));
    }
    return out;
}

domain::ActionSalesPage HistoryModule::ActionList(const Context& ctx,
                                                  const domain::ActionSaleFilter& filter) {
    domain::ActionSalesPage page;
    guarded(kSalesFailed, [&] {
        // The sales and the external ids of their products are read in one transaction, through
        // `tx` and not `st_`.
        st_.WithTx(ctx, [&](store::Store& tx) {
            actionSales selected = actionSalesPage(ctx, tx, filter);
            const std::map<std::string, std::string> ids = actionExternalIDs(ctx, tx, selected.sales);
            page.Data.reserve(selected.sales.size());
            for (const domain::Sale& sale : selected.sales) page.Data.push_back(actionSale(sale, ids));
            page.Next = selected.next;
        });
    });
    return page;
}

domain::ActionSale HistoryModule::ActionGet(const Context& ctx, std::string_view saleId) {
    // Asking for one missing sale is an error here, unlike in the lists, where it is just left
    // out.
    const domain::Sale sale = storeCall(kSalesFailed, {{store::ErrNotFound, ErrSaleNotFound}},
                                        [&] { return st_.Sales()->Get(ctx, saleId); });
    const auto ids = guarded(kSalesFailed, [&] { return actionExternalIDs(ctx, st_, {sale}); });
    return actionSale(sale, ids);
}

domain::ActionSaleCostsPage HistoryModule::ActionCostsList(const Context& ctx,
                                                           const domain::ActionSaleFilter& filter) {
    domain::ActionSaleCostsPage page;
    guarded(kCostsFailed, [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            actionSales selected = actionSalesPage(ctx, tx, filter);
            page.Next = selected.next;
            // Nothing to cost, and front() below needs at least one sale.
            if (selected.sales.empty()) return;
            std::vector<std::string> ids;
            ids.reserve(selected.sales.size());
            // The sales come in folio order, which need not be time order, so both ends of the
            // time range are searched for. Sales created at 500, 300 and 700 give 300 to 700.
            int64_t first = selected.sales.front().CreatedAt;
            int64_t last = first;
            for (const domain::Sale& sale : selected.sales) {
                ids.push_back(sale.Id);
                first = std::min(first, sale.CreatedAt);
                last = std::max(last, sale.CreatedAt);
            }
            const auto moves = tx.Sales()->ListMovementDraws(ctx, ids, first, last);
            const std::vector<store::SaleMovementDraws> none;
            page.Data.reserve(selected.sales.size());
            for (const domain::Sale& sale : selected.sales) {
                // A sale without recorded moves still gets its entry, with empty draws, so the
                // page has one entry per selected sale.
                auto found = moves.find(sale.Id);
                page.Data.push_back(actionSaleCost(found != moves.end() ? found->second : none, sale));
            }
        });
    });
    return page;
}

domain::ActionSaleReturnsPage HistoryModule::ActionReturnsList(const Context& ctx,
                                                               const domain::ActionSaleReturnFilter& f) {
    // The period, the cursor and the limit are checked in this order, before the store is read, so
    // the first wrong one decides the error.
    domain::CheckActionPeriod(f.From, f.To);
    if (f.After < 0) throw ErrNegativeAfter;
    if (f.Limit < 0) throw domain::ErrActionNegativeLimit;
    const int64_t limit = domain::ActionPageLimit(f.Limit);
    std::vector<store::SaleReturnPageRow> rows = guarded(
        kReturnsFailed, [&] { return st_.SaleReturns()->ListPage(ctx, f.From, f.To, f.After, limit); });
    std::vector<domain::ActionSaleReturn> out;
    out.reserve(rows.size());
    // The rows are not const because their strings are moved into the result; `rows` must not be
    // read after this loop.
    for (store::SaleReturnPageRow& r : rows) {
        domain::ActionSaleReturn ret;
        ret.ReturnId = std::move(r.ReturnId);
        ret.Folio = r.Folio;
        ret.SaleId = std::move(r.SaleId);
        ret.SaleFolio = r.SaleFolio;
        ret.UserId = std::move(r.UserId);
        ret.CreatedAt = r.CreatedAt;
        ret.RefundKind = std::move(r.RefundKind);
        ret.CustomerId = std::move(r.CustomerId);
        ret.CashSessionId = std::move(r.CashSessionId);
        ret.TotalCents = r.TotalCents;
        ret.CashCents = r.CashCents;
        ret.AccountCents = r.AccountCents;
        for (store::SaleReturnPageItem& i : r.Items) {
            ret.Items.push_back({std::move(i.SaleItemId), std::move(i.ProductId), i.QuantityMilli,
                                 i.AmountCents, i.PresentationCount});
        }
        out.push_back(std::move(ret));
    }
    // The cursor is the folio of the return itself, not that of the sale it belongs to.
    return domain::MakeActionPage<int64_t>(std::move(out), limit,
                                           [](const domain::ActionSaleReturn& r) { return r.Folio; });
}

}  // namespace qv::service
