// Returns and voids of recorded sales.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/int128.hpp"
#include "domain/cash.hpp"
#include "domain/cash_sessions.hpp"
#include "domain/customers.hpp"
#include "domain/events.hpp"
#include "domain/saturate.hpp"
#include "domain/stock.hpp"
#include "domain/units.hpp"
#include "receipt/receipt.hpp"
#include "service/cash.hpp"
#include "service/checkout.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/errors.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// Bounds both a single line's amount and the total of a return, which keeps the sums far inside
// int64.
constexpr int64_t kMaxReturnCents = 10'000'000'000;
// Bounds quantities in thousandths, so 1'000'000 whole units, and also the number of packs.
constexpr int64_t kMaxReturnQuantity = 1'000'000'000;

constexpr std::string_view kReturnFailed = "No se pudo devolver la venta.";
constexpr std::string_view kListReturnsFailed = "No se pudieron obtener las devoluciones.";

// What the sale took in, by method.
struct salePaid {
    bool credit = false;  // something was charged to the customer's account
    int64_t cash = 0;
    int64_t credited = 0;
    int64_t wallet = 0;
};

salePaid paidOf(const domain::Sale& sale) {
    // Several payments by one method add up. Any other method is in none of the sums, so
    // splitRefund never returns that part as cash or credit.
    salePaid p;
    for (const domain::SalePayment& line : sale.Payments) {
        if (line.Method == domain::PaymentCash) p.cash += line.AmountCents;
        if (line.Method == domain::PaymentCredit) p.credited += line.AmountCents;
        if (line.Method == domain::PaymentWallet) p.wallet += line.AmountCents;
    }
    // A credit line of nothing charged nothing: the sale is not one to
    // give back to an account it may not even have.
    p.credit = p.credited > 0;
    return p;
}

// How the money of the return goes back, by the sale, the request and who asks.
std::string refundKind(const domain::Sale& sale, const salePaid& paid, const domain::ReturnRequest& request,
                       bool history) {
    const bool cash = request.RefundKind == domain::RefundCash;
    const bool account = request.RefundKind == domain::RefundAccount;
    // A sale charged to the account goes back there unless cash is asked for, and cash needs both
    // History and at least one cent of cash in the original payment.
    if (paid.credit) {
        if (!cash) return std::string(domain::RefundAccount);
        if (history && paid.cash >= 1) return std::string(domain::RefundCash);
        throw ErrRefundCreditCash;
    }
    // With a customer but no credit the account is still the default; here History alone is enough
    // for cash.
    if (!sale.CustomerId.empty()) {
        if (!cash) return std::string(domain::RefundAccount);
        if (history) return std::string(domain::RefundCash);
        throw ErrRefundCashForbidden;
    }
    // Without a customer on the sale, an account refund has to say whose account.
    if (account) {
        if (request.CustomerId.empty()) throw ErrRefundCustomerRequired;
        return std::string(domain::RefundAccount);
    }
    // Naming a customer implies an account refund, so naming one and asking for cash contradict
    // each other.
    if (!request.CustomerId.empty()) {
        if (cash) throw ErrCashRefundCustomer;
        return std::string(domain::RefundAccount);
    }
    return std::string(domain::RefundCash);
}

// One line of the return, checked against its sale line.
struct returnedLine {
    // Points into the sale's Items, so that sale must outlive this and its Items must not grow or
    // shrink meanwhile.
    const domain::SaleItem* line = nullptr;
    int64_t quantityMilli = 0;
    int64_t amountCents = 0;
    int64_t count = 0;  // packs; 0 when not a pack line
};

