/*
 * Checks a request against the configured limits, sends it as one HTTPS transfer and returns the
 * answer, or throws an Error whose code callers can act on. Do is the main path: it checks method,
 * URL, headers and body before taking a slot in flight, then hands a Transfer the request and this
 * client, and lets classify translate whatever the transfer throws. Threads share the slot
 * counter, which is atomic, and the map of connection pools, which is guarded by the mutex.
 */
#include "extension/httpclient/client.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <set>
#include <string_view>

#include "base/crypto.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "extension/httpclient/transfer.hpp"

namespace qv::extension::httpclient {

using namespace std::chrono_literals;

namespace {

// Lookup is case-sensitive, so Do upper-cases the method first.
const std::set<std::string, std::less<>> kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
// Entries must be lower case, because checkHeaders lowers a name before looking it up here. These
// headers govern framing, the connection or cookies, so a caller may not set them.
const std::set<std::string, std::less<>> kReserved = {
    "host",       "content-length", "transfer-encoding", "connection", "upgrade", "te", "trailer",
    "keep-alive", "cookie",         "accept-encoding",   "expect",
};

// The characters HTTP allows in a header name. The parameter is unsigned because isalnum is
// undefined for negative values, which a plain char may hold.
bool tokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes from 0x80 up are let through, so a host name written in UTF-8 is accepted; '%' is not, so
// percent-encoded hosts are refused.
bool validHostChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
}

Error invalid(std::string message) {
    return Error("invalid-request", std::move(message));
}

// Zero and negative both count as unset, so a negative setting cannot switch a limit off.
template <class D>
Duration orDefault(D value, Duration def) {
    return value.count() > 0 ? Duration(value) : def;
}

int64_t orDefault(int64_t value, int64_t def) {
    return value > 0 ? value : def;
}

// The token is given back on every way out.
struct Slot {
    // Build a Slot only after the counter has been raised. The destructor takes off exactly one,
    // so a copy would lower the counter twice.
    std::atomic<int64_t>& n;
    ~Slot() { n.fetch_sub(1); }
};

}  // namespace

Config withDefaults(Config cfg) {
    cfg.StreamIdleTimeout = orDefault(cfg.StreamIdleTimeout, 90s);
    cfg.StreamBackoffBase = orDefault(cfg.StreamBackoffBase, 1s);
    cfg.StreamBackoffMax = orDefault(cfg.StreamBackoffMax, 60s);
    cfg.StreamMaxMessageBytes = orDefault(cfg.StreamMaxMessageBytes, 65536);
    cfg.DefaultTimeout = orDefault(cfg.DefaultTimeout, 10s);
    cfg.MaxTimeout = orDefault(cfg.MaxTimeout, 25s);
    cfg.MaxRequestBytes = orDefault(cfg.MaxRequestBytes, 1 << 20);
    cfg.MaxResponseBytes = orDefault(cfg.MaxResponseBytes, 2 << 20);
    cfg.MaxConcurrent = orDefault(cfg.MaxConcurrent, 8);
    cfg.MaxHeaders = orDefault(cfg.MaxHeaders, 64);
    cfg.MaxHeaderBytes = orDefault(cfg.MaxHeaderBytes, 16384);
    // Runs after both defaults are filled in: a base of 120 s with no maximum set first gets a
    // maximum of 60 s, which is then raised to 120 s.
    if (cfg.StreamBackoffMax < cfg.StreamBackoffBase) cfg.StreamBackoffMax = cfg.StreamBackoffBase;
    return cfg;
}

