/*
 * Turns a checkout request into a stored sale. The request is first checked without the database:
 * items are merged into lines and the payments into a plan. Then one transaction prices each line,
 * checks the customer's balance and credit, stores the sale, charges the customer, moves the stock
 * and emits the event. The order matters, because the total must be known before payments are
 * settled, and the sale id must exist before ledger entries and stock moves can refer to it. Lines
 * of one sale share a running tally of the stock already taken. An idempotency key makes a
 * repeated request return the first sale instead of recording another.
 */
#include "service/checkout.hpp"

#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/int128.hpp"
#include "base/json.hpp"
#include "domain/action_payloads.hpp"
#include "domain/cash.hpp"
#include "domain/catalog.hpp"
#include "domain/customers.hpp"
#include "domain/events.hpp"
#include "domain/inventory.hpp"
#include "domain/saturate.hpp"
#include "domain/stock.hpp"
#include "domain/units.hpp"
#include "flags/flags.hpp"
#include "service/cash.hpp"
#include "service/config.hpp"
#include "service/customers.hpp"
#include "service/errors.hpp"
#include "service/kits.hpp"
#include "service/lot_rule.hpp"
#include "service/presentations.hpp"
#include "service/products.hpp"
#include "service/providers.hpp"
#include "service/store_calls.hpp"
#include "service/tables.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrEmptySale = domain::BadRequest("empty-sale", "La venta no tiene productos.");
const domain::Error ErrInvalidItem =
    domain::BadRequest("invalid-item", "Cada renglón lleva una cantidad, un importe o una presentación.");
const domain::Error ErrInvalidCount =
    domain::BadRequest("invalid-count", "La cantidad de empaques debe ser un entero mayor que cero.");
// Shares its code with ErrInvalidCount. It is for lines that are each within the limit but pass
// kMaxCount once mergeItems has added them together.
const domain::Error ErrCountTooLarge =
    domain::BadRequest("invalid-count", "La cantidad de empaques es demasiado grande.");
const domain::Error ErrInvalidItemAmount =
    domain::BadRequest("invalid-amount", "El importe debe ser mayor que cero.");
const domain::Error ErrInvalidItemQuantity =
    domain::BadRequest("invalid-quantity", "La cantidad debe ser mayor que cero.");
// For a total above MaxAmountCents, even when each line on its own is within it.
const domain::Error ErrSaleTooLarge =
    domain::BadRequest("invalid-amount", "El total de la venta es demasiado grande.");
// Covers negative amounts, cash tendered below the amount it pays, a tendered amount on a method
// other than cash, and payment lines that add up beyond 64 bits.
const domain::Error ErrInvalidPayment = domain::BadRequest("invalid-payment", "El pago no es válido.");
const domain::Error ErrMixedPaymentForms =
    domain::BadRequest("invalid-payment", "No combines pagos con los campos de pago anteriores.");
const domain::Error ErrTooManyPaymentLines =
    domain::BadRequest("too-many-payment-lines", "Se permiten hasta cinco líneas de pago.");
const domain::Error ErrPaymentMethodUnavailable =
    domain::BadRequest("payment-method-unavailable", "El método de pago no está disponible.");
const domain::Error ErrDuplicatePaymentMethod =
    domain::BadRequest("duplicate-payment-method", "El método de pago está repetido.");
const domain::Error ErrInvalidSaleMethod = domain::BadRequest(
    "invalid-payment-method", "El método de pago debe ser efectivo, tarjeta, transferencia o a crédito.");
// For requests with payment lines: raised when a wallet or credit line has an amount above zero
// and no customer is given.
const domain::Error ErrMissingAccountCustomer =
    domain::BadRequest("missing-customer", "Una venta con saldo a favor o a crédito necesita el cliente.");
// For requests with a single method and no payment lines. The total is not known at that point, so
// the choice of credit alone demands the customer.
const domain::Error ErrMissingCreditCustomer =
    domain::BadRequest("missing-customer", "Una venta a crédito necesita el cliente.");
const domain::Error ErrSaleNotFound = domain::NotFound("sale-not-found", "La venta no existe.");
const domain::Error ErrReceiptForbidden = domain::NewError(
    403, "forbidden", "Solo quien registró la venta o quien tiene la sección Historial puede imprimirla.");
const domain::Error ErrSaleAlreadyVoided =
    domain::NewError(409, "sale-already-voided", "La venta ya fue anulada.");
const domain::Error ErrInvalidRefundKind =
    domain::BadRequest("invalid-refund-kind", "La forma de reembolso no es válida.");
const domain::Error ErrRefundCustomerMismatch =
    domain::BadRequest("refund-customer-mismatch", "La venta es de otro cliente.");
const domain::Error ErrRefundCreditCash =
    domain::NewError(409, "refund-credit-cash", "Una venta a crédito se devuelve a la cuenta del cliente.");
