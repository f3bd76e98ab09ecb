// Installing, previewing, uninstalling and switching extensions over a real
// data folder, with packages built here and lifecycle hooks played by a fake.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/files.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "domain/extension_registry.hpp"
#include "extension/test_util.hpp"
#include "service/entities.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "service/extensions/extensions.hpp"
#include "service/test_util.hpp"
#include "store/extension_data.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// Tests that drive the extension admin service against a real store and read the results back with
// SQL, mostly from the extension, permission and log tables. Packages are zips built in memory,
// and the hash of their bytes stands for the admin's approval. The fixture passes one shared fake
// for the lifecycle hooks to the service; a test fills its slots to make a hook throw, block or
// create entities at a chosen moment, and may refill them between calls. Because the log is read
// in insertion order, the expected lists also pin the order of the service's steps.
class FakeHooks final : public ExtensionHooks {
public:
    // An empty slot is a hook that succeeds and does nothing. In particular it creates no entity
    // tables, which the start-check tests use to get an install that looks unfinished.
    std::function<void(std::string_view)> install;
    std::function<void(std::string_view)> update;
    std::function<void(std::string_view)> uninstall;

    // The slot runs on the thread that called the service, and whatever it throws reaches the
    // service as the hook's own failure.
    void OnInstall(const Context&, std::string_view id) override {
        if (install) install(id);
    }
    void OnUpdate(const Context&, std::string_view id, std::string_view) override {
        if (update) update(id);
    }
    void OnUninstall(const Context&, std::string_view id, bool) override {
        if (uninstall) uninstall(id);
    }
};

// A package of extension `id` whose manifest adds `body` to the required keys.
std::string Package(const std::string& id, const std::string& version, const std::string& body = "") {
    // Values are pasted in without JSON escaping, so they must need none. Package("acme", "1.0.0")
    // gives {"sdk":1,"id":"acme","name":"Ext acme","version":"1.0.0"}; a body is put after a comma
    // added here, so it must not start with one.
    std::string manifest = R"({"sdk":1,"id":")" + id + R"(","name":"Ext )" + id + R"(","version":")" +
                           version + "\"" + (body.empty() ? "" : "," + body) + "}";
    // The module exports both function names that the manifests in these tests refer to, so one
    // module serves every body.
    return extension::testing::Zip(
        {{.name = "manifest.json", .data = manifest},
         {.name = "plugin.wasm", .data = extension::testing::ModuleExporting({"on_sale", "on_install"})}});
}

// The hash covers the whole archive, so any change to the manifest or the module makes a different
// package.
std::string hashOf(const std::string& bytes) {
    return base::SHA256Hex(bytes);
}

// Declares three permissions: action products.list, event core.sale.completed, and storage, whose
// permission name is empty. The two keys are already joined by a comma, ready to be a Package
// body.
const std::string kPermissions = R"("permissions":{"actions":["products.list"],"storage":true},)"
                                 R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}})";
// Kept apart from kEntities because tests also decode it into an EntitySchema; tables created that
// way match what the manifest declares.
const std::string kSchema =
    R"({"name":"notes","label":"Notas","fields":[{"name":"text","label":"Texto","type":"text"}]})";
// An extension with this body has entities, so a failing install hook undoes its installation
// instead of just being logged.
const std::string kEntities = R"("onInstall":"on_install","entities":[)" + kSchema + "]";

class ExtensionAdminTest : public testing::ServiceTest {
protected:
    // The fake has to exist before Build, which takes it as an option. The fixture keeps its own
    // pointer to the same object, so slots set later in a test are seen by the service already
    // built.
    void SetUp() override {
        ServiceTest::SetUp();
        hooks_ = std::make_shared<FakeHooks>();
        Build({WithExtensionHooks(hooks_)});
        admin_ = AddUser("jefa", "Jefa", {"extensions"});
    }

    // Approves exactly the bytes it sends, grants nothing and enables the extension unless told
    // otherwise. A test of a mismatched approval has to call the service directly.
    domain::ExtensionView Install(const std::string& bytes,
                                  std::vector<domain::ExtensionPermissionRef> granted = {},
                                  bool enabled = true) {
        return s_->Extensions->Install(bytes, {hashOf(bytes), std::move(granted), enabled}, &admin_);
    }

    // Gives "kind:what" strings in rowid order, such as "audit:installed". It reads the table
    // itself, so it also works for an extension that is no longer installed.
    std::vector<std::string> Log(const std::string& id) {
        return Rows("SELECT kind || ':' || what FROM extension_log WHERE extension_id = ? ORDER BY rowid",
                    {id});
    }

    int64_t Packages() {
        return static_cast<int64_t>(store_->ExtensionData()->Packages()->List(ctx_).size());
    }

    // Adds n events straight to the outbox in a single transaction. Their type is the one that
    // kPermissions listens to.
    void Emit(int n) {
        store_->WithTx(ctx_, [&](store::Store& tx) {
            for (int i = 0; i < n; ++i)
                tx.Events()->Emit(ctx_, {"core.sale.completed", "{}", clock_->Now(), "", 0});
        });
    }

