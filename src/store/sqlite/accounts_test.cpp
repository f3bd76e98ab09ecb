/*
 * Exercises the user, session and role repositories against a real database file, including their
 * errors, their rollbacks and the separation of tenants. The fixture gives each test its own
 * migrated file and a clock set by hand. Tests act through the repositories and then check either
 * what these return or what a separate raw connection finds in the file. Some of them write rows
 * or alter the schema directly, to reach states the repositories would not produce themselves.
 */
#include "store/sqlite/accounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/ids.hpp"
#include "base/test_thread.hpp"
#include "domain/names.hpp"
#include "store/errors.hpp"
#include "store/sqlite/db/statement_test_util.hpp"
#include "store/sqlite/test_util.hpp"

namespace qv::store::sqlite {
namespace {

using db::testing::FailsUnmapped;
using db::testing::FailsWith;
using testing::ErrorOf;
using Strings = std::vector<std::string>;

// Holds one open store per test. The repositories are built afresh on every call, which costs
// nothing in coverage because they keep no state beyond the store pointer and the clock.
class AccountsRepoTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The migrated file has to be in place before the store opens it.
        db::testing::CopyMigratedMainDB(Path("main.db"));
        store_ = OpenFile(Path("main.db"), "");
    }
    void TearDown() override {
        // Closed before the base class cleans up, so the store no longer holds the database file
        // at that point.
        store_->Close();
        TempDirTest::TearDown();
    }

    // Built directly rather than through the store's accessor, which would bind the real clock and
    // make timestamps unpredictable.
    userRepo users() { return userRepo(*store_, clock_); }
    sessionRepo sessions() { return sessionRepo(*store_); }
    roleRepo roles() { return roleRepo(*store_, clock_); }

    void Exec(std::string_view sql, const Args& args = {}) { store_->runner().Exec(ctx_, sql, args); }
    // Reads over a connection of its own, so it sees committed data only. Columns of a row are
    // joined with "|", as in "1|1000".
    Strings Rows(const std::string& sql) { return testing::Rows(*testing::RawConn(Path("main.db")), sql); }

    // The defaults name the role "cashier", which no test here has to create first for users:
    // those that call this without EnsureDefaults still succeed.
    std::string AddUser(const std::string& name, const std::string& kind = "cashier",
                        const std::string& role = "cashier") {
        return users().Create(ctx_, {name, "Nombre " + name, "hash-" + name, kind, role});
    }

    // Inserts the extension row directly, with just enough data for role assignments to refer to
    // it. The tenant can be changed to test that other tenants' extensions stay out of reach.
    void AddExtension(const std::string& id, const std::string& tenant = "local") {
        store_->q().CreateExtension(
            ctx_, {tenant, id, id, "1.0.0", 1, "", "{}", std::string(64, 'a'), true, 10, 10, "", "", false});
    }