const domain::Error ErrRefundCashForbidden = domain::NewError(
    403, "refund-cash-forbidden",
    "Solo quien tiene la sección Historial puede devolver en efectivo a un cliente registrado.");
const domain::Error ErrRefundCustomerRequired =
    domain::BadRequest("refund-customer-required", "Elige el cliente al que se abona la devolución.");
const domain::Error ErrCashRefundCustomer =
    domain::BadRequest("invalid-refund", "El efectivo no lleva cliente.");
const domain::Error ErrSaleCustomerChanged =
    domain::NewError(409, "sale-customer-changed", "La venta ya tiene cliente.");
const domain::Error ErrEmptyReturn = domain::BadRequest("empty-return", "La devolución no tiene productos.");
const domain::Error ErrDuplicateReturnItem =
    domain::BadRequest("duplicate-return-item", "El renglón está repetido.");
const domain::Error ErrSaleItemNotFound =
    domain::NotFound("sale-item-not-found", "El renglón no pertenece a la venta.");
const domain::Error ErrInvalidReturnQuantity =
    domain::BadRequest("invalid-return-quantity", "La cantidad a devolver no es válida.");
const domain::Error ErrReturnsForbidden = domain::NewError(
    403, "forbidden",
    "Solo quien registró la venta o quien tiene la sección Historial puede ver sus devoluciones.");
const domain::Error ErrReturnReceiptForbidden = domain::NewError(
    403, "forbidden",
    "Solo quien registró la venta o quien tiene la sección Historial puede imprimir sus devoluciones.");
const domain::Error ErrSaleReturnNotFound =
    domain::NotFound("sale-return-not-found", "La devolución no existe.");

// The answer when a key comes back with a different request. Folio and sale id travel as separate
// fields beside the text, so a client can open the recorded sale without parsing the message.
domain::Error saleAlreadyRecorded(const domain::Sale& sale) {
    return domain::NewError(
               409, "sale-already-recorded",
               base::Format("Esta venta ya se registró con el folio %d; no se registró de nuevo.",
                            sale.Folio))
        .With("folio", base::json::Value(sale.Folio))
        .With("saleId", base::json::Value(sale.Id));
}