    std::shared_ptr<FakeHooks> hooks_;
    domain::User admin_;
};

// Previews in three states: nothing installed, the same version installed, and a newer version
// that changes the permissions.
TEST_F(ExtensionAdminTest, PreviewShowsModeAndPermissionsAndWritesNothing) {
    const std::string v1 = Package("acme", "1.0.0", kPermissions);
    domain::ExtensionPreview fresh = s_->Extensions->Preview(v1, &admin_);
    EXPECT_EQ(fresh.Mode, "install");
    EXPECT_EQ(fresh.CurrentVersion, "");
    EXPECT_EQ(fresh.Sha256, hashOf(v1));
    // A granted permission would read "new+", so this checks both that it is new and that nothing
    // is granted beforehand.
    for (const auto& p : fresh.Permissions) EXPECT_EQ(p.Status + (p.Granted ? "+" : ""), "new") << p.Kind;
    // Checked on the JSON text because empty lists must appear as [] and not as null or a missing
    // key, which the struct alone cannot show.
    std::string written = base::json::Marshal(fresh);
    for (std::string_view key : {R"("removed":[])", R"("fields":[])", R"("fieldsReleased":[])"}) {
        EXPECT_NE(written.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(Packages(), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions"), 0);

    // Grants two of the three permissions and leaves storage out, so the next preview has both
    // granted and ungranted ones to compare.
    Install(v1, {{"action", "products.list"}, {"event", "core.sale.completed"}});
    EXPECT_EQ(
        ErrorOf([&] { s_->Extensions->Preview(v1, &admin_); }),
        "version-not-newer 409 La versión 1.0.0 no es mayor que la instalada (1.0.0); no se permite bajar de "
        "versión.");
    // Against the first version this keeps products.list and the event, adds sales.list and drops
    // storage.
    const std::string v2 = Package("acme", "1.1.0",
                                   R"("permissions":{"actions":["products.list","sales.list"]},)"
                                   R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}})");
    domain::ExtensionPreview upd = s_->Extensions->Preview(v2, &admin_);
    EXPECT_EQ(upd.Mode, "update");
    EXPECT_EQ(upd.CurrentVersion, "1.0.0");
    std::vector<std::string> perms;
    for (const auto& p : upd.Permissions)
        perms.push_back(p.Kind + ":" + p.Name + " " + p.Status + (p.Granted ? "+" : ""));
    // The trailing + is a grant carried over from the installed version. The added action comes
    // without one, so updating does not approve it by itself.
    EXPECT_EQ(perms, (std::vector<std::string>{"action:products.list kept+", "action:sales.list new",
                                               "event:core.sale.completed kept+"}));
    // Storage was declared but not granted, and is still reported as removed: the comparison is
    // between what the versions ask for, not what was approved.
    EXPECT_EQ(upd.Removed, (std::vector<domain::ExtensionPermissionRef>{{"storage", ""}}));
}

// A module whose memory or tables cannot run here is an invalid package on
// every way in, with the reason on plugin.wasm; nothing is stored.
TEST_F(ExtensionAdminTest, ModulesThatCannotRunAreInvalidPackagesOnEveryWayIn) {
    using extension::testing::Bytes;
    using extension::testing::Leb;
    using extension::testing::Section;
    // Gives the update routes an installed version to work against, and a state that must stay
    // unchanged.
    Install(Package("acme", "1.0.0"));
    // Hand-encoded WebAssembly sections, each with one entry. The first memory asks for 1025
    // pages, one over the limit; the second sets the shared flag, with minimum 1 and maximum 2;
    // the table of function references starts at 65537 elements, again one over.
    const std::vector<std::pair<std::string, std::string>> modules = {
        {Section(5, Leb(1) + Bytes({0}) + Leb(1025)),
         "sección de memorias: la memoria inicial del módulo es de 1025 páginas; el máximo es 1024"},
        {Section(5, Leb(1) + Bytes({3}) + Leb(1) + Leb(2)),
         "sección de memorias: el módulo usa una memoria compartida"},
        {Section(4, Leb(1) + Bytes({0x70, 0}) + Leb(65537)),
         "sección de tablas: la tabla 0 del módulo empieza con 65537 elementos; el máximo es 65536"},
    };
    for (const auto& [sections, reason] : modules) {
        SCOPED_TRACE(reason);
        // Package() packs a working module, so the broken ones are zipped here with the same
        // manifest keys.
        auto package = [&](const std::string& id, const std::string& version) {
            const std::string manifest =
                R"({"sdk":1,"id":")" + id + R"(","name":"Ext )" + id + R"(","version":")" + version + "\"}";
            return extension::testing::Zip(
                {{.name = "manifest.json", .data = manifest},
                 {.name = "plugin.wasm", .data = extension::testing::kWasmHeader + sections}});
        };
        // The whole message is compared, so every route must report the same code, file and
        // reason.
        const std::string refused =
            "invalid-package 400 El paquete de la extensión no es válido: plugin.wasm: "
            "plugin.wasm no es válido: " +
            reason;
        // An id that is not installed exercises the install path and a higher version of acme the
        // update path.
        const std::string fresh = package("nueva", "1.0.0");
        const std::string newer = package("acme", "2.0.0");
        EXPECT_EQ(ErrorOf([&] { s_->Extensions->Preview(fresh, &admin_); }), refused);
        EXPECT_EQ(ErrorOf([&] { Install(fresh); }), refused);
        EXPECT_EQ(ErrorOf([&] { s_->Extensions->Preview(newer, &admin_); }), refused);
        EXPECT_EQ(ErrorOf([&] { s_->Extensions->Update(newer, hashOf(newer), &admin_); }), refused);
        EXPECT_EQ(ErrorOf([&] { s_->Extensions->DevValidate(fresh); }), refused);
        EXPECT_EQ(ErrorOf([&] { s_->Extensions->DevLoad(newer); }), refused);
    }
    // After eighteen refusals, six calls for each of three modules, acme at its first version is
    // still the one row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions"), 1);
    EXPECT_EQ(s_->Extensions->Get("acme", &admin_).Extension.Version, "1.0.0");
}

