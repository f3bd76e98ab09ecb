/*
 * Checks the flag rules at two levels: functions over stored values, and Load over a repository.
 * Most tests use the fixed catalogue of four flags; chains, cycles and requirements outside the
 * catalogue go through the overloads that take a catalogue, fed with kChain. A refusal arrives as
 * an exception, so a test that expects one puts ADD_FAILURE after the call and checks the contents
 * in the catch. JSON and Spanish texts are compared literally, so a change of catalogue wording or
 * of member order shows up here.
 */
#include "flags/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace qv::flags {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Resolve gives one entry for each catalogue flag, so the expected map has to name all four keys
// even when nothing is on.
const Values kAllOff = {{"lots", false}, {"block-expired-lots", false}, {"kits", false}, {"roles", false}};

TEST(FlagsResolve, AppliesDefaultsAndRequirements) {
    struct Case {
        const char* name;
        Values stored;
        Values want;
    };
    // The second row separates stored from effective: block-expired-lots is stored on, but lots is
    // missing and takes its default, off, so everything ends off.
    const std::vector<Case> cases = {
        {"nothing stored", {}, kAllOff},
        {"dependent on without its requirement", {{"block-expired-lots", true}}, kAllOff},
        {"dependent and requirement on",
         {{"lots", true}, {"block-expired-lots", true}},
         {{"lots", true}, {"block-expired-lots", true}, {"kits", false}, {"roles", false}}},
        {"keys outside the catalogue ignored",
         {{"kits", true}, {"ghost", true}},
         {{"lots", false}, {"block-expired-lots", false}, {"kits", true}, {"roles", false}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Resolve(c.stored), c.want) << c.name;
    }
}

// A longer chain and a cycle, which the fixed catalogue does not hold.
const std::vector<FlagDef> kChain = {
    {"a", "m", "A", "", {}, false},
    {"b", "m", "B", "", {"a"}, false},
    {"c", "m", "C", "", {"b", "outside"}, true},
    {"d", "m", "D", "", {"b"}, false},
    {"x", "m", "X", "", {"y"}, true},
    {"y", "m", "Y", "", {"x"}, true},
};

// With a, b and d stored on, a needs nothing, b follows a, and d follows b. c is on by default and
// has b, but "outside" has no row, so c ends off. x and y are on by default and require each
// other, so neither can be shown on without assuming the other, and both end off.
TEST(FlagsResolve, FollowsChainsAndNeverSwitchesACycleOn) {
    Values eff = Resolve(kChain, {{"a", true}, {"b", true}, {"d", true}});
    EXPECT_TRUE(eff["a"]);
    EXPECT_TRUE(eff["b"]);
    EXPECT_FALSE(eff["c"]) << "a requirement outside the catalogue is off";
    EXPECT_TRUE(eff["d"]);
    EXPECT_FALSE(eff["x"]);
    EXPECT_FALSE(eff["y"]);
    EXPECT_EQ(eff.size(), kChain.size());

    // a is missing and defaults to off, which takes b down and then d, although both are stored
    // on.
    EXPECT_FALSE(Resolve(kChain, {{"b", true}, {"d", true}})["d"]) << "off two steps down the chain";
}

TEST(FlagsCheckChange, RefusesBrokenRequirements) {
    struct Case {
        const char* name;
        Values stored;
        std::string key;
        bool on;
        // No row sets both. An inner {} leaves the optional empty, not holding an empty list, and
        // two empty optionals mean the change is allowed.
        std::optional<std::vector<std::string>> missing;     // RequiresError
        std::optional<std::vector<std::string>> dependents;  // RequiredByError
    };
    // The decision rests on effective values. Switching block-expired-lots on while it is stored
    // on but lots is off still counts as a change and is refused, while switching lots off when it
    // is already off passes, even with its dependent stored on.
    const std::vector<Case> cases = {
        {"on without requirement", {}, "block-expired-lots", true, std::vector<std::string>{"lots"}, {}},
        {"on while stored on but requirement off",
         {{"block-expired-lots", true}},
         "block-expired-lots",
         true,
         std::vector<std::string>{"lots"},
         {}},
        {"off while a dependent is on",
         {{"lots", true}, {"block-expired-lots", true}},
         "lots",
         false,
         {},
         std::vector<std::string>{"block-expired-lots"}},
        {"off while already effectively off", {{"block-expired-lots", true}}, "lots", false, {}, {}},
        {"on with requirement on", {{"lots", true}}, "block-expired-lots", true, {}, {}},
        {"on without requirements", {}, "kits", true, {}, {}},
        {"off with the dependent off", {{"lots", true}}, "lots", false, {}, {}},
        {"same value as effective", {{"kits", true}}, "kits", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CheckChange(c.stored, c.key, c.on);
            EXPECT_FALSE(c.missing || c.dependents) << "no error";
        } catch (const RequiresError& e) {
            // The assertion guards the dereference of c.missing below; when it fails it leaves the
            // whole test, so later rows do not run.
            ASSERT_TRUE(c.missing) << e.what();
            EXPECT_EQ(e.Flag, c.key);
            EXPECT_EQ(e.Missing, *c.missing);
        } catch (const RequiredByError& e) {
            ASSERT_TRUE(c.dependents) << e.what();
            EXPECT_EQ(e.Flag, c.key);
            EXPECT_EQ(e.Dependents, *c.dependents);
        }
    }
}

TEST(FlagsCheckChange, ErrorKindsAndTexts) {
    try {
        CheckChange({}, "ghost", true);
        ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
        // An unknown flag has no exception type of its own; it is told apart by its sentinel
        // through base::Is.
        EXPECT_TRUE(base::Is(e, ErrUnknownFlag));
        EXPECT_STREQ(e.what(), "unknown flag");
    }
    // The keys are joined by a comma and a space in the order given, and need no row in the
    // catalogue.
    EXPECT_STREQ(RequiresError("c", {"a", "b"}).what(), "el flag c requiere encender: a, b");
    EXPECT_STREQ(RequiredByError("a", {"b", "c"}).what(), "el flag a es requerido por: b, c");
}

TEST(FlagsCheckChange, DependentsThroughChainsInCatalogueOrder) {
    Values stored = {{"a", true}, {"b", true}, {"c", true}, {"d", true}};
    try {
        // Switching a off breaks b directly and d through b, so both are named.
        CheckChange(kChain, stored, "a", false);
        ADD_FAILURE() << "no error";
    } catch (const RequiredByError& e) {
        // c is off (its other requirement is outside the catalogue): not a dependent.
        EXPECT_THAT(e.Dependents, ElementsAre("b", "d"));
    }
    try {
        // Nothing is stored, so a is off as well, but it is b that needs a; d's own list holds b
        // alone.
        CheckChange(kChain, {}, "d", true);
        ADD_FAILURE() << "no error";
    } catch (const RequiresError& e) {
        EXPECT_THAT(e.Missing, ElementsAre("b")) << "only direct requirements are missing";
    }
    EXPECT_NO_THROW(CheckChange(kChain, {{"a", true}, {"b", true}}, "c", true))
        << "a requirement outside the catalogue is not reported missing";
}

TEST(FlagsInfo, GoldenJson) {
    std::vector<FlagInfo> infos = Infos({{"block-expired-lots", true}});
    ASSERT_EQ(infos.size(), 4u);
    // Infos follows the catalogue, so index 1 is block-expired-lots. "enabled" is the stored value
    // and "effective" the resolved one. "canEnable" is true here although lots blocks it, whereas
    // the same flag with nothing stored gives false in the next test.
    EXPECT_EQ(base::json::Marshal(infos[1]),
              R"({"key":"block-expired-lots","module":"inventory","title":"Bloquear lotes vencidos",)"
              R"("help":"Rechaza una venta que tomaría producto de un lote vencido.","requires":["lots"],)"
              R"("enabled":true,"effective":false,"canEnable":true,"canDisable":true,"blockedBy":["lots"],)"
              R"("requiredBy":[]})");
    EXPECT_EQ(base::json::Marshal(infos[2]),
              R"({"key":"kits","module":"sales","title":"Kits","help":"Vende y arma combos o paquetes )"
              R"(compuestos por varios productos.","requires":[],"enabled":false,"effective":false,)"
              R"("canEnable":true,"canDisable":true,"blockedBy":[],"requiredBy":[]})");
}

