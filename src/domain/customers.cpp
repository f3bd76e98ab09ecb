/*
 * Turns a ledger kind into its Spanish label by searching a fixed table, so a new kind needs a row
 * here or its raw value is what the reader sees.
 */
#include "domain/customers.hpp"

#include <array>
#include <utility>

namespace qv::domain {

std::string LedgerKindLabel(std::string_view kind) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels = {{
        {LedgerCharge, "Venta a crédito"},
        {LedgerSpend, "Uso de saldo a favor"},
        {LedgerPayment, "Abono"},
        {LedgerAdjust, "Ajuste"},
        {LedgerRefund, "Devolución"},
        {LedgerVoid, "Anulación"},
    }};
    for (const auto& [value, label] : kLabels) {
        if (value == kind) return std::string(label);
    }
    return std::string(kind);
}

}  // namespace qv::domain