// Goes from refused approvals to a successful install, then a repeated one, and ends with the
// roles that receive checkout entries.
TEST_F(ExtensionAdminTest, InstallOutcomes) {
    const std::string pkg = Package("acme", "1.0.0", kPermissions);
    const std::string other = Package("acme", "1.0.1", kPermissions);
    // The approval of one package with another's bytes stores nothing.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Extensions->Install(other, {hashOf(pkg), {}, true}, &admin_);
              }),
              "package-changed 409 El archivo no es el que se aprobó; vuelve a revisarlo.");
    EXPECT_EQ(Packages(), 0);
    // Caught by hand because the error's details are checked too. FAIL() ends the test when
    // nothing is thrown.
    try {
        Install(pkg, {{"host", "example.com"}});
        FAIL();
    } catch (const domain::Error& e) {
        EXPECT_EQ(
            e.Code + " " + std::to_string(e.Status) + " " + e.Message,
            "unknown-permission 400 El permiso host:example.com no está entre los que pide la extensión.");
        EXPECT_EQ(base::json::Marshal(e.Details), R"({"kind":"host","name":"example.com"})");
    }

    // These events precede the install. The new extension's cursor must start after them, which is
    // why nothing is pending below even though it listens to their type.
    Emit(3);
    store_->Roles()->EnsureDefaults(ctx_);
    domain::User cashierRole = AddUser("caja", "Caja", {"checkout"});
    // Storage is granted twice on purpose: the duplicate is accepted and ends as a single row. The
    // install is also made disabled.
    domain::ExtensionView view = Install(pkg, {{"storage", ""}, {"storage", ""}}, false);
    EXPECT_FALSE(view.Extension.Enabled);
    EXPECT_EQ(view.Pending, 0);
    ASSERT_TRUE(view.Delivery);
    EXPECT_EQ(view.Delivery->CursorSeq, Int("SELECT MAX(seq) FROM event_outbox"));
    // The last two digits are granted and pending. "storage::10" has an empty name between the
    // colons and is granted; a permission left out of the approval is stored as "00", refused and
    // not pending.
    EXPECT_EQ(
        Rows("SELECT kind || ':' || name || ':' || granted || pending FROM extension_permissions "
             "WHERE extension_id = 'acme' ORDER BY kind, name"),
        (std::vector<std::string>{"action:products.list:00", "event:core.sale.completed:00", "storage::10"}));
    // The entry cites the first 12 hex digits of the package hash and lists both the approved and
    // the unapproved permissions. One with an empty name is written as its kind alone, without a
    // colon.
    EXPECT_EQ(Rows("SELECT detail FROM extension_log WHERE what = 'installed'"),
              std::vector<std::string>{"Versión 1.0.0 (paquete " + hashOf(pkg).substr(0, 12) +
                                       "). Aprobados: storage. Sin aprobar: action:products.list, "
                                       "event:core.sale.completed."});
    // No checkout entries: no role gets it.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM role_extensions"), 0);
    // Even the identical package is refused, and the count below shows that the refusal adds no
    // second log entry.
    EXPECT_EQ(ErrorOf([&] { Install(pkg); }),
              "extension-exists 409 Esa extensión ya está instalada; súbela como una actualización.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log WHERE what = 'installed'"), 1);

    // Checkout entries: every role that is not super-admin and holds the checkout section.
    const std::string till =
        Package("till", "1.0.0", R"("ui":{"checkout":[{"id":"a","label":"A","fn":"on_sale"}]})");
    // Replaces nothing: till is a second extension, and its checkout entry is what makes the
    // service hand it to roles.
    Install(till);
    EXPECT_EQ(Rows("SELECT role_id FROM role_extensions WHERE extension_id = 'till' ORDER BY role_id"),
              (std::vector<std::string>{cashierRole.RoleId}));
}