returnedLine checkReturnItem(const domain::ReturnItemInput& input, const domain::SaleItem& line) {
    returnedLine out;
    out.line = &line;
    // A line sold in packs is returned by pack count and any other by quantity. Filling in the
    // field that doesn't apply is refused, not ignored.
    const bool packs = line.PresentationCount > 0;
    if (!packs) {
        if (input.PresentationCount != 0 || input.QuantityMilli < 1 ||
            input.QuantityMilli > kMaxReturnQuantity) {
            throw ErrInvalidReturnQuantity;
        }
        out.quantityMilli = input.QuantityMilli;
    } else {
        if (input.QuantityMilli != 0 || input.PresentationCount < 1 ||
            input.PresentationCount > kMaxReturnQuantity) {
            throw ErrInvalidReturnQuantity;
        }
        // The size of one pack comes from the sale line, not today's presentation: 12'000 sold in
        // 2 packs is 6'000 each, so returning one gives back 6'000.
        const int64_t size = line.QuantityMilli / line.PresentationCount;
        // The count may reach the quantity limit, so the product is taken in 128 bits and compared
        // before it is narrowed.
        const int128 quantity = static_cast<int128>(size) * input.PresentationCount;
        if (size <= 0 || quantity > kMaxReturnQuantity) throw ErrInvalidReturnQuantity;
        out.quantityMilli = static_cast<int64_t>(quantity);
        out.count = input.PresentationCount;
    }
    // Goods not sold in bulk come back in whole units: 1'500 is refused for pieces but passes for
    // a bulk unit.
    if (!domain::UnitIsBulk(line.Unit) && out.quantityMilli % 1000 != 0) throw domain::ErrInvalidQuantity;
    // What earlier returns left of the line. Packs are checked by count as well, since both
    // figures are stored.
    const int64_t pending = line.QuantityMilli - line.ReturnedMilli;
    if (out.quantityMilli > pending ||
        (packs && out.count > line.PresentationCount - line.ReturnedPresentationCount)) {
        throw domain::NewError(
            409, "return-exceeds-sold",
            base::Format("%s: pendiente %s.", line.ProductName, domain::FormatQty(pending, line.Unit)));
    }
    if (line.SubtotalCents > kMaxReturnCents || line.UnitPriceCents > kMaxReturnCents) {
        throw ErrInvalidReturnQuantity;
    }
    // The return that empties the line takes whatever money is left, so the parts add up to the
    // subtotal. Three pieces for 1000 cents, returned singly, give 333, 333 and then 334.
    const int64_t remaining = line.SubtotalCents - line.ReturnedCents;
    int64_t amount = remaining;
    if (out.quantityMilli != pending) {
        if (!packs) {
            amount = returnProportion(line.SubtotalCents, out.quantityMilli, line.QuantityMilli);
        } else {
            // For a pack line the unit price is that of a pack, so one of two packs at 1200 gives
            // back 1200 without a proportion.
            const int128 worth = static_cast<int128>(line.UnitPriceCents) * out.count;
            if (worth > kMaxReturnCents) throw ErrInvalidReturnQuantity;
            amount = static_cast<int64_t>(worth);
        }
        // Rounding up could otherwise refund too much. Four pieces for 2 cents give 1 each for the
        // first two, and the third is held to the 0 that remains.
        amount = std::min(amount, remaining);
    }
    out.amountCents = amount;
    return out;
}

// The refund split between the drawer and the customer's account.
struct refundSplit {
    int64_t cash = 0;
    int64_t account = 0;
    int64_t creditShare = 0;  // of account: cancels credit the sale charged
    int64_t walletShare = 0;  // of account: back to the balance in favour
};

refundSplit splitRefund(std::string_view kind, int64_t total, const salePaid& paid, bool hasCustomer,
                        int64_t cashPaidOut, int64_t accountCredited) {
    refundSplit s;
    // Everything goes to the account, and the two shares stay 0; creditRefund reads `account`
    // itself in this case.
    if (kind == domain::RefundAccount) {
        s.account = total;
        return s;
    }
    // Cash goes out only up to the cash the sale took in, less what earlier returns already paid
    // out.
    s.cash = std::min(total, std::max<int64_t>(0, paid.cash - cashPaidOut));
    const int64_t rest = total - s.cash;
    // Without a customer there is no account to take the rest, so it appears in none of the
    // shares.
    if (!hasCustomer || rest < 1) return s;
    // Credit is cancelled before the balance in favour is restored. With 300 in cash, 500 on
    // credit and 200 from the wallet, a full return of 1000 splits into exactly those amounts.
    s.creditShare = std::min(rest, std::max<int64_t>(0, paid.credited - accountCredited));
    // Earlier account refunds count against the credit first and only their excess against the
    // wallet: 600 already credited on 500 of credit leaves 200 - 100 = 100.
    const int64_t walletLeft =
        std::max<int64_t>(0, paid.wallet - std::max<int64_t>(0, accountCredited - paid.credited));
    s.walletShare = std::min(rest - s.creditShare, walletLeft);
    s.account = s.creditShare + s.walletShare;
    return s;
}

