/*
 * Holds the parts of body binding that don't depend on the record type: the check before decoding
 * and the choice of refusal after it fails. The templates in the header call these around the JSON
 * reader.
 */
#include "api/bind.hpp"

#include "base/text.hpp"

namespace qv::api {

const domain::Error ErrMissingData = domain::BadRequest("missing-data", "Datos requeridos.");

bool queryFlag(const Request& request, std::string_view name) {
    std::string value = request.Query(name);
    return value == "1" || value == "true";
}

QV_JSON_DEFINE(ArchivedBody)

}  // namespace qv::api

namespace qv::api::detail {

bool bindable(const Request& request) {
    if (!request.bodyComplete || request.body.size() > JSONBodyLimit) return false;
    // An empty body needs no content type, since nothing will be decoded.
    if (request.body.empty()) return true;
    std::string_view type = request.Header("Content-Type");
    constexpr std::string_view kJSON = "application/json";
    // Only the first 16 characters are compared, in any case, so "application/json; charset=utf-8"
    // passes.
    return type.size() >= kJSON.size() && base::EqualFold(type.substr(0, kJSON.size()), kJSON);
}

bool wrongTypeAt(const base::json::Error& err, std::string_view key) {
    const auto& path = err.Path();
    // Path length 1 keeps this to top-level keys: for "amount", {"amount":"x"} can match but
    // {"a":{"amount":"x"}} can't.
    return err.Kind() == base::json::ErrorKind::Type && path.size() == 1 && !path[0].isIndex &&
           base::EqualFold(path[0].key, key);
}

void throwUnreadable() {
    throw domain::BadRequest("invalid-request", "No se pudo leer el cuerpo de la petición.");
}

void throwUndecodable(const base::json::Error& err) {
    if (err.Kind() == base::json::ErrorKind::TrailingData) {
        throw domain::BadRequest("invalid-request", "El cuerpo tiene datos de más.");
    }
    throw domain::BadRequest("invalid-request", "El cuerpo no es válido.");
}

}  // namespace qv::api::detail
