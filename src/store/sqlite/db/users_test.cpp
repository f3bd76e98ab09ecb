/*
 * Runs the user, session and role statements against a database and checks the rows, change
 * counts, errors and query plans they give. Two fixtures seed tenant "local" before each test, one
 * with users and one with roles and extensions, and tests add rows of other tenants to show that a
 * statement stays inside the tenant it is given. Statements are reached through q() with the
 * shared ctx_, while raw SQL helpers set up or read what the statements under test don't cover.
 * Guarded changes report a refusal as 0 changed rows, whereas broken constraints throw.
 */
#include "store/sqlite/db/users.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/sqlite/db/statement_test_util.hpp"

namespace qv::store::sqlite::db {
namespace {

using testing::FailsUnmapped;
using testing::FailsWith;
using testing::MainDBTest;

// Two people and the system user of tenant "local".
class UsersTable : public MainDBTest {
protected:
    // The base SetUp must run first because q() is used right after it. Arguments are positional:
    // CreateUser takes kind and role before the creation time, while the User rows compared below
    // hold the time before kind and role. Many tests rely on these exact values, such as hash "h2"
    // and time 20 for u-beto.
    void SetUp() override {
        MainDBTest::SetUp();
        q().CreateUser(ctx_, {"u-ana", "local", "ana", "Ana Pérez", "h1", "admin", "super-admin", 10});
        q().CreateUser(ctx_, {"u-beto", "local", "beto", "Beto Ruiz", "h2", "cashier", "cashier", 20});
        q().EnsureSystemUser(ctx_, {"u-sys", "local", "__system__", "Sistema", 5});
    }

