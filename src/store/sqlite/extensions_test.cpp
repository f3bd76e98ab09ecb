/*
 * Exercises the extension registry and the global switch through the store's repositories,
 * checking both what they return and which rows they leave behind. Each test writes through
 * registry() or the switch and reads back with Get, List or plain SQL. Failures are told apart in
 * two ways: Throws expects a named store error such as ErrConflict or ErrNotFound, while
 * FailsUnmapped is used for input that breaks a column rule. Rollbacks are provoked by throwing
 * inside WithTx after a write has succeeded.
 */
#include "store/sqlite/extensions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "store/accounts_repos.hpp"
#include "store/errors.hpp"
#include "store/sqlite/extension_repo_test_util.hpp"

namespace qv::store::sqlite {
namespace {

using domain::ExtensionPermission;
using testing::FailsUnmapped;
using testing::Lines;
using testing::Throws;

class ExtensionRegistryTest : public testing::ExtensionRepoTest {
protected:
    // Flattens each permission to kind:name, followed by " granted" and " pending" where those
    // flags are set, so a whole list compares in one assertion. The order is kept as received,
    // which makes the comparison check sorting too. A granted storage permission without a name
    // gives "storage: granted".
    static Lines Permissions(const domain::Extension& e) {
        Lines out;
        for (const ExtensionPermission& p : e.Permissions) {
            out.push_back(p.Kind + ":" + p.Name + (p.Granted ? " granted" : "") +
                          (p.Pending ? " pending" : ""));
        }
        return out;
    }
};

TEST_F(ExtensionRegistryTest, RegisteredExtensionsReadBackWithOrderedPermissions) {
    // The permissions go in out of order: host, action, storage, action. They must come back
    // sorted by kind and then by name, so the expected list starts with action:products.list
    // although it was given last.
    ExtensionRecord full = Record("price-tags", {{"host", "api.example.com", false, true},
                                                 {"action", "products.update", true, false},
                                                 {"storage", "", true, false},
                                                 {"action", "products.list", false, false}});
    // Neighbouring fields get different values, such as 100 and 200 for the two times, so that a
    // column bound or read in the wrong place shows up as a mismatch.
    full.Name = "Etiquetas";
    full.Version = "2.1.0";
    full.Description = "Imprime etiquetas";
    full.Sdk = 3;
    full.Manifest = R"({"id":"price-tags","ui":{}})";
    full.PackageSha256 = std::string(64, 'f');
    full.Enabled = false;
    full.InstalledAt = 100;
    full.UpdatedAt = 200;
    full.InstalledById = "u-1";
    full.InstalledByName = "Ana";
    full.ReviewPending = true;
    registry()->Create(ctx_, full);

    const domain::Extension got = registry()->Get(ctx_, "price-tags");
    EXPECT_EQ(got.Id, "price-tags");
    EXPECT_EQ(got.Name, "Etiquetas");
    EXPECT_EQ(got.Version, "2.1.0");
    EXPECT_EQ(got.Description, "Imprime etiquetas");
    EXPECT_EQ(got.Sdk, 3);
    // The manifest has to come back as the very text that was stored, not as reformatted JSON.
    EXPECT_EQ(got.Manifest.text, R"({"id":"price-tags","ui":{}})");
    EXPECT_EQ(got.PackageSha256, std::string(64, 'f'));
    EXPECT_FALSE(got.Enabled);
    EXPECT_EQ(got.InstalledAt, 100);
    EXPECT_EQ(got.UpdatedAt, 200);
    EXPECT_EQ(got.InstalledById, "u-1");
    EXPECT_EQ(got.InstalledByName, "Ana");
    EXPECT_TRUE(got.ReviewPending);
    EXPECT_EQ(Permissions(got), (Lines{"action:products.list", "action:products.update granted",
                                       "host:api.example.com pending", "storage: granted"}));

    // By name, then id; each with its own permissions, or an empty list.
    ExtensionRecord twin = Record("b-twin");
    // The same name as price-tags leaves the id to decide between the two, and b-twin sorts first.
    twin.Name = "Etiquetas";
    registry()->Create(ctx_, twin);
    ExtensionRecord alpha = Record("alpha", {{"event", "core.sale.completed", true, false}});
    alpha.Name = "Alfa";
    registry()->Create(ctx_, alpha);
    // Belongs to another tenant, so it must be absent from the list below, and Get must not find
    // it at the end.
    store_->ForTenant("other")->Extensions()->Create(ctx_, Record("zeta"));

    const std::vector<domain::Extension> listed = registry()->List(ctx_);
    Lines ids;
    for (const domain::Extension& e : listed) ids.push_back(e.Id);
    EXPECT_EQ(ids, (Lines{"alpha", "b-twin", "price-tags"}));
    EXPECT_EQ(Permissions(listed[0]), Lines{"event:core.sale.completed granted"});
    EXPECT_EQ(Permissions(listed[2]), Permissions(got));
    // List and Get have to build equal records, compared here as a whole.
    EXPECT_EQ(listed[2], got);
    // No permissions: a list, written as [], and the manifest as the object it is.
    const std::string twinJSON = base::json::Marshal(listed[1]);
    EXPECT_NE(twinJSON.find(R"("permissions":[])"), std::string::npos) << twinJSON;
    EXPECT_NE(twinJSON.find(R"("manifest":{"id":"b-twin"})"), std::string::npos) << twinJSON;

    EXPECT_TRUE(Throws([&] { registry()->Get(ctx_, "zeta"); }, ErrNotFound));
}

TEST_F(ExtensionRegistryTest, CreateRegistersAllOrNothing) {
    Register("kept");
    EXPECT_TRUE(Throws([&] { registry()->Create(ctx_, Record("kept")); }, ErrConflict));
    // Two permissions of one extension collide when kind and name match, even though their granted
    // flags differ.
    EXPECT_TRUE(Throws(
        [&] {
            registry()->Create(
                ctx_, Record("twice", {{"action", "a", false, false}, {"action", "a", true, false}}));
        },
        ErrConflict));
    // The second permission breaks a column rule: neither the row nor the first permission stay.
    EXPECT_TRUE(FailsUnmapped([&] {
        registry()->Create(
            ctx_, Record("broken", {{"action", "a", false, false}, {"storage", "named", false, false}}));
    }));
    // An incomplete JSON manifest and an id with a capital letter are both refused by the database
    // itself, so neither shows up as a conflict.
    ExtensionRecord badManifest = Record("bad-manifest");
    badManifest.Manifest = "{";
    EXPECT_TRUE(FailsUnmapped([&] { registry()->Create(ctx_, badManifest); }));
    EXPECT_TRUE(FailsUnmapped([&] { registry()->Create(ctx_, Record("Upper")); }));

    // After five failed creates "kept" is the one row left. "twice" and "broken" each began with a
    // valid permission, so a count of zero shows that it was undone together with its extension.
    EXPECT_EQ(Rows("SELECT id FROM extensions"), Lines{"kept"});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_permissions"), 0);

    // Joined to the caller's transaction, its rows go with the caller's rollback.
    EXPECT_THROW(
        store_->WithTx(ctx_,
                       [&](store::Store& tx) {
                           tx.Extensions()->Create(ctx_, Record("rolled", {{"storage", "", true, false}}));
                           throw base::Error("falla");
                       }),
        base::Error);
    EXPECT_EQ(Rows("SELECT id FROM extensions"), Lines{"kept"});
}

TEST_F(ExtensionRegistryTest, ChangesKeepWhatTheyDoNotReplace) {
    registry()->Create(ctx_, Record("tags", {{"action", "products.list", true, false}}));
    // Set before the update, so that the checks below can show Update leaving the flag alone.
    registry()->SetReviewPending(ctx_, "tags", true);

    // The braces hold name, version, description, SDK number, manifest, package hash and update
    // time, in that order. The flags, the install time and the permissions are not among them and
    // must survive.
    registry()->Update(ctx_, "tags",
                       {"Etiquetas", "2.0.0", "nueva", 2, R"({"v":2})", std::string(64, 'b'), 500});
    domain::Extension e = registry()->Get(ctx_, "tags");
    EXPECT_EQ(e.Name + " " + e.Version + " " + e.Description + " " + e.Manifest.text + " " + e.PackageSha256,
              R"(Etiquetas 2.0.0 nueva {"v":2} )" + std::string(64, 'b'));
    EXPECT_EQ(e.Sdk, 2);
    EXPECT_EQ(e.UpdatedAt, 500);
    EXPECT_TRUE(e.Enabled);
    EXPECT_TRUE(e.ReviewPending);
    EXPECT_EQ(e.InstalledAt, 10);
    EXPECT_EQ(Permissions(e), Lines{"action:products.list granted"});

    // This moves the update time from 500 to 600. SetReviewPending takes no time, so 600 must
    // still stand after it.
    registry()->SetEnabled(ctx_, "tags", false, 600);
    registry()->SetReviewPending(ctx_, "tags", false);
    e = registry()->Get(ctx_, "tags");
    EXPECT_FALSE(e.Enabled);
    EXPECT_FALSE(e.ReviewPending);
    EXPECT_EQ(e.UpdatedAt, 600) << "the review flag leaves the update time alone";

    // Each case aims at a row that does not exist: an unknown extension, or a permission that
    // "tags" does not hold. An update or delete that matches nothing must end in ErrNotFound
    // instead of passing silently. AddPermission inserts, so there it is the missing parent that
    // has to be reported.
    const struct {
        const char* name;
        std::function<void()> fn;
    } missing[] = {
        {"Update",
         [&] {
             registry()->Update(ctx_, "gone", {"n", "1", "", 1, "{}", std::string(64, 'a'), 1});
         }},
        {"SetEnabled", [&] { registry()->SetEnabled(ctx_, "gone", true, 1); }},
        {"SetReviewPending", [&] { registry()->SetReviewPending(ctx_, "gone", true); }},
        {"Delete", [&] { registry()->Delete(ctx_, "gone"); }},
        {"Get", [&] { registry()->Get(ctx_, "gone"); }},
        {"AddPermission",
         [&] {
             registry()->AddPermission(ctx_, "gone", {"storage", "", false, false});
         }},
        {"RemovePermission", [&] { registry()->RemovePermission(ctx_, "tags", "action", "absent"); }},
        {"SetPermission", [&] { registry()->SetPermission(ctx_, "tags", "storage", "", true); }},
    };
    for (const auto& c : missing) EXPECT_TRUE(Throws(c.fn, ErrNotFound)) << c.name;
}

TEST_F(ExtensionRegistryTest, DecidingAPermissionEndsItsPendingState) {
    Register("tags");
    // Two hosts await a decision, one to be granted and one refused; storage is neither granted
    // nor pending.
    registry()->AddPermission(ctx_, "tags", {"host", "a.example.com", false, true});
    registry()->AddPermission(ctx_, "tags", {"host", "b.example.com", false, true});
    registry()->AddPermission(ctx_, "tags", {"storage", "", false, false});
    // Adding storage again, this time as granted, is a conflict and does not overwrite the first
    // row. A decision on an existing permission goes through SetPermission.
    EXPECT_TRUE(Throws(
        [&] {
            registry()->AddPermission(ctx_, "tags", {"storage", "", true, false});
        },
        ErrConflict));
    // Three rows the columns refuse: an event without a name, a permission both granted and
    // pending, and an unknown kind.
    EXPECT_TRUE(FailsUnmapped([&] { registry()->AddPermission(ctx_, "tags", {"event", "", false, false}); }));
    EXPECT_TRUE(FailsUnmapped([&] { registry()->AddPermission(ctx_, "tags", {"action", "x", true, true}); }));
    EXPECT_TRUE(FailsUnmapped([&] {
        registry()->AddPermission(ctx_, "tags", {"network", "x", false, false});
    }));

    // Granting and refusing both settle the question, so neither host reads as pending afterwards.
    // The refused one stays listed, just without "granted".
    registry()->SetPermission(ctx_, "tags", "host", "a.example.com", true);
    registry()->SetPermission(ctx_, "tags", "host", "b.example.com", false);
    registry()->RemovePermission(ctx_, "tags", "storage", "");
    EXPECT_EQ(Permissions(registry()->Get(ctx_, "tags")),
              (Lines{"host:a.example.com granted", "host:b.example.com"}));
}

TEST_F(ExtensionRegistryTest, DeletingAnExtensionKeepsOnlyItsLogs) {
    registry()->Create(ctx_, Record("tags", {{"storage", "", true, false}}));
    // A second extension shows that the delete stops at its own rows: it is the one List still
    // returns at the end.
    Register("other");
    // Together with the storage permission and the role below, this puts a row in each dependent
    // table, so the zero counts after the delete prove something.
    deliveries()->Create(ctx_, "tags", 0, 1);
    sources()->Put(ctx_, "tags", "feed", "https://example.com/feed", {}, 1);
    // The default roles must be in place before "cashier" can be given the extension.
    store_->Roles()->EnsureDefaults(ctx_);
    store_->Roles()->AssignExtension(ctx_, "cashier", "tags");
    // One entry in each of the two logs; both are read back by the extension's id after it is
    // gone.
    logs()->Append(ctx_, {"tags", "audit", 1, "", "", "installed", ""});
    logs()->AppendAction(ctx_, {"tags", "products.list", 1, true, "", "", "", "", "", "", 0});

    registry()->Delete(ctx_, "tags");
    EXPECT_TRUE(Throws([&] { registry()->Delete(ctx_, "tags"); }, ErrNotFound));
    for (const char* table :
         {"extension_permissions", "extension_deliveries", "extension_sources", "role_extensions"}) {
        // A table name cannot be a bound parameter, so it is joined into the text from the fixed
        // list above.
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + table + " WHERE extension_id = 'tags'"), 0)
            << table;
    }
    EXPECT_EQ(logs()->Entries(ctx_, "tags", "", 10).size(), 1u);
    EXPECT_EQ(logs()->Actions(ctx_, "tags", 10).size(), 1u);
    EXPECT_EQ(registry()->List(ctx_).size(), 1u);
}