namespace {

// Limits the packs of one line, both as sent and after merging lines of the same presentation and
// provider.
constexpr int64_t kMaxCount = 1'000'000;
constexpr size_t kMaxPaymentLines = 5;
// The largest banknote ($1,000): cash handed over that leaves more change
// than that holds a note the sale did not need, or is a mistyped or scanned
// amount, and is refused before it is recorded.
constexpr int64_t kMaxChangeCents = 100'000;

// Cash `tendered` against the amount `due` it pays for; 0 means not recorded.
void checkChange(int64_t tendered, int64_t due) {
    // A change of exactly the limit passes: 125000 tendered for 25000 due leaves 100000 and is
    // accepted, 125001 is refused. Cash that falls short gives a negative change and also returns
    // here, so callers must refuse it themselves.
    if (tendered <= 0 || tendered - due <= kMaxChangeCents) return;
    throw domain::BadRequest(
        "change-too-large",
        base::Format(
            "El efectivo recibido (%s) deja un cambio de %s, más que un billete de %s: revisa lo recibido.",
            domain::FormatMoney(tendered), domain::FormatMoney(tendered - due),
            domain::FormatMoney(kMaxChangeCents)));
}

constexpr std::string_view kCreateFailed = "No se pudo crear la venta.";

// A line's money or quantity back in the 64-bit range; beyond the limit a
// sale can be returned in, the quantity is what is too large.
int64_t withinSaleLimit(int128 v) {
    if (v < 0 || v > MaxAmountCents) throw ErrQuantityTooLarge;
    return static_cast<int64_t>(v);
}

// The cost of `milli` thousandths at `cents` per unit; refused where it
// would leave the 64-bit range.
int64_t costOf(int64_t milli, int64_t cents) {
    // Either end of the 64-bit range is read as a result that did not fit, so a cost that lands
    // exactly there is refused too.
    const int64_t cost = domain::ComponentAmountCents(cents, milli);
    if (cost == std::numeric_limits<int64_t>::max() || cost == std::numeric_limits<int64_t>::min()) {
        throw ErrQuantityTooLarge;
    }
    return cost;
}

// One priced line and the provider its stock should come from.
struct pricedItem {
    store::NewSaleItemRecord item;
    // Empty for a virtual kit, whose components may come from any provider.
    std::string providerId;
    std::string externalId;  // the product's, for the sale's event
};

// The payment side of a request, once checked.
struct paymentPlan {
    std::string singleMethod;  // "cash" when the request gives none
    // walletCents and creditCents are filled from payment lines only. In the single-method form of
    // a credit sale creditCents stays 0 with credit set, and CreateSale puts the total in its
    // place once the lines are priced.
    int64_t walletCents = 0;
    int64_t creditCents = 0;
    bool credit = false;
};

// Checks what can be judged without the total. Whether the payments cover the sale is left to
// settlePayments. The first failing check decides the error, so moving a check changes what a
// client is told about a request with several faults.
paymentPlan checkPayments(const domain::CheckoutRequest& request) {
    if (request.PaidCents > MaxAmountCents) throw ErrAmountTooLarge;
    if (request.PaidCents < 0) throw ErrInvalidPayment;
    if (!request.Payments.empty()) {
        // A request uses either payment lines or the single method with PaidCents, never both. So
        // when lines are given, singleMethod below falls back to cash.
        if (!request.PaymentMethod.empty() || request.PaidCents != 0) throw ErrMixedPaymentForms;
        if (request.Payments.size() > kMaxPaymentLines) throw ErrTooManyPaymentLines;
    }
    paymentPlan plan;
    std::set<std::string_view> seen;
    for (const domain::SalePaymentInput& p : request.Payments) {
        if (!domain::PaymentMethodValidForSalePayment(p.Method)) throw ErrPaymentMethodUnavailable;
        // One line per method at most. This is what lets the wallet and credit amounts below be
        // assigned instead of added up.
        if (!seen.insert(p.Method).second) throw ErrDuplicatePaymentMethod;
        const bool cash = p.Method == domain::PaymentCash;
        if (p.AmountCents > MaxAmountCents || p.TenderedCents > MaxAmountCents) throw ErrAmountTooLarge;
        // For cash, a tendered amount of 0 means it was not recorded and is allowed; otherwise it
        // must reach the line's amount. With an amount of 3000, a tendered 0 or 5000 passes and
        // 2000 is refused.
        if (p.AmountCents < 0 || p.TenderedCents < 0 ||
            (cash && p.TenderedCents > 0 && p.TenderedCents < p.AmountCents) ||
            (!cash && p.TenderedCents != 0)) {
            throw ErrInvalidPayment;
        }
        // The change is measured against the cash line alone, since the other methods pay exactly
        // their own amount.
        if (cash) checkChange(p.TenderedCents, p.AmountCents);
        if (p.Method == domain::PaymentWallet) plan.walletCents = p.AmountCents;
        if (p.Method == domain::PaymentCredit) {
            plan.creditCents = p.AmountCents;
            plan.credit = true;
        }
    }
    plan.singleMethod =
        request.PaymentMethod.empty() ? std::string(domain::PaymentCash) : request.PaymentMethod;
    if (!domain::PaymentMethodValidForSale(plan.singleMethod)) throw ErrInvalidSaleMethod;
    // With payment lines, credit is set by a credit line in the loop; this covers the
    // single-method form.
    if (request.Payments.empty() && plan.singleMethod == domain::PaymentCredit) plan.credit = true;
    // CreateSale dereferences the customer whenever one of these amounts is above zero, and relies
    // on this check for it.
    if ((plan.walletCents > 0 || plan.creditCents > 0) && request.CustomerId.empty()) {
        throw ErrMissingAccountCustomer;
    }
    if (request.Payments.empty() && plan.credit && request.CustomerId.empty()) throw ErrMissingCreditCustomer;
    return plan;
}

// The stored payment lines and the amount handed over, against the total.
void settlePayments(const domain::CheckoutRequest& request, const paymentPlan& plan, int64_t total,
                    store::NewSaleRecord& record) {
    // Single-method form: one stored line for the whole total. A credit sale records nothing as
    // paid, cash records what was handed over, and other methods count as paid in full whatever
    // PaidCents says.
    if (request.Payments.empty()) {
        int64_t paid = total;
        if (plan.credit) {
            paid = 0;
        } else if (plan.singleMethod == domain::PaymentCash) {
            // PaidCents of 0 passes as cash that was not recorded, and is stored as 0. For a total
            // of 8550, 10000 is stored as paid with 1450 of change, while 8000 is refused.
            if (request.PaidCents > 0 && request.PaidCents < total) {
                throw domain::BadRequest(
                    "insufficient-payment",
                    base::Format("El pago (%s) no cubre el total (%s).",
                                 domain::FormatMoney(request.PaidCents), domain::FormatMoney(total)));
            }
            checkChange(request.PaidCents, total);
            paid = request.PaidCents;
        }
        record.PaidCents = paid;
        const bool cash = plan.singleMethod == domain::PaymentCash;
        record.Payments.push_back({plan.singleMethod, total, cash ? request.PaidCents : 0});
        return;
    }
    // Two sums are kept: `sum` is what the lines pay and must equal the total, `paid` is what was
    // handed over. Cash of 3000 tendered as 5000 plus a card line of 7000 gives a sum of 10000 and
    // a paid of 12000, for a total of 10000.
    int128 sum = 0;
    int128 paid = 0;
    for (const domain::SalePaymentInput& p : request.Payments) {
        record.Payments.push_back({p.Method, p.AmountCents, p.TenderedCents});
        sum += p.AmountCents;
        const bool tendered = p.Method == domain::PaymentCash && p.TenderedCents > 0;
        paid += tendered ? p.TenderedCents : p.AmountCents;
        // Checked inside the loop so that `paid` is known to fit 64 bits when it is cast at the
        // end.
        if (paid != domain::SaturateInt64(paid)) throw ErrInvalidPayment;
    }
    if (sum != total) {
        throw domain::BadRequest(
            "payment-total-mismatch",
            base::Format("El pago (%s) no coincide con el total (%s).",
                         domain::FormatMoney(domain::SaturateInt64(sum)), domain::FormatMoney(total)));
    }
    const domain::SalePaymentInput& first = request.Payments.front();
    // A lone cash line without a tendered amount is stored as 0, just as the single-method form
    // stores it. In a split payment such a line counts with its own amount.
    const bool untenderedCash =
        request.Payments.size() == 1 && first.Method == domain::PaymentCash && first.TenderedCents == 0;
    record.PaidCents = untenderedCash ? 0 : static_cast<int64_t>(paid);
}

// Prices one merged line and checks it against the stock the sale already
// takes (`taken`, by product id), which grows by what the line draws.
class linePricer {
public:
    // Keeps references to the context, the transaction and `taken`, so it must not outlive them.
    // One pricer serves all lines of a sale, in order, because each line is checked against what
    // the earlier ones took.
    linePricer(const Context& ctx, store::Store& tx, const flags::Values& modules, bool allowShortage,
               std::map<std::string, int64_t>& taken)
        : ctx_(ctx),
          tx_(tx),
          kits_(modules.at(std::string(flags::FlagKits))),
          allowShortage_(allowShortage),
          taken_(taken) {}

