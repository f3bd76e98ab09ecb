/*
 * Exercises section grants, role expansion, user kinds and reserved names, and fixes the exact
 * JSON of the user records. The hand-written key list serves both as the expected catalogue and as
 * the expected grants of administrators and super-administrator roles. Grants are asked in three
 * ways that must agree: on the user, through a profile that forwards to its user, and through the
 * functions that take a pointer. The JSON checks compare whole strings, so renaming, moving or
 * adding a field makes them fail.
 */
#include "domain/users.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::domain {
namespace {

using Keys = std::vector<std::string>;

// Spelled out and not read from SectionCatalog, so a key added, dropped or moved there shows up as
// a mismatch.
const Keys kAllKeys = {"dashboard",  "history", "cash-sessions", "customers", "products",
                       "kits",       "lots",    "providers",     "printers",  "backups",
                       "extensions", "users",   "settings",      "checkout"};

// `sections` has two empty forms: std::nullopt leaves the user unresolved, Keys{} resolves it to
// no grants. The names and role stay empty because Has reads only Sections, IsAdmin and Kind.
User MakeUser(std::string kind, bool isAdmin, std::optional<Keys> sections) {
    User u;
    u.Id = "u1";
    u.Kind = std::move(kind);
    u.IsAdmin = isAdmin;
    u.Sections = std::move(sections);
    return u;
}

TEST(SectionCatalog, FourteenSectionsInCanonicalOrder) {
    const auto& catalog = SectionCatalog();
    // Must be an ASSERT: the loop below indexes kAllKeys up to the catalogue's size and would read
    // past its end if the catalogue were longer.
    ASSERT_EQ(catalog.size(), kAllKeys.size());
    for (size_t i = 0; i < catalog.size(); ++i) EXPECT_EQ(catalog[i].Key, kAllKeys[i]);
    // An empty flag is still written, as "flag":"".
    EXPECT_EQ(base::json::Marshal(catalog[4]),
              R"({"key":"products","title":"Almacén","area":"admin","flag":""})");
    EXPECT_EQ(base::json::Marshal(catalog[5]),
              R"({"key":"kits","title":"Kits","area":"admin","flag":"kits"})");
    EXPECT_EQ(base::json::Marshal(catalog[13]),
              R"({"key":"checkout","title":"Caja","area":"checkout","flag":""})");
    EXPECT_EQ(catalog[12].Title, "Configuración de la tienda");
    EXPECT_EQ(catalog[6].Flag, "lots");
}

// Absent sections (not resolved) fall back on the kind; present ones, even
// empty, decide alone.
TEST(UserSections, HasHasAnyAndInPanel) {
    struct Case {
        const char* name;
        User user;
        std::vector<std::string> held;  // keys tried that Has must grant
        std::vector<std::string> denied;
        bool inPanel;
    };
    // The rows vary the three inputs of Has. With Sections absent, either IsAdmin or the admin
    // kind opens the catalogue but nothing beyond it. With Sections present the other two no
    // longer count: the admin who holds only "customers" is denied "users".
    const Case cases[] = {
        {"resolved empty grants nothing",
         MakeUser("admin", true, Keys{}),
         {},
         {"checkout", "dashboard", "users"},
         false},
        {"absent cashier holds checkout only",
         MakeUser("cashier", false, std::nullopt),
         {"checkout"},
         {"dashboard", "customers", "unknown"},
         false},
        {"absent admin kind holds the catalogue",
         MakeUser("admin", false, std::nullopt),
         kAllKeys,
         {"unknown", "", "Dashboard"},
         true},
        {"absent with IsAdmin holds the catalogue",
         MakeUser("cashier", true, std::nullopt),
         kAllKeys,
         {"unknown"},
         true},
        {"absent system user holds checkout only",
         MakeUser("system", false, std::nullopt),
         {"checkout"},
         {"extensions"},
         false},
        {"resolved checkout only is not in the panel",
         MakeUser("cashier", false, Keys{"checkout"}),
         {"checkout"},
         {"dashboard"},
         false},
        {"resolved dashboard is in the panel",
         MakeUser("cashier", false, Keys{"dashboard"}),
         {"dashboard"},
         {"checkout"},
         true},
        {"resolved list wins over the admin kind",
         MakeUser("admin", true, Keys{"customers"}),
         {"customers"},
         {"users", "checkout"},
         true},
        {"resolved keys outside the catalogue count for Has, not for the panel",
         MakeUser("cashier", false, Keys{"custom"}),
         {"custom"},
         {"checkout"},
         false},
    };
    for (const Case& c : cases) {
        for (const auto& key : c.held) EXPECT_TRUE(c.user.Has(key)) << c.name << ": " << key;
        for (const auto& key : c.denied) EXPECT_FALSE(c.user.Has(key)) << c.name << ": " << key;
        EXPECT_EQ(c.user.InPanel(), c.inPanel) << c.name;
        // No keys asked for means no match, even for an administrator.
        EXPECT_FALSE(c.user.HasAny({})) << c.name;
        if (!c.held.empty()) {
            // The denied key comes first, so HasAny has to go on past a miss. The conditional
            // makes a temporary string, and the view of it is valid only because the call ends
            // within the same expression.
            EXPECT_TRUE(c.user.HasAny({c.denied.empty() ? "x" : c.denied[0], c.held[0]})) << c.name;
        }
        if (!c.denied.empty()) {
            EXPECT_FALSE(c.user.HasAny({c.denied[0]})) << c.name;
        }

        // The profile's own Sections stay empty here, yet the answers must match the user's:
        // Profile asks its User and never its own list.
        Profile p;
        p.User = c.user;
        EXPECT_EQ(p.InPanel(), c.inPanel) << c.name;
        for (const auto& key : c.held) EXPECT_TRUE(p.Has(key)) << c.name;
    }
}

TEST(UserSections, NoUserHoldsNothing) {
    // Even checkout is refused, which any unresolved user would hold.
    EXPECT_FALSE(Has(nullptr, "checkout"));
    EXPECT_FALSE(HasAny(nullptr, {"checkout", "dashboard"}));
    EXPECT_FALSE(InPanel(nullptr));
    User cashier = MakeUser("cashier", false, std::nullopt);
    EXPECT_TRUE(Has(&cashier, "checkout"));
    EXPECT_TRUE(HasAny(&cashier, {"customers", "checkout"}));
}

TEST(Role, EffectiveSections) {
    Role super;
    super.SuperAdmin = true;
    // A list that disagrees with the flag: all 14 keys must come back, not just this one.
    super.Sections = Keys{"checkout"};
    EXPECT_EQ(super.EffectiveSections(), kAllKeys);

    Role plain;
    plain.Sections = Keys{"history", "checkout"};
    EXPECT_EQ(plain.EffectiveSections(), (Keys{"history", "checkout"}));

    // Neither flag nor list gives an empty result, the same as an empty list would.
    Role none;
    EXPECT_EQ(none.EffectiveSections(), Keys{});
}

TEST(Users, KindsAndReservedNames) {
    struct KindCase {
        const char* kind;
        bool valid;
    };
    // Only the first element names its type; the bare braces after it have none to deduce and take
    // that one.
    for (KindCase c :
         {KindCase{"admin", true}, {"cashier", true}, {"system", false}, {"", false}, {"Admin", false}}) {
        EXPECT_EQ(UserKindValid(c.kind), c.valid) << c.kind;
    }
    struct NameCase {
        const char* name;
        bool reserved;
    };
    // U+00A0 and U+3000 are spaces outside ASCII, so the trimming has to know Unicode whitespace.
    // Only the ends are trimmed: the space inside "__sys tem__" keeps that name free.
    for (NameCase c : {NameCase{"__system__", true},
                       {"  __SYSTEM__\t", true},
                       {"\u00a0__System__\u3000", true},
                       {"__system_", false},
                       {"_system__", false},
                       {"system", false},
                       {"", false},
                       {"__sys tem__", false}}) {
        EXPECT_EQ(IsReservedUserName(c.name), c.reserved) << c.name;
    }
    EXPECT_STREQ(ErrReservedUserName.what(), "reserved-user-name: Ese nombre de usuario está reservado.");
    EXPECT_EQ(ErrReservedUserName.Status, 400);
}

TEST(UserRecordsJSON, Golden) {
    // Sections is filled in on purpose: it is not among the JSON fields of User, so the expected
    // text below has no trace of it.
    User user{.Id = "u1",
              .UserName = "ana",
              .FullName = "Ana <A&B>",
              .IsAdmin = true,
              .Kind = "admin",
              .RoleId = "super-admin",
              .RoleName = "Super admin",
              .Sections = Keys{"dashboard"}};
    const std::string userJSON =
        R"({"id":"u1","userName":"ana","fullName":"Ana \u003cA\u0026B\u003e","isAdmin":true,"kind":"admin",)"
        R"("roleId":"super-admin","roleName":"Super admin"})";
    EXPECT_EQ(base::json::Marshal(user), userJSON);

    // A session nests the user under its own key, while a profile lifts the user's fields to the
    // top level.
    EXPECT_EQ(base::json::Marshal(Session{.Token = "tok", .ExpiresAt = 1700000000000, .User = user}),
              R"({"token":"tok","expiresAt":1700000000000,"user":)" + userJSON + "}");

    // The "sections" written are the profile's ["checkout"], not the ["dashboard"] held by the
    // user inside it.
    Profile withRole{.User = user, .Role = RoleRef{"r1", "Caja", false}, .Sections = Keys{"checkout"}};
    EXPECT_EQ(
        base::json::Marshal(withRole),
        R"({"id":"u1","userName":"ana","fullName":"Ana \u003cA\u0026B\u003e","isAdmin":true,"kind":"admin",)"
        R"("roleId":"super-admin","roleName":"Super admin","role":{"id":"r1","name":"Caja","superAdmin":false},)"
        R"("sections":["checkout"]})");
    // An absent role is written as null, but the empty section list as [], because it is a plain
    // vector and not an optional.
    Profile noRole{.User = User{.Id = "u2", .Kind = "cashier"}};
    EXPECT_EQ(base::json::Marshal(noRole),
              R"({"id":"u2","userName":"","fullName":"","isAdmin":false,"kind":"cashier","roleId":"",)"
              R"("roleName":"","role":null,"sections":[]})");

    // Initialisers without names follow the declaration order, so swapping two string members in
    // the header would still compile and put values under the wrong keys.
    EXPECT_EQ(base::json::Marshal(UserResult{"u1", "ana", "Ana", false, "cashier", "", "$2b$10$x"}),
              R"({"id":"u1","userName":"ana","fullName":"Ana","isAdmin":false,"kind":"cashier","roleId":"",)"
              R"("hash":"$2b$10$x"})");

    // An empty role id is left out here because the field is marked OmitEmpty; UserResult above
    // writes it as "".
    EXPECT_EQ(base::json::Marshal(NewUser{"ana", "Ana", false, "", "pw"}),
              R"({"userName":"ana","fullName":"Ana","isAdmin":false,"password":"pw"})");
    EXPECT_EQ(base::json::Marshal(NewUser{"ana", "Ana", true, "r1", "pw"}),
              R"({"userName":"ana","fullName":"Ana","isAdmin":true,"roleId":"r1","password":"pw"})");

    EXPECT_EQ(base::json::Marshal(Credentials{"ana", "pw"}), R"({"user_name":"ana","password":"pw"})");
    EXPECT_EQ(base::json::Marshal(ProfileData{"ana", "Ana"}), R"({"userName":"ana","fullName":"Ana"})");
    // The JSON names are shorter than the member names, so neither can be derived from the other.
    EXPECT_EQ(base::json::Marshal(PasswordProfileData{"old", "new"}),
              R"({"currentPass":"old","newPass":"new"})");

    // An empty answer map is left out altogether, not written as {}.
    EXPECT_EQ(base::json::Marshal(FirstAdmin{{}, "ana", "Ana", "pw"}),
              R"({"userName":"ana","fullName":"Ana","password":"pw"})");
    // std::map sorts its keys, so "expiry" comes out before "sell-kits" although it is given
    // second. A false answer is still written.
    EXPECT_EQ(
        base::json::Marshal(FirstAdmin{{{"sell-kits", true}, {"expiry", false}}, "ana", "Ana", "pw"}),
        R"({"answers":{"expiry":false,"sell-kits":true},"userName":"ana","fullName":"Ana","password":"pw"})");

    // Extensions is present but empty and becomes []; the role below leaves both lists absent and
    // gets null for each.
    Role role{.Id = "r1",
              .Name = "Caja",
              .SuperAdmin = false,
              .Sections = Keys{"history", "checkout"},
              .Extensions = Keys{},
              .UserCount = 2,
              .CreatedAt = 1,
              .UpdatedAt = 2};
    EXPECT_EQ(
        base::json::Marshal(role),
        R"({"id":"r1","name":"Caja","superAdmin":false,"sections":["history","checkout"],"extensions":[],)"
        R"("userCount":2,"createdAt":1,"updatedAt":2})");
    EXPECT_EQ(base::json::Marshal(Role{.Id = "r2"}),
              R"({"id":"r2","name":"","superAdmin":false,"sections":null,"extensions":null,"userCount":0,)"
              R"("createdAt":0,"updatedAt":0})");
    EXPECT_EQ(base::json::Marshal(RoleInput{"Caja", Keys{"checkout"}}),
              R"({"name":"Caja","sections":["checkout"]})");
}

TEST(UserRecordsJSON, SectionsNeverTravel) {
    // Fields missing from the input, such as userName, are accepted.
    auto u = base::json::Decode<User>(R"({"id":"u1","kind":"admin","isAdmin":true})");
    EXPECT_FALSE(u.Sections.has_value());
    // User has no JSON field of that name, and the decoder throws on it instead of skipping it, so
    // a user body cannot bring its own grants.
    EXPECT_THROW(base::json::Decode<User>(R"({"id":"u1","sections":["users"]})"), base::json::Error);
    auto creds = base::json::Decode<Credentials>(R"({"user_name":"ana","password":"pw"})");
    EXPECT_EQ(creds.UserName, "ana");
}

}  // namespace
}  // namespace qv::domain