TEST(FlagsInfo, CanEnableAndCanDisable) {
    // A flag that is on can always be "enabled" again, but lots cannot be disabled while
    // block-expired-lots is effectively on.
    FlagInfo lots = Info({{"lots", true}, {"block-expired-lots", true}}, "lots");
    EXPECT_TRUE(lots.Effective);
    EXPECT_TRUE(lots.CanEnable);
    EXPECT_FALSE(lots.CanDisable);
    EXPECT_THAT(lots.RequiredBy, ElementsAre("block-expired-lots"));

    FlagInfo blocked = Info({}, "block-expired-lots");
    EXPECT_FALSE(blocked.CanEnable);
    EXPECT_TRUE(blocked.CanDisable);
    EXPECT_THAT(blocked.BlockedBy, ElementsAre("lots"));

    // Info refuses a key without a row, while Title falls back to the key.
    EXPECT_THROW(Info({}, "ghost"), base::Error);
    EXPECT_EQ(Title("kits"), "Kits");
    EXPECT_EQ(Title("ghost"), "ghost");
}

TEST(FlagsSetup, QuestionsAndAnswers) {
    EXPECT_EQ(base::json::Marshal(Questions()[1]),
              R"({"id":"bundles","text":"¿Vendes combos o paquetes armados con varios productos?",)"
              R"("help":"Enciende Kits; «No lo sé» deja el módulo apagado y puedes cambiarlo en )"
              R"(Productos → Ajustes de productos.","flags":["kits"]})");
    EXPECT_EQ(Questions()[0].Id, "perishables");

    EXPECT_THAT(SetupFlags({{"perishables", true}}), ElementsAre("lots"));
    // The map visits bundles before perishables, yet lots comes first: the order is the
    // catalogue's, not that of the answers.
    EXPECT_THAT(SetupFlags({{"bundles", true}, {"perishables", true}}), ElementsAre("lots", "kits"));
    EXPECT_THAT(SetupFlags({{"bundles", false}}), IsEmpty());
    EXPECT_THAT(SetupFlags({}), IsEmpty());
    try {
        // pets is answered false and perishables is valid, so the unknown key alone causes the
        // refusal.
        SetupFlags({{"perishables", true}, {"pets", false}});
        ADD_FAILURE() << "no error";
    } catch (const domain::Error& e) {
        EXPECT_EQ(e.Code, "invalid-answer");
        EXPECT_EQ(e.Message, "Respuesta desconocida.");
        EXPECT_EQ(e.Status, 400);
    }
}