    // Works out quantity, unit price and subtotal in one of three ways (by presentation, by amount
    // or by quantity), then checks stock and adds the costs. It throws at the first problem and
    // writes nothing to the store; the only state it changes is the tally in `taken`.
    pricedItem price(const saleLine& line) {
        std::optional<domain::Presentation> pres;
        std::string productId = line.id;
        // mergeItems sets a count of at least 1 on presentation lines and 0 on the others, so the
        // count tells the kinds apart. Such a line may lack a product id, which is then taken from
        // the presentation.
        if (line.count > 0) {
            pres = storeCall("No se pudo obtener la presentación.",
                             {{store::ErrNotFound, ErrPresentationNotFound}},
                             [&] { return tx_.Presentations()->Get(ctx_, line.presentationId); });
            if (!line.id.empty() && line.id != pres->ProductId) throw ErrInvalidItem;
            productId = pres->ProductId;
        }
        const domain::Product product =
            storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}},
                      [&] { return tx_.Products()->Get(ctx_, productId); });
        if (product.ArchivedAt) {
            throw domain::NewError(409, "product-archived",
                                   base::Format("%s está archivado: no se vende.", product.Name));
        }
        const bool kit = product.Kind == domain::ProductKindKit;
        if (kit && !kits_) throw ErrKitsDisabled;
        if (kit && pres) throw ErrKitNoPresentations;

        pricedItem out;
        out.providerId = product.Provider.Id;
        out.externalId = product.ExternalId;
        // A provider named on the line replaces the product's own as the preferred source of the
        // stock, once it has been checked.
        if (!line.providerId.empty()) {
            requireProvider(ctx_, tx_, line.providerId);
            out.providerId = line.providerId;
        }
        const bool bulk = domain::UnitIsBulk(product.Unit);

        store::NewSaleItemRecord& item = out.item;
        if (pres) {
            // Worked out in 128 bits and compared with the limit before the cast. Three packs of
            // 12000 thousandths make 36000. A product sold by the piece must end in whole units:
            // three packs of 500 make 1500 and are refused.
            const int128 quantity = static_cast<int128>(line.count) * pres->FactorMilli;
            if (quantity > MaxQuantityMilli) throw ErrQuantityTooLarge;
            if (!bulk && quantity % 1000 != 0) throw domain::ErrInvalidQuantity;
            item.QuantityMilli = static_cast<int64_t>(quantity);
            item.UnitPriceCents = pres->PriceCents;
            item.SubtotalCents = withinSaleLimit(static_cast<int128>(line.count) * pres->PriceCents);
            item.PresentationId = pres->Id;
            item.PresentationName = pres->Name;
            item.PresentationCount = line.count;
        } else if (line.amountCents > 0) {
            if (!bulk) {
                throw domain::BadRequest(
                    "invalid-amount", base::Format("%s se vende por pieza, no por importe.", product.Name));
            }
            // The quantity is rounded down while the subtotal stays the amount asked for. At 1800
            // per unit, 2500 buys 2500 * 1000 / 1800 = 1388 thousandths and is still charged as
            // 2500. A price of 0 gives quantity 0, which avoids the division and ends in the error
            // below.
            const int128 quantity = product.PriceCents > 0
                                        ? static_cast<int128>(line.amountCents) * 1000 / product.PriceCents
                                        : 0;
            // Also reached when the amount is worth less than one thousandth: 1 cent at a price of
            // 5000 gives 1000 / 5000, which rounds down to 0.
            if (quantity == 0) {
                throw domain::BadRequest("amount-too-small",
                                         base::Format("El importe no alcanza para vender %s.", product.Name));
            }
            if (quantity > MaxQuantityMilli) throw ErrQuantityTooLarge;
            item.QuantityMilli = static_cast<int64_t>(quantity);
            item.UnitPriceCents = product.PriceCents;
            item.SubtotalCents = line.amountCents;
        } else {
            if (!bulk && line.quantityMilli % 1000 != 0) throw domain::ErrInvalidQuantity;
            item.QuantityMilli = line.quantityMilli;
            item.UnitPriceCents = product.PriceCents;
            item.SubtotalCents =
                withinSaleLimit(domain::ComponentAmountCents(product.PriceCents, line.quantityMilli));
        }

        // A kit that is not stocked has no stock of its own to check, so the item is rebuilt from
        // its recipe and `out` is dropped with its provider. The tally goes along to
        // virtualKitItem because components draw on the same stock as the other lines.
        if (kit && product.KitMode != domain::KitModeStocked) {
            const domain::Kit recipe = kitForSale(ctx_, tx_, product.Id);
            pricedItem virtualKit;
            virtualKit.item = virtualKitItem(recipe, item.QuantityMilli, taken_);
            virtualKit.externalId = product.ExternalId;
            // Called only for its throw, so that a kit's subtotal keeps the same limit as other
            // lines before CreateSale adds it to the total.
            withinSaleLimit(virtualKit.item.SubtotalCents);
            return virtualKit;
        }

        // The stored stock has not moved yet while lines are priced, so earlier lines are
        // subtracted here. With 5000 in stock and 3000 taken by a line for another provider, a
        // second line of 3000 finds 2000 and is short. Bulk goods sold with a shortage allowed can
        // make this negative.
        const int128 available = static_cast<int128>(product.StockMilli) - taken_[product.Id];
        if (item.QuantityMilli > available) {
            const int64_t shown = domain::SaturateInt64(available);
            if (!bulk) {
                throw insufficientStock(base::Format("No hay suficiente stock de %s (disponible: %s).",
                                                     product.Name, domain::FormatQty(shown, product.Unit)));
            }
            // Only bulk goods can be sold beyond the recorded stock, and only when the request
            // allows it. Pieces have already been refused above.
            if (!allowShortage_) {
                throw domain::NewError(
                    409, "insufficient-stock-bulk",
                    base::Format("El inventario de %s no alcanza: disponible %s, pedido %s.", product.Name,
                                 domain::FormatQty(shown, product.Unit),
                                 domain::FormatQty(item.QuantityMilli, product.Unit)));
            }
        }
        item.ProductId = product.Id;
        item.ProductName = product.Name;
        item.Unit = product.Unit;
        item.UnitCostCents = product.CostCents;
        // A product without a cost leaves the line's cost unset, which is not the same as a cost
        // of 0.
        if (product.CostCents) item.CostCents = costOf(item.QuantityMilli, *product.CostCents);
        taken_[product.Id] += item.QuantityMilli;
        return out;
    }

