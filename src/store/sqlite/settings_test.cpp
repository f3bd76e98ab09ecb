/*
 * Exercises the repositories for settings, feature flags, shortcuts, tours and dashboard layouts
 * against a real SQLite file. Each test builds its repository over the store the fixture opened,
 * writes through it and reads the result back, turning to raw SQL for columns the repository does
 * not return. Two stored users show that one user's rows leave the other's alone, and a store
 * bound to another tenant shows that rows stay within their tenant. Several refused writes are
 * followed by a read showing that the earlier value survived.
 */
#include "store/sqlite/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/errors.hpp"
#include "store/sqlite/accounts.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using db::testing::FailsUnmapped;
using db::testing::FailsWith;
using Strings = std::vector<std::string>;
using Shortcuts = std::map<std::string, std::string>;

// Gives every test its own database file with two stored users, because shortcuts, tours and
// dashboards refuse a user id that is not stored. The ids are kept as Create returned them.
class PreferencesRepoTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The migrated copy has to be in place before OpenFile, which opens whatever is at this
        // path.
        db::testing::CopyMigratedMainDB(Path("main.db"));
        store_ = OpenFile(Path("main.db"), "");
        ana_ = userRepo(*store_).Create(ctx_, {"ana", "Ana", "h", "admin", "super-admin"});
        beto_ = userRepo(*store_).Create(ctx_, {"beto", "Beto", "h", "cashier", "cashier"});
    }
    void TearDown() override {
        // Closed before the base fixture tears down, so no connection is still open on the files
        // at that point.
        store_->Close();
        TempDirTest::TearDown();
    }

    // Reads over a connection of its own, so it sees what was committed and not what a repository
    // reports. The columns of a row come back joined by bars, as in "kits|0|2000|1".
    Strings Rows(const std::string& sql) { return testing::Rows(*testing::RawConn(Path("main.db")), sql); }

    void ReplaceShortcuts(const std::string& user, const Shortcuts& shortcuts) {
        // Replace is refused outside a transaction, so the repository must come from tx and not
        // from store_.
        store_->WithTx(ctx_, [&](store::Store& tx) { tx.Shortcuts()->Replace(ctx_, user, shortcuts); });
    }

    std::unique_ptr<Store> store_;
    std::string ana_, beto_;
    const Context ctx_;
};

domain::ConfigData Config() {
    return {.Name = "Abarrotes Lupita",
            .Timezone = "America/Mexico_City",
            .Address = "Calle 5",
            .Phone = "555",
            .Rfc = "XAXX010101000",
            .ReceiptFooter = "Gracias",
            .MinMarginPct = 15,
            .DefaultCreditLimitCents = 80'000,
            .BackupDir = "/respaldos",
            .LogoVersion = 0,
            .ShowCustomFields = true,
            .ShowInstallFromFile = false};
}

TEST_F(PreferencesRepoTest, SettingsAreSavedWholeButTheLogoVersionIsNotTheirs) {
    settingsRepo settings(*store_);
    // Before the first save there is no row, and that is an error rather than a set of defaults.
    EXPECT_TRUE(FailsWith([&] { settings.Get(ctx_); }, ErrNotFound));

    domain::ConfigData config = Config();
    config.LogoVersion = 42;  // ignored: a new row starts at 0
    settings.Save(ctx_, config);
    config.LogoVersion = 0;
    EXPECT_EQ(settings.Get(ctx_), config);

    // Moves the logo version behind the repository's back, so that the next save has a stored
    // value it could wrongly overwrite.
    store_->runner().Exec(ctx_, "UPDATE settings SET logo_version = 7");
    config.Name = "Lupita";
    config.DefaultCreditLimitCents = std::nullopt;  // no limit: stored NULL, read back absent
    config.ShowCustomFields = false;
    config.ShowInstallFromFile = true;
    // The 99 must be dropped and the stored 7 kept, while the other fields of the same save are
    // written.
    config.LogoVersion = 99;
    settings.Save(ctx_, config);
    config.LogoVersion = 7;
    EXPECT_EQ(settings.Get(ctx_), config);
    EXPECT_EQ(Rows("SELECT default_credit_limit_cents IS NULL FROM settings"), Strings{"1"});

    // The table's checks reach the caller as the driver's error.
    config.MinMarginPct = 100;
    EXPECT_TRUE(FailsUnmapped([&] { settings.Save(ctx_, config); }));
    // Back to an accepted margin first, so the negative credit limit is the one thing left to
    // refuse.
    config.MinMarginPct = 10;
    config.DefaultCreditLimitCents = -1;
    EXPECT_TRUE(FailsUnmapped([&] { settings.Save(ctx_, config); }));
    // Still 15 from the last accepted save: neither the 100 nor the 10 of the refused saves got
    // in.
    EXPECT_EQ(settings.Get(ctx_).MinMarginPct, 15);

    EXPECT_TRUE(FailsWith([&] { settingsRepo(*store_->ForTenant("other")).Get(ctx_); }, ErrNotFound));
}

