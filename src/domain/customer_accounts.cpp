/*
 * Works out a customer's remaining credit and fills in the derived figures of an account
 * statement. Both calculate in 128 bits and narrow only the results, so a narrowed running balance
 * never feeds into the next entry.
 */
#include "domain/customer_accounts.hpp"

#include "domain/saturate.hpp"

namespace qv::domain {

std::optional<int64_t> AvailableCreditCents(std::optional<int64_t> creditLimitCents, int64_t balanceCents) {
    if (!creditLimitCents) return std::nullopt;
    // A limit of 1000 with a balance of 1200 gives 0; with a balance of -300 it gives 1300.
    int128 left = static_cast<int128>(*creditLimitCents) - balanceCents;
    return left < 0 ? 0 : SaturateInt64(left);
}

void CompleteStatement(CustomerStatement& statement, const base::Zone& zone) {
    int128 balance = statement.OpeningCents;
    int128 charges = 0;
    int128 credits = 0;
    // Entries must already be oldest first. Opening at 100, amounts 50 and -30 leave balances 150
    // and 120, charges 50, credits 30 and closing 120.
    for (LedgerEntry& e : statement.Entries) {
        balance += e.AmountCents;
        if (e.AmountCents > 0) charges += e.AmountCents;
        if (e.AmountCents < 0) credits -= static_cast<int128>(e.AmountCents);
        e.BalanceAfterCents = SaturateInt64(balance);
        e.Date = base::FormatDayTime(e.CreatedAt, zone);
    }
    statement.ChargesCents = SaturateInt64(charges);
    statement.CreditsCents = SaturateInt64(credits);
    statement.ClosingCents = SaturateInt64(balance);
}

QV_JSON_DEFINE(Customer)
QV_JSON_DEFINE(CustomerInput)
QV_JSON_DEFINE(CustomerPaymentRequest)
QV_JSON_DEFINE(CustomerAdjustmentRequest)
QV_JSON_DEFINE(LedgerEntry)
QV_JSON_DEFINE(CustomerStatement)
QV_JSON_DEFINE(PaymentResult)

}  // namespace qv::domain
