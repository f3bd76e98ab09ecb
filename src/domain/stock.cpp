#include "domain/stock.hpp"

#include <array>
#include <utility>

#include "base/int128.hpp"

namespace qv::domain {

std::string StockMoveKindLabel(std::string_view kind) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kLabels = {{
        {StockMoveInitial, "Inicial"},
        {StockMoveSale, "Venta"},
        {StockMoveVoid, "Anulación"},
        {StockMovePurchase, "Compra"},
        {StockMoveWaste, "Merma"},
        {StockMoveAdjust, "Ajuste"},
        {StockMoveCount, "Conteo"},
        {StockMoveCost, "Costo"},
        {StockMoveAssemble, "Armado"},
        {StockMoveDisassemble, "Desarmado"},
    }};
    for (const auto& [value, label] : kLabels) {
        if (value == kind) return std::string(label);
    }
    return std::string(kind);
}

std::optional<int64_t> AverageCost(int64_t qtyOnHandMilli, std::optional<int64_t> costOnHand,
                                   int64_t qtyInMilli, std::optional<int64_t> costIn) {
    if (!costIn || qtyInMilli <= 0) return costOnHand;
    if (!costOnHand || qtyOnHandMilli <= 0) return costIn;
    // Each product is below 2^126 in magnitude, so the sum of two fits in 128
    // bits; the total of two positive int64 fits easily.
    int128 sum =
        static_cast<int128>(qtyOnHandMilli) * *costOnHand + static_cast<int128>(qtyInMilli) * *costIn;
    int128 total = static_cast<int128>(qtyOnHandMilli) + qtyInMilli;
    int128 avg = (sum + total / 2) / total;
    // The average lies between the two costs, so it fits in 64 bits.
    return static_cast<int64_t>(avg);
}

}  // namespace qv::domain
