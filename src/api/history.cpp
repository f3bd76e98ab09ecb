// The sales history of a day, an ISO week or a month (section "history"), a
// provider's products (section "providers"), the profit report (section
// "dashboard") and the fixed exports as downloads (panel users).

#include "service/history.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/guards.hpp"
#include "api/query.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/sales.hpp"
#include "domain/settings.hpp"
#include "domain/users.hpp"
#include "service/exports.hpp"
#include "service/providers.hpp"
#include "service/reports.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// The exports this route hands out: every one the exports module makes.
constexpr std::array<std::string_view, 3> kDownloadableExports = {"sales", "sale-items", "stock-moves"};

// The path numbers `names`, in order; none when one is not an integer.
template <size_t N>
std::optional<std::array<int64_t, N>> pathNumbers(const Request& r,
                                                  const std::array<std::string_view, N>& names) {
    std::array<int64_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        auto n = parseInteger(r.Param(names[i]));
        if (!n) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

// A path that is not numeric asks for no day at all: an empty list, not an error.
Response noSales() {
    return JSON(200, std::vector<domain::Sale>{});
}

struct HistoryAPI {
    service::Services& s;

    Response Day(Request& r) const {
        auto n = pathNumbers<3>(r, {"year", "month", "day"});
        if (!n) return noSales();
        return JSON(200, s.History->GetDayHistory({(*n)[0], (*n)[1], (*n)[2]}));
    }

    Response Week(Request& r) const {
        auto n = pathNumbers<2>(r, {"year", "week"});
        if (!n) return noSales();
        return JSON(200, s.History->GetWeekHistory({(*n)[0], (*n)[1]}));
    }

    Response Month(Request& r) const {
        auto n = pathNumbers<2>(r, {"year", "month"});
        if (!n) return noSales();
        return JSON(200, s.History->GetMonthHistory({(*n)[0], (*n)[1]}));
    }
};

struct ReportsAPI {
    service::Services& s;

    Response ProviderHistory(Request& r) const { return JSON(200, s.Providers->History(r.Param("id"))); }

    Response Profit(Request& r) const { return JSON(200, s.Reports->Profit(r.Query("from"), r.Query("to"))); }

    Response Export(Request& r) const {
        std::string_view file = r.Param("file");
        size_t dot = file.find('.');
        std::string_view name = file.substr(0, dot);
        std::string_view format = dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1);
        bool admitted = std::find(kDownloadableExports.begin(), kDownloadableExports.end(), name) !=
                        kDownloadableExports.end();
        if (dot == std::string_view::npos || (format != "csv" && format != "xlsx") || !admitted) {
            throw service::ErrExportNotFound;
        }
        auto out = s.Exports->Export(Context(), name, format, r.Query("from"), r.Query("to"));
        return Attachment(out.Name, std::move(out.ContentType), std::move(out.Content));
    }
};

}  // namespace

void registerHistoryAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<HistoryAPI>(HistoryAPI{services});
    auto history = g.section({domain::SectionHistory});
    s.Add({"GET", "/api/history/day/:year/:month/:day", history, [h](Request& r) { return h->Day(r); }});
    s.Add({"GET", "/api/history/week/:year/:week", history, [h](Request& r) { return h->Week(r); }});
    s.Add({"GET", "/api/history/month/:year/:month", history, [h](Request& r) { return h->Month(r); }});
}

void registerReportsAPI(Server& s, service::Services& services, const RouteGuards& g) {
    auto h = std::make_shared<ReportsAPI>(ReportsAPI{services});
    s.Add({"GET", "/api/providers/:id/history", g.section({domain::SectionProviders}),
           [h](Request& r) { return h->ProviderHistory(r); }});
    s.Add({"GET", "/api/reports/profit", g.section({domain::SectionDashboard}),
           [h](Request& r) { return h->Profit(r); }});
    s.Add({"GET", "/api/exports/:file", g.panel, [h](Request& r) { return h->Export(r); }});
}

}  // namespace qv::api