constexpr base::Sentinel kBoom{"store: boom"};

class FakeLister final : public FlagLister {
public:
    Values List(const Context&) override {
        if (fail) throw base::Error(kBoom);
        return stored;
    }
    Values stored;
    bool fail = false;
};

// Flags() returns a shared_ptr, so the template Load takes its repo->List branch, and the test can
// keep changing what the next Load reads.
struct FakeStore {
    std::shared_ptr<FakeLister> repo = std::make_shared<FakeLister>();
    std::shared_ptr<FakeLister> Flags() { return repo; }
};

TEST(FlagsLoad, ResolvesStoredValuesAndPassesFailuresOn) {
    FakeStore store;
    store.repo->stored = {{"lots", true}, {"block-expired-lots", true}};
    Values eff = Load(base::Background(), store);
    EXPECT_TRUE(eff["block-expired-lots"]);
    EXPECT_EQ(eff.size(), 4u);

    store.repo->fail = true;
    try {
        // Passing the lister itself selects the FlagLister overload, because FakeLister has no
        // Flags() and fails the template's constraint.
        Load(base::Background(), *store.repo);
        ADD_FAILURE() << "no error";
    } catch (const base::Error& e) {
        EXPECT_TRUE(base::Is(e, kBoom));
    }
}

}  // namespace
}  // namespace qv::flags

namespace qv::flags {
namespace {

TEST(SetupStatusJson, WritesQuestionsInOrder) {
    // Built by hand, so the expected text depends on the field lists and not on the real
    // questions. An empty help is written as "", not left out.
    SetupStatus status{true, {{"q", "¿Lotes?", "", {"lots"}}}};
    EXPECT_EQ(base::json::Marshal(status),
              R"({"needsSetup":true,"questions":[{"id":"q","text":"¿Lotes?","help":"","flags":["lots"]}]})");
}

}  // namespace
}  // namespace qv::flags
