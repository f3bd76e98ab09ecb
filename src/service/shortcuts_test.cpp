/*
 * Checks shortcut validation and the saving of overrides, first on plain maps and then through the
 * module against a real store. The table test calls validateShortcuts directly, while the fixture
 * tests go through s_->Shortcuts and read the saved rows back with SQL, so a wrong write shows
 * even where List would hide it. Together they fix the order of a save: login, dropping of stale
 * extension entries, checks of each action, duplicates, and last the write.
 */
#include "service/shortcuts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "service/prefs_test_util.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

// ErrorOf yields code, status and message as one text, so a change to the wording alone also fails
// these tests.
const std::string kInvalidAction = "invalid-shortcut-action 400 La acción del atajo no es válida.";
const std::string kInvalidCombo = "invalid-shortcut-combo 400 La combinación del atajo no es válida.";
const std::string kReserved = "reserved-shortcut 400 La combinación está reservada por el navegador.";
const std::string kDuplicate = "duplicate-shortcut 400 Dos acciones tienen la misma combinación de teclas.";
const std::string kSaveFailed = "internal-error 500 No se pudieron guardar los atajos.";

TEST(ValidateShortcuts, RefusalsInCheckOrder) {
    struct Case {
        const char* name;
        ShortcutMap map;
        // An empty text means that validateShortcuts must accept the map.
        std::string want;
    };
    // The default keys show through the cases: focus-search holds F2 and pay holds F5. So help on
    // F2 collides until focus-search is moved or emptied, and swapping pay and focus-search passes
    // because only the final bindings are compared. In the last case cash-menu on F2 is already a
    // duplicate, yet the reserved F11 of pay is reported, since every action is checked before any
    // pair is compared.
    const std::vector<Case> cases = {
        {"nothing changed", {}, ""},
        {"reserved by the browser", {{"pay", "F11"}}, kReserved},
        {"with a modifier", {{"pay", "Ctrl+KeyS"}}, ""},
        {"three keys", {{"pay", "Ctrl+Alt+Digit0"}}, ""},
        {"a bare letter", {{"pay", "KeyS"}}, kInvalidCombo},
        {"names are case-sensitive", {{"pay", "ctrl+KeyS"}}, kInvalidCombo},
        {"no shift", {{"pay", "Shift+KeyS"}}, kInvalidCombo},
        {"no F13", {{"pay", "F13"}}, kInvalidCombo},
        {"no key at all", {{"pay", ""}}, ""},
        {"unknown action", {{"open-drawer", "F2"}}, kInvalidAction},
        {"extension action with capitals", {{"ext:Caja:cobrar", "Ctrl+KeyK"}}, kInvalidAction},
        {"extension id of 65 characters",
         {{"ext:" + std::string(65, 'a') + ":x", "Ctrl+KeyK"}},
         kInvalidAction},
        {"a default still holds its key", {{"help", "F2"}}, kDuplicate},
        {"rebinding the default's owner to a reserved key",
         {{"help", "F2"}, {"focus-search", "F12"}},
         kReserved},
        {"freeing the default", {{"help", "F2"}, {"focus-search", ""}}, ""},
        {"swapping two defaults", {{"pay", "F2"}, {"focus-search", "F5"}}, ""},
        {"the videos default counts only when bound", {{"pay", "F1"}}, ""},
        {"videos bound explicitly", {{"pay", "F1"}, {"videos", "F1"}}, kDuplicate},
        {"two extension commands", {{"ext:a:b", "Ctrl+KeyK"}, {"ext:a:c", "Ctrl+KeyK"}}, kDuplicate},
        {"extension command on a default", {{"ext:a:b", "F5"}}, kDuplicate},
        {"extension command on a freed default", {{"ext:a:b", "F5"}, {"pay", "Ctrl+KeyM"}}, ""},
        {"extension commands without a key", {{"ext:a:b", ""}, {"ext:a:c", ""}}, ""},
        // Actions are checked in byte order, so upper case comes first.
        {"byte order of actions", {{"help", "KeyS"}, {"Zeta", "F2"}}, kInvalidAction},
        {"per-action checks before duplicates", {{"cash-menu", "F2"}, {"pay", "F11"}}, kReserved},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing case by its name.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { validateShortcuts(c.map); }), c.want) << c.name;
    }
}

class ShortcutsTest : public testing::PrefsTest {
protected:
    // Registers the extension; its commands are read from `manifest`.
    void Install(const std::string& id, std::string manifest, bool enabled = true) {
        store::ExtensionRecord ext;
        ext.Id = id;
        ext.Name = id;
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = std::move(manifest);
        ext.PackageSha256 = std::string(64, 'a');
        ext.Enabled = enabled;
        store_->Extensions()->Create(ctx_, ext);
    }

    // Overwrites the stored manifest past the table's JSON check, as a damaged file may hold it.
    void DamageManifest(const std::string& id, const std::string& manifest) {
        store::sqlite::Lease lease = store_->conn().Take(ctx_);
        lease.conn().ExecScript("PRAGMA ignore_check_constraints = ON");
        lease.Exec(ctx_, "UPDATE extensions SET manifest = ? WHERE id = ?", {manifest, id});
        lease.conn().ExecScript("PRAGMA ignore_check_constraints = OFF");
    }

