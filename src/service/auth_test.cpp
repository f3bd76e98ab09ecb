/*
 * Exercises sign-in, sessions and device tokens through the service modules, on a real store and a
 * clock the tests set. Each test starts with the admin "ana", password "secreta", and no sessions,
 * then calls the modules and often reads the tables directly to see what was written. Refusals are
 * mostly compared as one string of key, status and message, so a changed wording fails too. Where
 * a state has to be older or odder than the service would write, the test puts it in through SQL
 * or the repositories.
 */
#include "service/auth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "auth/devices.hpp"
#include "auth/passwords.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "service/profile.hpp"
#include "service/setup.hpp"
#include "service/test_util.hpp"
#include "service/users.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class AuthTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        s_->Setup->CreateFirstAdmin({{}, "ana", "Ana", "secreta"});
        // Drops any session left by the setup, so tests that count or list sessions see only those
        // of their own sign-ins.
        Exec("DELETE FROM sessions");
    }

    // The user must exist: the first row is taken without checking that there is one.
    std::string HashOf(const std::string& userName) const {
        return Rows("SELECT hash FROM users WHERE user_name = ?", {userName})[0];
    }
};

TEST_F(AuthTest, LoginRefusalsInCheckOrder) {
    // Puts the system user in the table, so that its refusal below comes from its kind and not
    // from a missing row.
    store_->Users()->EnsureSystem(ctx_);
    struct Case {
        LoginArgs args;
        std::string want;
    };
    // Each case fails one check and passes those before it. With both fields empty the name is
    // reported, and "__system__" without a password is stopped before any lookup, so it gets the
    // same answer as "ana" without one.
    const std::vector<Case> cases = {
        {{"", ""}, "missing-username 400 El nombre de usuario es requerido."},
        {{"ana", ""}, "missing-password 400 La contraseña es requerida."},
        {{"nadie", "secreta"}, "user-not-found 400 Usuario no encontrado."},
        {{"Ana", "secreta"}, "user-not-found 400 Usuario no encontrado."},
        {{" ana ", "secreta"}, "user-not-found 400 Usuario no encontrado."},
        {{"__system__", ""}, "missing-password 400 La contraseña es requerida."},
        {{"__system__", "x"}, "user-not-found 400 Usuario no encontrado."},
        {{"ana", "Secreta"}, "wrong-password 400 La contraseña es incorrecta."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Auth->Login(c.args); }), c.want)
            << c.args.UserName << "/" << c.args.Password;
    }
    // No refused sign-in may leave a session behind.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(AuthTest, ANameSignsInHoweverItsAccentsAreWrittenAndLetterCaseStillCounts) {
    // The name goes in as "e" plus a combining accent, and the next check finds it stored with the
    // single composed character.
    s_->Users->Create(nullptr, {"Jose\u0301", "José", false, "", "clave"});
    EXPECT_EQ(Rows("SELECT user_name FROM users WHERE full_name = 'José'"),
              std::vector<std::string>{"Jos\u00E9"});
    // Stored before names were kept in NFC: one alone, and two that only differ so.
    const std::string cashier = store_->Roles()->Get(ctx_, "cashier").Id;
    // This user and the two below go in through the repository because Users->Create would store
    // the first in composed form and refuse the second Luis as taken.
    const std::string rene = store_->Users()->Create(
        ctx_, {"Rene\u0301", "René", auth::HashPassword("clave"), "cashier", cashier});
    const std::string composed =
        store_->Users()->Create(ctx_, {"Lu\u00EDs", "Luis 1", auth::HashPassword("uno"), "cashier", cashier});
    const std::string decomposed = store_->Users()->Create(
        ctx_, {"Lui\u0301s", "Luis 2", auth::HashPassword("dos"), "cashier", cashier});
    struct Case {
        LoginArgs args;
        std::string want;  // the user's full name, or the refusal
    };
    // A name whose accents are written otherwise still finds its user when only one matches, as
    // both spellings of René do. The two Luis users have different passwords, so picking the wrong
    // twin would show as wrong-password.
    const std::vector<Case> cases = {
        {{"Jos\u00E9", "clave"}, "José"},
        {{"Jose\u0301", "clave"}, "José"},
        {{"jos\u00E9", "clave"}, "user-not-found 400 Usuario no encontrado."},
        {{"Ren\u00E9", "clave"}, "René"},
        {{"Rene\u0301", "clave"}, "René"},
        {{"Lu\u00EDs", "uno"}, "Luis 1"},
        {{"Lui\u0301s", "dos"}, "Luis 2"},
    };
    for (const Case& c : cases) {
        std::string got;
        const std::string refused = ErrorOf([&] { got = s_->Auth->Login(c.args).User.FullName; });
        // An accepted sign-in is compared by full name and a refused one by its error, so one
        // expected string covers both outcomes.
        EXPECT_EQ(refused.empty() ? got : refused, c.want) << c.args.UserName;
    }
    // A new name the same in NFC as a stored one is taken; in other letter case, it is its twin.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Create(nullptr, {"Ren\u00E9", "Otro", false, "", "clave"});
              }),
              "user-already-exist 409 El usuario Ren\u00E9 ya existe.");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Create(nullptr, {"ren\u00E9", "Otro", false, "", "clave"});
              }),
              "user-already-exist 409 Ya existe un usuario que se confunde con este: «Rene\u0301».");
    EXPECT_EQ(ErrorOf([&] {
                  // The new name differs from the stored "José" in both accent form and letter
                  // case, and is still recognised as its twin. The message quotes the name as it
                  // is stored, not as it was typed.
                  s_->Users->Update(nullptr, {.Id = rene, .UserName = "jose\u0301", .FullName = "René"});
              }),
              "user-already-exist 409 Ya existe un usuario que se confunde con este: «Jos\u00E9».");
    EXPECT_EQ(ErrorOf([&] {
                  // The profile page applies the same rule as the user administration. Both Luis
                  // rows are twins of this name; the message names the decomposed one.
                  s_->Profile->UpdateProfile({.Data = {"LU\u00CDS", "Luis"}, .Id = rene});
              }),
              "user-already-exist 409 Ya existe un usuario que se confunde con este: «Lui\u0301s».");
    // The twins keep their names while the rest of them changes.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(nullptr,
                                    {.Id = composed, .UserName = "Lu\u00EDs", .FullName = "Luis Uno"});
              }),
              "");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Profile->UpdateProfile({.Data = {"Lui\u0301s", "Luis Dos"}, .Id = decomposed});
              }),
              "");
    // Both names come back byte for byte as they were stored: saving an unchanged name does not
    // rewrite it in composed form, which would make the two collide.
    EXPECT_EQ(Rows("SELECT user_name, full_name FROM users WHERE full_name LIKE 'Luis%' ORDER BY full_name"),
              (std::vector<std::string>{"Lui\u0301s|Luis Dos", "Lu\u00EDs|Luis Uno"}));
}

