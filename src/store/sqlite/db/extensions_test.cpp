/*
 * Exercises the extension statements against a database supplied by the MainDBTest fixture,
 * including rules that live in the schema and not in the queries: column checks, unique keys,
 * foreign keys and what a delete carries away. Tests write through q() and read back through it,
 * or through raw SQL where a table has no query here or the stored form matters. Many of them
 * repeat a call with another tenant or an absent id, to show that both parts of the key are
 * matched and that a miss is reported as a count of 0 or a named error.
 */
#include "store/sqlite/db/extensions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

// 64 characters, the length the hash column accepts; a 63-character hash is among the refused rows
// below.
const std::string kSha(64, 'a');

// Builds a row that satisfies the column rules, so a test changes just the fields it is about. It
// is enabled, has no review pending, and both times are 10, which lets a later change of one time
// stand out. The values are positional and follow the field order of Extension.
CreateExtensionParams ext(const std::string& tenant, const std::string& id, const std::string& name = "Ext") {
    return {tenant, id, name, "1.0.0", 1, "", "{}", kSha, true, 10, 10, "", "", false};
}

class ExtensionsTable : public MainDBTest {};

// Neighbouring fields of the same type hold different values, such as 100 and 200 for the two
// times, so a mix-up between the insert and the scan shows in the comparison.
TEST_F(ExtensionsTable, CreateStoresEveryColumnAndRefusesADuplicate) {
    const CreateExtensionParams full{"local",
                                     "price-tags",
                                     "Etiquetas",
                                     "2.1.0",
                                     3,
                                     "Imprime etiquetas",
                                     R"({"id":"price-tags"})",
                                     kSha,
                                     false,
                                     100,
                                     200,
                                     "u-1",
                                     "Ana",
                                     true};
    q().CreateExtension(ctx_, full);
    // The defaulted operator== compares all fields, so one check covers the whole row.
    EXPECT_EQ(q().GetExtension(ctx_, {"local", "price-tags"}), full);

    EXPECT_TRUE(FailsWith([&] { q().CreateExtension(ctx_, full); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { q().GetExtension(ctx_, {"local", "absent"}); }, ErrNotFound));
    // The id exists, but under another tenant, and the answer is the same as for an id that does
    // not exist at all.
    EXPECT_TRUE(FailsWith([&] { q().GetExtension(ctx_, {"other", "price-tags"}); }, ErrNotFound));
    // The same id under another tenant is another extension.
    q().CreateExtension(ctx_, ext("other", "price-tags"));
}

// Each case spoils one field of an otherwise valid row, so a refusal has a single cause. These
// failures are expected to be unmapped, in contrast to the named errors for duplicates and missing
// rows.
TEST_F(ExtensionsTable, RowsBreakingAColumnRuleFailUnmapped) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; one with a
        // capture would not convert.
        void (*spoil)(CreateExtensionParams&);
    };
    const Case cases[] = {
        {"upper-case id", [](CreateExtensionParams& p) { p.ID = "Tags"; }},
        {"id with an underscore", [](CreateExtensionParams& p) { p.ID = "price_tags"; }},
        {"empty id", [](CreateExtensionParams& p) { p.ID = ""; }},
        {"id of 65 characters", [](CreateExtensionParams& p) { p.ID = std::string(65, 'a'); }},
        {"empty name", [](CreateExtensionParams& p) { p.Name = ""; }},
        {"empty version", [](CreateExtensionParams& p) { p.Version = ""; }},
        {"sdk 0", [](CreateExtensionParams& p) { p.Sdk = 0; }},
        {"manifest not JSON", [](CreateExtensionParams& p) { p.Manifest = "{"; }},
        {"hash of 63 characters", [](CreateExtensionParams& p) { p.PackageSha256 = std::string(63, 'a'); }},
    };
    for (const Case& c : cases) {
        // A fresh row for each case keeps one case's damage from reaching the next.
        CreateExtensionParams p = ext("local", "tags");
        c.spoil(p);
        EXPECT_TRUE(FailsUnmapped([&] { q().CreateExtension(ctx_, p); })) << c.name;
    }
    // The accepted side of the length limit: 64 characters pass where 65 failed above.
    q().CreateExtension(ctx_, ext("local", std::string(64, 'a')));
}

// Names, ids and insertion order all disagree, so sorting by the wrong one gives a different list.
// "Zeta" comes first because Z is byte 0x5A and b is 0x62, the two "beta" rows fall back to id
// order, a before c, and the accented name starts with byte 0xC3 and ends up last. The other
// tenant's "alfa" would land second if it leaked in.
TEST_F(ExtensionsTable, ListOrdersByNameByteByByteThenId) {
    q().CreateExtension(ctx_, ext("local", "c", "beta"));
    q().CreateExtension(ctx_, ext("local", "d", "\xc3\x81rbol"));  // "Árbol": after every ASCII letter
    q().CreateExtension(ctx_, ext("local", "a", "beta"));
    q().CreateExtension(ctx_, ext("local", "b", "Zeta"));
    q().CreateExtension(ctx_, ext("other", "e", "alfa"));

    std::vector<std::string> ids;
    for (const Extension& e : q().ListExtensions(ctx_, "local")) ids.push_back(e.ID);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_TRUE(q().ListExtensions(ctx_, "nobody").empty());
}

