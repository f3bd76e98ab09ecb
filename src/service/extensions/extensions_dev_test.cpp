// Developer-mode loads over a real data folder: packages built here, loaded
// as the system user without approvals.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "domain/extension_registry.hpp"
#include "extension/test_util.hpp"
#include "service/extensions/extensions.hpp"
#include "service/test_util.hpp"
#include "store/extension_data.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// The body is pasted in as further manifest members, so it must come without outer braces or a
// leading comma. The module exports "on_sale" in each package, which lets a manifest name it as an
// event handler.
std::string DevPackageOf(const std::string& id, const std::string& version, const std::string& body = "") {
    const std::string manifest = R"({"sdk":1,"id":")" + id + R"(","name":"Ext )" + id + R"(","version":")" +
                                 version + "\"" + (body.empty() ? "" : "," + body) + "}";
    return extension::testing::Zip(
        {{.name = "manifest.json", .data = manifest},
         {.name = "plugin.wasm", .data = extension::testing::ModuleExporting({"on_sale"})}});
}

// Saves nothing; it only counts, so a test can show whether a load asked for a backup.
class countingBackuper final : public ExtensionBackuper {
public:
    int calls = 0;
    void BackupExtensions(const Context&, std::string_view) override { ++calls; }
};

class DevLoadTest : public testing::ServiceTest {
protected:
    // Rows of every table a load may write, so that a no-op shows as no change.
    std::vector<int64_t> Footprint() {
        std::vector<int64_t> out;
        for (const char* table : {"extensions", "extension_permissions", "extension_log",
                                  "extension_deliveries", "users", "role_extensions"}) {
            out.push_back(Int(std::string("SELECT COUNT(*) FROM ") + table));
        }
        // Row counts miss a row rewritten in place, so the newest timestamp is added. MAX over an
        // empty table is NULL, which COALESCE turns into 0.
        out.push_back(Int("SELECT COALESCE(MAX(updated_at), 0) FROM extensions"));
        // Packages are counted through their own repository, since the table list above does not
        // cover them.
        out.push_back(static_cast<int64_t>(store_->ExtensionData()->Packages()->List(ctx_).size()));
        return out;
    }

    // Gives entries such as "action:products.list granted". A permission without a name keeps the
    // colon, as in "storage: granted", and " pending" shows up only while one waits for approval.
    std::vector<std::string> Permissions(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& p : store_->Extensions()->Get(ctx_, id).Permissions) {
            out.push_back(p.Kind + ":" + p.Name + (p.Granted ? " granted" : "") +
                          (p.Pending ? " pending" : ""));
        }
        return out;
    }
};

// The required "b" and the optional "a" come back as "a", "b", which shows that both lists are
// merged and sorted.
TEST_F(DevLoadTest, ValidateTellsIdentityAndSortedRequirementsAndStoresNothing) {
    const std::string withDeps =
        DevPackageOf("dev", "0.1.0", R"("requires":[{"id":"b","min":"1.0.0"}],"optional":[{"id":"a"}])");
    DevPackage pkg = s_->Extensions->DevValidate(withDeps);
    EXPECT_EQ(pkg.Id, "dev");
    EXPECT_EQ(pkg.Version, "0.1.0");
    EXPECT_EQ(pkg.Sha256, base::SHA256Hex(withDeps));
    EXPECT_EQ(pkg.Requires, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(s_->Extensions->DevValidate(DevPackageOf("dev", "0.1.0")).Requires.empty());

    // Taken after the valid packages were checked and before the invalid ones. The final count of
    // zero extensions covers the first part, the equal footprint the second.
    const std::vector<int64_t> before = Footprint();
    // Both the id, with its capitals and space, and the version, which is a word, are malformed.
    // The comparisons below take 19 characters, the exact length of "invalid-package 400", and so
    // leave the message free to change.
    const std::string invalid = DevPackageOf("Dev Mal", "uno");
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->DevValidate(invalid); }).substr(0, 19), "invalid-package 400");
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->DevLoad(invalid); }).substr(0, 19), "invalid-package 400");
    EXPECT_EQ(Footprint(), before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions"), 0);
}