// Puts the returned goods back into stock at the cost they were sold at:
// one "void" move per line, or per component of a kit sold with its recipe.
// `base` carries what every move shares (reason, sale, user, time).
void putBack(const Context& ctx, store::Store& tx, eventEmitter& ev, const std::vector<returnedLine>& lines,
             const store::StockMoveRecord& base) {
    const auto back = [&](const std::string& productId, int64_t quantity, std::optional<int64_t> cost) {
        // A line without a product id, or with nothing to give back, needs no stock move.
        if (productId.empty() || quantity == 0) return;
        // Each move starts from a fresh copy, so nothing set for one product carries over to the
        // next.
        store::StockMoveRecord m = base;
        m.Kind = std::string(domain::StockMoveVoid);
        m.ProductId = productId;
        m.DeltaMilli = quantity;
        m.InCostCents = cost;
        // A product deleted since the sale has no stock to take the goods back into.
        findOrNone("No se pudo actualizar el stock.", [&] { return ev.moveStock(ctx, tx, m); });
    };
    for (const returnedLine& r : lines) {
        const domain::SaleItem& line = *r.line;
        // Without a stored recipe the product itself goes back, at the unit cost recorded on the
        // sale line.
        if (line.Components.empty()) {
            back(line.ProductId, r.quantityMilli, line.UnitCostCents);
            continue;
        }
        for (const domain::SaleItemComponent& c : line.Components) {
            // Component quantities are per kit, so thousandths become a number of kits first:
            // 2'000 returned with 500 of a component in each puts back 2 x 500 = 1'000.
            back(c.ComponentId, c.QuantityMilli * (r.quantityMilli / 1000), c.UnitCostCents);
        }
    }
}

// The payload of "core.sale.returned": the return as answered, with the
// sale's customer and each line's product and external id.
domain::SaleReturnedData saleReturnedData(const domain::SaleReturn& r, const domain::Sale& sale,
                                          const std::vector<returnedLine>& lines,
                                          const std::map<std::string, std::string>& externalIds) {
    // The customer comes from the sale, which linkCustomer may have just filled in, so the event
    // agrees with the stored record.
    domain::SaleReturnedData d{.SaleId = r.SaleId,
                               .SaleFolio = r.SaleFolio,
                               .ReturnId = r.Id,
                               .ReturnFolio = r.Folio,
                               .UserId = r.UserId,
                               .User = r.User,
                               .CreatedAt = r.CreatedAt,
                               .RefundKind = r.RefundKind,
                               .CustomerId = sale.CustomerId,
                               .CustomerName = sale.CustomerName,
                               .TotalCents = r.TotalCents,
                               .CashCents = r.CashCents,
                               .AccountCents = r.AccountCents,
                               .BalanceAfterCents = r.BalanceAfterCents,
                               .FullyReturned = r.FullyReturned};
    for (const returnedLine& l : lines) {
        // A product without an external id is still listed, with an empty string in its place.
        auto ext = externalIds.find(l.line->ProductId);
        d.Items.push_back({l.line->Id, l.line->ProductId, ext != externalIds.end() ? ext->second : "",
                           l.line->ProductName, l.line->Unit, l.quantityMilli, l.amountCents,
                           l.line->PresentationName, l.count});
    }
    return d;
}

std::string permissionMessage(std::string_view lead, bool isVoid) {
    // The verb is appended directly, so `lead` has to end in a space.
    return std::string(lead) + (isVoid ? "anularla" : "devolverla") + ".";
}

// Throws forbidden unless `u` made the sale or holds History, sale-already-voided
// for a voided sale, and session-closed when its cash session is closed and `u`
// lacks History. Whether that session is closed.
bool checkMayReturn(const Context& ctx, store::Store& tx, const domain::User& u, const domain::Sale& sale,
                    bool isVoid, bool history) {
    // Ownership comes first, so someone with no right to the sale isn't told whether it is voided
    // or its session closed.
    if (!ownSaleOrHistory(u, sale)) {
        throw domain::NewError(
            403, "forbidden",
            permissionMessage("Solo quien registró la venta o quien tiene la sección Historial puede ",
                              isVoid));
    }
    if (sale.VoidedAt) throw ErrSaleAlreadyVoided;
    // A sale recorded outside any cash session counts as not closed, so its own cashier can return
    // it without History.
    if (sale.CashSessionId.empty()) return false;
    const bool sessionClosed = getSession(ctx, tx, sale.CashSessionId).ClosedAt.has_value();
    if (sessionClosed && !history) {
        throw domain::NewError(403, "session-closed",
                               permissionMessage("La venta es de un turno ya cerrado; solo quien "
                                                 "tiene la sección Historial puede ",
                                                 isVoid));
    }
    return sessionClosed;
}