    // Looks only in tenant "local" and throws ErrNotFound when the id is gone, which the deletion
    // check relies on.
    User Get(const std::string& id) { return q().GetUser(ctx_, {"local", id}); }
};

// A user carries two keys, a name key and a shape key, and the lookup returns a row when either
// one matches.
TEST_F(UsersTable, UsersAreFoundByEitherNameKeyThroughItsIndex) {
    // The last two values are the name key and the shape key. u-jefa and u-beto end up sharing
    // name key "k:jefa" but not the shape key, so the lookups below can tell which key matched.
    q().CreateUser(ctx_,
                   {"u-jefa", "local", "jefa", "Jefa", "h3", "cashier", "cashier", 30, "k:jefa", "k:jefa"});
    EXPECT_EQ(q().UpdateUserProfile(ctx_, {"JEFA", "Beto Ruiz", "local", "u-beto", "k:jefa", "k:JEFA"}), 1);
    // u-ana was created without keys, so without this update she would also turn up in the stale
    // list further down.
    EXPECT_EQ(q().UpdateUser(
                  ctx_, {"Ana", "Ana Pérez", "admin", "local", "u-ana", "super-admin", "k:ana", "k:Ana"}),
              1);
    // Both keys are passed on each lookup. "k:x" belongs to no row, so using it for one key proves
    // that the other key alone found the user.
    const auto found = [&](const std::string& tenant, const std::string& nameKey,
                           const std::string& shapeKey) {
        std::vector<std::string> ids;
        for (const User& u : q().ListUsersByNameKeys(ctx_, {tenant, nameKey, shapeKey})) ids.push_back(u.ID);
        return ids;
    };
    EXPECT_EQ(found("local", "k:jefa", "k:x"), (std::vector<std::string>{"u-beto", "u-jefa"}));
    EXPECT_EQ(found("local", "k:x", "k:JEFA"), (std::vector<std::string>{"u-beto"}));
    EXPECT_EQ(found("local", "k:ana", "k:Ana"), (std::vector<std::string>{"u-ana"}));
    // Both keys exist in "local", so an empty result here can only come from the tenant condition.
    EXPECT_TRUE(found("other", "k:jefa", "k:JEFA").empty());
    // One plan has to name both indexes, each searched by tenant and key together, so neither half
    // of the lookup falls back to reading the whole table.
    const std::string plan = PlanOf([&](const Queries& s) {
        s.ListUsersByNameKeys(ctx_, {"local", "k:jefa", "k:x"});
    });
    EXPECT_THAT(plan, ::testing::HasSubstr("USING INDEX users_name_key (tenant_id=? AND name_key=?)"));
    EXPECT_THAT(plan, ::testing::HasSubstr("USING INDEX users_shape_key (tenant_id=? AND shape_key=?)"));

    // Without keys (the system user) or with ones of other data.
    q().CreateUser(
        ctx_, {"u-old", "local", "vieja", "Vieja", "h4", "cashier", "cashier", 40, "j:vieja", "j:vieja"});
    // A row is stale when its keys don't start with the given prefix or are absent. u-ana, u-beto
    // and u-jefa have "k:" keys by now and stay out, u-old has "j:" keys and u-sys has none.
    std::vector<std::string> stale;
    for (const StaleUserNameKeyRow& r : q().ListStaleUserNameKeys(ctx_, "k:")) stale.push_back(r.ID);
    EXPECT_EQ(stale, (std::vector<std::string>{"u-old", "u-sys"}));
    // Once u-old has "k:" keys only u-sys is left, hence the count of 1 on the next check.
    EXPECT_EQ(q().SetUserNameKeys(ctx_, {"k:vieja", "k:vieja", "u-old"}), 1);
    EXPECT_EQ(q().ListStaleUserNameKeys(ctx_, "k:").size(), 1u);
    EXPECT_EQ(found("local", "k:x", "k:vieja"), (std::vector<std::string>{"u-old"}));
}

TEST_F(UsersTable, TheSystemUserIsWrittenOnceAndFoundOnlyByItsOwnReads) {
    // A second ensure neither throws nor overwrites: the row from SetUp, with id u-sys and time 5,
    // must survive both calls.
    q().EnsureSystemUser(ctx_, {"u-sys2", "local", "__system__", "Sistema", 6});
    q().EnsureSystemUser(ctx_,
                         {"u-sys3", "local", "otro", "Sistema", 7});  // one per tenant, whatever its name
    EXPECT_EQ(q().CountUsersByKind(ctx_, {"local", "system"}), 1);
    // The system user has an empty hash, no role and the kind "system", none of which the ensure
    // call passes in.
    EXPECT_EQ(q().GetSystemUser(ctx_, "local"),
              (User{"u-sys", "local", "__system__", "Sistema", "", 5, "system", std::nullopt}));
    EXPECT_EQ(q().GetUserByUserName(ctx_, {"local", "__system__"}).ID, "u-sys");
    EXPECT_EQ(Get("u-sys").Kind, "system");

    // Reads by id and by user name do return the system user, but ListUsers leaves it out, so code
    // that walks the list sees people only.
    std::vector<std::string> listed;
    for (const User& u : q().ListUsers(ctx_, "local")) listed.push_back(u.ID);
    EXPECT_EQ(listed, (std::vector<std::string>{"u-ana", "u-beto"}));
    EXPECT_EQ(q().CountUsersByKind(ctx_, {"local", "cashier"}), 1);
    EXPECT_EQ(q().CountUsersByKind(ctx_, {"other", "admin"}), 0);
}

// A person already using the reserved name makes the ensure write nothing, and it does so without
// an error. A caller learns of it only when GetSystemUser then throws ErrNotFound.
TEST_F(UsersTable, ThePersonHoldingTheSystemNameKeepsEnsureFromWriting) {
    q().CreateUser(ctx_, {"u-x", "other", "__system__", "Impostor", "h", "admin", "super-admin", 1});
    q().EnsureSystemUser(ctx_, {"u-sys-other", "other", "__system__", "Sistema", 2});
    EXPECT_TRUE(FailsWith([&] { q().GetSystemUser(ctx_, "other"); }, ErrNotFound));
    EXPECT_EQ(q().GetUser(ctx_, {"other", "u-x"}).Kind, "admin");
}

TEST_F(UsersTable, GuardedChangesRefuseTheSystemUserAndOtherTenants) {
    // The whole row is kept for comparison, so a refused change that still altered some field
    // would show up.
    const User before = Get("u-sys");
    EXPECT_EQ(q().DeleteUser(ctx_, {"local", "u-sys"}), 0);
    // UpdateUser takes user name, display name, kind, tenant, id and role in that order, with the
    // optional keys last. The new values come before the tenant and id that select the row, except
    // for the role.
    EXPECT_EQ(q().UpdateUser(ctx_, {"x", "X", "admin", "local", "u-sys", "super-admin"}), 0);
    EXPECT_EQ(q().UpdateUserHash(ctx_, {"h", "local", "u-sys"}), 0);
    EXPECT_EQ(q().UpdateUserProfile(ctx_, {"x", "X", "local", "u-sys"}), 0);
    EXPECT_EQ(Get("u-sys"), before);

    // Nobody becomes the system user.
    EXPECT_EQ(q().UpdateUser(ctx_, {"beto", "Beto", "system", "local", "u-beto", std::nullopt}), 0);
    EXPECT_EQ(Get("u-beto").Kind, "cashier");

    // Another tenant's id changes nothing.
    EXPECT_EQ(q().UpdateUser(ctx_, {"b", "B", "admin", "other", "u-beto", "x"}), 0);
    EXPECT_EQ(q().UpdateUserHash(ctx_, {"h", "other", "u-beto"}), 0);
    EXPECT_EQ(q().UpdateUserProfile(ctx_, {"b", "B", "other", "u-beto"}), 0);
    EXPECT_EQ(q().DeleteUser(ctx_, {"other", "u-beto"}), 0);

    // With the right tenant the same statements do apply. The null role clears the old one, while
    // hash "h2" and creation time 20 are left as they were.
    EXPECT_EQ(q().UpdateUser(ctx_, {"roberto", "Roberto", "admin", "local", "u-beto", std::nullopt}), 1);
    EXPECT_EQ(Get("u-beto"),
              (User{"u-beto", "local", "roberto", "Roberto", "h2", 20, "admin", std::nullopt}));
    EXPECT_EQ(q().UpdateUserHash(ctx_, {"h3", "local", "u-beto"}), 1);
    // A profile update changes the names only: kind "admin" and the hash "h3" set just before must
    // remain.
    EXPECT_EQ(q().UpdateUserProfile(ctx_, {"rob", "Rob", "local", "u-beto"}), 1);
    EXPECT_EQ(Get("u-beto"), (User{"u-beto", "local", "rob", "Rob", "h3", 20, "admin", std::nullopt}));
    EXPECT_EQ(q().DeleteUser(ctx_, {"local", "u-beto"}), 1);
    EXPECT_TRUE(FailsWith([&] { Get("u-beto"); }, ErrNotFound));
}

TEST_F(UsersTable, NamesAreUniquePerTenantByteForByteAndListedInByteOrder) {
    // "Ana" beside the seeded "ana" is accepted because case counts, and the third user may reuse
    // "ana" because names are unique within a tenant only.
    q().CreateUser(ctx_, {"u-ana2", "local", "Ana", "Ana", "h", "cashier", "cashier", 30});
    q().CreateUser(ctx_, {"u-zoe", "local", "Zoe", "Zoe", "h", "cashier", "cashier", 40});
    q().CreateUser(ctx_, {"u-ana-o", "other", "ana", "Ana", "h", "admin", "super-admin", 50});
    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreateUser(ctx_, {"u-dup", "local", "ana", "", "h", "admin", "x", 1});
        },
        ErrConflict));
    // The user name "k" is free, so this refusal is not a name conflict and is expected as an
    // unmapped error instead.
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateUser(ctx_, {"u-k", "local", "k", "", "h", "boss", "x", 1}); }));

    std::vector<std::string> names;
    for (const User& u : q().ListUsers(ctx_, "local")) names.push_back(u.UserName);
    // Byte order puts capitals before small letters: "A" is 65, "Z" is 90, "a" is 97 and "b" is
    // 98, so "Zoe" comes before "ana".
    EXPECT_EQ(names, (std::vector<std::string>{"Ana", "Zoe", "ana", "beto"}));
    EXPECT_EQ(q().GetUserByUserName(ctx_, {"local", "Ana"}).ID, "u-ana2");
    EXPECT_TRUE(FailsWith([&] { q().GetUserByUserName(ctx_, {"local", "ANA"}); }, ErrNotFound));
}

