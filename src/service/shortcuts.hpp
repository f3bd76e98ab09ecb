#pragma once

// Keyboard shortcuts of the front end. Only a user's overrides are stored
// (action -> combination; an empty combination leaves the action without a
// key); the built-in defaults serve only to validate. Overrides may bind the
// checkout commands of installed extensions ("ext:<extension>:<command>").

#include <map>
#include <string>

#include "base/context.hpp"
#include "domain/errors.hpp"
#include "domain/preferences.hpp"
#include "domain/users.hpp"
#include "service/module.hpp"

namespace qv::service {

using ShortcutMap = std::map<std::string, std::string>;

extern const domain::Error ErrInvalidShortcutAction;
extern const domain::Error ErrInvalidShortcutCombo;
extern const domain::Error ErrReservedShortcut;
extern const domain::Error ErrDuplicateShortcut;

// `shortcuts` without the "ext:" entries whose extension is not installed or
// no longer declares the command (a copy when something goes). Throws
// ErrInvalidShortcutAction for a malformed "ext:" key.
ShortcutMap dropStaleExtShortcuts(store::Store& st, const Context& ctx, const ShortcutMap& shortcuts);

// Checks each action and combination in action order, then that no two
// effective bindings (defaults not overridden included) share a combination.
void validateShortcuts(const ShortcutMap& shortcuts);

class ShortcutsModule final {
public:
    explicit ShortcutsModule(const Deps& deps) : st_(*deps.st) {}

    domain::ShortcutsData List(const domain::User* user);
    // Replaces all of the user's overrides with `shortcuts`, stale extension
    // entries dropped.
    void Replace(const domain::User* user, const ShortcutMap& shortcuts);
    // Back to the defaults.
    void Delete(const domain::User* user);

private:
    void save(const Context& ctx, const domain::User& user, const ShortcutMap& shortcuts);

    store::Store& st_;
};

}  // namespace qv::service