TEST_F(ExtensionsTable, UpdateReplacesThePackageAndKeepsStateAndInstallation) {
    CreateExtensionParams old = ext("local", "tags");
    // The fields the update must leave alone get values other than the helper's defaults, so
    // resetting them would be noticed.
    old.Enabled = false;
    old.InstalledByID = "u-1";
    old.InstalledByName = "Ana";
    old.ReviewPending = true;
    q().CreateExtension(ctx_, old);

    const std::string newSha(64, 'b');
    // Follows the field order of UpdateExtensionParams, which puts the new values first and the
    // tenant and id last.
    const UpdateExtensionParams up{"Etiquetas 2", "2.0.0", 2,       "nueva", R"({"v":2})",
                                   newSha,        500,     "local", "tags"};
    EXPECT_EQ(q().UpdateExtension(ctx_, up), 1);
    // Of the two times, which both started at 10, just UpdatedAt moves to 500; the disabled state,
    // the installer and the pending review survive.
    EXPECT_EQ(q().GetExtension(ctx_, {"local", "tags"}),
              (Extension{"local", "tags", "Etiquetas 2", "2.0.0", 2, "nueva", R"({"v":2})", newSha, false, 10,
                         500, "u-1", "Ana", true}));

    // Spoils one half of the key at a time, starting again from the good parameters, to show that
    // tenant and id must both match.
    UpdateExtensionParams elsewhere = up;
    elsewhere.TenantID = "other";
    EXPECT_EQ(q().UpdateExtension(ctx_, elsewhere), 0);
    elsewhere = up;
    elsewhere.ID = "absent";
    EXPECT_EQ(q().UpdateExtension(ctx_, elsewhere), 0);
}

TEST_F(ExtensionsTable, EnabledAndReviewFlagsCountMatchedRows) {
    q().CreateExtension(ctx_, ext("local", "tags"));

    // The stored value again still matches the row and moves the time.
    EXPECT_EQ(q().SetExtensionEnabled(ctx_, {true, 70, "local", "tags"}), 1);
    Extension e = q().GetExtension(ctx_, {"local", "tags"});
    EXPECT_TRUE(e.Enabled);
    EXPECT_EQ(e.UpdatedAt, 70);
    EXPECT_EQ(q().SetExtensionEnabled(ctx_, {false, 80, "local", "tags"}), 1);
    EXPECT_FALSE(q().GetExtension(ctx_, {"local", "tags"}).Enabled);
    // Matches no row, so its time of 90 is not stored; the check for 80 further down depends on
    // that.
    EXPECT_EQ(q().SetExtensionEnabled(ctx_, {true, 90, "other", "tags"}), 0);

    // The review flag leaves the change time alone.
    EXPECT_EQ(q().SetExtensionReviewPending(ctx_, {true, "local", "tags"}), 1);
    e = q().GetExtension(ctx_, {"local", "tags"});
    EXPECT_TRUE(e.ReviewPending);
    // Still the time of the last matching SetExtensionEnabled call.
    EXPECT_EQ(e.UpdatedAt, 80);
    EXPECT_EQ(q().SetExtensionReviewPending(ctx_, {false, "local", "absent"}), 0);
}

