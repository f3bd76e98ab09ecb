/*
 * Runs user administration and the signed-in user's own profile against a real store, then reads
 * the rows back with SQL. The fixture starts each test with one administrator, ana, and an open
 * session; further users are created and logged in through the same modules, so an acting user
 * carries what a session resolves. Refusals are compared as a single string of code, HTTP status
 * and Spanish message, so a changed wording breaks a test as surely as a changed rule. Where a
 * request has several faults, the expected string also fixes which check comes first. Profile
 * tests reuse the fixture and add the rules on passwords and sessions.
 */
#include "service/users.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "service/auth.hpp"
#include "service/profile.hpp"
#include "service/setup.hpp"
#include "service/test_util.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

class UsersTest : public testing::ServiceTest {
protected:
    // The base fixture goes first because it provides the store and services used here. admin_ is
    // a copy taken at login time: later changes to ana's row do not reach it.
    void SetUp() override {
        ServiceTest::SetUp();
        session_ = s_->Setup->CreateFirstAdmin({{}, "ana", "Ana", "secreta"});
        admin_ = s_->Auth->Authenticate(session_.Token);
    }

    // A user created through the module; returns it as a session would give it.
    domain::User Add(const std::string& name, bool isAdmin, const std::string& role = "") {
        // With an empty role the isAdmin flag picks one. The password is "clave" for every user
        // made here, which the login below relies on.
        s_->Users->Create(&admin_, {name, name + " Apellido", isAdmin, role, "clave"});
        // Logging in leaves one stored session behind for the new user; DeleteRules counts on it.
        return s_->Auth->Authenticate(s_->Auth->Login({name, "clave"}).Token);
    }

    // Gives "kind/role id" for one user, such as "cashier/cashier". The user must exist, since the
    // first row is taken without a check.
    std::string KindAndRole(const std::string& userName) const {
        return Rows("SELECT kind || '/' || role_id FROM users WHERE user_name = ?", {userName})[0];
    }

    domain::Session session_;
    domain::User admin_;
};

// An empty role falls back on the flag: true gives super-admin, false gives cashier. An explicit
// role wins over the flag, so "encargado" asks for an administrator with a custom role and is
// still stored as a cashier.
TEST_F(UsersTest, TheRoleChoosesTheKind) {
    std::string other = store_->Roles()->Create(ctx_, "Encargado", {"users"});
    s_->Users->Create(&admin_, {"jefa", "Jefa", true, "", "clave"});
    s_->Users->Create(&admin_, {"caja", "Caja", false, "", "clave"});
    s_->Users->Create(&admin_, {"encargado", "Encargado", true, other, "clave"});
    EXPECT_EQ(KindAndRole("jefa"), "admin/super-admin");
    EXPECT_EQ(KindAndRole("caja"), "cashier/cashier");
    EXPECT_EQ(KindAndRole("encargado"), "cashier/" + other);
}

