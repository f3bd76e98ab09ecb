// http.fetch: one HTTPS request of a running extension to a host it was
// granted, through the guarded outbound client.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/action_payloads.hpp"
#include "service/extensions/action_host.hpp"
#include "service/extensions/extension_runtime.hpp"
#include "store/extension_repos.hpp"

namespace qv::service {

namespace {

constexpr std::string_view kFetch = "http.fetch";
// Twenty requests get through in one invocation: callHTTP counts first and then compares with >,
// so the 20th passes and the 21st is refused.
constexpr int64_t kMaxFetches = 20;

struct fetchRequest {
    std::string Method;
    std::string URL;
    std::map<std::string, std::string> Headers;
    // Optional, so that a body sent as "" still counts as present: it goes out as an empty body
    // and clashes with bodyBase64.
    std::optional<std::string> Body;
    std::optional<std::string> BodyBase64;
    // Zero when the extension sends none; callHTTP refuses negative values and hands the rest to
    // the client as milliseconds.
    int64_t TimeoutMs = 0;
};
QV_JSON_FIELDS(fetchRequest, (Method, "method"), (URL, "url"), (Headers, "headers"), (Body, "body"),
               (BodyBase64, "bodyBase64"), (TimeoutMs, "timeoutMs"))
QV_JSON_DEFINE(fetchRequest)

struct fetchAnswer {
    bool Ok = true;
    int64_t Status = 0;
    std::map<std::string, std::string> Headers;
    // callHTTP sets exactly one of Body and BodyBase64. An empty response sets Body to "", and
    // OmitEmpty still writes it because the optional holds a value.
    std::optional<std::string> Body;
    std::optional<std::string> BodyBase64;
};
QV_JSON_FIELDS(fetchAnswer, (Ok, "ok"), (Status, "status"), (Headers, "headers", NeverNull),
               (Body, "body", OmitEmpty), (BodyBase64, "bodyBase64", OmitEmpty))
QV_JSON_DEFINE(fetchAnswer)

struct httpSummary {
    std::string Host;
    std::string Method;
    // Stays 0 when no response came, and OmitEmpty then leaves the field out of the logged
    // summary.
    int64_t Status = 0;
};
QV_JSON_FIELDS(httpSummary, (Host, "host"), (Method, "method"), (Status, "status", OmitEmpty))
QV_JSON_DEFINE(httpSummary)

const domain::Error ErrTooManyFetches = domain::NewError(
    429, "too-many-requests",
    base::Format("La extensión pidió más de %d solicitudes HTTP en una invocación.", kMaxFetches));
const domain::Error ErrBothBodies =
    domain::BadRequest("invalid-request", "Manda «body» o «bodyBase64», no los dos.");
const domain::Error ErrBadBase64 = domain::BadRequest("invalid-request", "«bodyBase64» no es base64 válido.");
const domain::Error ErrNegativeTimeout =
    domain::BadRequest("invalid-request", "«timeoutMs» no puede ser negativo.");

bool isUserAgent(std::string_view name) {
    constexpr std::string_view ua = "user-agent";
    // The sizes are compared first because std::equal walks the length of name over ua. Only the
    // character of name is lowered, since ua is already in lower case.
    return name.size() == ua.size() && std::equal(name.begin(), name.end(), ua.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because toupper is undefined for negative char values,
    // which bytes above 127 can be.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

domain::Error clientRefusal(const ExtensionHTTPError& e, int status) {
    // Keeps the client's code and message for the extension and adds only the HTTP status, which
    // callHTTP chooses.
    return domain::NewError(status, e.Code, e.Message);
}

}  // namespace

actionHost::handlerList actionHost::outboundHandlers() {
    return {
        {"http.fetch", {.own = &actionHost::callHTTP}},
        {"identity.get", {.own = &actionHost::callIdentity}},
    };
}

std::string actionHost::callHTTP(const Context& ctx, const extension::HostCallInfo&,
                                 std::string_view request) {
    const checked c = authorizeBaseEnabled(ctx, false);
    if (c.refusal) return rejection(*c.refusal);
    fetchRequest req;
    try {
        req = domain::DecodeActionPayload<fetchRequest>(request);
    } catch (const domain::Error& e) {
        return rejection(e);
    }
    // Counted once the payload decodes and before the URL and the host are checked. A call refused
    // for its host therefore uses up one of the twenty, while a payload that fails to decode does
    // not.
    if (++httpCalls_ > kMaxFetches) return rejection(ErrTooManyFetches);
    if (!a_.http_) return rejection(ErrNoClient);
    ExtensionHTTP& client = *a_.http_;

    std::string host;
    try {
        // The grant is compared with the host as the client parses it, not as the extension wrote
        // it: "API.Example.COM.:443" becomes "api.example.com". The same form goes into the log.
        host = client.ParseURL(req.URL).Host;
    } catch (const ExtensionHTTPError& e) {
        return rejection(clientRefusal(e, 400));
    }
    if (!holds(c.ext, domain::PermissionKindHost, host)) {
        return rejection(errPermissionDenied(std::string(domain::PermissionKindHost) + " " + host));
    }

    ExtensionHTTPRequest out;
    // Tests presence and not content, so an empty "body" next to a "bodyBase64" is refused as
    // well.
    if (req.Body && req.BodyBase64) return rejection(ErrBothBodies);
    if (req.Body) {
        out.Body = std::move(*req.Body);
    } else if (req.BodyBase64) {
        std::optional<std::string> decoded = base::Base64Decode(*req.BodyBase64);
        if (!decoded) return rejection(ErrBadBase64);
        out.Body = std::move(*decoded);
    }
    if (req.TimeoutMs < 0) return rejection(ErrNegativeTimeout);
    out.Headers = std::move(req.Headers);
    // The map's keys are case-sensitive, so a plain lookup of "User-Agent" would miss "uSeR-aGeNt"
    // and the request would carry two such headers.
    if (std::none_of(out.Headers.begin(), out.Headers.end(),
                     [](const auto& h) { return isUserAgent(h.first); })) {
        out.Headers["User-Agent"] = "Quorvane-Extension/" + ext_ + "/" + c.ext.Version;
    }
    out.Pool = ext_;
    // The upper-case form is both what the client gets and what recordHTTP writes, so "get" is
    // logged as "GET".
    out.Method = upper(req.Method);
    out.URL = std::move(req.URL);
    out.Timeout = std::chrono::milliseconds(req.TimeoutMs);

    // Taken after the checks, so the logged duration covers the client's work alone.
    const int64_t start = a_.clock_.Now();
    ExtensionHTTPResponse resp;
    try {
        resp = client.Do(ctx, out);
    } catch (const ExtensionHTTPError& e) {
        // These three codes are answered without a log record. Other client errors, such as
        // "timeout" or "blocked-address", are recorded with status 0 before the extension gets its
        // answer.
        if (e.Code == "busy") return rejection(clientRefusal(e, 429));
        if (e.Code == "invalid-request" || e.Code == "request-too-large")
            return rejection(clientRefusal(e, 400));
        recordHTTP(ctx, host, out.Method, 0, since(start), e.Code);
        return rejection(clientRefusal(e, 400));
    }
    // Whatever status came back, a response is recorded as a success: the empty code is what makes
    // Ok true.
    recordHTTP(ctx, host, out.Method, resp.Status, since(start), "");

    fetchAnswer answer;
    answer.Status = resp.Status;
    answer.Headers = std::move(resp.Headers);
    // Cookies set by the remote host are withheld from the extension. The key is matched exactly,
    // in lower case.
    answer.Headers.erase("set-cookie");
    // JSON text can't carry arbitrary bytes, so a body that isn't valid UTF-8 travels as base64.
    if (base::ValidUTF8(resp.Body)) {
        answer.Body = std::move(resp.Body);
    } else {
        answer.BodyBase64 = base::Base64Encode(resp.Body);
    }
    try {
        return base::json::Marshal(answer);
    } catch (const std::exception& e) {
        throw base::Errorf("service: serializar la respuesta de %s: %v", kFetch, e.what());
    }
}

void actionHost::recordHTTP(const Context& ctx, std::string_view host, std::string_view method, int status,
                            int64_t durationMs, std::string_view code) {
    store::ExtensionActionRecord r;
    r.ExtensionId = ext_;
    r.Action = std::string(kFetch);
    r.At = a_.clock_.Now();
    // Success is derived from the code alone, so a caller must pass a non-empty code for each
    // failure.
    r.Ok = code.empty();
    r.Code = std::string(code);
    r.EventId = eventID_;
    r.Summary = base::json::Marshal(httpSummary{std::string(host), std::string(method), status});
    r.DurationMs = durationMs;
    // By now the client call is over, so a failed append goes only to the service log and the
    // extension still gets its answer.
    try {
        a_.actionLog_.Append(ctx, st_, std::move(r));
    } catch (const std::exception& e) {
        base::Logf("service: extensión %s: no se pudo anotar la llamada http.fetch a %s: %v", ext_,
                   base::LogValue(host), e.what());
    }
}

}  // namespace qv::service