TEST_F(UsersTable, DeletingAUserTakesItsPreferencesButNotWhatRecordsNameIt) {
    // One row goes into each of four tables, all for u-beto. As nothing else is in them, a count
    // of 0 after the deletion proves that his rows went with him.
    q().CreateSession(ctx_, {"tok", "local", "u-beto", 1, 100});
    q().UpsertUserShortcut(ctx_, {"local", "u-beto", "pay", "F5"});
    q().UpsertUserTour(ctx_, {"local", "u-beto", "welcome", "completed", 1, 1});
    EXPECT_EQ(q().InsertDashboardLayout(ctx_, {"local", "u-beto", R"({"v":1})", 1}), 1);
    EXPECT_EQ(q().DeleteUser(ctx_, {"local", "u-beto"}), 1);
    for (const char* table : {"sessions", "user_shortcuts", "user_tours", "dashboard_layouts"}) {
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }

    // A cash session is a record rather than a preference, so it blocks the deletion of the user
    // it names. The failed delete must leave u-ana in place.
    Exec(
        "INSERT INTO cash_sessions (id, tenant_id, user_id, opened_at, opening_cents) VALUES ('c', 'local', "
        "'u-ana', 1, 0)");
    EXPECT_TRUE(FailsWith([&] { q().DeleteUser(ctx_, {"local", "u-ana"}); }, ErrForeignKeyViolation));
    EXPECT_EQ(Get("u-ana").ID, "u-ana");
}

