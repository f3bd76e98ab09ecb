#pragma once

// The sales history: every sale, voided or not, of a calendar day, an ISO
// week or a calendar month in the store's time zone, with the names of the
// users who voided them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/sales.hpp"
#include "domain/settings.hpp"
#include "service/module.hpp"
#include "store/sales_repos.hpp"

namespace qv::service {

// Sets VoidedByName on each voided sale, reading every voider once through
// `st`. A voider that cannot be read leaves the name empty: the list is still
// worth showing without it.
void fillVoiders(const Context& ctx, store::Store& st, std::vector<domain::Sale>& sales);

// The sales a selection of the extension reads names: by ids (each once,
// by folio), by folio, or a page of a period after a folio.
struct actionSales {
    std::vector<domain::Sale> sales;
    std::optional<int64_t> next;
};
actionSales actionSalesPage(const Context& ctx, store::Store& st, const domain::ActionSaleFilter& filter);
// Product id -> its current external id ("" for a deleted product), for
// every line of the sales.
std::map<std::string, std::string> actionExternalIDs(const Context& ctx, store::Store& st,
                                                     const std::vector<domain::Sale>& sales);
domain::ActionSale actionSale(const domain::Sale& sale,
                              const std::map<std::string, std::string>& externalIds);
// The sale's lines paired with its "sale" moves, taken as a queue in their
// stored order: a line (or a kit's component) takes the head only when the
// head is for its product; the head is never skipped.
domain::ActionSaleCost actionSaleCost(const std::vector<store::SaleMovementDraws>& moves,
                                      const domain::Sale& sale);

class HistoryModule final {
public:
    explicit HistoryModule(const Deps& deps) : st_(*deps.st) {}

    // The sales of the span, oldest first (then by id), complete with lines
    // and payments. A span that does not exist (February 30, week 53 of a
    // year of 52, month 13) is invalid-date.
    std::vector<domain::Sale> GetDayHistory(const domain::DataDay& day);
    std::vector<domain::Sale> GetWeekHistory(const domain::DataWeek& week);
    std::vector<domain::Sale> GetMonthHistory(const domain::DataMonth& month);

    // The reads of sales extensions make.
    domain::ActionSalesPage ActionList(const Context& ctx, const domain::ActionSaleFilter& filter);
    domain::ActionSale ActionGet(const Context& ctx, std::string_view saleId);
    domain::ActionSaleCostsPage ActionCostsList(const Context& ctx, const domain::ActionSaleFilter& filter);
    domain::ActionSaleReturnsPage ActionReturnsList(const Context& ctx,
                                                    const domain::ActionSaleReturnFilter& filter);

private:
    store::Store& st_;
};

}  // namespace qv::service
