/*
 * Tests the parts the extension operations share: the permission guard, package parsing, the
 * permission diff, log entries, the extension view and the backup made before a change. The
 * fixture builds the services around a fake checker whose hook can throw or block, so a test
 * decides how a package check ends without a real one. Packages are small zips made in memory,
 * while extensions needed in the registry are written there directly and never pass through
 * parsing. The limit on simultaneous checks is held by a shared semaphore, so the test that takes
 * its places has to give them back.
 */
#include "service/extensions/extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/test_thread.hpp"
#include "base/timers.hpp"
#include "extension/manifest.hpp"
#include "extension/test_util.hpp"
#include "service/test_util.hpp"

namespace qv::service {

// Forwards to members of the module that tests cannot otherwise call. It stands outside the
// unnamed namespace because a class of qv::service can name it as a friend only there.
struct extensionsTestAccess {
    static void guard(ExtensionsModule& m, const domain::User* u) { m.guard(u); }
    static extension::Package parse(ExtensionsModule& m, std::string_view bytes) {
        return m.parse(Context{}, bytes);
    }
    static void logHookError(ExtensionsModule& m, std::string_view id, std::string_view what,
                             const std::exception_ptr& err, const domain::User* u) {
        m.logHookError(id, what, err, u);
    }
    static void backupBefore(ExtensionsModule& m, std::string_view reason) {
        m.backupBefore(Context{}, reason);
    }
    // The module keeps the address, so the timer source has to outlive any parse that may wait on
    // it.
    static void setCheckTimers(ExtensionsModule& m, base::TimerSource& timers) { m.checkTimers_ = &timers; }
};

namespace {

using access = extensionsTestAccess;
using testing::ErrorOf;

const std::string kModule = extension::testing::ModuleExporting({"on_sale"});

std::string packageWith(const std::string& manifest) {
    return extension::testing::Zip(
        {{.name = "manifest.json", .data = manifest}, {.name = "plugin.wasm", .data = kModule}});
}

// The handler named for the event is the function kModule exports. The two have to stay the same
// for the pair to be a coherent package.
const std::string kGoodManifest = R"({"sdk":1,"id":"demo","name":"Demo","version":"1.0.0",)"
                                  R"("events":{"listen":{"internal":{"core.sale.completed":"on_sale"}}}})";

class fakeChecker final : public extension::Checker {
public:
    // Empty means the package passes. Otherwise it runs on the thread that is parsing, so it can
    // throw to refuse the package or block to hold the check open.
    std::function<void()> fail;
    void Check(const Context&, const extension::Package&) override {
        if (fail) fail();
    }
};

class fakeBackuper final : public ExtensionBackuper {
public:
    // Holds the reasons of backups that succeeded: a failing call throws before it adds its own.
    std::vector<std::string> reasons;
    bool fail = false;
    void BackupExtensions(const Context&, std::string_view reason) override {
        if (fail) throw std::runtime_error("disco lleno");
        reasons.emplace_back(reason);
    }
};

class ExtensionsFrameTest : public testing::ServiceTest {
protected:
    // The checker has to exist before Build hands it to the services. The administrator is a
    // stored user and its id is copied back, since the log tests compare it with the actor's id.
    void SetUp() override {
        ServiceTest::SetUp();
        checker_ = std::make_shared<fakeChecker>();
        Build({WithExtensionChecker(checker_)});
        admin_.Id = store_->Users()->Create(ctx_, {"ana", "Ana", "x", "admin", "super-admin"});
        admin_.UserName = "ana";
        admin_.Kind = "admin";
        admin_.IsAdmin = true;
    }

    // Writes the registry row directly, with no package stored and the hash of the id standing in
    // for a package hash. It suits tests that read the registry, not ones that open the package.
    // It creates no delivery row either.
    void Install(const std::string& id, std::vector<domain::ExtensionPermission> perms = {}) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = R"({"sdk":1,"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0"})";
        ext.PackageSha256 = base::SHA256Hex(id);
        ext.Enabled = true;
        ext.Permissions = std::move(perms);
        store_->Extensions()->Create(ctx_, ext);
    }

    ExtensionsModule& m() { return *s_->Extensions; }