private:
    const Context& ctx_;
    store::Store& tx_;
    bool kits_;
    bool allowShortage_;
    // Thousandths by product id, owned by the caller and shared by all lines of the sale.
    std::map<std::string, int64_t>& taken_;
};

// Collects the expired lots a sale draws from, one warning per product, lot
// code and expiry.
void addLotWarning(std::vector<domain::LotWarning>& warnings, const std::string& productId,
                   const std::string& productName, const store::LotDraw& draw) {
    // A lot drawn from more than once, by several lines or kit components, adds to the warning it
    // already has. The caller passes only draws that LotExpired accepted, and the expiry is
    // dereferenced on that basis.
    for (domain::LotWarning& w : warnings) {
        if (w.ProductId == productId && w.LotCode == draw.LotCode && w.ExpiresAt == *draw.ExpiresAt) {
            w.QuantityMilli += draw.QuantityMilli;
            return;
        }
    }
    warnings.push_back(
        {"expired-lot", productId, productName, draw.LotCode, *draw.ExpiresAt, draw.QuantityMilli});
}

// Takes the stored sale's goods out of stock: one move per item, or per
// component for a virtual kit (from any provider). With lots on, a draw from
// an expired lot is refused while such lots are blocked, else it becomes a
// warning.
std::vector<domain::LotWarning> takeFromStock(const Context& ctx, store::Store& tx, eventEmitter& ev,
                                              const store::NewSaleRecord& record,
                                              const std::vector<std::string>& providers,
                                              const std::string& saleId, bool lots, bool blockExpired) {
    // One product to take out of stock; an empty provider states no preference.
    struct draw {
        std::string productId;
        std::string name;
        int64_t quantity;
        std::string provider;
    };
    std::vector<domain::LotWarning> warnings;
    std::optional<base::Zone> zone;
    for (size_t i = 0; i < record.Items.size(); ++i) {
        const store::NewSaleItemRecord& item = record.Items[i];
        std::vector<draw> draws;
        if (!item.Components.empty()) {
            for (const store::NewSaleItemComponentRecord& c : item.Components) {
                // The component's quantity is for one kit, so it is multiplied by the number of
                // whole kits: 250 thousandths in a line of 3000 is 250 * 3 = 750. Dividing first
                // is exact only because kits are counted in whole units.
                draws.push_back(
                    {c.ComponentId, c.ComponentName, c.QuantityMilli * (item.QuantityMilli / 1000), ""});
            }
        } else {
            // `providers` runs parallel to record.Items, so CreateSale must push to both for each
            // line.
            draws.push_back({item.ProductId, item.ProductName, item.QuantityMilli, providers[i]});
        }
        for (const draw& d : draws) {
            store::StockMoveRecord move;
            move.Kind = std::string(domain::StockMoveSale);
            move.ProductId = d.productId;
            move.DeltaMilli = -d.quantity;
            move.PreferProviderId = d.provider;
            move.RefId = saleId;
            move.UserId = record.UserId;
            move.CreatedAt = record.CreatedAt;
            const domain::StockMove written =
                guarded("No se pudo actualizar el stock.", [&] { return ev.moveStock(ctx, tx, move); });
            // With lots off there are neither warnings nor refusals, even if blocking expired lots
            // is on.
            if (!lots) continue;
            // The lots are known only after the move is written, as they are read back by its id.
            // A refusal below therefore comes after stock has moved and counts on the transaction
            // being undone.
            const std::vector<store::LotDraw> lotDraws =
                guarded("No se pudieron consultar los lotes de la venta.",
                        [&] { return tx.Stock()->MovementLotDraws(ctx, written.Id); });
            if (blockExpired) {
                // Loaded at most once per sale, and only when a refusal may need it.
                if (!zone) zone = location(ctx, tx);
                refuseExpiredLots(d.name, lotDraws, record.CreatedAt, *zone);
            }
            for (const store::LotDraw& ld : lotDraws) {
                if (domain::LotExpired(ld.ExpiresAt, record.CreatedAt))
                    addLotWarning(warnings, d.productId, d.name, ld);
            }
        }
    }
    return warnings;
}

}  // namespace

