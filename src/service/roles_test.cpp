/*
 * Drives the roles service and the extension action guard against a test store, and compares each
 * refusal as one string of code, status and message. The service calls write roles, sections and
 * extension assignments; the fixture's helpers add extensions and users and read the tables back
 * with SQL, so what was stored is checked apart from what the service reports. Many inputs break
 * several rules at once, which pins the order of the checks as well as their results. Refused
 * calls are followed by row counts or reads showing that nothing was written.
 */
#include "service/roles.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "service/test_util.hpp"
#include "store/forwarding_store.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using Keys = std::vector<std::string>;

// Expected for a costs action without a caller and without a granted permission. The text names
// the background permission as a way in, as the one for sensitive reads does.
constexpr char kCostsRefusal[] =
    "caller-required 403 La lectura de costos por proveedor lleva costos del negocio y solo la atiende una "
    "persona cuyo rol tenga asignada la extensión, desde una vista de la extensión, o un evento o gancho con "
    "el permiso de leerla en segundo plano; esta llamada no viene de una vista (la hizo un evento o un "
    "gancho) y la extensión no tiene ese permiso.";
// Offers no background permission, unlike the costs and sensitive texts: a granted one does not
// open the exports group, as the guard's table shows with "exports.table".
constexpr char kExportsRefusal[] =
    "caller-required 403 Los reportes y las exportaciones llevan costos del negocio y solo los atiende una "
    "persona cuyo rol tenga asignada la extensión, desde una vista de la extensión; esta llamada no viene "
    "de una vista (la hizo un evento o un gancho).";
constexpr char kSensitiveRefusal[] =
    "caller-required 403 Esta lectura devuelve hechos sensibles del negocio y solo la atiende una persona "
    "cuyo rol tenga asignada la extensión, desde una vista de la extensión, o un evento o gancho con el "
    "permiso de leerla en segundo plano; esta llamada no viene de una vista (la hizo un evento o un gancho) "
    "y la extensión no tiene ese permiso.";
// One answer for three situations: a role without the extension, a user with no role, and a role
// id that no longer exists. The caller can't tell them apart.
constexpr char kNotAssigned[] =
    "insufficient-role 403 Esta acción necesita que la extensión esté asignada al rol de quien usa la vista.";

// Holds helpers for rows the roles service itself does not create, and for reading role tables
// without going through the code under test.
class RolesTest : public testing::ServiceTest {
protected:
    // The id serves as the name too, and the hash column gets 64 characters, the length of a
    // SHA-256 in hex. Extensions added here share that hash, so only the id tells them apart.
    void AddExtension(const std::string& id) {
        Exec(
            "INSERT INTO extensions (tenant_id, id, name, version, sdk, manifest, package_sha256, enabled, "
            "installed_at, updated_at) VALUES ('local', ?, ?, '1.0.0', 1, '{}', ?, 1, 0, 0)",
            {id, id, std::string(64, 'a')});
    }

    // The fourth value, "cashier", is the kind of user, not the role; the role comes last and may
    // be any id.
    void AddUser(const std::string& name, const std::string& roleId) {
        store_->Users()->Create(ctx_, {name, name, "hash", "cashier", roleId});
    }

    // Sorted by id, so the result doesn't depend on the order of assignment; a pair stored twice
    // would show up as a repeat.
    Keys RoleExtensions(const std::string& roleId) const {
        return Rows("SELECT extension_id FROM role_extensions WHERE role_id = ? ORDER BY extension_id",
                    {roleId});
    }

    // Ordered by rowid, which follows insertion, so the result shows the order in which the
    // sections were written and not merely which ones.
    Keys StoredSections(const std::string& roleId) const {
        return Rows("SELECT section FROM role_sections WHERE role_id = ? ORDER BY rowid", {roleId});
    }
};

