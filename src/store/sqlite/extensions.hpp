#pragma once

// The extension registry over `extensions` and `extension_permissions`, and
// the global switch over `extension_switch`. A registry row takes its
// permissions, delivery cursor, sources and role assignments with it when it
// is deleted; the switch has no row until its value first changes, and reads
// as on until then.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/extension_registry.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"
#include "store/sqlite/errors.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class extensionRepo final : public ExtensionRepo {
public:
    explicit extensionRepo(Store& s) : s_(&s) {}

    void AddPermission(const Context& ctx, std::string_view extensionId,
                       const domain::ExtensionPermission& permission) override;
    void Create(const Context& ctx, const ExtensionRecord& extension) override;
    void Delete(const Context& ctx, std::string_view id) override;
    domain::Extension Get(const Context& ctx, std::string_view id) override;
    std::vector<domain::Extension> List(const Context& ctx) override;
    void RemovePermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                          std::string_view name) override;
    void SetEnabled(const Context& ctx, std::string_view id, bool enabled, int64_t at) override;
    void SetPermission(const Context& ctx, std::string_view extensionId, std::string_view kind,
                       std::string_view name, bool granted) override;
    void SetReviewPending(const Context& ctx, std::string_view id, bool pending) override;
    void Update(const Context& ctx, std::string_view id, const ExtensionUpdate& update) override;

private:
    Store* s_;
};

class extensionSwitchRepo final : public ExtensionSwitchRepo {
public:
    explicit extensionSwitchRepo(Store& s) : s_(&s) {}

    domain::ExtensionSwitch Get(const Context& ctx) override;
    bool Set(const Context& ctx, bool enabled, int64_t at, std::string_view byId,
             std::string_view byName) override;

private:
    Store* s_;
};

// Runs `fn` through mapErr, reporting a missing registry row as ErrNotFound:
// for writes of rows that hang off an extension, whose one foreign key is it.
template <class F>
auto withExtension(F&& fn) -> decltype(fn()) {
    try {
        return withMapErr(std::forward<F>(fn));
    } catch (...) {
        if (base::Is(std::current_exception(), ErrForeignKeyViolation)) throw base::Error(ErrNotFound);
        throw;
    }
}

}  // namespace qv::store::sqlite