    // Sorting by action makes the rows comparable as a vector. An action left without a key reads
    // as its name followed by a bare equals sign, for example "pay=".
    std::vector<std::string> Stored() const {
        return Rows("SELECT action || '=' || combo FROM user_shortcuts WHERE user_id = ? ORDER BY action",
                    {user_.Id});
    }
};

TEST_F(ShortcutsTest, ReplaceListAndDelete) {
    EXPECT_EQ(base::json::Marshal(s_->Shortcuts->List(&user_)), R"({"shortcuts":{}})");

    // The empty combination for pay is an override in its own right and must be stored, not
    // treated as a missing entry.
    s_->Shortcuts->Replace(&user_, {{"pay", ""}, {"help", "Ctrl+KeyH"}});
    EXPECT_EQ(s_->Shortcuts->List(&user_).Shortcuts, (ShortcutMap{{"help", "Ctrl+KeyH"}, {"pay", ""}}));

    // The map replaces all overrides; a refused one leaves them as they were.
    s_->Shortcuts->Replace(&user_, {{"history", "Alt+KeyH"}});
    EXPECT_EQ(Stored(), std::vector<std::string>{"history=Alt+KeyH"});
    // F9 is held by the default of another action, so this single entry is refused although the
    // map repeats nothing.
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"pay", "F9"}}); }), kDuplicate);
    EXPECT_EQ(Stored(), std::vector<std::string>{"history=Alt+KeyH"});

    s_->Shortcuts->Delete(&user_);
    EXPECT_TRUE(s_->Shortcuts->List(&user_).Shortcuts.empty());
}

TEST_F(ShortcutsTest, NoUserAndNoUserRow) {
    const std::string login = "required-login 401 Inicio de sesión requerido.";
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->List(nullptr); }), login);
    // Before anything is looked at.
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(nullptr, {{"bad", "bad"}}); }), login);
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Delete(nullptr); }), login);

    // With the user's row gone only the write can fail. F4 still answers as a duplicate, which
    // shows that validation runs first; a valid combination gets as far as the write and gives the
    // save error.
    RemoveUser();
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"pay", "F4"}}); }), kDuplicate);
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"pay", "Ctrl+KeyM"}}); }), kSaveFailed);
}

TEST_F(ShortcutsTest, StaleExtensionEntriesAreDroppedBeforeValidation) {
    // The extension is installed but disabled, and its commands must still count as live: being
    // switched off does not make a binding stale.
    Install(
        "caja",
        R"({"sdk":1,"id":"caja","name":"caja","version":"1.0.0","ui":{"checkout":[)"
        R"({"id":"cobrar","label":"Cobrar","fn":"cobrar"},{"id":"sumar","label":"Sumar","fn":"sumar"}]}})",
        /*enabled=*/false);
    Install("sin-comandos",
            R"({"sdk":1,"id":"sin-comandos","name":"sin-comandos","version":"1.0.0","ui":{}})");
    // The row goes in with valid JSON because the table checks it on insert, and is damaged
    // afterwards. An unreadable manifest then counts as declaring no commands instead of failing
    // the save.
    Install("rota", "{}");
    DamageManifest("rota", "not a manifest");
    const ShortcutMap given = {
        {"ext:caja:cobrar", "Ctrl+KeyK"},
        {"ext:caja:ya-no-existe", "Ctrl+KeyL"},  // reserved, but dropped before it is checked
        {"ext:desinstalada:x", "F5"},            // pay's default, likewise
        {"ext:sin-comandos:x", "Ctrl+KeyK"},
        {"ext:rota:x", "Ctrl+KeyK"},
        {"pay", "Ctrl+KeyP"},
    };
    EXPECT_EQ(dropStaleExtShortcuts(*store_, ctx_, given),
              (ShortcutMap{{"ext:caja:cobrar", "Ctrl+KeyK"}, {"pay", "Ctrl+KeyP"}}));
    // Of the two reserved combinations only Ctrl+KeyP is left to refuse, since the entry with
    // Ctrl+KeyL is dropped beforehand.
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, given); }), kReserved);  // pay's new key

    ShortcutMap fixed = given;
    fixed["pay"] = "Ctrl+KeyM";
    s_->Shortcuts->Replace(&user_, fixed);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"ext:caja:cobrar=Ctrl+KeyK", "pay=Ctrl+KeyM"}));

    // A live command still takes part in the duplicate check.
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"ext:caja:cobrar", "F2"}}); }), kDuplicate);
    // Both commands are declared by the manifest, so neither is dropped and their shared F2
    // reaches the duplicate check.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Shortcuts->Replace(&user_, {{"ext:caja:cobrar", "F2"}, {"ext:caja:sumar", "F2"}});
              }),
              kDuplicate);
}

TEST_F(ShortcutsTest, ExtensionLookupRefusals) {
    // The pattern is checked before the registry is asked.
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"ext:caja", "Ctrl+KeyK"}}); }), kInvalidAction);
    // A registry that cannot be read fails the save rather than dropping the entry.
    Exec("ALTER TABLE extensions RENAME TO extensions_unreadable");
    // The key is well formed, so the lookup does reach the renamed table and fails there. Dropping
    // the entry instead would lose a user's binding over a passing read error.
    EXPECT_EQ(ErrorOf([&] {
                  s_->Shortcuts->Replace(&user_, {{"ext:caja:cobrar", "Ctrl+KeyK"}});
              }),
              kSaveFailed);
    EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace qv::service
