/*
 * Runs first-run setup against a real database and checks the rows it leaves. One test follows a
 * full success up to the signed-in user, one fixes the order in which flags are written, and one
 * shows that a refused attempt leaves no user, flag or session.
 */
#include "service/setup.hpp"

#include <gtest/gtest.h>

#include "service/auth.hpp"
#include "service/test_util.hpp"
#include "service/users.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using SetupTest = testing::ServiceTest;

// Reduces the questions to their ids, in order, so that one comparison covers both content and
// sequence.
std::vector<std::string> QuestionIds(const flags::SetupStatus& status) {
    std::vector<std::string> ids;
    for (const flags::FlagQuestion& q : status.Questions) ids.push_back(q.Id);
    return ids;
}

TEST_F(SetupTest, CreatesTheFirstSuperAdminSignedIn) {
    flags::SetupStatus before = s_->Setup->Status();
    EXPECT_TRUE(before.NeedsSetup);
    EXPECT_EQ(QuestionIds(before), (std::vector<std::string>{"perishables", "bundles"}));

    // One yes and one no: \"perishables\" writes the flag \"lots\", while the no to \"bundles\"
    // writes no row at all.
    domain::Session session =
        s_->Setup->CreateFirstAdmin({{{"perishables", true}, {"bundles", false}}, "ana", "Ana", "secreta"});
    EXPECT_EQ(Rows("SELECT flag, enabled, updated_by FROM feature_flags"),
              std::vector<std::string>{"lots|1|" + session.User.Id});
    EXPECT_EQ(Rows("SELECT kind, role_id FROM users"), std::vector<std::string>{"admin|super-admin"});
    EXPECT_EQ(session.ExpiresAt, clock_->Now() + SessionLifetimeMillis);

    // The token must work straight away, without a separate sign-in.
    domain::User user = s_->Auth->Authenticate(session.Token);
    EXPECT_EQ(user.Kind, "admin");
    EXPECT_EQ(user.Sections->size(), 14u);

    flags::SetupStatus after = s_->Setup->Status();
    EXPECT_FALSE(after.NeedsSetup);
    EXPECT_EQ(QuestionIds(after), QuestionIds(before));
    // The blank name and password would be refused as well, so getting setup-done shows that
    // existing admins are checked before the user's data.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Setup->CreateFirstAdmin({{}, "", "", ""});
              }),
              "setup-done 409 La configuración inicial ya se realizó.");
}

TEST_F(SetupTest, YesToBothQuestionsSwitchesOnInCatalogueOrder) {
    // The answers name \"bundles\" first, yet \"lots\" is inserted before \"kits\"; ordering by
    // rowid shows the order of insertion.
    s_->Setup->CreateFirstAdmin({{{"bundles", true}, {"perishables", true}}, "ana", "Ana", "secreta"});
    EXPECT_EQ(Rows("SELECT flag FROM feature_flags ORDER BY rowid"),
              (std::vector<std::string>{"lots", "kits"}));
}

TEST_F(SetupTest, RefusalsLeaveNothingBehind) {
    // This cashier has two uses: it shows that only admins close the setup, and it occupies the
    // name \"caja\" for the second refusal.
    s_->Users->Create(nullptr, {"caja", "Caja", false, "", "clave"});
    EXPECT_TRUE(s_->Setup->Status().NeedsSetup) << "cashiers do not count";
    // The cases after the first all answer yes to a question, so a flag that survived the rollback
    // would show up in the counts. The long password has 73 bytes, one over the limit. The last
    // one is built with an explicit length of 8, without which the string would end at \"sec\".
    const std::vector<std::pair<domain::FirstAdmin, std::string>> refusals = {
        {{{{"pets", false}}, "ana", "Ana", "secreta"}, "invalid-answer 400 Respuesta desconocida."},
        {{{{"perishables", true}}, "caja", "Ana", "secreta"},
         "user-already-exist 409 El usuario caja ya existe."},
        {{{{"perishables", true}}, "ana", "Ana", ""}, "missing-password 400 Falta la contraseña."},
        {{{{"perishables", true}}, "ana", "Ana", std::string(73, 'x')},
         "password-too-long 400 La contraseña es demasiado larga (máximo 72 bytes)."},
        {{{{"perishables", true}}, "ana", "Ana", std::string("sec\0reta", 8)},
         "invalid-password 400 La contraseña no puede contener el carácter nulo."},
    };
    for (const auto& [admin, want] : refusals)
        EXPECT_EQ(ErrorOf([&] { s_->Setup->CreateFirstAdmin(admin); }), want);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM feature_flags"), 0);
    // The one user left is the cashier created above.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions"), 0);

    // The refused attempts have not used up the setup: a valid one still succeeds.
    s_->Setup->CreateFirstAdmin({{}, "ana", "Ana", "secreta"});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM feature_flags"), 0) << "no answers switch nothing on";
}

}  // namespace
}  // namespace qv::service
