#pragma once

// The server's face on the shop's network: the one HTTP handler of the
// program (the API, its hardening, the request log and the embedded front
// end), the redirect of plain HTTP to HTTPS, and the pair of HTTPS and
// redirect servers that the tray and the foreground command start and stop.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/server.hpp"
#include "base/embed.hpp"
#include "platform/cert.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::api {
class HttpServer;
}  // namespace qv::api

namespace qv::platform {

// The API over `svc` with `opts`, hardened with `allowOrigins`, the request
// log innermost, and the front end of `files` at "/".
std::unique_ptr<api::Server> NewLANHandler(service::Services& svc, const std::vector<api::Option>& opts,
                                           const base::EmbeddedFS& files,
                                           const std::vector<std::string>& allowOrigins);
// The same with the origins of conf.ini.
std::unique_ptr<api::Server> NewLANHandler(service::Services& svc, const std::vector<api::Option>& opts,
                                           const base::EmbeddedFS& files);

// Logs one JSON object per request, without the time stamp of the log's
// lines: time, id, remote_ip, host, method, uri, user_agent, status, error,
// latency (nanoseconds), latency_human, bytes_in and bytes_out. The uri
// has its tokens cut (api::RedactTarget). A failure of the chain below is
// logged with the status it will be answered with.
api::Middleware requestLogger();

// Answers every request with 301 to the same host and target over HTTPS.
// The host keeps its name; the port the client gave for plain HTTP is
// dropped, and `httpsPort` added unless it is 443.
api::Middleware RedirectToHTTPS(uint16_t httpsPort = 443);

struct LANServerOptions {
    // Where both servers listen; empty: every interface.
    std::string address;
    uint16_t httpsPort = 443;
    uint16_t httpPort = 80;
    // Makes sure the certificate exists and gives its files.
    std::function<CertificateFiles()> certificate = [] { return EnsureServerCertificate(); };
    // Called once, from a thread of the server, when a server that had
    // started fails; the pair then no longer counts as running.
    std::function<void(std::exception_ptr)> onFailure;
    // Handed to the HTTPS server (see api::ServerOptions).
    std::function<void()> onQuiet;
};

// HTTPS on one port and its redirect on another, started and stopped on
// demand. One lock covers the whole of each Start, Stop and IsRunning.
class LANServer {
public:
    explicit LANServer(const base::EmbeddedFS& files, LANServerOptions options = {});
    ~LANServer();
    LANServer(const LANServer&) = delete;
    LANServer& operator=(const LANServer&) = delete;

    // Makes sure of the certificate (for the current LAN addresses), builds
    // the handler and starts both servers; does nothing when they run.
    // Throws the failure (a port in use, a certificate that does not load);
    // nothing then stays started.
    void Start(service::Services& svc, const std::vector<api::Option>& opts);
    // Stops both, letting requests in progress finish for up to 5 seconds.
    void Stop();
    // Started, and neither server has failed since.
    bool IsRunning();

    // The ports listened on while running (for port 0 in the options).
    uint16_t HTTPSPort();
    uint16_t HTTPPort();

private:
    struct Running;
    void stopLocked();

    const base::EmbeddedFS& files_;
    LANServerOptions options_;
    std::mutex mu_;
    std::unique_ptr<Running> running_;
};

}  // namespace qv::platform
