/*
 * Writes a sale with its payment lines, items and kit components in one transaction, and rebuilds
 * whole sales from joined rows. Reads by id, folio, range, session, user or page pass their
 * statement to readSales, which folds adjacent rows into sales and then adds payment lines,
 * components and returned sums with one lookup each over the sales' ids. Statements are bound to
 * the tenant of the Store, which the repository holds by pointer and so must not outlive. Database
 * errors pass through withMapErr, and marks that change no row are reported by requireRow.
 */
#include "store/sqlite/sales.hpp"

#include <unordered_map>
#include <utility>

#include "domain/cash.hpp"
#include "store/errors.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/repo.hpp"

namespace qv::store::sqlite {

namespace {

// The payment line of a record stored without any: the record's method (cash
// when it names none) for the whole total, with the paid amount as tendered
// cash when it covers the total.
NewSalePaymentRecord soleLine(const NewSaleRecord& sale) {
    NewSalePaymentRecord line;
    line.Method = sale.PaymentMethod.empty() ? std::string(domain::PaymentCash) : sale.PaymentMethod;
    line.AmountCents = sale.TotalCents;
    // Total 42'000 with 50'000 paid in cash gives a tendered 50'000; with 30'000 paid, or by card,
    // the line carries no tendered cash.
    if (line.Method == domain::PaymentCash && sale.PaidCents >= sale.TotalCents) {
        line.TenderedCents = sale.PaidCents;
    }
    return line;
}

// The same for a stored sale without payment rows, from its own columns.
domain::SalePayment madeUpLine(const domain::Sale& sale, const std::string& storedMethod) {
    domain::SalePayment line{storedMethod, sale.TotalCents, 0};
    if (storedMethod == domain::PaymentCash && sale.PaidCents > 0 && sale.PaidCents >= sale.TotalCents) {
        line.TenderedCents = sale.PaidCents;
    }
    return line;
}

// One sale of a result: the first row's sale columns.
domain::Sale saleOf(db::GetSaleRow& row) {
    // The strings are moved out of the row, so its sale columns must not be read afterwards;
    // row.SaleItem is left intact for itemOf.
    db::Sale& s = row.Sale;
    domain::Sale out;
    out.Id = std::move(s.ID);
    out.Folio = s.Folio;
    out.UserId = std::move(s.UserID);
    out.User = std::move(row.UserName);
    out.CreatedAt = s.CreatedAt;
    out.TotalCents = s.TotalCents;
    out.PaidCents = s.PaidCents;
    out.PaymentMethod = std::move(s.PaymentMethod);
    out.CashSessionId = orEmpty(s.CashSessionID);
    out.CustomerId = orEmpty(s.CustomerID);
    out.CustomerName = std::move(row.CustomerName);
    out.PrintedAt = s.PrintedAt;
    if (s.VoidedAt) {
        out.VoidedAt = s.VoidedAt;
        out.VoidedBy = orEmpty(s.VoidedBy);
    }
    return out;
}

// Takes over the line's strings and turns NULL ids into empty ones. Components and returned sums
// are left for readSales to fill in.
domain::SaleItem itemOf(db::SaleItem& i) {
    domain::SaleItem out;
    out.Id = std::move(i.ID);
    out.ProductId = orEmpty(i.ProductID);
    out.ProductName = std::move(i.ProductName);
    out.UnitPriceCents = i.UnitPriceCents;
    out.Unit = std::move(i.Unit);
    out.QuantityMilli = i.QuantityMilli;
    out.SubtotalCents = i.SubtotalCents;
    out.PresentationId = orEmpty(i.PresentationID);
    out.PresentationName = std::move(i.PresentationName);
    out.PresentationCount = i.PresentationCount;
    out.UnitCostCents = i.UnitCostCents;
    out.CostCents = i.CostCents;
    return out;
}

// The rows of a read of whole sales (one per sale line, a sale's rows
// adjacent) as sales in the rows' order, not yet complete.
std::vector<domain::Sale> groupSales(const SaleRowsRead& read) {
    std::vector<domain::Sale> sales;
    withMapErr([&] {
        read([&](db::GetSaleRow&& row) {
            // Compares with the last sale alone, so rows ordered A, B, A would make sale A twice.
            // The test comes before saleOf, which moves the id away.
            if (sales.empty() || sales.back().Id != row.Sale.ID) sales.push_back(saleOf(row));
            sales.back().Items.push_back(itemOf(row.SaleItem));
        });
    });
    return sales;
}

// A read of rows held whole, for the reads of one sale.
SaleRowsRead fromRows(std::vector<db::GetSaleRow> rows) {
    // Hands the rows out by move, so the result can be run just once with its rows intact.
    return [rows = std::move(rows)](const RowSink<db::GetSaleRow>& each) mutable {
        for (db::GetSaleRow& row : rows) each(std::move(row));
    };
}

domain::Sale only(std::vector<domain::Sale> sales) {
    if (sales.empty()) throw base::Error(ErrNotFound);
    return std::move(sales.front());
}

}  // namespace

// Keeps a pointer to the best line so far and replaces it on a larger amount or, on a tie, a
// better rank. Full ties change nothing, so the earlier line stays. Transfer 10'000 then card
// 10'000 gives card.
std::string summaryPaymentMethod(const std::vector<NewSalePaymentRecord>& payments) {
    const NewSalePaymentRecord* best = nullptr;
    for (const NewSalePaymentRecord& p : payments) {
        if (p.Method == domain::PaymentWallet) continue;
        // Wallet lines are skipped, so the ranks left are cash, card,
        // transfer and everything else.
        if (best == nullptr || p.AmountCents > best->AmountCents ||
            (p.AmountCents == best->AmountCents &&
             domain::SalePaymentRank(p.Method) < domain::SalePaymentRank(best->Method))) {
            best = &p;
        }
    }
    // No line is chosen when there are none or just wallet lines; a chosen line with an empty
    // method also counts as cash.
    if (best == nullptr || best->Method.empty()) return std::string(domain::PaymentCash);
    return best->Method;
}

std::unordered_map<std::string, std::vector<domain::SalePayment>> salePayments(
    const Context& ctx, const Store& s, const std::vector<std::string>& saleIds) {
    std::unordered_map<std::string, std::vector<domain::SalePayment>> out;
    for (db::SalePayment& p : withMapErr([&] {
             return s.q().ListSalePaymentsBySales(ctx, {s.tenant(), saleIds});
         })) {
        // Lines are appended as the statement returns them, so the method order comes from the
        // query. A NULL tendered amount reads as 0.
        out[p.SaleID].push_back({std::move(p.Method), p.AmountCents, p.TenderedCents.value_or(0)});
    }
    return out;
}

std::vector<domain::Sale> readSales(const Context& ctx, const Store& s, const SaleRowsRead& read) {
    std::vector<domain::Sale> sales = groupSales(read);
    if (sales.empty()) return sales;
    std::vector<std::string> ids;
    ids.reserve(sales.size());
    // Points into the Items vectors of `sales`, so neither those vectors nor `sales` may grow,
    // shrink or be reordered until the last lookup is done.
    std::unordered_map<std::string, domain::SaleItem*> items;
    for (domain::Sale& sale : sales) {
        ids.push_back(sale.Id);
        for (domain::SaleItem& item : sale.Items) items.emplace(item.Id, &item);
    }

    std::unordered_map<std::string, std::vector<domain::SalePayment>> payments = salePayments(ctx, s, ids);
    for (domain::Sale& sale : sales) {
        auto lines = payments.find(sale.Id);
        // PaymentMethod still holds the stored summary method here.
        if (lines == payments.end()) {
            sale.Payments = {madeUpLine(sale, sale.PaymentMethod)};
        } else {
            sale.Payments = std::move(lines->second);
        }
        // This must come after the line is made up: the stored method, such as cash for a sale
        // paid by cash and card, is replaced by the shown one, here mixed.
        sale.PaymentMethod = domain::ShownPaymentMethod(sale.Payments, sale.PaymentMethod);
    }

    std::vector<db::ListSaleItemComponentsBySalesRow> components = withMapErr([&] {
        return s.q().ListSaleItemComponentsBySales(ctx, {s.tenant(), ids});
    });
    for (db::ListSaleItemComponentsBySalesRow& c : components) {
        auto item = items.find(c.SaleItemID);
        if (item == items.end()) continue;
        item->second->Components.push_back({orEmpty(c.ComponentID), std::move(c.ComponentName),
                                            std::move(c.Unit), c.QuantityMilli, c.UnitCostCents});
    }

    std::vector<db::SumReturnedBySalesRow> returned = withMapErr([&] {
        return s.q().SumReturnedBySales(ctx, {s.tenant(), ids});
    });
    // A line without a row here has had nothing returned and keeps its zero sums.
    for (const db::SumReturnedBySalesRow& r : returned) {
        auto item = items.find(r.SaleItemID);
        if (item == items.end()) continue;
        item->second->ReturnedMilli = r.ReturnedMilli;
        item->second->ReturnedCents = r.ReturnedCents;
        item->second->ReturnedPresentationCount = r.ReturnedCount;
    }
    return sales;
}

// Works on a copy of the payment lines, since a sale given without any gets one made up. Returns
// the new sale's id; a failure part way takes back the rows written before it.
std::string saleRepo::Create(const Context& ctx, const NewSaleRecord& sale) {
    std::vector<NewSalePaymentRecord> payments = sale.Payments;
    if (payments.empty()) payments.push_back(soleLine(sale));
    const std::string method = summaryPaymentMethod(payments);
    // Joins the caller's transaction; alone it would still write the sale whole.
    return withMapErr([&] {
        return writeTx(ctx, *s_, [&](Store& tx) {
            // Statements must go through tx, not s_, to be part of the transaction.
            const db::Queries& q = tx.q();
            std::string id = newID();
            q.CreateSale(
                ctx, {id, tx.tenant(), sale.UserId, sale.CreatedAt, sale.TotalCents, sale.Folio,
                      sale.PaidCents, nullIfEmpty(sale.CashSessionId), method, nullIfEmpty(sale.CustomerId)});
            for (const NewSalePaymentRecord& p : payments) {
                NullInt64 tendered;
                // Tendered cash stays NULL on other methods and when it is 0, so a card line given
                // with a tendered amount loses it.
                if (p.Method == domain::PaymentCash && p.TenderedCents > 0) tendered = p.TenderedCents;
                q.CreateSalePayment(ctx, {newID(), tx.tenant(), id, p.Method, p.AmountCents, tendered});
            }
            // Lines count from 1 in the order given, and components count from 1 again within each
            // line.
            int64_t line = 0;
            for (const NewSaleItemRecord& item : sale.Items) {
                std::string itemId = newID();
                q.CreateSaleItem(
                    ctx, {itemId, tx.tenant(), id, ++line, nullIfEmpty(item.ProductId), item.ProductName,
                          item.UnitPriceCents, item.Unit, item.QuantityMilli, item.SubtotalCents,
                          nullIfEmpty(item.PresentationId), item.PresentationName, item.PresentationCount,
                          item.UnitCostCents, item.CostCents});
                int64_t componentLine = 0;
                for (const NewSaleItemComponentRecord& c : item.Components) {
                    q.CreateSaleItemComponent(
                        ctx, {tx.tenant(), itemId, ++componentLine, nullIfEmpty(c.ComponentId),
                              c.ComponentName, c.Unit, c.QuantityMilli, c.UnitCostCents});
                }
            }
            return id;
        });
    });
}

domain::Sale saleRepo::Get(const Context& ctx, std::string_view id) {
    auto rows = withMapErr([&] { return s_->q().GetSale(ctx, {s_->tenant(), std::string(id)}); });
    return only(readSales(ctx, *s_, fromRows(std::move(rows))));
}

domain::Sale saleRepo::GetByFolio(const Context& ctx, int64_t folio) {
    auto rows = withMapErr([&] { return s_->q().GetSaleByFolio(ctx, {s_->tenant(), folio}); });
    return only(readSales(ctx, *s_, fromRows(std::move(rows))));
}

// Takes sales from `start` up to but not including `end`, ordered by time and then id.
std::vector<domain::Sale> saleRepo::ListByRange(const Context& ctx, int64_t start, int64_t end) {
    return readSales(ctx, *s_, [&](const RowSink<db::GetSaleRow>& each) {
        s_->q().ListSalesByRange(ctx, {s_->tenant(), start, end}, each);
    });
}

std::vector<domain::Sale> saleRepo::ListBySession(const Context& ctx, std::string_view cashSessionId) {
    return readSales(ctx, *s_, [&](const RowSink<db::GetSaleRow>& each) {
        s_->q().ListSalesBySession(ctx, {s_->tenant(), std::string(cashSessionId)}, each);
    });
}

std::vector<domain::Sale> saleRepo::ListByUser(const Context& ctx, std::string_view userId) {
    return readSales(ctx, *s_, [&](const RowSink<db::GetSaleRow>& each) {
        s_->q().ListSalesByUser(ctx, {s_->tenant(), std::string(userId)}, each);
    });
}

// Pages by folio after `afterFolio`, which is excluded. The limit counts sales, not rows, so
// two-line sales with limit 2 still come as two whole sales.
std::vector<domain::Sale> saleRepo::ListPage(const Context& ctx, int64_t start, int64_t end,
                                             int64_t afterFolio, int64_t limit) {
    return readSales(ctx, *s_, [&](const RowSink<db::GetSaleRow>& each) {
        s_->q().ListSalesPage(ctx, {s_->tenant(), start, end, afterFolio, limit}, each);
    });
}

std::map<std::string, std::vector<SaleMovementDraws>> saleRepo::ListMovementDraws(
    const Context& ctx, const std::vector<std::string>& saleIds, int64_t from, int64_t to) {
    std::map<std::string, std::vector<SaleMovementDraws>> out;
    if (saleIds.empty()) return out;
    std::vector<db::ListSaleMovementDrawsRow> rows = withMapErr([&] {
        return s_->q().ListSaleMovementDraws(
            ctx, {s_->tenant(), from, to, std::vector<NullString>(saleIds.begin(), saleIds.end())});
    });
    for (db::ListSaleMovementDrawsRow& r : rows) {
        std::vector<SaleMovementDraws>& moves = out[r.SaleID];
        // Looks at the sale's last movement alone, so one movement's rows must follow each other
        // within its sale.
        if (moves.empty() || moves.back().MovementId != r.MovementID) {
            moves.push_back({r.MovementID, std::move(r.ProductID), {}});
        }
        // A movement without draws comes as one row without draw columns.
        if (r.DrawQuantityMilli) {
            moves.back().Draws.push_back(
                {std::move(r.DrawProviderID), *r.DrawQuantityMilli, r.DrawReturnedMilli.value_or(0)});
        }
    }
    return out;
}

// The first printing time stays: a reprint succeeds without changing it, while an unknown sale is
// ErrNotFound.
void saleRepo::MarkPrinted(const Context& ctx, std::string_view id, int64_t at) {
    requireRow(withMapErr([&] { return s_->q().MarkSalePrinted(ctx, {at, s_->tenant(), std::string(id)}); }));
}

// One past the tenant's largest folio, or 1 without sales. Nothing is reserved, so the caller must
// read it and create the sale in one write transaction.
int64_t saleRepo::NextFolio(const Context& ctx) {
    return withMapErr([&] { return s_->q().NextSaleFolio(ctx, s_->tenant()); });
}

// Works once per sale: an unknown sale and one that already has a customer both change no row and
// report ErrNotFound.
void saleRepo::SetCustomer(const Context& ctx, std::string_view id, std::string_view customerId) {
    requireRow(withMapErr([&] {
        return s_->q().SetSaleCustomer(ctx, {std::string(customerId), s_->tenant(), std::string(id)});
    }));
}

// A second void reports ErrNotFound like an unknown sale, and the first time and user stay.
void saleRepo::Void(const Context& ctx, std::string_view id, std::string_view voidedBy, int64_t at) {
    requireRow(withMapErr([&] {
        return s_->q().VoidSale(ctx, {at, std::string(voidedBy), s_->tenant(), std::string(id)});
    }));
}

// Looks a key up under its own user, exact in case, and gives nullopt when it is not held.
std::optional<SaleKeyRecord> saleRepo::FindKey(const Context& ctx, std::string_view userId,
                                               std::string_view key) {
    std::optional<db::SaleIdempotencyKey> row = withMapErr([&] {
        return s_->q().GetSaleIdempotencyKey(ctx, {s_->tenant(), std::string(userId), std::string(key)});
    });
    if (!row) return std::nullopt;
    return SaleKeyRecord{std::move(row->UserID), std::move(row->IdemKey), std::move(row->ReqHash),
                         std::move(row->SaleID), row->CreatedAt};
}

// The sale and the user must be stored already, or the insert fails with ErrForeignKeyViolation; a
// key the user already holds is ErrConflict.
void saleRepo::AddKey(const Context& ctx, const SaleKeyRecord& key) {
    withMapErr([&] {
        s_->q().CreateSaleIdempotencyKey(
            ctx, {s_->tenant(), key.UserId, key.Key, key.RequestHash, key.SaleId, key.CreatedAt});
    });
}

// Drops keys made strictly before `at` and returns how many went: of keys made at 100 and 200, a
// limit of 200 drops one.
int64_t saleRepo::PurgeKeysBefore(const Context& ctx, int64_t at) {
    return withMapErr([&] { return s_->q().PurgeSaleIdempotencyKeys(ctx, s_->tenant(), at); });
}

}  // namespace qv::store::sqlite
