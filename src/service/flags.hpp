#pragma once

// Feature modules ("flags") switched for the whole store, with their
// requirements: a module is effectively on only while everything it requires
// is. Other modules read the effective states through flags::Load directly.

#include <string_view>
#include <vector>

#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "flags/flags.hpp"
#include "service/module.hpp"

namespace qv::service {

extern const domain::Error ErrUnknownFlag;

class FlagsModule final {
public:
    explicit FlagsModule(const Deps& deps) : now_(*deps.clock), st_(*deps.st) {}

    // One entry per catalogue module.
    flags::Values Effective() { return Effective(Context{}, st_); }
    flags::Values Effective(const Context& ctx, store::Store& st);
    // The catalogue in its order, with the stored and effective state of each module.
    std::vector<flags::FlagInfo> Catalog();
    // Switches one module and answers its fresh entry. Refuses with
    // unknown-flag, flag-requires (details "blockedBy") or flag-required-by
    // (details "requiredBy"); storing the value it already has writes nothing.
    flags::FlagInfo Set(const domain::User* acting, std::string_view key, bool on);
    // The first-run questions, a fresh copy each time.
    std::vector<flags::FlagQuestion> Questions() const { return flags::Questions(); }

private:
    const base::Clock& now_;
    store::Store& st_;
};

}  // namespace qv::service