TEST_F(UsersTest, CreateRefusalsInCheckOrder) {
    // This user is in no table: the refusal rests on the acting user handed in, not on a stored
    // row.
    const domain::User cashierActing{.Id = "x", .UserName = "x", .IsAdmin = false, .Kind = "cashier"};
    struct Case {
        const char* name;
        domain::NewUser user;
        const domain::User* acting;
        std::string want;
    };
    // 72 bytes is the longest password accepted; the cases below go one byte over it and the last
    // step lands exactly on it.
    const std::string seventyTwo(72, 'a');
    // The first two rows also leave both names empty, which proves that the role checks come
    // before the name checks. " __SYSTEM__ " shows that the reserved name is recognised after
    // trimming and in any letter case. The limit counts bytes: 71 letters plus "ñ", two bytes in
    // UTF-8, make 72 characters but 73 bytes. The NUL case gives its length explicitly, as the
    // string would otherwise end at "cla".
    const std::vector<Case> cases = {
        {"the role before the names",
         {"", "", false, "nope", "clave"},
         &admin_,
         "role-not-found 400 El rol no existe."},
        {"super admin role by a cashier",
         {"", "", true, "", "clave"},
         &cashierActing,
         "super-admin-required 403 Solo un Super admin puede asignar o modificar a un Super admin."},
        {"user name",
         {"", "X", false, "", "clave"},
         &admin_,
         "missing-user-name 400 Falta el nombre de usuario."},
        {"full name",
         {"x", "", false, "", "clave"},
         &admin_,
         "missing-full-name 400 Falta el nombre completo."},
        {"reserved",
         {" __SYSTEM__ ", "X", false, "", "clave"},
         &admin_,
         "reserved-user-name 400 Ese nombre de usuario está reservado."},
        {"password", {"x", "X", false, "", ""}, &admin_, "missing-password 400 Falta la contraseña."},
        {"73 bytes",
         {"x", "X", false, "", seventyTwo + "a"},
         &admin_,
         "password-too-long 400 La contraseña es demasiado larga (máximo 72 bytes)."},
        {"72 characters, 73 bytes",
         {"x", "X", false, "", seventyTwo.substr(1) + "ñ"},
         &admin_,
         "password-too-long 400 La contraseña es demasiado larga (máximo 72 bytes)."},
        {"NUL byte",
         {"x", "X", false, "", std::string("cla\0ve", 6)},
         &admin_,
         "invalid-password 400 La contraseña no puede contener el carácter nulo."},
        {"taken",
         {"ana", "X", false, "", "clave"},
         &admin_,
         "user-already-exist 409 El usuario ana ya existe."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Users->Create(c.acting, c.user); }), c.want) << c.name;
    }
    // Only ana is left, so no refused call stored a user.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users"), 1);

    s_->Users->Create(&admin_, {"x", "X", false, "", seventyTwo});  // exactly 72 bytes
    // The holder of the cashier role is removed before the role itself. With that role gone, an
    // empty role id has no default to fall back on, and the caller has to choose one.
    Exec("DELETE FROM users WHERE user_name = 'x'");
    Exec("DELETE FROM roles WHERE id = 'cashier'");
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Create(&admin_, {"y", "Y", false, "", "clave"});
              }),
              "role-required 400 Selecciona un rol.");
}

// Starts from a tenant without users or roles. Default roles that a create call may set up on its
// way must not outlast its refusal.
TEST_F(UsersTest, ARefusedCreateLeavesNotEvenTheFactoryRoles) {
    // Rows that refer to others go first: sessions, then users, then roles.
    Exec("DELETE FROM sessions");
    Exec("DELETE FROM users");
    Exec("DELETE FROM roles");
    // An empty result would mean that nothing was thrown, so this asks for a refusal of whatever
    // kind.
    EXPECT_NE(ErrorOf([&] { s_->Users->Create(nullptr, {"", "X", false, "", "clave"}); }), "");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), 0);
}

TEST_F(UsersTest, ACashierWithTheUsersSectionManagesOnlyCashiers) {
    // The role needs "checkout" besides "users": the default cashier role carries that section,
    // and a manager can only hand out sections they hold too.
    std::string managers = store_->Roles()->Create(ctx_, "Encargado", {"users", "checkout"});
    domain::User manager = Add("beto", false, managers);
    s_->Users->Create(&manager, {"caja", "Caja", false, "", "clave"});
    std::string cajaId = Rows("SELECT id FROM users WHERE user_name = 'caja'")[0];
    // No role is named, so the fallback gives the cashier role again and the call only renames.
    s_->Users->Update(&manager, {.Id = cajaId, .UserName = "caja2", .FullName = "Caja 2"});
    s_->Users->Delete(&manager, cajaId);

    const std::string required =
        "super-admin-required 403 Solo un Super admin puede asignar o modificar a un Super admin.";
    // What counts is the role the target holds now: ana is out of reach although the request does
    // not ask for super-admin.
    EXPECT_EQ(
        ErrorOf([&] { s_->Users->Update(&manager, {.Id = admin_.Id, .UserName = "ana", .FullName = "A"}); }),
        required);
    // Raising oneself to super-admin gets this refusal rather than "own-role", so the super admin
    // check comes before the one on one's own role.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &manager,
                      {.Id = manager.Id, .UserName = "beto", .FullName = "B", .RoleId = "super-admin"});
              }),
              required);
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(&manager, admin_.Id); }), required);
}

