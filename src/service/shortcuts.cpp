/*
 * Reads, replaces and clears the key combinations of one user. Replace first drops entries whose
 * extension command no longer exists, then validates what is left together with the built-in
 * defaults, and then writes the whole map; Delete writes an empty map through the same save. Any
 * refusal comes before the write, so the stored shortcuts stay as they were.
 */
#include "service/shortcuts.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "domain/extension_registry.hpp"
#include "extension/manifest.hpp"
#include "service/errors.hpp"
#include "service/tables.hpp"
#include "store/errors.hpp"
#include "store/repos.hpp"

namespace qv::service {

const domain::Error ErrInvalidShortcutAction =
    domain::BadRequest("invalid-shortcut-action", "La acción del atajo no es válida.");
const domain::Error ErrInvalidShortcutCombo =
    domain::BadRequest("invalid-shortcut-combo", "La combinación del atajo no es válida.");
const domain::Error ErrReservedShortcut =
    domain::BadRequest("reserved-shortcut", "La combinación está reservada por el navegador.");
const domain::Error ErrDuplicateShortcut =
    domain::BadRequest("duplicate-shortcut", "Dos acciones tienen la misma combinación de teclas.");

namespace {

constexpr std::string_view kSaveFailed = "No se pudieron guardar los atajos.";

bool isBuiltin(std::string_view action) {
    for (const DefaultShortcut& d : DefaultShortcuts) {
        if (d.Action == action) return true;
    }
    return false;
}

// Looks at the prefix only, so a malformed \"ext:\" entry also counts; its full shape is checked
// by the callers or before them.
bool isExtAction(std::string_view action) {
    return action.starts_with("ext:");
}

// Whether the extension is installed and still declares the command; whether
// it is enabled does not matter.
bool extCommandExists(store::Store& st, const Context& ctx, const std::string& extensionId,
                      const std::string& commandId) {
    domain::Extension ext;
    try {
        ext = st.Extensions()->Get(ctx, extensionId);
    } catch (...) {
        // Only a missing extension makes the entry stale. Any other store failure is thrown,
        // because answering false would silently drop a shortcut that is still good.
        if (base::Is(std::current_exception(), store::ErrNotFound)) return false;
        throw internalError(kSaveFailed, std::current_exception());
    }
    std::vector<extension::CheckoutEntry> commands;
    try {
        commands = extension::ParseManifest(ext.Manifest.text).UI.Checkout;
    } catch (const std::exception&) {
        // Commands that cannot be read are not there any more: the entry is stale.
        return false;
    }
    return std::any_of(commands.begin(), commands.end(),
                       [&](const extension::CheckoutEntry& c) { return c.Id == commandId; });
}

// Records a combination and throws if it was already there. An empty one means no keys are
// assigned, so any number of actions may have it. The set holds views, so the strings behind them
// must outlive it.
void checkTaken(std::set<std::string_view>& taken, std::string_view combo) {
    if (combo.empty()) return;
    if (!taken.insert(combo).second) throw ErrDuplicateShortcut;
}

}  // namespace

ShortcutMap dropStaleExtShortcuts(store::Store& st, const Context& ctx, const ShortcutMap& shortcuts) {
    // The copy is made at the first stale entry, so a map with none is never copied for editing.
    // The loop runs over the original, which keeps erasing from the copy from disturbing the
    // iteration.
    std::optional<ShortcutMap> copy;
    for (const auto& [action, combo] : shortcuts) {
        if (!isExtAction(action)) continue;
        std::optional<ExtensionShortcutIds> ids = MatchExtensionShortcut(action);
        // An extension entry that cannot be split into its two ids is an error by the sender, not
        // a stale entry, and fails the whole request.
        if (!ids) throw ErrInvalidShortcutAction;
        if (extCommandExists(st, ctx, ids->ExtensionId, ids->CommandId)) continue;
        if (!copy) copy = shortcuts;
        copy->erase(action);
    }
    if (copy) return std::move(*copy);
    return shortcuts;
}

// Checks each entry by itself first, then looks for clashes across the whole set.
void validateShortcuts(const ShortcutMap& shortcuts) {
    for (const auto& [action, combo] : shortcuts) {
        if (!isBuiltin(action) && !Matches(Pattern::ExtensionShortcut, action))
            throw ErrInvalidShortcutAction;
        if (!combo.empty() && !Matches(Pattern::ShortcutCombo, combo)) throw ErrInvalidShortcutCombo;
        if (Among(ReservedCombos, combo)) throw ErrReservedShortcut;
    }
    std::set<std::string_view> taken;
    for (const DefaultShortcut& d : DefaultShortcuts) {
        auto found = shortcuts.find(std::string(d.Action));
        // A built-in action missing from the map still occupies its default combination. Giving A
        // the default keys of B fails if B is absent, and passes if B is listed with an empty
        // combination.
        if (found != shortcuts.end()) {
            // Actions counted only when assigned skip the default branch, so their default keys
            // stay free for others until the map names them.
            checkTaken(taken, found->second);
        } else if (!Among(ShortcutsCountedOnlyWhenAssigned, d.Action)) {
            checkTaken(taken, d.Combo);
        }
    }
    // Extension commands have no defaults here, so they count only with the combination the map
    // gives them.
    for (const auto& [action, combo] : shortcuts) {
        if (isExtAction(action)) checkTaken(taken, combo);
    }
}

domain::ShortcutsData ShortcutsModule::List(const domain::User* user) {
    const domain::User& u = requireUser(user);
    return guarded("No se pudieron obtener los atajos.",
                   [&] { return domain::ShortcutsData{st_.Shortcuts()->List(Context(), u.Id)}; });
}

void ShortcutsModule::Replace(const domain::User* user, const ShortcutMap& shortcuts) {
    const domain::User& u = requireUser(user);
    const Context ctx;
    guarded(kSaveFailed, [&] {
        // Dropping comes before validation so that a leftover of a removed extension cannot block
        // the save, for example by sharing its keys with a newer shortcut.
        const ShortcutMap kept = dropStaleExtShortcuts(st_, ctx, shortcuts);
        validateShortcuts(kept);
        save(ctx, u, kept);
    });
}

void ShortcutsModule::Delete(const domain::User* user) {
    const domain::User& u = requireUser(user);
    save(Context(), u, {});
}

void ShortcutsModule::save(const Context& ctx, const domain::User& user, const ShortcutMap& shortcuts) {
    // Replace already runs under a guard with the same message, but Delete calls this directly and
    // depends on the one here.
    guarded(kSaveFailed, [&] {
        // The transaction makes the change whole: if the replacement fails midway, the user's
        // former shortcuts remain.
        st_.WithTx(ctx, [&](store::Store& tx) { tx.Shortcuts()->Replace(ctx, user.Id, shortcuts); });
    });
}

}  // namespace qv::service
