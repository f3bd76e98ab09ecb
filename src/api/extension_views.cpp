// Extension views in the browser: the lists, menus and checkout commands the
// front end shows, opening a view (which signs a view token), the view's
// functions, the files of a view under "/_ext/<token>/..." and the view SDK
// script. The token is the only credential of the files: the frame that
// loads them holds no session.

#include "domain/extension_views.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/bind.hpp"
#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "api/view_tokens.hpp"
#include "auth/tokens.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "embedded/view_sdk_fs.hpp"
#include "service/extensions/actions.hpp"
#include "service/extensions/extensions.hpp"
#include "service/services.hpp"

namespace qv::api {

namespace {

// A view's document must never run in the shop's origin, where the session
// token is kept: "sandbox allow-scripts" makes its origin opaque whether or
// not the framing page sandboxes it, and also when it is opened on its own.
constexpr std::string_view kViewPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'self'; sandbox allow-scripts";

// Shared by nearly all refusals of a view file, so a forged token, a missing file and a path
// outside the view look the same to the caller.
const domain::Error ErrNotFound = domain::NotFound("not-found", "No existe.");
// Kept apart from the 404 because the user can act on it: opening the view again signs a fresh
// token.
const domain::Error ErrViewExpired = domain::NewError(410, "view-gone", "La vista caducó; vuelve a abrirla.");
const domain::Error ErrBadIndex =
    domain::BadRequest("invalid-request", "El índice de la vista no es válido.");
const domain::Error ErrUnreadable =
    domain::BadRequest("invalid-request", "No se pudo leer el cuerpo de la petición.");

// Both members are optional, so a blank body and "{}" open the view alike. The outer optional also
// keeps absent params distinct from an empty map.
struct openBody {
    std::optional<std::map<std::string, base::json::Value>> Params;
    std::optional<domain::ExtensionWidgetOpen> Widget;
};
// These lists fix the accepted JSON keys: decodeJSON refuses a body with any other key, so a new
// field must be added here as well.
QV_JSON_FIELDS(openBody, (Params, "params"), (Widget, "widget"))
QV_JSON_DEFINE(openBody)

struct invokeBody {
    // Optional because 0 is a valid view index; a plain integer could not tell "view":0 from a
    // missing key.
    std::optional<int64_t> View;
    std::string Fn;
    // Raw keeps the JSON text as it was sent, and its text is handed to the extension's function.
    base::json::Raw Data;
};
QV_JSON_FIELDS(invokeBody, (View, "view"), (Fn, "fn"), (Data, "data"))
QV_JSON_DEFINE(invokeBody)

struct widgetOptionsBody {
    std::optional<int64_t> View;
    std::string Key;
};
QV_JSON_FIELDS(widgetOptionsBody, (View, "view"), (Key, "key"))
QV_JSON_DEFINE(widgetOptionsBody)

struct checkoutInvokeBody {
    // No view index here: the command in the path already says which checkout view is calling.
    std::string Fn;
    base::json::Raw Data;
};
QV_JSON_FIELDS(checkoutInvokeBody, (Fn, "fn"), (Data, "data"))
QV_JSON_DEFINE(checkoutInvokeBody)

struct fnAnswer {
    // Output is placed in the reply as written, so a function returning {"n": 1} gives
    // {"ok":true,"output":{"n": 1}} with its space intact.
    bool Ok = true;
    base::json::Raw Output;
};
QV_JSON_FIELDS(fnAnswer, (Ok, "ok"), (Output, "output"))
QV_JSON_DEFINE(fnAnswer)

std::string_view contentTypeOf(std::string_view name) {
    // A dot counts only after the last slash. In "v1.2/datos" the dot is at 2 and the slash at 4,
    // so the name has no extension and gets the generic type.
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // Lowercased because the table holds lowercase keys: "LOGO.PNG" is looked up as ".png".
    std::string ext = base::ToLower(name.substr(dot));
    static const std::map<std::string, std::string_view, std::less<>> types = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    auto it = types.find(ext);
    // View files are sent with nosniff, so the browser will not guess a better type: a script or
    // stylesheet whose extension is not in the table will not load.
    return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

// Lets the panel handlers use the user as a reference: a missing one becomes a 401 here instead of
// a null dereference later.
const domain::User& userOf(const Request& r) {
    const domain::User* user = currentUser(r);
    if (user == nullptr) throw domain::NewError(401, "required-login", "Inicio de sesión requerido.");
    return *user;
}

// The request's context with the session key of its bearer token.
Context withSession(const Request& r) {
    // The context carries the token's hash, never the bearer token itself. Extension code is
    // reached through this context, so keep it that way.
    return base::WithValue(r.ctx, service::sessionKey, auth::HashToken(currentToken(r)));
}

// Nothing here parses the output, so it has to be valid JSON already or the whole reply is
// malformed.
Response fnReply(std::string output) {
    return JSON(200, fnAnswer{true, {std::move(output)}});
}

const base::EmbeddedFS::File& sdkFile() {
    // Filled on the first call and shared afterwards; C++ makes this initialisation thread-safe.
    // If the lambda throws, nothing is stored and the next call tries again.
    static const base::EmbeddedFS::File file = [] {
        std::optional<std::string_view> data = ViewSdkFS().Read("sdk.js");
        if (!data) throw base::Error("api: falta el script de las vistas");
        return base::EmbeddedFS::File{"sdk.js", *data};
    }();
    return file;
}

// Shared by view files and the SDK script, which are loaded by the same sandboxed documents.
void setViewHeaders(Response& reply, std::string_view contentType) {
    reply.SetHeader("Content-Type", std::string(contentType));
    reply.SetHeader("X-Content-Type-Options", "nosniff");
    reply.SetHeader("Content-Security-Policy", std::string(kViewPolicy));
    // The sandbox gives the document an opaque origin, so even its own files count as
    // cross-origin. Module scripts and fonts are fetched with CORS and would be blocked without
    // this header.
    reply.SetHeader("Access-Control-Allow-Origin", "*");
    reply.SetHeader("Cross-Origin-Resource-Policy", "cross-origin");
    // A view's address contains its token, so requests made from the page must not pass that
    // address on as Referer.
    reply.SetHeader("Referrer-Policy", "no-referrer");
    // The browser may reuse a file for 300 s without asking again; "private" keeps it out of
    // shared caches.
    reply.SetHeader("Cache-Control", "private, max-age=300");
}

}  // namespace

// One instance serves all the routes, possibly from several threads at once, so the handlers are
// const and keep no state of their own. svc is a reference and has to outlive the server.
struct ExtensionViewsAPI {
    service::Services& svc;
    std::shared_ptr<const viewKeys> keys;

