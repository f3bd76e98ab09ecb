#include "service/services.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "service/auth.hpp"
#include "service/errors.hpp"
#include "service/module.hpp"
#include "service/setup.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

using ServicesTest = testing::ServiceTest;

TEST_F(ServicesTest, NewBuildsEveryModule) {
    Build({});
    const Services& s = *s_;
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
    auto early = std::make_shared<base::FakeClock>(1'000);
    auto late = std::make_shared<base::FakeClock>(5'000'000);
    s_ = New(*store_, {WithClock(early), WithClock(late)});
    domain::Session session = s_->Setup->CreateFirstAdmin({{}, "ana", "Ana", "secreta"});
    EXPECT_EQ(session.ExpiresAt, 5'000'000 + SessionLifetimeMillis);
}

TEST_F(ServicesTest, AStoreFailureReachesTheCallerAsTheOperationsInternalError) {
    Exec("ALTER TABLE sessions RENAME TO sessions_gone");
    base::LogCapture log;
    EXPECT_EQ(testing::ErrorOf([&] { s_->Auth->Logout("token"); }),
              "internal-error 500 No se pudo cerrar la sesión.");
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].rfind("service: No se pudo cerrar la sesión.: ", 0), 0u) << log.Messages()[0];
}

TEST(AsDomainErrorTest, DomainErrorsPassAndOthersBecomeInternal) {
    base::LogCapture log;
    EXPECT_FALSE(asDomainError(nullptr, "No se pudo.").has_value());
    EXPECT_TRUE(log.Messages().empty());

    const domain::Error conflict = domain::NewError(409, "taken", "Ya existe.");
    std::optional<domain::Error> passed = asDomainError(
        std::make_exception_ptr(base::Errorf("tx: %w", std::make_exception_ptr(conflict))), "No se pudo.");
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->Code, "taken");
    EXPECT_EQ(passed->Message, "Ya existe.");
    EXPECT_EQ(passed->Status, 409);
    EXPECT_TRUE(log.Messages().empty());

    std::optional<domain::Error> internal =
        asDomainError(std::make_exception_ptr(base::Error("disk I/O error")), "No se pudo obtener Inicio.");
    ASSERT_TRUE(internal.has_value());
    EXPECT_EQ(internal->Code, "internal-error");
    EXPECT_EQ(internal->Message, "No se pudo obtener Inicio.");
    EXPECT_EQ(internal->Status, 500);
    EXPECT_TRUE(internal->Details.empty());
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"service: No se pudo obtener Inicio.: disk I/O error"});
}

TEST(NotBuiltTest, AnswersAnInternalErrorNeverASuccess) {
    base::LogCapture log;
    try {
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