TEST_F(UsersTest, NobodyRaisesTheirOwnRights) {
    // The three roles are chosen by how their sections compare with the manager's "users" and
    // "checkout". "Respaldos" shares "checkout" but adds "backups" and "settings", so it goes
    // beyond them; "Mostrador" has "checkout" alone and lies within them.
    const std::string managers = store_->Roles()->Create(ctx_, "Encargado", {"users", "checkout"});
    const std::string keepers =
        store_->Roles()->Create(ctx_, "Respaldos", {"backups", "settings", "checkout"});
    const std::string counter = store_->Roles()->Create(ctx_, "Mostrador", {"checkout"});
    domain::User manager = Add("beto", false, managers);
    // Allowed, because each section of this role is also one of the manager's.
    s_->Users->Create(&manager, {"caja", "Caja", false, counter, "clave"});
    const std::string cajaId = Rows("SELECT id FROM users WHERE user_name = 'caja'")[0];

    const std::string beyond =
        "role-beyond-own-sections 403 Solo puedes asignar roles con secciones que tú también tienes.";
    const std::string own = "own-role 403 No puedes cambiar tu propio rol.";
    EXPECT_EQ(ErrorOf([&] { s_->Users->Create(&manager, {"eva", "Eva", false, keepers, "clave"}); }), beyond);
    // The limit holds for a change of role as well as for a new user.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &manager, {.Id = cajaId, .UserName = "caja", .FullName = "Caja", .RoleId = keepers});
              }),
              beyond);
    // This request breaks two rules, as the role also goes beyond the manager's sections; the rule
    // on one's own role is the one reported.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &manager,
                      {.Id = manager.Id, .UserName = "beto", .FullName = "Beto", .RoleId = keepers});
              }),
              own);
    // Giving up the users section is a change of one's own role too.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &manager,
                      {.Id = manager.Id, .UserName = "beto", .FullName = "Beto", .RoleId = counter});
              }),
              own);
    // After all four refusals both users hold the roles they started with, and eva was never
    // stored.
    EXPECT_EQ(KindAndRole("beto"), "cashier/" + managers);
    EXPECT_EQ(KindAndRole("caja"), "cashier/" + counter);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users WHERE user_name = 'eva'"), 0);

    // Keeping one's role while renaming oneself is no change of rights.
    s_->Users->Update(&manager,
                      {.Id = manager.Id, .UserName = "beto2", .FullName = "Beto", .RoleId = managers});
    // An administrator gives any role, but not to themselves.
    s_->Users->Update(&admin_, {.Id = cajaId, .UserName = "caja", .FullName = "Caja", .RoleId = keepers});
    EXPECT_EQ(KindAndRole("caja"), "cashier/" + keepers);
    // Ana is the only super admin here, so this would also leave none, yet "own-role" is reported
    // before "last-admin".
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &admin_, {.Id = admin_.Id, .UserName = "ana", .FullName = "Ana", .RoleId = keepers});
              }),
              own);
}

