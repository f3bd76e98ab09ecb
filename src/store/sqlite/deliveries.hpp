#pragma once

// The extensions' delivery cursors over `extension_deliveries`: one row per
// extension, worked by the dispatcher holding its lease. A lease still holds
// at the millisecond it ends. The holder's writes name it again, so a worker
// that lost the row changes nothing and gets ErrStaleDelivery.
//
// An empty owner holds no lease and reaches no statement: the statements read
// the empty text as a free lease, so its claim would take nothing and its
// writes would land on a free row. Its claims and renewals answer false, its
// release does nothing and its writes get ErrStaleDelivery. The same holds
// for the event sources.

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/extension_runtime.hpp"
#include "store/extension_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class extensionDeliveryRepo final : public ExtensionDeliveryRepo {
public:
    explicit extensionDeliveryRepo(Store& s) : s_(&s) {}

    void Advance(const Context& ctx, std::string_view extensionId, std::string_view owner, int64_t cursor,
                 int64_t at) override;
    bool Claim(const Context& ctx, std::string_view extensionId, std::string_view owner, int64_t until,
               int64_t now) override;
    void Create(const Context& ctx, std::string_view extensionId, int64_t cursor, int64_t at) override;
    void Fail(const Context& ctx, std::string_view extensionId, std::string_view owner,
              const domain::DeliveryFailure& failure) override;
    domain::ExtensionDelivery Get(const Context& ctx, std::string_view extensionId) override;
    std::vector<domain::ExtensionDelivery> List(const Context& ctx) override;
    void MarkLost(const Context& ctx, std::string_view extensionId, std::string_view owner, int64_t lost,
                  int64_t cursor, int64_t at) override;
    void Postpone(const Context& ctx, std::string_view extensionId, std::string_view owner, int64_t cursor,
                  int64_t nextAttemptAt, int64_t at) override;
    void Release(const Context& ctx, std::string_view extensionId, std::string_view owner) override;
    bool Renew(const Context& ctx, std::string_view extensionId, std::string_view owner, int64_t until,
               int64_t now) override;
    void Resume(const Context& ctx, std::string_view extensionId, int64_t cursor, int64_t at) override;

private:
    Store* s_;
};

// ErrStaleDelivery when a lease holder's write changed no row.
void requireHolder(int64_t rows);

}  // namespace qv::store::sqlite