// Refuses a refund kind other than cash or account, and a customer other than the sale's.
void checkRefundRequest(const domain::ReturnRequest& request, const domain::Sale& sale) {
    // An empty kind passes, because refundKind then picks one from the sale and the customer.
    if (!request.RefundKind.empty() && request.RefundKind != domain::RefundCash &&
        request.RefundKind != domain::RefundAccount) {
        throw ErrInvalidRefundKind;
    }
    // Only a sale that already has a customer can conflict; for one without, refundKind and
    // linkCustomer deal with the name given.
    if (!request.CustomerId.empty() && !sale.CustomerId.empty() && request.CustomerId != sale.CustomerId) {
        throw ErrRefundCustomerMismatch;
    }
}

// Ties a sale made without a customer to the one an account refund goes to.
void linkCustomer(const Context& ctx, store::Store& tx, domain::Sale& sale, std::string_view customerId) {
    const domain::Customer customer = getCustomer(ctx, tx, customerId);
    // An archived customer may not receive a refund, so the sale isn't tied to one.
    if (customer.ArchivedAt)
        throw domain::NewError(409, "customer-archived", customer.Name + " está archivado.");
    // A not-found here is reported as the sale's customer having changed, since the sale and the
    // customer were both just read.
    storeCall("No se pudo ligar el cliente a la venta.", {{store::ErrNotFound, ErrSaleCustomerChanged}},
              [&] { tx.Sales()->SetCustomer(ctx, sale.Id, customer.Id); });
    // The copy in memory must follow the store: the split, the return record and the ledger entry
    // all read the customer from it afterwards.
    sale.CustomerId = customer.Id;
    sale.CustomerName = customer.Name;
}

// What a void returns: what every line has not yet given back, in packs for a pack line.
void addPendingLines(const domain::Sale& sale, std::vector<domain::ReturnItemInput>& items) {
    for (const domain::SaleItem& line : sale.Items) {
        // Lines already given back are skipped, so an empty result means the sale has nothing left
        // to void.
        if (line.ReturnedMilli >= line.QuantityMilli) continue;
        if (line.PresentationCount >= 1) {
            // Only the field that fits the line is filled, as checkReturnItem requires: of 3 packs
            // with 1 returned, this asks for 2 and a quantity of 0.
            items.push_back({line.Id, 0, line.PresentationCount - line.ReturnedPresentationCount});
        } else {
            items.push_back({line.Id, line.QuantityMilli - line.ReturnedMilli, 0});
        }
    }
}

// The requested lines checked against the sale, their total, and whether
// they give back all the sale still held.
struct checkedReturn {
    std::vector<returnedLine> lines;
    int64_t total = 0;
    bool fully = false;
};

checkedReturn checkReturnItems(const domain::Sale& sale, const std::vector<domain::ReturnItemInput>& items) {
    checkedReturn out;
    std::map<std::string, int64_t> takenByLine;
    for (const domain::ReturnItemInput& input : items) {
        // Each entry is checked only against what is stored as returned. Two entries for one line
        // could both pass and together exceed what was sold.
        if (takenByLine.contains(input.SaleItemId)) throw ErrDuplicateReturnItem;
        auto line = std::find_if(sale.Items.begin(), sale.Items.end(),
                                 [&](const domain::SaleItem& i) { return i.Id == input.SaleItemId; });
        if (line == sale.Items.end()) throw ErrSaleItemNotFound;
        const returnedLine r = checkReturnItem(input, *line);
        // The first test keeps the addition in the second within range, since neither term can
        // then exceed the limit.
        if (r.amountCents > kMaxReturnCents || out.total + r.amountCents > kMaxReturnCents) {
            throw ErrInvalidReturnQuantity;
        }
        out.total += r.amountCents;
        takenByLine[line->Id] = r.quantityMilli;
        out.lines.push_back(r);
    }
    // Looks at every line of the sale, not just those requested. A line of 3'000 with 1'000
    // returned earlier and 2'000 now is complete; an untouched line makes the result false.
    out.fully = std::all_of(sale.Items.begin(), sale.Items.end(), [&](const domain::SaleItem& i) {
        auto taken = takenByLine.find(i.Id);
        return i.ReturnedMilli + (taken != takenByLine.end() ? taken->second : 0) >= i.QuantityMilli;
    });
    return out;
}

