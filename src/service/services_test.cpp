/*
 * Checks the aggregate as a whole and the error helpers its modules share. The fixture supplies a
 * store and a built Services; the tests then look at which modules exist, which option wins, and
 * how store failures turn into domain errors with a log line. Two tests mark out the transaction
 * rule from both sides: operations given the caller's `tx` join it and vanish with its rollback,
 * while operations that use the module's own store inside a transaction are refused.
 */
#include "service/services.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "service/auth.hpp"
#include "service/config.hpp"
#include "service/errors.hpp"
#include "service/flags.hpp"
#include "service/module.hpp"
#include "service/roles.hpp"
#include "service/setup.hpp"
#include "service/switches.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using ServicesTest = testing::ServiceTest;

TEST_F(ServicesTest, NewBuildsEveryModule) {
    Build({});
    const Services& s = *s_;
    // The list is kept by hand, with a name beside each check so that a failure says which module
    // is null. A module added to Services needs a row here, or its absence goes unnoticed.
    const std::vector<std::pair<const char*, bool>> modules = {
        {"Flags", s.Flags != nullptr},
        {"Lots", s.Lots != nullptr},
        {"Kits", s.Kits != nullptr},
        {"Entities", s.Entities != nullptr},
        {"Switches", s.Switches != nullptr},
        {"Auth", s.Auth != nullptr},
        {"Cash", s.Cash != nullptr},
        {"Checkout", s.Checkout != nullptr},
        {"Config", s.Config != nullptr},
        {"Customers", s.Customers != nullptr},
        {"Fields", s.Fields != nullptr},
        {"Exports", s.Exports != nullptr},
        {"Events", s.Events != nullptr},
        {"Extensions", s.Extensions != nullptr},
        {"Actions", s.Actions != nullptr},
        {"UIEvents", s.UIEvents != nullptr},
        {"History", s.History != nullptr},
        {"Products", s.Products != nullptr},
        {"Presentations", s.Presentations != nullptr},
        {"Profile", s.Profile != nullptr},
        {"Shortcuts", s.Shortcuts != nullptr},
        {"Tours", s.Tours != nullptr},
        {"Dashboard", s.Dashboard != nullptr},
        {"Providers", s.Providers != nullptr},
        {"Reports", s.Reports != nullptr},
        {"Setup", s.Setup != nullptr},
        {"Stock", s.Stock != nullptr},
        {"Roles", s.Roles != nullptr},
        {"Users", s.Users != nullptr},
    };
    for (const auto& [name, built] : modules) EXPECT_TRUE(built) << name;
}

