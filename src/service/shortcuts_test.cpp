#include "service/shortcuts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "service/prefs_test_util.hpp"
#include "store/errors.hpp"
#include "store/forwarding_store.hpp"

namespace qv::service {
namespace {

using testing::ErrorOf;

const std::string kInvalidAction = "invalid-shortcut-action 400 La acción del atajo no es válida.";
const std::string kInvalidCombo = "invalid-shortcut-combo 400 La combinación del atajo no es válida.";
const std::string kReserved = "reserved-shortcut 400 La combinación está reservada por el navegador.";
const std::string kDuplicate = "duplicate-shortcut 400 Dos acciones tienen la misma combinación de teclas.";
const std::string kSaveFailed = "internal-error 500 No se pudieron guardar los atajos.";

TEST(ValidateShortcuts, RefusalsInCheckOrder) {
    struct Case {
        const char* name;
        ShortcutMap map;
        std::string want;
    };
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
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf([&] { validateShortcuts(c.map); }), c.want) << c.name;
    }
}

// Installed extensions, in memory while the store has no registry of its own.
class memoryExtensions final : public store::ExtensionRepo {
public:
    explicit memoryExtensions(std::map<std::string, domain::Extension>& installed) : installed_(installed) {}

    domain::Extension Get(const Context&, std::string_view id) override {
        if (id == "broken-registry") throw base::Errorf("disk I/O error");
        auto found = installed_.find(std::string(id));
        if (found == installed_.end()) throw store::ErrNotFound;
        return found->second;
    }

    void AddPermission(const Context&, std::string_view, const domain::ExtensionPermission&) override {
        unused();
    }
    void Create(const Context&, const store::ExtensionRecord&) override { unused(); }
    void Delete(const Context&, std::string_view) override { unused(); }
    std::vector<domain::Extension> List(const Context&) override { unused(); }
    void RemovePermission(const Context&, std::string_view, std::string_view, std::string_view) override {
        unused();
    }
    void SetEnabled(const Context&, std::string_view, bool, int64_t) override { unused(); }
    void SetPermission(const Context&, std::string_view, std::string_view, std::string_view, bool) override {
        unused();
    }
    void SetReviewPending(const Context&, std::string_view, bool) override { unused(); }
    void Update(const Context&, std::string_view, const store::ExtensionUpdate&) override { unused(); }

private:
    [[noreturn]] static void unused() { throw base::Errorf("not used by shortcuts"); }

    std::map<std::string, domain::Extension>& installed_;
};

class withExtensions final : public store::ForwardingStore {
public:
    withExtensions(store::Store& inner, std::map<std::string, domain::Extension>& installed)
        : ForwardingStore(inner), installed_(installed) {}
    std::unique_ptr<store::ExtensionRepo> Extensions() override {
        return std::make_unique<memoryExtensions>(installed_);
    }

private:
    std::map<std::string, domain::Extension>& installed_;
};

class ShortcutsTest : public testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        extStore_ = std::make_unique<withExtensions>(*store_, installed_);
        mod_ = std::make_unique<ShortcutsModule>(Deps{extStore_.get(), clock_.get(), nullptr});
    }

    void Install(const std::string& id, std::string manifest, bool enabled = true) {
        domain::Extension ext;
        ext.Id = id;
        ext.Name = id;
        ext.Manifest.text = std::move(manifest);
        ext.Enabled = enabled;
        installed_[id] = ext;
    }

    std::vector<std::string> Stored() const {
        return Rows("SELECT action || '=' || combo FROM user_shortcuts WHERE user_id = ? ORDER BY action",
                    {user_.Id});
    }

    std::map<std::string, domain::Extension> installed_;
    std::unique_ptr<withExtensions> extStore_;
    std::unique_ptr<ShortcutsModule> mod_;
};

TEST_F(ShortcutsTest, ReplaceListAndDelete) {
    EXPECT_EQ(base::json::Marshal(s_->Shortcuts->List(&user_)), R"({"shortcuts":{}})");

    s_->Shortcuts->Replace(&user_, {{"pay", ""}, {"help", "Ctrl+KeyH"}});
    EXPECT_EQ(s_->Shortcuts->List(&user_).Shortcuts, (ShortcutMap{{"help", "Ctrl+KeyH"}, {"pay", ""}}));

    // The map replaces all overrides; a refused one leaves them as they were.
    s_->Shortcuts->Replace(&user_, {{"history", "Alt+KeyH"}});
    EXPECT_EQ(Stored(), std::vector<std::string>{"history=Alt+KeyH"});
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

    RemoveUser();
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"pay", "F4"}}); }), kDuplicate);
    EXPECT_EQ(ErrorOf([&] { s_->Shortcuts->Replace(&user_, {{"pay", "Ctrl+KeyM"}}); }), kSaveFailed);
}

TEST_F(ShortcutsTest, StaleExtensionEntriesAreDroppedBeforeValidation) {
    Install("caja", R"({"ui":{"checkout":[{"id":"cobrar"},{"id":"sumar"}]}})", /*enabled=*/false);
    Install("sin-comandos", R"({"ui":{}})");
    Install("rota", "not a manifest");
    const ShortcutMap given = {
        {"ext:caja:cobrar", "Ctrl+KeyK"},
        {"ext:caja:ya-no-existe", "Ctrl+KeyL"},  // reserved, but dropped before it is checked
        {"ext:desinstalada:x", "F5"},            // pay's default, likewise
        {"ext:sin-comandos:x", "Ctrl+KeyK"},
        {"ext:rota:x", "Ctrl+KeyK"},
        {"pay", "Ctrl+KeyP"},
    };
    EXPECT_EQ(dropStaleExtShortcuts(*extStore_, ctx_, given),
              (ShortcutMap{{"ext:caja:cobrar", "Ctrl+KeyK"}, {"pay", "Ctrl+KeyP"}}));
    EXPECT_EQ(ErrorOf([&] { mod_->Replace(&user_, given); }), kReserved);  // pay's new key

    ShortcutMap fixed = given;
    fixed["pay"] = "Ctrl+KeyM";
    mod_->Replace(&user_, fixed);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"ext:caja:cobrar=Ctrl+KeyK", "pay=Ctrl+KeyM"}));

    // A live command still takes part in the duplicate check.
    EXPECT_EQ(ErrorOf([&] { mod_->Replace(&user_, {{"ext:caja:cobrar", "F2"}}); }), kDuplicate);
    EXPECT_EQ(ErrorOf([&] {
                  mod_->Replace(&user_, {{"ext:caja:cobrar", "F2"}, {"ext:caja:sumar", "F2"}});
              }),
              kDuplicate);
}

TEST_F(ShortcutsTest, ExtensionLookupRefusals) {
    // The pattern is checked before the registry is asked.
    EXPECT_EQ(ErrorOf([&] {
                  mod_->Replace(&user_, {{"ext:broken-registry", "Ctrl+KeyK"}});
              }),
              kInvalidAction);
    EXPECT_EQ(ErrorOf([&] { mod_->Replace(&user_, {{"ext:broken-registry:x", "Ctrl+KeyK"}}); }), kSaveFailed);
    EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace qv::service
