/*
 * Decides whether an action record is written whole, only counted or refused, from running byte
 * totals per extension and day. The totals live in days_ under mu_; bytesOf loads them from the
 * store and the two append paths add to them. RequireRoom is the early check, made before a write
 * runs, while appendKeyed decides once the record's size is known. The lock is not held during
 * store calls, so the day number is compared again each time it is retaken.
 */
#include "service/extensions/action_log.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/format.hpp"
#include "domain/errors.hpp"
#include "extension/package.hpp"

namespace qv::service {

namespace {

domain::Error errFull(int64_t bytes, int64_t budget) {
    return domain::NewError(
        429, "action-log-full",
        base::Format("Las escrituras con idempotencyKey y las que se hacen al atender un evento que la "
                     "extensión anotó hoy ocupan %s y el máximo por día es %s: hasta las 00:00 UTC no se "
                     "admiten más de ellas.",
                     extension::formatBytes(bytes), extension::formatBytes(budget)));
}

}  // namespace

actionLog::actionLog(std::shared_ptr<const base::DiskRoom> disk, int64_t dayBudget)
    : disk_(std::move(disk)), budget_(dayBudget) {}

store::ActionLogBytes actionLog::bytesOf(const Context& ctx, store::Store& st, const std::string& extensionId,
                                         int64_t number) {
    {
        std::lock_guard lock(mu_);
        auto it = days_.find(extensionId);
        if (it != days_.end() && it->second.number == number) return it->second.bytes;
    }
    const store::ActionLogBytes stored =
        st.ExtensionLog()->ActionBytesSince(ctx, extensionId, number * store::kActionLogDayMs);
    std::lock_guard lock(mu_);
    // One day is kept per extension: asking for another number replaces the totals of the one
    // before.
    day& d = days_[extensionId];
    // Another call may have read the day meanwhile, and counted since.
    if (d.number != number) d = {number, stored};
    return d.bytes;
}

void actionLog::RequireRoom(const Context& ctx, store::Store& st, const std::string& extensionId,
                            int64_t at) {
    const int64_t bytes = bytesOf(ctx, st, extensionId, store::ActionLogDay(at)).Keyed;
    if (bytes >= budget_) throw errFull(bytes, budget_);
}

void actionLog::appendKeyed(const Context& ctx, store::Store& st, const store::ExtensionActionRecord& r) {
    const int64_t number = store::ActionLogDay(r.At);
    const int64_t bytes = store::ActionRecordBytes(r);
    // Called only to load the day's totals; the answer is read again under the lock below.
    bytesOf(ctx, st, r.ExtensionId, number);
    {
        // Taken before the row is written, so that calls at once cannot
        // pass the budget together; a keyed row never counts into another.
        std::lock_guard lock(mu_);
        day& d = days_[r.ExtensionId];
        if (d.number == number) {
            // With a budget of 100 and 90 taken, a record of 20 is refused. The total then becomes
            // 100, so RequireRoom also refuses a later record of 5 that would have fitted.
            if (d.bytes.Keyed + bytes > budget_) {
                const int64_t had = d.bytes.Keyed;
                // The day is full: later keyed writes are refused before they run.
                d.bytes.Keyed = std::max(d.bytes.Keyed, budget_);
                throw errFull(had, budget_);
            }
            d.bytes.Keyed += bytes;
        }
    }
    try {
        st.ExtensionLog()->AppendAction(ctx, r);
    } catch (...) {
        std::lock_guard lock(mu_);
        day& d = days_[r.ExtensionId];
        // Gives back the bytes of a row that was not written, unless the entry has moved to
        // another day.
        if (d.number == number) d.bytes.Keyed -= bytes;
        throw;
    }
}

void actionLog::Append(const Context& ctx, store::Store& st, store::ExtensionActionRecord r) {
    if (!r.IdemKey.empty()) {
        appendKeyed(ctx, st, r);
        return;
    }
    const int64_t number = store::ActionLogDay(r.At);
    // A low disk settles it first, without asking for the totals.
    r.CountOnly = (disk_ && disk_->Low()) || bytesOf(ctx, st, r.ExtensionId, number).Other >= budget_;
    const int64_t added = st.ExtensionLog()->AppendAction(ctx, r);
    if (added == 0) return;
    std::lock_guard lock(mu_);
    day& d = days_[r.ExtensionId];
    if (d.number == number) d.bytes.Other += added;
}

}  // namespace qv::service
