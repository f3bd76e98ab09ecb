/*
 * Counts open connections per address and in all, and picks the longest idle one to give way when
 * a new one needs room. Admit links a connection into the idle list, SetIdle takes it out and puts
 * it back at the end, and Release undoes whatever is left. One mutex guards the counters, the list
 * and the connections' own fields. Admit only hands back the victim, which stays counted until its
 * own Release.
 */
#include "api/connection_table.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace qv::api {

namespace {

// Descriptors kept for what the server opens besides connections (databases,
// logs, backups, files being sent) when the connection limit comes from the
// open-files limit.
constexpr size_t kReservedDescriptors = 256;

}  // namespace

size_t connectionLimitOf(const ServerOptions& o) {
    if (o.connectionLimit != 0) return o.connectionLimit;
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<size_t>::max();
    }
    auto soft = static_cast<size_t>(rl.rlim_cur);
    // Small limits give up a quarter instead of the full reserve: 400 leaves 400 - 100 = 300,
    // while 1024 leaves 1024 - 256 = 768.
    return soft - std::min(soft / 4, kReservedDescriptors);
}

connectionTable::connectionTable(const ServerOptions& o)
    : perAddressCap_(o.connectionsPerAddress), limit_(connectionLimitOf(o)) {}

bool connectionTable::Admit(tracked& conn, std::weak_ptr<tracked> self, std::shared_ptr<tracked>& victim) {
    std::lock_guard lock(mu_);
    size_t& count = perAddress_[conn.address];
    if (count >= perAddressCap_) {
        victim = takeIdle(&conn.address);
        if (!victim) return false;
    } else if (open_ >= limit_) {
        // With no idle connection to take, the new one is still admitted, so open_ can pass
        // limit_.
        victim = takeIdle(nullptr);
    }
    ++count;
    ++open_;
    conn.counted = true;
    conn.idleAt = idle_.insert(idle_.end(), idleEntry{&conn, std::move(self)});
    return true;
}

void connectionTable::SetIdle(tracked& conn, std::weak_ptr<tracked> self, bool idleNow) {
    std::lock_guard lock(mu_);
    if (idleNow && !conn.idleAt && conn.counted && !conn.evicted) {
        conn.idleAt = idle_.insert(idle_.end(), idleEntry{&conn, std::move(self)});
    } else if (!idleNow && conn.idleAt) {
        idle_.erase(*conn.idleAt);
        conn.idleAt.reset();
    }
}

void connectionTable::Release(tracked& conn) {
    std::lock_guard lock(mu_);
    if (conn.idleAt) {
        idle_.erase(*conn.idleAt);
        conn.idleAt.reset();
    }
    // Makes a second Release, or one after a refused Admit, change no count.
    if (!conn.counted) return;
    conn.counted = false;
    --open_;
    auto it = perAddress_.find(conn.address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

std::shared_ptr<tracked> connectionTable::takeIdle(const std::string* address) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (address && it->conn->address != *address) continue;
        auto victim = it->self.lock();
        if (!victim) continue;  // being destroyed: it unlinks itself
        // Cleared so that the victim's later Release does not erase a dead iterator.
        victim->idleAt.reset();
        victim->evicted = true;
        idle_.erase(it);
        return victim;
    }
    return nullptr;
}

}  // namespace qv::api