TEST_F(ServicesTest, OptionsApplyInOrderSoTheLastOfAKindWins) {
    // The two times are far apart, so the expiry below shows which clock was used: the early one
    // would give 1'000 plus the session lifetime.
    auto early = std::make_shared<base::FakeClock>(1'000);
    auto late = std::make_shared<base::FakeClock>(5'000'000);
    // Replaces the fixture's aggregate with one made directly by New, so that these two options
    // are the ones under test.
    s_ = New(*store_, {WithClock(early), WithClock(late)});
    domain::Session session = s_->Setup->CreateFirstAdmin({{}, "ana", "Ana", "secreta"});
    EXPECT_EQ(session.ExpiresAt, 5'000'000 + SessionLifetimeMillis);
}

TEST_F(ServicesTest, AStoreFailureReachesTheCallerAsTheOperationsInternalError) {
    // With the table renamed, statements on sessions fail in SQLite itself, which gives Logout a
    // real store error and not a domain error.
    Exec("ALTER TABLE sessions RENAME TO sessions_gone");
    base::LogCapture log;
    EXPECT_EQ(testing::ErrorOf([&] { s_->Auth->Logout("token"); }),
              "internal-error 500 No se pudo cerrar la sesión.");
    ASSERT_EQ(log.Messages().size(), 1u);
    // Calling rfind with position 0 tests for a prefix. The cause after it is SQLite's own text,
    // so it is left out of the comparison.
    EXPECT_EQ(log.Messages()[0].rfind("service: No se pudo cerrar la sesión.: ", 0), 0u) << log.Messages()[0];
}

// A failure of the caller's own, told apart from the modules' errors.
class callerFailure : public base::Error {
public:
    // It derives from base::Error and not from domain::Error, so the catch below can only match
    // the exception thrown by the test itself.
    callerFailure() : base::Error("el llamador falla") {}
};

TEST_F(ServicesTest, OperationsJoinTheCallersTransactionAndGoWithItsRollback) {
    using Keys = std::vector<std::string>;
    // Committed before the transaction starts, so the extension is still there after the rollback
    // and an empty role list at the end comes from the undone grant alone.
    Exec(
        "INSERT INTO extensions (tenant_id, id, name, version, sdk, manifest, package_sha256, enabled, "
        "installed_at, updated_at) VALUES ('local', 'ext-a', 'ext-a', '1.0.0', 1, '{}', ?, 1, 0, 0)",
        {std::string(64, 'a')});
    s_->Roles->List();  // the factory roles
    try {
        // The transaction is opened on the fixture's store, as an outside caller would do it; the
        // modules only get to it through the `tx` argument.
        store_->WithTx(ctx_, [&](store::Store& tx) {
            domain::ConfigData config = domain::DefaultConfig();
            config.Name = "Abarrotes Lupita";
            config.Timezone = "Europe/Madrid";
            tx.Settings()->Save(ctx_, config);
            tx.Flags()->Set(ctx_, "lots", true, "u-ana", 1);

            // The operations read what the caller wrote before it is committed...
            EXPECT_EQ(s_->Config->GetConfig(ctx_, tx).Name, "Abarrotes Lupita");
            // Both fields come from the unsaved configuration above, so a read on another
            // connection would show the old name here.
            EXPECT_EQ(s_->Config->SettingsGet(ctx_, tx),
                      (domain::ActionSettings{"Abarrotes Lupita", "Europe/Madrid"}));
            EXPECT_EQ(location(ctx_, tx).Name(), "Europe/Madrid");
            EXPECT_TRUE(s_->Flags->Effective(ctx_, tx).at("lots"));
            EXPECT_TRUE(s_->Switches->Get(ctx_, tx).Enabled);
            // ...and write into the caller's transaction.
            s_->Roles->SetExtensionRoles(ctx_, tx, "ext-a", {"cashier"});
            EXPECT_EQ(s_->Roles->ExtensionRoles(ctx_, tx, "ext-a"), Keys{"cashier"});
            // Leaving the callback by an exception rolls back the settings and flag written
            // directly as well as the roles written by the module.
            throw callerFailure();
        });
        // Reached only if WithTx swallowed the exception, in which case the rollback checks below
        // would prove little.
        ADD_FAILURE() << "the caller's failure did not come back";
    } catch (const callerFailure&) {
    }
    // The forms without a context read the committed state: the default shop name, the flag off
    // and no roles for the extension.
    EXPECT_EQ(s_->Config->GetConfig().Name, "Mi Tienda");
    EXPECT_FALSE(s_->Flags->Effective().at("lots"));
    EXPECT_EQ(s_->Roles->ExtensionRoles("ext-a"), Keys{});
}

TEST_F(ServicesTest, WritingThroughTheModulesOwnStoreInsideATransactionFailsAtOnce) {
    // Acting as an admin keeps a missing login from being the reason for the refusal.
    const domain::User admin{.Id = "u-ana", .UserName = "ana", .IsAdmin = true, .Kind = "admin"};
    domain::ConfigData config = domain::DefaultConfig();
    config.Name = "Abarrotes Lupita";
    // Capturing starts before the transaction, so the lines of both refused calls are counted
    // below.
    base::LogCapture log;
    store_->WithTx(ctx_, [&](store::Store& tx) {
        // Both would wait for the write lock this very transaction holds.
        EXPECT_EQ(testing::ErrorOf([&] { s_->Flags->Set(&admin, "lots", true); }),
                  "internal-error 500 No se pudo guardar el módulo.");
        EXPECT_EQ(testing::ErrorOf([&] { s_->Config->SaveConfig(config); }),
                  "internal-error 500 No se pudo guardar la configuración.");
        // The caller's transaction goes on.
        tx.Flags()->Set(ctx_, "kits", true, "u-ana", 1);
    });
    // The write made through `tx` after the two refusals was committed, so a refused call does not
    // spoil the transaction around it.
    EXPECT_TRUE(s_->Flags->Effective().at("kits"));
    EXPECT_FALSE(s_->Flags->Effective().at("lots"));
    EXPECT_EQ(s_->Config->GetConfig().Name, "Mi Tienda");

    // Refused as a fault of the program, not after the busy timeout.
    const std::string refused(store::sqlite::ErrTxOnSameThread.Text());
    int services = 0;
    int faults = 0;
    // Each refused call leaves two lines, one from the SQLite layer naming a programming fault and
    // one from the service layer that quotes the refusal. Two calls therefore give two of each,
    // and the prefixes keep a line from being counted twice.
    for (const std::string& line : log.Messages()) {
        if (line.rfind("service: ", 0) == 0 && line.find(refused) != std::string::npos) ++services;
        if (line.rfind("sqlite: error de programación: ", 0) == 0) ++faults;
    }
    EXPECT_EQ(services, 2);
    EXPECT_EQ(faults, 2);
}

TEST(AsDomainErrorTest, DomainErrorsPassAndOthersBecomeInternal) {
    base::LogCapture log;
    // A null exception pointer stands for no failure: no error comes back and nothing is logged.
    EXPECT_FALSE(asDomainError(nullptr, "No se pudo.").has_value());
    EXPECT_TRUE(log.Messages().empty());

    const domain::Error conflict = domain::NewError(409, "taken", "Ya existe.");
    // The domain error sits inside another error, so the helper has to look through the wrapping.
    // It returns the inner code, message and status, and the fallback text is dropped.
    std::optional<domain::Error> passed = asDomainError(
        std::make_exception_ptr(base::Errorf("tx: %w", std::make_exception_ptr(conflict))), "No se pudo.");
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->Code, "taken");
    EXPECT_EQ(passed->Message, "Ya existe.");
    EXPECT_EQ(passed->Status, 409);
    EXPECT_TRUE(log.Messages().empty());

    // For any other error the fallback text becomes the message the caller sees, and the cause
    // appears in the log only.
    std::optional<domain::Error> internal =
        asDomainError(std::make_exception_ptr(base::Error("disk I/O error")), "No se pudo obtener Inicio.");
    ASSERT_TRUE(internal.has_value());
    EXPECT_EQ(internal->Code, "internal-error");
    EXPECT_EQ(internal->Message, "No se pudo obtener Inicio.");
    EXPECT_EQ(internal->Status, 500);
    EXPECT_TRUE(internal->Details.empty());
    // Comparing the whole list also proves that exactly one line was written. The sequence \".:\"
    // arises because the message ends in a full stop before the separator.
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"service: No se pudo obtener Inicio.: disk I/O error"});
}

TEST(NotBuiltTest, AnswersAnInternalErrorNeverASuccess) {
    base::LogCapture log;
    try {
        // The call must leave by throwing; a plain return would reach the failure on the next
        // line.
        notBuilt("CashModule", "Open");
        ADD_FAILURE() << "notBuilt returned";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "internal-error");
        EXPECT_EQ(e.Status, 500);
    }
    EXPECT_EQ(log.Messages().size(), 1u);
}

}  // namespace
}  // namespace qv::service