TEST_F(UsersTest, NamesAreTrimmedComparedWithoutCaseAndFreeOfControlCharacters) {
    s_->Users->Create(&admin_, {" jefa ", "Jefa", false, "", "clave"});
    // Stored without the outer spaces; the comparisons below work against this trimmed form.
    EXPECT_EQ(Rows("SELECT user_name FROM users WHERE full_name = 'Jefa'"), std::vector<std::string>{"jefa"});
    // The same name as written, or in other letter case: the refusal names the user there is.
    for (const auto& [taken, twin] : std::vector<std::pair<std::string, std::string>>{
             {" jefa ", ""}, {" JEFA ", "jefa"}, {"Jefa", "jefa"}, {"ANA", "ana"}}) {
        // An empty twin marks an exact match: " jefa " trims to the stored name, and the message
        // quotes the request. " JEFA " still differs in case after trimming, so the message quotes
        // the stored "jefa" instead, to show which user it collides with.
        EXPECT_EQ(
            ErrorOf([&] {
                s_->Users->Create(&admin_, {taken, "Otra", false, "", "clave"});
            }),
            twin.empty()
                ? "user-already-exist 409 El usuario " + std::string(base::TrimSpace(taken)) + " ya existe."
                : "user-already-exist 409 Ya existe un usuario que se confunde con este: «" + twin + "».")
            << taken;
    }
    const std::string badUser =
        "invalid-name 400 El nombre de usuario no puede llevar caracteres de control.";
    const std::string badFull = "invalid-name 400 El nombre completo no puede llevar caracteres de control.";
    // U+2800 is the blank Braille pattern: it shows nothing, yet Unicode does not class it as a
    // space, so trimming whitespace would not remove it.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Create(&admin_, {"caja\u2800", "X", false, "", "k"});
              }),
              "invalid-name 400 El nombre de usuario no puede llevar caracteres invisibles.");
    // A no-break space looks like a plain one, so two names could appear identical; it has a
    // message of its own.
    EXPECT_EQ(
        ErrorOf([&] {
            s_->Users->Create(&admin_, {"caja\u00A0uno", "X", false, "", "k"});
        }),
        "invalid-name 400 El nombre de usuario no puede llevar espacios especiales, solo el espacio común.");
    // The explicit length of 5 keeps the bytes after the NUL; without it the name would be just
    // "ca".
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Create(&admin_, {std::string("ca\0ja", 5), "X", false, "", "k"});
              }),
              badUser);
    EXPECT_EQ(ErrorOf([&] { s_->Users->Create(&admin_, {"caja", "Ca\x1bja", false, "", "k"}); }), badFull);
    // The trailing line break is refused, not trimmed away to leave a valid "ana".
    EXPECT_EQ(ErrorOf([&] {
                  s_->Users->Update(
                      &admin_, {.Id = admin_.Id, .UserName = "ana\n", .FullName = "Ana", .IsAdmin = true});
              }),
              badUser);
    // The profile path applies the same rule. Length 4 takes in the NUL after "Ana".
    EXPECT_EQ(ErrorOf([&] {
                  s_->Profile->UpdateProfile({.Data = {"ana", std::string("Ana\0", 4)}, .Id = admin_.Id});
              }),
              badFull);
    // Ana and jefa only: none of the refused names got in.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users"), 2);
}

TEST_F(UsersTest, UpdateKeepsASuperAdmin) {
    const std::string notFound = "user-not-found 404 El usuario no existe.";
    // The system user has a real id, but updating it must answer as if it did not exist.
    std::string systemId = store_->Users()->EnsureSystem(ctx_);
    struct Case {
        const char* name;
        domain::User user;
        std::string want;
    };
    // Missing names have other codes here than on creation: "user-name-not-found" where Create
    // says "missing-user-name".
    const std::vector<Case> cases = {
        {"user name",
         {.Id = admin_.Id, .UserName = "", .FullName = "A"},
         "user-name-not-found 400 Falta el nombre de usuario."},
        {"full name",
         {.Id = admin_.Id, .UserName = "a", .FullName = ""},
         "name-not-found 400 Falta el nombre completo."},
        {"reserved",
         {.Id = admin_.Id, .UserName = "__system__", .FullName = "A"},
         "reserved-user-name 400 Ese nombre de usuario está reservado."},
        {"unknown", {.Id = "nope", .UserName = "a", .FullName = "A"}, notFound},
        {"system user", {.Id = systemId, .UserName = "a", .FullName = "A"}, notFound},
        {"a super admin demoting themselves",
         {.Id = admin_.Id, .UserName = "ana", .FullName = "Ana", .IsAdmin = false},
         "own-role 403 No puedes cambiar tu propio rol."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { s_->Users->Update(&admin_, c.user); }), c.want) << c.name;
    // Without an acting user there is nobody whose own role could be changed, so the request gets
    // as far as the guard that keeps one super admin.
    EXPECT_EQ(
        ErrorOf([&] { s_->Users->Update(nullptr, {.Id = admin_.Id, .UserName = "ana", .FullName = "Ana"}); }),
        "last-admin 409 Debe quedar al menos un Super admin.");
    EXPECT_EQ(KindAndRole("ana"), "admin/super-admin");

    // IsAdmin stays true, so the role resolves to super-admin again and renaming oneself is
    // allowed.
    s_->Users->Update(&admin_, {.Id = admin_.Id, .UserName = "anita", .FullName = "Anita", .IsAdmin = true});
    EXPECT_EQ(Rows("SELECT user_name, full_name FROM users WHERE id = ?", {admin_.Id}),
              std::vector<std::string>{"anita|Anita"});

    domain::User second = Add("eva", true);
    EXPECT_EQ(
        ErrorOf([&] { s_->Users->Update(&admin_, {.Id = second.Id, .UserName = "anita", .FullName = "E"}); }),
        "user-already-exist 409 El usuario anita ya existe.");
    // With eva as a second super admin, ana can be demoted: another user acts, and one super admin
    // remains.
    s_->Users->Update(&second, {.Id = admin_.Id, .UserName = "anita", .FullName = "Anita", .IsAdmin = false});
    EXPECT_EQ(KindAndRole("anita"), "cashier/cashier");
}