// Joins items that ask for the same thing from the same provider, keeping the order in which each
// first appeared. The maps hold positions in `lines`, not references, because push_back may move
// the elements. Limits are checked on every item and again after each addition, so sums stay small
// enough not to overflow.
std::vector<saleLine> mergeItems(const std::vector<domain::CheckoutItem>& items) {
    if (items.empty()) throw ErrEmptySale;
    std::vector<saleLine> lines;
    std::map<std::pair<std::string, std::string>, size_t> packs;
    std::map<std::pair<std::string, std::string>, size_t> quantities;
    for (const domain::CheckoutItem& item : items) {
        if (!domain::CheckoutItemShapeValid(item)) throw ErrInvalidItem;
        if (item.Count) {
            const int64_t count = *item.Count;
            if (count < 1 || count > kMaxCount) throw ErrInvalidCount;
            auto [it, fresh] = packs.try_emplace({item.PresentationId, item.ProviderId}, lines.size());
            if (fresh) {
                lines.push_back({item.Id, 0, 0, item.PresentationId, count, item.ProviderId});
                continue;
            }
            saleLine& merged = lines[it->second];
            if (!item.Id.empty() && !merged.id.empty() && item.Id != merged.id) throw ErrInvalidItem;
            merged.count += count;
            if (merged.count > kMaxCount) throw ErrCountTooLarge;
            continue;
        }
        if (item.Id.empty()) throw ErrMissingProduct;
        if (item.AmountCents) {
            const int64_t amount = *item.AmountCents;
            if (amount < 1) throw ErrInvalidItemAmount;
            if (amount > MaxAmountCents) throw ErrAmountTooLarge;
            // Amount lines are not joined, since each is rounded down by itself. At a price of
            // 1500, two lines of 1000 give 666 thousandths each, 1332 together, while one line of
            // 2000 would give 1333.
            lines.push_back({item.Id, 0, amount, "", 0, item.ProviderId});
            continue;
        }
        // Dereferenced without a test: the shape check above must have left a quantity here once
        // count and amount are ruled out.
        const int64_t quantity = *item.QuantityMilli;
        if (quantity < 1) throw ErrInvalidItemQuantity;
        if (quantity > MaxQuantityMilli) throw ErrQuantityTooLarge;
        auto [it, fresh] = quantities.try_emplace({item.Id, item.ProviderId}, lines.size());
        if (fresh) {
            lines.push_back({item.Id, quantity, 0, "", 0, item.ProviderId});
            continue;
        }
        saleLine& merged = lines[it->second];
        merged.quantityMilli += quantity;
        if (merged.quantityMilli > MaxQuantityMilli) throw ErrQuantityTooLarge;
    }
    return lines;
}