// What the sale's earlier returns paid out of the drawer and into the account.
struct earlierRefunds {
    bool any = false;
    int64_t cashPaidOut = 0;
    int64_t accountCredited = 0;
};

earlierRefunds earlierRefundsOf(const Context& ctx, store::Store& tx, const std::string& saleId) {
    const std::vector<domain::SaleReturn> earlier =
        guarded(kListReturnsFailed, [&] { return tx.SaleReturns()->ListBySale(ctx, saleId); });
    // `any` is kept apart from the sums because an earlier return may have been worth nothing and
    // still rules out a void made whole at once.
    earlierRefunds out{.any = !earlier.empty()};
    for (const domain::SaleReturn& r : earlier) {
        out.cashPaidOut += r.CashCents;
        out.accountCredited += r.AccountCents;
    }
    return out;
}

// The return as written: its id, folio, the record and the note its moves carry.
struct storedReturn {
    std::string id;
    store::NewSaleReturnRecord record;
    std::string note;
};

storedReturn storeReturn(const Context& ctx, store::Store& tx, const domain::Sale& sale,
                         const domain::User& u, const std::string& kind, const checkedReturn& checked,
                         const refundSplit& split, const std::string& drawer, int64_t at) {
    storedReturn out;
    store::NewSaleReturnRecord& record = out.record;
    record.SaleId = sale.Id;
    record.UserId = u.Id;
    record.CustomerId = sale.CustomerId;
    // Empty when no drawer pays out, as with a pure account refund.
    record.CashSessionId = drawer;
    record.CreatedAt = at;
    record.RefundKind = kind;
    record.TotalCents = checked.total;
    record.CashCents = split.cash;
    record.AccountCents = split.account;
    for (const returnedLine& r : checked.lines) {
        // Keeps the quantity, money and packs of each line, in the order requested.
        record.Items.push_back({r.line->Id, r.quantityMilli, r.amountCents, r.count});
    }
    // The folio is needed both in the record and in the note, so it is taken before either is
    // written.
    record.Folio = guarded("No se pudo asignar el folio de devolución.",
                           [&] { return tx.SaleReturns()->NextFolio(ctx); });
    out.id =
        guarded("No se pudo guardar la devolución.", [&] { return tx.SaleReturns()->Create(ctx, record); });
    // The same text goes on the cash movement, the stock moves and most ledger entries, so they
    // can be traced back to this return.
    out.note = base::Format("Devolución folio %d de la venta %d", record.Folio, sale.Folio);
    return out;
}

// Gives the account share back to the sale's customer: an account refund of a
// sale charged to the account voids that charge (named as the sale's void when
// it goes whole at once), any other is a refund; a cash refund gives back in
// the account what the drawer could not. The balance the last entry left; for
// an account refund that wrote none, the customer's balance.
std::optional<int64_t> creditRefund(const Context& ctx, store::Store& tx, const domain::Sale& sale,
                                    const domain::User& u, std::string_view kind, const salePaid& paid,
                                    const refundSplit& split, bool wholeAtOnce, const std::string& note,
                                    int64_t at) {
    std::optional<int64_t> balanceAfter;
    const auto credit = [&](std::string_view entryKind, int64_t amount, const std::string& entryNote) {
        // A share of nothing writes no entry and leaves the balance unset.
        if (amount <= 0) return;
        // The amount goes in negated because a positive balance is what the customer owes: 500
        // returned on 1300 owed leaves 800. Each entry overwrites the last, so the final one
        // decides the result.
        balanceAfter = guarded("No se pudo abonar la devolución al cliente.", [&] {
            return tx.Customers()
                ->AddEntry(ctx, {sale.CustomerId, std::string(entryKind), -amount, sale.Id, "", "", entryNote,
                                 u.Id, at})
                .BalanceAfterCents;
        });
    };
    if (kind != domain::RefundAccount) {
        // The cancelled credit and the restored wallet money are separate entries, so the ledger
        // shows which part undid the charge.
        credit(domain::LedgerVoid, split.creditShare, note);
        credit(domain::LedgerRefund, split.walletShare, note);
        return balanceAfter;
    }
    if (paid.credit) {
        credit(domain::LedgerVoid, split.account,
               wholeAtOnce ? base::Format("Anulación folio %d", sale.Folio) : note);
    } else {
        credit(domain::LedgerRefund, split.account, note);
    }
    // A return worth 0 writes no entry, yet an account refund still answers with a balance.
    if (!balanceAfter) balanceAfter = getCustomer(ctx, tx, sale.CustomerId).BalanceCents;
    return balanceAfter;
}

