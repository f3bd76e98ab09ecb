// The store's settings and its logo. Reading both is public: the front end
// shows the store's name and logo before anyone signs in.

#include "service/config.hpp"

#include <memory>
#include <string>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/images.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "base/text.hpp"
#include "domain/errors.hpp"
#include "domain/settings.hpp"
#include "domain/users.hpp"
#include "service/auth.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

const domain::Error ErrBackupDirAdmin =
    domain::NewError(403, "admin-required", "Solo un administrador puede cambiar la carpeta de respaldos.");

// Whether the request carries a live session (the route itself is public).
bool signedIn(const Request& r, service::Services& s) {
    std::string token = bearerToken(r);
    if (token.empty()) return false;
    try {
        s.Auth->Authenticate(token);
        return true;
    } catch (const domain::Error&) {
        // No live session, or none could be checked: the folder stays hidden.
        return false;
    }
}

struct ConfigAPI {
    service::Services& s;
    std::shared_ptr<Backups> backups;

    // Public, for the sign-in page; where the backups (password hashes
    // among them) go is shown only to someone signed in.
    Response Get(Request& r) const {
        domain::ConfigData config = s.Config->GetConfig();
        if (!signedIn(r, s)) config.BackupDir.clear();
        return JSON(200, config);
    }

    Response Save(Request& r) const {
        auto config = bindBody<domain::ConfigData>(r);
        // Moving the backups elsewhere is for administrators: a folder of
        // someone else's choosing would receive every copy of the data. The
        // folder is not even tried for them (trying writes a probe file).
        const domain::User* user = currentUser(r);
        if ((user == nullptr || !user->IsAdmin) &&
            base::TrimSpace(config.BackupDir) != s.Config->GetConfig().BackupDir) {
            throw ErrBackupDirAdmin;
        }
        if (backups && !config.BackupDir.empty()) backups->ValidateDir(config.BackupDir);
        s.Config->SaveConfig(config);
        return JSON(200, true);
    }

    Response Logo(Request& r) const {
        auto logo = s.Config->Logo();
        std::string tag = "\"" + std::to_string(logo.Version) + "\"";
        Response reply;
        reply.SetHeader("ETag", tag);
        reply.SetHeader("X-Content-Type-Options", "nosniff");
        // The front end puts the logo's version in `v`: each address then
        // names one image for good.
        reply.SetHeader("Cache-Control",
                        r.Query("v").empty() ? "no-cache" : "private, max-age=31536000, immutable");
        if (r.Header("If-None-Match") == tag) {
            reply.status = 304;
            return reply;
        }
        reply.SetHeader("Content-Type", "image/png");
        reply.body = std::move(logo.Bytes);
        return reply;
    }

    Response SetLogo(Request& r) const { return JSON(200, s.Config->SetLogo(currentUser(r), r.body)); }

    Response DeleteLogo(Request&) const {
        s.Config->DeleteLogo();
        return NoContent(204);
    }
};

}  // namespace

void registerConfigAPI(Server& s, service::Services& services, std::shared_ptr<Backups> backups,
                       const RouteGuards& g) {
    auto h = std::make_shared<ConfigAPI>(ConfigAPI{services, std::move(backups)});
    auto settings = g.section({domain::SectionSettings});
    s.Add({"GET", "/api/store-logo", {}, [h](Request& r) { return h->Logo(r); }});
    s.Add({"POST", "/api/store-logo", settings, [h](Request& r) { return h->SetLogo(r); },
           RawBody(kImageReadLimit)});
    s.Add({"DELETE", "/api/store-logo", settings, [h](Request& r) { return h->DeleteLogo(r); }});
    s.Add({"GET", "/api/config", {}, [h](Request& r) { return h->Get(r); }});
    s.Add({"PUT", "/api/config", settings, [h](Request& r) { return h->Save(r); }});
}

}  // namespace qv::api
