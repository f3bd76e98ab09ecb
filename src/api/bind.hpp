#pragma once

// Request bodies into records.
//
// bindBody: the lenient binder of most routes. An empty body leaves every field
// at its zero value; a JSON body (Content-Type application/json) is read with
// unknown keys ignored and absent keys left as they are; anything else (bad
// JSON, a wrong type, another content type, a body over the 1 MiB limit)
// throws the route's own refusal.
//
// decodeJSON: the strict reader. At most 1 MiB, unknown keys refused, nothing
// after the value; refusals 400 "invalid-request".

#include <string_view>

#include "api/http.hpp"
#include "base/json.hpp"
#include "domain/errors.hpp"

namespace qv::api {

// "missing-data" "Datos requeridos.": the usual refusal of a body that does not bind.
extern const domain::Error ErrMissingData;

// The cap of a body that is one small record (an amount, a printer, a flag):
// reading stops past it and the binding fails.
inline constexpr size_t SmallBodyLimit = 64u << 10;
inline BodyPolicy SmallJSONBody() {
    return {BodyPolicy::Kind::Buffered, SmallBodyLimit + 1};
}

// A yes/no query parameter: yes exactly for "1" and "true".
bool queryFlag(const Request& request, std::string_view name);

// The body of the archive routes: {"archived": true} archives, false or
// nothing restores.
struct ArchivedBody {
    bool Archived = false;
};
QV_JSON_FIELDS(ArchivedBody, (Archived, "archived"))

// A key of the body whose value of another JSON type has a refusal of its
// own, which says what the key takes, rather than the route's usual one.
struct KeyRefusal {
    std::string_view key;
    const domain::Error* refusal = nullptr;
};

namespace detail {
// Whether the body is within the JSON limit and, when not empty, declared as JSON.
bool bindable(const Request& request);
// Whether `err` is a value of another JSON type under the body's own `key`.
bool wrongTypeAt(const base::json::Error& err, std::string_view key);
// The refusal of the strict reader for a body that is too large or unreadable.
[[noreturn]] void throwUnreadable();
// The refusal of the strict reader for `err`.
[[noreturn]] void throwUndecodable(const base::json::Error& err);
}  // namespace detail

template <class T>
T bindBody(const Request& request, const domain::Error& onFailure = ErrMissingData, KeyRefusal typed = {}) {
    T out{};
    if (!detail::bindable(request)) throw onFailure;
    if (request.body.empty()) return out;
    try {
        base::json::DecodeInto(request.body, out, base::json::Lenient);
    } catch (const base::json::Error& err) {
        if (typed.refusal != nullptr && detail::wrongTypeAt(err, typed.key)) throw *typed.refusal;
        throw onFailure;
    }
    return out;
}

template <class T>
T decodeJSON(const Request& request) {
    if (!request.bodyComplete || request.body.size() > JSONBodyLimit) detail::throwUnreadable();
    T out{};
    try {
        base::json::DecodeInto(request.body, out, base::json::Strict);
    } catch (const base::json::Error& err) {
        detail::throwUndecodable(err);
    }
    return out;
}

}  // namespace qv::api
