/*
 * Checks payment methods against three nested sets and gives their Spanish labels. Each wider
 * check calls the narrower one and adds one method, so a method added to the first passes all
 * three. "mixed" has a label but passes none.
 */
#include "domain/cash.hpp"

namespace qv::domain {

bool PaymentMethodValid(std::string_view method) {
    return method == PaymentCash || method == PaymentCard || method == PaymentTransfer;
}

bool PaymentMethodValidForSale(std::string_view method) {
    return PaymentMethodValid(method) || method == PaymentCredit;
}

bool PaymentMethodValidForSalePayment(std::string_view method) {
    return PaymentMethodValidForSale(method) || method == PaymentWallet;
}

std::string_view PaymentMethodLabel(std::string_view method) {
    if (method == PaymentCard) return "Tarjeta";
    if (method == PaymentTransfer) return "Transferencia";
    if (method == PaymentCredit) return "A crédito";
    if (method == PaymentWallet) return "Saldo a favor";
    if (method == PaymentMixed) return "Mixto";
    return "Efectivo";
}

}  // namespace qv::domain
