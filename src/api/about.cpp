// The program itself: its name and version, the help videos and the update
// status. Without a help catalogue the video list is empty; without an
// update checker both update routes answer the fixed "disabled" status.

#include <memory>
#include <string>
#include <utility>

#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/backups.hpp"

namespace qv::api {

namespace {

struct About {
    std::string Name;
    std::string Version;
};
QV_JSON_FIELDS(About, (Name, "name"), (Version, "version"))
QV_JSON_DEFINE(About)

constexpr std::string_view kProgramName = "Quorvane";

}  // namespace

void registerAboutAPI(Server& s, const std::string& version, const RouteGuards& g) {
    About about{std::string(kProgramName), version};
    s.Add({"GET", "/api/about", g.auth, [about](Request&) { return JSON(200, about); }});
}

void registerHelpAPI(Server& s, std::shared_ptr<Help> help, const RouteGuards& g) {
    s.Add({"GET", "/api/help/videos", g.auth, [help = std::move(help)](Request& r) {
               if (!help) return JSON(200, domain::HelpVideosData{});
               return JSON(200, help->Videos(r.ctx, domain::HelpAccessOf(currentUser(r))));
           }});
}

void registerUpdatesAPI(Server& s, std::shared_ptr<Updates> updates, const std::string& version,
                        const RouteGuards& g) {
    domain::UpdateStatus disabled;
    disabled.State = std::string(domain::UpdateDisabled);
    disabled.Current = version;
    s.Add({"GET", "/api/updates", g.admin,
           [updates, disabled](Request&) { return JSON(200, updates ? updates->Status() : disabled); }});
    s.Add({"POST", "/api/updates/check", g.admin, [updates = std::move(updates), disabled](Request& r) {
               return JSON(200, updates ? updates->Check(r.ctx) : disabled);
           }});
}

}  // namespace qv::api