// Two extensions get the same dependent rows and one is deleted, so the test catches both
// leftovers and a delete that reaches too far. The log rows have to outlive the extension they
// name.
TEST_F(ExtensionsTable, DeleteTakesEverythingHangingOffTheExtensionButItsLogs) {
    q().CreateExtension(ctx_, ext("local", "tags"));
    q().CreateExtension(ctx_, ext("local", "keep"));
    for (const char* id : {"tags", "keep"}) {
        // Storage is the kind that takes an empty name.
        q().InsertExtensionPermission(ctx_, {"local", id, "storage", "", true, false});
        Exec(
            "INSERT INTO extension_deliveries (tenant_id, extension_id, cursor_seq, updated_at) VALUES "
            "('local', ?, 0, 1)",
            {id});
        Exec(
            "INSERT INTO extension_sources (tenant_id, extension_id, source, url, created_at, updated_at) "
            "VALUES ('local', ?, 'feed', 'https://example.com', 1, 1)",
            {id});
    }
    // One role is assigned to both extensions, so deleting one must drop its assignment and leave
    // the other's.
    Exec(
        "INSERT INTO roles (tenant_id, id, name, created_at, updated_at) VALUES ('local', 'r-1', 'Caja', 1, "
        "1)");
    Exec(
        "INSERT INTO role_extensions (tenant_id, role_id, extension_id) VALUES ('local', 'r-1', 'tags'), "
        "('local', 'r-1', 'keep')");
    Exec(
        "INSERT INTO extension_action_log (id, tenant_id, extension_id, action, at, ok) "
        "VALUES ('a-1', 'local', 'tags', 'products.list', 1, 1)");
    Exec(
        "INSERT INTO extension_log (id, tenant_id, extension_id, kind, at, what) "
        "VALUES ('l-1', 'local', 'tags', 'audit', 1, 'installed')");

    // A foreign tenant removes nothing, the real delete counts 1, and repeating it finds no row.
    // The count covers the extension itself and not the dependent rows that went with it.
    EXPECT_EQ(q().DeleteExtension(ctx_, {"other", "tags"}), 0);
    EXPECT_EQ(q().DeleteExtension(ctx_, {"local", "tags"}), 1);
    EXPECT_EQ(q().DeleteExtension(ctx_, {"local", "tags"}), 0);

    // Every one of these tables held a row for "tags" and one for "keep"; a single "keep" must
    // remain.
    for (const char* table :
         {"extension_permissions", "extension_deliveries", "extension_sources", "role_extensions"}) {
        EXPECT_EQ(Rows(std::string("SELECT extension_id FROM ") + table), (std::vector<std::string>{"keep"}))
            << table;
    }
    // Both logs still hold the row written for the deleted extension, under its old id.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_action_log WHERE extension_id = 'tags'"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log WHERE extension_id = 'tags'"), 1);
}

// Creates the extensions before any permission is added, because a permission row needs an
// existing extension. The id "tags" exists under two tenants, so a query that ignored the tenant
// would pick up or change the wrong rows.
class ExtensionPermissionsTable : public MainDBTest {
protected:
    void SetUp() override {
        MainDBTest::SetUp();
        q().CreateExtension(ctx_, ext("local", "tags"));
        q().CreateExtension(ctx_, ext("local", "alpha"));
        q().CreateExtension(ctx_, ext("other", "tags"));
    }
};

// The cases show the schema's rules: storage takes an empty name and the action kind does not, a
// permission cannot be granted and pending at once, and an unknown kind is refused. Granted,
// pending and neither of the two are all accepted states.
TEST_F(ExtensionPermissionsTable, InsertFollowsTheNameAndDecisionRules) {
    struct Case {
        const char* kind;
        const char* name;
        bool granted;
        bool pending;
        bool ok;
    };
    const Case cases[] = {
        {"storage", "", true, false, true},
        {"host", "api.example.com", false, true, true},
        {"checkout", "sale.read", false, false, true},
        {"storage", "data", false, false, false},
        {"action", "", false, false, false},
        {"action", "products.list", true, true, false},
        {"printer", "main", false, false, false},
    };
    for (const Case& c : cases) {
        const InsertExtensionPermissionParams p{"local", "tags", c.kind, c.name, c.granted, c.pending};
        if (c.ok) {
            q().InsertExtensionPermission(ctx_, p);
        } else {
            EXPECT_TRUE(FailsUnmapped([&] { q().InsertExtensionPermission(ctx_, p); }))
                << c.kind << " " << c.name;
        }
    }
    // Three cases were valid, so the refused ones left nothing behind.
    EXPECT_EQ(q().ListExtensionPermissions(ctx_, {"local", "tags"}).size(), 3u);

    // The stored storage row is granted and this one is not, yet they collide: the decision is not
    // part of the key.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertExtensionPermission(ctx_, {"local", "tags", "storage", "", false, false});
        },
        ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().InsertExtensionPermission(ctx_, {"local", "absent", "storage", "", false, false});
        },
        ErrForeignKeyViolation));
}

// Rows go in out of order and across two extensions and two tenants. Within "tags", action sorts
// before host and a.example.com before b.example.com; the tenant list puts "alpha" ahead of them
// although it was inserted later.
TEST_F(ExtensionPermissionsTable, ListsOrderByKindThenNameAndTheTenantListByExtensionFirst) {
    q().InsertExtensionPermission(ctx_, {"local", "tags", "host", "b.example.com", true, false});
    q().InsertExtensionPermission(ctx_, {"local", "tags", "action", "sales.list", true, false});
    q().InsertExtensionPermission(ctx_, {"local", "tags", "host", "a.example.com", false, true});
    q().InsertExtensionPermission(ctx_, {"local", "alpha", "storage", "", true, false});
    q().InsertExtensionPermission(ctx_, {"other", "tags", "action", "products.list", true, false});

    EXPECT_EQ(q().ListExtensionPermissions(ctx_, {"local", "tags"}),
              (std::vector<ExtensionPermission>{{"local", "tags", "action", "sales.list", true, false},
                                                {"local", "tags", "host", "a.example.com", false, true},
                                                {"local", "tags", "host", "b.example.com", true, false}}));

    std::vector<std::string> keys;
    for (const ExtensionPermission& p : q().ListTenantExtensionPermissions(ctx_, "local")) {
        keys.push_back(p.ExtensionID + " " + p.Kind + " " + p.Name);
    }
    // The first key ends in a space because a storage permission has an empty name.
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha storage ", "tags action sales.list",
                                              "tags host a.example.com", "tags host b.example.com"}));
    EXPECT_TRUE(q().ListExtensionPermissions(ctx_, {"local", "absent"}).empty());
    EXPECT_TRUE(q().ListTenantExtensionPermissions(ctx_, "nobody").empty());
}

