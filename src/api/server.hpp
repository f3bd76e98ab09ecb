#pragma once

// The program's one HTTP API: the route table, the global middleware and the
// outside services handed in as options. New builds it with every route
// family; Harden adds the network guards; the process then adds its own
// middleware and routes (the front end) and serves it with HttpServer.
//
// Adding a route family (one file per family, e.g. users.cpp):
//   1. Write `void registerXxxAPI(Server& s, service::Services& services,
//      const RouteGuards& g)` (plus any outside service it needs) listing the
//      family's routes as data, one Route each:
//        s.Add({"GET", "/api/xxx/:id", g.section({"xxx"}), [h](Request& r) { return h->Get(r); }});
//      with a guard list from `g` (`g.auth`, `g.admin`, `g.panel`,
//      `g.section({...})`, or none for a public route) and, for a body other
//      than strict-size JSON, a BodyPolicy (RawBody(limit), StreamedBody()).
//   2. Declare it in routes.hpp and call it from New (server.cpp), in order.
//   3. Add one row per route to the guard matrix (server_test.cpp): it fails
//      for a registered route that has no row, and for a row with no route.
// Handlers stay thin: bind the body (bind.hpp), read the user
// (currentUser), call one service operation, answer with JSON()/NoContent().
// They throw domain::Error to refuse; nothing else catches.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/http_server.hpp"
#include "api/outside.hpp"
#include "api/router.hpp"
#include "base/clock.hpp"
#include "base/timers.hpp"

namespace qv::service {
struct Services;
}  // namespace qv::service

namespace qv::api {

// The API's options: outside services (each may be absent) and the version.
struct Options {
    std::shared_ptr<Printing> printing;
    std::shared_ptr<Backups> backups;
    std::shared_ptr<Help> help;
    std::shared_ptr<Updates> updates;
    std::string version;
    // "Now" of the routes that report as of the moment asked; the system clock when unset.
    std::shared_ptr<const base::Clock> clock;
    // Waits and locks of the sign-in throttle; the system's when unset.
    base::TimerSource* timers = nullptr;
};

// Sets one field of the options; New applies them in order, a later one winning.
using Option = std::function<void(Options&)>;
Option WithPrinting(std::shared_ptr<Printing> printing);
Option WithBackups(std::shared_ptr<Backups> backups);
Option WithHelp(std::shared_ptr<Help> help);
Option WithUpdates(std::shared_ptr<Updates> updates);
Option WithVersion(std::string version);
Option WithClock(std::shared_ptr<const base::Clock> clock);
// `timers` must outlive the server.
Option WithTimers(base::TimerSource& timers);

// A list of guards, run in order after the global middleware.
using GuardList = std::vector<Middleware>;

// The guard lists every family receives (guards.hpp builds them).
struct RouteGuards {
    GuardList auth;
    GuardList admin;
    GuardList panel;
    // The session guard and a section guard for `keys` (the user must hold
    // one). Throws base::Error for an empty list or an unknown key, so a
    // wrong declaration stops the server from being built.
    std::function<GuardList(std::vector<std::string_view> keys)> section;
};

struct Route {
    std::string method;
    // Literal segments, ":name" parameters, a trailing "*".
    std::string path;
    // Empty for a public route.
    GuardList guards;
    Handler handler;
    BodyPolicy body = {};
    // Runs on the I/O thread: only for handlers that never block.
    bool onIOThread = false;
    // Holds the request back before the guards and the handler (http.hpp).
    Gate gate;
};

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Throws base::Error for a malformed path or a method and path already taken.
    void Add(Route route);
    // Appends global middleware; the first added is the outermost. It also
    // wraps the not-found and method-not-allowed answers.
    void Use(Middleware middleware);

    // Every route, in the order added.
    const std::vector<Route>& Routes() const { return routes_; }

    // Builds every chain once; afterwards Add and Use throw. The selector
    // lives as long as the server.
    Selector Freeze();

    // Runs one request through the table and the chains, as the HTTP server
    // would (for callers without a socket), waiting on this thread for a
    // gate to let it through. Freezes the server.
    Response Serve(Request& request);

private:
    Dispatch select(Request& request) const;

    Router router_;
    std::vector<Route> routes_;
    std::vector<Middleware> global_;
    bool frozen_ = false;
    // One full chain per route, then the not-found and method-not-allowed ones.
    std::vector<Handler> chains_;
    Handler notFound_;
    Handler notAllowed_;
};

// The API with every route family registered. Throws base::Error when a
// route is declared wrongly (a section guard without keys or with an
// unknown key, a path taken twice): no server is built then.
std::unique_ptr<Server> New(service::Services& services, const std::vector<Option>& options = {});

// Adds the security headers of every reply, CORS for the allowed origins
// (empty texts and a lone "*" are dropped; none left, no CORS at all) and
// the rule that the first administrator is created only from this computer.
void Harden(Server& server, const std::vector<std::string>& allowedOrigins);

// The parameter under which a 405 answer finds the methods the path allows.
inline constexpr std::string_view kAllowParam = "";

}  // namespace qv::api
