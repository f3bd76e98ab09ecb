/*
 * Checks feature modules and the extension switch through the service, on a real store. Catalogue
 * entries and refusals are flattened to one line of text, so a comparison covers state,
 * permissions and blocking keys together. Raw rows are read with SQL where a test must show that
 * nothing was written, or by whom and when.
 */
#include "service/flags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "service/switches.hpp"
#include "service/test_util.hpp"
#include "store/repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;
using Keys = std::vector<std::string>;

// Holds two administrators so that a test can tell whose change was recorded.
class FlagsTest : public testing::ServiceTest {
protected:
    // "key enabled/effective canEnable/canDisable blockedBy requiredBy".
    static std::string Line(const flags::FlagInfo& f) {
        // The first pair is stored and effective state, the second is whether the module may be
        // switched on and off. "on/off y/y" is a module stored on but held off by a requirement.
        return f.Key + " " + (f.Enabled ? "on" : "off") + "/" + (f.Effective ? "on" : "off") + " " +
               (f.CanEnable ? "y" : "n") + "/" + (f.CanDisable ? "y" : "n") + " " +
               base::json::Marshal(f.BlockedBy) + " " + base::json::Marshal(f.RequiredBy);
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (const flags::FlagInfo& f : s_->Flags->Catalog()) out.push_back(Line(f));
        return out;
    }

    // The refusal as "code status message details".
    template <class F>
    static std::string Refusal(F&& fn) {
        // Details are appended as key=JSON, so blockedBy and requiredBy are checked along with the
        // message.
        try {
            fn();
        } catch (const domain::Error& e) {
            std::string out = e.Code + " " + std::to_string(e.Status) + " " + e.Message;
            for (const auto& [key, value] : e.Details) out += " " + key + "=" + base::json::Marshal(value);
            return out;
        }
        return "";
    }

    // Includes time and user, so a rewrite of the same value would still be noticed.
    std::vector<std::string> Stored() const {
        return Rows("SELECT flag, enabled, updated_at, updated_by FROM feature_flags ORDER BY flag");
    }

    const domain::User ana_{
        .Id = "u-ana", .UserName = "ana", .FullName = "Ana López", .IsAdmin = true, .Kind = "admin"};
    const domain::User beto_{
        .Id = "u-beto", .UserName = "beto", .FullName = "Beto", .IsAdmin = true, .Kind = "admin"};
};

TEST_F(FlagsTest, CatalogWithNothingStored) {
    // Block-expired-lots is the one entry that cannot be switched on, because it requires lots,
    // which is off.
    EXPECT_EQ(Lines(), (Keys{
                           "lots off/off y/y [] []",
                           "block-expired-lots off/off n/y [\"lots\"] []",
                           "kits off/off y/y [] []",
                           "roles off/off y/y [] []",
                       }));
    EXPECT_EQ(
        s_->Flags->Effective(),
        (flags::Values{{"block-expired-lots", false}, {"kits", false}, {"lots", false}, {"roles", false}}));
}

TEST_F(FlagsTest, SetRefusalsWriteNothing) {
    EXPECT_EQ(Refusal([&] { s_->Flags->Set(nullptr, "lots", true); }),
              "required-login 401 Inicio de sesión requerido.");
    // Keys are case-sensitive: "Lots" is unknown although "lots" exists.
    EXPECT_EQ(Refusal([&] { s_->Flags->Set(&ana_, "Lots", true); }), "unknown-flag 404 El módulo no existe.");
    EXPECT_EQ(Refusal([&] { s_->Flags->Set(&ana_, "block-expired-lots", true); }),
              "flag-requires 409 Primero enciende: Lotes y caducidades. blockedBy=[\"lots\"]");
    // Checked before the successful switches below, while an empty table still proves that the
    // refusals stored nothing.
    EXPECT_EQ(Stored(), Keys{});

    s_->Flags->Set(&ana_, "lots", true);
    s_->Flags->Set(&ana_, "block-expired-lots", true);
    EXPECT_EQ(
        Refusal([&] { s_->Flags->Set(&ana_, "lots", false); }),
        "flag-required-by 409 Primero apaga: Bloquear lotes vencidos. requiredBy=[\"block-expired-lots\"]");
    // The refused switch left lots on, and the dependent module keeps it from being switched off.
    EXPECT_EQ(Line(s_->Flags->Catalog()[0]), "lots on/on y/n [] [\"block-expired-lots\"]");

    // The dependent goes off first; after that lots no longer has anything requiring it and can
    // follow.
    EXPECT_EQ(Line(s_->Flags->Set(&ana_, "block-expired-lots", false)),
              "block-expired-lots off/off y/y [] []");
    EXPECT_EQ(Line(s_->Flags->Set(&ana_, "lots", false)), "lots off/off y/y [] []");
}