TEST_F(RolesTest, InputRefusalsInCheckOrderBeforeAnyTransaction) {
    // Each "á" takes two bytes in UTF-8, so this is 60 characters in 120 bytes. It passes the
    // length check and fails only for lack of sections, which proves that the limit counts
    // characters; one more "á" makes 61 and is refused.
    const std::string sixty = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "á";
        return s;
    }();
    struct Case {
        std::string name;
        // An absent list and an empty one are separate inputs with the same refusal, role-empty.
        std::optional<Keys> sections;
        std::string want;
    };
    // The first rows pair a bad name with a bad section list, so the name must be judged first.
    // Section keys match exactly: "Dashboard" fails for its capital and "dashboard " for its
    // trailing space. The message names the first unknown key, so "bogus" at the end of the list
    // goes unmentioned.
    const std::vector<Case> cases = {
        {" \t\u00a0 ", Keys{"bogus"}, "missing-role-name 400 Falta el nombre del rol."},
        {sixty + "á", Keys{"bogus"},
         "role-name-too-long 400 El nombre del rol debe tener como máximo 60 caracteres."},
        {sixty, Keys{}, "role-empty 400 El rol debe tener al menos una sección."},
        {"Caja", std::nullopt, "role-empty 400 El rol debe tener al menos una sección."},
        {"Caja", Keys{"checkout", "Dashboard", "bogus"},
         "unknown-section 400 Sección desconocida: Dashboard."},
        {"Caja", Keys{"dashboard", "dashboard ", "bogus"},
         "unknown-section 400 Sección desconocida: dashboard ."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { s_->Roles->Create({c.name, c.sections}); }), c.want) << c.name;
        // No role "cashier" exists yet, since the table is still empty. Getting the input's
        // refusal and not role-not-found shows that the input is judged before the lookup.
        EXPECT_EQ(ErrorOf([&] { s_->Roles->Update("cashier", {c.name, c.sections}); }), c.want) << c.name;
    }
    // Not even the factory roles were made: nothing ran in a transaction.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), 0);
}

TEST_F(RolesTest, SectionsAreDedupedAndCanonicallyOrdered) {
    // The padding around the name is trimmed, and the second "checkout" is dropped before the keys
    // are sorted into catalogue order.
    const std::string id =
        s_->Roles->Create({"  Encargado  ", Keys{"checkout", "kits", "dashboard", "checkout"}});
    EXPECT_EQ(Rows("SELECT name FROM roles WHERE id = ?", {id}), Keys{"Encargado"});
    EXPECT_EQ(StoredSections(id), (Keys{"dashboard", "kits", "checkout"}));

    // "zzz" stays ahead of "aaa": keys outside the catalogue move to the front but keep their
    // relative order, so sorting them by name would break this.
    Keys keys = {"checkout", "zzz", "dashboard", "aaa"};
    orderRoleSections(keys);
    EXPECT_EQ(keys, (Keys{"zzz", "aaa", "dashboard", "checkout"}));
}

TEST_F(RolesTest, ListMakesFactoryRolesAndCountsHolders) {
    // The store starts without roles, so this call has to create the two it returns.
    std::vector<domain::Role> roles = s_->Roles->List();
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(roles[0].Id, "super-admin");
    EXPECT_EQ(roles[0].Name, "Super admin");
    EXPECT_TRUE(roles[0].SuperAdmin);
    // The role that grants everything lists no sections and no extensions. Code that reads those
    // lists must look at the SuperAdmin flag first, or it would take the role for one without
    // access.
    EXPECT_EQ(roles[0].Sections, Keys{});
    EXPECT_EQ(roles[0].Extensions, Keys{});
    EXPECT_EQ(roles[1].Name, "Cajero");
    EXPECT_EQ(roles[1].Sections, Keys{"checkout"});
    EXPECT_EQ(roles[1].UserCount, 0);

    AddUser("caja1", "cashier");
    AddUser("caja2", "cashier");
    // Stored out of canonical order behind the module's back.
    const std::string beta = store_->Roles()->Create(ctx_, "beta", {"checkout", "dashboard"});
    // Created through the repository, so neither the service's checks nor its sorting have touched
    // this role.
    store_->Roles()->Create(ctx_, "Alfa", {"users"});
    roles = s_->Roles->List();
    std::vector<std::string> names;
    for (const domain::Role& r : roles) names.push_back(r.Name);
    // After "Super admin" the names sort without regard to case. A plain byte comparison would put
    // "Cajero" before "beta", as capitals come before small letters.
    EXPECT_EQ(names, (Keys{"Super admin", "Alfa", "beta", "Cajero"}));
    EXPECT_EQ(roles[2].Id, beta);
    EXPECT_EQ(roles[2].Sections, (Keys{"dashboard", "checkout"}));
    EXPECT_EQ(roles[3].UserCount, 2);
}