TEST_F(PreferencesRepoTest, AFlagKeepsOneRowWithItsLatestValueAuthorAndTime) {
    flagRepo flags(*store_);
    EXPECT_TRUE(flags.List(ctx_).empty());
    // Three calls over two flags: the second "kits" call must update the row of the first, leaving
    // two rows.
    flags.Set(ctx_, "kits", true, ana_, 1'000);
    flags.Set(ctx_, "kits", false, beto_, 2'000);
    flags.Set(ctx_, "lots", true, ana_, 3'000);
    EXPECT_EQ(flags.List(ctx_), (flags::Values{{"kits", false}, {"lots", true}}));
    // The author is compared inside the query because user ids differ between runs: 1 means beto
    // wrote the row last, 0 means someone else did.
    EXPECT_EQ(Rows("SELECT flag, enabled, updated_at, updated_by = '" + beto_ +
                   "' FROM feature_flags ORDER BY flag"),
              (Strings{"kits|0|2000|1", "lots|1|3000|0"}));
    EXPECT_TRUE(flagRepo(*store_->ForTenant("other")).List(ctx_).empty());
}

TEST_F(PreferencesRepoTest, ShortcutsAreReplacedWholeAndOnlyInsideATransaction) {
    shortcutRepo shortcuts(*store_);
    // Listing for an unknown user is simply empty here, whereas tours and dashboards report
    // ErrNotFound.
    EXPECT_TRUE(shortcuts.List(ctx_, "nobody").empty());

    ReplaceShortcuts(ana_, {{"pay", "F2"}, {"search", "F3"}, {"cancel", "Escape"}});
    ReplaceShortcuts(beto_, {{"pay", "F9"}});
    // Replacing drops "search" and "cancel", which the new set lacks. An empty key text is a
    // stored value of its own, not a removal.
    ReplaceShortcuts(ana_, {{"pay", "F4"}, {"print", ""}});
    EXPECT_EQ(shortcuts.List(ctx_, ana_), (Shortcuts{{"pay", "F4"}, {"print", ""}}));

    // Outside a transaction: refused before anything is deleted.
    EXPECT_TRUE(FailsWith([&] { shortcuts.Replace(ctx_, ana_, {}); }, ErrRequiresTx));
    // This one does run in a transaction, so the refusal comes from the unknown user.
    EXPECT_TRUE(FailsWith([&] { ReplaceShortcuts("nobody", {{"pay", "F1"}}); }, ErrNotFound));
    EXPECT_EQ(shortcuts.List(ctx_, ana_), (Shortcuts{{"pay", "F4"}, {"print", ""}}));

    // An empty set is a valid replacement and clears the user's shortcuts, without touching
    // beto's.
    ReplaceShortcuts(ana_, {});
    EXPECT_TRUE(shortcuts.List(ctx_, ana_).empty());
    EXPECT_EQ(shortcuts.List(ctx_, beto_), (Shortcuts{{"pay", "F9"}}));
}

TEST_F(PreferencesRepoTest, ATourKeepsOneStatePerUserAndTour) {
    tourRepo tours(*store_);
    EXPECT_TRUE(tours.List(ctx_, ana_).empty());
    // Stored before "intro" on purpose: the list below comes back ordered by tour, not by time of
    // writing.
    tours.Put(ctx_, ana_, {"sales", "skipped", 1}, 1'000);
    tours.Put(ctx_, ana_, {"intro", "skipped", 1}, 2'000);
    tours.Put(ctx_, ana_, {"intro", "completed", 3}, 3'000);
    tours.Put(ctx_, beto_, {"intro", "skipped", 1}, 4'000);
    EXPECT_EQ(tours.List(ctx_, ana_),
              (std::vector<domain::UserTour>{{"intro", "completed", 3}, {"sales", "skipped", 1}}));
    // The time is not part of the listed record, so SQL has to show that the second put moved it
    // from 2000 to 3000.
    EXPECT_EQ(Rows("SELECT updated_at FROM user_tours WHERE user_id = '" + ana_ + "' AND tour_id = 'intro'"),
              Strings{"3000"});

    tours.Delete(ctx_, ana_, "sales");
    // Deleting a tour that was never stored, or one of an unknown user, passes quietly, although
    // List and Put reject that user.
    tours.Delete(ctx_, ana_, "never-stored");
    tours.Delete(ctx_, "nobody", "intro");
    EXPECT_EQ(tours.List(ctx_, ana_), (std::vector<domain::UserTour>{{"intro", "completed", 3}}));

    EXPECT_TRUE(FailsWith([&] { tours.List(ctx_, "nobody"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { tours.Put(ctx_, "nobody", {"intro", "completed", 1}, 1); }, ErrNotFound));
    // Only the state is wrong here, and only the number in the next call, so each refusal has a
    // single cause.
    EXPECT_TRUE(FailsUnmapped([&] { tours.Put(ctx_, ana_, {"intro", "seen", 1}, 1); }));
    EXPECT_TRUE(FailsUnmapped([&] { tours.Put(ctx_, ana_, {"intro", "completed", 0}, 1); }));
    // A user of another tenant is missing here.
    EXPECT_TRUE(FailsWith([&] { tourRepo(*store_->ForTenant("other")).List(ctx_, ana_); }, ErrNotFound));
}

TEST_F(PreferencesRepoTest, DashboardSavesAreComparedWithTheStoredVersion) {
    dashboardRepo dashboards(*store_);
    // A known user without a layout yields an empty optional; an unknown user is an error, as
    // checked further down.
    EXPECT_EQ(dashboards.Get(ctx_, ana_), std::nullopt);

    // The number passed is the version the caller believes is stored, 0 for none, and the result
    // is the new one: 0 gives 1, then 1 gives 2. A save that names an outdated version conflicts.
    EXPECT_EQ(dashboards.Save(ctx_, ana_, R"({"widgets":[1]})", 0, 1'000), 1);
    EXPECT_TRUE(FailsWith([&] { dashboards.Save(ctx_, ana_, R"({"widgets":[9]})", 0, 1'500); }, ErrConflict));
    EXPECT_EQ(dashboards.Save(ctx_, ana_, R"({"widgets":[2]})", 1, 2'000), 2);
    EXPECT_TRUE(FailsWith([&] { dashboards.Save(ctx_, ana_, R"({"widgets":[9]})", 1, 2'500); }, ErrConflict));
    // Nothing to replace for a user without a layout.
    EXPECT_TRUE(FailsWith([&] { dashboards.Save(ctx_, beto_, "{}", 1, 2'500); }, ErrConflict));
    // Version 2 is the current one, so the refusal is due to the broken JSON and not to a
    // conflict.
    EXPECT_TRUE(FailsUnmapped([&] { dashboards.Save(ctx_, ana_, "{no json", 2, 2'600); }));

    std::optional<StoredDashboard> got = dashboards.Get(ctx_, ana_);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Layout, R"({"widgets":[2]})");
    EXPECT_EQ(got->Version, 2);
    // One row with the time of the last accepted save: the refused ones neither moved it nor
    // created a row for beto.
    EXPECT_EQ(Rows("SELECT updated_at FROM dashboard_layouts"), Strings{"2000"});

    EXPECT_TRUE(FailsWith([&] { dashboards.Get(ctx_, "nobody"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { dashboards.Save(ctx_, "nobody", "{}", 0, 1); }, ErrNotFound));

    dashboards.Delete(ctx_, ana_);
    dashboards.Delete(ctx_, ana_);  // nothing there is no error
    EXPECT_EQ(dashboards.Get(ctx_, ana_), std::nullopt);
    // Deleting also forgets the version, so the next layout starts again from 0 and becomes 1.
    EXPECT_EQ(dashboards.Save(ctx_, ana_, "{}", 0, 3'000), 1);
}

}  // namespace
}  // namespace qv::store::sqlite