TEST_F(UsersTest, DeleteRules) {
    // Unlike Update above, Delete insists on an acting user.
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(nullptr, admin_.Id); }),
              "required-login 401 Inicio de sesión requerido.");
    // Ana is also the last super admin, but deleting oneself is the fault reported.
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(&admin_, admin_.Id); }),
              "self-delete 403 No puedes eliminar tu propio usuario.");
    // The flag on this unsaved user does not count towards the super admins left; only stored
    // users do.
    const domain::User someoneElse{.Id = "x", .IsAdmin = true};
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(&someoneElse, admin_.Id); }),
              "last-admin 409 Debe quedar al menos un Super admin.");
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(&admin_, "nope"); }),
              "user-not-found 404 El usuario no existe.");

    domain::User seller = Add("beto", false);
    // Builds the chain that a stock move needs: a provider, its product, then the move naming the
    // seller. That one move, without a sale or cash session, is enough to block the deletion.
    std::string provider = store_->Providers()->Create(ctx_, domain::NewProvider{.Name = "P"});
    store::ProductRecord p;
    p.IdProvider = provider;
    p.Name = "Pan";
    p.Unit = "kg";
    std::string product = store_->Products()->Create(ctx_, p);
    store_->WithTx(ctx_, [&](store::Store& tx) {
        tx.Stock()->Move(ctx_, {.ProductId = product,
                                .Kind = "adjust",
                                .DeltaMilli = 1000,
                                .UserId = seller.Id,
                                .CreatedAt = 1});
    });
    EXPECT_EQ(ErrorOf([&] { s_->Users->Delete(&admin_, seller.Id); }),
              "user-has-sales 409 El usuario tiene ventas, turnos de caja o movimientos de inventario "
              "registrados y no "
              "se puede eliminar.");

    domain::User idle = Add("caro", false);
    // The session comes from the login in Add; deleting the user must take it along.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions WHERE user_id = ?", {idle.Id}), 1);
    s_->Users->Delete(&admin_, idle.Id);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM users WHERE id = ?", {idle.Id}), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions WHERE user_id = ?", {idle.Id}), 0);
}

TEST_F(UsersTest, GetAllLeavesOutTheCallerAndTheSystemUser) {
    store_->Users()->EnsureSystem(ctx_);
    std::string gone = store_->Roles()->Create(ctx_, "Temporal", {"users"});
    Add("beto", false, gone);
    Add("caro", false);
    // Deleting by SQL goes round the service and leaves beto without a role that can be looked up.
    // He must still be listed, with an empty role name.
    Exec("DELETE FROM roles WHERE id = ?", {gone});
    std::vector<std::string> listed;
    for (const domain::User& u : s_->Users->GetAll(&admin_)) listed.push_back(u.UserName + "/" + u.RoleName);
    EXPECT_EQ(listed, (std::vector<std::string>{"beto/", "caro/Cajero"}));
}

// A suite of its own for the profile module, with the same administrator and helpers.
class ProfileTest : public UsersTest {};

