#pragma once

// The event sources extensions open, over `extension_sources`: each record
// keeps the configuration to reopen the stream, its resume point, counters,
// last error and closing reason, and a lease naming the one worker that holds
// the connection. A lease has ended at the millisecond it ends. Writes about a
// running connection carry the revision the worker started with, so a worker
// left behind by a lost lease or a reconfiguration changes nothing. An empty
// owner holds no lease, as with the delivery cursors.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/extension_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class extensionSourceRepo final : public ExtensionSourceRepo {
public:
    explicit extensionSourceRepo(Store& s) : s_(&s) {}

    bool Claim(const Context& ctx, std::string_view extensionId, std::string_view source,
               std::string_view owner, int64_t until, int64_t now) override;
    void Close(const Context& ctx, std::string_view extensionId, std::string_view source,
               std::string_view owner, int64_t revision, std::string_view reason, std::string_view message,
               int64_t at) override;
    int64_t Count(const Context& ctx) override;
    int64_t CountOf(const Context& ctx, std::string_view extensionId) override;
    bool Delete(const Context& ctx, std::string_view extensionId, std::string_view source) override;
    ExtensionSource Get(const Context& ctx, std::string_view extensionId, std::string_view source) override;
    std::vector<ExtensionSource> List(const Context& ctx) override;
    int64_t PendingEvents(const Context& ctx, std::string_view extensionId) override;
    int64_t Put(const Context& ctx, std::string_view extensionId, std::string_view source,
                std::string_view url, const std::map<std::string, std::string>& headers, int64_t at) override;
    void RecordDropped(const Context& ctx, std::string_view extensionId, std::string_view source,
                       int64_t revision) override;
    void RecordMessage(const Context& ctx, std::string_view extensionId, std::string_view source,
                       std::string_view owner, int64_t revision, std::string_view lastEventId,
                       int64_t at) override;
    void Release(const Context& ctx, std::string_view extensionId, std::string_view source,
                 std::string_view owner) override;
    bool Renew(const Context& ctx, std::string_view extensionId, std::string_view source,
               std::string_view owner, int64_t until, int64_t now) override;
    void SetError(const Context& ctx, std::string_view extensionId, std::string_view source, int64_t revision,
                  std::string_view message, int64_t at) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite
