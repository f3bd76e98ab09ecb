#pragma once

// Admission and eviction of a server's connections: open connections are
// counted per remote address and in all, and the idle ones (waiting for a
// request) are kept in the order they began to wait, so a new connection can
// take the place of the longest idle one.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "api/http_server.hpp"

namespace qv::api {

class tracked;

struct idleEntry {
    tracked* conn;
    std::weak_ptr<tracked> self;
};

// What the connection table knows of one connection. The fields are
// guarded by the table's mutex.
class tracked {
public:
    virtual ~tracked() = default;
    // Closes the connection on its own loop.
    virtual void Evict() = 0;

    std::string address;
    bool counted = false;
    // Taken from the idle list to make room: it closes on its own loop and
    // must not be counted as idle again (and chosen twice) before it does.
    bool evicted = false;
    // Where it sits in the idle list while it waits for a request.
    std::optional<std::list<idleEntry>::iterator> idleAt;
};

// The server's limit of open connections: the option, or the open-files
// limit less a reserve for what the server opens besides connections.
size_t connectionLimitOf(const ServerOptions& o);

class connectionTable {
public:
    explicit connectionTable(const ServerOptions& o);

    // Counts a new connection, idle until its first request. Over its
    // address's cap it takes the place of that address's longest idle
    // connection, or is refused (false) when none is idle; at the server's
    // limit it takes the place of the longest idle one of any address.
    // `victim` is the connection to close for it.
    bool Admit(tracked& conn, std::weak_ptr<tracked> self, std::shared_ptr<tracked>& victim);
    // Whether the connection waits for a request (or its TLS handshake).
    void SetIdle(tracked& conn, std::weak_ptr<tracked> self, bool idleNow);
    // The connection closed (or is being destroyed).
    void Release(tracked& conn);

private:
    // Unlinks the longest idle connection (of `address` when given); mu_ held.
    std::shared_ptr<tracked> takeIdle(const std::string* address);

    const size_t perAddressCap_;
    const size_t limit_;
    std::mutex mu_;
    size_t open_ = 0;
    std::unordered_map<std::string, size_t> perAddress_;
    // Connections waiting for a request, longest waiting first.
    std::list<idleEntry> idle_;
};

}  // namespace qv::api
