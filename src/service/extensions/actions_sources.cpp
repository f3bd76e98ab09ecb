// sources.open, sources.close and sources.status: the event sources an
// extension keeps open through the runtime's source manager.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "domain/action_payloads.hpp"
#include "extension/manifest.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "store/errors.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {

namespace {

struct sourceOpenRequest {
    std::string Source;
    std::string URL;
    std::map<std::string, std::string> Headers;
};
QV_JSON_FIELDS(sourceOpenRequest, (Source, "source"), (URL, "url"), (Headers, "headers"))
QV_JSON_DEFINE(sourceOpenRequest)

struct sourceRequest {
    // Close and status decode into this narrower type, so a "url" sent with them is refused as an
    // unknown field instead of being ignored.
    std::string Source;
};
QV_JSON_FIELDS(sourceRequest, (Source, "source"))
QV_JSON_DEFINE(sourceRequest)

struct sourceDone {
    bool Ok = true;
};
QV_JSON_FIELDS(sourceDone, (Ok, "ok"))
QV_JSON_DEFINE(sourceDone)

struct sourceStatusAnswer {
    bool Ok = true;
    // This and the fields below are copied from the manager's status; a declared source that was
    // never opened reports "closed" and empty values.
    std::string State;
    std::string LastEventId;
    int64_t LastMessageAt = 0;
    std::string LastError;
};
QV_JSON_FIELDS(sourceStatusAnswer, (Ok, "ok"), (State, "state"), (LastEventId, "lastEventId"),
               (LastMessageAt, "lastMessageAt"), (LastError, "lastError"))
QV_JSON_DEFINE(sourceStatusAnswer)

struct sourceSummary {
    std::string Source;
    // Empty when a closed source has no stored URL or the URL can't be parsed; it is then written
    // as "host":"".
    std::string Host;
};
QV_JSON_FIELDS(sourceSummary, (Source, "source"), (Host, "host"))
QV_JSON_DEFINE(sourceSummary)

// The manager's refusals that are the extension's to fix: answered, not logged.
constexpr std::array<std::string_view, 6> kAnsweredCodes = {"blocked-address",    "invalid-request",
                                                            "too-many-sources",   "permission-denied",
                                                            "extension-disabled", "unsupported-scheme"};

// Listed under permissions.sources and mapped to a function under events.listen.source.
bool declaresSource(const extension::Manifest& m, std::string_view source) {
    if (std::find(m.Permissions.Sources.begin(), m.Permissions.Sources.end(), source) ==
        m.Permissions.Sources.end()) {
        return false;
    }
    auto fn = m.Events.Listen.Source.find(std::string(source));
    // A source mapped to an empty function name counts as undeclared, since its events would have
    // nowhere to go.
    return fn != m.Events.Listen.Source.end() && !fn->second.empty();
}

}  // namespace

actionHost::handlerList actionHost::sourceHandlers() {
    // The three names share one method, which tells them apart by call.Name; a name added here
    // needs its own branch there, or it is treated as a close.
    return {
        {"sources.open", {.own = &actionHost::callSource}},
        {"sources.close", {.own = &actionHost::callSource}},
        {"sources.status", {.own = &actionHost::callSource}},
    };
}

