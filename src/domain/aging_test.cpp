/*
 * Runs small hand-worked ledgers through the ageing function and pins the JSON of the report
 * types. Each table row is aged as of one fixed instant, and both halves of the returned pair are
 * compared: the buckets and the time of the oldest open debt. Separate tests push amounts and
 * times to the ends of the 64-bit range, and check the adding of buckets and which fields the JSON
 * leaves out.
 */
#include "domain/aging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::domain {
namespace {

// The first factor is 64-bit so that later products are too: 91 days is 7,862,400,000 ms, more
// than 32 bits can hold.
constexpr int64_t kHour = int64_t{60} * 60 * 1000;
constexpr int64_t kDay = 24 * kHour;
// A fixed instant keeps the day limits exact and the results independent of the clock.
constexpr int64_t kNow = 1'750'000'000'000;

// Fills the four fields that the ageing reads. The sign matters: charges and spends are passed as
// positive amounts, while payments, refunds and voids are negative.
LedgerEntry Entry(std::string kind, int64_t amount, int64_t at, std::string saleId = "") {
    LedgerEntry e;
    e.Kind = std::move(kind);
    e.AmountCents = amount;
    e.CreatedAt = at;
    e.SaleId = std::move(saleId);
    return e;
}

TEST(Aging, SplitsOpenChargesByAge) {
    struct Case {
        const char* name;
        std::vector<LedgerEntry> entries;
        AgingBuckets want;
        std::optional<int64_t> oldest;
    };
    // Ages count in whole days, so 30 days and 23 hours is still 30. The amounts follow the
    // payment order: a payment of 120 clears the older 100 and takes 20 off the newer charge,
    // leaving 80. The void of 50 cancels its sale's 30 and passes 20 on to the older charge, also
    // leaving 80. The payment that carries "s2" still goes to the older charge, because its kind
    // decides and not its sale. In the first spend row, 80 of credit less 50 spent leaves 30, so
    // 70 of the 100 stays open.
    const std::vector<Case> cases = {
        {"30 days 23 hours is current",
         {Entry("charge", 100, kNow - 30 * kDay - 23 * kHour)},
         {100, 0, 0, 0},
         kNow - 30 * kDay - 23 * kHour},
        {"31 days", {Entry("charge", 100, kNow - 31 * kDay)}, {0, 100, 0, 0}, kNow - 31 * kDay},
        {"60 days", {Entry("charge", 100, kNow - 60 * kDay)}, {0, 100, 0, 0}, kNow - 60 * kDay},
        {"61 days", {Entry("charge", 100, kNow - 61 * kDay)}, {0, 0, 100, 0}, kNow - 61 * kDay},
        {"90 days", {Entry("charge", 100, kNow - 90 * kDay)}, {0, 0, 100, 0}, kNow - 90 * kDay},
        {"91 days", {Entry("charge", 100, kNow - 91 * kDay)}, {0, 0, 0, 100}, kNow - 91 * kDay},
        {"dated after the reference time",
         {Entry("charge", 100, kNow + 3 * kDay)},
         {100, 0, 0, 0},
         kNow + 3 * kDay},
        {"a payment pays the oldest first",
         {Entry("charge", 100, kNow - 45 * kDay), Entry("charge", 100, kNow - 5 * kDay),
          Entry("payment", -120, kNow - kDay)},
         {80, 0, 0, 0},
         kNow - 5 * kDay},
        {"a refund cancels its own sale's charge first",
         {Entry("charge", 100, kNow - 45 * kDay, "s1"), Entry("charge", 100, kNow - 5 * kDay, "s2"),
          Entry("refund", -100, kNow - kDay, "s2")},
         {0, 100, 0, 0},
         kNow - 45 * kDay},
        {"the same credit without a sale goes to the older charge",
         {Entry("charge", 100, kNow - 45 * kDay, "s1"), Entry("charge", 100, kNow - 5 * kDay, "s2"),
          Entry("payment", -100, kNow - kDay, "s2")},
         {100, 0, 0, 0},
         kNow - 5 * kDay},
        {"what a void brings beyond its sale's charges pays the oldest",
         {Entry("charge", 100, kNow - 45 * kDay, "s1"), Entry("charge", 30, kNow - 5 * kDay, "s2"),
          Entry("void", -50, kNow - kDay, "s2")},
         {0, 80, 0, 0},
         kNow - 45 * kDay},
        {"a spend uses credit gathered before it",
         {Entry("charge", 100, kNow - 5 * kDay), Entry("payment", -80, kNow - 4 * kDay),
          Entry("spend", 50, kNow - 3 * kDay)},
         {70, 0, 0, 0},
         kNow - 5 * kDay},
        {"a spend with an empty pool does nothing",
         {Entry("charge", 100, kNow - 5 * kDay), Entry("spend", 50, kNow - 4 * kDay),
          Entry("payment", -30, kNow - 3 * kDay)},
         {70, 0, 0, 0},
         kNow - 5 * kDay},
        {"positive adjustments are debts, negative ones credit",
         {Entry("adjust", 40, kNow - 70 * kDay), Entry("charge", 60, kNow - 2 * kDay),
          Entry("adjust", -50, kNow - kDay)},
         {50, 0, 0, 0},
         kNow - 2 * kDay},
        {"debts are taken in time order, not ledger order",
         {Entry("charge", 100, kNow - 2 * kDay), Entry("charge", 100, kNow - 40 * kDay),
          Entry("payment", -100, kNow - kDay)},
         {100, 0, 0, 0},
         kNow - 2 * kDay},
        {"no debit", {Entry("payment", -50, kNow - kDay)}, {0, 0, 0, 0}, std::nullopt},
        {"empty ledger", {}, {0, 0, 0, 0}, std::nullopt},
        {"fully paid",
         {Entry("charge", 100, kNow - kDay), Entry("payment", -100, kNow)},
         {0, 0, 0, 0},
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto [buckets, oldest] = Aging(c.entries, kNow);
        // Comparing the JSON makes a failure print named amounts, and the row's name tells which
        // ledger it was.
        EXPECT_EQ(base::json::Marshal(buckets), base::json::Marshal(c.want)) << c.name;
        EXPECT_EQ(oldest, c.oldest) << c.name;
    }
}

TEST(Aging, ExtremeAmountsAndTimesStayInRange) {
    constexpr int64_t kMax = INT64_MAX;
    constexpr int64_t kMin = INT64_MIN;
    // The debts add up to 2^64 - 2 and the credits to 2^64, so everything is paid. Neither sum
    // fits in 64 bits, the negated minimum does not either, and nor does the age of a charge dated
    // at the minimum.
    auto [buckets, oldest] = Aging({Entry("charge", kMax, kMin), Entry("charge", kMax, kMax),
                                    Entry("payment", kMin, 0), Entry("payment", kMin, 0)},
                                   kNow);
    EXPECT_EQ(base::json::Marshal(buckets), R"({"current":0,"days31":0,"days61":0,"over90":0})");
    EXPECT_FALSE(oldest.has_value());

    // Both charges have age 0 and land in the same bucket, whose true sum is twice the maximum.
    std::tie(buckets, oldest) = Aging({Entry("charge", kMax, kNow), Entry("charge", kMax, kNow)}, kNow);
    EXPECT_EQ(buckets.Current, kMax) << "sums stop at the top of the range";
}

TEST(AgingBuckets, AddAndReportGoldenJson) {
    AgingBuckets total{1, 2, 3, 4};
    total.Add({10, 20, 30, 40});
    EXPECT_EQ(total, (AgingBuckets{11, 22, 33, 44}));

    ReceivablesReport empty;
    // An empty report still writes its zeros and an empty list, not null.
    EXPECT_EQ(
        base::json::Marshal(empty),
        R"({"totalCents":0,"creditBalanceCents":0,"aging":{"current":0,"days31":0,"days61":0,"over90":0},)"
        R"("customers":[]})");

    Receivable r;
    r.Customer.Id = "k1";
    r.Customer.Name = "Rosa";
    r.Customer.BalanceCents = -50;
    std::string text = base::json::Marshal(r);
    EXPECT_EQ(text.find("oldestChargeAt"), std::string::npos) << text;
    // The two closing braces show that the buckets end the object when no charge is open.
    EXPECT_NE(text.find(R"("aging":{"current":0,"days31":0,"days61":0,"over90":0}})"), std::string::npos)
        << text;
    // Time 0 is a present value, so it is written; just an absent one is left out.
    r.OldestChargeAt = 0;
    EXPECT_NE(base::json::Marshal(r).find(R"(,"oldestChargeAt":0})"), std::string::npos);
}

}  // namespace
}  // namespace qv::domain