TEST_F(AuthTest, AnUnknownUserTakesAsLongAsAWrongPassword) {
    // The fastest of a few runs of each: a bcrypt check takes tens of
    // milliseconds, a bare lookup well under one. The runs alternate, so a
    // busy spell of the machine slows both kinds alike.
    auto took = [&](const LoginArgs& args) {
        auto start = std::chrono::steady_clock::now();
        // Both kinds of attempt must be refused; a sign-in that went through would be timing
        // something else.
        EXPECT_NE(ErrorOf([&] { s_->Auth->Login(args); }), "");
        return std::chrono::steady_clock::now() - start;
    };
    // Starting from the largest duration lets the first run replace it, and min then keeps the
    // fastest.
    auto wrong = std::chrono::steady_clock::duration::max();
    auto unknown = wrong;
    for (int i = 0; i < 3; ++i) {
        wrong = std::min(wrong, took({"ana", "otra"}));
        unknown = std::min(unknown, took({"nadie", "otra"}));
    }
    // The factor of three leaves room for noise: if a wrong password takes 60 ms, an unknown name
    // must take more than 20 ms, which a bare lookup of 1 ms is far from reaching.
    EXPECT_GT(unknown * 3, wrong) << "unknown " << unknown.count() << " wrong " << wrong.count();
}

TEST_F(AuthTest, SessionsAreStoredByTheTokensHashForSevenDays) {
    // The test clock stands still until it is set, so the times below can be compared exactly.
    const int64_t t0 = clock_->Now();
    domain::Session session = s_->Auth->Login({"ana", "secreta"});
    EXPECT_EQ(session.Token.size(), 43u);
    EXPECT_EQ(session.ExpiresAt, t0 + 604'800'000);
    EXPECT_EQ(session.User.UserName, "ana");
    EXPECT_TRUE(session.User.IsAdmin);
    EXPECT_EQ(session.User.RoleId, "super-admin");
    EXPECT_FALSE(session.User.Sections.has_value()) << "sign-in resolves no sections";
    // What `printf %s TOKEN | sha256sum` prints, and nothing that holds the token itself.
    EXPECT_EQ(Rows("SELECT token_hash, created_at, expires_at FROM sessions"),
              std::vector<std::string>{base::SHA256Hex(session.Token) + "|" + std::to_string(t0) + "|" +
                                       std::to_string(t0 + 604'800'000)});

    // The last valid moment is one millisecond before ExpiresAt; at ExpiresAt itself the session
    // is already refused.
    clock_->Set(session.ExpiresAt - 1);
    EXPECT_EQ(s_->Auth->Authenticate(session.Token).UserName, "ana");
    clock_->Set(session.ExpiresAt);
    EXPECT_EQ(ErrorOf([&] { s_->Auth->Authenticate(session.Token); }),
              "invalid-session 401 La sesión expiró o no es válida; inicia sesión de nuevo.");
    // A missing token has its own answer, different from that of an expired one.
    EXPECT_EQ(ErrorOf([&] { s_->Auth->Authenticate(""); }), "required-login 401 Inicio de sesión requerido.");
}