// The return as answered to the caller.
domain::SaleReturn answerOf(const domain::Sale& sale, const domain::User& u, const storedReturn& stored,
                            const std::string& kind, const checkedReturn& checked, const refundSplit& split,
                            std::optional<int64_t> balanceAfter, int64_t at) {
    // Built from the values just written instead of read back; the folio, customer and session are
    // taken from the stored record so the answer can't differ from it.
    domain::SaleReturn out{.Id = stored.id,
                           .SaleId = sale.Id,
                           .SaleFolio = sale.Folio,
                           .Folio = stored.record.Folio,
                           .UserId = u.Id,
                           .User = u.UserName,
                           .CreatedAt = at,
                           .RefundKind = kind,
                           .CustomerId = stored.record.CustomerId,
                           .CashSessionId = stored.record.CashSessionId,
                           .TotalCents = checked.total,
                           .AccountCents = split.account,
                           .BalanceAfterCents = balanceAfter,
                           .CashCents = split.cash,
                           .FullyReturned = checked.fully};
    for (const returnedLine& r : checked.lines) {
        const domain::SaleItem& line = *r.line;
        out.Items.push_back({line.Id, line.ProductName, line.Unit, line.PresentationName, r.quantityMilli,
                             r.amountCents, r.count});
    }
    return out;
}

// Emits "core.sale.returned" and, when the return leaves nothing of the sale,
// voids the sale and emits its void.
void announceReturn(const Context& ctx, store::Store& tx, eventEmitter& ev, const domain::SaleReturn& r,
                    const domain::Sale& sale, const checkedReturn& checked, const domain::User& u,
                    int64_t at) {
    // The ids are gathered first so the external ids can be fetched in one call instead of one per
    // line.
    std::vector<std::string> productIds;
    for (const returnedLine& l : checked.lines) productIds.push_back(l.line->ProductId);
    const std::map<std::string, std::string> externalIds =
        guarded("No se pudieron obtener los productos.", [&] { return ev.externalIDs(ctx, tx, productIds); });
    const domain::SaleReturnedData event = saleReturnedData(r, sale, checked.lines, externalIds);
    // The return is announced before any void, so listeners hear of it ahead of the sale's end.
    guarded("No se pudo registrar el evento de devolución.",
            [&] { ev.emit(ctx, tx, domain::EventSaleReturned, event, at); });
    // A partial return leaves the sale open to further ones. The return that completes it voids
    // it, whether it came from VoidSale or was the last of several.
    if (!checked.fully) return;
    // From here on checkMayReturn refuses the sale as already voided.
    guarded("No se pudo anular la venta.", [&] { tx.Sales()->Void(ctx, sale.Id, u.Id, at); });
    guarded("No se pudo registrar el evento de venta.", [&] {
        ev.emit(ctx, tx, domain::EventSaleVoided,
                domain::SaleVoidedData{sale.Id, sale.Folio, u.Id, u.UserName, at}, at);
    });
}

}  // namespace

int64_t returnProportion(int64_t subtotalCents, int64_t quantityMilli, int64_t soldMilli) {
    // Also prevents a division by zero below.
    if (soldMilli <= 0) return 0;
    // Adding half the divisor rounds to the nearest cent, halves up: half of a 5-cent line gives
    // 3. The product is taken in 128 bits because two large int64 values could overflow.
    const int128 n = static_cast<int128>(subtotalCents) * quantityMilli + soldMilli / 2;
    return domain::SaturateInt64(n / soldMilli);
}

