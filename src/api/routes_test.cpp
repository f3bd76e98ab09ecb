// The routes of the setup, sign-in, profile, users, roles, settings, flags
// and program families, on the real server over a real database.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "api/test_util.hpp"
#include "base/log.hpp"
#include "base/timers.hpp"
#include "receipt/image.hpp"
#include "receipt/image_test_util.hpp"
#include "service/auth.hpp"

namespace qv::api {
namespace {

using namespace testing;

// The setup route reads `userName`, while sign-in reads `user_name`, so this body does not work
// for Login.
const std::string kAdminBody = R"({"userName":"jefa","fullName":"Ana Jefa","password":"secreto1"})";

// Adds the first administrator, sign-in and hand-driven timers to ApiTest. Tests that call Serve
// do so before Setup when the server needs particular options; the others use the fixture's server
// as it comes.
class Routes : public ApiTest {
protected:
    // The first administrator, made through the setup route; returns its token.
    std::string Setup(const std::string& body = kAdminBody) {
        auto reply = Call(http::verb::post, "/api/setup", body);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns a string.
        EXPECT_EQ(reply.result_int(), 200) << reply.body();
        return std::string(Body(reply).Find("token")->AsString());
    }
    // Leaves the status to the caller, since many tests sign in to see the refusal.
    Reply Login(const std::string& body) { return Call(http::verb::post, "/api/auth", body); }

    // Time here moves only through Advance, so a lock of 30 seconds is tested without waiting. It
    // has an effect only in tests that pass it to Serve with WithTimers.
    base::ManualTimers timers_;
};

// The broken body is sent while setup is still open and must leave it open, or the valid request
// after it would get the 409 that ends the test.
TEST_F(Routes, TheFirstAdministratorIsCreatedOnceAndSignedInAtOnce) {
    auto status = Body(Get("/api/setup"));
    EXPECT_TRUE(status.Find("needsSetup")->AsBool());
    EXPECT_EQ(status.Find("questions")->AsArray().size(), 2u);
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/setup", "{\"userName\":")),
              "400 missing-data Datos requeridos.");

    // No answers: no feature module switched on.
    auto session = Body(Call(http::verb::post, "/api/setup", kAdminBody));
    EXPECT_EQ(session.Find("user")->Find("userName")->AsString(), "jefa");
    EXPECT_TRUE(session.Find("user")->Find("isAdmin")->AsBool());
    // The member is missing altogether, not empty: the session reply leaves the sections out, and
    // the profile route is where they are listed.
    EXPECT_EQ(session.Find("user")->Find("sections"), nullptr);
    std::string token(session.Find("token")->AsString());
    // The setup token works without a sign-in of its own. The comparison covers the whole body, so
    // a new flag has to be added here in its place by name.
    EXPECT_EQ(Get("/api/flags", token).body(),
              "{\"block-expired-lots\":false,\"kits\":false,\"lots\":false,\"roles\":false}\n");
    EXPECT_FALSE(Body(Get("/api/setup")).Find("needsSetup")->AsBool());
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/setup", kAdminBody)),
              "409 setup-done La configuración inicial ya se realizó.");
}

// The cashier signs in before the administrator, so that the empty list of stale checks shows that
// the role decides, and the single entry afterwards can come only from the administrator's
// sign-in.
TEST_F(Routes, SignInChecksTheCredentialsAndAnAdministratorsRefreshesAStaleUpdateCheck) {
    auto updates = std::make_shared<FakeUpdates>();
    Serve({WithUpdates(updates)});
    Setup();
    MakeUser("caja", "cashier");

    EXPECT_EQ(ErrorLine(Login("[")), "400 missing-credentials Credenciales requeridas.");
    // The key is user_name: userName binds to nothing.
    EXPECT_EQ(ErrorLine(Login(R"({"userName":"jefa","password":"secreto1"})")),
              "400 missing-username El nombre de usuario es requerido.");
    EXPECT_EQ(ErrorLine(Login(R"({"user_name":"jefa","password":"otra"})")),
              "400 wrong-password La contraseña es incorrecta.");
    EXPECT_EQ(ErrorLine(Login(R"({"user_name":"nadie","password":"x"})")),
              "400 user-not-found Usuario no encontrado.");

    auto cashier = Login(R"({"user_name":"caja","password":"secreto-caja"})");
    EXPECT_EQ(cashier.result_int(), 200);
    EXPECT_TRUE(updates->staleChecks.empty());
    auto admin = Login(R"({"user_name":"jefa","password":"secreto1"})");
    EXPECT_EQ(admin.result_int(), 200);
    ASSERT_EQ(updates->staleChecks.size(), 1u);
    // The age handed to the updates service: a check older than a day counts as stale.
    EXPECT_EQ(updates->staleChecks[0], std::chrono::hours(24));
    // A session lasts seven days, 604,800,000 ms. The exact comparison works because the time
    // comes from the test's clock, which stands still between the sign-in and this line.
    EXPECT_EQ(Body(admin).Find("expiresAt")->AsNumber().Int64(),
              clock_->Now() + int64_t{7} * 24 * 3600 * 1000);
}