TEST_F(UsersTable, SessionsAuthenticateUntilTheMillisecondTheyExpire) {
    // The last two values are the creation and expiry times. The expiries lie one millisecond
    // apart to test both sides of the limit.
    q().CreateSession(ctx_, {"h-end", "local", "u-ana", 0, 1000});
    q().CreateSession(ctx_, {"h-later", "local", "u-beto", 0, 1001});

    // A session is good while now is less than its expiry: with expiry 1000 it works at 999 and
    // fails at 1000, while expiry 1001 still works at 1000.
    EXPECT_EQ(q().GetSessionUser(ctx_, {"local", "h-end", 999}),
              (GetSessionUserRow{"u-ana", "ana", "Ana Pérez", "admin", "super-admin"}));
    EXPECT_TRUE(FailsWith([&] { q().GetSessionUser(ctx_, {"local", "h-end", 1000}); }, ErrNotFound));
    EXPECT_EQ(q().GetSessionUser(ctx_, {"local", "h-later", 1000}).ID, "u-beto");
    EXPECT_TRUE(FailsWith([&] { q().GetSessionUser(ctx_, {"other", "h-later", 0}); }, ErrNotFound));

    q().DeleteExpiredSessions(ctx_, {"other", 5000});  // another tenant's purge
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions"), 2);
    // The purge uses the same limit as the read. At 1000 it removes expiry 1000 and keeps 1001, so
    // it never takes a session that would still authenticate.
    q().DeleteExpiredSessions(ctx_, {"local", 1000});
    EXPECT_EQ(Rows("SELECT token_hash FROM sessions"), (std::vector<std::string>{"h-later"}));
}

TEST_F(UsersTable, SessionsEndByLogoutOrAllButOne) {
    for (const char* h : {"a1", "a2", "a3"}) q().CreateSession(ctx_, {h, "local", "u-ana", 0, 100});
    q().CreateSession(ctx_, {"b1", "local", "u-beto", 0, 100});
    // A token hash can be stored once, and its user must exist. Neither failed insert may leave a
    // row, which the count of 4 below confirms.
    EXPECT_TRUE(FailsWith([&] { q().CreateSession(ctx_, {"a1", "local", "u-ana", 0, 100}); }, ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().CreateSession(ctx_, {"n", "local", "u-none", 0, 100});
        },
        ErrForeignKeyViolation));

    // Ending an unknown session, or one of another tenant, changes nothing and raises no error.
    q().DeleteSession(ctx_, {"local", "unknown"});
    q().DeleteSession(ctx_, {"other", "a1"});
    EXPECT_EQ(Int("SELECT COUNT(*) FROM sessions"), 4);

    // Removes a1 and a3 but spares a2, the hash given. b1 stays because it belongs to another
    // user.
    q().DeleteUserSessionsExcept(ctx_, {"local", "u-ana", "a2"});
    auto hashes = [&] { return Rows("SELECT token_hash FROM sessions ORDER BY 1"); };
    EXPECT_EQ(hashes(), (std::vector<std::string>{"a2", "b1"}));
    // When the spared hash matches none of the user's sessions, all of them end.
    q().DeleteUserSessionsExcept(ctx_, {"local", "u-ana", ""});
    EXPECT_EQ(hashes(), (std::vector<std::string>{"b1"}));
    EXPECT_EQ(q().GetSession(ctx_, {"local", "b1"}), (GetSessionRow{"b1", "u-beto", 0, 100}));
    EXPECT_TRUE(FailsWith([&] { q().GetSession(ctx_, {"other", "b1"}); }, ErrNotFound));
    q().DeleteSession(ctx_, {"local", "b1"});
    EXPECT_TRUE(hashes().empty());

    q().CreateSession(ctx_, {"c1", "local", "u-ana", 0, 100});
    q().CreateSession(ctx_, {"c2", "local", "u-beto", 0, 100});
    // This form takes a tenant alone and ends the sessions of all its users.
    q().DeleteSessions(ctx_, {"other"});
    EXPECT_EQ(hashes(), (std::vector<std::string>{"c1", "c2"}));
    q().DeleteSessions(ctx_, {"local"});
    EXPECT_TRUE(hashes().empty());
}

TEST_F(UsersTable, CountByRoleLeavesOutTheSystemUserAndANullRole) {
    // Raw SQL is needed because UpdateUser refuses to change the system user. With the role set,
    // only its kind can keep it out of the count.
    Exec("UPDATE users SET role_id = 'cashier' WHERE id = 'u-sys'");
    q().CreateUser(ctx_, {"u-c2", "local", "carla", "Carla", "h", "cashier", "cashier", 1});
    q().CreateUser(ctx_, {"u-n", "local", "nadie", "Nadie", "h", "cashier", std::nullopt, 1});
    // The two counted are u-beto and u-c2. u-n has kind "cashier" but no role, which shows that
    // the count goes by role and not by kind.
    EXPECT_EQ(q().CountUsersByRole(ctx_, {"local", "cashier"}), 2);
    // u-n does have a null role, yet the result is 0, since in SQL a comparison with NULL is never
    // true.
    EXPECT_EQ(q().CountUsersByRole(ctx_, {"local", std::nullopt}), 0);
    EXPECT_EQ(q().CountUsersByRole(ctx_, {"other", "cashier"}), 0);
}

TEST_F(UsersTable, StatementsUseTheIndexesMadeForThem) {
    // Only the plan is checked here, so the arguments need not match stored rows. Renaming an
    // index breaks these checks even when the statement stays fast.
    EXPECT_NE(PlanOf([&](const Queries& s) { s.GetSystemUser(ctx_, "local"); }).find("INDEX users_system"),
              std::string::npos);
    EXPECT_NE(PlanOf([&](const Queries& s) {
                  s.DeleteExpiredSessions(ctx_, {"local", 1});
              }).find("INDEX sessions_expires"),
              std::string::npos);
    EXPECT_NE(PlanOf([&](const Queries& s) {
                  s.DeleteUserSessionsExcept(ctx_, {"local", "u", ""});
              }).find("INDEX sessions_user"),
              std::string::npos);
}