std::optional<int64_t> ledgerBalanceAfter(const Context& ctx, store::Store& st, std::string_view customerId,
                                          std::string_view saleId, int64_t at,
                                          const std::vector<std::string_view>& kinds) {
    // One past `at`, so entries written at that very millisecond are read too; the largest value
    // stays as it is because adding to it would overflow.
    const int64_t end = at < std::numeric_limits<int64_t>::max() ? at + 1 : at;
    const std::vector<domain::LedgerEntry> entries = st.Customers()->Ledger(ctx, customerId, 0, end);
    // Sums from the first entry on, so the result depends on the ledger arriving whole and in the
    // order it was written.
    int128 running = 0;
    std::optional<int64_t> found;
    for (const domain::LedgerEntry& e : entries) {
        running += e.AmountCents;
        // Every entry counts toward the sum, but only one of this sale, at this exact time and of
        // a wanted kind, can set the result.
        if (e.SaleId != saleId || e.CreatedAt != at) continue;
        if (std::find(kinds.begin(), kinds.end(), e.Kind) == kinds.end()) continue;
        // The last match wins: a return that wrote both a void and a refund gives the balance
        // after the second. No match leaves it empty.
        found = domain::SaturateInt64(running);
    }
    return found;
}

domain::SaleReturn CheckoutModule::ReturnSale(const domain::User* user, std::string_view saleId,
                                              const domain::ReturnRequest& request) {
    return returnSale(user, saleId, false, request);
}

void CheckoutModule::VoidSale(const domain::User* user, std::string_view saleId) {
    // The empty request leaves the refund kind to its default: the account for a sale with credit
    // or a customer, cash otherwise. A void therefore never asks for cash explicitly.
    returnSale(user, saleId, true, {});
}

// The request is taken by value because a void fills in its items here.
domain::SaleReturn CheckoutModule::returnSale(const domain::User* user, std::string_view saleId, bool isVoid,
                                              domain::ReturnRequest request) {
    const domain::User& u = requireUser(user);
    const bool history = u.Has(domain::SectionHistory);
    const Context ctx;
    domain::SaleReturn out;
    guarded(kReturnFailed, [&] {
        // All reads and writes share one transaction. linkCustomer writes before the items are
        // checked, so a later refusal depends on that write being undone with the rest.
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            domain::Sale sale = getSale(ctx, tx, saleId);
            const bool sessionClosed = checkMayReturn(ctx, tx, u, sale, isVoid, history);
            checkRefundRequest(request, sale);
            const salePaid paid = paidOf(sale);
            // Must be settled while the sale still shows its original customer; once tied to one,
            // it would fall under the stricter rule for cash.
            const std::string kind = refundKind(sale, paid, request, history);
            if (kind == domain::RefundAccount && sale.CustomerId.empty()) {
                linkCustomer(ctx, tx, sale, request.CustomerId);
            }
            if (isVoid) addPendingLines(sale, request.Items);
            // The same emptiness has two meanings: nothing left to void, or a return that asked
            // for nothing.
            if (request.Items.empty()) throw isVoid ? ErrSaleAlreadyVoided : ErrEmptyReturn;
            // One time for the record, the ledger entries and the events. ReturnReceipt finds the
            // ledger entry by exact time, so reading the clock again for any of them would lose
            // the balance.
            const int64_t at = now_.Now();
            const checkedReturn checked = checkReturnItems(sale, request.Items);
            // Has to run before storeReturn, or the new return would count among the earlier ones
            // and shrink its own refund.
            const earlierRefunds earlier = earlierRefundsOf(ctx, tx, sale.Id);
            // Whether there is a customer is asked after linkCustomer, so one just tied to the
            // sale counts.
            const refundSplit split = splitRefund(kind, checked.total, paid, !sale.CustomerId.empty(),
                                                  earlier.cashPaidOut, earlier.accountCredited);
            std::string drawer;
            if (!sale.CashSessionId.empty() && split.cash > 0) {
                // A closed session can't pay out any more, so the cash leaves the session the
                // caller has open. Only callers with History get this far on a closed session.
                drawer = sessionClosed ? openSessionOf(ctx, tx, u.Id).Id : sale.CashSessionId;
            }

            const storedReturn stored = storeReturn(ctx, tx, sale, u, kind, checked, split, drawer, at);
            // Comes after storeReturn because the movement refers to the return's id. Without a
            // drawer, no cash movement is written.
            if (!drawer.empty()) {
                guarded("No se pudo registrar la salida de efectivo.", [&] {
                    tx.Cash()->AddMovement(ctx, {drawer, std::string(domain::CashOut), split.cash,
                                                 stored.note, stored.id, u.Id, at});
                });
            }
            // The stock moves refer to the sale, not the return; the note is what names the
            // return's folio.
            putBack(ctx, tx, ev_, checked.lines,
                    {.Reason = stored.note, .RefId = sale.Id, .UserId = u.Id, .CreatedAt = at});
            // Only a return that empties the sale with no earlier ones is noted as its void;
            // finishing off a partly returned sale keeps the return's note.
            const std::optional<int64_t> balanceAfter = creditRefund(
                ctx, tx, sale, u, kind, paid, split, checked.fully && !earlier.any, stored.note, at);

            // Waits for creditRefund, because both the answer and the event built from it carry
            // the resulting balance.
            out = answerOf(sale, u, stored, kind, checked, split, balanceAfter, at);
            announceReturn(ctx, tx, ev_, out, sale, checked, u, at);
        });
    });
    return out;
}