// The manifest asks for actions, background use, storage and an event, so that automatic granting
// is seen for each of these kinds.
TEST_F(DevLoadTest, LoadInstallsGrantedThenKeepsAnUnchangedPackage) {
    const std::string v1 = DevPackageOf(
        "dev", "1.0.0",
        R"("permissions":{"actions":["products.list","cash.sessions.list"],"background":["cash.sessions.list"],)"
        R"("storage":true},"events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}})");
    auto [first, changed] = s_->Extensions->DevLoad(v1);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(first.Extension.Enabled);
    EXPECT_EQ(first.Pending, 0);
    EXPECT_EQ(first.Extension.InstalledByName, "__system__");
    EXPECT_EQ(Permissions("dev"),
              (std::vector<std::string>{"action:cash.sessions.list granted", "action:products.list granted",
                                        "background:cash.sessions.list granted",
                                        "event:core.sale.completed granted", "storage: granted"}));
    // The first 13 characters are "[desarrollo]" and the space after it, the mark that tells a
    // developer load from an ordinary install in the log.
    EXPECT_EQ(
        Rows("SELECT what, actor_name, substr(detail, 1, 13) FROM extension_log WHERE extension_id = 'dev'"),
        (std::vector<std::string>{"installed|__system__|[desarrollo] "}));

    // The watcher reloads every few seconds: an unchanged package leaves no trace.
    const std::vector<int64_t> before = Footprint();
    // Without moving the clock, a needless rewrite could store the same timestamp and leave the
    // footprint equal.
    clock_->Advance(std::chrono::seconds(5));
    auto [again, changedAgain] = s_->Extensions->DevLoad(v1);
    EXPECT_FALSE(changedAgain);
    EXPECT_EQ(again.Extension.PackageSha256, base::SHA256Hex(v1));
    EXPECT_EQ(Footprint(), before);
}

// Goes from 2.0.0 down to 1.0.0, so it also shows that a developer load does not insist on a
// rising version.
TEST_F(DevLoadTest, LoadOfALowerVersionUpdatesWithoutBackupGrantingNewPermissions) {
    auto backuper = std::make_shared<countingBackuper>();
    // Set before the first load, so the zero expected below covers the install as well as the
    // update.
    s_->Extensions->SetBackuper(backuper);
    const std::string background =
        R"("permissions":{"actions":["cash.sessions.list"],"background":["cash.sessions.list"]})";
    s_->Extensions->DevLoad(DevPackageOf("dev", "2.0.0", background));

    // Differs from the first package in one added action, so the log must name exactly one new
    // permission and none withdrawn.
    const std::string lower = DevPackageOf(
        "dev", "1.0.0",
        R"("permissions":{"actions":["cash.sessions.list","products.list"],"background":["cash.sessions.list"]})");
    auto [view, changed] = s_->Extensions->DevLoad(lower);
    EXPECT_TRUE(changed);
    EXPECT_EQ(view.Extension.Version, "1.0.0");
    EXPECT_EQ(view.Extension.PackageSha256, base::SHA256Hex(lower));
    EXPECT_EQ(backuper->calls, 0);
    // A granted background permission stays granted although the package changed.
    EXPECT_EQ(Permissions("dev"),
              (std::vector<std::string>{"action:cash.sessions.list granted", "action:products.list granted",
                                        "background:cash.sessions.list granted"}));
    // Filtered by "updated" because the first load leaves an entry of its own. The log shows only
    // the first 12 digits of the package hash.
    EXPECT_EQ(Rows("SELECT what || ': ' || detail FROM extension_log WHERE extension_id = 'dev' AND what = "
                   "'updated'"),
              (std::vector<std::string>{
                  "updated: [desarrollo] De 2.0.0 a 1.0.0 (paquete " + base::SHA256Hex(lower).substr(0, 12) +
                  "). Nuevos, aprobados solos: action:products.list. Retirados: ninguno."}));
}

}  // namespace
}  // namespace qv::service