TEST_F(AuthTest, LogoutEndsOnlyThatSessionAndNeverFails) {
    domain::Session one = s_->Auth->Login({"ana", "secreta"});
    domain::Session two = s_->Auth->Login({"ana", "secreta"});
    // None of these calls is wrapped, so a throw from an empty, unknown or already ended token
    // would fail the test.
    s_->Auth->Logout("");
    s_->Auth->Logout("never-issued");
    s_->Auth->Logout(one.Token);
    s_->Auth->Logout(one.Token);
    // The first 15 characters are exactly the key "invalid-session"; the status and message are
    // checked elsewhere.
    EXPECT_EQ(ErrorOf([&] { s_->Auth->Authenticate(one.Token); }).substr(0, 15), "invalid-session");
    EXPECT_EQ(s_->Auth->Authenticate(two.Token).Id, two.User.Id);
}

TEST_F(AuthTest, EverySignInPurgesTheExpiredSessionsOfAllUsers) {
    s_->Users->Create(nullptr, {"beto", "Beto", false, "", "clave"});
    const int64_t t0 = clock_->Now();
    domain::Session old = s_->Auth->Login({"beto", "clave"});
    // The first session starts on day 0 and expires on day 7; this one starts on day 3 and lasts
    // until day 10.
    clock_->Set(t0 + int64_t{3} * 86'400'000);
    domain::Session kept = s_->Auth->Login({"ana", "secreta"});
    // On day 7 the sign-in of ana must remove the session of beto, whose expiry equals the current
    // time, and keep her own from day 3.
    clock_->Set(old.ExpiresAt);
    domain::Session fresh = s_->Auth->Login({"ana", "secreta"});
    EXPECT_EQ(Rows("SELECT token_hash FROM sessions ORDER BY created_at"),
              (std::vector<std::string>{base::SHA256Hex(kept.Token), base::SHA256Hex(fresh.Token)}));
}

TEST_F(AuthTest, LegacyHashesAreUpgradedAtSignIn) {
    // A bare SHA-256 in hex stands in for a hash from before bcrypt, and must still let its owner
    // in.
    Exec("UPDATE users SET hash = ? WHERE user_name = 'ana'", {base::SHA256Hex("vieja")});
    s_->Auth->Login({"ana", "vieja"});
    std::string upgraded = HashOf("ana");
    // The first seven characters carry the bcrypt version and the cost, here 10.
    EXPECT_EQ(upgraded.substr(0, 7), "$2b$10$");
    s_->Auth->Login({"ana", "vieja"});
    EXPECT_EQ(HashOf("ana"), upgraded) << "a current hash is left alone";

    // bcrypt cannot take it, so the legacy hash stays and every sign-in says so.
    const std::string longPassword(80, 'x');
    // The password has 80 bytes, more than the 72 bcrypt works with.
    Exec("UPDATE users SET hash = ? WHERE user_name = 'ana'", {base::SHA256Hex(longPassword)});
    // Capturing starts right before the sign-in, so exactly one message is expected.
    base::LogCapture log;
    s_->Auth->Login({"ana", longPassword});
    EXPECT_EQ(HashOf("ana"), base::SHA256Hex(longPassword));
    ASSERT_EQ(log.Messages().size(), 1u);
    // Finding the text at position 0 makes this a prefix check; what follows is the text of the
    // error, which the test does not fix.
    EXPECT_EQ(log.Messages()[0].rfind("service: no se pudo recalcular el hash de ana: ", 0), 0u)
        << log.Messages()[0];
}

TEST_F(AuthTest, AuthenticateResolvesTheSectionsOfTheRole) {
    std::string token = s_->Auth->Login({"ana", "secreta"}).Token;
    domain::User admin = s_->Auth->Authenticate(token);
    EXPECT_TRUE(admin.IsAdmin);
    EXPECT_EQ(admin.Kind, "admin");
    std::vector<std::string> all;
    for (const domain::Section& s : domain::SectionCatalog()) all.push_back(s.Key);
    // An admin holds every section of the catalog, in catalog order. The comparison also fails if
    // Sections is absent.
    EXPECT_EQ(admin.Sections, all);

    std::string role = store_->Roles()->Create(ctx_, "Encargado", {"users", "checkout", "dashboard"});
    s_->Users->Create(nullptr, {"beto", "Beto", false, role, "clave"});
    std::string cashierToken = s_->Auth->Login({"beto", "clave"}).Token;
    domain::User cashier = s_->Auth->Authenticate(cashierToken);
    EXPECT_FALSE(cashier.IsAdmin);
    EXPECT_EQ(cashier.RoleName, "");
    // The role was created with "users" first; the sections come back in another order, so callers
    // should not count on the one they gave.
    EXPECT_EQ(cashier.Sections, (std::vector<std::string>{"checkout", "dashboard", "users"}));

    // A deleted role leaves its holders signed in, holding nothing (not "absent").
    Exec("DELETE FROM roles WHERE id = ?", {role});
    // The token was issued before the role was deleted, which shows that the role is read on each
    // request and not kept with the session.
    EXPECT_EQ(s_->Auth->Authenticate(cashierToken).Sections, std::vector<std::string>{});
}

