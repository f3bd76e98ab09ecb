/*
 * Checks the history reads against a real test store. One test puts sales one minute before and
 * exactly at the start of chosen days, then compares the folios that each day, week or month
 * returns, and the error for spans that do not exist. The other voids sales, deletes one of the
 * voiders and counts user reads through a wrapping store, to show that names are filled in with
 * one read per voider.
 */
#include "service/history.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/report_test_util.hpp"
#include "service/services.hpp"
#include "store/forwarding_store.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class HistoryTest : public testing::ReportServiceTest {
protected:
    // A sale at the first instant of the day plus `minutes` (negative: before it).
    void SaleAt(const std::string& day, int64_t minutes) {
        // Times are in milliseconds, hence 60'000 per minute. Each sale is one piece paid in cash.
        Sale(At(day) + minutes * 60'000, {{"cash", 100, 0}},
             {{"p1", "Café", "piece", 1000, 100, std::nullopt}});
    }

    // Each folio is followed by a space, the last one too, so expected values read like "2 3 ".
    static std::string Folios(const std::vector<domain::Sale>& sales) {
        std::string out;
        for (const domain::Sale& s : sales) out += std::to_string(s.Folio) + " ";
        return out;
    }
};

// Each span takes the sales from its first instant up to the next span's, in
// the store's zone; sales sit on both sides of every boundary.
TEST_F(HistoryTest, DaysIsoWeeksAndMonths) {
    // Folios 2k-1 just before the k-th day, 2k at its first instant.
    for (const char* day : {"2024-02-29", "2024-03-01", "2021-01-04", "2019-12-30", "2025-12-29",
                            "2020-12-28", "2026-12-28", "2027-01-04", "2024-02-01"}) {
        // Folios follow the order of creation, so the order of the days above fixes every expected
        // value: 2024-02-29 gets 1 and 2, 2024-03-01 gets 3 and 4, and 2024-02-01, created last,
        // gets 17 and 18. That is why February 2024 reads "18 1 2 3 ": by time, not by folio.
        SaleAt(day, -1);
        SaleAt(day, 0);
    }
    struct Case {
        std::string span;
        std::function<std::vector<domain::Sale>()> read;
        std::string folios;  // by time
    };
    HistoryModule& h = *s_->History;
    const std::vector<Case> cases = {
        {"day 2024-02-29",
         [&] {
             return h.GetDayHistory({2024, 2, 29});
         },
         "2 3 "},
        {"week 1 of 2021 from Monday 2021-01-04",
         [&] {
             return h.GetWeekHistory({2021, 1});
         },
         "6 "},
        {"week 1 of 2020 from Monday 2019-12-30",
         [&] {
             return h.GetWeekHistory({2020, 1});
         },
         "8 "},
        {"week 1 of 2026 from Monday 2025-12-29",
         [&] {
             return h.GetWeekHistory({2026, 1});
         },
         "10 "},
        {"week 53 of 2020 from 2020-12-28",
         [&] {
             return h.GetWeekHistory({2020, 53});
         },
         "12 5 "},
        {"week 53 of 2026 from 2026-12-28",
         [&] {
             return h.GetWeekHistory({2026, 53});
         },
         "14 15 "},
        {"month 2024-02",
         [&] {
             return h.GetMonthHistory({2024, 2});
         },
         "18 1 2 3 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Folios(c.read()), c.folios) << c.span;

    const std::string invalid = "invalid-date 400 La fecha solicitada no es válida.";
    EXPECT_EQ(ErrorOf([&] { s_->History->GetDayHistory({2023, 2, 29}); }), invalid);
    EXPECT_EQ(ErrorOf([&] { s_->History->GetDayHistory({2024, 3, 0}); }), invalid);
    EXPECT_EQ(ErrorOf([&] { s_->History->GetMonthHistory({2024, 13}); }), invalid);
    // 2021 and 2024 have 52 ISO weeks, so their week 53 is refused, while the cases above accept
    // it for 2020 and 2026. Weeks 0 and 54 exist in no year.
    for (const domain::DataWeek& week :
         std::vector<domain::DataWeek>{{2021, 53}, {2024, 53}, {2024, 0}, {2024, 54}}) {
        EXPECT_EQ(ErrorOf([&] { s_->History->GetWeekHistory(week); }), invalid)
            << week.Year << "-" << week.Week;
    }
}

// Counts the user reads made through it.
class countingUsers final : public store::ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;
    // Counts requests for the repository, which equals the number of reads as long as the code
    // asks for it anew before each Get, as fillVoiders does.
    std::unique_ptr<store::UserRepo> Users() override {
        ++reads;
        return inner().Users();
    }
    int reads = 0;
};

TEST_F(HistoryTest, VoidedSalesCarryTheirVoidersNameReadOncePerVoider) {
    const std::string gone = store_->Users()->Create(ctx_, {"gone", "", "x", "cashier", "cashier"});
    for (int i = 0; i < 4; ++i) SaleAt("2024-03-05", int64_t{60} * i);
    const std::vector<domain::Sale> listed = s_->History->GetDayHistory({2024, 3, 5});
    // Two sales share a voider, the third has one about to be deleted, and the fourth stays
    // unvoided.
    Void(listed[0].Id, At("2024-03-05", 5), beto_);
    Void(listed[1].Id, At("2024-03-05", 6), beto_);
    Void(listed[2].Id, At("2024-03-05", 7), gone);
    // Deleted behind the store's back: its void is kept without a name.
    store::sqlite::testing::RawConn((dir_ / "main.db").string())
        ->ExecScript("DELETE FROM users WHERE user_name = 'gone'");

    countingUsers counting(*store_);
    // Built directly on the counting store, so reads made by the setup through the other services
    // are not counted.
    HistoryModule history(Deps{&counting, clock_.get(), nullptr});
    const std::vector<domain::Sale> got = history.GetDayHistory({2024, 3, 5});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].VoidedByName, "beto");
    EXPECT_EQ(got[1].VoidedByName, "beto");
    EXPECT_TRUE(got[2].VoidedAt);
    EXPECT_EQ(got[2].VoidedByName, "");
    // An empty name is left out of the JSON altogether, not written as an empty string.
    EXPECT_EQ(base::json::Marshal(got[2]).find("voidedByName"), std::string::npos);
    EXPECT_FALSE(got[3].VoidedAt);
    // One read for beto's two sales and one failed read for the deleted user; the unvoided sale
    // needs none.
    EXPECT_EQ(counting.reads, 2);
}

}  // namespace
}  // namespace qv::service
