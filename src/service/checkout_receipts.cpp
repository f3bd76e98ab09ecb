// The sale receipt and its printing mark, the cashier's own history, and
// what each provider holds of a product.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "domain/cash.hpp"
#include "domain/customers.hpp"
#include "receipt/receipt.hpp"
#include "service/checkout.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/history.hpp"
#include "service/products.hpp"
#include "service/store_calls.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

// Takes any store, so it reads inside a transaction or outside one; an unknown id becomes
// ErrSaleNotFound either way.
domain::Sale getSale(const Context& ctx, store::Store& st, std::string_view saleId) {
    return storeCall("No se pudo obtener la venta.", {{store::ErrNotFound, ErrSaleNotFound}},
                     [&] { return st.Sales()->Get(ctx, saleId); });
}

// The callers throw their own error when this is false, so each refusal can say what was
// forbidden.
bool ownSaleOrHistory(const domain::User& user, const domain::Sale& sale) {
    return sale.UserId == user.Id || user.Has(domain::SectionHistory);
}

std::string cashierName(const Context& ctx, store::Store& st, std::string_view userId,
                        std::string_view stored) {
    try {
        // Reads the name as it is now, so a user renamed since the sale appears under the new
        // name; an empty one falls through to the stored name.
        std::string full = st.Users()->Get(ctx, userId).FullName;
        if (!full.empty()) return full;
    } catch (...) {
        // A user gone or unreadable: the receipt still names the one stored with the record.
    }
    return std::string(stored);
}

domain::Receipt CheckoutModule::Receipt(const domain::User* user, std::string_view saleId, bool reprint) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    domain::Receipt out;
    guarded("No se pudo armar el ticket.", [&] {
        // One transaction covers the sale, settings, returns and ledger, so the receipt is built
        // from reads that belong together.
        st_.WithTx(ctx, [&](store::Store& tx) {
            const domain::Sale sale = getSale(ctx, tx, saleId);
            // Checked before anything else is loaded, so a caller without the right learns nothing
            // beyond the refusal.
            if (!ownSaleOrHistory(u, sale)) throw ErrReceiptForbidden;
            const domain::ConfigData settings =
                guarded("No se pudo obtener la configuración.", [&] { return loadConfig(ctx, tx); });
            const std::string cashier = cashierName(ctx, tx, sale.UserId, sale.User);
            const std::vector<domain::SaleReturn> returns =
                guarded("No se pudieron obtener las devoluciones.",
                        [&] { return tx.SaleReturns()->ListBySale(ctx, sale.Id); });
            // Stays empty unless the sale has a customer and a wallet or credit payment, since
            // only then is a balance worth printing.
            std::optional<int64_t> balanceAfter;
            const bool onAccount =
                std::any_of(sale.Payments.begin(), sale.Payments.end(), [](const domain::SalePayment& p) {
                    return p.Method == domain::PaymentWallet || p.Method == domain::PaymentCredit;
                });
            if (!sale.CustomerId.empty() && onAccount) {
                balanceAfter = guarded("No se pudo obtener el libro del cliente.", [&] {
                    // The balance is the one this sale left, not today's: 300 owed plus a charge
                    // of 1000 gives 1300, even if the customer has paid since.
                    return ledgerBalanceAfter(ctx, tx, sale.CustomerId, sale.Id, sale.CreatedAt,
                                              {domain::LedgerSpend, domain::LedgerCharge});
                });
            }
            out = guarded("No se pudo armar el ticket.", [&] {
                // A sale already marked as printed counts as a reprint even when the caller passes
                // false.
                return receipt::Build(sale, settings, cashier, reprint || sale.PrintedAt.has_value(), returns,
                                      balanceAfter);
            });
        });
    });
    return out;
}

void CheckoutModule::MarkPrinted(std::string_view saleId) {
    // Setting the mark is separate from building the receipt: Receipt only reads PrintedAt, so
    // asking for a receipt doesn't make the next one a reprint.
    storeCall("No se pudo registrar la impresión.", {{store::ErrNotFound, ErrSaleNotFound}},
              [&] { st_.Sales()->MarkPrinted(Context(), saleId, now_.Now()); });
}

std::vector<domain::Sale> CheckoutModule::GetHistory(const domain::User* user) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    std::vector<domain::Sale> sales = guarded("No se pudo obtener el historial de ventas.",
                                              [&] { return st_.Sales()->ListByUser(ctx, u.Id); });
    // Fills in the names of those who voided sales, which GetHistory's callers read as
    // VoidedByName.
    fillVoiders(ctx, st_, sales);
    // Costs must be removed before the list leaves this method, because any signed-in user may ask
    // for their history.
    for (domain::Sale& sale : sales) stripCosts(sale);
    return sales;
}

std::vector<domain::ProductProviderStock> CheckoutModule::ProductProviderStock(const domain::User* user,
                                                                               std::string_view productId) {
    requireUser(user);
    const Context ctx;
    // Loading the product first turns an unknown id into ErrProductNotFound instead of an empty
    // list.
    const domain::Product product =
        storeCall("No se pudo obtener el producto.", {{store::ErrNotFound, ErrProductNotFound}},
                  [&] { return st_.Products()->Get(ctx, productId); });
    return guarded("No se pudo obtener la existencia por proveedor.",
                   [&] { return st_.ProductProviders()->ListStock(ctx, product.Id); });
}

}  // namespace qv::service