// The two fixed roles of "local", one more role, and an installed extension.
class RolesTables : public MainDBTest {
protected:
    // Roles take tenant, id, name, creation time and update time. Tests count on exactly three
    // roles and on "checkout" being the only section granted at the start.
    void SetUp() override {
        MainDBTest::SetUp();
        q().EnsureRole(ctx_, {"local", "super-admin", "Super admin", 1, 1});
        q().EnsureRole(ctx_, {"local", "cashier", "Cajero", 1, 1});
        q().AddRoleSection(ctx_, {"local", "cashier", "checkout"});
        q().CreateRole(ctx_, {"local", "r-alm", "almacén", 2, 2});
        // Assigning an extension to a role fails unless the extension row exists, so two are
        // inserted directly, each with its own 64-character package hash.
        Exec(R"(INSERT INTO extensions (tenant_id, id, name, version, sdk, manifest, package_sha256, enabled,
                installed_at, updated_at) VALUES ('local', 'ext-a', 'A', '1.0.0', 1, '{}', ?, 1, 1, 1),
                ('local', 'ext-b', 'B', '1.0.0', 1, '{}', ?, 1, 1, 1))",
             {std::string(64, 'a'), std::string(64, 'b')});
    }

    // Keeps the order in which ListRoles returns the roles, so comparing the result also checks
    // the sorting.
    std::vector<std::string> RoleIDs() {
        std::vector<std::string> ids;
        for (const Role& r : q().ListRoles(ctx_, "local")) ids.push_back(r.ID);
        return ids;
    }
};

TEST_F(RolesTables, EnsuringAgainChangesNothingAndNamesAreUniqueIgnoringCase) {
    // Ensuring skips silently in both cases: the first id already exists, and the second name
    // equals "Cajero" once case is ignored. The count therefore stays at 3.
    q().EnsureRole(ctx_, {"local", "super-admin", "Otro nombre", 9, 9});
    q().EnsureRole(ctx_, {"local", "r-new", "CAJERO", 9, 9});
    EXPECT_EQ(q().CountRoles(ctx_, "local"), 3);
    EXPECT_EQ(q().GetRole(ctx_, {"local", "super-admin"}),
              (Role{"local", "super-admin", "Super admin", 1, 1}));

    // Only ASCII letters are folded: "É" and "é" stay different.
    q().CreateRole(ctx_, {"local", "r-x", "ALMACÉN", 1, 1});
    // Unlike EnsureRole, CreateRole throws when the name or the id is taken. The next call has a
    // free name, so there it is the id that conflicts.
    EXPECT_TRUE(FailsWith([&] { q().CreateRole(ctx_, {"local", "r-y", "CaJeRo", 1, 1}); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { q().CreateRole(ctx_, {"local", "cashier", "Caja 2", 1, 1}); }, ErrConflict));
    // A name made only of spaces and an empty id are both refused, but not as conflicts.
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateRole(ctx_, {"local", "r-z", "   ", 1, 1}); }));
    EXPECT_TRUE(FailsUnmapped([&] { q().CreateRole(ctx_, {"local", "", "Vacía", 1, 1}); }));
    q().CreateRole(ctx_, {"other", "r-y", "Cajero", 1, 1});  // another tenant's names are its own

    // A role of another id holding the name keeps the fixed role from being written.
    q().CreateRole(ctx_, {"t3", "r-1", "SUPER ADMIN", 1, 1});
    q().EnsureRole(ctx_, {"t3", "super-admin", "Super admin", 1, 1});
    EXPECT_TRUE(FailsWith([&] { q().GetRole(ctx_, {"t3", "super-admin"}); }, ErrNotFound));
    EXPECT_EQ(q().CountRoles(ctx_, "t3"), 1);
}

TEST_F(RolesTables, SuperAdminComesFirstAndTheRestByNameIgnoringCase) {
    q().CreateRole(ctx_, {"local", "r-a", "Auditor", 3, 3});
    q().CreateRole(ctx_, {"local", "r-z", "zeta", 3, 3});
    q().CreateRole(ctx_, {"local", "r-b", "Bodega", 3, 3});
    // With case ignored, "almacén" sorts before "Auditor" because "l" precedes "u". Plain byte
    // order would put it after "Cajero". The super-admin role leads although its name would
    // otherwise fall between "Cajero" and "zeta".
    EXPECT_EQ(RoleIDs(), (std::vector<std::string>{"super-admin", "r-alm", "r-a", "r-b", "cashier", "r-z"}));
}

