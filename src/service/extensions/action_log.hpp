#pragma once

// The action log of every extension, kept within byte budgets per extension
// and UTC day. A call that repeats the extension's newest record counts
// into it (the store does that). A record that keeps a key and an answer
// for a replay cannot be only counted: such records have the day's budget
// to themselves, and one that would take them past it is refused instead
// (its key is not kept). Every other record (reads, refusals, writes
// without a key) has a budget of the same size: past it, or while the disk
// is below the floor kept for the shop's own writes, a call only counts
// into the day's record of its action and outcome, so that those calls
// never take the room of the keyed ones. However fast an extension calls,
// its records of a day take at most the two budgets and one short row per
// action and outcome.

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
    // What one extension's records of a day of each kind (keyed, other) may
    // take: some thousands of calls, each with its own time and event.
    static constexpr int64_t kDayBudget = int64_t{1} << 20;

    explicit actionLog(std::shared_ptr<const base::DiskRoom> disk, int64_t dayBudget = kDayBudget);

    // Appends through `st` (inside a write, the write's own store). A record
    // with a key that does not fit in the day's budget throws the domain
    // error action-log-full, and the day takes no more such records.
    void Append(const Context& ctx, store::Store& st, store::ExtensionActionRecord r);
    // Throws the domain error action-log-full when the extension's keyed
    // records of the day of `at` already take the budget: a keyed write is
    // refused before it runs.
    void RequireRoom(const Context& ctx, store::Store& st, const std::string& extensionId, int64_t at);

private:
    struct day {
        int64_t number = 0;
        store::ActionLogBytes bytes;
    };

    // The bytes the extension's records of `number` take, read from the
    // store the first time.
    store::ActionLogBytes bytesOf(const Context& ctx, store::Store& st, const std::string& extensionId,
                                  int64_t number);
    void appendKeyed(const Context& ctx, store::Store& st, const store::ExtensionActionRecord& r);

    const std::shared_ptr<const base::DiskRoom> disk_;
    const int64_t budget_;
    std::mutex mu_;
    std::map<std::string, day, std::less<>> days_;
};

}  // namespace qv::service