std::string actionHost::callSource(const Context& ctx, const extension::HostCallInfo& call,
                                   std::string_view request) {
    if (!a_.sources_) return rejection(ErrSourcesMissing);
    const std::string_view name = call.Name;
    const checked c = authorizeBaseEnabled(ctx, false);
    if (c.refusal) return rejection(*c.refusal);
    const bool open = name == "sources.open";
    sourceOpenRequest req;
    try {
        if (open) {
            req = domain::DecodeActionPayload<sourceOpenRequest>(request);
        } else {
            req.Source = domain::DecodeActionPayload<sourceRequest>(request).Source;
        }
    } catch (const domain::Error& e) {
        return rejection(e);
    }
    // Held as a shared pointer for the whole call, so the manifest stays alive while it is being
    // read.
    const std::shared_ptr<const extension::Manifest> manifest = emitManifest(c.ext);
    // Both the manifest and a grant are required. In the tests "otra" is granted but not declared
    // and "pendiente" is declared but not granted; both get the same permission-denied answer.
    if (!declaresSource(*manifest, req.Source) || !holds(c.ext, domain::PermissionKindSource, req.Source)) {
        return rejection(errPermissionDenied(std::string(domain::PermissionKindSource) + " " + req.Source));
    }
    std::string host;
    // Only opening asks for a granted host. Closing and status need just the source, so an
    // extension can still close a source whose host is no longer granted.
    if (open) {
        if (!a_.http_) return rejection(ErrNoClient);
        try {
            // As in callHTTP, the grant is looked up by the host the client parses out of the URL,
            // not by the raw text.
            host = a_.http_->ParseURL(req.URL).Host;
        } catch (const ExtensionHTTPError& e) {
            return rejection(domain::NewError(400, e.Code, e.Message));
        }
        if (!holds(c.ext, domain::PermissionKindHost, host)) {
            return rejection(errPermissionDenied(std::string(domain::PermissionKindHost) + " " + host));
        }
    }
    ExtensionSources& manager = *a_.sources_;
    // Status changes nothing, so it returns before the clock is read and leaves no record in the
    // action log.
    if (name == "sources.status") {
        const extension::SourceStatus s = manager.Status(ctx, ext_, req.Source);
        return base::json::Marshal(
            sourceStatusAnswer{true, s.State, s.LastEventId, s.LastMessageAt, s.LastError});
    }

    const int64_t start = a_.clock_.Now();
    // The manager's error is kept instead of handled in the catch, so that the code below can
    // first decide whether to answer it or to record it and throw.
    std::optional<extension::SourceError> refusal;
    try {
        if (open) {
            manager.Open(ctx, ext_, req.Source, req.URL, req.Headers);
        } else {
            // Looked up before Close, while the row can still be there, and used only to name the
            // host in the record.
            std::optional<store::ExtensionSource> stored;
            try {
                stored = st_.ExtensionSources()->Get(ctx, ext_, req.Source);
            } catch (const base::Error& e) {
                // A source that was never opened isn't an error: the close goes on and is recorded
                // with an empty host. Other store errors end the call.
                if (!base::Is(e, store::ErrNotFound)) throw;
            }
            if (stored && a_.http_) {
                try {
                    host = a_.http_->ParseURL(stored->Url).Host;
                } catch (const ExtensionHTTPError&) {
                    // A stored URL that no longer parses leaves the summary without a host.
                }
            }
            manager.Close(ctx, ext_, req.Source);
        }
    } catch (const extension::SourceError& e) {
        refusal = e;
    }
    // Codes in the list become a 400 answer and leave no record. Any other code, such as
    // "store-error", falls through to be logged as a failure and then thrown.
    if (refusal &&
        std::find(kAnsweredCodes.begin(), kAnsweredCodes.end(), refusal->Code) != kAnsweredCodes.end()) {
        return rejection(domain::NewError(400, refusal->Code, refusal->Message));
    }

    store::ExtensionActionRecord r;
    r.ExtensionId = ext_;
    r.Action = std::string(name);
    r.At = a_.clock_.Now();
    r.Ok = !refusal;
    if (refusal) r.Code = refusal->Code;
    r.EventId = eventID_;
    r.Summary = base::json::Marshal(sourceSummary{req.Source, host});
    r.DurationMs = since(start);
    // The manager has already acted, so a log that can't be written must not change the outcome of
    // the call.
    try {
        a_.actionLog_.Append(ctx, st_, std::move(r));
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar %s: %v", ext_, name, e.what());
    }
    // Thrown only after the record is written; thrown earlier, the failure would be missing from
    // the action log.
    if (refusal) throw *refusal;
    return base::json::Marshal(sourceDone{});
}

}  // namespace qv::service