    std::unique_ptr<Store> store_;
    // Starts at 1000 and moves only when a test sets it, so a stored time tells which step wrote
    // it.
    base::FakeClock clock_{1'000};
    const Context ctx_;
};

// ---- users

TEST_F(AccountsRepoTest, UsersAreCreatedReadAndListedByExactName) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    clock_.Set(2'000);
    const std::string beto = AddUser("beto");
    const std::string anaUpper = AddUser("Ana");  // names differ in letter case: both may exist
    EXPECT_TRUE(base::IsCanonicalUUID(ana));
    // Ids made later sort after earlier ones, which these two comparisons rely on.
    EXPECT_LT(ana, beto);
    EXPECT_LT(beto, anaUpper);

    const domain::UserResult got = users().Get(ctx_, ana);
    EXPECT_EQ(got.Id, ana);
    EXPECT_EQ(got.UserName, "ana");
    EXPECT_EQ(got.FullName, "Nombre ana");
    EXPECT_TRUE(got.IsAdmin);
    EXPECT_EQ(got.Kind, "admin");
    EXPECT_EQ(got.RoleId, "super-admin");
    EXPECT_EQ(got.Hash, "hash-ana");
    // The time is read from the table because UserResult does not carry it. It shows that the
    // clock is asked at creation, not when the repository's test began.
    EXPECT_EQ(Rows("SELECT created_at FROM users WHERE user_name = 'beto'"), Strings{"2000"});

    EXPECT_EQ(users().GetByUserName(ctx_, "Ana").Id, anaUpper);
    EXPECT_FALSE(users().GetByUserName(ctx_, "beto").IsAdmin);
    EXPECT_TRUE(FailsWith([&] { users().GetByUserName(ctx_, "BETO"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().Get(ctx_, "missing"); }, ErrNotFound));

    // Byte order of the names; the role's name and sections are left to the caller.
    std::vector<domain::User> listed = users().List(ctx_);
    ASSERT_EQ(listed.size(), 3u);
    // In byte order "A" (65) precedes "a" (97), so "Ana" comes before "ana".
    EXPECT_EQ(listed[0].UserName, "Ana");
    EXPECT_EQ(listed[1].UserName, "ana");
    EXPECT_EQ(listed[2].UserName, "beto");
    EXPECT_EQ(listed[2].RoleId, "cashier");
    for (const domain::User& u : listed) {
        EXPECT_EQ(u.RoleName, "");
        EXPECT_FALSE(u.Sections.has_value()) << u.UserName;
    }
    EXPECT_EQ(users().CountByKind(ctx_, "cashier"), 2);

    // A taken name is a conflict that still carries the driver's text.
    std::string err = ErrorOf([&] { AddUser("beto", "admin", "super-admin"); });
    // The same insert is tried twice, once for its text and once for its kind; both are refused,
    // so nothing is added in between.
    EXPECT_TRUE(FailsWith([&] { AddUser("beto", "admin", "super-admin"); }, ErrConflict));
    EXPECT_NE(err.find("UNIQUE"), std::string::npos) << err;
}

TEST_F(AccountsRepoTest, LookAlikesOfANameAreFoundByTheKeysStoredWithEachNameAndStaleKeysAreMadeAgainAtOpen) {
    const std::string jefa = AddUser("jefa");
    const std::string upper = AddUser("JEFA");
    // The last letter is the Cyrillic one that looks like a Latin "a", so the name differs in
    // bytes while looking the same.
    const std::string cyrillic = AddUser("jef\u0430");
    // Stays in the table as a near miss: one real letter apart, it must not turn up among the
    // look-alikes.
    AddUser("jefe");
    const std::string tom = AddUser("TOM");
    // Renames "JEFA" to the same word in full-width letters. That it is still found below shows
    // that UpdateProfile stores keys for the new name.
    users().UpdateProfile(ctx_, upper, {"\uFF2A\uFF25\uFF26\uFF21", "Jefa"});
    const auto idsOf = [&](const std::string& name) {
        Strings ids;
        for (const domain::UserResult& u : users().ListLookAlikes(ctx_, name)) ids.push_back(u.Id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Ids are sorted on both sides, so the comparison does not depend on the order in which the
    // rows come back.
    Strings twins{jefa, upper, cyrillic};
    std::sort(twins.begin(), twins.end());
    // The name searched for ends in a zero-width space, which is stored in none of the three names
    // it must find.
    EXPECT_EQ(idsOf("jefa\u200B"), twins);
    EXPECT_EQ(idsOf("jefo"), Strings{});
    // Found by the key with letter case kept: Cyrillic capitals.
    EXPECT_EQ(idsOf("\u0422\u041E\u041C"), Strings{tom});
    EXPECT_EQ(refreshUserNameKeys(ctx_, *store_), 0) << "every name was written with its keys";

    // Keys missing (a database of an older version) or made with another rule or other data.
    Exec("UPDATE users SET name_key = NULL, shape_key = NULL WHERE id = ?", {jefa});
    Exec("UPDATE users SET name_key = 'otros datos:jefa', shape_key = 'otros datos:jefa' WHERE id = ?",
         {cyrillic});
    // A half-written pair: one key of another version, the other missing. It has to be rebuilt
    // just like a pair that is wrong in both.
    Exec("UPDATE users SET name_key = 'otros datos:torn', shape_key = NULL WHERE id = ?", {tom});
    // Of the three twins, only the renamed one still has current keys, so it alone is found until
    // the refresh.
    EXPECT_EQ(idsOf("jefa"), Strings{upper});
    EXPECT_EQ(idsOf("\u0422\u041E\u041C"), Strings{});
    // Closing and opening is the step under test, since opening the file is what rebuilds the
    // keys.
    store_->Close();
    store_ = OpenFile(Path("main.db"), "");
    EXPECT_EQ(idsOf("jefa"), twins);
    EXPECT_EQ(idsOf("\u0422\u041E\u041C"), Strings{tom});
    EXPECT_EQ(refreshUserNameKeys(ctx_, *store_), 0) << "nothing left to make";
}

TEST_F(AccountsRepoTest, CreateAndUpdateRefuseKindsOtherThanPeopleAndUsersWithoutRole) {
    struct Case {
        std::string kind, role, message;
    };
    // The first three cases fail on the kind and the last on the role. Its kind is valid, so the
    // check for a missing role is the one that answers.
    const std::vector<Case> cases = {
        {"system", "cashier", R"(sqlite: tipo de usuario no permitido en Create: "system")"},
        {"", "cashier", R"(sqlite: tipo de usuario no permitido en Create: "")"},
        {"cajero", "cashier", R"(sqlite: tipo de usuario no permitido en Create: "cajero")"},
        {"admin", "", R"(sqlite: el rol es obligatorio para el tipo de usuario "admin")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { AddUser("x", c.kind, c.role); }), c.message);
    }
    // The checks run before the insert, so no refused case leaves a row behind.
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), Strings{"0"});

    const std::string beto = AddUser("beto");
    // Sets no role either, yet the message is about the kind: Update does not demand a role.
    domain::User change{.Id = beto, .UserName = "beto", .FullName = "B", .Kind = "system"};
    EXPECT_EQ(ErrorOf([&] { users().Update(ctx_, change); }),
              R"(sqlite: tipo de usuario no permitido en Update: "system")");
    EXPECT_EQ(users().Get(ctx_, beto).Kind, "cashier");
}

TEST_F(AccountsRepoTest, UpdatesChangeOnlyPeopleAndReportMissingOnesAndTakenNames) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    const std::string beto = AddUser("beto");

    // IsAdmin, RoleName and Sections of the input are not stored; an empty role is NULL.
    users().Update(ctx_, {.Id = beto,
                          .UserName = "roberto",
                          .FullName = "Roberto",
                          .IsAdmin = false,
                          .Kind = "admin",
                          .RoleId = "",
                          .RoleName = "x",
                          .Sections = Strings{"users"}});
    domain::UserResult got = users().Get(ctx_, beto);
    EXPECT_EQ(got.UserName, "roberto");
    EXPECT_EQ(got.FullName, "Roberto");
    EXPECT_TRUE(got.IsAdmin);
    EXPECT_EQ(got.RoleId, "");
    // Asked of the table itself, because the repository turns NULL into an empty string and the
    // two could not be told apart through Get.
    EXPECT_EQ(Rows("SELECT role_id IS NULL FROM users WHERE user_name = 'roberto'"), Strings{"1"});

    users().UpdateProfile(ctx_, beto, {"beto", "Beto Ruiz"});
    users().UpdateHash(ctx_, beto, "nuevo");
    got = users().Get(ctx_, beto);
    EXPECT_EQ(got.UserName, "beto");
    EXPECT_EQ(got.FullName, "Beto Ruiz");
    EXPECT_EQ(got.Hash, "nuevo");

    // Both ways of changing a name must report a taken one as a conflict, as creation does.
    EXPECT_TRUE(FailsWith([&] { users().UpdateProfile(ctx_, beto, {"ana", "x"}); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { users().Update(ctx_, {.Id = beto, .UserName = "ana", .Kind = "cashier"}); },
                          ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] { users().Update(ctx_, {.Id = "missing", .UserName = "z", .Kind = "cashier"}); }, ErrNotFound));
    // The name "z" is free, so the failure can come only from the id that matches no row.
    EXPECT_TRUE(FailsWith([&] { users().UpdateProfile(ctx_, "missing", {"z", "z"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().UpdateHash(ctx_, "missing", "h"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().Delete(ctx_, "missing"); }, ErrNotFound));
    // The refused renames to "ana" must leave the holder of that name untouched.
    EXPECT_EQ(users().Get(ctx_, ana).UserName, "ana");
}

TEST_F(AccountsRepoTest, DeletingAUserTakesItsPreferencesAndIsRefusedWhileHistoryRefersToIt) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    const std::string beto = AddUser("beto");
    // From here to the dashboard layout, beto receives one row in each of the four tables that are
    // to be emptied along with the user.
    sessions().Create(ctx_, {std::string(64, 'a'), beto, 1, 10'000});
    Exec("INSERT INTO user_shortcuts (tenant_id, user_id, action, combo) VALUES ('local', ?, 'pay', 'F2')",
         {beto});
    Exec(
        "INSERT INTO user_tours (tenant_id, user_id, tour_id, status, version, updated_at)"
        " VALUES ('local', ?, 'intro', 'completed', 1, 1)",
        {beto});
    Exec(
        "INSERT INTO dashboard_layouts (tenant_id, user_id, layout, version, updated_at)"
        " VALUES ('local', ?, '{}', 1, 1)",
        {beto});
    // A cash session counts as history: it belongs to ana and must keep her from being deleted.
    Exec(
        "INSERT INTO cash_sessions (id, tenant_id, user_id, opened_at, opening_cents)"
        " VALUES ('cs-1', 'local', ?, 1, 0)",
        {ana});

    // Refused by the foreign key of the cash session, and the user is still there afterwards.
    EXPECT_TRUE(FailsWith([&] { users().Delete(ctx_, ana); }, ErrForeignKeyViolation));
    EXPECT_EQ(users().Get(ctx_, ana).Id, ana);

    users().Delete(ctx_, beto);
    EXPECT_TRUE(FailsWith([&] { users().Get(ctx_, beto); }, ErrNotFound));
    // Counts cannot be negative, so a sum of 0 proves that all four tables are empty.
    EXPECT_EQ(Rows("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM user_shortcuts)"
                   " + (SELECT count(*) FROM user_tours) + (SELECT count(*) FROM dashboard_layouts)"),
              Strings{"0"});
}

TEST_F(AccountsRepoTest, TheSystemUserIsMadeOnceAndIsOutOfReachOfThePeopleOperations) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    const std::string sys = users().EnsureSystem(ctx_);
    // Moves the clock between the two calls, so a second insert or a rewrite would leave 9000 in
    // the table; the check below finds one row with 1000.
    clock_.Set(9'000);
    EXPECT_EQ(users().EnsureSystem(ctx_), sys);
    EXPECT_TRUE(base::IsCanonicalUUID(sys));

    const domain::UserResult got = users().Get(ctx_, sys);
    EXPECT_EQ(got.UserName, "__system__");
    EXPECT_EQ(got.FullName, "Sistema");
    EXPECT_EQ(got.Kind, "system");
    EXPECT_FALSE(got.IsAdmin);
    EXPECT_EQ(got.RoleId, "");
    EXPECT_EQ(got.Hash, "");
    EXPECT_EQ(users().GetByUserName(ctx_, "__system__").Id, sys);
    EXPECT_EQ(Rows("SELECT count(*), min(created_at) FROM users WHERE kind = 'system'"), Strings{"1|1000"});

    // Get and GetByUserName do find the system user, while the list shows only ana.
    ASSERT_EQ(users().List(ctx_).size(), 1u);
    EXPECT_EQ(users().List(ctx_)[0].Id, ana);
    // The id exists, but the statements for people pass over the system user, so the four
    // operations report it as missing instead of changing it.
    EXPECT_TRUE(FailsWith([&] { users().Delete(ctx_, sys); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().UpdateHash(ctx_, sys, "h"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().UpdateProfile(ctx_, sys, {"otro", "Otro"}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { users().Update(ctx_, {.Id = sys, .UserName = "otro", .Kind = "admin"}); },
                          ErrNotFound));
    EXPECT_EQ(users().Get(ctx_, sys).UserName, "__system__");
    EXPECT_EQ(users().Get(ctx_, sys).Kind, "system");

    // Another tenant gets its own.
    auto other = store_->ForTenant("other");
    // The name "__system__" can be held once per tenant, so this insert succeeds although the
    // first tenant has the same name. Neither tenant can read the other's user by id.
    const std::string otherSys = userRepo(*other, clock_).EnsureSystem(ctx_);
    EXPECT_NE(otherSys, sys);
    EXPECT_TRUE(FailsWith([&] { userRepo(*other).Get(ctx_, sys); }, ErrNotFound));
}

TEST_F(AccountsRepoTest, APersonHoldingTheSystemNameKeepsTheSystemUserFromBeingMade) {
    // Create does not reserve the name, so a person can take it first. The insert of the system
    // user then does nothing, and the read that follows finds no user of that kind.
    AddUser("__system__", "admin", "super-admin");
    EXPECT_EQ(ErrorOf([&] { users().EnsureSystem(ctx_); }),
              "sqlite: el nombre __system__ ya lo usa un usuario que no es de sistema");
    // The person's row must stay as it was, not be turned into a system user.
    EXPECT_EQ(Rows("SELECT kind FROM users"), Strings{"admin"});
}

TEST_F(AccountsRepoTest, AnOlderKindCheckIsReportedWithoutAdvisingToThrowTheDatabaseAway) {
    // A users table whose kind check predates the system user.
    {
        auto conn = testing::RawConn(Path("main.db"));
        // Edits the stored table definition in place, dropping "system" from the list of kinds.
        // Doubled quotes stand for one quote inside an SQL string, so the text replaced is
        // 'admin', 'cashier', 'system'.
        conn->ExecScript(
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_schema SET sql = replace(sql, '''admin'', ''cashier'', ''system''', "
            "'''admin'', ''cashier''') WHERE type = 'table' AND name = 'users';"
            "PRAGMA writable_schema = OFF;");
        // Guards the setup: if the wording of the table definition changed, the replacement would
        // match nothing and the test would run against the normal schema.
        ASSERT_EQ(testing::Scalar(*conn,
                                  "SELECT count(*) FROM sqlite_schema WHERE name = 'users'"
                                  " AND sql LIKE '%''cashier'')%'"),
                  1);
    }
    // A connection keeps the schema it has already parsed, so the file is opened again for the
    // edited check to take effect.
    store_->Close();
    store_ = OpenFile(Path("main.db"), "");

    try {
        users().EnsureSystem(ctx_);
        FAIL() << "EnsureSystem passed";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_TRUE(
            text.starts_with("sqlite: la base tiene un esquema anterior (su tabla users no admite el tipo "
                             "de usuario system): "))
            << text;
        // The driver's own text has to survive inside the longer message.
        EXPECT_NE(text.find("CHECK constraint failed"), std::string::npos) << text;
        // The message must not tell the reader to delete the database, nor send them to a script.
        EXPECT_EQ(text.find("bórrala"), std::string::npos) << text;
        EXPECT_EQ(text.find("scripts/"), std::string::npos) << text;
        // The original error stays reachable through the wrapping one, so callers can still
        // inspect its code.
        const auto* cause = base::As<SqliteError>(e);
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->Code(), 275);
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), Strings{"0"});
}

TEST_F(AccountsRepoTest, ConcurrentFirstCallsEndWithOneSystemUserAndOneSetOfFactoryRoles) {
    // Each thread writes only to its own element of these vectors, which therefore need no lock.
    // They are read after the inner scope has ended and the thread objects are gone.
    std::vector<std::string> ids(4);
    std::vector<std::string> errors(4);
    {
        std::vector<base::testing::TestThread> threads;
        for (size_t i = 0; i < ids.size(); ++i) {
            threads.emplace_back([&, i] {
                // Turns an exception into text inside the thread, so that it can be checked by the
                // main thread afterwards. An empty string means both calls succeeded.
                errors[i] = ErrorOf([&] {
                    ids[i] = userRepo(*store_).EnsureSystem(ctx_);
                    roleRepo(*store_).EnsureDefaults(ctx_);
                });
            });
        }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(errors[i], "");
        // Whichever thread made the user, the others must have read back that same id.
        EXPECT_EQ(ids[i], ids[0]);
    }
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), Strings{"1"});
    EXPECT_EQ(Rows("SELECT id FROM roles ORDER BY id"), (Strings{"cashier", "super-admin"}));
    // The cashier role is added only when no roles were there before, so a single row shows that
    // the threads did not both take that path with conflicting results.
    EXPECT_EQ(Rows("SELECT role_id, section FROM role_sections"), Strings{"cashier|checkout"});
}

// ---- sessions

TEST_F(AccountsRepoTest, ASessionAuthenticatesUntilTheMillisecondItExpires) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    const std::string sys = users().EnsureSystem(ctx_);
    const std::string tokA(64, 'a');
    sessions().Create(ctx_, {tokA, ana, 100, 5'000});
    sessions().Create(ctx_, {std::string(64, 's'), sys, 100, 5'000});

    // One millisecond before the expiry the session still answers; a few lines below, at exactly
    // 5000, it does not.
    const domain::User got = sessions().GetUser(ctx_, tokA, 4'999);
    EXPECT_EQ(got.Id, ana);
    EXPECT_EQ(got.UserName, "ana");
    EXPECT_EQ(got.FullName, "Nombre ana");
    EXPECT_TRUE(got.IsAdmin);
    EXPECT_EQ(got.Kind, "admin");
    EXPECT_EQ(got.RoleId, "super-admin");
    EXPECT_EQ(got.RoleName, "");
    EXPECT_FALSE(got.Sections.has_value());
    EXPECT_TRUE(FailsWith([&] { sessions().GetUser(ctx_, tokA, 5'000); }, ErrNotFound));
    // Time 0 rules out expiry as the cause: this token simply does not exist.
    EXPECT_TRUE(FailsWith([&] { sessions().GetUser(ctx_, std::string(64, 'b'), 0); }, ErrNotFound));
    // The kind is the caller's to check.
    EXPECT_EQ(sessions().GetUser(ctx_, std::string(64, 's'), 0).Kind, "system");

    // The token hash is the key of a session, so storing it a second time conflicts even with
    // other times.
    EXPECT_TRUE(FailsWith([&] { sessions().Create(ctx_, {tokA, ana, 1, 2}); }, ErrConflict));
    EXPECT_TRUE(FailsWith(
        [&] {
            sessions().Create(ctx_, {std::string(64, 'c'), "missing", 1, 2});
        },
        ErrForeignKeyViolation));
    // The temporary tenant store lives until the end of the full expression, long enough for the
    // repository that points to it.
    EXPECT_TRUE(
        FailsWith([&] { sessionRepo(*store_->ForTenant("other")).GetUser(ctx_, tokA, 0); }, ErrNotFound));
}

TEST_F(AccountsRepoTest, SessionsAreDeletedOneByOneByExpiryAndPerUser) {
    const std::string ana = AddUser("ana", "admin", "super-admin");
    const std::string beto = AddUser("beto");
    // The tokens are short labels, since the repository stores the hash as given. They are chosen
    // so that each step below removes a different group.
    for (const auto& [token, user, expires] :
         std::vector<std::tuple<std::string, std::string, int64_t>>{{"a1", ana, 1'000},
                                                                    {"a2", ana, 2'000},
                                                                    {"a3", ana, 3'000},
                                                                    {"b1", beto, 1'000},
                                                                    {"b2", beto, 9'000}}) {
        sessions().Create(ctx_, {token, user, 0, expires});
    }
    const std::string tokens =
        "SELECT group_concat(token_hash, ',') FROM (SELECT token_hash FROM sessions"
        " ORDER BY token_hash)";

    sessions().Delete(ctx_, "none");        // nothing there is no error
    // Takes a1 and b1, which both expire at exactly 1000.
    sessions().DeleteExpired(ctx_, 1'000);  // at the expiry instant too
    EXPECT_EQ(Rows(tokens), Strings{"a2,a3,b2"});

    // Removes a2 and spares a3, the token to keep; b2 belongs to another user and is not
    // considered.
    sessions().DeleteUserSessions(ctx_, ana, "a3");
    EXPECT_EQ(Rows(tokens), Strings{"a3,b2"});
    // An empty token matches none of the stored ones, so nothing of ana's is kept.
    sessions().DeleteUserSessions(ctx_, ana, "");
    EXPECT_EQ(Rows(tokens), Strings{"b2"});
    sessions().Delete(ctx_, "b2");
    EXPECT_EQ(Rows("SELECT count(*) FROM sessions"), Strings{"0"});
}

// ---- roles

TEST_F(AccountsRepoTest, DefaultRolesAreMadeOnceAndADeletedCashierRoleStaysDeleted) {
    roles().EnsureDefaults(ctx_);
    EXPECT_EQ(Rows("SELECT id, name, created_at, updated_at FROM roles ORDER BY id"),
              (Strings{"cashier|Cajero|1000|1000", "super-admin|Super admin|1000|1000"}));
    EXPECT_EQ(Rows("SELECT role_id, section FROM role_sections"), Strings{"cashier|checkout"});

    // With a later clock, a rewritten role would show 2000 in either column; both roles keep 1000.
    clock_.Set(2'000);
    roles().EnsureDefaults(ctx_);
    EXPECT_EQ(Rows("SELECT id, created_at, updated_at FROM roles ORDER BY id"),
              (Strings{"cashier|1000|1000", "super-admin|1000|1000"}));

    // Leaves super-admin as the only role. The next call counts one existing role and therefore
    // does not bring the cashier back.
    roles().Delete(ctx_, "cashier");
    roles().EnsureDefaults(ctx_);
    EXPECT_EQ(Rows("SELECT id FROM roles"), Strings{"super-admin"});
    EXPECT_EQ(Rows("SELECT count(*) FROM role_sections"), Strings{"0"});

    // A tenant that lost only "super-admin" gets it back, and no cashier role.
    auto other = store_->ForTenant("other");
    // The tenant has one role of its own before the call, so the count is 1: the super-admin role
    // is added and the cashier role is skipped.
    roleRepo(*other, clock_).Create(ctx_, "Gerente", {"users"});
    roleRepo(*other, clock_).EnsureDefaults(ctx_);
    EXPECT_EQ(Rows("SELECT id FROM roles WHERE tenant_id = 'other' AND id IN ('super-admin', 'cashier')"),
              Strings{"super-admin"});
}

TEST_F(AccountsRepoTest, DefaultRolesConflictWhenAnotherRoleHoldsTheSuperAdminName) {
    // Role names are unique regardless of letter case, so this one blocks "Super admin". The
    // insert is skipped without an error, and the read by id then reveals the clash.
    roles().Create(ctx_, "SUPER ADMIN", {"users"});
    EXPECT_TRUE(FailsWith([&] { roles().EnsureDefaults(ctx_); }, ErrConflict));
    // The conflict ends the transaction, so the cashier role was not added either.
    EXPECT_EQ(Rows("SELECT name FROM roles"), Strings{"SUPER ADMIN"});
}

TEST_F(AccountsRepoTest, RolesListSuperAdminFirstWithSortedSectionsAndExtensions) {
    roles().EnsureDefaults(ctx_);
    // Installed in reverse order, so that the sorted result below cannot come from insertion
    // order.
    AddExtension("ext-b");
    AddExtension("ext-a");
    clock_.Set(3'000);
    // Repeats "products" on purpose: the role must end up with that section once.
    const std::string almacen = roles().Create(ctx_, "almacén", {"products", "lots", "products"});
    const std::string aaa = roles().Create(ctx_, "Aaa", {});
    roles().SetExtensions(ctx_, almacen, {"ext-b", "ext-a"});
    // Rows for the super-admin role, written behind the repository's back, mean nothing.
    Exec(
        "INSERT INTO role_extensions (tenant_id, role_id, extension_id) VALUES ('local', 'super-admin', "
        "'ext-a')");
    Exec("INSERT INTO role_sections (tenant_id, role_id, section) VALUES ('local', 'super-admin', 'users')");

    const std::vector<domain::Role> listed = roles().List(ctx_);
    std::vector<std::string> ids;
    for (const domain::Role& r : listed) ids.push_back(r.Id);
    // After super-admin, names sort without regard to case: "Aaa", "almacén", "Cajero". By bytes,
    // "Cajero" would come before "almacén", because "C" is 67 and "a" is 97.
    EXPECT_EQ(ids, (Strings{"super-admin", aaa, almacen, "cashier"}));

    const domain::Role& super = listed[0];
    EXPECT_EQ(super.Name, "Super admin");
    EXPECT_TRUE(super.SuperAdmin);
    // The rows inserted above exist in the table, so an empty list here shows that toRole discards
    // them.
    EXPECT_EQ(super.Sections, Strings{});
    EXPECT_EQ(super.Extensions, Strings{});
    EXPECT_EQ(listed[1].Sections, Strings{});
    EXPECT_EQ(listed[1].Extensions, Strings{});
    EXPECT_EQ(listed[2].Sections, (Strings{"lots", "products"}));
    EXPECT_EQ(listed[2].Extensions, (Strings{"ext-a", "ext-b"}));
    EXPECT_FALSE(listed[2].SuperAdmin);
    EXPECT_EQ(listed[2].CreatedAt, 3'000);
    EXPECT_EQ(listed[3].Sections, Strings{"checkout"});

    // List groups rows in memory while Get queries a single role, so the two are compared for
    // every role to keep them in step.
    for (const domain::Role& r : listed) {
        const domain::Role got = roles().Get(ctx_, r.Id);
        EXPECT_EQ(got.Name, r.Name);
        EXPECT_EQ(got.SuperAdmin, r.SuperAdmin);
        EXPECT_EQ(got.Sections, r.Sections);
        EXPECT_EQ(got.Extensions, r.Extensions);
        // The repository does not fill in this count; CountUsers gives it separately.
        EXPECT_EQ(got.UserCount, 0);
        EXPECT_EQ(got.UpdatedAt, r.UpdatedAt);
    }
    EXPECT_TRUE(FailsWith([&] { roles().Get(ctx_, "missing"); }, ErrNotFound));
}

TEST_F(AccountsRepoTest, RolesAreRenamedAndDeletedButNeverTheSuperAdminRole) {
    roles().EnsureDefaults(ctx_);
    AddExtension("ext-a");
    const std::string id = roles().Create(ctx_, "Gerente", {"users"});
    roles().AssignExtension(ctx_, id, "ext-a");

    // Clashes with the factory role "Cajero", as names are compared without regard to case.
    EXPECT_TRUE(FailsWith([&] { roles().Create(ctx_, "cajero", {}); }, ErrConflict));
    // The repository does not look at the name itself, so a blank one is refused by the database.
    EXPECT_TRUE(FailsUnmapped([&] { roles().Create(ctx_, "  ", {}); }));

    clock_.Set(5'000);
    // The new sections replace the old ones: "users" is gone afterwards. The creation time stays
    // at 1000 while the update time moves to 5000.
    roles().Update(ctx_, id, "Encargado", {"settings", "backups"});
    domain::Role got = roles().Get(ctx_, id);
    EXPECT_EQ(got.Name, "Encargado");
    EXPECT_EQ(got.Sections, (Strings{"backups", "settings"}));
    EXPECT_EQ(got.UpdatedAt, 5'000);
    EXPECT_EQ(got.CreatedAt, 1'000);

    // A failed rename keeps the earlier sections.
    EXPECT_TRUE(FailsWith([&] { roles().Update(ctx_, id, "CAJERO", {"users"}); }, ErrConflict));
    EXPECT_EQ(roles().Get(ctx_, id).Sections, (Strings{"backups", "settings"}));
    EXPECT_TRUE(FailsWith([&] { roles().Update(ctx_, "missing", "X", {}); }, ErrNotFound));
    // The role exists, but the statements for renaming and deleting leave it out, so the caller
    // sees the same error as for an unknown id.
    EXPECT_TRUE(FailsWith([&] { roles().Update(ctx_, "super-admin", "Jefe", {}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { roles().Delete(ctx_, "super-admin"); }, ErrNotFound));
    EXPECT_TRUE(FailsWith([&] { roles().Delete(ctx_, "missing"); }, ErrNotFound));
    EXPECT_EQ(roles().Get(ctx_, "super-admin").Name, "Super admin");

    AddUser("ana", "admin", id);
    AddUser("beto", "cashier", id);
    users().EnsureSystem(ctx_);
    // The system user has no role, so it does not add to the two people counted.
    EXPECT_EQ(roles().CountUsers(ctx_, id), 2);
    EXPECT_EQ(roles().CountUsers(ctx_, "cashier"), 0);

    // Users holding the role are the caller's to check.
    roles().Delete(ctx_, id);
    EXPECT_TRUE(FailsWith([&] { roles().Get(ctx_, id); }, ErrNotFound));
    // Sections and extension assignments disappear with their role, leaving no rows that point to
    // a missing one.
    EXPECT_EQ(Rows("SELECT count(*) FROM role_sections WHERE role_id = '" + id + "'"), Strings{"0"});
    EXPECT_EQ(Rows("SELECT count(*) FROM role_extensions"), Strings{"0"});
}

TEST_F(AccountsRepoTest, ExtensionAssignmentsRefuseTheSuperAdminRoleAndRollBackWhole) {
    roles().EnsureDefaults(ctx_);
    AddExtension("ext-a");
    AddExtension("ext-b");
    // Belongs to another tenant, so for the roles of "local" it must behave like an extension that
    // is not installed.
    AddExtension("ext-c", "other");
    // A new role's id begins with a digit, so it sorts before "cashier".
    const std::string gerente = roles().Create(ctx_, "Gerente", {});
    const std::string assignments =
        "SELECT group_concat(pair, ',') FROM (SELECT role_id || ':' || extension_id AS pair FROM "
        "role_extensions"
        " ORDER BY pair)";

    roles().AssignExtension(ctx_, "cashier", "ext-a");
    roles().AssignExtension(ctx_, "cashier", "ext-a");  // already there: stays
    EXPECT_TRUE(FailsWith([&] { roles().AssignExtension(ctx_, "super-admin", "ext-a"); }, ErrConflict));
    EXPECT_TRUE(
        FailsWith([&] { roles().AssignExtension(ctx_, "missing", "ext-a"); }, ErrForeignKeyViolation));
    EXPECT_TRUE(
        FailsWith([&] { roles().AssignExtension(ctx_, "cashier", "ext-c"); }, ErrForeignKeyViolation));
    EXPECT_EQ(Rows(assignments), Strings{"cashier:ext-a"});

    roles().SetExtensions(ctx_, gerente, {"ext-a", "ext-b"});
    // A non-empty list is used here, but the role is refused before the transaction begins, so the
    // list makes no difference.
    EXPECT_TRUE(FailsWith([&] { roles().SetExtensions(ctx_, "super-admin", {"ext-a"}); }, ErrConflict));
    // An empty list would insert nothing that could fail; the error comes from looking the role up
    // first.
    EXPECT_TRUE(FailsWith([&] { roles().SetExtensions(ctx_, "missing", {}); }, ErrNotFound));
    EXPECT_TRUE(FailsWith(
        [&] {
            // By the time "ext-c" fails, the old rows are deleted and "ext-b" is inserted. The
            // rollback must undo both, so the next check still finds "ext-a" and "ext-b".
            roles().SetExtensions(ctx_, gerente, {"ext-b", "ext-c"});
        },
        ErrForeignKeyViolation));
    EXPECT_EQ(Rows(assignments), Strings{gerente + ":ext-a," + gerente + ":ext-b,cashier:ext-a"});

    EXPECT_EQ(roles().ExtensionRoles(ctx_, "ext-a"), (Strings{gerente, "cashier"}));
    EXPECT_EQ(roles().ExtensionRoles(ctx_, "ext-b"), Strings{gerente});
    // Asking about another tenant's extension is an error, not an empty list.
    EXPECT_TRUE(FailsWith([&] { roles().ExtensionRoles(ctx_, "ext-c"); }, ErrNotFound));

    EXPECT_TRUE(FailsWith(
        [&] {
            // "cashier" is accepted before "nobody" fails, so this too checks that a half-finished
            // replacement is undone.
            roles().SetExtensionRoles(ctx_, "ext-a", {"cashier", "nobody"});
        },
        ErrForeignKeyViolation));
    // The refusal comes after the old assignments were deleted inside the transaction; the check
    // two lines below shows that they are back.
    EXPECT_TRUE(FailsWith([&] { roles().SetExtensionRoles(ctx_, "ext-a", {"super-admin"}); }, ErrConflict));
    EXPECT_TRUE(FailsWith([&] { roles().SetExtensionRoles(ctx_, "ext-c", {}); }, ErrNotFound));
    EXPECT_EQ(roles().ExtensionRoles(ctx_, "ext-a"), (Strings{gerente, "cashier"}));

    // Replaces the list, so cashier loses "ext-a". The next call removes what gerente still has,
    // which leaves the table empty.
    roles().SetExtensionRoles(ctx_, "ext-a", {gerente});
    roles().SetExtensions(ctx_, gerente, {});
    // group_concat over no rows yields NULL, which Rows shows as an empty string, so there is one
    // row and not none.
    EXPECT_EQ(Rows(assignments), Strings{""});
}

TEST_F(AccountsRepoTest, RepositoriesFromWithTxJoinTheCallersTransaction) {
    // Run before the transaction, so these two roles survive the rollback and explain the count of
    // 2 below.
    roles().EnsureDefaults(ctx_);
    std::string id;
    EXPECT_THROW(
        store_->WithTx(ctx_,
                       [&](store::Store& tx) {
                           // The operations open write transactions of their own when used alone;
                           // on `tx` they must join the surrounding one, or the rollback would
                           // miss them.
                           id = tx.Users()->Create(ctx_, {"ana", "Ana", "h", "admin", "super-admin"});
                           tx.Roles()->Create(ctx_, "Gerente", {"users"});
                           tx.Users()->EnsureSystem(ctx_);
                           EXPECT_EQ(tx.Users()->Get(ctx_, id).UserName, "ana");
                           // Not committed yet: the plain store does not see it.
                           EXPECT_TRUE(FailsWith([&] { store_->Users()->Get(ctx_, id); }, ErrNotFound));
                           // Leaving the callback with an exception is what rolls the transaction
                           // back, and WithTx passes the exception on to the caller.
                           throw std::runtime_error("deshacer");
                       }),
        std::runtime_error);
    EXPECT_EQ(Rows("SELECT count(*) FROM users"), Strings{"0"});
    EXPECT_EQ(Rows("SELECT count(*) FROM roles"), Strings{"2"});

    store_->WithTx(ctx_, [&](store::Store& tx) {
        // Reuses `id`, so the check after the block finds the user of this committed transaction
        // and not the one rolled back before.
        id = tx.Users()->Create(ctx_, {"ana", "Ana", "h", "admin", "super-admin"});
        // A refused nested operation leaves the rest of the transaction standing.
        EXPECT_TRUE(FailsWith([&] { tx.Roles()->SetExtensionRoles(ctx_, "missing", {}); }, ErrNotFound));
    });
    EXPECT_EQ(store_->Users()->Get(ctx_, id).UserName, "ana");
}

}  // namespace
}  // namespace qv::store::sqlite
