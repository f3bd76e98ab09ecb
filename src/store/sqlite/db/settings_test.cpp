/*
 * Runs the settings, flag, shortcut, tour and dashboard statements against a test database and
 * checks both what they store and what the schema refuses. Writes go through the query class, and
 * raw SQL steps in where that class has no way to set or read a column. The preference tests first
 * create two users, since those tables refer to users. Within a test the steps build on each
 * other, so later expectations depend on the rows left by earlier calls.
 */
#include "store/sqlite/db/settings.hpp"

#include <gtest/gtest.h>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

class SettingsTable : public MainDBTest {};

TEST_F(SettingsTable, UpsertOverwritesEverythingButTheLogoVersion) {
    // No row exists until the first upsert; reading reports that as an error rather than as
    // default settings.
    EXPECT_TRUE(FailsWith([&] { q().GetSettings(ctx_, "local"); }, ErrNotFound));

    UpsertSettingsParams p{"local",   "Tienda", "America/Mexico_City", "Calle 1",    "555", "XAXX010101000",
                           "Gracias", 15,       std::nullopt,          "/respaldos", true,  false};
    q().UpsertSettings(ctx_, p);
    // A null credit limit stays null: no limit, not the column default.
    EXPECT_EQ(q().GetSettings(ctx_, "local"),
              (Setting{"local", "Tienda", "America/Mexico_City", "Calle 1", "555", "XAXX010101000", "Gracias",
                       15, std::nullopt, "/respaldos", 0, true, false}));

    // The upsert cannot set the logo version, so raw SQL plants 77 to show that the next save
    // leaves it.
    Exec("UPDATE settings SET logo_version = 77 WHERE tenant_id = 'local'");
    // Nearly every value differs from the first save and both switches are flipped, so a column
    // left out of the conflict update would show its old value below.
    p = {"local", "Otra", "UTC", "", "", "", "", 0, 123, "", false, true};
    q().UpsertSettings(ctx_, p);
    EXPECT_EQ(q().GetSettings(ctx_, "local"),
              (Setting{"local", "Otra", "UTC", "", "", "", "", 0, 123, "", 77, false, true}));
    EXPECT_TRUE(FailsWith([&] { q().GetSettings(ctx_, "other"); }, ErrNotFound));

    p.MinMarginPct = 100;
    EXPECT_TRUE(FailsUnmapped([&] { q().UpsertSettings(ctx_, p); }));
    // Back to an accepted margin, so that the negative credit limit alone causes the next failure.
    p.MinMarginPct = 10;
    p.DefaultCreditLimitCents = -1;
    EXPECT_TRUE(FailsUnmapped([&] { q().UpsertSettings(ctx_, p); }));
}

// "roles" is written before "kits" but listed after it, which shows the order by key, and "lots"
// of the other tenant stays out of the list.
TEST_F(SettingsTable, FlagsAreListedByKeyAndRewrittenWithTheirAuthor) {
    q().UpsertFeatureFlag(ctx_, {"local", "roles", 1, 10, "u-1"});
    q().UpsertFeatureFlag(ctx_, {"local", "kits", 0, 10, "u-1"});
    q().UpsertFeatureFlag(ctx_, {"other", "lots", 1, 10, ""});
    q().UpsertFeatureFlag(ctx_, {"local", "roles", 1, 20, "u-2"});  // same value, new time and author
    EXPECT_EQ(q().ListFeatureFlags(ctx_, "local"),
              (std::vector<ListFeatureFlagsRow>{{"kits", 0}, {"roles", 1}}));
    // The listing returns neither time nor author, so they are read directly; the helper joins the
    // columns of a row with a bar.
    EXPECT_EQ(
        Rows("SELECT updated_at, updated_by FROM feature_flags WHERE tenant_id = 'local' AND flag = 'roles'"),
        (std::vector<std::string>{"20|u-2"}));
    EXPECT_TRUE(FailsUnmapped([&] { q().UpsertFeatureFlag(ctx_, {"local", "lots", 2, 1, ""}); }));
    EXPECT_TRUE(q().ListFeatureFlags(ctx_, "nobody").empty());
}

// Two people of "local".
class PreferencesTables : public MainDBTest {
protected:
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the base one has to be called here,
        // before the inserts use the fixture.
        MainDBTest::SetUp();
        // Without these users the preference inserts below would fail on the foreign key, as the
        // tests show with "u-x".
        q().CreateUser(ctx_, {"u-1", "local", "ana", "Ana", "h", "admin", "super-admin", 1});
        q().CreateUser(ctx_, {"u-2", "local", "beto", "Beto", "h", "cashier", "cashier", 1});
    }
};

TEST_F(PreferencesTables, ShortcutsAreReplacedPerActionAndAnEmptyComboIsKept) {
    q().UpsertUserShortcut(ctx_, {"local", "u-1", "search", "Ctrl+K"});
    q().UpsertUserShortcut(ctx_, {"local", "u-1", "pay", "F5"});
    // Overwrites F5 with an empty combo; the row stays in the list instead of disappearing.
    q().UpsertUserShortcut(ctx_, {"local", "u-1", "pay", ""});
    q().UpsertUserShortcut(ctx_, {"local", "u-2", "pay", "F9"});
    EXPECT_EQ(q().ListUserShortcuts(ctx_, {"local", "u-1"}),
              (std::vector<UserShortcut>{{"local", "u-1", "pay", ""}, {"local", "u-1", "search", "Ctrl+K"}}));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpsertUserShortcut(ctx_, {"local", "u-x", "pay", "F1"});
        },
        ErrForeignKeyViolation));

    // The user exists, but under another tenant: both parts of the key must match, so nothing is
    // deleted.
    q().DeleteUserShortcuts(ctx_, {"other", "u-1"});
    EXPECT_EQ(q().ListUserShortcuts(ctx_, {"local", "u-1"}).size(), 2u);
    q().DeleteUserShortcuts(ctx_, {"local", "u-1"});
    EXPECT_TRUE(q().ListUserShortcuts(ctx_, {"local", "u-1"}).empty());
    EXPECT_EQ(q().ListUserShortcuts(ctx_, {"local", "u-2"}).size(), 1u);
}