TEST_F(ProfileTest, GetReadsTheRoleAfresh) {
    EXPECT_EQ(ErrorOf([&] { s_->Profile->Get(nullptr); }), "required-login 401 Inicio de sesión requerido.");

    // The copy claims a single section. The profile must show all 14 of the stored role, so it
    // cannot be built from the session's copy; a new section changes that number.
    domain::User stale = admin_;
    stale.Sections = std::vector<std::string>{"checkout"};
    domain::Profile profile = s_->Profile->Get(&stale);
    EXPECT_EQ(profile.Role, (domain::RoleRef{"super-admin", "Super admin", true}));
    EXPECT_EQ(profile.Sections.size(), 14u);
    EXPECT_EQ(profile.Sections.front(), "dashboard");

    domain::User noRole = Add("beto", false);
    // The role is taken from both the row and the copy, so neither can supply one.
    Exec("UPDATE users SET role_id = NULL WHERE id = ?", {noRole.Id});
    noRole.RoleId.clear();
    std::string json = base::json::Marshal(s_->Profile->Get(&noRole));
    // Clients get an explicit null role and an empty list, not missing fields.
    EXPECT_NE(json.find(R"("role":null,"sections":[])"), std::string::npos) << json;
}

TEST_F(ProfileTest, UpdateProfileChangesOnlyTheNames) {
    Add("beto", false);
    // These are the codes of Users->Update, and the reserved name is again found after trimming.
    const std::vector<std::pair<domain::ProfileData, std::string>> refusals = {
        {{"", "A"}, "user-name-not-found 400 Falta el nombre de usuario."},
        {{"a", ""}, "name-not-found 400 Falta el nombre completo."},
        {{" __system__", "A"}, "reserved-user-name 400 Ese nombre de usuario está reservado."},
        {{"beto", "A"}, "user-already-exist 409 El usuario beto ya existe."},
    };
    for (const auto& [data, want] : refusals) {
        EXPECT_EQ(ErrorOf([&] { s_->Profile->UpdateProfile({data, admin_.Id}); }), want) << data.UserName;
    }
    EXPECT_EQ(ErrorOf([&] {
                  s_->Profile->UpdateProfile({{"a", "A"}, "nope"});
              }),
              "user-not-found 404 El usuario no existe.");
    s_->Profile->UpdateProfile({{"anita", "Anita"}, admin_.Id});
    // The request carries no role, and the kind and role stay as they were.
    EXPECT_EQ(KindAndRole("anita"), "admin/super-admin");
}

TEST_F(ProfileTest, APasswordChangeEndsEveryOtherSession) {
    // A second session for ana, next to session_, to see which one survives.
    domain::Session other = s_->Auth->Login({"ana", "secreta"});
    // A wrong current password with an empty new one reports the empty one, so presence is checked
    // before the password is verified. The last two rows give the right current password, so only
    // the new one can be at fault.
    const std::vector<std::pair<domain::PasswordProfileData, std::string>> refusals = {
        {{"", "nueva"}, "missing-current-password 400 Falta al contraseña actual."},
        {{"mala", ""}, "missing-new-password 400 Falta la nueva contraseña."},
        {{"mala", "nueva"}, "wrong-password 400 La contraseña es incorrecta."},
        {{"secreta", std::string(73, 'n')},
         "password-too-long 400 La contraseña es demasiado larga (máximo 72 bytes)."},
        {{"secreta", std::string("nue\0va", 6)},
         "invalid-password 400 La contraseña no puede contener el carácter nulo."},
    };
    for (const auto& [data, want] : refusals) {
        EXPECT_EQ(ErrorOf([&] { s_->Profile->UpdatePassword({&admin_, session_.Token, data}); }), want);
    }
    EXPECT_EQ(ErrorOf([&] {
                  s_->Profile->UpdatePassword({nullptr, "", {"secreta", "nueva"}});
              }),
              "required-login 401 Inicio de sesión requerido.");

    // The token passed names the session to keep, so the user stays signed in where the change was
    // made.
    s_->Profile->UpdatePassword({&admin_, session_.Token, {"secreta", "nueva"}});
    EXPECT_EQ(s_->Auth->Authenticate(session_.Token).Id, admin_.Id);
    // Only the code is compared: "invalid-session" is 15 characters long, "wrong-password" 14.
    EXPECT_EQ(ErrorOf([&] { s_->Auth->Authenticate(other.Token); }).substr(0, 15), "invalid-session");
    EXPECT_EQ(ErrorOf([&] { s_->Auth->Login({"ana", "secreta"}); }).substr(0, 14), "wrong-password");

    // Accepting "nueva" as the current password shows that the first change was stored.
    s_->Profile->UpdatePassword({&admin_, "", {"nueva", "otra"}});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions"), 0) << "without a token every session ends";
}

}  // namespace
}  // namespace qv::service