    std::shared_ptr<fakeChecker> checker_;
    domain::User admin_;
};

// The manager is admitted for having the extensions section without being an administrator. A
// missing user is refused with the same words as one who lacks the section.
TEST_F(ExtensionsFrameTest, GuardAdmitsOnlyTheExtensionsSection) {
    const domain::User cashier = AddUser("caja", "Caja", {"checkout"});
    const domain::User manager = AddUser("jefe", "Jefe", {"checkout", "extensions"});
    const std::string refused = "admin-required 403 Necesitas la sección Extensiones.";
    EXPECT_EQ(ErrorOf([&] { access::guard(m(), nullptr); }), refused);
    EXPECT_EQ(ErrorOf([&] { access::guard(m(), &cashier); }), refused);
    EXPECT_EQ(ErrorOf([&] { access::guard(m(), &manager); }), "");
    EXPECT_EQ(ErrorOf([&] { access::guard(m(), &admin_); }), "");
    // Refused before the id is looked at: no extension-not-found for an unknown one.
    EXPECT_EQ(ErrorOf([&] { m().StorageUsage("nadie", &cashier); }), refused);
    EXPECT_EQ(ErrorOf([&] { m().PurgeStorage("nadie", &cashier); }), refused);
    EXPECT_EQ(ErrorOf([&] { m().OrphanStorage(&cashier); }), refused);
}

TEST_F(ExtensionsFrameTest, ParseReportsEveryIssueAndHidesOtherFailures) {
    EXPECT_EQ(access::parse(m(), packageWith(kGoodManifest)).Manifest->Id, "demo");

    // Several faults in the manifest: the message names the first and counts
    // the rest, the details hold them all.
    const std::string bad = R"({"sdk":1,"id":"Mal Id","name":"","version":"uno"})";
    // Caught by hand because ErrorOf gives a single text, while the details have to be inspected
    // as well.
    try {
        access::parse(m(), packageWith(bad));
        FAIL() << "accepted";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "invalid-package");
        EXPECT_EQ(e.Status, 400);
        const base::json::Value& issues = e.Details.at("issues");
        ASSERT_TRUE(issues.IsArray());
        const auto& list = issues.AsArray();
        // At least two issues are needed, both for reading the first below and for the message to
        // count the others.
        ASSERT_GE(list.size(), 2u);
        const auto& first = list[0].AsObject();
        // The fields are read by position, so their order is checked along with their names.
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(first[0].key, "code");
        EXPECT_EQ(first[1].key, "path");
        EXPECT_EQ(first[2].key, "message");
        // Path and text of the first issue, then the count of the rest: a list of three ends in
        // "(y 2 problemas más)".
        EXPECT_EQ(e.Message,
                  "El paquete de la extensión no es válido: " + std::string(first[1].value.AsString()) +
                      ": " + std::string(first[2].value.AsString()) +
                      base::Format(" (y %d problemas más)", static_cast<int64_t>(list.size() - 1)));
    }

    // The checker's refusal, even wrapped, is a package fault too.
    checker_->fail = [] {
        throw base::Errorf("comprobar: %w", std::make_exception_ptr(extension::ValidationError(
                                                {{"invalid-wasm", "plugin.wasm", "El módulo no compila."}})));
    };
    EXPECT_EQ(
        ErrorOf([&] { access::parse(m(), packageWith(kGoodManifest)); }),
        "invalid-package 400 El paquete de la extensión no es válido: plugin.wasm: El módulo no compila.");

    // A checker without room for the check in time leaves the package
    // unjudged: busy, to be sent again.
    checker_->fail = [] { throw base::Errorf("%w: sin memoria libre en 15s", extension::ErrCheckBusy); };
    // The answer has a fixed text: the checker's own "sin memoria libre en 15s" is not passed on.
    EXPECT_EQ(
        ErrorOf([&] { access::parse(m(), packageWith(kGoodManifest)); }),
        "package-checks-busy 503 Se están revisando otros paquetes de extensiones; intenta de nuevo en un "
        "momento.");
    // Nor does a compile that ran out of time: the answer says how long it took.
    checker_->fail = [] { throw extension::CheckBusyError("compilar el módulo tomó más de 30s"); };
    // Here the checker's reason does reach the user, in parentheses, unlike the plain busy error
    // above.
    EXPECT_EQ(ErrorOf([&] { access::parse(m(), packageWith(kGoodManifest)); }),
              "package-checks-busy 503 No se pudo revisar el paquete ahora (compilar el módulo tomó más de "
              "30s); intenta de nuevo en un momento.");

    // Any other failure of the check is an internal error without its cause.
    checker_->fail = [] { throw std::runtime_error("el compilador se cayó"); };
    // The user gets a general sentence, and the text of the exception must not appear in it.
    EXPECT_EQ(ErrorOf([&] { access::parse(m(), packageWith(kGoodManifest)); }),
              "internal-error 500 No se pudo revisar el paquete de la extensión.");
}