// Both permissions start undecided, one is refused and the other granted, and both must end with
// pending 0.
TEST_F(ExtensionPermissionsTable, DecidingAPermissionEitherWayEndsItsPendingState) {
    q().InsertExtensionPermission(ctx_, {"local", "tags", "host", "a.example.com", false, true});
    q().InsertExtensionPermission(ctx_, {"local", "tags", "event", "sale.created", false, true});

    EXPECT_EQ(q().SetExtensionPermission(ctx_, {false, "local", "tags", "host", "a.example.com"}), 1);
    EXPECT_EQ(q().SetExtensionPermission(ctx_, {true, "local", "tags", "event", "sale.created"}), 1);
    // Raw SQL shows the stored flags as 0 and 1, with columns joined by a bar; event sorts before
    // host.
    EXPECT_EQ(Rows("SELECT kind, granted, pending FROM extension_permissions ORDER BY kind"),
              (std::vector<std::string>{"event|1|0", "host|0|0"}));

    // A host that was not declared counts 0 and gains no row, which the final count of 1 confirms.
    EXPECT_EQ(q().SetExtensionPermission(ctx_, {true, "local", "tags", "host", "b.example.com"}), 0);
    EXPECT_EQ(q().SetExtensionPermission(ctx_, {true, "other", "tags", "host", "a.example.com"}), 0);

    // The same key is tried under the wrong tenant, then the right one, then again once the row is
    // gone.
    EXPECT_EQ(q().DeleteExtensionPermission(ctx_, {"other", "tags", "host", "a.example.com"}), 0);
    EXPECT_EQ(q().DeleteExtensionPermission(ctx_, {"local", "tags", "host", "a.example.com"}), 1);
    EXPECT_EQ(q().DeleteExtensionPermission(ctx_, {"local", "tags", "host", "a.example.com"}), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_permissions"), 1);
}

class ExtensionSwitchTable : public MainDBTest {};

// An absent row already means on, yet storing true as the first value must count 1 and record who
// did it. The upsert's comparison applies only when a row exists, so a first value is inserted
// whether it is true or false.
TEST_F(ExtensionSwitchTable, TheFirstValueIsStoredWhateverItIs) {
    EXPECT_EQ(q().GetExtensionSwitch(ctx_, "local"), std::nullopt);
    EXPECT_EQ(q().SetExtensionSwitch(ctx_, {"local", true, 10, "u-1", "Ana"}), 1);
    EXPECT_EQ(q().SetExtensionSwitch(ctx_, {"other", false, 20, "u-2", "Beto"}), 1);
    EXPECT_EQ(q().GetExtensionSwitch(ctx_, "local"), (GetExtensionSwitchRow{true, 10, "u-1", "Ana"}));
    EXPECT_EQ(q().GetExtensionSwitch(ctx_, "other"), (GetExtensionSwitchRow{false, 20, "u-2", "Beto"}));
}

TEST_F(ExtensionSwitchTable, OnlyARealChangeIsRecorded) {
    EXPECT_EQ(q().SetExtensionSwitch(ctx_, {"local", false, 10, "u-1", "Ana"}), 1);

    // The same value from another user at a later time changes nothing, so the row keeps time 10
    // and the first user.
    EXPECT_EQ(q().SetExtensionSwitch(ctx_, {"local", false, 20, "u-2", "Beto"}), 0);
    EXPECT_EQ(q().GetExtensionSwitch(ctx_, "local"), (GetExtensionSwitchRow{false, 10, "u-1", "Ana"}));

    EXPECT_EQ(q().SetExtensionSwitch(ctx_, {"local", true, 30, "u-2", "Beto"}), 1);
    EXPECT_EQ(q().GetExtensionSwitch(ctx_, "local"), (GetExtensionSwitchRow{true, 30, "u-2", "Beto"}));
    // Both stored changes went into the tenant's one row; the table holds the latest change, not a
    // history.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_switch"), 1);
}

}  // namespace
}  // namespace qv::store::sqlite::db
