#pragma once

// The action log of every extension, kept within a byte budget per
// extension and UTC day. A call that repeats the extension's newest record
// counts into it (the store does that); past the day's budget, or while the
// disk is below the floor kept for the shop's own writes, a call only
// counts into the day's record of its action and outcome. A write that
// keeps its key and answer for a replay cannot be only counted: one that
// would take the day past its budget is refused instead, and its key is not
// kept. However fast an extension calls, its records of a day take at most
// the budget and one short row per action and outcome.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "base/disk_room.hpp"
#include "store/extension_repos.hpp"
#include "store/store.hpp"

namespace qv::service {

class actionLog {
public:
    // What one extension's records of a day may take before they are only
    // counted: some thousands of calls, each with its own time and event.
    static constexpr int64_t kDayBudget = int64_t{1} << 20;

    explicit actionLog(std::shared_ptr<const base::DiskRoom> disk, int64_t dayBudget = kDayBudget);

    // Appends through `st` (inside a write, the write's own store). A record
    // that must stay `whole` (the record of a write, which carries what it
    // changed) is never only counted. A record with a key that does not fit
    // in the day's budget throws the domain error action-log-full, and the
    // day takes no more such records.
    void Append(const Context& ctx, store::Store& st, store::ExtensionActionRecord r, bool whole = false);
    // Throws the domain error action-log-full when the extension's records
    // of the day of `at` already take the budget: a keyed write is refused
    // before it runs.
    void RequireRoom(const Context& ctx, store::Store& st, const std::string& extensionId, int64_t at);

private:
    struct day {
        int64_t number = 0;
        int64_t bytes = 0;
    };

    // The bytes the extension's records of `number` take, read from the
    // store the first time.
    int64_t bytesOf(const Context& ctx, store::Store& st, const std::string& extensionId, int64_t number);
    void appendKeyed(const Context& ctx, store::Store& st, const store::ExtensionActionRecord& r);

    const std::shared_ptr<const base::DiskRoom> disk_;
    const int64_t budget_;
    std::mutex mu_;
    std::map<std::string, day, std::less<>> days_;
};

}  // namespace qv::service
