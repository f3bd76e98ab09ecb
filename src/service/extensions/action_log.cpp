#include "service/extensions/action_log.hpp"

#include <utility>

namespace qv::service {

actionLog::actionLog(std::shared_ptr<const base::DiskRoom> disk, int64_t dayBudget)
    : disk_(std::move(disk)), budget_(dayBudget) {}

int64_t actionLog::bytesOf(const Context& ctx, store::Store& st, const std::string& extensionId,
                           int64_t number) {
    {
        std::lock_guard lock(mu_);
        auto it = days_.find(extensionId);
        if (it != days_.end() && it->second.number == number) return it->second.bytes;
    }
    const int64_t stored =
        st.ExtensionLog()->ActionBytesSince(ctx, extensionId, number * store::kActionLogDayMs);
    std::lock_guard lock(mu_);
    day& d = days_[extensionId];
    // Another call may have read the day meanwhile, and counted since.
    if (d.number != number) d = {number, stored};
    return d.bytes;
}

void actionLog::Append(const Context& ctx, store::Store& st, store::ExtensionActionRecord r, bool whole) {
    const int64_t number = store::ActionLogDay(r.At);
    if (!whole && r.IdemKey.empty()) {
        r.CountOnly = (disk_ && disk_->Low()) || bytesOf(ctx, st, r.ExtensionId, number) >= budget_;
    }
    const int64_t added = st.ExtensionLog()->AppendAction(ctx, r);
    if (added == 0) return;
    std::lock_guard lock(mu_);
    day& d = days_[r.ExtensionId];
    if (d.number == number) d.bytes += added;
}

}  // namespace qv::service
