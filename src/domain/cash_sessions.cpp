/*
 * Holds the rules behind a cash session's report: labels, accepted denominations, the difference
 * at closing, the ranking of best sellers and the blind count. A caller asks CashReportBlind first
 * and applies MakeBlind to the filled report when it says yes.
 */
#include "domain/cash_sessions.hpp"

#include <algorithm>
#include <utility>

#include "domain/saturate.hpp"

namespace qv::domain {

std::string CashMovementKindLabel(std::string_view kind) {
    if (kind == CashIn) return "Entrada";
    if (kind == CashOut) return "Salida";
    return std::string(kind);
}

std::string CashMovementKindTotalLabel(std::string_view kind) {
    if (kind == CashIn) return "Entradas";
    if (kind == CashOut) return "Salidas";
    return std::string(kind);
}

bool DenominationValid(int64_t valueCents) {
    return std::find(CashDenominations.begin(), CashDenominations.end(), valueCents) !=
           CashDenominations.end();
}

std::optional<int64_t> CashDifference(std::optional<int64_t> countedCents,
                                      std::optional<int64_t> expectedCents) {
    if (!countedCents || !expectedCents) return std::nullopt;
    // The subtraction runs in 128 bits, because a large count less a negative expected amount can
    // pass the 64-bit range before it is brought back.
    return SaturateInt64(static_cast<int128>(*countedCents) - *expectedCents);
}

std::vector<TopProduct> RankTopProducts(std::vector<TopProduct> products) {
    // Products equal in both total and name, such as one sold in two units, keep their incoming
    // order.
    std::stable_sort(products.begin(), products.end(), [](const TopProduct& a, const TopProduct& b) {
        if (a.TotalCents != b.TotalCents) return a.TotalCents > b.TotalCents;
        return a.Name < b.Name;
    });
    // Without the check, a shorter list would be padded with empty products.
    if (products.size() > 5) products.resize(5);
    return products;
}

bool CashReportBlind(const CashSession& session, bool viewerHoldsCashSessions) {
    return !session.ClosedAt && !viewerHoldsCashSessions;
}

void MakeBlind(CashReport& report) {
    report.Blind = true;
    report.ByMethod.clear();
    report.ReturnsCount = 0;
    report.ReturnedCents = 0;
    report.CashSalesCents = 0;
    // Made absent and not 0, so the field leaves the JSON.
    report.ExpectedCents.reset();
}

QV_JSON_DEFINE(CashSession)
QV_JSON_DEFINE(CashMovement)
QV_JSON_DEFINE(CashMovementRequest)
QV_JSON_DEFINE(OpenCashSessionRequest)
QV_JSON_DEFINE(Denomination)
QV_JSON_DEFINE(CloseCashSessionRequest)
QV_JSON_DEFINE(TopProduct)
QV_JSON_DEFINE(CashReport)
QV_JSON_DEFINE(CashPaymentTotal)
QV_JSON_DEFINE(CashDay)
QV_JSON_DEFINE(CashRegisters)
QV_JSON_DEFINE(CurrentCashSession)

}  // namespace qv::domain