// A negative balance is money in the customer's favour, so -5000 is shown as 5000 available. The
// sign is turned in 128 bits because the lowest 64-bit value has no positive counterpart. A
// balance of zero or above gets the message without an amount.
domain::Error walletInsufficient(const domain::Customer& customer, int64_t amountCents) {
    if (customer.BalanceCents < 0) {
        const int64_t inFavour = domain::SaturateInt64(-static_cast<int128>(customer.BalanceCents));
        return domain::NewError(
            409, "wallet-insufficient",
            base::Format("El saldo a favor de %s es %s; no alcanza para %s.", customer.Name,
                         domain::FormatMoney(inFavour), domain::FormatMoney(amountCents)));
    }
    return domain::NewError(409, "wallet-insufficient",
                            base::Format("%s no tiene saldo a favor.", customer.Name));
}

// Clears costs on the items and on the components of kits, so neither level reveals them in the
// answer.
void stripCosts(domain::Sale& sale) {
    for (domain::SaleItem& item : sale.Items) {
        item.UnitCostCents.reset();
        item.CostCents.reset();
        for (domain::SaleItemComponent& c : item.Components) c.UnitCostCents.reset();
    }
}

// The key is cleared first, so the hash stands for the content alone. Everything else that is
// marshalled counts, so a retry must repeat the request unchanged to be recognised as the same.
std::string checkoutRequestHash(const domain::CheckoutRequest& request) {
    domain::CheckoutRequest keyless = request;
    keyless.IdempotencyKey.clear();
    return base::SHA256Hex(base::json::Marshal(keyless));
}

