#pragma once

// The extensions' audit and error log over `extension_log`, and the action
// log over `extension_action_log` with the idempotency keys of keyed writes.
// Neither hangs off the registry: both outlive the extension.

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/extension_runtime.hpp"
#include "store/extension_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class extensionLogRepo final : public ExtensionLogRepo {
public:
    explicit extensionLogRepo(Store& s) : s_(&s) {}

    domain::ExtensionActionEntry ActionByKey(const Context& ctx, std::string_view extensionId,
                                             std::string_view key) override;
    std::vector<domain::ExtensionActionEntry> Actions(const Context& ctx, std::string_view extensionId,
                                                      int64_t limit) override;
    void Append(const Context& ctx, const ExtensionLogRecord& entry) override;
    int64_t AppendAction(const Context& ctx, const ExtensionActionRecord& action) override;
    ActionLogBytes ActionBytesSince(const Context& ctx, std::string_view extensionId, int64_t since) override;
    int64_t ClearIdempotency(const Context& ctx, std::string_view extensionId) override;
    std::vector<domain::ExtensionLogEntry> Entries(const Context& ctx, std::string_view extensionId,
                                                   std::string_view kind, int64_t limit) override;
    int64_t PurgeActionsBefore(const Context& ctx, int64_t at) override;
    int64_t PurgeErrors(const Context& ctx, int64_t before) override;
    int64_t TrimErrors(const Context& ctx, std::string_view extensionId, int64_t keep) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite
