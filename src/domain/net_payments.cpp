/*
 * Works out what each payment line still holds after a sale's returns, on a copy of the lines. The
 * returns are sorted by time and folio and applied one after another to that same copy, so each
 * sees only what the earlier ones left and their order can change the result. Within a return,
 * what remains of its total limits each step.
 */
#include "domain/net_payments.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "domain/cash.hpp"

namespace qv::domain {

namespace {

// Takes from `line` the least of its amount (0 when negative), what is left of
// the return and the step's bound, if any; all three fall by the amount taken.
void Take(SalePayment& line, int64_t& remaining, int64_t* bound) {
    int64_t amount = std::min(std::max<int64_t>(line.AmountCents, 0), remaining);
    if (bound != nullptr) amount = std::min(amount, *bound);
    line.AmountCents -= amount;
    remaining -= amount;
    if (bound != nullptr) *bound -= amount;
}

// Lines of one method are drained in list order; once the remainder or the bound reaches 0, later
// lines lose nothing.
void TakeFromMethod(std::vector<SalePayment>& lines, std::string_view method, int64_t& remaining,
                    int64_t* bound) {
    for (SalePayment& line : lines) {
        if (line.Method == method) Take(line, remaining, bound);
    }
}

void Apply(std::vector<SalePayment>& lines, const SaleReturn& ret) {
    int64_t remaining = std::max<int64_t>(ret.TotalCents, 0);
    int64_t cashBound = std::max<int64_t>(ret.CashCents, 0);
    TakeFromMethod(lines, PaymentCash, remaining, &cashBound);

    // Capped by what the cash step left: a total of 50 with 40 in cash, all found in cash lines,
    // leaves 10 for an account part of 40.
    int64_t accountBound = std::min(std::max<int64_t>(ret.AccountCents, 0), remaining);
    constexpr std::array<std::string_view, 5> kAccountOrder = {PaymentCredit, PaymentWallet, PaymentCash,
                                                               PaymentCard, PaymentTransfer};
    for (std::string_view method : kAccountOrder) TakeFromMethod(lines, method, remaining, &accountBound);

    // The rest went back outside the system, by the card or transfer it came from.
    TakeFromMethod(lines, PaymentCard, remaining, nullptr);
    TakeFromMethod(lines, PaymentTransfer, remaining, nullptr);
}

}  // namespace

std::vector<SalePayment> NetPayments(const std::vector<SalePayment>& payments,
                                     const std::vector<SaleReturn>& returns) {
    std::vector<SalePayment> lines = payments;
    // Pointers into `returns`, so sorting neither copies the returns nor reorders the caller's
    // list.
    std::vector<const SaleReturn*> ordered;
    ordered.reserve(returns.size());
    for (const SaleReturn& r : returns) ordered.push_back(&r);
    // Stable, so returns with equal time and folio keep the order they were given in.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SaleReturn* a, const SaleReturn* b) {
        if (a->CreatedAt != b->CreatedAt) return a->CreatedAt < b->CreatedAt;
        return a->Folio < b->Folio;
    });
    for (const SaleReturn* r : ordered) Apply(lines, *r);
    return lines;
}

std::optional<std::vector<SalePayment>> NetPayments(const std::optional<std::vector<SalePayment>>& payments,
                                                    const std::vector<SaleReturn>& returns) {
    if (!payments) return std::nullopt;
    return NetPayments(*payments, returns);
}

}  // namespace qv::domain