    Response Views(Request& r) const { return JSON(200, svc.Extensions->AdminViews(userOf(r))); }
    Response Menu(Request& r) const { return JSON(200, svc.Extensions->AdminMenu(userOf(r))); }
    Response Slots(Request& r) const { return JSON(200, svc.Extensions->SlotViews(userOf(r))); }

    Response Open(Request& r) const {
        std::string_view raw = r.Param("index");
        int64_t index = -1;
        auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
        // from_chars stops at the first character it cannot use and accepts a minus sign, so each
        // case needs its own test: "1x" ends early, "-1" parses but is negative, and a number too
        // large for int64 sets ec.
        if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size() || index < 0)
            throw ErrBadIndex;
        // Comes before the blank check: a body cut off in transit could otherwise look empty and
        // open the view with defaults.
        if (!r.bodyComplete || r.body.size() > JSONBodyLimit) throw ErrUnreadable;
        openBody body;
        // Whitespace alone counts as no body, so "  \n" opens the view without params; anything
        // else has to decode strictly.
        if (!base::TrimSpace(r.body).empty()) body = decodeJSON<openBody>(r);
        service::ViewInfo info =
            svc.Extensions->OpenViewWith(r.Param("id"), index, userOf(r), body.Params, body.Widget);
        // Taken from the clock that verify also uses, and sent to the front end as ExpiresAt, so
        // both sides agree on the same millisecond.
        const int64_t exp = keys->now() + domain::kExtensionViewTTLMillis;
        domain::ExtensionViewOpen out;
        // Built before the moves below, since it reads info.Extension.Id. The view path ends in a
        // slash: "ui/main/" gives "/_ext/<token>/ui/main/index.html", and relative links in the
        // page keep the token. The package hash in the token is what later file lookups are made
        // with.
        out.Url = "/_ext/" + keys->sign(ViewTokenAdmin, info.Extension.Id, info.Sha256, index, "", exp) +
                  "/" + info.View + "index.html";
        out.Fns = std::move(info.Fns);
        out.Events = std::move(info.Events);
        out.Extension = std::move(info.Extension);
        out.Title = std::move(info.Title);
        out.Description = std::move(info.Description);
        out.Actions = std::move(info.Actions);
        out.Installed = std::move(info.Installed);
        out.Params = std::move(info.Params);
        out.Widget = std::move(info.Widget);
        out.ExpiresAt = exp;
        return JSON(200, out);
    }

    Response Invoke(Request& r) const {
        auto body = decodeJSON<invokeBody>(r);
        // Rejects a missing view before it is dereferenced below; index 0 passes, because only
        // absence counts.
        if (!body.View || body.Fn.empty())
            throw domain::BadRequest("invalid-request", "Faltan «view» o «fn».");
        return fnReply(svc.Extensions->Invoke(withSession(r), r.Param("id"), *body.View, body.Fn,
                                              body.Data.text, userOf(r)));
    }