// Starts three checks for two places and looks at the peak, then takes both places itself and lets
// a fourth check run out of time on a manual clock.
TEST_F(ExtensionsFrameTest, AtMostTwoPackagesAreCheckedAtOnceAndALongWaitIsRefusedAsBusy) {
    // Checks that stay inside the checker until let go.
    std::mutex mu;
    // Serves both directions: a check announces that it is inside, and the test announces that
    // checks may leave. Hence notify_all with a condition on each wait.
    std::condition_variable_any changed;
    int inside = 0;
    int most = 0;
    bool letGo = false;
    checker_->fail = [&] {
        std::unique_lock lock(mu);
        // Counts this check in before comparing, under the lock, so the peak includes it. With two
        // places it goes 1, 2, and the third check enters only after another has left.
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        --inside;
    };
    const std::string pkg = packageWith(kGoodManifest);
    std::vector<base::testing::TestThread> checks;
    // Sized before the threads start, and each thread writes its own slot, so the vector needs no
    // lock. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> errors(3);
    for (int i = 0; i < 3; ++i)
        checks.emplace_back([&, i] { errors[i] = ErrorOf([&] { access::parse(m(), pkg); }); });
    {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return inside == 2; });
    }
    while (packageCheckPlaces().Waiters() == 0) std::this_thread::yield();
    {
        // By now two checks are inside and the third is known to be queued. Letting go earlier
        // could allow the third to start late, and the peak would be 2 without the limit having
        // done anything.
        std::lock_guard lock(mu);
        letGo = true;
    }
    changed.notify_all();
    for (base::testing::TestThread& t : checks) t.join();
    EXPECT_EQ(most, 2);
    // Three empty texts: the check that had to queue succeeded too and was not refused.
    EXPECT_EQ(errors, std::vector<std::string>(3));

    // Both places held past the wait: refused as busy, the check never made.
    base::ManualTimers timers;
    access::setCheckTimers(m(), timers);
    // Takes both places with one permit, which is possible because the three checks above have
    // finished and returned theirs.
    base::SemaphorePermit held = packageCheckPlaces().AcquirePermit(Context(), MaxConcurrentPackageChecks);
    ASSERT_TRUE(held);
    // Turns any call of the checker into a failure, as a parse that gets no place must not reach
    // it.
    checker_->fail = [] { ADD_FAILURE() << "checked without a place"; };
    std::string busy;
    base::testing::TestThread late([&] { busy = ErrorOf([&] { access::parse(m(), pkg); }); });
    while (packageCheckPlaces().Waiters() == 0) std::this_thread::yield();
    // The clock moves only once the late parse is queued. Advanced before that, the time would
    // pass with nobody waiting and the thread would stay blocked.
    timers.Advance(PackageCheckWait);
    // The join comes before busy is read, since the other thread writes it.
    late.join();
    EXPECT_EQ(busy,
              "package-checks-busy 503 Se están revisando otros paquetes de extensiones; intenta de nuevo "
              "en un momento.");
}

// Permissions are matched by kind and name. What is in both is kept, what is requested alone is
// added, and what is stored alone is removed.
TEST_F(ExtensionsFrameTest, DiffPermissionsKeepsRequestedOrderAndSortsRemoved) {
    using P = extension::Permission;
    using S = domain::ExtensionPermission;
    const std::vector<P> requested = {
        {"action", "products.list"}, {"host", "api.example.com"}, {"storage", ""}};
    // Stored in another order than requested, with mixed flags, so that the result shows where
    // order and flags come from.
    const std::vector<S> stored = {{"storage", "", true, false},
                                   {"host", "Zeta.example.com", false, true},
                                   {"action", "products.list", false, true},
                                   {"host", "alpha.example.com", true, false},
                                   {"action", "stock.adjust", true, false}};
    const permissionDiff d = diffPermissions(requested, stored);
    // The order is that of the request, action before storage, although storage is stored first.
    // The flags are the stored ones, so a pending action stays pending.
    EXPECT_EQ(d.kept,
              (std::vector<S>{{"action", "products.list", false, true}, {"storage", "", true, false}}));
    EXPECT_EQ(d.added, (std::vector<P>{{"host", "api.example.com"}}));
    // Byte order: "Zeta" sorts before "alpha".
    EXPECT_EQ(d.removed, (std::vector<S>{{"action", "stock.adjust", true, false},
                                         {"host", "Zeta.example.com", false, true},
                                         {"host", "alpha.example.com", true, false}}));
}

