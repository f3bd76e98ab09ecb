#pragma once

// One libcurl transfer on the guarded path: the name resolved by us, every
// address judged and pinned, each socket judged again before it connects.
// Run() reads a whole answer; a stream pulls the body with Read().

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/curl_library.hpp"
#include "base/curl_multi.hpp"
#include "base/timers.hpp"
#include "extension/httpclient/client.hpp"

namespace qv::extension::httpclient::detail {

// The idle connections of one pool key. Each is kept inside the multi handle
// that ran its last request (one connection per handle), so the pool decides
// exactly how many stay open: at most 4 in all and 2 per host, each closed
// after 30 s without use.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    static constexpr size_t kMaxIdle = 4;
    static constexpr size_t kMaxIdlePerHost = 2;
    static constexpr std::chrono::seconds kIdleTimeout{30};

    explicit Pool(base::TimerSource& timers);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A handle holding an idle connection to `host` ("name:port"), newest
    // first, or a new handle.
    CURLM* Take(const std::string& host);
    // Keeps the handle's connection for later requests to `host`; the oldest
    // beyond the limits are closed.
    void Put(const std::string& host, CURLM* multi);
    void CloseIdle();
    size_t Idle() const;

private:
    struct Entry {
        uint64_t id = 0;
        std::string host;
        CURLM* multi = nullptr;
        uint64_t timer = 0;
        // libcurl stays loaded while a connection is kept.
        base::CurlHold curl;
    };
    void expire(uint64_t id);
    // With mu_ held: takes the entry out, with its handle to close.
    Entry removeLocked(std::vector<Entry>::iterator it);

    base::TimerSource& timers_;
    mutable std::mutex mu_;
    std::vector<Entry> idle_;  // oldest first
    uint64_t nextId_ = 1;
};

// A failure libcurl reported.
class CurlError : public base::Error {
public:
    explicit CurlError(CURLcode code) : base::Error(curl_easy_strerror(code)), code(code) {}
    CURLcode code;
};

struct TransferSpec {
    std::string method;
    ParsedURL url;
    // "Name: value" lines.
    std::vector<std::string> headers;
    std::string body;
    bool hasBody = false;
    // Decoded gzip when true; "identity" asked for when false.
    bool compressed = true;
    // Null: a connection of its own, closed at the end.
    std::shared_ptr<Pool> pool;
    // Zero: none besides the context.
    Duration timeout{0};
    // Bytes kept before the transfer fails as too large; 0 for no cap (streams).
    int64_t maxBody = 0;
    // Called for every chunk received on the connection, handshake included.
    std::function<void()> onActivity;
};

class Transfer {
public:
    Transfer(const Client& client, TransferSpec spec);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Resolves, judges and pins the addresses; throws what lookup or the
    // address check throw.
    void Prepare(const base::Context& ctx);
    // Runs the transfer to its end; throws the raw failure.
    void Run(const base::Context& ctx);
    // Runs until the answer's headers are in; throws the raw failure.
    void WaitHeaders(const base::Context& ctx);
    // Up to n body bytes; 0 at the end of the body; throws the raw failure.
    size_t Read(const base::Context& ctx, char* out, size_t n);

    int Status() const { return status_; }
    // Lower-case names in the order received.
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
    std::string& Body() { return body_; }
    bool BodyTooLarge() const { return tooLarge_; }

private:
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr);
    static int onDebug(CURL*, curl_infotype type, char*, size_t, void* user);
    // One round of work; false once the transfer has ended.
    bool step(const base::Context& ctx);
    void fail();

    // First: libcurl stays loaded until the handles below are cleaned up.
    base::CurlHold curl_;
    const Client& client_;
    TransferSpec spec_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    std::string hostKey_;
    curl_slist* headerList_ = nullptr;
    curl_slist* resolveList_ = nullptr;
    bool added_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::exception_ptr blocked_;
    int status_ = 0;
    bool headersDone_ = false;
    size_t headerBytes_ = 0;
    bool headersTooLarge_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
    size_t bodyRead_ = 0;
    bool tooLarge_ = false;
    std::shared_ptr<base::CurlWaker> waker_;
};

}  // namespace qv::extension::httpclient::detail