CreatedSale CheckoutModule::CreateSale(const domain::User* user, const domain::CheckoutRequest& request) {
    const domain::User& u = requireUser(user);
    const std::string& key = request.IdempotencyKey;
    if (!key.empty() && !Matches(Pattern::IdempotencyKey, key)) throw domain::ErrInvalidIdempotencyKey;
    // Both checks need no database and run before the transaction opens. Items go first, so a
    // request with bad items and bad payments is answered with the item's error.
    const std::vector<saleLine> lines = mergeItems(request.Items);
    const paymentPlan plan = checkPayments(request);
    const std::string hash = key.empty() ? std::string() : checkoutRequestHash(request);

    const Context ctx;
    CreatedSale created;
    domain::Sale& sale = created.Sale;
    std::vector<domain::LotWarning> warnings;
    guarded(kCreateFailed, [&] {
        ev_.withTx(ctx, st_, [&](store::Store& tx) {
            // Looked up in the sale's own transaction, so a second request
            // with the key waits for the first and then finds its sale.
            if (!key.empty()) {
                // Keys are looked up per user, so two users may send the same key without meeting
                // each other's sales.
                const std::optional<store::SaleKeyRecord> used =
                    guarded("No se pudo consultar la clave de la venta.",
                            [&] { return tx.Sales()->FindKey(ctx, u.Id, key); });
                if (used) {
                    sale = getSale(ctx, tx, used->SaleId);
                    // Same key and same content gives the recorded sale back; same key with other
                    // content is refused. Either way this ends before modules, cash session and
                    // stock are read, so their present state has no say in a replay.
                    if (used->RequestHash != hash) throw saleAlreadyRecorded(sale);
                    created.Replayed = true;
                    return;
                }
            }
            const flags::Values modules = flags::Load(ctx, tx);
            const domain::CashSession session = openSessionOf(ctx, tx, u.Id);
            // One timestamp for the sale, its key, the ledger entries and the stock moves. It is
            // also the moment lots are judged expired at.
            const int64_t at = now_.Now();

            store::NewSaleRecord record;
            record.UserId = u.Id;
            record.CreatedAt = at;
            record.CashSessionId = session.Id;
            record.PaymentMethod = plan.singleMethod;

            std::map<std::string, int64_t> taken;
            linePricer pricer(ctx, tx, modules, request.AllowShortage, taken);
            std::vector<std::string> providers;
            std::map<std::string, std::string> externalIds;
            int64_t total = 0;
            for (const saleLine& line : lines) {
                pricedItem priced = pricer.price(line);
                total += priced.item.SubtotalCents;
                // Checked after each line, and each subtotal is itself within the limit, so the
                // running total never passes twice MaxAmountCents.
                if (total > MaxAmountCents) throw ErrSaleTooLarge;
                externalIds[priced.item.ProductId] = std::move(priced.externalId);
                record.Items.push_back(std::move(priced.item));
                providers.push_back(std::move(priced.providerId));
            }
            record.TotalCents = total;

            std::optional<domain::Customer> customer;
            if (!request.CustomerId.empty()) {
                customer = getCustomer(ctx, tx, request.CustomerId);
                record.CustomerId = customer->Id;
            }
            if (plan.walletCents > 0) {
                // Balance -5000 gives 5000 to spend, so 6000 from the wallet is refused. A
                // customer who owes has nothing to spend, hence the floor at 0.
                const int128 inFavour = -static_cast<int128>(customer->BalanceCents);
                if (plan.walletCents > (inFavour > 0 ? inFavour : 0)) {
                    throw walletInsufficient(*customer, plan.walletCents);
                }
            }
            int64_t creditCents = plan.creditCents;
            if (request.Payments.empty() && plan.credit) creditCents = total;
            // The single-method form asks creditCustomer even when the total is 0, while a credit
            // line of 0 does not, as it may come without a customer.
            if (creditCents > 0 || (request.Payments.empty() && plan.credit)) {
                // The balance passed on already counts the wallet part of this sale: from -5000
                // with 5000 spent from the wallet, the credit is judged from 0.
                creditCustomer(
                    *customer, &u, creditCents,
                    domain::SaturateInt64(static_cast<int128>(customer->BalanceCents) + plan.walletCents),
                    request);
            }
            settlePayments(request, plan, total, record);

            record.Folio =
                guarded("No se pudo asignar el folio.", [&] { return tx.Sales()->NextFolio(ctx); });
            const std::string saleId =
                guarded(kCreateFailed, [&] { return tx.Sales()->Create(ctx, record); });
            // Stored in the same transaction as the sale, so a key is not left pointing at a sale
            // that failed.
            if (!key.empty()) {
                guarded("No se pudo guardar la clave de la venta.", [&] {
                    tx.Sales()->AddKey(ctx, {u.Id, key, hash, saleId, at});
                });
            }

            // Writes one ledger entry tied to the sale and returns the customer's balance after
            // it, which the checks below rely on.
            const auto charge = [&](std::string_view kind, int64_t amount) {
                return guarded("No se pudo registrar el cargo al cliente.", [&] {
                    return tx.Customers()
                        ->AddEntry(ctx, {customer->Id, std::string(kind), amount, saleId, "", "",
                                         base::Format("Folio %d", record.Folio), u.Id, at})
                        .BalanceAfterCents;
                });
            };
            if (plan.walletCents > 0) {
                const int64_t after = charge(domain::LedgerSpend, plan.walletCents);
                // Repeats the wallet check on the balance the ledger reports, not on the one read
                // earlier. If that balance was really -3000, spending 4000 leaves 1000, which is
                // above zero; `after` minus the amount restores -3000 for the message.
                if (after > 0) {
                    domain::Customer before = *customer;
                    before.BalanceCents = after - plan.walletCents;
                    throw walletInsufficient(before, plan.walletCents);
                }
            }
            if (creditCents > 0) {
                const int64_t after = charge(domain::LedgerCharge, creditCents);
                // Taking the charge off again gives the balance just before it, with the wallet
                // entry included. This is why the wallet is charged first.
                creditCustomer(*customer, &u, creditCents, after - creditCents, request);
            }

            const bool lots = modules.at(std::string(flags::FlagLots));
            const bool blockExpired = modules.at(std::string(flags::FlagBlockExpiredLots));
            warnings = takeFromStock(ctx, tx, ev_, record, providers, saleId, lots, blockExpired);

            // Read back after all writes, so the event and the answer are built from the stored
            // sale.
            sale = guarded("No se pudo obtener la venta.", [&] { return tx.Sales()->Get(ctx, saleId); });
            guarded("No se pudo registrar el evento de venta.", [&] {
                ev_.emit(ctx, tx, domain::EventSaleCompleted, saleCompletedData(sale, externalIds),
                         sale.CreatedAt);
            });
        });
    });

    // A sale given back again was audited when it was recorded.
    if (!created.Replayed) {
        // Warnings are set on the answer to a new sale only; a replay leaves them out.
        sale.LotWarnings = std::move(warnings);
        auditExtensionOrigins(u, request.Items, sale);
    }
    // Done last, for new and replayed sales alike; the event and the audit above were given the
    // sale with its costs still in place.
    stripCosts(sale);
    return created;
}

// Once its key is purged, a repeated request is no longer recognised and is treated as a new sale,
// so the retention must outlast any retry a client may make.
int64_t CheckoutModule::PurgeSaleKeys(int64_t now) {
    return guarded("No se pudieron purgar las claves de las ventas.",
                   [&] { return st_.Sales()->PurgeKeysBefore(Context(), now - SaleKeyRetentionMillis); });
}

}  // namespace qv::service