// An audit entry must not outlive a change that was rolled back, whereas a hook's failure has to
// stay on record. So the one is written through the caller's transaction and the other takes none.
TEST_F(ExtensionsFrameTest, AuditGoesWithItsTransactionButHookErrorsStay) {
    Install("demo");
    // The audit entries pass their own time, 5, while logHookError is given none and reads the
    // clock. The two values tell the sources apart.
    clock_->Set(1'700'000'123'000);
    // The exception leaves the callback after the entry was written, so the empty log shows that
    // the entry was rolled back with the transaction.
    EXPECT_THROW(store_->WithTx(ctx_,
                                [&](store::Store& tx) {
                                    audit(ctx_, tx, "demo", "installed", 5, admin_, "Instalada.");
                                    throw std::runtime_error("el gancho falló");
                                }),
                 std::runtime_error);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM extension_log"), 0);

    store_->WithTx(ctx_,
                   [&](store::Store& tx) { audit(ctx_, tx, "demo", "installed", 5, admin_, "Instalada."); });
    access::logHookError(m(), "demo", "on-install-failed",
                         std::make_exception_ptr(std::runtime_error("trap en onInstall")), &admin_);
    // The comparison with the administrator's id yields 1 on a match, which keeps the generated id
    // out of the expected text. Ordering by time puts 5 ahead of 1700000123000.
    EXPECT_EQ(Rows("SELECT kind, at, actor_id = ?, actor_name, what, detail FROM extension_log ORDER BY at",
                   {admin_.Id}),
              (std::vector<std::string>{"audit|5|1|ana|installed|Instalada.",
                                        "error|1700000123000|1|ana|on-install-failed|trap en onInstall"}));
}

TEST_F(ExtensionsFrameTest, LoadViewCountsPendingAndReadsDelivery) {
    EXPECT_EQ(ErrorOf([&] { loadExtensionView(ctx_, *store_, "nadie"); }),
              "extension-not-found 404 La extensión no existe.");

    // Two of the three are pending, the host and storage. The granted action does not count.
    Install("demo", {{"action", "products.list", true, false},
                     {"host", "a.example.com", false, true},
                     {"storage", "", false, true}});
    domain::ExtensionView v = loadExtensionView(ctx_, *store_, "demo");
    EXPECT_EQ(v.Extension.Id, "demo");
    EXPECT_EQ(v.Pending, 2);
    EXPECT_FALSE(v.Delivery.has_value());
    const std::string json = base::json::Marshal(v);
    // The closing brace in the pattern makes pending the last field, and a missing delivery must
    // appear as null instead of being left out.
    EXPECT_NE(json.find(R"("delivery":null,"pending":2})"), std::string::npos) << json;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It shows that the extension's own fields are at the top level of the JSON, not nested.
    EXPECT_EQ(json.rfind(R"({"id":"demo",)", 0), 0u) << json;

    store_->ExtensionDeliveries()->Create(ctx_, "demo", 42, 7);
    v = loadExtensionView(ctx_, *store_, "demo");
    ASSERT_TRUE(v.Delivery.has_value());
    EXPECT_EQ(v.Delivery->CursorSeq, 42);
}

// Without a backuper the step is skipped silently. With one, a failed backup becomes an error, so
// the change that was to follow does not go ahead.
TEST_F(ExtensionsFrameTest, BackupBeforeAChange) {
    // No backuper: nothing to do.
    EXPECT_EQ(ErrorOf([&] { access::backupBefore(m(), "antes de actualizar demo"); }), "");

    auto backuper = std::make_shared<fakeBackuper>();
    m().SetBackuper(backuper);
    access::backupBefore(m(), "antes de actualizar demo");
    EXPECT_EQ(backuper->reasons, std::vector<std::string>{"antes de actualizar demo"});

    backuper->fail = true;
    try {
        access::backupBefore(m(), "antes de desinstalar demo");
        FAIL() << "no error";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "backup-failed");
        EXPECT_EQ(e.Status, 409);
        // Here the cause does reach the caller, in the details, unlike the internal error of a
        // failed package check.
        EXPECT_EQ(e.Details.at("reason").AsString(), "disco lleno");
    }
}

TEST_F(ExtensionsFrameTest, SmallTexts) {
    EXPECT_EQ(
        ErrorOf([] { throw errVersionNotNewer("1.0.0", "1.2.0"); }),
        "version-not-newer 409 La versión 1.0.0 no es mayor que la instalada (1.2.0); no se permite bajar de "
        "versión.");
    // With no keys the note is empty whichever way the flag points. Otherwise it starts with a
    // space, because it is appended to a sentence.
    EXPECT_EQ(storageNote(0, true), "");
    EXPECT_EQ(storageNote(0, false), "");
    EXPECT_EQ(storageNote(3, true), " Se conservaron 3 claves del almacén.");
    EXPECT_EQ(storageNote(3, false), " Se borraron 3 claves del almacén.");
    uninstallOptions o;
    // Each option is a function that sets its own field of the same struct, so applying one leaves
    // the other's effect in place.
    for (const UninstallOption& apply : {KeepData(), DeleteFields()}) apply(o);
    EXPECT_TRUE(o.keepData && o.deleteFields);
}

}  // namespace
}  // namespace qv::service
