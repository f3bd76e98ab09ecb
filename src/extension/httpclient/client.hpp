#pragma once

// The one way extensions reach the internet: HTTPS on port 443 only, to hosts
// whose every address is public, checked again on each socket before it
// connects; no redirects followed, no proxy, limits on the URL, headers,
// bodies, time and requests in flight. Every refusal is an Error with a
// stable code and a Spanish message that callers pass on unchanged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"
#include "extension/httpclient/address.hpp"

namespace qv::extension::httpclient {

using Duration = std::chrono::nanoseconds;

struct Config {
    Duration StreamIdleTimeout{0};      // 90 s
    Duration StreamBackoffBase{0};      // 1 s
    Duration StreamBackoffMax{0};       // 60 s, raised to the base when smaller
    int64_t StreamMaxMessageBytes = 0;  // 65536
    // Jitter source giving [0, 1); none means a uniform generator.
    std::function<double()> Rand;
    Duration DefaultTimeout{0};    // 10 s
    Duration MaxTimeout{0};        // 25 s
    int64_t MaxRequestBytes = 0;   // 1 MiB
    int64_t MaxResponseBytes = 0;  // 2 MiB
    int64_t MaxConcurrent = 0;     // 8
    int64_t MaxHeaders = 0;        // 64
    int64_t MaxHeaderBytes = 0;    // 16384
    // Name resolver; none means the system's, for IPv4 and IPv6. Throws
    // LookupError when the name cannot be resolved.
    std::function<std::vector<IPAddr>(const base::Context&, const std::string&)> Lookup;
    // Trusted roots as PEM text; empty means the system's roots.
    std::string RootCAs;
    // Timers of stream back-off and idleness and of idle pooled connections;
    // none means the system's.
    base::TimerSource* Timers = nullptr;
    bool TestAllowLoopback = false;
    bool TestAnyPort = false;
};

Config withDefaults(Config cfg);

// A refusal or failure of a request: "code: message".
class Error : public base::Error {
public:
    Error(std::string code, std::string message)
        : base::Error(code + ": " + message), Code(std::move(code)), Message(std::move(message)) {}
    std::string Code;
    std::string Message;
};

// A refused address inside the connection path.
class BlockedError : public base::Error {
public:
    explicit BlockedError(const IPAddr& addr)
        : base::Error("la dirección " + addr.String() + " no es pública"), addr(addr) {}
    IPAddr addr;
};

// A host name that did not resolve.
class LookupError : public base::Error {
public:
    using base::Error::Error;
};

struct ParsedURL {
    // The URL written back with the normalised host.
    std::string url;
    // Lower case, without IPv6 brackets and one trailing dot.
    std::string host;
    // As written, or "" when absent.
    std::string port;
};

struct Request {
    std::string Pool;
    std::string Method;
    std::string URL;
    std::map<std::string, std::string> Headers;
    std::string Body;
    Duration Timeout{0};
};

struct Response {
    int Status = 0;
    // Lower-case names; repeated values joined with ", "; never "set-cookie".
    std::map<std::string, std::string> Headers;
    std::string Body;
};

// The body as text when it is valid UTF-8 (first), else as padded Base64 (second).
std::pair<std::string, std::string> BodyFields(const Response& response);

// "X-Api-Key" for "x-API-key".
std::string CanonicalHeaderKey(std::string_view name);

struct StreamRequest;
class Stream;

namespace detail {
struct Pool;
}

class Client {
public:
    explicit Client(Config cfg);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Throws Error.
    ParsedURL ParseURL(std::string_view raw) const;
    // Throws Error; an HTTP error status is an answer.
    Response Do(const base::Context& ctx, const Request& req);
    // Closes the pools' idle connections; the client stays usable.
    void Close();
    // Checks a stream's URL and headers without connecting; throws Error.
    std::unique_ptr<Stream> NewStream(const StreamRequest& req);

    const Config& cfg() const { return cfg_; }

    // Inner parts shared with the streams.
    void checkHeaders(const std::map<std::string, std::string>& headers) const;
    Error classify(const base::Context& ctx, const std::exception_ptr& err) const;
    std::shared_ptr<detail::Pool> poolFor(const std::string& key);
    std::vector<IPAddr> lookup(const base::Context& ctx, const std::string& host) const;
    bool allowed(const IPAddr& addr) const;

private:
    Config cfg_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<detail::Pool>> pools_;
    std::atomic<int64_t> inFlight_{0};
};

inline std::unique_ptr<Client> New(Config cfg) {
    return std::make_unique<Client>(std::move(cfg));
}

}  // namespace qv::extension::httpclient