// Lowers every letter except the first and those right after a hyphen, so all spellings of a name
// give one key and Do can compare it with "Accept" or "Content-Type".
std::string CanonicalHeaderKey(std::string_view name) {
    std::string out;
    bool upper = true;
    for (char c : name) {
        out += static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                       : std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

// At most one half of the pair is filled; an empty body leaves both empty.
std::pair<std::string, std::string> BodyFields(const Response& response) {
    if (response.Body.empty()) return {};
    if (base::ValidUTF8(response.Body)) return {response.Body, ""};
    return {"", base::Base64Encode(response.Body)};
}

// Defaults are applied once here, so the other methods can use the limits in cfg_ without handling
// zero.
Client::Client(Config cfg) : cfg_(withDefaults(std::move(cfg))) {}

Client::~Client() = default;

// The order of the checks decides which error a URL with several faults gets. The result is put
// together from the checked parts instead of returning the raw text, so what was checked is what
// gets requested.
ParsedURL Client::ParseURL(std::string_view raw) const {
    if (raw.empty() || raw.size() > 2048) throw invalid("La URL debe tener de 1 a 2048 caracteres.");
    auto u = base::ParseURL(raw);
    if (!u) {
        // Text without "scheme://" is a URL of another (or no) scheme.
        bool authority = raw.find("://") != std::string_view::npos;
        bool controls = false;
        // A space or control character makes the URL malformed whatever its scheme, so this is
        // settled before the scheme is judged.
        for (unsigned char c : raw) controls = controls || c == ' ' || base::IsASCIIControl(c);
        if (authority || controls) throw invalid("La URL no es válida.");
        size_t colon = raw.find(':');
        // Text without a colon has an empty scheme, so "example.com/x" is reported as an
        // unsupported scheme and not as a missing host.
        std::string scheme = colon == std::string_view::npos ? "" : base::ToLower(raw.substr(0, colon));
        if (scheme != "https") throw Error("unsupported-scheme", "Solo se permiten URL https.");
        throw invalid("La URL no tiene host.");
    }
    if (u->scheme != "https") throw Error("unsupported-scheme", "Solo se permiten URL https.");
    if (u->hasUserInfo) throw invalid("La URL no puede llevar usuario ni contraseña.");
    // Searching the raw text as well refuses a bare '#' with nothing after it, whatever the parser
    // says about it.
    if (u->hasFragment || raw.find('#') != std::string_view::npos) {
        throw invalid("La URL no puede llevar fragmento.");
    }
    std::string host = u->host;
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
        auto ip = ParseIP(host);
        if (!ip || ip->v4) throw invalid("La URL no es válida.");
    } else {
        for (unsigned char c : host) {
            if (!validHostChar(c)) throw invalid("La URL no es válida.");
        }
        // "example.com." and "example.com" become the same host. A host of just "." becomes empty,
        // which is why the empty check comes afterwards.
        if (!host.empty() && host.back() == '.') host.pop_back();
    }
    if (host.empty()) throw invalid("La URL no tiene host.");
    // The port is compared as text, so "0443" is refused although it is the same number.
    if (!u->port.empty() && u->port != "443" && !cfg_.TestAnyPort)
        throw invalid("Solo se permite el puerto 443.");

    size_t start = raw.find("://") + 3;
    size_t end = raw.find_first_of("/?", start);
    std::string rest = end == std::string_view::npos ? "/" : std::string(raw.substr(end));
    if (rest.front() == '?') rest.insert(0, "/");
    ParsedURL out;
    out.host = host;
    out.port = u->port;
    out.url =
        "https://" + (bracketed ? "[" + host + "]" : host) + (u->port.empty() ? "" : ":" + u->port) + rest;
    return out;
}

void Client::checkHeaders(const std::map<std::string, std::string>& headers) const {
    if (static_cast<int64_t>(headers.size()) > cfg_.MaxHeaders) {
        throw invalid(base::Format("Se admiten hasta %d cabeceras.", cfg_.MaxHeaders));
    }
    // The map's keys are case-sensitive, so it can hold both "X-Key" and "x-key"; the lowered
    // names collected here reveal such pairs.
    std::set<std::string> seen;
    int64_t total = 0;
    for (const auto& [name, value] : headers) {
        bool token = !name.empty();
        for (unsigned char c : name) token = token && tokenChar(c);
        if (!token) throw invalid(base::Format("El nombre de cabecera «%s» no es válido.", name));
        std::string lower = base::ToLower(name);
        if (kReserved.contains(lower) || lower.starts_with("proxy-")) {
            throw invalid(base::Format("La cabecera «%s» la pone el software y no se puede mandar.", name));
        }
        for (unsigned char c : value) {
            // Refusing CR and LF keeps a value from ending its line and starting another header.
            // Tab and bytes from 0x80 up are allowed.
            if ((c < 32 && c != '\t') || c == 127) {
                throw invalid(
                    base::Format("El valor de la cabecera «%s» tiene caracteres no permitidos.", name));
            }
        }
        // Two spellings of one name would leave to chance which value is sent.
        if (!seen.insert(lower).second) throw invalid(base::Format("La cabecera «%s» está repetida.", name));
        // Counts names and values but not the ": " or line ends: "X-A" with 16381 bytes of value
        // comes to exactly 16384 and still fits the default.
        total += static_cast<int64_t>(name.size() + value.size());
    }
    if (total > cfg_.MaxHeaderBytes) {
        throw invalid(
            base::Format("Las cabeceras pesan %d bytes; el máximo es %d.", total, cfg_.MaxHeaderBytes));
    }
}

bool Client::allowed(const IPAddr& addr) const {
    if (cfg_.TestAllowLoopback && addr.Unmap().IsLoopback()) return true;
    return IsPublic(addr);
}

std::vector<IPAddr> Client::lookup(const base::Context& ctx, const std::string& host) const {
    if (cfg_.Lookup) return cfg_.Lookup(ctx, host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type given, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) throw LookupError(base::Format("lookup %s: %s", host, std::string(gai_strerror(rc))));
    std::vector<IPAddr> out;
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        // Entries that are neither IPv4 nor IPv6 are skipped, so the result may be empty without
        // an exception.
        if (auto ip = FromSockaddr(ai->ai_addr)) out.push_back(*ip);
    }
    freeaddrinfo(res);
    return out;
}

