#pragma once

// The event outbox over `event_outbox`: events are appended inside the
// transaction of the change they report and read forward by sequence number.

#include <cstdint>
#include <vector>

#include "store/fields_repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace qv::store::sqlite {

class eventRepo final : public EventRepo {
public:
    explicit eventRepo(Store& s) : s_(&s) {}

    EventBounds Bounds(const Context& ctx) override;
    int64_t Emit(const Context& ctx, const EventRecord& event) override;
    std::vector<domain::StoredEvent> List(const Context& ctx, int64_t afterSeq, int64_t limit) override;
    int64_t PurgeBefore(const Context& ctx, int64_t at) override;
    std::vector<EventBytes> BytesSince(const Context& ctx, int64_t since, int64_t bucketMs,
                                       const EventBytesFilter& which) override;

private:
    Store* s_;
};

}  // namespace qv::store::sqlite
