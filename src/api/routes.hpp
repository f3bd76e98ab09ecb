/*
 * Declares the functions that put each family's routes on a Server, to be called once the things
 * their handlers work with exist. Each takes the server first, then its sources (the services, or
 * an optional part such as updates, help, backups or printing), and nearly all take the route
 * guards. The parts come as shared pointers, so the handlers can share their ownership. The
 * extension views go last, after the other families.
 */
#pragma once

// The registration function of each route family, in the order New calls
// them. Each lists its routes as data (see server.hpp for the pattern).

#include <memory>
#include <string>

#include "api/outside.hpp"
#include "api/server.hpp"
#include "base/clock.hpp"
#include "base/timers.hpp"

namespace qv::service {
// Declared only, since references need no full type; a source file that uses the members includes
// the definition.
struct Services;
}  // namespace qv::service

namespace qv::api {

// Takes no guards: these routes are called before there is a user who could sign in.
void registerSetupAPI(Server& s, service::Services& services);
void registerAboutAPI(Server& s, const std::string& version, const RouteGuards& g);
// Without an updates service the routes still answer, with the state "disabled".
void registerUpdatesAPI(Server& s, std::shared_ptr<Updates> updates, const std::string& version,
                        const RouteGuards& g);
// `timers` pace and lock repeated failed sign-ins.
void registerAuthAPI(Server& s, service::Services& services, std::shared_ptr<Updates> updates,
                     const RouteGuards& g, base::TimerSource& timers = base::SystemTimers());
void registerProfileAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerShortcutsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerToursAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerDashboardAPI(Server& s, service::Services& services, const RouteGuards& g);
// Without a help service the video list is empty and marked as not online.
void registerHelpAPI(Server& s, std::shared_ptr<Help> help, const RouteGuards& g);
void registerUsersAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerRolesAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerProvidersAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerFieldsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerEntitiesAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerProductsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerPresentationsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerStockAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerLotsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerKitsAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerHistoryAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerReportsAPI(Server& s, service::Services& services, const RouteGuards& g);
// Switching on a flag whose requirements are off is refused with 409 and the ids of the flags that
// block it.
void registerFlagsAPI(Server& s, service::Services& services, const RouteGuards& g);
// Takes the backups service because a new backup folder is put to it before the settings are
// saved.
void registerConfigAPI(Server& s, service::Services& services, std::shared_ptr<Backups> backups,
                       const RouteGuards& g);
// Without a backups service these routes answer 501, before they look at the query.
void registerBackupsAPI(Server& s, std::shared_ptr<Backups> backups, const RouteGuards& g);
void registerCheckoutAPI(Server& s, service::Services& services, const RouteGuards& g);
void registerPrintersAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                         const RouteGuards& g);
void registerCashAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                     const RouteGuards& g);
// The stream of UI events; `timers` drive its keep-alive and session checks.
void registerUIEventsAPI(Server& s, service::Services& services, const RouteGuards& g,
                         base::TimerSource& timers = base::SystemTimers());
void registerCustomersAPI(Server& s, service::Services& services, std::shared_ptr<Printing> printing,
                          std::shared_ptr<const base::Clock> clock, const RouteGuards& g);
void registerExtensionsAPI(Server& s, service::Services& services, const RouteGuards& g);
// Registered last of all: views, menus, checkout commands, view files and the view SDK.
void registerExtensionViewsAPI(Server& s, service::Services& services,
                               std::shared_ptr<const base::Clock> clock, const RouteGuards& g);

}  // namespace qv::api