TEST_F(ExtensionAdminTest, AFailingInstallHookUndoesOnlyAnExtensionWithEntities) {
    // Throws for any id, so the two installs below differ only in whether the manifest declares
    // entities.
    hooks_->install = [](std::string_view) { throw std::runtime_error("sin memoria"); };
    // Without entities the install stands: the view comes back as usual and the failure is left in
    // the log.
    domain::ExtensionView view = Install(Package("plain", "1.0.0"));
    EXPECT_EQ(view.Extension.Id, "plain");
    EXPECT_EQ(Log("plain"), (std::vector<std::string>{"audit:installed", "error:on-install-failed"}));

    // The text thrown by the hook is passed on to the admin inside the service's own message.
    EXPECT_EQ(ErrorOf([&] { Install(Package("tables", "1.0.0", kEntities)); }),
              "install-failed 409 No se pudo instalar la extensión: sin memoria. Se deshizo la instalación.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions WHERE id = 'tables'"), 0);
    // The log outlives the undone extension. "installed" comes first because the installation is
    // recorded before its hook runs; the undo then ends as an uninstall.
    EXPECT_EQ(Log("tables"), (std::vector<std::string>{"audit:installed", "error:on-install-failed",
                                                       "audit:install-failed", "audit:uninstalled"}));
}

// An id uninstalled with its data kept and installed again: when the new
// install's hook fails, the undo leaves the kept data as the uninstall left
// it, hands the fields it took back to the shop, and deletes only the fields
// this install created.
TEST_F(ExtensionAdminTest, AFailedReinstallKeepsTheDataAnEarlierUninstallKept) {
    // The reinstall declares color again and adds size, giving one field taken back from the shop
    // and one that is really new.
    const std::string fields1 = R"("fields":{"product":[{"name":"color","label":"Color","type":"text"}]})";
    const std::string fields2 = R"("fields":{"product":[{"name":"color","label":"Color","type":"text"},)"
                                R"({"name":"size","label":"Talla","type":"text"}]})";
    // No hook is set yet, so this install succeeds.
    Install(Package("acme", "1.0.0", kEntities + "," + fields1));
    auto data = store_->ExtensionData();
    data->Storage()->Put(ctx_, "acme", "k1", "\"v\"", clock_->Now());
    domain::EntitySchema schema;
    // The table is created by the test, since the fake hook did not do it; it is the entity data
    // that must survive.
    base::json::DecodeInto(kSchema, schema, base::json::Strict);
    data->Entities()->Create(ctx_, "acme", schema, clock_->Now());
    s_->Extensions->Uninstall("acme", &admin_, {KeepData()});
    // Field keys are prefixed with the extension id. A null declared_by means no extension owns
    // the definition any more. Asserted because the rest of the test is meaningless without a kept
    // field.
    ASSERT_EQ(Int("SELECT COUNT(*) FROM custom_field_defs WHERE key = 'acme.color' AND declared_by IS NULL"),
              1);

    // Set only after the first install and uninstall, so that just the reinstall fails.
    hooks_->install = [](std::string_view) { throw std::runtime_error("el esquema no coincide"); };
    EXPECT_EQ(ErrorOf([&] { Install(Package("acme", "1.1.0", kEntities + "," + fields2)); }).substr(0, 18),
              "install-failed 409");
    // An undo that wiped data like a plain uninstall would lose the key and the schema kept
    // earlier.
    EXPECT_EQ(data->Storage()->Usage(ctx_, "acme").Keys, 1);
    EXPECT_EQ(data->Entities()->Schemas(ctx_, "acme").size(), 1u);
    // "acme.color:" ends in an empty owner, so the field belongs to the shop again, while
    // acme.size has gone with the failed install.
    EXPECT_EQ(Rows("SELECT key || ':' || ifnull(declared_by, '') FROM custom_field_defs WHERE key LIKE "
                   "'acme.%' ORDER BY key"),
              (std::vector<std::string>{"acme.color:"}));
}

TEST_F(ExtensionAdminTest, UninstallNotesAndRefusals) {
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->Uninstall("nobody", &admin_); }),
              "extension-not-found 404 La extensión no existe.");
    Install(Package("base", "1.0.0"));
    // Installed disabled, to show that the requirement counts for uninstalling base even while its
    // dependent is off.
    Install(Package("user", "1.0.0", R"("requires":[{"id":"base","min":"1.0.0"}])"), {}, false);
    // Compares just the code and status, which are the first 15 characters.
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->Uninstall("base", &admin_); }).substr(0, 15), "required-by 409");
    // A disabled dependent does not keep its requirement from being disabled.
    EXPECT_FALSE(s_->Extensions->SetEnabled("base", false, &admin_).Extension.Enabled);

    // A failing uninstall hook does not stop the uninstall; it leaves an error entry before the
    // final one.
    hooks_->uninstall = [](std::string_view) { throw std::runtime_error("falló"); };
    auto data = store_->ExtensionData();
    for (std::string k : {"a", "b", "c"}) data->Storage()->Put(ctx_, "user", k, "1", clock_->Now());
    // An executed action with an idempotency key and a response, to see what the uninstall does to
    // the action log.
    store_->ExtensionLog()->AppendAction(
        ctx_, {"user", "products.list", clock_->Now(), true, "", "", "key-1", "h", "{}", "", 1});
    s_->Extensions->Uninstall("user", &admin_, {KeepData()});
    EXPECT_EQ(Log("user"), (std::vector<std::string>{"audit:installed", "error:on-uninstall-failed",
                                                     "audit:uninstalled"}));
    // The number in the message is the count of keys stored above, so the admin learns what was
    // left behind.
    EXPECT_EQ(
        Rows("SELECT detail FROM extension_log WHERE what = 'uninstalled'"),
        std::vector<std::string>{"Se desinstaló la versión 1.0.0. Se conservaron 3 claves del almacén."});
    // The row itself stays, but its idempotency key and response are emptied: "|" is the separator
    // with nothing on either side.
    EXPECT_EQ(Rows("SELECT ifnull(idem_key, '') || '|' || response FROM extension_action_log"),
              std::vector<std::string>{"|"});
    EXPECT_EQ(data->Storage()->Usage(ctx_, "user").Keys, 3);
}