TEST_F(RolesTest, NamesAreUniqueUnderCaseFolding) {
    const std::string gerente = s_->Roles->Create({"Gerente", Keys{"users"}});
    const std::string nandu = s_->Roles->Create({"Ñandú", Keys{"users"}});
    const std::string taken = "role-name-taken 409 Ya existe un rol con ese nombre.";
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Create({"GERENTE", Keys{"users"}}); }), taken);
    // Beyond ASCII: the database's index alone would let this one in.
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Create({"ñANDÚ", Keys{"users"}}); }), taken);
    // The factory name is taken although this test has not called List.
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Create({"super ADMIN", Keys{"users"}}); }), taken);
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Update(gerente, {"ñandú", Keys{"users"}}); }), taken);

    // The new name differs from the role's own only in case. The uniqueness check skips the role
    // being updated; without that, a role could not be respelled or saved under its current name.
    // The sections are replaced as a whole, so "users" is gone afterwards.
    s_->Roles->Update(nandu, {"ÑANDÚ", Keys{"history", "dashboard"}});
    EXPECT_EQ(Rows("SELECT name FROM roles WHERE id = ?", {nandu}), Keys{"ÑANDÚ"});
    EXPECT_EQ(StoredSections(nandu), (Keys{"dashboard", "history"}));
}

TEST_F(RolesTest, OperationRefusalsInCheckOrder) {
    // Protected before anything is read: no factory role gets made.
    EXPECT_EQ(ErrorOf([&] {
                  // The empty name and absent sections would be refused on their own; the
                  // protection check has to come before them.
                  s_->Roles->Update("super-admin", {"", std::nullopt});
              }),
              "role-protected 403 El rol Super admin está protegido.");
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Delete("super-admin"); }),
              "role-protected 403 El rol Super admin está protegido.");
    EXPECT_EQ(ErrorOf([&] { s_->Roles->SetExtensions("super-admin", {"nope"}); }),
              "role-protected 403 El rol Super admin está protegido.");
    EXPECT_EQ(ErrorOf([&] {
                  // Neither the missing extension nor the missing role "x" is reported, so the
                  // whole list is searched for the protected role first. The status is 400 here
                  // and 403 above: the protected role is an entry in the list, not the role the
                  // call addresses.
                  s_->Roles->SetExtensionRoles("nope", {"x", "super-admin"});
              }),
              "role-protected 400 El rol Super admin está protegido.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles"), 0);

    s_->Roles->List();
    AddExtension("ext-a");
    const std::string taken = s_->Roles->Create({"Ventas", Keys{"checkout"}});
    struct Case {
        const char* name;
        std::function<void()> op;
        std::string want;
    };
    // A missing id gives 404 when it is the target of the call and 400 when it is an entry in the
    // list passed along.
    const std::vector<Case> cases = {
        {"update: name check before the lookup",
         [&] {
             // Both faults are present, a taken name and a missing id, and the name wins.
             s_->Roles->Update("nope", {"ventas", Keys{"users"}});
         },
         "role-name-taken 409 Ya existe un rol con ese nombre."},
        {"update: missing role",
         [&] {
             s_->Roles->Update("nope", {"Otro", Keys{"users"}});
         },
         "role-not-found 404 El rol no existe."},
        {"delete: missing role", [&] { s_->Roles->Delete("nope"); }, "role-not-found 404 El rol no existe."},
        {"extensions: missing role", [&] { s_->Roles->SetExtensions("nope", {"ext-a"}); },
         "role-not-found 404 El rol no existe."},
        {"extensions: missing extension",
         [&] {
             // The valid "ext-a" comes first, so a call that wrote entries while checking them
             // would leave a row behind for the count after the loop to find.
             s_->Roles->SetExtensions(taken, {"ext-a", "nope"});
         },
         "extension-not-found 400 La extensión no existe."},
        {"roles of a missing extension", [&] { s_->Roles->ExtensionRoles("nope"); },
         "extension-not-found 404 La extensión no existe."},
        {"set roles: extension before roles", [&] { s_->Roles->SetExtensionRoles("nope", {"missing"}); },
         "extension-not-found 404 La extensión no existe."},
        {"set roles: missing role",
         [&] {
             s_->Roles->SetExtensionRoles("ext-a", {taken, "missing"});
         },
         "role-not-found 400 El rol no existe."},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.op), c.want) << c.name;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM role_extensions"), 0);
}

