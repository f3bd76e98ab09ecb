#pragma once

// The profit report: what a period of days earned (sales net of returns, their
// cost, gross profit and margin, the value of waste, adjustments and counts,
// the takings by payment method, how much of it has a known cost, and three
// rankings of the products), beside the same figures of the period before.
// The store gives the raw sums; the arithmetic and the rankings are here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "domain/reports.hpp"
#include "service/module.hpp"

namespace qv::service {

// A period of days as asked, and its instants in the store's time zone.
struct period {
    std::string from;  // "YYYY-MM-DD", as asked
    std::string to;
    int64_t startAt = 0;  // the first instant of `from`
    int64_t endAt = 0;    // the first instant of the day after `to`, excluded
};

// Both days are required: ErrInvalidDate for one missing or unreadable, or
// `from` after `to`. The zone is read through `st`, its failures passing on
// unchanged (see location).
period periodOf(const Context& ctx, store::Store& st, std::string_view from, std::string_view to);

// The period a report compares with, worked out on calendar days: the month
// before for exactly one calendar month, else as many days ending the day
// before `p` starts.
period previousPeriod(const Context& ctx, store::Store& st, const period& p);

// The figures of one period.
struct profitData {
    domain::ProfitTotals totals;
    domain::CostCoverage coverage;
    std::vector<domain::PaymentTotal> byMethod;
    std::vector<domain::ProductProfit> products;  // with profit and margin
};

// Reads the period's sums through `st` and works out its figures. A failed
// read is internal-error naming what could not be read.
profitData collectProfit(const Context& ctx, store::Store& st, const period& p);

// Fills the three rankings of `report` from the period's products: only
// products with a margin; the 20 best by profit, the 20 best by margin, and
// up to 50 with a loss taken from the lowest margins, worst loss first.
void rankProducts(std::vector<domain::ProductProfit> products, domain::ProfitReport& report);

class ReportsModule final {
public:
    explicit ReportsModule(const Deps& deps) : st_(*deps.st) {}

    // The report of the days `from` to `to` beside the period before. Both
    // periods are read in one read transaction, so they come from one state
    // of the data while checkouts go on writing.
    domain::ProfitReport Profit(std::string_view from, std::string_view to);

private:
    store::Store& st_;
};

}  // namespace qv::service