TEST_F(Routes, AFailedSignInLogsAsMuchOfTheTypedNameAsAnyLoggedValue) {
    Serve({WithTimers(timers_)});
    Setup();
    // Started after Setup, because the messages are later compared as a whole list.
    base::LogCapture log;
    // Long enough to flood a log, yet accepted by the route: the reason logged is user-not-found,
    // so the name was read and looked up. The entry keeps its first 64 characters and an ellipsis.
    const std::string name(900'000, 'n');
    EXPECT_EQ(Login(R"({"user_name":")" + name + R"(","password":"x"})").result_int(), 400);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"api: inicio de sesión fallido de \"" + name.substr(0, 64) +
                                       "…\" desde 127.0.0.1: user-not-found"});
}

TEST_F(Routes, RepeatedWrongPasswordsAreAnsweredWithTheTimeToWait) {
    Serve({WithTimers(timers_)});
    Setup();
    base::LogCapture log;
    // All five failures still get the plain 400; the lock shows on the sixth attempt, which is
    // refused although its password is right.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Login(R"({"user_name":"jefa","password":"mala"})").result_int(), 400);
    }
    EXPECT_EQ(log.Messages().size(), 5u);
    EXPECT_EQ(log.Messages().front(),
              "api: inicio de sesión fallido de \"jefa\" desde 127.0.0.1: wrong-password");

    // Locked: even the right password is not checked.
    auto locked = Login(R"({"user_name":"jefa","password":"secreto1"})");
    EXPECT_EQ(ErrorLine(locked),
              "429 too-many-attempts Demasiados intentos fallidos de inicio de sesión. "
              "Espera 30 segundos antes de volver a intentarlo.");
    // The same 30 seconds as in the message, in the form that HTTP clients read.
    EXPECT_EQ(locked[http::field::retry_after], "30");

    // Advances by exactly the time announced, so the lock must be over at that instant and not a
    // moment later.
    timers_.Advance(std::chrono::seconds(30));
    EXPECT_EQ(Login(R"({"user_name":"jefa","password":"secreto1"})").result_int(), 200);
    // The success cleared the name; the address still has its failures, so
    // one more from here locks it for twice as long.
    EXPECT_EQ(Login(R"({"user_name":"otro","password":"x"})").result_int(), 400);
    // The name that failed last is "otro", yet "jefa" is refused, which shows that this lock
    // belongs to the address. The wait has doubled from 30 seconds to 1 minute.
    EXPECT_EQ(ErrorLine(Login(R"({"user_name":"jefa","password":"secreto1"})")),
              "429 too-many-attempts Demasiados intentos fallidos de inicio de sesión. "
              "Espera 1 minuto antes de volver a intentarlo.");
}

// The "name=value" that opens a reply's Set-Cookie.
std::string cookieOf(const Reply& reply) {
    // A reply without the header gives an empty string. A cookie without attributes has no ';', so
    // find gives npos and substr keeps the whole text.
    const std::string set(reply[http::field::set_cookie]);
    return set.substr(0, set.find(';'));
}