    Response WidgetOptions(Request& r) const {
        auto body = decodeJSON<widgetOptionsBody>(r);
        if (!body.View || body.Key.empty())
            throw domain::BadRequest("invalid-request", "Faltan «view» o «key».");
        return JSON(200, svc.Extensions->WidgetOptions(withSession(r), r.Param("id"), *body.View, body.Key,
                                                       userOf(r)));
    }

    Response DownloadExport(Request& r) const {
        // TakeExport receives the user and the session hash besides the token in the path, so the
        // token is not the only thing it has to go by.
        service::ExportDownload file =
            svc.Actions->TakeExport(r.ctx, r.Param("token"), userOf(r), auth::HashToken(currentToken(r)));
        Response reply = Attachment(file.Name, std::move(file.Mime), std::move(file.Content));
        // Keeps the exported data out of caches; nosniff holds the browser to the type the export
        // declared.
        reply.SetHeader("Cache-Control", "no-store");
        reply.SetHeader("X-Content-Type-Options", "nosniff");
        return reply;
    }

    // The checkout handlers pass the pointer from currentUser as it is. They do not use userOf, so
    // there is no 401 here and a null user is left to the service.
    Response CheckoutCommands(Request& r) const {
        return JSON(200, svc.Extensions->CheckoutCommands(currentUser(r)));
    }
    Response CheckoutMenu(Request& r) const {
        return JSON(200, svc.Extensions->CheckoutMenu(currentUser(r)));
    }

    Response CheckoutOpen(Request& r) const {
        std::string command(r.Param("cmd"));
        auto [info, size] = svc.Extensions->OpenCheckoutView(r.Param("id"), command, currentUser(r));
        const int64_t exp = keys->now() + domain::kExtensionViewTTLMillis;
        domain::ExtensionCheckoutOpen out;
        // The command selects a checkout view, so the index is a constant 0. The kind matters as
        // well: serveAsset uses it to choose between the two lookups.
        out.Url = "/_ext/" + keys->sign(ViewTokenCheckout, info.Extension.Id, info.Sha256, 0, command, exp) +
                  "/" + info.View + "index.html";
        out.Fns = std::move(info.Fns);
        out.Events = std::move(info.Events);
        out.Extension = std::move(info.Extension);
        out.Installed = std::move(info.Installed);
        out.Sale = info.Sale;
        // The title comes from Menu here, not from Title as in Open; for a command labelled "Ver"
        // the front end gets "Ver".
        out.Title = std::move(info.Menu);
        out.Size = std::move(size);
        out.ExpiresAt = exp;
        return JSON(200, out);
    }

    // Like CheckoutInvoke, it hands on r.ctx without withSession, whereas the panel's Invoke adds
    // the session key.
    Response CheckoutRun(Request& r) const {
        auto run = decodeJSON<domain::ExtensionCheckoutRun>(r);
        return fnReply(
            svc.Extensions->RunCheckoutFn(r.ctx, r.Param("id"), r.Param("cmd"), run, currentUser(r)));
    }

    Response CheckoutInvoke(Request& r) const {
        auto body = decodeJSON<checkoutInvokeBody>(r);
        if (body.Fn.empty()) throw domain::BadRequest("invalid-request", "Falta «fn».");
        return fnReply(svc.Extensions->InvokeCheckoutFn(r.ctx, r.Param("id"), r.Param("cmd"), body.Fn,
                                                        body.Data.text, currentUser(r)));
    }

    Response Asset(Request& r) const {
        Response reply;
        try {
            reply = serveAsset(r);
        } catch (...) {
            // The error is turned into a reply here because an exception leaving this method would
            // be answered elsewhere, without the headers set below.
            reply = errorHandler(std::current_exception(), r);
        }
        // Refusals too: nothing under "/_ext/" may ever render in the shop's origin.
        reply.SetHeader("Content-Security-Policy", std::string(kViewPolicy));
        reply.SetHeader("X-Content-Type-Options", "nosniff");
        return reply;
    }