TEST_F(ExtensionAdminTest, EnablingSkipsWhatHappenedWhileOff) {
    // Installed disabled, so the events emitted next happen while it is off.
    Install(Package("acme", "1.0.0"), {}, false);
    Emit(40);
    // Switching off what is already off is accepted and writes nothing, as the log query below
    // shows.
    EXPECT_EQ(s_->Extensions->SetEnabled("acme", false, &admin_).Extension.Enabled, false);
    // Enabling moves the delivery cursor to the newest event instead of delivering the 40 that
    // piled up.
    domain::ExtensionView on = s_->Extensions->SetEnabled("acme", true, &admin_);
    EXPECT_EQ(on.Delivery->CursorSeq, Int("SELECT MAX(seq) FROM event_outbox"));
    // The skip is noted before the activation, and its count is the number of events emitted
    // above.
    EXPECT_EQ(Rows("SELECT what || ':' || detail FROM extension_log WHERE extension_id = 'acme' AND what != "
                   "'installed' ORDER BY rowid"),
              (std::vector<std::string>{
                  "events-skipped:Se omitieron 40 eventos ocurridos mientras estaba desactivada.",
                  "enabled:La extensión se activó."}));
    // Repeating a switch that changes nothing must not add a second audit entry.
    s_->Extensions->SetEnabled("acme", true, &admin_);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log WHERE what = 'enabled'"), 1);
    // Being enabled is not enough to resume: the call is refused unless delivery was suspended.
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->ResumeDelivery("acme", true, &admin_); }),
              "delivery-not-suspended 409 La entrega de eventos de esa extensión no está suspendida.");
}

TEST_F(ExtensionAdminTest, PermissionDecisionsAreAudited) {
    Install(Package("acme", "1.0.0", kPermissions), {{"storage", ""}});
    // Set by hand because installing leaves a refused permission with pending at 0.
    Exec("UPDATE extension_permissions SET pending = 1 WHERE kind = 'action'");
    // The action was not granted, yet turning it off counts as a decision: it settles the pending
    // request, so it is logged and the flag is cleared.
    s_->Extensions->SetPermission("acme", {"action", "products.list"}, false, &admin_);
    s_->Extensions->SetPermission("acme", {"storage", ""}, true, &admin_);  // already granted: no entry
    EXPECT_EQ(Rows("SELECT what || ':' || detail FROM extension_log WHERE what LIKE 'permission-%'"),
              std::vector<std::string>{
                  "permission-revoked:Permiso action:products.list apagado. Estaba pendiente."});
    EXPECT_EQ(Rows("SELECT granted || pending FROM extension_permissions WHERE kind = 'action'"),
              std::vector<std::string>{"00"});
    // A permission the manifest does not declare cannot be created by granting it.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Extensions->SetPermission("acme", {"host", "x"}, true, &admin_);
              }),
              "permission-not-found 404 La extensión no declara ese permiso.");
}

// The hourly purge of unused packages meets an update whose hook fails: the
// previous package, unused while the new version is recorded, must still be
// there for the revert.
TEST_F(ExtensionAdminTest, ThePackagePurgeNeverRunsInsideAnUpdate) {
    const std::string v1 = Package("acme", "1.0.0", kEntities);
    Install(v1);
    // Forty days exceed the 30-day age given to the purge, so age alone would not protect the
    // first version's package.
    clock_->Advance(std::chrono::hours(24 * 40));
    // Runs at the worst moment, when the update is recorded but may still be reverted. The join
    // happens inside the hook, so a purge that waited for the update to end would hang here.
    hooks_->update = [&](std::string_view) {
        base::testing::TestThread purge(
            [&] { s_->Extensions->PurgePackages(ctx_, std::chrono::hours(24 * 30)); });
        purge.join();
        throw std::runtime_error("falló la migración");
    };
    const std::string v2 = Package("acme", "2.0.0", kEntities);
    // The failed hook brings back 1.0.0, which is possible only while its package is still stored.
    EXPECT_EQ(
        ErrorOf([&] { s_->Extensions->Update(v2, hashOf(v2), &admin_); }),
        "update-failed 409 La actualización de 1.0.0 a 2.0.0 falló y se restauró la versión 1.0.0: falló la "
        "migración.");
    EXPECT_TRUE(store_->ExtensionData()->Packages()->Has(ctx_, hashOf(v1)));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extensions WHERE version = '1.0.0'"), 1);
}

