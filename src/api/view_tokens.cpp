/*
 * Makes and checks tokens of two base64url parts joined by a dot: a JSON payload and the
 * HMAC-SHA256 of that JSON. Both directions share one secret, so a token passes only where the
 * secret that signed it is held. Checking runs from the split through the MAC to the parsed fields
 * and the expiry, so no JSON is parsed before its MAC has matched.
 */
#include "api/view_tokens.hpp"

#include <utility>

#include "base/crypto.hpp"
#include "base/json.hpp"

namespace qv::api {

namespace {

// The payload as signed: keys in this order, x and c left out when empty.
struct tokenPayload {
    std::string k;
    std::string i;
    std::string h;
    // A zero is left out of the JSON and comes back as this default.
    int64_t x = 0;
    std::string c;
    int64_t e = 0;
};
QV_JSON_FIELDS(tokenPayload, (k, "k"), (i, "i"), (h, "h"), (x, "x", OmitEmpty), (c, "c", OmitEmpty), (e, "e"))
QV_JSON_DEFINE(tokenPayload)

constexpr size_t kSecretBytes = 32;

}  // namespace

viewKeys::viewKeys(std::shared_ptr<const base::Clock> clock)
    : viewKeys(base::RandomBytes(kSecretBytes), std::move(clock)) {}

viewKeys::viewKeys(std::string secret, std::shared_ptr<const base::Clock> clock)
    : secret_(std::move(secret)), clock_(std::move(clock)) {}

std::string viewKeys::sign(std::string_view kind, std::string_view id, std::string_view sha, int64_t index,
                           std::string_view command, int64_t exp) const {
    // The initializer is positional: its order must follow the fields of tokenPayload.
    const std::string payload = base::json::Marshal(
        tokenPayload{std::string(kind), std::string(id), std::string(sha), index, std::string(command), exp});
    // The MAC covers the raw JSON, not its base64 form, so verify has to decode before it can
    // compare.
    return base::Base64Encode(payload, base::Base64Encoding::RawURL) + "." +
           base::Base64Encode(base::HMACSHA256(secret_, payload), base::Base64Encoding::RawURL);
}

viewToken viewKeys::verify(std::string_view token) const {
    // The base64url alphabet has no dot, so the first one is the separator.
    const size_t dot = token.find('.');
    if (dot == std::string_view::npos) throw base::Error(ErrTokenInvalid);
    std::optional<std::string> payload =
        base::Base64Decode(token.substr(0, dot), base::Base64Encoding::RawURL);
    std::optional<std::string> mac = base::Base64Decode(token.substr(dot + 1), base::Base64Encoding::RawURL);
    if (!payload || !mac) throw base::Error(ErrTokenInvalid);
    // Constant time, so that the duration does not tell how much of a guessed MAC was right.
    if (!base::ConstantTimeEqual(*mac, base::HMACSHA256(secret_, *payload)))
        throw base::Error(ErrTokenInvalid);
    tokenPayload p;
    try {
        p = base::json::Decode<tokenPayload>(*payload);
    } catch (const base::json::Error&) {
        throw base::Error(ErrTokenInvalid);
    }
    // A checkout token needs a command, an admin token may lack one. sign does not check this, so
    // a checkout token signed with an empty command is refused only here.
    if (p.i.empty() || p.h.empty() || (p.k != ViewTokenAdmin && p.k != ViewTokenCheckout) ||
        (p.k == ViewTokenCheckout && p.c.empty())) {
        throw base::Error(ErrTokenInvalid);
    }
    // The expiry itself is already too late: with `e` at 1000, a clock at 999 passes and one at
    // 1000 does not.
    if (clock_->Now() >= p.e) throw base::Error(ErrTokenExpired);
    return {p.k, p.i, p.h, p.x, p.c, p.e};
}

}  // namespace qv::api