TEST_F(RolesTables, SuperAdminIsNeverRenamedTouchedOrDeleted) {
    // The fixed role refuses changes by reporting 0 rows, the same answer as for a missing role or
    // another tenant's, so the count alone doesn't tell a caller the reason.
    EXPECT_EQ(q().UpdateRoleName(ctx_, {"Dueño", 5, "local", "super-admin"}), 0);
    EXPECT_EQ(q().TouchRole(ctx_, {5, "local", "super-admin"}), 0);
    EXPECT_EQ(q().DeleteRole(ctx_, {"local", "super-admin"}), 0);
    EXPECT_EQ(q().GetRole(ctx_, {"local", "super-admin"}),
              (Role{"local", "super-admin", "Super admin", 1, 1}));

    EXPECT_EQ(q().UpdateRoleName(ctx_, {"Caja", 5, "local", "missing"}), 0);
    EXPECT_EQ(q().UpdateRoleName(ctx_, {"Caja", 5, "other", "cashier"}), 0);
    EXPECT_EQ(q().UpdateRoleName(ctx_, {"Caja", 5, "local", "cashier"}), 1);
    EXPECT_EQ(q().TouchRole(ctx_, {7, "local", "cashier"}), 1);
    // The rename wrote update time 5 and the touch then moved it to 7, while creation time 1
    // stays.
    EXPECT_EQ(q().GetRole(ctx_, {"local", "cashier"}), (Role{"local", "cashier", "Caja", 1, 7}));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().UpdateRoleName(ctx_, {"SUPER admin", 5, "local", "cashier"});
        },
        ErrConflict));
}

