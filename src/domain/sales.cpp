/*
 * Holds the small rules for sales: the order and display of payments, the status derived from
 * voiding, and the shape checks on a checkout item and an extension's origin. The functions depend
 * on their arguments alone, and just SortSalePayments changes what it is given. The checks return
 * false for a bad shape and leave the response to the caller.
 */
#include "domain/sales.hpp"

#include <algorithm>

#include "domain/cash.hpp"

namespace qv::domain {

int SalePaymentRank(std::string_view method) {
    if (method == PaymentCash) return 0;
    if (method == PaymentCard) return 1;
    if (method == PaymentTransfer) return 2;
    if (method == PaymentWallet) return 3;
    // Any method not listed above, known or not, sorts last.
    return 4;
}

void SortSalePayments(std::vector<SalePayment>& payments) {
    // Stable, so payments of equal rank keep the order they were given in.
    std::stable_sort(payments.begin(), payments.end(), [](const SalePayment& a, const SalePayment& b) {
        return SalePaymentRank(a.Method) < SalePaymentRank(b.Method);
    });
}

std::string ShownPaymentMethod(const std::vector<SalePayment>& payments, std::string_view stored) {
    if (payments.empty()) return std::string(stored);
    // Counts lines, not distinct methods: two card payments also show as mixed.
    if (payments.size() > 1) return std::string(PaymentMixed);
    return payments.front().Method;
}

std::string SaleStatusOf(const Sale& sale) {
    return std::string(sale.VoidedAt ? SaleVoided : SaleCompleted);
}

namespace {

bool OriginText(std::string_view s) {
    // From 1 to 64 bytes, both included.
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

bool ExtensionOriginValid(const ExtensionOrigin& origin) {
    return OriginText(origin.Extension) && OriginText(origin.Command);
}

bool CheckoutItemShapeValid(const CheckoutItem& item) {
    // Exactly one of quantity, amount and count may be given; none or two is refused.
    int given = (item.QuantityMilli ? 1 : 0) + (item.AmountCents ? 1 : 0) + (item.Count ? 1 : 0);
    if (given != 1) return false;
    // A count and a presentation go together: either one without the other is refused. A count of
    // 0 still counts as given here.
    return item.Count.has_value() == !item.PresentationId.empty();
}

QV_JSON_DEFINE(SaleItemComponent)
QV_JSON_DEFINE(SaleItem)
QV_JSON_DEFINE(SalePayment)
QV_JSON_DEFINE(Sale)
QV_JSON_DEFINE(SalePaymentInput)
QV_JSON_DEFINE(ExtensionOrigin)
QV_JSON_DEFINE(CheckoutItem)
QV_JSON_DEFINE(CheckoutRequest)
QV_JSON_DEFINE(SaleReturnItem)
QV_JSON_DEFINE(SaleReturn)
QV_JSON_DEFINE(ReturnItemInput)
QV_JSON_DEFINE(ReturnRequest)

}  // namespace qv::domain