// A file in extdata that is not a database, left by an installed extension
// and by one that is gone: it stops nothing else, and both go as a whole.
TEST_F(ExtensionAdminTest, AnUnreadableEntityDatabaseBlocksNoOtherChange) {
    Install(Package("acme", "1.0.0", kEntities));
    Install(Package("other", "1.0.0", kEntities));
    auto data = store_->ExtensionData();
    domain::EntitySchema schema;
    base::json::DecodeInto(kSchema, schema, base::json::Strict);
    // Gives other a real database, while acme gets a text file under the name its database would
    // have.
    data->Entities()->Create(ctx_, "other", schema, clock_->Now());
    std::filesystem::create_directories(dir_ / "extdata");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the service looks at it.
    std::ofstream(dir_ / "extdata" / "acme.db") << "no soy una base de datos";
    std::ofstream(dir_ / "extdata" / "ghost.db") << "tampoco";

    // Succeeds with two unreadable files next to it, and deletes its own database because no
    // KeepData is given.
    s_->Extensions->Uninstall("other", &admin_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "extdata" / "other.db"));
    s_->Extensions->Uninstall("acme", &admin_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "extdata" / "acme.db"));
    // The message ends after the version: nothing was kept, and the unreadable file is not counted
    // as kept data.
    EXPECT_EQ(Rows("SELECT detail FROM extension_log WHERE extension_id = 'acme' AND what = 'uninstalled'"),
              std::vector<std::string>{"Se desinstaló la versión 1.0.0."});

    // An orphan is a database file whose id has no installed extension. It is listed though it
    // cannot be opened; acme is absent because its file went with it.
    std::vector<std::string> orphans;
    for (const auto& o : s_->Extensions->OrphanStorage(&admin_)) orphans.push_back(o.ExtensionId);
    EXPECT_EQ(orphans, std::vector<std::string>{"ghost"});
    s_->Extensions->PurgeStorage("ghost", &admin_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "extdata" / "ghost.db"));
    EXPECT_TRUE(s_->Extensions->OrphanStorage(&admin_).empty());
}

// Entries of extdata/ that are no regular files of their own (what another
// program put there): updates, uninstalls, the list of orphans and the purge
// all go on; the purge removes the entry itself and never what a link
// points to.
TEST_F(ExtensionAdminTest, EntriesThatAreNotFilesStopNoChangeAndArePurgedThemselves) {
    namespace fs = std::filesystem;
    Install(Package("acme", "1.0.0", kEntities));
    Install(Package("other", "1.0.0"));
    const fs::path extdata = dir_ / "extdata";
    fs::create_directories(extdata);
    const fs::path outside = dir_ / "fuera.db";
    std::ofstream(outside) << "de otro programa";
    // A dangling link, since nada.db does not exist. Following it would report the entry as
    // missing even though the link is there.
    fs::create_symlink(dir_ / "nada.db", extdata / "colgante.db");
    fs::create_symlink(outside, extdata / "enlace.db");
    // A second name for the same file. Removing the name leaves the content, but writing or
    // truncating through it would damage the outside file.
    fs::create_hard_link(outside, extdata / "duro.db");
    // Opening a FIFO for reading blocks until a writer appears, so code that opens entries without
    // looking at their type would hang.
    ASSERT_EQ(::mkfifo((extdata / "tubo.db").c_str(), 0600), 0);
    // Not empty on purpose, because removing it takes more than deleting a single entry.
    fs::create_directories(extdata / "carpeta.db");
    std::ofstream(extdata / "carpeta.db" / "dentro") << "x";

    // The update and the uninstall both run while the odd entries are present, and neither id owns
    // one of them.
    const std::string v2 = Package("other", "1.1.0");
    EXPECT_EQ(s_->Extensions->Update(v2, hashOf(v2), &admin_).Extension.Version, "1.1.0");
    s_->Extensions->Uninstall("acme", &admin_);

    std::vector<std::string> orphans;
    // Joins the id with the entries reported as unusual; an ordinary database file would leave
    // nothing after the colon.
    for (const auto& o : s_->Extensions->OrphanStorage(&admin_)) {
        std::string entries;
        for (const std::string& e : o.UnusualEntries) entries += " " + e;
        orphans.push_back(o.ExtensionId + ":" + entries);
    }
    EXPECT_EQ(orphans,
              (std::vector<std::string>{
                  "carpeta: extdata/carpeta.db (carpeta)", "colgante: extdata/colgante.db (enlace simbólico)",
                  "duro: extdata/duro.db (enlace duro)", "enlace: extdata/enlace.db (enlace simbólico)",
                  "tubo: extdata/tubo.db (FIFO)"}));
    for (const char* id : {"carpeta", "colgante", "duro", "enlace", "tubo"})
        s_->Extensions->PurgeStorage(id, &admin_);
    EXPECT_TRUE(s_->Extensions->OrphanStorage(&admin_).empty());
    // Counts directory entries, so a dangling link left behind would show here, while an exists()
    // check on it would say false.
    EXPECT_TRUE(fs::is_empty(extdata));
    // The file reached by both the symbolic and the hard link is intact under its own name.
    EXPECT_EQ(base::ReadFile(outside), "de otro programa");
}