// One story told in stages on a single server: each stage relies on the failures, cookies and
// clock left by the one before, so they cannot be reordered or split without rebuilding that
// state.
TEST_F(Routes, GuessesFromOtherAddressesLockTheNameForNewDevicesOnly) {
    Serve({WithTimers(timers_)});
    Setup();
    MakeUser("caja", "cashier");
    auto from = [&](const std::string& address, const std::string& user, const std::string& password,
                    const Headers& headers = {}) {
        return Client(Port(), "127.0.0.1", address)
            .Send(http::verb::post, "/api/auth",
                  R"({"user_name":")" + user + R"(","password":")" + password + "\"}", headers);
    };

    // A browser that signs in is given a device token for that user.
    auto counter = from("127.0.0.1", "jefa", "secreto1");
    ASSERT_EQ(counter.result_int(), 200);
    const std::string jefaId(Body(counter).Find("user")->Find("id")->AsString());
    const std::string set(counter[http::field::set_cookie]);
    // Compares the attributes as one text, order included. Max-Age is 30 days: 30 * 24 * 3600 =
    // 2,592,000 seconds. The path keeps the browser from sending the cookie to routes outside
    // sign-in.
    EXPECT_EQ(set.substr(set.find(';')), "; Path=/api/auth; Max-Age=2592000; HttpOnly; SameSite=Strict");
    const std::string device = cookieOf(counter);
    // The cookie's name carries the user's id, so one browser can hold tokens for several users
    // side by side. The later cases build altered cookies from this layout, hence the ASSERT.
    ASSERT_EQ(device.substr(0, device.find('=') + 1), "qv_device_" + jefaId + "=");
    // Signs in before the guesses begin; this token is needed further down as one that is valid,
    // but for another user.
    const std::string cajaDevice = cookieOf(from("127.0.0.1", "caja", "secreto-caja"));

    // Ten wrong guesses from two other addresses lock the name for new devices.
    for (int i = 0; i < 5; ++i) {
        // The two addresses take turns, so each ends with five failures. The sixth guess at the
        // name still gets 400, where five from a single address would already have locked it: the
        // short lock does not add up failures across addresses.
        EXPECT_EQ(from("127.0.0.2", "jefa", "mala").result_int(), 400);
        EXPECT_EQ(from("127.0.0.3", "jefa", "mala").result_int(), 400);
    }
    const std::string locked =
        "429 user-locked-for-new-devices Hubo demasiados intentos fallidos con este usuario desde "
        "dispositivos no reconocidos. Desde aquí espera 15 minutos, o entra desde el equipo del servidor o "
        "desde un navegador donde ya hayas iniciado sesión con este usuario.";
    // An address with no failures and the right password, so the refusal can come only from the
    // lock on the name.
    auto fresh = from("127.0.0.4", "jefa", "secreto1");
    EXPECT_EQ(ErrorLine(fresh), locked);
    // 15 minutes in seconds.
    EXPECT_EQ(fresh[http::field::retry_after], "900");

    // The browser on this computer and one that shows its token pass at once.
    EXPECT_EQ(from("127.0.0.1", "jefa", "secreto1").result_int(), 200);
    // One hour passes on the clock that dates the tokens, so a renewed token has a later expiry
    // and differs from the first. The locks run on `timers_`, which stands still, so the 15
    // minutes do not run out here.
    clock_->Set(clock_->Now() + 3'600'000);
    // The device cookie comes second in the header, so the server has to pick it out from among
    // others.
    auto trusted = from("127.0.0.5", "jefa", "secreto1", {{"Cookie", "tema=oscuro; " + device}});
    ASSERT_EQ(trusted.result_int(), 200);
    EXPECT_NE(cookieOf(trusted), device) << "renewed for another 30 days";
    // The renewed token must work itself, not merely differ from the old one.
    EXPECT_EQ(from("127.0.0.5", "jefa", "secreto1", {{"Cookie", cookieOf(trusted)}}).result_int(), 200);

    // The value reads as an expiry, a '.' and a signature. Splitting it here allows a case that
    // keeps the genuine signature under a different expiry, which must not pass.
    const std::string value = device.substr(device.find('=') + 1);
    const std::string signature = value.substr(value.find('.'));
    struct Case {
        std::string name;
        Headers headers;
    };
    // Each case must get the same refusal as a client that shows nothing. The last one sends no
    // cookie, only headers that claim a local address: the server must go by the address of the
    // connection, or anyone could write themselves past the lock.
    const std::vector<Case> untrusted = {
        {"a token cut short", {{"Cookie", device.substr(0, device.size() - 1)}}},
        {"a later expiry written in", {{"Cookie", "qv_device_" + jefaId + "=99999999999999" + signature}}},
        {"another user's token under this user's name",
         {{"Cookie", "qv_device_" + jefaId + "=" + cajaDevice.substr(cajaDevice.find('=') + 1)}}},
        {"another user's cookie", {{"Cookie", cajaDevice}}},
        {"headers naming this computer",
         {{"X-Forwarded-For", "127.0.0.1"}, {"Forwarded", "for=127.0.0.1"}, {"X-Real-IP", "127.0.0.1"}}},
    };
    // The right password goes with each case, so the headers are what is being judged.
    for (const Case& c : untrusted)
        EXPECT_EQ(ErrorLine(from("127.0.0.6", "jefa", "secreto1", c.headers)), locked) << c.name;

    // A new password revokes every token; the browser that set it gets a new one.
    const std::string token(Body(trusted).Find("token")->AsString());
    // Uses the session opened by the device sign-in and changes the password, so the checks below
    // sign in with the new one.
    auto changed = Call(http::verb::post, "/api/profile",
                        R"({"currentPass":"secreto1","newPass":"nueva123"})", Bearer(token));
    ASSERT_EQ(changed.result_int(), 202);
    // The reply to the password change sets the cookie itself; no further sign-in is needed to get
    // it.
    const std::string renewed = cookieOf(changed);
    // The password is the new, correct one, so the refusal shows that the older token has been
    // revoked.
    EXPECT_EQ(ErrorLine(from("127.0.0.6", "jefa", "nueva123", {{"Cookie", cookieOf(trusted)}})), locked);
    EXPECT_EQ(from("127.0.0.6", "jefa", "nueva123", {{"Cookie", renewed}}).result_int(), 200);

    // Thirty days after it was given, a token has expired.
    clock_->Set(clock_->Now() + service::DeviceLifetimeMillis);
    // The clock has moved by exactly the lifetime since the token was made, so a token is already
    // expired at that instant. The name is still locked because `timers_` has not been advanced.
    EXPECT_EQ(ErrorLine(from("127.0.0.7", "jefa", "nueva123", {{"Cookie", renewed}})), locked);
}

TEST_F(Routes, SigningOutEndsTheSession) {
    std::string token = Setup();
    auto out = Call(http::verb::delete_, "/api/auth", "", Bearer(token));
    EXPECT_EQ(out.result_int(), 200);
    EXPECT_EQ(out.body(), "true\n");
    // The session ends on the server: the same token, sent again, is refused like any invalid one.
    EXPECT_EQ(ErrorLine(Get("/api/profile", token)),
              "401 invalid-session La sesión expiró o no es válida; inicia sesión de nuevo.");
}

