/*
 * Stores the returns of sales and reads them back by sale, by cash session or page by page. Create
 * writes a return and its lines in one transaction. The list methods read the returns first and
 * their lines with a second statement, then attach each line through a map from return id to the
 * element in the result. That map holds pointers into the result vector, so it is built only once
 * the vector is complete.
 */
#include "store/sqlite/returns.hpp"

#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"
#include "store/sqlite/sales.hpp"

namespace qv::store::sqlite {

namespace {

// Moves the strings out of the row, which must not be read for them afterwards. A null customer or
// cash session becomes an empty string. User and Items are left for the caller to fill.
domain::SaleReturn returnOf(db::SaleReturn& r) {
    domain::SaleReturn out;
    out.Id = std::move(r.ID);
    out.SaleId = std::move(r.SaleID);
    out.Folio = r.Folio;
    out.UserId = std::move(r.UserID);
    out.CreatedAt = r.CreatedAt;
    out.RefundKind = std::move(r.RefundKind);
    out.CustomerId = orEmpty(r.CustomerID);
    out.CashSessionId = orEmpty(r.CashSessionID);
    out.TotalCents = r.TotalCents;
    out.CashCents = r.CashCents;
    out.AccountCents = r.AccountCents;
    return out;
}

// A null pack count becomes 0, the reverse of what Create stores. The product name, unit and
// presentation name stay empty; only ListBySale fills them in.
domain::SaleReturnItem lineOf(const db::SaleReturnItem& i) {
    domain::SaleReturnItem out;
    out.SaleItemId = i.SaleItemID;
    out.QuantityMilli = i.QuantityMilli;
    out.AmountCents = i.AmountCents;
    out.PresentationCount = i.PresentationCount.value_or(0);
    return out;
}

// Where each return of a list sits, by id.
std::unordered_map<std::string, domain::SaleReturn*> byId(std::vector<domain::SaleReturn>& returns) {
    std::unordered_map<std::string, domain::SaleReturn*> out;
    // The pointers hold only while `returns` neither grows nor moves its elements.
    for (domain::SaleReturn& r : returns) out.emplace(r.Id, &r);
    return out;
}

}  // namespace

std::string saleReturnRepo::Create(const Context& ctx, const NewSaleReturnRecord& r) {
    // Joins the caller's transaction; alone it would still write the return whole.
    return withMapErr([&] {
        return writeTx(ctx, *s_, [&](Store& tx) {
            std::string id = newID();
            // The return goes in before its lines, which carry its id. The folio is written as the
            // record brings it; Create does not ask NextFolio itself.
            tx.q().CreateSaleReturn(
                ctx, {id, tx.tenant(), r.SaleId, r.Folio, r.UserId, r.CreatedAt, r.RefundKind,
                      nullIfEmpty(r.CustomerId), nullIfEmpty(r.CashSessionId), r.TotalCents, r.CashCents,
                      r.AccountCents});
            for (const NewSaleReturnItemRecord& item : r.Items) {
                // A count of 0 means no packs and is stored as null.
                NullInt64 packs;
                if (item.PresentationCount != 0) packs = item.PresentationCount;
                tx.q().CreateSaleReturnItem(ctx, {newID(), tx.tenant(), id, item.SaleItemId,
                                                  item.QuantityMilli, item.AmountCents, packs});
            }
            return id;
        });
    });
}

std::vector<domain::SaleReturn> saleReturnRepo::ListBySale(const Context& ctx, std::string_view saleId) {
    std::vector<db::ListSaleReturnsBySaleRow> rows = withMapErr([&] {
        return s_->q().ListSaleReturnsBySale(ctx, {s_->tenant(), std::string(saleId)});
    });
    // A sale without returns ends here, so neither the lines nor the sale itself are read.
    if (rows.empty()) return {};
    std::vector<db::SaleReturnItem> lines = withMapErr([&] {
        return s_->q().ListSaleReturnItemsBySale(ctx, {s_->tenant(), std::string(saleId)});
    });
    // The lines are named from the sale as it was sold.
    const domain::Sale sale = saleRepo(*s_).Get(ctx, saleId);
    // Points into `sale`, which has to stay alive and unchanged until the lines are named below.
    std::unordered_map<std::string, const domain::SaleItem*> saleLines;
    for (const domain::SaleItem& item : sale.Items) saleLines.emplace(item.Id, &item);

    std::vector<domain::SaleReturn> out;
    out.reserve(rows.size());
    for (db::ListSaleReturnsBySaleRow& row : rows) {
        out.push_back(returnOf(row.SaleReturn));
        // The user's name comes from the joined row, as the return itself holds only the user's
        // id.
        out.back().User = std::move(row.UserName);
    }
    auto returns = byId(out);
    for (const db::SaleReturnItem& line : lines) {
        auto r = returns.find(line.ReturnID);
        if (r == returns.end()) continue;
        domain::SaleReturnItem item = lineOf(line);
        // A line whose sold item is not found is still listed, just without names.
        if (auto sold = saleLines.find(line.SaleItemID); sold != saleLines.end()) {
            item.ProductName = sold->second->ProductName;
            item.Unit = sold->second->Unit;
            item.PresentationName = sold->second->PresentationName;
        }
        r->second->Items.push_back(std::move(item));
    }
    return out;
}

std::vector<domain::SaleReturn> saleReturnRepo::ListByCashSession(const Context& ctx,
                                                                  std::string_view cashSessionId) {
    // The session of a return can be null, so the parameter has the nullable type; an empty id is
    // passed as an empty string, not as null.
    const NullString session = std::string(cashSessionId);
    std::vector<db::SaleReturn> rows = withMapErr([&] {
        return s_->q().ListSaleReturnsForCashSession(ctx, {s_->tenant(), session});
    });
    std::vector<db::SaleReturnItem> lines = withMapErr([&] {
        return s_->q().ListSaleReturnItemsForCashSession(ctx, {s_->tenant(), session});
    });
    std::vector<domain::SaleReturn> out;
    out.reserve(rows.size());
    // Unlike in ListBySale, the user's name is not filled in, nor are the names of the lines.
    for (db::SaleReturn& row : rows) out.push_back(returnOf(row));
    // Only returns of the session's own sales have lines here: one paid out
    // of this drawer for another session's sale is listed without them.
    auto returns = byId(out);
    for (const db::SaleReturnItem& line : lines) {
        auto r = returns.find(line.ReturnID);
        if (r != returns.end()) r->second->Items.push_back(lineOf(line));
    }
    return out;
}

std::vector<SaleReturnPageRow> saleReturnRepo::ListPage(const Context& ctx, int64_t start, int64_t end,
                                                        int64_t afterFolio, int64_t limit) {
    // SQLite reads a negative limit as none.
    if (limit < 0) return {};
    // One row more than asked tells the caller that more follow.
    const int64_t fetch = limit < std::numeric_limits<int64_t>::max() ? limit + 1 : limit;
    // With a limit of 2 this asks for 3 rows. At the largest int64 value the limit is used as it
    // is, since adding 1 would overflow.
    std::vector<db::ListSaleReturnsPageRow> rows = withMapErr([&] {
        return s_->q().ListSaleReturnsPage(ctx, {s_->tenant(), start, end, afterFolio, fetch});
    });
    std::vector<SaleReturnPageRow> out;
    out.reserve(rows.size());
    std::vector<std::string> ids;
    std::unordered_map<std::string, SaleReturnPageRow*> pageRows;
    for (db::ListSaleReturnsPageRow& row : rows) {
        db::SaleReturn& r = row.SaleReturn;
        SaleReturnPageRow p;
        p.ReturnId = std::move(r.ID);
        p.SaleId = std::move(r.SaleID);
        p.UserId = std::move(r.UserID);
        p.Folio = r.Folio;
        p.SaleFolio = row.SaleFolio;
        p.CreatedAt = r.CreatedAt;
        p.RefundKind = std::move(r.RefundKind);
        // Customer and session are passed on as read, so null stays null here instead of turning
        // into an empty string.
        p.CustomerId = std::move(r.CustomerID);
        p.CashSessionId = std::move(r.CashSessionID);
        p.TotalCents = r.TotalCents;
        p.CashCents = r.CashCents;
        p.AccountCents = r.AccountCents;
        out.push_back(std::move(p));
    }
    // Only the rows within the limit get their lines; the extra one stays in the result without
    // any, as a sign that more follow. This loop is separate from the one above because pointers
    // into `out` may be taken only after the last push_back.
    for (std::size_t i = 0; i < out.size() && static_cast<int64_t>(i) < limit; ++i) {
        ids.push_back(out[i].ReturnId);
        pageRows.emplace(out[i].ReturnId, &out[i]);
    }
    // Reached when nothing matched, or with a limit of 0, where `out` may still hold the one extra
    // row.
    if (ids.empty()) return out;
    std::vector<db::ListSaleReturnItemsByReturnsRow> lines = withMapErr([&] {
        return s_->q().ListSaleReturnItemsByReturns(ctx, {s_->tenant(), ids});
    });
    for (db::ListSaleReturnItemsByReturnsRow& line : lines) {
        auto r = pageRows.find(line.ReturnID);
        if (r == pageRows.end()) continue;
        r->second->Items.push_back({std::move(line.SaleItemID), std::move(line.ProductID), line.QuantityMilli,
                                    line.AmountCents, line.PresentationCount});
    }
    return out;
}

// Gives the number for the caller to put in the record that Create writes.
int64_t saleReturnRepo::NextFolio(const Context& ctx) {
    return withMapErr([&] { return s_->q().NextSaleReturnFolio(ctx, s_->tenant()); });
}

}  // namespace qv::store::sqlite