std::vector<domain::SaleReturn> CheckoutModule::ListReturns(const domain::User* user,
                                                            std::string_view saleId) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    const domain::Sale sale = getSale(ctx, st_, saleId);
    // Checked before the returns are read, with an error worded for viewing instead of printing.
    if (!ownSaleOrHistory(u, sale)) throw ErrReturnsForbidden;
    std::vector<domain::SaleReturn> returns =
        guarded(kListReturnsFailed, [&] { return st_.SaleReturns()->ListBySale(ctx, sale.Id); });
    // The sale's folio is filled in from the sale read above, and the balance is cleared because
    // this list doesn't work one out.
    for (domain::SaleReturn& r : returns) {
        r.SaleFolio = sale.Folio;
        r.BalanceAfterCents.reset();
    }
    // Oldest first, with the folio deciding between returns of the same millisecond.
    std::stable_sort(returns.begin(), returns.end(),
                     [](const domain::SaleReturn& a, const domain::SaleReturn& b) {
                         return std::tie(a.CreatedAt, a.Folio) < std::tie(b.CreatedAt, b.Folio);
                     });
    return returns;
}

domain::ReturnReceipt CheckoutModule::ReturnReceipt(const domain::User* user, std::string_view saleId,
                                                    std::string_view returnId, bool reprint) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    domain::ReturnReceipt out;
    guarded("No se pudo armar el comprobante.", [&] {
        st_.WithTx(ctx, [&](store::Store& tx) {
            // Not const, because the customer's name may be filled in below; that change is for
            // printing and isn't stored.
            domain::Sale sale = getSale(ctx, tx, saleId);
            if (!ownSaleOrHistory(u, sale)) throw ErrReturnReceiptForbidden;
            std::vector<domain::SaleReturn> returns =
                guarded(kListReturnsFailed, [&] { return tx.SaleReturns()->ListBySale(ctx, sale.Id); });
            // Searching only this sale's returns means the id of another sale's return is refused,
            // so the permission check above covers what is printed.
            auto found = std::find_if(returns.begin(), returns.end(),
                                      [&](const domain::SaleReturn& r) { return r.Id == returnId; });
            if (found == returns.end()) throw ErrSaleReturnNotFound;
            domain::SaleReturn& ret = *found;

            const std::string cashier = cashierName(ctx, tx, ret.UserId, ret.User);
            // A name on the sale is kept; otherwise it comes from the customer the return
            // credited.
            if (sale.CustomerName.empty() && !ret.CustomerId.empty()) {
                sale.CustomerName = guarded("No se pudo obtener el cliente.",
                                            [&] { return tx.Customers()->Get(ctx, ret.CustomerId).Name; });
            }
            ret.BalanceAfterCents.reset();
            // A return that paid only cash wrote nothing to the ledger, so no balance is looked up
            // or printed.
            if (ret.AccountCents > 0 && !ret.CustomerId.empty()) {
                ret.BalanceAfterCents = guarded("No se pudo obtener el libro del cliente.", [&] {
                    // These are the kinds creditRefund writes. For a debt of 1000 and a return of
                    // 500 the receipt shows 500, whatever was paid later.
                    return ledgerBalanceAfter(ctx, tx, ret.CustomerId, sale.Id, ret.CreatedAt,
                                              {domain::LedgerRefund, domain::LedgerVoid});
                });
            }
            const domain::ConfigData settings =
                guarded("No se pudo obtener la configuración.", [&] { return loadConfig(ctx, tx); });
            // Here `reprint` is passed on exactly as given; no stored printing mark is consulted,
            // unlike for the sale's own receipt.
            out = guarded("No se pudo armar el comprobante.",
                          [&] { return receipt::BuildReturn(ret, sale, settings, cashier, reprint); });
        });
    });
    return out;
}

}  // namespace qv::service