TEST_F(Routes, AProfileShowsTheRoleAndSectionsAndAUserWithoutRoleHoldsNone) {
    std::string admin = Setup();
    auto profile = Body(Get("/api/profile", admin));
    EXPECT_EQ(profile.Find("userName")->AsString(), "jefa");
    EXPECT_EQ(profile.Find("role")->Find("id")->AsString(), "super-admin");
    // The whole set of sections held by the super-admin role; the number has to follow when that
    // set changes.
    EXPECT_EQ(profile.Find("sections")->AsArray().size(), 14u);

    auto user = MakeUser("suelto", "cashier");
    // Written straight into the database, because the routes do not let a role go while a user
    // holds it. The user is left pointing at a role that does not exist.
    Exec("UPDATE users SET role_id = 'gone' WHERE id = ?", {user.Id});
    auto lost = Get("/api/profile", SignIn(user));
    EXPECT_EQ(lost.result_int(), 200);
    // The role is present as null and the sections as an empty list, so a client finds both
    // members, and the request itself succeeds.
    EXPECT_TRUE(Body(lost).Find("role")->IsNull());
    EXPECT_TRUE(Body(lost).Find("sections")->AsArray().empty());
}

TEST_F(Routes, ChangingThePasswordSignsOutTheOtherSessionsOnly) {
    std::string here = Setup();
    // A second session of the same user, opened before the password changes; it is the one that
    // must be signed out.
    std::string elsewhere = Login(R"({"user_name":"jefa","password":"secreto1"})").body();
    elsewhere = base::json::Parse(elsewhere).Find("token")->AsString();

    // Both refused requests must leave the password alone, since the change after them still gives
    // the old one as current.
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/profile", "[1,", Bearer(here))),
              "400 missing-data No hay datos.");
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/profile",
                             R"({"currentPass":"mal","newPass":"nueva123"})", Bearer(here))),
              "400 wrong-password La contraseña es incorrecta.");
    auto changed = Call(http::verb::post, "/api/profile",
                        R"({"currentPass":"secreto1","newPass":"nueva123"})", Bearer(here));
    EXPECT_EQ(changed.result_int(), 202);
    EXPECT_EQ(changed.body(), "");
    EXPECT_EQ(Get("/api/profile", here).result_int(), 200);
    // The other token was valid until the change, so 401 here means that the change ended it.
    EXPECT_EQ(Get("/api/profile", elsewhere).result_int(), 401);

    EXPECT_EQ(Call(http::verb::put, "/api/profile", R"({"userName":"ana","fullName":"Ana J."})", Bearer(here))
                  .result_int(),
              202);
    // Read with the same token as before, so a new user name does not end the session.
    EXPECT_EQ(Body(Get("/api/profile", here)).Find("userName")->AsString(), "ana");
}

TEST_F(Routes, ShortcutsToursAndTheDashboardBelongToTheSessionsUser) {
    std::string token = Setup();
    // Sent with "pay" first and read back with "history" first: the reply lists the actions in
    // order of name, whatever the order of the request.
    EXPECT_EQ(Call(http::verb::put, "/api/profile/shortcuts", R"({"shortcuts":{"pay":"F9","history":"F5"}})",
                   Bearer(token))
                  .result_int(),
              202);
    EXPECT_EQ(Get("/api/profile/shortcuts", token).body(),
              "{\"shortcuts\":{\"history\":\"F5\",\"pay\":\"F9\"}}\n");
    EXPECT_EQ(Call(http::verb::delete_, "/api/profile/shortcuts", "", Bearer(token)).result_int(), 202);
    // Deleting the shortcuts leaves an empty object to read, not a 404.
    EXPECT_EQ(Get("/api/profile/shortcuts", token).body(), "{\"shortcuts\":{}}\n");

    EXPECT_EQ(ErrorLine(Call(http::verb::put, "/api/profile/tours/x", R"({"status":"completed","version":1})",
                             Bearer(token))),
              "400 invalid-tour El recorrido no existe.");
    EXPECT_EQ(Call(http::verb::put, "/api/profile/tours/welcome", R"({"status":"skipped","version":2})",
                   Bearer(token))
                  .result_int(),
              202);
    EXPECT_EQ(Get("/api/profile/tours", token).body(),
              "{\"tours\":[{\"tourId\":\"welcome\",\"status\":\"skipped\",\"version\":2}]}\n");

    // Before the first save there is no layout and the version is 0, which is the version that
    // first save has to name.
    EXPECT_EQ(Get("/api/profile/dashboard", token).body(), "{\"layout\":null,\"version\":0}\n");
    auto saved = Call(http::verb::put, "/api/profile/dashboard",
                      R"({"layout":{"v":1,"widgets":[]},"version":0})", Bearer(token));
    EXPECT_EQ(saved.result_int(), 200);
    EXPECT_EQ(saved.body(), "{\"version\":1}\n");
    // A save names the version it was based on. The stored one is now 1, so a second save that
    // still says 0 comes from an outdated view and is refused instead of overwriting the first.
    EXPECT_EQ(ErrorLine(Call(http::verb::put, "/api/profile/dashboard",
                             R"({"layout":{"v":1,"widgets":[]},"version":0})", Bearer(token))),
              "409 version-conflict Inicio cambió en otra ventana. Vuelve a cargarlo.");
}