// A stop of the server cuts the install hook that the start check runs
// again: nothing is noted, and the next start checks again. A hook that
// fails on its own after preparing its entities is noted without claiming
// they are missing.
TEST_F(ExtensionAdminTest, TheStartCheckNotesOnlyWhatIsSoWhenItsHookEnds) {
    domain::EntitySchema schema;
    base::json::DecodeInto(kSchema, schema, base::json::Strict);
    // Installed with an empty hook, so no entity tables exist and the start check takes the
    // install as unfinished.
    Install(Package("acme", "1.0.0", kEntities));
    auto data = store_->ExtensionData();
    auto [stopping, stop] = base::WithCancel(ctx_);
    // Creates the entities, cancels the context and then throws, as a hook cut by a shutdown
    // would. The cancellation must outweigh the exception.
    hooks_->install = [&, stop = stop](std::string_view id) {
        data->Entities()->Create(ctx_, id, schema, clock_->Now());
        stop();
        throw std::runtime_error("cancelado");
    };
    s_->Extensions->CheckEntities(stopping);
    // No failure and no completion is logged, so the interrupted check leaves the record as it
    // was.
    EXPECT_EQ(Log("acme"), std::vector<std::string>{"audit:installed"});
    EXPECT_EQ(s_->Extensions->Get("acme", &admin_).Problem, "");

    // The slot is cleared for beta's install, which must succeed without creating entities, and is
    // filled again for the check.
    hooks_->install = nullptr;
    Install(Package("beta", "1.0.0", kEntities));
    hooks_->install = [&](std::string_view id) {
        if (id != "beta") return;
        // The tables exist by the time it throws. The problem shown must therefore speak of the
        // failed hook and not of missing entities.
        data->Entities()->Create(ctx_, id, schema, clock_->Now());
        throw std::runtime_error("sin red");
    };
    s_->Extensions->CheckEntities(ctx_);
    EXPECT_EQ(
        s_->Extensions->Get("beta", &admin_).Problem,
        "La instalación no terminó y su gancho de instalación volvió a fallar (sin red). Desinstálala y "
        "vuelve a instalarla.");
}

// The process stopped after an install committed and before its hook ran:
// the check at start runs the hook; a hook that fails again, or a file that
// cannot be read, is shown with the extension and written to its log.
TEST_F(ExtensionAdminTest, TheStartCheckCompletesAnInstallWhoseHookNeverRan) {
    domain::EntitySchema schema;
    base::json::DecodeInto(kSchema, schema, base::json::Strict);
    // The three installs run with an empty hook, which leaves the same state as a process that
    // stopped before running it.
    Install(Package("acme", "1.0.0", kEntities));
    Install(Package("beta", "1.0.0", kEntities));
    Install(Package("gamma", "1.0.0", kEntities));
    auto data = store_->ExtensionData();
    // gamma's hook ran; its file is then overwritten.
    data->Entities()->Create(ctx_, "gamma", schema, clock_->Now());
    // The real database is removed and a text file takes its place, so gamma has a file that
    // cannot be read rather than none.
    data->DropEntityDatabase(ctx_, "gamma");
    std::ofstream(dir_ / "extdata" / "gamma.db") << "dañada";

    std::vector<std::string> ran;
    hooks_->install = [&](std::string_view id) {
        ran.emplace_back(id);
        if (id == "beta") throw std::runtime_error("sin red");
        data->Entities()->Create(ctx_, id, schema, clock_->Now());
    };
    s_->Extensions->CheckEntities(ctx_);
    // gamma's hook is not run: an unreadable file is a different state from a missing one, and
    // running the hook is no cure for it.
    EXPECT_EQ(ran, (std::vector<std::string>{"acme", "beta"}));
    EXPECT_EQ(Log("acme"), (std::vector<std::string>{"audit:installed", "audit:install-completed"}));
    // beta has two errors, one for the hook and one for the check's verdict. gamma has just the
    // second, since no hook ran.
    EXPECT_EQ(Log("beta"), (std::vector<std::string>{"audit:installed", "error:on-install-failed",
                                                     "error:entities-check-failed"}));
    EXPECT_EQ(Log("gamma"), (std::vector<std::string>{"audit:installed", "error:entities-check-failed"}));
    std::map<std::string, std::string> problems;
    for (const domain::ExtensionView& v : s_->Extensions->List(&admin_)) problems[v.Extension.Id] = v.Problem;
    EXPECT_EQ(problems["acme"], "");
    // rfind with position 0 tests for a prefix; the remainder of the message is left open.
    EXPECT_EQ(problems["beta"].rfind(
                  "La instalación no terminó y su gancho de instalación volvió a fallar (sin red)", 0),
              0u)
        << problems["beta"];
    EXPECT_EQ(problems["gamma"].rfind("Su base de entidades no se puede leer", 0), 0u) << problems["gamma"];
    EXPECT_EQ(s_->Extensions->Get("gamma", &admin_).Problem, problems["gamma"]);
    // The problem must also reach the JSON, as a client receives it.
    EXPECT_NE(base::json::Marshal(s_->Extensions->Get("gamma", &admin_)).find(R"("problem":"Su base)"),
              std::string::npos);

    // The next start tries beta's hook again, and only beta's.
    ran.clear();
    // Now succeeds for any id, so the list of calls alone tells which extensions the check
    // considers unfinished.
    hooks_->install = [&](std::string_view id) {
        ran.emplace_back(id);
        data->Entities()->Create(ctx_, id, schema, clock_->Now());
    };
    s_->Extensions->CheckEntities(ctx_);
    // acme was completed by the first check and gamma is still unreadable, so neither hook is run
    // again.
    EXPECT_EQ(ran, std::vector<std::string>{"beta"});
    // A successful retry clears the note left by the failed one.
    EXPECT_EQ(s_->Extensions->Get("beta", &admin_).Problem, "");
    // Uninstalled without its data, gamma leaves no file and no note.
    s_->Extensions->Uninstall("gamma", &admin_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "extdata" / "gamma.db"));
    for (const domain::ExtensionView& v : s_->Extensions->List(&admin_))
        EXPECT_EQ(v.Problem, "") << v.Extension.Id;
}

