/*
 * Normalises the limit and checks the kind of an extension log query, and defines the JSON of the
 * runtime records.
 */
#include "domain/extension_runtime.hpp"

#include <algorithm>

#include "domain/errors.hpp"

namespace qv::domain {

namespace {

const Error ErrLogKind = BadRequest("invalid-request", "«kind» debe ser «audit» o «error».");

}  // namespace

int64_t ExtensionLogLimit(int64_t requested) {
    if (requested <= 0) return kExtensionLogDefaultLimit;
    // std::min deduces a single type, so the maximum has to be an int64_t too.
    return std::min(requested, kExtensionLogMaxLimit);
}

void ValidateExtensionLogKind(std::string_view kind) {
    // An empty kind passes; otherwise the match is exact, case included.
    if (!kind.empty() && kind != ExtensionLogAudit && kind != ExtensionLogError) throw ErrLogKind;
}

QV_JSON_DEFINE(ExtensionDelivery)
QV_JSON_DEFINE(DeliveryFailure)
QV_JSON_DEFINE(ExtensionLogEntry)
QV_JSON_DEFINE(ExtensionActionEntry)
QV_JSON_DEFINE(ExtensionSourceView)
QV_JSON_DEFINE(EmitEventRequest)
QV_JSON_DEFINE(EmitEventResponse)

}  // namespace qv::domain