TEST_F(RolesTest, DeleteWaitsForHoldersAndTakesAssignmentsAlong) {
    AddExtension("ext-a");
    const std::string role = s_->Roles->Create({"Bodega", Keys{"products"}});
    s_->Roles->SetExtensions(role, {"ext-a"});
    AddUser("luis", role);
    EXPECT_EQ(ErrorOf([&] { s_->Roles->Delete(role); }),
              "role-in-use 409 El rol está asignado a uno o más usuarios.");

    // Moves the only holder to another role, which is what frees this one for deletion.
    Exec("UPDATE users SET role_id = 'cashier' WHERE user_name = 'luis'");
    s_->Roles->Delete(role);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles WHERE id = ?", {role}), 0);
    // Assignments and sections must go with the role, or rows would be left pointing at an id that
    // no longer exists.
    EXPECT_EQ(RoleExtensions(role), Keys{});
    EXPECT_EQ(StoredSections(role), Keys{});
    // The factory cashier role goes like any other once nobody holds it.
    Exec("DELETE FROM users");
    s_->Roles->Delete("cashier");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM roles WHERE id = 'cashier'"), 0);
}

TEST_F(RolesTest, ExtensionAssignmentsReplaceInBothDirections) {
    AddExtension("ext-a");
    AddExtension("ext-b");
    s_->Roles->List();
    const std::string role = s_->Roles->Create({"Bodega", Keys{"products"}});

    // The repeated "ext-b" is stored once.
    s_->Roles->SetExtensions(role, {"ext-b", "ext-a", "ext-b"});
    EXPECT_EQ(RoleExtensions(role), (Keys{"ext-a", "ext-b"}));
    EXPECT_EQ(ErrorOf([&] {
                  // Had the failed call replaced anything, "ext-b" would be missing from the next
                  // read. A refused replacement leaves the earlier assignments whole.
                  s_->Roles->SetExtensions(role, {"ext-a", "gone"});
              }),
              "extension-not-found 400 La extensión no existe.");
    EXPECT_EQ(RoleExtensions(role), (Keys{"ext-a", "ext-b"}));

    // Writes the same assignments from the extension's side. The role already holds "ext-a" from
    // above, so naming it again must not fail or store a second row.
    s_->Roles->SetExtensionRoles("ext-a", {"cashier", role});
    // Ids ascending: a version-7 id sorts before "cashier".
    EXPECT_EQ(s_->Roles->ExtensionRoles("ext-a"), (Keys{role, "cashier"}));
    EXPECT_EQ(ErrorOf([&] { s_->Roles->SetExtensionRoles("ext-a", {"gone"}); }),
              "role-not-found 400 El rol no existe.");
    EXPECT_EQ(s_->Roles->ExtensionRoles("ext-a"), (Keys{role, "cashier"}));

    // An empty list is valid and clears the assignments; it is not treated as missing input.
    s_->Roles->SetExtensionRoles("ext-a", {});
    EXPECT_EQ(s_->Roles->ExtensionRoles("ext-a"), Keys{});
    s_->Roles->SetExtensions(role, {});
    EXPECT_EQ(RoleExtensions(role), Keys{});
}

// A store whose role reads fail, for the guard's internal error.
class brokenRoles final : public store::ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;
    // Throws as soon as the repository is asked for, with a plain error that has no code or status
    // of its own. The guard must turn it into internal-error, and this text must not reach the
    // caller.
    std::unique_ptr<store::RoleRepo> Roles() override { throw base::Errorf("disco dañado"); }
};