TEST_F(AuthTest, ADeviceTokenHoldsForItsUserUntilItExpiresThePasswordChangesOrTheUserGoes) {
    s_->Users->Create(nullptr, {"beto", "Beto", false, "", "clave"});
    domain::Session ana = s_->Auth->Login({"ana", "secreta"});
    domain::Session beto = s_->Auth->Login({"beto", "clave"});
    auto token = s_->Auth->TrustDevice(ana.User);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->UserId, ana.User.Id);
    EXPECT_EQ(token->ExpiresAt, clock_->Now() + DeviceLifetimeMillis);
    // The browser shows its token under the id of the user it was given for.
    auto shows = [&](std::string value) {
        // Answers with the token only for the id of ana and with an empty string for others, as a
        // browser without a token for that user would.
        return [value = std::move(value), id = ana.User.Id](std::string_view userId) {
            return userId == id ? value : std::string();
        };
    };
    // Captures token by reference, so each new token assigned below is the one shown from then on.
    auto deviceOf = [&](std::string_view name) { return s_->Auth->DeviceOf(name, shows(token->Value)); };

    const std::string device = deviceOf("ana");
    EXPECT_FALSE(device.empty());
    EXPECT_EQ(deviceOf("ana"), device) << "the same token names the same device";
    EXPECT_EQ(deviceOf("beto"), "") << "bound to its user";
    EXPECT_EQ(deviceOf("Ana"), "") << "names are exact";
    EXPECT_EQ(deviceOf("nadie"), "");
    EXPECT_EQ(s_->Auth->DeviceOf("ana", shows("")), "");
    // One extra character is enough for the token to be refused.
    EXPECT_EQ(s_->Auth->DeviceOf("ana", shows(token->Value + "x")), "");

    // A restart with the same key still knows it; another key does not.
    const std::string key = auth::NewDeviceKey();
    // Builds the services again over the same data, as a restart would, with the key chosen here.
    Build({WithDeviceKey(key)});
    auto kept = s_->Auth->TrustDevice(ana.User);
    Build({WithDeviceKey(key)});
    EXPECT_FALSE(s_->Auth->DeviceOf("ana", shows(kept->Value)).empty());
    // Without a given key the services sign with another one, so the token kept from before is
    // worth nothing.
    Build({});
    EXPECT_EQ(s_->Auth->DeviceOf("ana", shows(kept->Value)), "");
    // The first token was signed under an earlier key; the checks below need one signed under the
    // current key.
    token = s_->Auth->TrustDevice(ana.User);

    clock_->Set(token->ExpiresAt - 1);
    EXPECT_NE(deviceOf("ana"), "");
    clock_->Set(token->ExpiresAt);
    EXPECT_EQ(deviceOf("ana"), "") << "expired";

    // The clock now stands at the expiry of the last token, so a new one is needed to show that
    // the password change is what ends it.
    token = s_->Auth->TrustDevice(ana.User);
    s_->Profile->UpdatePassword({&ana.User, ana.Token, {"secreta", "nueva-1"}});
    EXPECT_EQ(deviceOf("ana"), "") << "revoked with the other sessions";
    token = s_->Auth->TrustDevice(ana.User);
    EXPECT_NE(deviceOf("ana"), "") << "the browser that changed it is given a new one";

    auto betoToken = s_->Auth->TrustDevice(beto.User);
    s_->Users->Delete(&ana.User, beto.User.Id);
    // The token is offered whatever id is asked for, so the empty answer comes from the user being
    // gone and not from a browser that kept quiet.
    EXPECT_EQ(s_->Auth->DeviceOf("beto", [&](std::string_view) { return betoToken->Value; }), "");
    base::LogCapture log;
    // For a deleted user TrustDevice gives nothing and logs the reason instead of throwing.
    EXPECT_FALSE(s_->Auth->TrustDevice(beto.User).has_value());
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].rfind("service: no se pudo firmar el dispositivo de beto: ", 0), 0u);
}

}  // namespace
}  // namespace qv::service