std::shared_ptr<detail::Pool> Client::poolFor(const std::string& key) {
    std::lock_guard lock(mu_);
    // Indexing inserts a null pointer for a new key. It is filled under the same lock, so two
    // threads asking for one key get the same pool.
    auto& pool = pools_[key];
    if (!pool)
        pool = std::make_shared<detail::Pool>(cfg_.Timers != nullptr ? *cfg_.Timers : base::SystemTimers());
    return pool;
}

void Client::Close() {
    std::lock_guard lock(mu_);
    // The pools stay in the map, so later requests go on using them.
    for (auto& [key, pool] : pools_) pool->CloseIdle();
}

// Order matters: a blocked address is reported even if the deadline has passed meanwhile, and an
// expired context counts as a timeout whatever form the failure took. Anything not recognised ends
// in the general network error, without its details.
Error Client::classify(const base::Context& ctx, const std::exception_ptr& err) const {
    if (const auto* blocked = base::As<BlockedError>(err)) {
        return Error(
            "blocked-address",
            base::Format("El nombre apunta a una dirección que no es pública: %s.", blocked->addr.String()));
    }
    const auto* curl = base::As<detail::CurlError>(err);
    if (base::Is(ctx.Err(), base::DeadlineExceeded) || base::Is(err, base::DeadlineExceeded)) {
        return Error("timeout", "La solicitud tardó más del tiempo permitido.");
    }
    if (base::Is(err, base::Canceled)) return Error("network-error", "La solicitud se canceló.");
    if (base::As<LookupError>(err) != nullptr || (curl && curl->code == CURLE_COULDNT_RESOLVE_HOST)) {
        return Error("network-error", "No se pudo resolver el nombre del servidor.");
    }
    if (curl && (curl->code == CURLE_PEER_FAILED_VERIFICATION || curl->code == CURLE_SSL_ISSUER_ERROR ||
                 curl->code == CURLE_SSL_INVALIDCERTSTATUS)) {
        return Error("network-error", "Falló la verificación del certificado del servidor.");
    }
    if (curl && curl->code == CURLE_OPERATION_TIMEDOUT) {
        return Error("timeout", "La solicitud tardó más del tiempo permitido.");
    }
    return Error("network-error", "No se pudo completar la solicitud al servidor.");
}