    // Runs without a user: the verified token alone supplies the extension, the package hash and
    // the view. It reports refusals by throwing, so call it through Asset, which puts the policy
    // on those replies too.
    Response serveAsset(Request& r) const {
        viewToken token;
        try {
            token = keys->verify(r.Param("token"));
        } catch (const base::Error& e) {
            // Only an expired token is told apart, as a 410; an altered, malformed or foreign one
            // is a plain 404.
            if (base::Is(e, ErrTokenExpired)) throw ErrViewExpired;
            throw ErrNotFound;
        }
        // Decoded before the lookup, so "%4cOGO.PNG" finds "LOGO.PNG". A path that cannot be
        // decoded and an empty one are both a 404.
        std::optional<std::string> path = PercentDecode(r.Param("*"), false);
        if (!path || path->empty()) throw ErrNotFound;
        service::ViewAsset asset;
        try {
            // The lookup keeps the path within the token's view: with a token for "ui/main/",
            // asking for "ui/c/index.html" is refused even though the package contains it.
            asset = token.Kind == ViewTokenCheckout
                        ? svc.Extensions->CheckoutViewAsset(token.Id, token.Sha, token.Command, *path)
                        : svc.Extensions->ViewAsset(token.Id, token.Sha, token.Index, *path);
        } catch (const domain::Error& e) {
            // A 410 still tells the front end to reopen the view and a 500 still shows as a server
            // fault; the remaining statuses become 404 so that they reveal nothing about the
            // extension.
            if (e.Status == 410 || e.Status == 500) throw;
            throw ErrNotFound;
        }
        Response reply;
        // Set before the ETag comparison so that a 304 carries the same headers as the full reply.
        setViewHeaders(reply, contentTypeOf(asset.Name));
        reply.SetHeader("ETag", asset.Etag);
        // A plain string comparison: a weak form such as W/"..." or a list of tags does not match
        // and simply costs a full 200.
        if (r.Header("If-None-Match") == asset.Etag) {
            reply.status = 304;
            return reply;
        }
        reply.status = 200;
        reply.body = std::move(asset.Data);
        return reply;
    }

    Response SDK(Request&) const {
        Response reply;
        setViewHeaders(reply, "text/javascript; charset=utf-8");
        // Points at the embedded script without copying it, which works because that data is part
        // of the program.
        reply.staticBody = sdkFile().data;
        return reply;
    }
};

void registerExtensionViewsAPI(Server& s, service::Services& services,
                               std::shared_ptr<const base::Clock> clock, const RouteGuards& g) {
    // A single viewKeys signs in the open handlers and verifies in serveAsset. With separate
    // secrets, every address handed out would answer 404.
    std::shared_ptr<const viewKeys> keys;
    try {
        keys = std::make_shared<const viewKeys>(std::move(clock));
    } catch (const std::exception& e) {
        throw base::Error(std::string("api: no se pudo crear el secreto de las vistas: ") + e.what());
    }
    // Called for its effect only: a missing script stops the start-up here instead of failing the
    // first request for it.
    sdkFile();
    // Each route's lambda copies this pointer, so the handlers live as long as the routes do.
    auto h = std::make_shared<ExtensionViewsAPI>(ExtensionViewsAPI{services, keys});
    auto checkout = g.section({domain::SectionCheckout});
    s.Add({"GET", "/api/extension-views", g.panel, [h](Request& r) { return h->Views(r); }});
    s.Add({"GET", "/api/extensions/menu", g.panel, [h](Request& r) { return h->Menu(r); }});
    s.Add({"GET", "/api/extension-slots", g.panel, [h](Request& r) { return h->Slots(r); }});
    s.Add({"POST", "/api/extensions/:id/views/:index/open", g.panel, [h](Request& r) { return h->Open(r); }});
    s.Add({"POST", "/api/extensions/:id/invoke", g.panel, [h](Request& r) { return h->Invoke(r); }});
    s.Add({"POST", "/api/extensions/:id/widget-options", g.panel,
           [h](Request& r) { return h->WidgetOptions(r); }});
    s.Add(
        {"GET", "/api/extension-exports/:token", g.panel, [h](Request& r) { return h->DownloadExport(r); }});
    s.Add({"GET", "/api/checkout/extensions", checkout, [h](Request& r) { return h->CheckoutCommands(r); }});
    s.Add({"GET", "/api/checkout/extensions/menu", checkout, [h](Request& r) { return h->CheckoutMenu(r); }});
    s.Add({"POST", "/api/checkout/extensions/:id/:cmd/open", checkout,
           [h](Request& r) { return h->CheckoutOpen(r); }});
    s.Add({"POST", "/api/checkout/extensions/:id/:cmd/run", checkout,
           [h](Request& r) { return h->CheckoutRun(r); }});
    s.Add({"POST", "/api/checkout/extensions/:id/:cmd/invoke", checkout,
           [h](Request& r) { return h->CheckoutInvoke(r); }});
    for (const char* method : {"GET", "HEAD"}) {
        // The empty guard list is deliberate: a sandboxed frame sends no session, so a guard here
        // would refuse every file. Checks belong in serveAsset.
        s.Add({method, "/_ext/:token/*", {}, [h](Request& r) { return h->Asset(r); }});
        s.Add({method, "/_quorvaine/sdk.js", {}, [h](Request& r) { return h->SDK(r); }, {}, true});
    }
}

}  // namespace qv::api