TEST_F(FlagsTest, StoredOnButEffectivelyOff) {
    // Written straight to the repository, since Set would refuse with flag-requires while lots is
    // off.
    store_->Flags()->Set(ctx_, "block-expired-lots", true, "u-old", 5);
    EXPECT_FALSE(s_->Flags->Effective().at("block-expired-lots"));
    EXPECT_EQ(Line(s_->Flags->Catalog()[1]), "block-expired-lots on/off y/y [\"lots\"] []");

    // Compared with the stored value, so switching it off is a real change.
    clock_->Set(9000);
    EXPECT_EQ(Line(s_->Flags->Set(&ana_, "block-expired-lots", false)),
              "block-expired-lots off/off n/y [\"lots\"] []");
    // Switching off keeps the row with 0 and replaces the earlier time 5 and user u-old.
    EXPECT_EQ(Stored(), Keys{"block-expired-lots|0|9000|u-ana"});
}

TEST_F(FlagsTest, SettingTheStoredValueWritesNothing) {
    clock_->Set(1000);
    s_->Flags->Set(&ana_, "kits", true);
    clock_->Set(2000);
    EXPECT_EQ(Line(s_->Flags->Set(&beto_, "kits", true)), "kits on/on y/y [] []");
    // The default counts as the stored value: switching off what was never set writes nothing either.
    s_->Flags->Set(&beto_, "roles", false);
    // The row keeps 1000 and u-ana although beto repeated the change at 2000, and roles has no
    // row.
    EXPECT_EQ(Stored(), Keys{"kits|1|1000|u-ana"});
}

TEST_F(FlagsTest, QuestionsAreFreshCopies) {
    std::vector<flags::FlagQuestion> first = s_->Flags->Questions();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].Id, "perishables");
    EXPECT_EQ(first[0].Flags, Keys{"lots"});
    EXPECT_EQ(first[1].Id, "bundles");
    EXPECT_EQ(first[1].Flags, Keys{"kits"});
    // Alters the nested list as well as the outer one, so a copy that shared either would fail
    // below.
    first[0].Flags.push_back("roles");
    first.pop_back();
    EXPECT_EQ(s_->Flags->Questions()[0].Flags, Keys{"lots"});
    EXPECT_EQ(s_->Flags->Questions().size(), 2u);
}

std::string Describe(const domain::ExtensionSwitch& s) {
    return std::string(s.Enabled ? "on " : "off ") + std::to_string(s.ChangedAt) + " " + s.ChangedById + " " +
           s.ChangedByName;
}

TEST_F(FlagsTest, ExtensionSwitchKeepsItsFirstChange) {
    // The two trailing spaces come from an empty user id and an empty name: nobody has changed the
    // switch yet.
    EXPECT_EQ(Describe(s_->Switches->Get()), "on 0  ") << "a new shop has its extensions switched on";
    EXPECT_EQ(ErrorOf([&] { s_->Switches->Set(false, nullptr); }),
              "required-login 401 Inicio de sesión requerido.");
    clock_->Set(1000);
    EXPECT_EQ(Describe(s_->Switches->Set(false, &ana_)), "off 1000 u-ana ana");
    clock_->Set(2000);
    // Repeating the stored state keeps the first time and user; a real change, as two lines below,
    // replaces both. The recorded name is the user name, not the full name.
    EXPECT_EQ(Describe(s_->Switches->Set(false, &beto_)), "off 1000 u-ana ana");
    EXPECT_EQ(Describe(s_->Switches->Get()), "off 1000 u-ana ana");
    EXPECT_EQ(Describe(s_->Switches->Set(true, &beto_)), "on 2000 u-beto beto");
    // The table holds one row that is overwritten, not a history of changes.
    EXPECT_EQ(Rows("SELECT enabled, changed_at, changed_by_id, changed_by_name FROM extension_switch"),
              std::vector<std::string>{"1|2000|u-beto|beto"});
}

}  // namespace
}  // namespace qv::service