// One extension's hook runs long: another extension's install and uninstall
// go on meanwhile, while a change of the same extension waits for it.
TEST_F(ExtensionAdminTest, AHookHoldsBackNoOtherExtensionsChange) {
    Install(Package("other", "1.0.0"));
    // Bounds the waits below, so that a lock held too widely ends as a failed test and not as a
    // hang.
    auto [bounded, cancel] = base::WithTimeout(ctx_, std::chrono::seconds(60));
    // inside tells the test that the hook is running; release lets the hook finish.
    base::Event inside;
    base::Event release;
    // Other ids return at once, so third can be installed while slow is held.
    hooks_->install = [&](std::string_view id) {
        if (id != "slow") return;
        inside.Set();
        EXPECT_TRUE(release.Wait(bounded));
    };
    std::atomic<bool> slowDone = false;
    // Exceptions are turned into test failures inside the thread, where they are thrown.
    base::testing::TestThread slow([&] {
        try {
            EXPECT_EQ(ErrorOf([&] { Install(Package("slow", "1.0.0")); }), "");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        slowDone = true;
    });
    // From here on slow's install is known to be in the middle of its hook.
    ASSERT_TRUE(inside.Wait(bounded));
    s_->Extensions->Uninstall("other", &admin_);
    Install(Package("third", "1.0.0"));
    // Shows that both changes above finished while the hook was still held, and not after it.
    EXPECT_FALSE(slowDone);
    std::atomic<bool> uninstalled = false;
    // Starts while slow is still being installed. If it did not wait its turn, it could act on a
    // half-finished install.
    base::testing::TestThread same([&] {
        try {
            s_->Extensions->Uninstall("slow", &admin_);
            uninstalled = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    // The second thread may reach the service before or after this; the result must be the same in
    // both orders.
    release.Set();
    slow.join();
    same.join();
    EXPECT_TRUE(uninstalled);
    // Exactly one complete install followed by one uninstall, with no error from overlapping.
    EXPECT_EQ(Log("slow"), (std::vector<std::string>{"audit:installed", "audit:uninstalled"}));
    cancel();
}

TEST_F(ExtensionAdminTest, LogsAndListing) {
    EXPECT_TRUE(s_->Extensions->List(&admin_).empty());
    // An id that was not installed has an empty log rather than an error.
    EXPECT_TRUE(s_->Extensions->Log("never", "", 0, &admin_).empty());
    // The kind is matched exactly, capitals included.
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->Log("x", "Audit", 0, &admin_); }),
              "invalid-request 400 «kind» debe ser «audit» o «error».");
    Install(Package("acme", "1.0.0"));
    s_->Extensions->Uninstall("acme", &admin_);
    // The log is still readable after the uninstall. A limit of 1 cuts its two entries to one.
    EXPECT_EQ(s_->Extensions->Log("acme", "audit", 1, &admin_).size(), 1u);
    // An empty kind and a negative limit are both accepted: the two entries come back.
    EXPECT_EQ(s_->Extensions->Log("acme", "", -5, &admin_).size(), 2u);
    // A user with just the checkout section is refused, even for reading the list.
    domain::User cashier = AddUser("caja2", "Caja", {"checkout"});
    EXPECT_EQ(ErrorOf([&] { s_->Extensions->List(&cashier); }).substr(0, 18), "admin-required 403");
}

}  // namespace
}  // namespace qv::service