TEST_F(Routes, UsersAndRolesKeepTheirProtections) {
    std::string token = Setup();
    auto caja = MakeUser("caja", "cashier");
    auto users = Body(Get("/api/users", token)).AsArray();
    // Two users exist, but the list leaves out the administrator who asks for it. That is why the
    // administrator's own id is taken from the profile below.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Find("userName")->AsString(), "caja");
    EXPECT_EQ(users[0].Find("roleName")->AsString(), "Cajero");

    std::string self(Body(Get("/api/profile", token)).Find("id")->AsString());
    EXPECT_EQ(ErrorLine(Call(http::verb::delete_, "/api/users/" + self, "", Bearer(token))),
              "403 self-delete No puedes eliminar tu propio usuario.");
    struct Change {
        http::verb method;
        std::string target, body;
    };
    // Renaming the role, setting its extensions and deleting it are separate routes, and each has
    // to refuse on its own, even to an administrator.
    for (const auto& c : std::vector<Change>{
             {http::verb::put, "/api/roles/super-admin", R"({"name":"X","sections":["users"]})"},
             {http::verb::put, "/api/roles/super-admin/extensions", R"({"extensionIds":[]})"},
             {http::verb::delete_, "/api/roles/super-admin", ""}}) {
        EXPECT_EQ(ErrorLine(Call(c.method, c.target, c.body, Bearer(token))),
                  "403 role-protected El rol Super admin está protegido.")
            << c.target;
    }

    auto created =
        Call(http::verb::post, "/api/roles", R"({"name":"Almacén","sections":["products"]})", Bearer(token));
    EXPECT_EQ(created.result_int(), 201);
    // The id is made by the server, so the expected body is built from the reply and the
    // comparison checks that nothing else is in it.
    const std::string id(Body(created).Find("id")->AsString());
    EXPECT_EQ(created.body(), "{\"id\":\"" + id + "\"}\n");

    std::string extensions = "/api/roles/" + id + "/extensions";
    // An empty list is a valid value, meaning no extensions. The next request shows that a missing
    // list is an error and is not read as an empty one.
    EXPECT_EQ(Call(http::verb::put, extensions, R"({"extensionIds":[]})", Bearer(token)).result_int(), 202);
    EXPECT_EQ(ErrorLine(Call(http::verb::put, extensions, "{}", Bearer(token))),
              "400 missing-data Falta la lista de extensiones.");
    EXPECT_EQ(ErrorLine(Call(http::verb::put, extensions, R"({"extensionIds":[],"x":1})", Bearer(token))),
              "400 invalid-request El cuerpo no es válido.");
    // A complete object followed by a second one: the text after the first value is refused, not
    // ignored.
    EXPECT_EQ(ErrorLine(Call(http::verb::put, extensions, R"({"extensionIds":[]} {})", Bearer(token))),
              "400 invalid-request El cuerpo tiene datos de más.");
    // One byte over the limit. The content is only spaces, but the message tells that reading
    // failed, not that the JSON was invalid.
    EXPECT_EQ(
        ErrorLine(Call(http::verb::put, extensions, std::string(JSONBodyLimit + 1, ' '), Bearer(token))),
        "400 invalid-request No se pudo leer el cuerpo de la petición.");
    // Comes before the user "caja" is deleted, because that user is what keeps the role in use.
    EXPECT_EQ(ErrorLine(Call(http::verb::delete_, "/api/roles/cashier", "", Bearer(token))),
              "409 role-in-use El rol está asignado a uno o más usuarios.");
    EXPECT_EQ(Call(http::verb::delete_, "/api/users/" + caja.Id, "", Bearer(token)).result_int(), 202);
}

TEST_F(Routes, FlagChangesNeedAStateAndAnswerTheirRequirementsAsDetails) {
    std::string token = Setup();
    // No body, no member, null and a value of the wrong type get the same answer. None of them may
    // count as false, or a faulty request would switch a module off.
    for (std::string body : {"", "{}", R"({"enabled":null})", R"({"enabled":"sí"})"}) {
        EXPECT_EQ(ErrorLine(Call(http::verb::put, "/api/flags/kits", body, Bearer(token))),
                  "400 missing-data Datos requeridos.")
            << body;
    }
    EXPECT_EQ(
        ErrorLine(Call(http::verb::put, "/api/flags/nonexistent", R"({"enabled":true})", Bearer(token))),
        "404 unknown-flag El módulo no existe.");
    auto blocked =
        Call(http::verb::put, "/api/flags/block-expired-lots", R"({"enabled":true})", Bearer(token));
    EXPECT_EQ(blocked.result_int(), 409);
    // The details stand beside code and message at the top level of the object. `blockedBy` holds
    // flag ids for the program, while the message names the modules for the reader.
    EXPECT_EQ(blocked.body(),
              "{\"blockedBy\":[\"lots\"],\"code\":\"flag-requires\",\"message\":\"Primero enciende: Lotes y "
              "caducidades.\"}\n");
    auto on = Body(Call(http::verb::put, "/api/flags/lots", R"({"enabled":true})", Bearer(token)));
    EXPECT_TRUE(on.Find("effective")->AsBool());
    // Compares the first 20 characters, exactly the length of the expected text, so the rest of
    // the list is free to change.
    EXPECT_EQ(Get("/api/flags/questions", token).body().substr(0, 20), "[{\"id\":\"perishables\"");
}

