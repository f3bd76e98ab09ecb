#pragma once

// The sales history: every sale, voided or not, of a calendar day, an ISO
// week or a calendar month in the store's time zone, with the names of the
// users who voided them.

#include <vector>

#include "base/context.hpp"
#include "domain/sales.hpp"
#include "domain/settings.hpp"
#include "service/module.hpp"

namespace qv::service {

// Sets VoidedByName on each voided sale, reading every voider once through
// `st`. A voider that cannot be read leaves the name empty: the list is still
// worth showing without it.
void fillVoiders(const Context& ctx, store::Store& st, std::vector<domain::Sale>& sales);

class HistoryModule final {
public:
    explicit HistoryModule(const Deps& deps) : st_(*deps.st) {}

    // The sales of the span, oldest first (then by id), complete with lines
    // and payments. A span that does not exist (February 30, week 53 of a
    // year of 52, month 13) is invalid-date.
    std::vector<domain::Sale> GetDayHistory(const domain::DataDay& day);
    std::vector<domain::Sale> GetWeekHistory(const domain::DataWeek& week);
    std::vector<domain::Sale> GetMonthHistory(const domain::DataMonth& month);

private:
    store::Store& st_;
};

}  // namespace qv::service
