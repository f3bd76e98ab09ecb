/*
 * Serves the program over HTTPS and points plain HTTP callers there. NewLANHandler puts hardening,
 * the request log and the embedded pages on the API; LANServer::Start freezes that handler into
 * one HttpServer and a redirect handler into a second, and gives each a watcher thread that
 * reports its failure. All this lives in one Running object behind mu_, and stopLocked takes it
 * down: servers, watchers, then handlers. Watchers don't take mu_; they report through the atomic
 * failed flag.
 */
#include "platform/lan_server.hpp"

#include <atomic>
#include <charconv>
#include <chrono>

#include "api/http_server.hpp"
#include "api/redact.hpp"
#include "api/reply.hpp"
#include "api/static_files.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/timeutil.hpp"
#include "domain/errors.hpp"
#include "platform/config.hpp"

namespace qv::platform {

namespace {

// One allowance for both servers together, not for each.
constexpr auto kStopGrace = std::chrono::seconds(5);

// Browsers' user agents run past the usual cut of a logged value.
constexpr size_t kUserAgentRunes = 256;

// The status a failure escaping the chain is answered with.
int statusOf(const std::exception_ptr& err) {
    if (const auto* e = base::As<domain::Error>(err)) return e->Status;
    if (const auto* e = base::As<api::HTTPError>(err)) return e->Status;
    return 500;
}

// The length the client declared, not a count of bytes read. The whole text must be a number: a
// missing header or "12x" gives 0.
int64_t contentLength(const api::Request& r) {
    std::string_view text = r.Header("Content-Length");
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// Header values and the method come from the client and go through LogValue, the target through
// RedactTarget. The tests match several fields as one piece of text, so their order matters.
void logRequest(const api::Request& r, base::TimePoint start, int status, std::string_view error,
                size_t bytesOut) {
    auto latency =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
    std::string line;
    line.reserve(512);  // a usual line, so that it is allocated once
    base::json::Writer w(line);
    w.BeginObject();
    w.PlainKey("time");
    w.String(base::FormatRFC3339Nano(base::LocalTime(start)));
    w.PlainKey("id");
    w.String(base::LogValue(r.Header("X-Request-Id")));
    w.PlainKey("remote_ip");
    w.String(r.remoteAddress);
    w.PlainKey("host");
    w.String(base::LogValue(r.Header("Host")));
    w.PlainKey("method");
    w.String(base::LogValue(r.method));
    w.PlainKey("uri");
    w.String(api::RedactTarget(r.target));
    w.PlainKey("user_agent");
    w.String(base::LogValue(r.Header("User-Agent"), kUserAgentRunes));
    w.PlainKey("status");
    w.Int(status);
    w.PlainKey("error");
    w.String(error);
    w.PlainKey("latency");
    w.Int(latency.count());
    w.PlainKey("latency_human");
    w.String(base::FormatDuration(latency));
    w.PlainKey("bytes_in");
    w.Int(contentLength(r));
    w.PlainKey("bytes_out");
    w.Uint(bytesOut);
    w.EndObject();
    base::LogRaw(line);
}

// Drops a port from a Host header ("name:80", "[::1]:80"); a bracketed IPv6
// address keeps its brackets.
std::string_view hostName(std::string_view host) {
    size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return host;
    // In "[::1]" the last colon is at 2 and the bracket at 4, so that colon belongs to the
    // address. In "[::1]:80" the colon at 5 follows the bracket and starts a port. Without a
    // closing bracket find gives npos, and the host is returned whole.
    if (host.starts_with('[') && host.find(']') > colon) return host;  // "[::1]" without a port
    std::string_view port = host.substr(colon + 1);
    // An empty port passes this test, so "name:" becomes "name".
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return host;
    return host.substr(0, colon);
}

}  // namespace

api::Middleware requestLogger() {
    return [](api::Handler next) -> api::Handler {
        return [next = std::move(next)](api::Request& r) -> api::Response {
            auto start = std::chrono::system_clock::now();
            try {
                api::Response reply = next(r);
                // The size of a streamed reply is not known here, so it is logged as 0.
                logRequest(r, start, reply.status, "", reply.stream ? 0 : reply.Body().size());
                return reply;
            } catch (...) {
                auto err = std::current_exception();
                logRequest(r, start, statusOf(err), base::ErrorText(err), 0);
                // Logging must not swallow the failure: it is rethrown for the layers outside to
                // answer.
                throw;
            }
        };
    };
}

api::Middleware RedirectToHTTPS(uint16_t httpsPort) {
    return [httpsPort](const api::Handler&) -> api::Handler {
        // The next handler is ignored, so the chain ends here whatever the method or path.
        return [httpsPort](api::Request& r) -> api::Response {
            std::string location = "https://" + std::string(hostName(r.Header("Host")));
            if (httpsPort != 443) location += ":" + std::to_string(httpsPort);
            location += r.target;
            api::Response reply = api::NoContent(301);
            reply.SetHeader("Location", std::move(location));
            return reply;
        };
    };
}

std::unique_ptr<api::Server> NewLANHandler(service::Services& svc, const std::vector<api::Option>& opts,
                                           const base::EmbeddedFS& files,
                                           const std::vector<std::string>& allowOrigins) {
    auto server = api::New(svc, opts);
    api::Harden(*server, allowOrigins);
    // Added after Harden so that it sits inside the hardening, next to the API.
    server->Use(requestLogger());
    api::MountStatic(*server, files);
    return server;
}

std::unique_ptr<api::Server> NewLANHandler(service::Services& svc, const std::vector<api::Option>& opts,
                                           const base::EmbeddedFS& files) {
    return NewLANHandler(svc, opts, files, CORSAllowOrigins());
}

// The order of the members matters, as they are destroyed in reverse: watchers join first, then
// the servers go, and last the handlers they were built from.
struct LANServer::Running {
    std::unique_ptr<api::Server> handler;
    api::Server redirect;
    std::unique_ptr<api::HttpServer> https;
    std::unique_ptr<api::HttpServer> http;
    std::atomic<bool> failed{false};
    // Each waits for its server's end and reports a failure; joined first.
    std::vector<std::jthread> watchers;
};

// Keeps a reference to files, which must outlive this object.
LANServer::LANServer(const base::EmbeddedFS& files, LANServerOptions options)
    : files_(files), options_(std::move(options)) {}

LANServer::~LANServer() {
    std::lock_guard lock(mu_);
    stopLocked();
}

void LANServer::Start(service::Services& svc, const std::vector<api::Option>& opts) {
    std::lock_guard lock(mu_);
    if (running_ && !running_->failed) return;
    // A pair whose server failed is taken down before starting anew.
    stopLocked();
    CertificateFiles cert = options_.certificate();

    // Held locally until everything has started: if a step below throws, run takes down what it
    // has built and running_ stays null.
    auto run = std::make_unique<Running>();
    run->handler = NewLANHandler(svc, opts, files_);
    run->https = std::make_unique<api::HttpServer>(run->handler->Freeze(),
                                                   api::ServerOptions{.onQuiet = options_.onQuiet});
    run->https->UseTLS(cert.certFile, cert.keyFile);
    // Both bind before either serves: a port in use leaves nothing started.
    run->https->Listen(options_.address, options_.httpsPort);
    // Needs the port really bound, which for option 0 is known only after the HTTPS Listen; hence
    // HTTPS goes first.
    run->redirect.Use(RedirectToHTTPS(run->https->Port()));
    run->http = std::make_unique<api::HttpServer>(run->redirect.Freeze(), api::ServerOptions{.ioThreads = 1});
    run->http->Listen(options_.address, options_.httpPort);
    run->https->Start();
    run->http->Start();

    for (api::HttpServer* server : {run->https.get(), run->http.get()}) {
        // The raw state pointer holds because the watchers are joined before Running is destroyed.
        // onFailure runs on this thread, so it must not call Start or Stop, which join it, nor
        // wait for mu_, which a Stop in progress holds while joining.
        run->watchers.emplace_back([server, state = run.get(), onFailure = options_.onFailure] {
            try {
                server->Wait();
            } catch (...) {
                auto err = std::current_exception();
                base::Logf("platform: el servidor dejó de servir: %v", err);
                // exchange lets the first failure through and silences the other server's. The
                // flag is set before the callback, so the pair no longer counts as running when
                // onFailure is called.
                if (!state->failed.exchange(true) && onFailure) onFailure(err);
            }
        });
    }
    running_ = std::move(run);
}

// The caller holds mu_. Both shutdowns share one deadline: if HTTPS takes 4 of the 5 seconds, the
// redirect gets 1, and max keeps the remainder from going below zero.
void LANServer::stopLocked() {
    if (!running_) return;
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    running_->https->Shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    running_->http->Shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    running_->watchers.clear();  // joins: both servers have stopped
    running_.reset();
}

void LANServer::Stop() {
    std::lock_guard lock(mu_);
    stopLocked();
}

bool LANServer::IsRunning() {
    std::lock_guard lock(mu_);
    return running_ && !running_->failed;
}

// 0 when nothing was started. A failed pair keeps its place until the next Start or Stop, so its
// port is still given here while IsRunning says false.
uint16_t LANServer::HTTPSPort() {
    std::lock_guard lock(mu_);
    return running_ ? running_->https->Port() : 0;
}

uint16_t LANServer::HTTPPort() {
    std::lock_guard lock(mu_);
    return running_ ? running_->http->Port() : 0;
}

}  // namespace qv::platform