TEST_F(Routes, StoreSettingsAskTheBackupsServiceOnlyForAFolder) {
    auto backups = std::make_shared<FakeBackups>();
    Serve({WithBackups(backups)});
    std::string token = Setup();
    EXPECT_EQ(Body(Get("/api/config")).Find("name")->AsString(), "Mi Tienda");

    // The folder goes into the JSON unescaped, so it must hold no quotes or backslashes.
    auto save = [&](const std::string& dir) {
        return Call(http::verb::put, "/api/config",
                    R"({"name":"La Esquina","timezone":"","minMarginPct":10,"backupDir":")" + dir + "\"}",
                    Bearer(token));
    };
    EXPECT_EQ(ErrorLine(save("/no/such")), "400 invalid-backup-dir La carpeta no sirve.");
    auto saved = save("");
    EXPECT_EQ(saved.result_int(), 200);
    EXPECT_EQ(saved.body(), "true\n");
    // Both saves have run by now, and the list holds only the first folder: an empty one was saved
    // without asking the service.
    EXPECT_EQ(backups->asked, std::vector<std::string>{"/no/such"});
    auto config = Body(Get("/api/config"));
    EXPECT_EQ(config.Find("name")->AsString(), "La Esquina");
    // The time zone was saved as an empty string and reads back as the default.
    EXPECT_EQ(config.Find("timezone")->AsString(), "America/Mexico_City");
    EXPECT_EQ(ErrorLine(Call(http::verb::put, "/api/config", R"({"name":""})", Bearer(token))),
              "400 fields-required Falta el nombre de la tienda.");

    // The backup folder: shown only to someone signed in, changed only by an administrator.
    ASSERT_EQ(save("/r/respaldos").result_int(), 200);
    EXPECT_EQ(Body(Get("/api/config")).Find("backupDir")->AsString(), "");
    // A token that names no session is not refused here: the settings are public, so the caller is
    // treated as signed out and gets the folder blank.
    EXPECT_EQ(Body(Get("/api/config", "no-es-una-sesion")).Find("backupDir")->AsString(), "");
    EXPECT_EQ(Body(Get("/api/config", token)).Find("backupDir")->AsString(), "/r/respaldos");
    // A role with nothing but the settings section: enough to see the folder and save the
    // settings, not enough to change the folder.
    std::string keeper = SignIn(MakeUser("ajustes", MakeRole("Ajustes", {"settings"})));
    EXPECT_EQ(Body(Get("/api/config", keeper)).Find("backupDir")->AsString(), "/r/respaldos");
    auto saveAs = [&](const std::string& who, const std::string& dir) {
        return Call(http::verb::put, "/api/config", R"({"name":"La Esquina","backupDir":")" + dir + "\"}",
                    Bearer(who));
    };
    // Forgets the folders tried so far, so that the check after the loop speaks only of the
    // keeper's attempts.
    backups->asked.clear();
    // Clearing the folder is a change as well, so the empty value needs an administrator just like
    // a new path.
    for (const std::string dir : {"/tmp/mios", ""}) {
        EXPECT_EQ(ErrorLine(saveAs(keeper, dir)),
                  "403 admin-required Solo un administrador puede cambiar la carpeta de respaldos.")
            << dir;
    }
    EXPECT_TRUE(backups->asked.empty()) << "a refused folder was tried";
    // The same folder with spaces around it is no change, so the keeper can still save the other
    // settings in a form that sends the folder along.
    EXPECT_EQ(saveAs(keeper, " /r/respaldos ").result_int(), 200);
    EXPECT_EQ(Body(Get("/api/config", token)).Find("backupDir")->AsString(), "/r/respaldos");
}