TEST_F(RolesTables, SectionsAreASetPerRole) {
    q().AddRoleSection(ctx_, {"local", "r-alm", "products"});
    q().AddRoleSection(ctx_, {"local", "r-alm", "lots"});
    // Granting a section twice is accepted and stored once, so callers need not check first. The
    // lists come back sorted, with "lots" before "products" whatever the order of adding.
    q().AddRoleSection(ctx_, {"local", "r-alm", "products"});
    EXPECT_EQ(q().ListRoleSections(ctx_, {"local", "r-alm"}), (std::vector<std::string>{"lots", "products"}));
    EXPECT_EQ(q().ListAllRoleSections(ctx_, "local"),
              (std::vector<ListAllRoleSectionsRow>{
                  {"cashier", "checkout"}, {"r-alm", "lots"}, {"r-alm", "products"}}));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().AddRoleSection(ctx_, {"local", "missing", "lots"});
        },
        ErrForeignKeyViolation));
    // r-alm exists, but only in "local". The reference to the role covers the tenant too, so the
    // id alone is not enough.
    EXPECT_TRUE(FailsWith(
        [&] {
            q().AddRoleSection(ctx_, {"other", "r-alm", "lots"});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(FailsUnmapped([&] { q().AddRoleSection(ctx_, {"local", "r-alm", ""}); }));

    q().DeleteRoleSections(ctx_, {"other", "r-alm"});
    EXPECT_EQ(q().ListRoleSections(ctx_, {"local", "r-alm"}).size(), 2u);
    q().DeleteRoleSections(ctx_, {"local", "r-alm"});
    EXPECT_TRUE(q().ListRoleSections(ctx_, {"local", "r-alm"}).empty());
    EXPECT_EQ(q().ListRoleSections(ctx_, {"local", "cashier"}), (std::vector<std::string>{"checkout"}));
}

TEST_F(RolesTables, ExtensionsAreAssignedPerRoleAndGoWithTheExtension) {
    q().AddRoleExtension(ctx_, {"local", "r-alm", "ext-b"});
    q().AddRoleExtension(ctx_, {"local", "r-alm", "ext-a"});
    q().AddRoleExtension(ctx_, {"local", "cashier", "ext-b"});
    // The repeated assignment is ignored, as with sections, and the full listing below shows the
    // pair once.
    q().AddRoleExtension(ctx_, {"local", "cashier", "ext-b"});
    EXPECT_TRUE(FailsWith(
        [&] {
            q().AddRoleExtension(ctx_, {"local", "cashier", "ext-none"});
        },
        ErrForeignKeyViolation));
    EXPECT_TRUE(FailsWith(
        [&] {
            q().AddRoleExtension(ctx_, {"local", "missing", "ext-a"});
        },
        ErrForeignKeyViolation));

    EXPECT_EQ(q().ListRoleExtensions(ctx_, {"local", "r-alm"}), (std::vector<std::string>{"ext-a", "ext-b"}));
    EXPECT_EQ(q().ListExtensionRoles(ctx_, {"local", "ext-b"}),
              (std::vector<std::string>{"cashier", "r-alm"}));
    EXPECT_EQ(q().ListAllRoleExtensions(ctx_, "local"),
              (std::vector<ListAllRoleExtensionsRow>{
                  {"cashier", "ext-b"}, {"r-alm", "ext-a"}, {"r-alm", "ext-b"}}));
    EXPECT_TRUE(q().ListAllRoleExtensions(ctx_, "other").empty());

    // Assignments can go from either side. Clearing the cashier leaves r-alm with ext-a and ext-b,
    // clearing ext-a leaves r-alm with ext-b, and deleting the ext-b row then removes the last
    // one.
    q().DeleteRoleExtensions(ctx_, {"local", "cashier"});
    EXPECT_EQ(q().ListExtensionRoles(ctx_, {"local", "ext-b"}), (std::vector<std::string>{"r-alm"}));
    q().DeleteExtensionRoles(ctx_, {"local", "ext-a"});
    EXPECT_EQ(q().ListRoleExtensions(ctx_, {"local", "r-alm"}), (std::vector<std::string>{"ext-b"}));

    Exec("DELETE FROM extensions WHERE tenant_id = 'local' AND id = 'ext-b'");
    EXPECT_TRUE(q().ListAllRoleExtensions(ctx_, "local").empty());
}

TEST_F(RolesTables, DeletingARoleTakesItsGrantsAndLeavesItsUsersPointingAtNothing) {
    q().AddRoleSection(ctx_, {"local", "r-alm", "products"});
    q().AddRoleExtension(ctx_, {"local", "r-alm", "ext-a"});
    q().CreateUser(ctx_, {"u-1", "local", "uno", "Uno", "h", "cashier", "r-alm", 1});
    EXPECT_EQ(q().CountUsersByRole(ctx_, {"local", "r-alm"}), 1);

    EXPECT_EQ(q().DeleteRole(ctx_, {"other", "r-alm"}), 0);
    EXPECT_EQ(q().DeleteRole(ctx_, {"local", "r-alm"}), 1);
    EXPECT_EQ(q().DeleteRole(ctx_, {"local", "r-alm"}), 0);
    EXPECT_TRUE(q().ListRoleSections(ctx_, {"local", "r-alm"}).empty());
    EXPECT_TRUE(q().ListRoleExtensions(ctx_, {"local", "r-alm"}).empty());
    // The user's role id is not cleared and doesn't block the deletion, so code that reads users
    // must expect a role id with no role behind it.
    EXPECT_EQ(q().GetUser(ctx_, {"local", "u-1"}).RoleID, "r-alm");
    EXPECT_EQ(RoleIDs(), (std::vector<std::string>{"super-admin", "cashier"}));
}

TEST_F(RolesTables, PerExtensionStatementsUseTheExtensionIndex) {
    // Both statements select by extension, so each plan must search by tenant and extension
    // together. The plan is printed on failure to show what was used instead.
    for (const auto& plan : {PlanOf([&](const Queries& s) {
                                 s.ListExtensionRoles(ctx_, {"local", "ext-a"});
                             }),
                             PlanOf([&](const Queries& s) {
                                 s.DeleteExtensionRoles(ctx_, {"local", "ext-a"});
                             })}) {
        EXPECT_NE(plan.find("INDEX role_extensions_extension (tenant_id=? AND extension_id=?)"),
                  std::string::npos)
            << plan;
    }
}

}  // namespace
}  // namespace qv::store::sqlite::db
