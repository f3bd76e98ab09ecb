/*
 * Collects routes and middleware, wraps them once into ready handler chains, and picks a chain for
 * each request. Add and Use work only until Freeze builds the chains; from then on select matches
 * method and path and returns a Dispatch pointing at the chain to run. Serve does the whole trip
 * on the calling thread, including the wait for a gate. New applies the options and registers the
 * route families, and Harden appends more middleware, so it has to run before the server is
 * frozen.
 */
#include "api/server.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "api/guards.hpp"
#include "api/middleware.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "base/errors.hpp"

namespace qv::api {

// The option shares ownership of the service and copies the pointer when applied, so one option
// can be applied more than once. The other options that take a shared pointer work alike.
Option WithPrinting(std::shared_ptr<Printing> printing) {
    return [printing = std::move(printing)](Options& o) { o.printing = printing; };
}
Option WithBackups(std::shared_ptr<Backups> backups) {
    return [backups = std::move(backups)](Options& o) { o.backups = backups; };
}
Option WithHelp(std::shared_ptr<Help> help) {
    return [help = std::move(help)](Options& o) { o.help = help; };
}
Option WithUpdates(std::shared_ptr<Updates> updates) {
    return [updates = std::move(updates)](Options& o) { o.updates = updates; };
}
Option WithVersion(std::string version) {
    return [version = std::move(version)](Options& o) { o.version = version; };
}

// A null clock counts as unset, and New then falls back to the real one.
Option WithClock(std::shared_ptr<const base::Clock> clock) {
    return [clock = std::move(clock)](Options& o) { o.clock = clock; };
}

// Only the address is kept; nothing here shares ownership.
Option WithTimers(base::TimerSource& timers) {
    return [&timers](Options& o) { o.timers = &timers; };
}

Server::Server() = default;
Server::~Server() = default;

// The router's id for a route is its index in routes_, taken before the push: the first route gets
// 0. The router goes first so that a path it refuses by throwing leaves routes_ unchanged and the
// indexes in step.
void Server::Add(Route route) {
    if (frozen_) throw base::Error("api: rutas agregadas después de arrancar");
    router_.Add(route.method, route.path, routes_.size());
    routes_.push_back(std::move(route));
}

// Refused once frozen because the finished chains would not contain the newcomer.
void Server::Use(Middleware middleware) {
    if (frozen_) throw base::Error("api: middleware agregado después de arrancar");
    global_.push_back(std::move(middleware));
}

// Later calls skip the building and just return another selector.
Selector Server::Freeze() {
    if (!frozen_) {
        frozen_ = true;
        // Wraps from the inside out, hence the reverse loops. Global {M, N} and guards {A, B}
        // around h give M(N(A(B(h)))), so a request meets M, N, A, B and then h.
        auto wrap = [this](Handler h, const GuardList& guards) {
            for (auto it = guards.rbegin(); it != guards.rend(); ++it) h = (*it)(std::move(h));
            for (auto it = global_.rbegin(); it != global_.rend(); ++it) h = (*it)(std::move(h));
            return h;
        };
        chains_.reserve(routes_.size());
        // Filled in route order, so one id finds both the route and its chain.
        for (const auto& route : routes_) chains_.push_back(wrap(route.handler, route.guards));
        // Throws from inside the global middleware, so the error passes through it like one thrown
        // by a route's handler.
        notFound_ = wrap([](Request&) -> Response { throw HTTPError(404, "Not Found"); }, {});
        notAllowed_ = wrap(
            [](Request& r) -> Response {
                // Builds the error reply directly instead of throwing, since the Allow header
                // needs a reply to be set on.
                Response reply =
                    errorHandler(std::make_exception_ptr(HTTPError(405, "Method Not Allowed")), r);
                // The standard reply names what the path does accept.
                reply.SetHeader("Allow", std::string(r.Param(kAllowParam)));
                return reply;
            },
            {});
    }
    return [this](Request& request) { return select(request); };
}

// The Dispatch holds pointers into this server's members. They stay valid because no route can be
// added once the chains exist.
Dispatch Server::select(Request& request) const {
    auto match = router_.Find(request.method, request.path);
    if (match.id < 0) {
        // A negative id with no allowed methods means the path is unknown; with some, the path
        // exists under other methods and the answer is 405.
        if (match.allowed.empty()) return Dispatch{&notFound_, {}, false};
        // Hands the method list to notAllowed_, which reads it back under the same name.
        request.params.emplace_back(kAllowParam, std::move(match.allowed));
        return Dispatch{&notAllowed_, {}, false};
    }
    const auto& route = routes_[static_cast<size_t>(match.id)];
    request.params = std::move(match.params);
    // An empty gate becomes a null pointer, so callers test the pointer alone.
    return Dispatch{&chains_[static_cast<size_t>(match.id)], route.body, route.onIOThread,
                    route.gate ? &route.gate : nullptr};
}

Response Server::Serve(Request& request) {
    Freeze();
    Dispatch d = select(request);
    if (d.gate != nullptr) {
        struct Passed {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
        };
        // Shared with the callback, so the mutex and the flag outlive this call if the gate keeps
        // its copy longer.
        auto passed = std::make_shared<Passed>();
        (*d.gate)(request, [passed] {
            std::lock_guard lock(passed->mu);
            passed->done = true;
            passed->cv.notify_all();
        });
        // Locked only after the gate was called: a gate that lets the request through at once runs
        // the callback on this thread, which would block on a mutex already held. The flag covers
        // that early call as well as spurious wakeups.
        std::unique_lock lock(passed->mu);
        passed->cv.wait(lock, [&] { return passed->done; });
    }
    return (*d.handler)(request);
}

std::unique_ptr<Server> New(service::Services& services, const std::vector<Option>& options) {
    Options o;
    for (const auto& option : options) option(o);
    // The real clock is not owned here, so the pointer gets a deleter that does nothing.
    if (!o.clock) o.clock = std::shared_ptr<const base::Clock>(&base::RealClock(), [](const base::Clock*) {});

    auto server = std::make_unique<Server>();
    // Added first and therefore outermost, so it also surrounds logFailures.
    server->Use(recoverPanics());
    server->Use(logFailures());

    RouteGuards g = newRouteGuards(services);
    registerSetupAPI(*server, services);
    registerAboutAPI(*server, o.version, g);
    registerUpdatesAPI(*server, o.updates, o.version, g);
    // Unlike the clock, unset timers are replaced here, at their one use.
    registerAuthAPI(*server, services, o.updates, g, o.timers ? *o.timers : base::SystemTimers());
    registerProfileAPI(*server, services, g);
    registerShortcutsAPI(*server, services, g);
    registerToursAPI(*server, services, g);
    registerDashboardAPI(*server, services, g);
    registerHelpAPI(*server, o.help, g);
    registerUsersAPI(*server, services, g);
    registerRolesAPI(*server, services, g);
    registerProvidersAPI(*server, services, g);
    registerFieldsAPI(*server, services, g);
    registerEntitiesAPI(*server, services, g);
    registerProductsAPI(*server, services, g);
    registerPresentationsAPI(*server, services, g);
    registerStockAPI(*server, services, g);
    registerLotsAPI(*server, services, g);
    registerKitsAPI(*server, services, g);
    registerHistoryAPI(*server, services, g);
    registerReportsAPI(*server, services, g);
    registerFlagsAPI(*server, services, g);
    registerConfigAPI(*server, services, o.backups, g);
    registerBackupsAPI(*server, o.backups, g);
    registerCheckoutAPI(*server, services, g);
    registerPrintersAPI(*server, services, o.printing, g);
    registerCashAPI(*server, services, o.printing, g);
    registerCustomersAPI(*server, services, o.printing, o.clock, g);
    registerUIEventsAPI(*server, services, g);
    registerExtensionsAPI(*server, services, g);
    registerExtensionViewsAPI(*server, services, o.clock, g);
    return server;
}

void Harden(Server& server, const std::vector<std::string>& allowedOrigins) {
    std::vector<std::string> kept;
    for (const auto& origin : allowedOrigins) {
        if (!origin.empty() && origin != "*") kept.push_back(origin);
    }
    // Placed outside the two below, so replies they give themselves still pass through it. The
    // middleware added by New stays further out.
    server.Use(securityHeaders());
    if (!kept.empty()) server.Use(cors(std::move(kept)));
    server.Use(requireLoopbackForSetup());
}

}  // namespace qv::api