TEST_F(PreferencesTables, ToursTakeTheLastWriteWhateverItsVersion) {
    q().UpsertUserTour(ctx_, {"local", "u-1", "welcome", "completed", 3, 10});
    q().UpsertUserTour(ctx_, {"local", "u-1", "admin-intro", "skipped", 1, 11});
    // Version 2 arrives after version 3 and still wins, since the upsert compares no versions.
    q().UpsertUserTour(ctx_, {"local", "u-1", "welcome", "skipped", 2, 12});
    EXPECT_EQ(q().ListUserTours(ctx_, {"local", "u-1"}),
              (std::vector<UserTour>{{"local", "u-1", "admin-intro", "skipped", 1, 11},
                                     {"local", "u-1", "welcome", "skipped", 2, 12}}));
    EXPECT_TRUE(FailsUnmapped([&] { q().UpsertUserTour(ctx_, {"local", "u-1", "x", "seen", 1, 1}); }));
    // Status is valid here, so the failure comes from version 0; tour versions start at 1.
    EXPECT_TRUE(FailsUnmapped([&] { q().UpsertUserTour(ctx_, {"local", "u-1", "x", "skipped", 0, 1}); }));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpsertUserTour(ctx_, {"local", "u-x", "x", "skipped", 1, 1});
        },
        ErrForeignKeyViolation));

    q().DeleteUserTour(ctx_, {"local", "u-1", "welcome"});
    // Deleting a tour without a row is no error. Of the two stored tours only "admin-intro"
    // remains.
    q().DeleteUserTour(ctx_, {"local", "u-1", "never-seen"});
    EXPECT_EQ(q().ListUserTours(ctx_, {"local", "u-1"}).size(), 1u);
    EXPECT_TRUE(q().ListUserTours(ctx_, {"local", "u-2"}).empty());
}

TEST_F(PreferencesTables, DashboardSavesAreACompareAndSetOnTheVersion) {
    EXPECT_TRUE(FailsWith([&] { q().GetDashboardLayout(ctx_, {"local", "u-1"}); }, ErrNotFound));
    EXPECT_EQ(q().UpdateDashboardLayout(ctx_, {R"({"v":1})", 5, "local", "u-1", 1}), 0) << "no row to update";

    EXPECT_EQ(q().InsertDashboardLayout(ctx_, {"local", "u-1", R"({"v":1,"widgets":[]})", 10}), 1);
    // A second insert reports 0 rather than failing on the duplicate key, and the read below still
    // finds the first layout.
    EXPECT_EQ(q().InsertDashboardLayout(ctx_, {"local", "u-1", R"({"v":1,"widgets":null})", 11}), 0);
    EXPECT_EQ(q().GetDashboardLayout(ctx_, {"local", "u-1"}),
              (GetDashboardLayoutRow{R"({"v":1,"widgets":[]})", 1}));

    // Moves the version away from the 1 that an insert leaves, so the update must compare with the
    // stored number.
    Exec("UPDATE dashboard_layouts SET version = 3");
    EXPECT_EQ(q().UpdateDashboardLayout(ctx_, {R"({"v":1,"seen":[]})", 20, "local", "u-1", 3}), 1);
    // Plays a second writer that also read version 3. The update above has already made it 4, so
    // this layout is not stored.
    EXPECT_EQ(q().UpdateDashboardLayout(ctx_, {R"({"v":1,"lost":true})", 21, "local", "u-1", 3}), 0);
    // The version is the current one; only the tenant is wrong, which is enough to match no row.
    EXPECT_EQ(q().UpdateDashboardLayout(ctx_, {R"({"v":1})", 22, "other", "u-1", 4}), 0);
    EXPECT_EQ(q().GetDashboardLayout(ctx_, {"local", "u-1"}),
              (GetDashboardLayoutRow{R"({"v":1,"seen":[]})", 4}));
    // Still the time of the one accepted update: the refused ones carried 21 and 22.
    EXPECT_EQ(Int("SELECT updated_at FROM dashboard_layouts"), 20);

    EXPECT_TRUE(FailsUnmapped([&] {
        // Uses the current version 4 so that the row matches and the malformed JSON is what fails;
        // a stale version would just return 0.
        q().UpdateDashboardLayout(ctx_, {"{not json", 23, "local", "u-1", 4});
    }));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertDashboardLayout(ctx_, {"local", "u-x", "{}", 1});
        },
        ErrForeignKeyViolation));

    q().DeleteDashboardLayout(ctx_, {"local", "u-1"});
    EXPECT_TRUE(FailsWith([&] { q().GetDashboardLayout(ctx_, {"local", "u-1"}); }, ErrNotFound));
    EXPECT_EQ(q().InsertDashboardLayout(ctx_, {"local", "u-1", "{}", 30}), 1) << "a fresh start at version 1";
    // Deleting drops the version history too: the count restarts at 1 instead of going on from 4.
    EXPECT_EQ(q().GetDashboardLayout(ctx_, {"local", "u-1"}).Version, 1);
}

}  // namespace
}  // namespace qv::store::sqlite::db