TEST_F(Routes, BackupsAreListedByScopeDownloadedAsFilesAndRestoredByAdministrators) {
    auto backups = std::make_shared<FakeBackups>();
    // The records cover the cases told apart below: an extensions backup, a data backup, and one
    // with an empty scope, which is listed as data. The last has a Windows path, so its download
    // name must be cut at a backslash.
    backups->records = {{.Id = "3", .Path = "/r/ext-manual-20260101-120000.000.db", .Scope = "extensions"},
                        {.Id = "2", .Path = "/r/telk-20260101-120000.db", .Scope = "data"},
                        {.Id = "1", .Path = "C:\\r\\telk-20250101-120000.db", .Scope = ""}};
    // 614,400 bytes and a distinct ending, so a download that was cut short or lost its last piece
    // would not compare equal.
    backups->fileBytes = std::string(600u << 10, 'q') + "fin";
    Serve({WithBackups(backups)});
    std::string token = Setup();

    auto ids = [&](const std::string& target) {
        std::vector<std::string> out;
        // The parsed reply gets a name so that it outlives the loop over its array.
        auto list = Body(Get(target, token));
        for (const auto& r : list.AsArray()) out.emplace_back(r.Find("id")->AsString());
        return out;
    };
    EXPECT_EQ(ids("/api/backups"), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(ids("/api/backups?scope=data"), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(ids("/api/backups?scope=extensions"), std::vector<std::string>{"3"});
    // The scope is matched by case, and an unknown one is refused instead of falling back to data.
    for (const char* target : {"/api/backups?scope=Data", "/api/backups?scope=todo"}) {
        EXPECT_EQ(ErrorLine(Get(target, token)), "400 invalid-scope scope debe ser data o extensions.")
            << target;
    }
    // The scope also decides which kind of backup is made; without it, as in the listing, it is
    // data.
    EXPECT_EQ(Body(Call(http::verb::post, "/api/backups?scope=extensions", "", Bearer(token)))
                  .Find("id")
                  ->AsString(),
              "nuevo-ext");
    EXPECT_EQ(Body(Call(http::verb::post, "/api/backups", "", Bearer(token))).Find("id")->AsString(),
              "nuevo");

    auto file = Get("/api/backups/1/download", token);
    EXPECT_EQ(file.result_int(), 200);
    EXPECT_EQ(file[http::field::content_type], "application/octet-stream");
    // Only the file name is sent, without the folder; it is a plain token and so needs no quotes.
    EXPECT_EQ(file[http::field::content_disposition], "attachment; filename=telk-20250101-120000.db");
    EXPECT_EQ(file.body(), backups->fileBytes);
    EXPECT_EQ(ErrorLine(Get("/api/backups/9/download", token)),
              "404 backup-not-found El respaldo no existe.");

    // The body is the database file itself and not JSON; the fake must receive it byte for byte.
    std::string upload = "SQLite format 3" + std::string(100'000, 'z');
    EXPECT_EQ(Call(http::verb::post, "/api/backups/restore", upload, Bearer(token)).body(),
              "{\"importedExtensions\":[]}\n");
    EXPECT_EQ(backups->restored, upload);
    // The administrator who restores is the one who stays signed in.
    EXPECT_EQ(backups->keptToken, token);

    // A keeper of the backups who is no administrator may not replace the data.
    std::string keeper = SignIn(MakeUser("respaldos", MakeRole("Respaldos", {"backups"})));
    // The listing works for this role, so the 403 that follows comes from the administrator check
    // and not from a missing section.
    EXPECT_EQ(Get("/api/backups", keeper).result_int(), 200);
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/backups/restore", "x", Bearer(keeper))),
              "403 admin-required Esta acción requiere permisos de administrador.");
}

TEST_F(Routes, ExtensionRestoresReadAListedBackupOrTheBodyAndConfirmOnlyWithTrue) {
    auto backups = std::make_shared<FakeBackups>();
    backups->extensionReport.NeedsConfirmation = true;
    Serve({WithBackups(backups)});
    std::string token = Setup();

    // The preview goes through the same service call as a plan. No backup id is given, so the body
    // is what gets read.
    auto preview =
        Call(http::verb::post, "/api/extension-backups/restore/preview", "respaldo", Bearer(token));
    EXPECT_EQ(preview.body(),
              "{\"entityDatabases\":[],\"restored\":[],\"reconciled\":[],\"created\":[],\"rejected\":[],"
              "\"needsConfirmation\":true}\n");
    // With a backup id the uploaded body is not passed on, which the fake records as "body=none".
    // "1" does not confirm: only the word "true" does, so a loosely written query cannot approve a
    // restore.
    Call(http::verb::post, "/api/extension-backups/restore?backupId=7&confirm=1", "ignorado", Bearer(token));
    Call(http::verb::post, "/api/extension-backups/restore?confirm=true", "subido", Bearer(token));
    // Three entries in the order of the calls, each with the name of the user who asked.
    EXPECT_EQ(backups->extensionRestores,
              (std::vector<std::string>{"plan id= body=respaldo confirm=false by jefa",
                                        "apply id=7 body=none confirm=false by jefa",
                                        "apply id= body=subido confirm=true by jefa"}));

    std::string cashier = SignIn(MakeUser("caja", MakeRole("Caja", {"checkout"})));
    EXPECT_EQ(Call(http::verb::post, "/api/extension-backups/restore", "x", Bearer(cashier)).result_int(),
              403);
}

TEST_F(Routes, ExtensionRestoresWithoutBackupsServiceAnswer501) {
    Serve();
    std::string token = Setup();
    for (const char* target : {"/api/extension-backups/restore/preview", "/api/extension-backups/restore"}) {
        EXPECT_EQ(ErrorLine(Call(http::verb::post, target, "x", Bearer(token))),
                  "501 backups-unavailable Este servidor no hace respaldos locales.")
            << target;
    }
}

TEST_F(Routes, WithoutABackupsServiceEveryBackupRouteAnswers501) {
    std::string token = Setup();
    // "nada" is not a valid scope and would get 400 from a server with backups. Getting 501
    // instead shows that the service is checked before the query.
    for (const auto& [verb, target] :
         std::vector<std::pair<http::verb, std::string>>{{http::verb::get, "/api/backups?scope=nada"},
                                                         {http::verb::post, "/api/backups?scope=nada"},
                                                         {http::verb::get, "/api/backups/1/download"},
                                                         {http::verb::post, "/api/backups/restore"}}) {
        EXPECT_EQ(ErrorLine(Call(verb, target, "", Bearer(token))),
                  "501 backups-unavailable Este servidor no hace respaldos locales.")
            << target;
    }
}

TEST_F(Routes, TheLogoIsCachedByItsVersionAndItsUploadIsReadUpToTheLimit) {
    std::string token = Setup();
    auto none = Get("/api/store-logo");
    EXPECT_EQ(ErrorLine(none), "404 not-found La tienda no tiene logo.");
    // A missing logo carries no caching headers, so a logo uploaded later is not hidden by a
    // stored refusal.
    EXPECT_EQ(none[http::field::cache_control], "");
    EXPECT_EQ(none[http::field::etag], "");

    // The body is the file itself; its declared type is not looked at.
    const std::string png = receipt::EncodePNG(receipt::testing::Solid(40, 20, {200, 10, 10, 255}));
    auto up = Call(http::verb::post, "/api/store-logo", png,
                   {{"Authorization", "Bearer " + token}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(up.result_int(), 200);
    int64_t version = *Body(up).Find("logoVersion")->AsNumber().Int64();
    // The entity tag is the version number in double quotes.
    std::string tag = "\"" + std::to_string(version) + "\"";

    auto logo = Get("/api/store-logo");
    EXPECT_EQ(receipt::DecodeImage(logo.body()).Width, 40);
    EXPECT_EQ(logo[http::field::content_type], "image/png");
    EXPECT_EQ(logo[http::field::etag], tag);
    // Without a version in the address the picture behind it can change, so the browser may keep
    // it but has to ask each time whether it still holds.
    EXPECT_EQ(logo[http::field::cache_control], "no-cache");
    EXPECT_EQ(logo["X-Content-Type-Options"], "nosniff");
    // With the current version in the address the content cannot change under it, so it may be
    // kept for a year: 365 * 24 * 3600 = 31,536,000 seconds. The matching tag gives 304, which has
    // no body but repeats the tag and the caching rule.
    auto again =
        Call(http::verb::get, "/api/store-logo?v=" + std::to_string(version), "", {{"If-None-Match", tag}});
    EXPECT_EQ(again.result_int(), 304);
    EXPECT_EQ(again.body(), "");
    EXPECT_EQ(again[http::field::etag], tag);
    EXPECT_EQ(again[http::field::cache_control], "private, max-age=31536000, immutable");

    // Reading stops one byte past 10 MiB, which is enough for the refusal.
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/store-logo", png + std::string(10u << 20, 'x'),
                             Bearer(token))),
              "413 image-too-big La imagen pesa más de 10 MB.");
    EXPECT_EQ(ErrorLine(Call(http::verb::post, "/api/store-logo", "no es imagen", Bearer(token))),
              "415 unsupported-image Usa una imagen JPG, PNG o WebP.");

    EXPECT_EQ(Call(http::verb::delete_, "/api/store-logo", "", Bearer(token)).result_int(), 204);
    // After the deletion the route answers as it did before the first upload.
    EXPECT_EQ(Get("/api/store-logo").result_int(), 404);
}

TEST_F(Routes, TheProgramsOwnRoutesWorkWithAndWithoutTheirServices) {
    Serve({WithVersion("v0.20.0")});
    std::string admin = Setup();
    std::string cashier = SignIn(MakeUser("caja", "cashier"));
    EXPECT_EQ(Get("/api/about", cashier).body(), "{\"name\":\"Quorvane\",\"version\":\"v0.20.0\"}\n");
    EXPECT_EQ(Get("/api/help/videos", cashier).body(),
              "{\"videos\":[],\"fetchedAt\":null,\"online\":false}\n");
    // Shared by both requests below: without an updates service, asking for a check is no error
    // and reports the same state as reading it.
    const std::string disabled =
        "{\"state\":\"disabled\",\"current\":\"v0.20.0\",\"latest\":\"\",\"publishedAt\":null,"
        "\"downloadUrl\":\"\","
        "\"checkedAt\":null,\"lastFailed\":false}\n";
    EXPECT_EQ(Get("/api/updates", admin).body(), disabled);
    EXPECT_EQ(Call(http::verb::post, "/api/updates/check", "", Bearer(admin)).body(), disabled);

    auto updates = std::make_shared<FakeUpdates>();
    // Starts a new server for the same test. The tokens obtained from the first one are used again
    // without signing in, since sessions outlast the server that opened them.
    Serve({WithVersion("v0.20.0"), WithHelp(std::make_shared<FakeHelp>()), WithUpdates(updates)});
    auto videos = Body(Get("/api/help/videos", cashier)).Find("videos")->AsArray();
    // An ASSERT, because the next lines index into the list. The cashier gets the video meant for
    // all and the one for cashiers.
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(videos[0].Find("audience")->AsString(), "all");
    EXPECT_EQ(videos[1].Find("audience")->AsString(), "cashier");
    EXPECT_EQ(Body(Call(http::verb::post, "/api/updates/check", "", Bearer(admin))).Find("state")->AsString(),
              "up-to-date");
    // The request reached the service exactly once.
    EXPECT_EQ(updates->checks, 1);
}

}  // namespace
}  // namespace qv::api
