#pragma once

// A server-sent-event stream on the guarded path: connects, hands each
// message to its handler, and reconnects with back-off and jitter until the
// server gives a final answer or the context ends.

#include <exception>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "base/context.hpp"
#include "extension/httpclient/client.hpp"
#include "extension/httpclient/sse_reader.hpp"

namespace qv::extension::httpclient {

struct StreamRequest {
    std::string Pool;
    std::string URL;
    std::map<std::string, std::string> Headers;
    // The id to resume after; "" for a new source.
    std::string LastEventID;
};

// Every callback runs on the thread that called Run, one at a time.
struct StreamHandler {
    std::function<void()> Connected;                                                 // required
    std::function<void(const base::Context&, const SSEMessage&)> Message;            // required; may block
    std::function<void(const std::string& reason)> Dropped;                          // optional
    std::function<void(const std::exception_ptr& err, Duration wait)> Reconnecting;  // optional
};

struct StreamEnd {
    // "redirect", "unauthorized", "invalid-content-type", "blocked-address"
    // or "canceled"; "" only when the handler was incomplete.
    std::string Reason;
    int Status = 0;
    std::exception_ptr Err;
};

class Stream {
public:
    Stream(Client& client, StreamRequest req, ParsedURL url);

    // Returns only on a final answer or when the context ends.
    StreamEnd Run(const base::Context& ctx, const StreamHandler& handler);
    std::string LastEventID() const;
    const std::string& Host() const { return url_.host; }

private:
    struct Outcome {
        std::string reason;
        int status = 0;
        std::exception_ptr err;
    };
    Outcome attempt(const base::Context& ctx, const StreamHandler& handler);
    void saveID(const std::string& id);
    double random();

    Client& client_;
    StreamRequest req_;
    ParsedURL url_;
    mutable std::shared_mutex mu_;
    std::string lastID_;
    Duration base_{0};
    int failures_ = 0;
};

}  // namespace qv::extension::httpclient
