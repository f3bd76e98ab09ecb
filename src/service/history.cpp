/*
 * Answers the day, week and month reads through one template: the span becomes a window in the
 * store's zone, the sales of that window are listed, and the names of their voiders are filled in
 * before the list is returned. The listing can fail the whole read, while a failed name lookup
 * only leaves that name empty.
 */
#include "service/history.hpp"

#include <map>
#include <optional>
#include <string>

#include "base/zones.hpp"
#include "service/config.hpp"
#include "service/date_range.hpp"
#include "service/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

namespace {

// The sales of the span's window in the store's zone.
template <class Span>
std::vector<domain::Sale> salesOf(store::Store& st, const Span& span) {
    const Context ctx;
    const std::optional<base::Window> w = span.Range(location(ctx, st));
    // No window means the span does not exist in the calendar, so it is refused before any sale is
    // queried.
    if (!w) throw ErrInvalidDate;
    std::vector<domain::Sale> sales = guarded("No se pudo obtener el historial",
                                              [&] { return st.Sales()->ListByRange(ctx, w->start, w->end); });
    fillVoiders(ctx, st, sales);
    return sales;
}

}  // namespace

void fillVoiders(const Context& ctx, store::Store& st, std::vector<domain::Sale>& sales) {
    std::map<std::string, std::string> names;
    for (domain::Sale& sale : sales) {
        if (!sale.VoidedBy || sale.VoidedBy->empty()) continue;
        auto found = names.find(*sale.VoidedBy);
        if (found == names.end()) {
            std::string name;
            try {
                name = st.Users()->Get(ctx, *sale.VoidedBy).UserName;
            } catch (...) {
                // Deleted or unreadable: the sale is shown without the name.
            }
            // A failed lookup is remembered too, as an empty name, so ten sales voided by one
            // deleted user cost one read, not ten.
            found = names.emplace(*sale.VoidedBy, std::move(name)).first;
        }
        sale.VoidedByName = found->second;
    }
}

std::vector<domain::Sale> HistoryModule::GetDayHistory(const domain::DataDay& day) {
    return salesOf(st_, day);
}

std::vector<domain::Sale> HistoryModule::GetWeekHistory(const domain::DataWeek& week) {
    return salesOf(st_, week);
}

std::vector<domain::Sale> HistoryModule::GetMonthHistory(const domain::DataMonth& month) {
    return salesOf(st_, month);
}

}  // namespace qv::service