TEST_F(RolesTest, GuardInOrder) {
    AddExtension("ext-a");
    s_->Roles->List();
    const std::string assignedRole = s_->Roles->Create({"Con extensión", Keys{"checkout"}});
    s_->Roles->SetExtensions(assignedRole, {"ext-a"});
    // These users exist only in memory. The guard takes the role id from the object it is given
    // and reads just the role from the store.
    const domain::User cashier{.Id = "u1", .Kind = "cashier", .RoleId = "cashier"};
    const domain::User holder{.Id = "u2", .Kind = "cashier", .RoleId = assignedRole};
    const domain::User admin{.Id = "u3", .IsAdmin = true, .Kind = "admin", .RoleId = "super-admin"};
    const domain::User noRole{.Id = "u4", .Kind = "cashier"};
    const domain::User roleGone{.Id = "u5", .Kind = "cashier", .RoleId = "gone"};

    auto ext = [](std::vector<domain::ExtensionPermission> perms) {
        domain::Extension e;
        e.Id = "ext-a";
        e.Permissions = std::move(perms);
        return e;
    };
    const domain::Extension none = ext({});
    // The two flags read true, false for a granted permission; false, true for one still pending;
    // and false, false for a refused one. Only the first lets an action run without a person.
    const domain::Extension granted = ext(
        {{"background", "cash.sessions.list", true, false}, {"background", "exports.table", true, false}});
    const domain::Extension pending = ext({{"background", "cash.sessions.list", false, true}});
    const domain::Extension refused = ext({{"background", "products.costs.list", false, false}});
    brokenRoles broken(*store_);

    // Each case picks its own store, so that the failing one can also show when no role is read.
    struct Case {
        const char* name;
        store::Store* st;
        const domain::User* caller;
        const domain::Extension* extension;
        const char* action;
        std::string want;  // "background", "person" or the refusal
    };
    // The first case passes on the failing store, so an unguarded action is let through before any
    // role lookup. Permissions count per action: the one for "cash.sessions.list" does not cover
    // "cash.movements.list". "exports.table" is refused without a caller even though its
    // permission is granted, while a person whose role has the extension may run "exports.export".
    const std::vector<Case> cases = {
        {"unguarded action", &broken, nullptr, &none, "products.list", "person"},
        {"not assigned to the role", store_.get(), &cashier, &granted, "sales.costs.list", kNotAssigned},
        {"unguarded for the same person", store_.get(), &cashier, &none, "products.list", "person"},
        {"assigned to the role", store_.get(), &holder, &none, "exports.export", "person"},
        {"assigned to the role, a sensitive read", store_.get(), &holder, &none, "cash.movements.list",
         "person"},
        {"administrator, never assigned", store_.get(), &admin, &none, "stock.layers.list", "person"},
        {"no role", store_.get(), &noRole, &none, "sales.costs.list", kNotAssigned},
        {"role gone", store_.get(), &roleGone, &none, "sales.costs.list", kNotAssigned},
        {"role unreadable", &broken, &holder, &none, "sales.costs.list",
         "internal-error 500 No se pudo consultar la asignación de la extensión."},
        {"background read granted", store_.get(), nullptr, &granted, "cash.sessions.list", "background"},
        {"background read pending", store_.get(), nullptr, &pending, "cash.sessions.list", kSensitiveRefusal},
        {"background read of another action", store_.get(), nullptr, &granted, "cash.movements.list",
         kSensitiveRefusal},
        {"exports never in the background", store_.get(), nullptr, &granted, "exports.table",
         kExportsRefusal},
        {"cost read refused", store_.get(), nullptr, &refused, "products.costs.list", kCostsRefusal},
    };
    for (const Case& c : cases) {
        std::string got;
        // An empty error means the guard returned, and then its result is compared; otherwise the
        // refusal takes its place, so one expected string covers both outcomes.
        const std::string err = ErrorOf([&] {
            got = roleGuard(ctx_, *c.st, c.caller, *c.extension, c.action) ? "background" : "person";
        });
        EXPECT_EQ(err.empty() ? got : err, c.want) << c.name;
    }
}

}  // namespace
}  // namespace qv::service