TEST_F(ExtensionRegistryTest, TheSwitchRecordsOnlyRealChanges) {
    auto sw = store_->ExtensionSwitch();
    // Reads the switch afresh on each call and renders state, time, id and name on one line.
    // Without a row the id and name are empty, which leaves the two trailing spaces in "on 0  ".
    auto describe = [&] {
        domain::ExtensionSwitch s = sw->Get(ctx_);
        return std::string(s.Enabled ? "on " : "off ") + std::to_string(s.ChangedAt) + " " + s.ChangedById +
               " " + s.ChangedByName;
    };
    EXPECT_EQ(describe(), "on 0  ");
    // Set returns whether the value changed. A switch without a row already reads as on, so
    // turning it on returns false.
    EXPECT_FALSE(sw->Set(ctx_, true, 100, "u-1", "ana"));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_switch"), 0) << "turning on a fresh switch writes nothing";

    EXPECT_TRUE(sw->Set(ctx_, false, 200, "u-1", "ana"));
    EXPECT_EQ(describe(), "off 200 u-1 ana");
    EXPECT_FALSE(sw->Set(ctx_, false, 300, "u-2", "beto"));
    EXPECT_EQ(describe(), "off 200 u-1 ana") << "the first changer and time stay";
    EXPECT_TRUE(sw->Set(ctx_, true, 400, "u-2", "beto"));
    EXPECT_EQ(describe(), "on 400 u-2 beto");

    // One switch per tenant; inside a transaction it reads and writes there.
    EXPECT_TRUE(store_->ForTenant("other")->ExtensionSwitch()->Set(ctx_, false, 500, "", ""));
    // The other tenant turned its switch off at 500, and this one still shows its own change of
    // 400.
    EXPECT_EQ(describe(), "on 400 u-2 beto");
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    EXPECT_TRUE(tx.ExtensionSwitch()->Set(ctx_, false, 600, "u-3", "ceci"));
                                    // Inside the transaction the new value is already visible.
                                    // Once the throw has rolled it back, the outer read must show
                                    // the state of 400 again.
                                    EXPECT_FALSE(tx.ExtensionSwitch()->Get(ctx_).Enabled);
                                    throw base::Error("falla");
                                }),
                 base::Error);
    EXPECT_EQ(describe(), "on 400 u-2 beto");
}

}  // namespace
}  // namespace qv::store::sqlite