Response Client::Do(const base::Context& ctx, const Request& req) {
    std::string method = base::ToUpper(req.Method);
    if (!kMethods.contains(method)) throw invalid("El método debe ser GET, HEAD, POST, PUT, PATCH o DELETE.");
    ParsedURL url = ParseURL(req.URL);
    checkHeaders(req.Headers);
    auto bodySize = static_cast<int64_t>(req.Body.size());
    if (bodySize > cfg_.MaxRequestBytes) {
        throw Error("request-too-large", base::Format("El cuerpo pesa %d bytes; el máximo es %d.", bodySize,
                                                      cfg_.MaxRequestBytes));
    }
    // Comes after the size check, so a GET with an oversized body is reported as too large.
    if (!req.Body.empty() && (method == "GET" || method == "HEAD")) {
        throw invalid(base::Format("%s no lleva cuerpo.", method));
    }
    // A caller may shorten the time but not stretch it past the maximum: asking for 60 s under the
    // default settings gives 25 s.
    Duration limit = std::min(req.Timeout.count() > 0 ? req.Timeout : cfg_.DefaultTimeout, cfg_.MaxTimeout);

    // Adding before comparing keeps two threads from both taking the last slot. fetch_add returns
    // the earlier count, so with a limit of 8 the ninth request sees 8 and takes its own addition
    // back.
    if (inFlight_.fetch_add(1) >= cfg_.MaxConcurrent) {
        inFlight_.fetch_sub(1);
        throw Error("busy", "Hay demasiadas solicitudes en curso; intenta de nuevo en un momento.");
    }
    Slot slot{inFlight_};
    auto [rctx, cancel] = base::WithTimeout(ctx, std::chrono::duration_cast<base::Context::Duration>(limit));
    const base::CancelOnExit cancelOnExit(cancel);

    detail::TransferSpec spec;
    spec.method = method;
    spec.url = url;
    spec.body = req.Body;
    spec.hasBody = !req.Body.empty();
    spec.pool = poolFor(req.Pool);
    spec.timeout = limit;
    // One byte over the limit is let in, so a body of exactly the limit can be told from a longer
    // one.
    spec.maxBody = cfg_.MaxResponseBytes + 1;
    bool hasAccept = false;
    bool hasContentType = false;
    for (const auto& [name, value] : req.Headers) {
        std::string key = CanonicalHeaderKey(name);
        hasAccept = hasAccept || key == "Accept";
        hasContentType = hasContentType || key == "Content-Type";
        // libcurl sends a header with an empty value only when it is written "Name;"; "Name:" with
        // nothing after it would remove the header instead.
        spec.headers.push_back(value.empty() ? key + ";" : key + ": " + value);
    }
    // libcurl's own defaults: only what the caller set is sent.
    if (!hasAccept) spec.headers.emplace_back("Accept:");
    if (!hasContentType) spec.headers.emplace_back("Content-Type:");
    // Stops libcurl from adding "Expect: 100-continue" to larger uploads by itself.
    spec.headers.emplace_back("Expect:");

    detail::Transfer transfer(*this, std::move(spec));
    try {
        transfer.Prepare(rctx);
        transfer.Run(rctx);
    } catch (...) {
        // Passes rctx and not ctx, so that the limit set above is seen as an exceeded deadline.
        throw classify(rctx, std::current_exception());
    }
    if (transfer.BodyTooLarge() || static_cast<int64_t>(transfer.Body().size()) > cfg_.MaxResponseBytes) {
        throw Error("response-too-large",
                    base::Format("La respuesta pasa de %d bytes.", cfg_.MaxResponseBytes));
    }
    Response out;
    out.Status = transfer.Status();
    for (const auto& [name, value] : transfer.Headers()) {
        if (name == "set-cookie") continue;
        // emplace leaves an existing entry alone and returns it, so repeated values are joined in
        // the order they came.
        auto [it, fresh] = out.Headers.emplace(name, value);
        if (!fresh) it->second += ", " + value;
    }
    // The body comes decoded: its encoding and length no longer describe it.
    if (auto it = out.Headers.find("content-encoding");
        it != out.Headers.end() && base::ToLower(it->second) == "gzip") {
        out.Headers.erase(it);
        out.Headers.erase("content-length");
    }
    out.Body = std::move(transfer.Body());
    return out;
}

}  // namespace qv::extension::httpclient
