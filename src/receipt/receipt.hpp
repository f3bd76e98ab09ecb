#pragma once

// The printed documents of the shop, each laid out as rows (rows.hpp) for a
// width in characters. Everything here is a pure function of its arguments:
// any number of threads may lay out documents at once.
//
// Sale and return receipts are made in two steps: Build / BuildReturn turn the
// stored records into the receipt record (also sent to the browser as JSON),
// and Rows / ReturnRows lay that record out for a printer's width.
//
// Dates are "DD/MM/YYYY HH:MM" in the store's zone (America/Mexico_City when
// the setting is empty); money and quantities through FormatMoney and
// FormatQty; the records' ready-made texts are printed unchanged.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/cash_sessions.hpp"
#include "domain/customer_accounts.hpp"
#include "domain/print_document.hpp"
#include "domain/receipts.hpp"
#include "domain/sales.hpp"
#include "domain/settings.hpp"
#include "receipt/rows.hpp"

namespace qv::receipt {

// The receipt of a sale. `cashier` is the name to print, `returns` every
// return of the sale (in any order; the list is not changed), and `balanceAfter`
// the customer's balance right after a sale paid on credit or from the
// prepaid balance, absent otherwise. Throws base::Error
// "receipt: zona horaria %q: %w" when the settings' zone does not load.
domain::Receipt Build(const domain::Sale& sale, const domain::ConfigData& settings, std::string_view cashier,
                      bool reprint, const std::vector<domain::SaleReturn>& returns,
                      std::optional<int64_t> balanceAfter);

// The sale receipt for a width in characters.
std::vector<Row> Rows(int width, const domain::Receipt& receipt);

// The receipt of a return against `sale` (whose id, folio and customer name it
// prints). Throws like Build.
domain::ReturnReceipt BuildReturn(const domain::SaleReturn& ret, const domain::Sale& sale,
                                  const domain::ConfigData& settings, std::string_view cashier, bool reprint);

// The return receipt for a width in characters.
std::vector<Row> ReturnRows(int width, const domain::ReturnReceipt& receipt);

// The cash report ("cut") of a session, partial while it is open. The figures
// a blind count must not show are already absent from the record.
std::vector<Row> CashReportRows(int width, const domain::CashReport& report);

// The receipt of a customer's payment on account.
std::vector<Row> PaymentRows(int width, const domain::PaymentReceipt& receipt);

// A customer's account statement.
std::vector<Row> StatementRows(int width, const domain::CustomerStatement& statement);

// A free-form document, already validated (PrintDocument::Validate).
std::vector<Row> DocumentRows(const domain::PrintDocument& document, int width);

// The printer test page: the layout's width ruler and accented letters.
std::vector<Row> TestRows(std::string_view storeName, const Layout& layout);

}  // namespace qv::receipt
